// Counted integer arrays (byte, 16-bit and 32-bit elements) as one record,
// with its initial value, release, log form and ascii form. The FlashDriver
// and ServiceRouter message groups both carry it.
//
//   log form    {count:0x2 data:0x1, 0xff, }
//   ascii form  { count:0x2 data:(0x2 )[ 0x1 0xff  ]  }
//
// A decoded array owns exactly the elements the body held: its count is the
// number of elements decoded, whatever the count field said. Element storage
// comes from the runtime's allocation hooks and goes back to them in free.
#pragma once

#include <cstdint>

class STPLog;
class STPMessage;
class STPReceivedMessage;

// The three array fields (byte, 16-bit and 32-bit elements) as one record:
// count elements, owned. An element is logged and written as the unsigned
// number of its width.
template <typename Element>
struct ArrayRecord {
  int32_t count;
  Element *data;  // count elements, owned; null when empty

  // count 0, data null; does not free.
  void init();
  // Frees data when non-null and leaves the record empty.
  void free();
  void log(STPLog &log) const;
  void encodeAscii(STPMessage &message) const;
  void decodeAscii(STPReceivedMessage &message);
  void encodeAsciiField(STPMessage &message, const char *name) const;
  void decodeAsciiField(STPReceivedMessage &message, const char *name);
};

using ByteArray = ArrayRecord<uint8_t>;
using Int16Array = ArrayRecord<uint16_t>;
using Int32Array = ArrayRecord<int32_t>;
extern template struct ArrayRecord<uint8_t>;
extern template struct ArrayRecord<uint16_t>;
extern template struct ArrayRecord<int32_t>;

