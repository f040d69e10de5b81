// Tagged binary message bodies: the tag words of type-15 messages.
//
// A binary body is a list of fields, each a 32-bit tag word at a 4-byte
// boundary followed by its value, and ends with a tag word 0 (the zero word
// that ends every body, or the end of a struct's bytes):
//   bits 31..8  field index, signed: the sender's position of the field name
//               in its sorted tag table; 0 for array elements; -1 marks a
//               field a reader has already taken
//   bits 7..4   value class: 1 string, 2 integer, 3 floating point,
//               4 struct, 5 array
//   bits 3..0   value size in bytes; 0: a 32-bit length word follows
// A string is its length word (strlen + 1, 0 for null) and the characters
// with their NUL; a struct or array is a length word counting the bytes
// after it, then its members (a counted array first holds a count word).
// Values follow the byte buffer's layout rules (bytebuffer.h), the wide
// format included, which a message takes from header flag 0x200.
//
// The writers and readers are members of STPMessage and STPReceivedMessage
// (stp_message.h); they are built in stp_bmsg.cpp.
#pragma once

#include <cstdint>

#include "shared/stp_transport/stp_message.h"

// Value codes: the low byte of a tag word.
enum STPBinaryCode : uint32_t {
  STP_BIN_STRING = 0x10,
  STP_BIN_INT8 = 0x21,
  STP_BIN_INT16 = 0x22,
  STP_BIN_INT32 = 0x24,
  STP_BIN_INT64 = 0x28,
  STP_BIN_FLOAT = 0x34,
  STP_BIN_DOUBLE = 0x38,
  STP_BIN_STRUCT = 0x40,
  STP_BIN_ARRAY = 0x50,
};

// Value classes: bits 7..4 of a tag word.
enum STPBinaryClass : uint32_t {
  STP_BIN_CLASS_STRING = 1,
  STP_BIN_CLASS_INTEGER = 2,
  STP_BIN_CLASS_FLOAT = 3,
  STP_BIN_CLASS_STRUCT = 4,
  STP_BIN_CLASS_ARRAY = 5,
};

// The index a reader writes over a field it has taken.
constexpr int32_t kSTPBinaryTakenIndex = -1;

inline uint32_t stpBinaryTag(int32_t index, uint32_t code) {
  return static_cast<uint32_t>(index) << 8 | (code & 0xff);
}
// The field index of a tag word, sign kept.
inline int32_t stpBinaryTagIndex(uint32_t tag) { return static_cast<int32_t>(tag) >> 8; }
inline uint32_t stpBinaryTagClass(uint32_t tag) { return tag >> 4 & 0xf; }
inline uint32_t stpBinaryTagSize(uint32_t tag) { return tag & 0xf; }

// The switch FixOutOfOrderSTPTagFinding: on, a field a reader has found is
// marked as taken in the received packet, so an out-of-order lookup of the
// same index finds the next such field.
bool stpFixOutOfOrderTagFinding();
