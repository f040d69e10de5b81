// Binary buffer: byte-exact layouts, growth, cursors, short reads, element
// conversion, line ends, and readers that must not trust counts and lengths
// taken from the data.
#include "shared/libcxxutil/bytebuffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shared/indgen.h"

namespace {

// The data (start to write cursor) as hex bytes: "01 00 ff".
std::string hex(const ByteBuffer &b) {
  std::string out;
  char cell[4];
  for (const char *p = b.start; p < b.writeCursor; ++p) {
    // Without the cast a byte above 7f could be sign-extended and printed with leading f digits,
    // which would not fit the cell.
    snprintf(cell, sizeof cell, "%02x", static_cast<unsigned char>(*p));
    if (!out.empty()) out += ' ';
    out += cell;
  }
  return out;
}

// The bytes count as written data, so they can be read at once from offset 0. The caller deletes
// the buffer.
ByteBuffer *fromBytes(const std::vector<uint8_t> &bytes) {
  return new ByteBuffer(reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size()));
}

// Records the largest block asked of the allocation hook while installed.
struct LargestAllocation {
  // The hook is a plain function pointer, so the figures are static and shared by all objects of
  // this type; the constructor clears them.
  static inline uint64_t largest = 0;
  static inline int calls = 0;
  static void *recordingCalloc(uint64_t count, uint64_t size) {
    ++calls;
    if (count * size > largest) largest = count * size;
    // Calls the allocator itself and not the hook, which would lead straight back here.
    return gen_calloc(count, size);
  }
  LargestAllocation() {
    largest = 0;
    calls = 0;
    gen_calloc_hook = recordingCalloc;
  }
  ~LargestAllocation() { gen_calloc_hook = gen_calloc; }
};

// Each value is aligned to its own size, here with zero bytes: the 32-bit value after one byte
// starts at offset 4. An empty buffer grows to 14 bytes more than asked for, so one byte gives 15.
// At offset 12 just 3 of the 15 bytes are left, too few for 4, and the storage grows to 37.
TEST(ByteBuffer, MixedWidthsAreAlignedAndGrowthDoubles) {
  ByteBuffer b;
  EXPECT_EQ(b.start, nullptr);
  b.putU8(1);
  EXPECT_EQ(b.capacity(), 15);
  b.putU32(2);
  EXPECT_EQ(b.capacity(), 15);
  EXPECT_EQ(hex(b), "01 00 00 00 02 00 00 00");
  b.putU32(3);  // room 7 at offset 8: no growth
  EXPECT_EQ(b.capacity(), 15);
  b.putU32(4);  // at offset 12: 2 x 15 + 7
  EXPECT_EQ(b.capacity(), 37);
  EXPECT_EQ(hex(b), "01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00");
  // Grown storage is zero beyond the data.
  for (const char *p = b.writeCursor; p < b.end; ++p) EXPECT_EQ(*p, 0);

  // A 16-bit value at offset 1 moves to 2, leaving one zero byte; after two single bytes it needs
  // no gap.
  ByteBuffer odd;
  odd.putU8(1);
  odd.putU16(0x0302);
  EXPECT_EQ(hex(odd), "01 00 02 03");
  ByteBuffer even;
  even.putU8(1);
  even.putU8(2);
  even.putU16(0x0403);
  EXPECT_EQ(hex(even), "01 02 03 04");
}

// Eight-byte values are aligned to 4, not to 8, so one byte is followed by three of padding. The
// default format stores the high 32-bit word first and the wide format the low one first; inside a
// word the low byte comes first in both. Twelve bytes print as 12 x 3 - 1 = 35 characters.
TEST(ByteBuffer, SixtyFourBitValuesInBothWordOrders) {
  for (bool wide : {false, true}) {
    ByteBuffer b;
    b.wideFormat = wide;
    b.putU8(9);
    b.putU64(0x1122334455667788ull);
    b.putDouble(1.5);
    EXPECT_EQ(hex(b).substr(0, 35), wide ? "09 00 00 00 88 77 66 55 44 33 22 11" : "09 00 00 00 44 33 22 11 88 77 66 55")
        << wide;
    // The reader applies the same alignment as the writer, so values must be read back in the
    // order and widths in which they were written.
    EXPECT_EQ(b.getU8(), 9);
    EXPECT_EQ(b.getU64(), 0x1122334455667788ull);
    EXPECT_EQ(b.getDouble(), 1.5);
  }
  ByteBuffer f;
  f.putFloat(-2.25f);
  EXPECT_EQ(hex(f), "00 00 10 c0");
  EXPECT_EQ(f.getFloat(), -2.25f);
}

// A string is stored as a 32-bit length that includes its NUL, then the characters: "ab" has
// length 3. A null string is the length 0 alone, while an empty one has length 1 and a NUL, so the
// reader can tell them apart.
TEST(ByteBuffer, CountedStrings) {
  ByteBuffer b;
  b.putString("ab");
  EXPECT_EQ(hex(b), "03 00 00 00 61 62 00");
  // The string ends at offset 7, so one byte of padding brings the value to offset 8.
  b.putU32(5);  // next offset divisible by 4
  b.putString(nullptr);
  b.putString("");
  EXPECT_EQ(hex(b), "03 00 00 00 61 62 00 00 05 00 00 00 00 00 00 00 01 00 00 00 00");
  char *ab = b.getString();
  ASSERT_NE(ab, nullptr);
  EXPECT_STREQ(ab, "ab");
  gen_free(ab);
  EXPECT_EQ(b.getU32(), 5u);
  EXPECT_EQ(b.getString(), nullptr);
  char *empty = b.getString();
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  gen_free(empty);
  EXPECT_EQ(b.remaining(), 0);

  b.seekRead(0);
  // The text read in place lies inside the buffer, right after its length, so unlike the result of
  // getString it must not be freed.
  const char *inPlace = b.getStringInPlace();
  EXPECT_EQ(inPlace, b.start + 4);
  EXPECT_STREQ(inPlace, "ab");

  ByteBuffer chars;
  // Writes the bare characters with neither length nor NUL; a null pointer writes nothing.
  chars.putChars("hi");
  chars.putChars(nullptr);
  chars.putU8(0);
  EXPECT_EQ(hex(chars), "68 69 00");
}

// The wide format puts one byte with the element size before the elements, which are then aligned
// as usual: shorts start at offset 2 and eight-byte elements at 4. Without the wide format there
// is no size byte and the reader has to know the size.
TEST(ByteBuffer, ArrayLayouts) {
  const uint16_t shorts[3] = {0x0102, 0x0304, 0x0506};
  ByteBuffer wide;
  wide.wideFormat = true;
  wide.putArray(shorts, 3, 2);
  EXPECT_EQ(hex(wide), "02 00 02 01 04 03 06 05");
  ByteBuffer narrow;
  narrow.putArray(shorts, 3, 2);
  EXPECT_EQ(hex(narrow), "02 01 04 03 06 05");

  const uint64_t longs[1] = {0x1122334455667788ull};
  ByteBuffer wide8;
  wide8.wideFormat = true;
  wide8.putArray(longs, 1, 8);
  EXPECT_EQ(hex(wide8), "08 00 00 00 88 77 66 55 44 33 22 11");
  ByteBuffer narrow8;
  narrow8.putU8(0xEE);
  narrow8.putArray(longs, 1, 8);
  EXPECT_EQ(hex(narrow8), "ee 00 00 00 44 33 22 11 88 77 66 55");

  const char odd[6] = {1, 2, 3, 4, 5, 6};
  ByteBuffer three;
  three.wideFormat = true;
  // Three is not a supported element size. The size byte is still written and the 2 x 3 bytes are
  // filled with zeros, so the length is right although the values are lost.
  three.putArray(odd, 2, 3);
  EXPECT_EQ(hex(three), "03 00 00 00 00 00 00");

  const uint32_t words[2] = {7, 8};
  ByteBuffer counted;
  // The byte before moves the count to offset 4. The count comes first and the elements follow it,
  // here without a size byte.
  counted.putU8(1);
  counted.putCountedArray(words, 2, 4);
  EXPECT_EQ(hex(counted), "01 00 00 00 02 00 00 00 07 00 00 00 08 00 00 00");
  counted.getU8();
  int n = 0;
  uint32_t *back = static_cast<uint32_t *>(counted.getCountedArray(&n, 4));
  ASSERT_EQ(n, 2);
  EXPECT_EQ(back[0], 7u);
  EXPECT_EQ(back[1], 8u);
  gen_free(back);

  int none = -1;
  ByteBuffer zero;
  zero.putCountedArray(words, 0, 4);
  // An empty array comes back as a null pointer, and the count is set to 0 in place of the -1
  // above.
  EXPECT_EQ(zero.getCountedArray(&none, 4), nullptr);
  EXPECT_EQ(none, 0);
}

// Each array carries its own size byte, so the reader may ask for another width. The shorts fill
// offsets 2 to 5; the next size byte is at 6 and its elements at 8 to 23, then a size byte at 24
// and elements at 28 to 43, and last a size byte at 44 with two octets. Each read must end exactly
// where the next size byte stands.
TEST(ByteBuffer, ReadingConvertsWireElementSizes) {
  ByteBuffer b;
  b.wideFormat = true;
  const uint16_t shorts[2] = {0xFFFF, 0x0001};
  const uint64_t longs[2] = {0x1111111122222222ull, 0x3333333344444444ull};
  b.putArray(shorts, 2, 2);
  b.putArray(longs, 2, 8);
  b.putArray(longs, 2, 8);
  const uint8_t bytes[2] = {0xFF, 0x80};
  b.putArray(bytes, 2, 1);

  uint32_t widened[2];
  b.getArray(widened, 2, 4);
  EXPECT_EQ(widened[0], 0x0000FFFFu);
  EXPECT_EQ(widened[1], 0x00000001u);
  uint32_t lowWords[2];
  // Eight-byte elements read as four-byte ones keep their low words.
  b.getArray(lowWords, 2, 4);
  EXPECT_EQ(lowWords[0], 0x22222222u);
  EXPECT_EQ(lowWords[1], 0x44444444u);
  uint64_t whole[2];
  b.getArray(whole, 2, 8);
  EXPECT_EQ(whole[0], longs[0]);
  EXPECT_EQ(whole[1], longs[1]);
  int32_t fromOctets[2];
  b.getArray(fromOctets, 2, 4);  // zero-extended, never sign-extended
  EXPECT_EQ(fromOctets[0], 0xFF);
  EXPECT_EQ(fromOctets[1], 0x80);
  EXPECT_EQ(b.remaining(), 0);

  ByteBuffer plain;
  // Without a size byte nothing can be converted from the data, so the same width is used for
  // writing and reading.
  plain.putArray(longs, 2, 8);
  uint64_t again[2];
  plain.getArray(again, 2, 8);
  EXPECT_EQ(again[0], longs[0]);
  EXPECT_EQ(again[1], longs[1]);
}

// The last argument tells whether the low word of an eight-byte source element comes first. With
// true, the words 55667788 and 11223344 give 1122334455667788; with false the first word becomes
// the high one.
TEST(ByteBuffer, ConvertElementsDirectly) {
  const uint32_t words[4] = {0x55667788, 0x11223344, 0xAAAAAAAA, 0xBBBBBBBB};
  uint64_t out[2];
  ByteBuffer::convertElements(out, 8, words, 8, 2, true);
  EXPECT_EQ(out[0], 0x1122334455667788ull);
  ByteBuffer::convertElements(out, 8, words, 8, 2, false);
  EXPECT_EQ(out[0], 0x5566778811223344ull);
  EXPECT_EQ(out[1], 0xAAAAAAAABBBBBBBBull);

  uint16_t narrowed[2];
  // Narrowing keeps the low half: 55667788 becomes 7788. The count is 2, so the last two words are
  // not read.
  ByteBuffer::convertElements(narrowed, 2, words, 4, 2, true);
  EXPECT_EQ(narrowed[0], 0x7788);
  EXPECT_EQ(narrowed[1], 0x3344);

  uint8_t filled[6];
  // Filled with another value first, so that the zeros below prove that the whole target was
  // cleared and not just left alone.
  memset(filled, 0x5A, sizeof filled);
  ByteBuffer::convertElements(filled, 3, words, 3, 2, true);  // unsupported size
  for (uint8_t v : filled) EXPECT_EQ(v, 0);
  uint32_t wideUnsupported[2] = {9, 9};
  // The target size is valid here; an unsupported source size is enough to have the target
  // cleared.
  ByteBuffer::convertElements(wideUnsupported, 4, words, 3, 2, true);
  EXPECT_EQ(wideUnsupported[0], 0u);
  EXPECT_EQ(wideUnsupported[1], 0u);
}

TEST(ByteBuffer, ShortReadsGivePartialValues) {
  struct Case {
    std::vector<uint8_t> data;
    // The position before alignment: a 32-bit read from 5 moves on to 8, which is beyond the five
    // bytes of data.
    int readAt;
    int width;  // 16 or 32
    uint32_t want;
  } cases[] = {
      {{0, 0, 0, 0, 0x34, 0x12}, 4, 32, 0x1234},        // two left: their 16-bit value
      {{0, 0, 0, 0, 0x34, 0x12, 0x56}, 4, 32, 0},       // three left
      {{0, 0, 0, 0, 0x7F}, 4, 32, 0x7F},                // one left
      {{0, 0, 0, 0, 0x7F}, 5, 32, 0},                   // aligned position beyond the data
      {{}, 0, 32, 0},                                   // nothing
      {{0xAB}, 0, 16, 0xAB},                            // one left
      {{1, 0xAB}, 1, 16, 0},                            // aligned to 2: nothing left
      {{0, 0, 0x22, 0x11}, 1, 16, 0x1122},
  };
  for (const Case &c : cases) {
    ByteBuffer *b = fromBytes(c.data);
    b->seekRead(c.readAt);
    uint32_t got = c.width == 16 ? b->getU16() : b->getU32();
    EXPECT_EQ(got, c.want) << "case at " << c.readAt << " of " << c.data.size();
    // After a short read the cursor stands at the end of the data, even when alignment had carried
    // it further, so later reads find nothing left.
    EXPECT_EQ(b->readOffset(), static_cast<int>(c.data.size()));
    delete b;
  }

  ByteBuffer *b = fromBytes({5});
  EXPECT_EQ(b->getU8(), 5);
  // Reading at the end gives 0 and does not move the cursor.
  EXPECT_EQ(b->getU8(), 0);
  EXPECT_EQ(b->readOffset(), 1);
  delete b;

  ByteBuffer *half = fromBytes({0x44, 0x33, 0x22, 0x11});
  // Four bytes hold just the first word, which is the high one in the default format; the missing
  // low word reads as 0.
  EXPECT_EQ(half->getU64(), 0x1122334400000000ull);  // high word first, low missing
  delete half;
}

// Ten bytes hold two complete elements and two spare bytes. The spare bytes are not turned into a
// partial third element, unlike in a single short read, but they are consumed: the cursor ends at
// 10.
TEST(ByteBuffer, ShortArrayFillsCompleteElementsAndZerosTheRest) {
  ByteBuffer *b = fromBytes({1, 0, 0, 0, 2, 0, 0, 0, 3, 0});
  uint32_t out[4];
  memset(out, 0xAA, sizeof out);
  b->getArray(out, 4, 4);
  EXPECT_EQ(out[0], 1u);
  EXPECT_EQ(out[1], 2u);
  EXPECT_EQ(out[2], 0u);
  EXPECT_EQ(out[3], 0u);
  EXPECT_EQ(b->readOffset(), 10);

  int offset = 4;
  memset(out, 0xAA, sizeof out);
  b->seekRead(0);
  // The positional form moves the caller's offset in place of the read cursor. From offset 4 one
  // element is complete, and the offset still ends at 10.
  b->getArrayAt(offset, out, 3, 4);
  EXPECT_EQ(out[0], 2u);
  EXPECT_EQ(out[1], 0u);
  EXPECT_EQ(offset, 10);
  EXPECT_EQ(b->readOffset(), 0);
  delete b;
}

// With false, a line must have its end in the data; "def" has none, so null comes back and the
// cursor stays at 4, which allows a retry once more data has arrived. With true, the rest counts
// as the last line, and null then means that nothing is left.
TEST(ByteBuffer, ReadLine) {
  ByteBuffer b;
  b.putChars("abc\ndef");
  char *line = b.readLine(false);
  EXPECT_STREQ(line, "abc");
  gen_free(line);
  EXPECT_EQ(b.readLine(false), nullptr);
  EXPECT_EQ(b.readOffset(), 4);
  line = b.readLine(true);
  EXPECT_STREQ(line, "def");
  gen_free(line);
  EXPECT_EQ(b.readLine(true), nullptr);

  ByteBuffer c;
  // The first line is empty and must come back as an empty string, not as null. The CR before a
  // line feed is kept as part of the text.
  c.putChars("\na\r\n");
  c.putU8(0);
  c.putChars("z");
  line = c.readLine(false);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "");
  gen_free(line);
  line = c.readLine(false);
  EXPECT_STREQ(line, "a\r");
  gen_free(line);
  line = c.readLine(false);  // a NUL ends a line too
  EXPECT_STREQ(line, "");
  gen_free(line);
  EXPECT_EQ(c.readLine(false), nullptr);
  line = c.readLine(true);
  EXPECT_STREQ(line, "z");
  gen_free(line);
}

// A CR at the end of a block is stored at once, and a line feed that opens the next block replaces
// it. Just the CR directly before the line feed goes, so "a\r\r\n" keeps its first one. A CR with
// no line feed after it stays.
TEST(ByteBuffer, CrLfConversionJoinsPairsSplitAcrossAppends) {
  struct Case {
    std::vector<std::string> blocks;
    std::string want;
  } cases[] = {
      {{"a\r", "\nb"}, "a\nb"},
      {{"a\r", "b"}, "a\rb"},
      {{"a\r\r\n"}, "a\r\n"},
      {{"x\r\ny\r\n", "\r", "\r", "\n"}, "x\ny\n\r\n"},
      {{"\r"}, "\r"},
  };
  for (const Case &c : cases) {
    ByteBuffer b;
    int length = 0;
    // The result is the length of all the data so far, not that of the block, so the last one is
    // compared with the whole text.
    for (const std::string &block : c.blocks) length = b.appendCrlfToLf(block.data(), static_cast<int>(block.size()));
    EXPECT_EQ(std::string(b.start, b.writeOffset()), c.want) << c.want;
    EXPECT_EQ(length, static_cast<int>(c.want.size()));
  }

  // The kept CR was consumed and compacted away: the next block stands alone.
  ByteBuffer consumed;
  consumed.appendCrlfToLf("a\r", 2);
  consumed.seekRead(2);
  // Compacting removes the two bytes already read, so the buffer is empty and the line feed that
  // comes next has no CR to join.
  consumed.compact();
  consumed.appendCrlfToLf("\nb", 2);
  EXPECT_EQ(std::string(consumed.start, consumed.writeOffset()), "\nb");

  ByteBuffer lf;
  // Each line feed gets a CR, even one that already has a CR before it, so running the conversion
  // twice would add more. Two line feeds make 5 characters into 7.
  lf.putChars("a\nb\r\n");
  EXPECT_EQ(lf.lfToCrlf(0), 7);
  EXPECT_EQ(std::string(lf.start, lf.writeOffset()), "a\r\nb\r\r\n");
  ByteBuffer partial;
  partial.putChars("\n\nx\n");
  // The conversion starts at offset 2; the two line feeds before it stay as they are.
  EXPECT_EQ(partial.lfToCrlf(2), 5);
  EXPECT_EQ(std::string(partial.start, partial.writeOffset()), "\n\nx\r\n");
}

// The steps build on one another, each starting from the cursors the last one left. The seeks and
// skips return the offset before the move, not the new one.
TEST(ByteBuffer, CursorMovements) {
  ByteBuffer b(8);
  EXPECT_EQ(b.capacity(), 8);
  b.putU32(0x04030201);
  b.putU8(5);
  EXPECT_EQ(b.seekRead(100), 0);  // beyond the capacity: the write cursor
  EXPECT_EQ(b.readOffset(), 5);
  // A position inside the storage is accepted even with no data there. The next read returns 0 and
  // brings the cursor back to the end of the data.
  EXPECT_EQ(b.seekRead(7), 5);  // beyond the data but inside the storage
  EXPECT_EQ(b.getU8(), 0);
  EXPECT_EQ(b.readOffset(), 5);

  // Skipping is limited at both ends, by 0 and by the write cursor.
  EXPECT_EQ(b.skip(-100), 5);
  EXPECT_EQ(b.readOffset(), 0);
  EXPECT_EQ(b.skip(2), 0);
  EXPECT_EQ(b.skip(100), 2);
  EXPECT_EQ(b.readOffset(), 5);

  b.seekRead(1);
  // Moves the write cursor to two bytes after the read cursor, 1 + 2 = 3. A larger request may
  // reach beyond the data written so far, but stops at the capacity of 8.
  b.limitReadable(2);
  EXPECT_EQ(b.writeOffset(), 3);
  EXPECT_EQ(b.getU8(), 2);
  EXPECT_EQ(b.getU8(), 3);
  EXPECT_EQ(b.getU8(), 0);
  b.limitReadable(100);
  EXPECT_EQ(b.writeOffset(), 8);

  b.seekWrite(5);
  // Moves the read cursor back from the write cursor, 5 - 3 = 2, and stops at 0 if asked for more
  // than there is.
  b.setRemaining(3);
  EXPECT_EQ(b.readOffset(), 2);
  b.setRemaining(100);
  EXPECT_EQ(b.readOffset(), 0);

  b.seekRead(3);
  b.compact();
  EXPECT_EQ(b.readOffset(), 0);
  EXPECT_EQ(b.writeOffset(), 2);
  EXPECT_EQ(hex(b), "04 05");

  EXPECT_EQ(b.seekWrite(20), 2);  // grows: 2 x 8 + 12
  EXPECT_EQ(b.capacity(), 28);
  EXPECT_EQ(b.writeOffset(), 20);
  // The check starts at byte 8, where the old storage ended. The bytes from 2 to 7 lie in the old
  // storage, which compacting does not promise to clear.
  EXPECT_EQ(hex(b).substr(8 * 3), "00 00 00 00 00 00 00 00 00 00 00 00");  // the grown bytes

  ByteBuffer negative(-5);
  // A negative capacity counts as none, and so does null data with a length further down; both
  // buffers remain usable.
  EXPECT_EQ(negative.start, nullptr);
  EXPECT_EQ(negative.grow(5), negative.start);
  EXPECT_EQ(negative.capacity(), 19);
  ByteBuffer noData(nullptr, 4);
  EXPECT_EQ(noData.start, nullptr);
  EXPECT_EQ(noData.getU32(), 0u);
}

// The positional writers align and advance the caller's offset and may enlarge the storage, but
// the data does not get longer. What was written beyond the write cursor is counted as data once
// seekWrite has moved past it.
TEST(ByteBuffer, PositionalWritersLeaveTheWriteCursor) {
  ByteBuffer b;
  b.putU8(0xAA);
  int offset = 1;
  EXPECT_EQ(b.putU32At(offset, 0x11223344), 8);
  EXPECT_EQ(offset, 8);
  EXPECT_EQ(b.writeOffset(), 1);
  EXPECT_GE(b.capacity(), 8);
  b.seekWrite(8);
  EXPECT_EQ(hex(b), "aa 00 00 00 44 33 22 11");

  // A packet's header words written in front of a finished body.
  ByteBuffer packet;
  // Leaves 12 bytes free for three header words, so the body starts at 12 and ends at 16. The
  // words are filled in afterwards without disturbing the end of the body.
  packet.seekWrite(12);
  packet.putChars("body");
  int at = 0;
  const uint32_t header[2] = {0xA, 0xB};
  EXPECT_EQ(packet.putArrayAt(at, header, 2, 4), 8);
  EXPECT_EQ(at, 8);
  EXPECT_EQ(packet.writeOffset(), 16);
  packet.putU32At(at, 0xC);
  at = 16;
  packet.putU64At(at, 0x0102030405060708ull);  // beyond the data
  EXPECT_EQ(at, 24);
  EXPECT_EQ(packet.writeOffset(), 16);
  EXPECT_EQ(hex(packet), "0a 00 00 00 0b 00 00 00 0c 00 00 00 62 6f 64 79");
  packet.seekWrite(24);
  EXPECT_EQ(hex(packet).substr(16 * 3), "04 03 02 01 08 07 06 05");

  int read = 0;
  EXPECT_EQ(packet.getU32At(read), 0xAu);
  EXPECT_EQ(packet.getU32At(read), 0xBu);
  EXPECT_EQ(packet.getU32At(read), 0xCu);
  // Steps over the four characters of the body, from 12 to 16.
  read += 4;
  EXPECT_EQ(packet.getU64At(read), 0x0102030405060708ull);
  EXPECT_EQ(read, 24);
  // At the end of the data a positional read gives 0 and leaves the offset where it is.
  EXPECT_EQ(packet.getU16At(read), 0);
  EXPECT_EQ(read, 24);
  EXPECT_EQ(packet.readOffset(), 0);
}

// Counts and lengths below come from the data, as a peer would send them.
TEST(ByteBuffer, CountedArrayNeverTrustsTheCount) {
  // The count claims over four thousand million elements, but nine bytes follow. They hold two
  // complete elements, so the block asked for is 2 x 4 = 8 bytes, and the ninth byte is consumed
  // without giving an element.
  ByteBuffer *b = fromBytes({0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 2, 0, 0, 0, 3});
  LargestAllocation record;
  int n = -1;
  uint32_t *items = static_cast<uint32_t *>(b->getCountedArray(&n, 4));
  ASSERT_EQ(n, 2);
  EXPECT_EQ(items[0], 1u);
  EXPECT_EQ(items[1], 2u);
  EXPECT_EQ(record.largest, 8u);
  EXPECT_EQ(b->readOffset(), 13);  // a short read ends at the data's end
  gen_free(items);
  delete b;

  // Wide format, 1-byte wire elements read as 8-byte ones.
  ByteBuffer *wide = fromBytes({0x00, 0x00, 0x00, 0x40, 1, 10, 20, 30, 40, 50});
  // The count is 0x40000000, the size byte is 1 and five bytes follow, so five elements are read.
  // The limit comes from the size in the data, while the block is sized for the wider target: 5 x
  // 8 = 40 bytes.
  wide->wideFormat = true;
  record.largest = 0;
  uint64_t *widened = static_cast<uint64_t *>(wide->getCountedArray(&n, 8));
  ASSERT_EQ(n, 5);
  EXPECT_EQ(record.largest, 40u);
  EXPECT_EQ(widened[0], 10u);
  EXPECT_EQ(widened[4], 50u);
  gen_free(widened);
  delete wide;

  // A wire element size of 0 holds no complete element.
  ByteBuffer *zeroSize = fromBytes({0xFF, 0xFF, 0xFF, 0x7F, 0});
  zeroSize->wideFormat = true;
  record.calls = 0;
  // No element can be complete, so the result is null with a count of 0 and the allocator is not
  // called.
  EXPECT_EQ(zeroSize->getCountedArray(&n, 4), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(record.calls, 0);
  delete zeroSize;

  // A count that fits leaves the cursor right after the array.
  ByteBuffer *exact = fromBytes({1, 0, 0, 0, 9, 0, 7, 7});
  void *one = exact->getCountedArray(&n, 2);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(*static_cast<uint16_t *>(one), 9);
  // Four bytes of count and one element of two bytes; the two sevens are left for the next read.
  EXPECT_EQ(exact->readOffset(), 6);
  gen_free(one);
  exact->seekRead(4);
  // Four bytes remain from here. They hold two elements of 2 bytes, one of 4, and one of 3 with a
  // byte left over.
  EXPECT_EQ(exact->completeElements(2), 2);
  EXPECT_EQ(exact->completeElements(4), 1);
  EXPECT_EQ(exact->completeElements(3), 1);
  int offset = 0;
  exact->wideFormat = false;
  void *capped = exact->getCountedArrayAt(offset, &n, 4);
  EXPECT_EQ(n, 1);
  // The caller's offset moves past the count and one element of four bytes.
  EXPECT_EQ(offset, 8);
  gen_free(capped);
  delete exact;
}

// The lengths are 80000001 and ff000001 in hexadecimal. Taken as signed they would be negative and
// slip under a check against the bytes left. They must be refused before any allocation, and the
// cursor goes to the end of the data.
TEST(ByteBuffer, StringLengthsFromTheDataAreComparedUnsigned) {
  for (uint8_t top : {0x80, 0xFF}) {
    ByteBuffer *b = fromBytes({0x01, 0x00, 0x00, top, 'a', 'b', 'c', 0});
    LargestAllocation record;
    EXPECT_EQ(b->getString(), nullptr);
    EXPECT_EQ(record.calls, 0);
    EXPECT_EQ(b->readOffset(), 8);
    b->seekRead(0);
    EXPECT_EQ(b->getStringInPlace(), nullptr);
    EXPECT_EQ(b->readOffset(), 8);
    delete b;
  }
  ByteBuffer *shortText = fromBytes({5, 0, 0, 0, 'a', 'b', 'c'});
  // A string of length 5 with three bytes left is refused as a whole, not shortened.
  EXPECT_EQ(shortText->getString(), nullptr);
  EXPECT_EQ(shortText->readOffset(), 7);
  int offset = 0;
  EXPECT_EQ(shortText->getStringAt(offset), nullptr);
  EXPECT_EQ(offset, 7);
  delete shortText;
}

// A pointer into the buffer is useful just if the counted text ends in a NUL; otherwise a reader
// of the text would run on past it. So the read fails and still consumes the data.
TEST(ByteBuffer, InPlaceStringNeedsItsNul) {
  ByteBuffer *unterminated = fromBytes({3, 0, 0, 0, 'a', 'b', 'c'});
  EXPECT_EQ(unterminated->getStringInPlace(), nullptr);
  EXPECT_EQ(unterminated->readOffset(), 7);
  // The comma expression rewinds the cursor before the second read of the same string.
  char *copy = (unterminated->seekRead(0), unterminated->getString());
  EXPECT_STREQ(copy, "abc");  // the copy is terminated by its own block
  gen_free(copy);
  delete unterminated;

  // The last counted byte is a NUL, so the text is accepted although it has another one inside. As
  // a C string it ends at the first, but the offset moves by the full length, 4 + 4 = 8, and the 9
  // stays unread.
  ByteBuffer *inner = fromBytes({4, 0, 0, 0, 'a', 0, 'c', 0, 9});
  int offset = 0;
  const char *text = inner->getStringInPlaceAt(offset);
  EXPECT_EQ(text, inner->start + 4);
  EXPECT_STREQ(text, "a");
  EXPECT_EQ(offset, 8);
  delete inner;
}

}  // namespace
