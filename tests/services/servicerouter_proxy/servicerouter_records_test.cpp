// ServiceRouter records: log forms, binary round trips inside a struct
// field, a peer whose field positions differ, and bodies whose count words
// claim more than they hold.
#include "services/servicerouter_proxy/servicerouter_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shared/indgen.h"
#include "shared/stp_transport/stp_bmsg.h"
#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_message.h"

namespace {

// The number of positions in the table. Both maps need this many entries, because decoding looks
// up the peer's position of a field by our own.
constexpr int32_t kFieldCount = 69;
constexpr int32_t kNameValuePairs = 37;  // the struct field the records travel in

std::unique_ptr<STPMessage> newBinary() { return std::make_unique<STPMessage>(1, 2, STP_TYPE_BINARY, 7, 0, 0, 0, 1); }

// Finishes the message and reads its packet back as a received one, so everything has to be
// written into out before this call.
std::unique_ptr<STPReceivedMessage> arrive(STPMessage &out) {
  out.finishForSend(1);
  int32_t h = 0, b = 0;
  const char *p = out.getPacket(&h, &b);
  return std::make_unique<STPReceivedMessage>(p, h, b);
}

// The identity map: a peer with the same table.
std::vector<int32_t> sameTable() {
  // Index is our position of a name, value the peer's position of the same name.
  std::vector<int32_t> map(kFieldCount);
  for (int32_t i = 0; i < kFieldCount; ++i) map[i] = i;
  return map;
}

// A peer whose table puts every name elsewhere: position i here is
// position 100 + (i * 7) % 69 there.
int32_t perturbed(int32_t local) { return 100 + (local * 7) % kFieldCount; }
std::vector<int32_t> perturbedTable() {
  std::vector<int32_t> map(kFieldCount);
  for (int32_t i = 0; i < kFieldCount; ++i) map[i] = perturbed(i);
  return map;
}

template <typename Record>
std::string logForm(const Record &record) {
  STPLog log;
  record.log(log);
  return log.text();
}

// Encodes inside the struct field, decodes the arrived body back.
template <typename Encode, typename Decode>
void roundTrip(Encode encode, Decode decode, const std::vector<int32_t> &map) {
  // The encoder writes our own positions, so this helper works only with the identity map; with
  // the other map the struct would be looked for at 152 and not be found. Tests of a differing
  // peer use peerBody instead.
  auto out = newBinary();
  int32_t at = 0;
  out->writeBinaryStructBegin(&at, kNameValuePairs);
  encode(*out);
  out->writeBinaryStructEnd(at);
  auto in = arrive(*out);
  // Holds the reading window of the outer body while the decoder is confined to the struct; the
  // End call puts it back.
  STPBinaryWindow saved;
  // A failing ASSERT leaves only this helper, not the calling test, which then goes on with
  // whatever its record held before.
  ASSERT_TRUE(in->readBinaryStructBegin(&saved, map[kNameValuePairs]));
  decode(*in, map.data());
  in->readBinaryStructEnd(saved);
}

// A body written by a peer with the perturbed table: fields as the writer
// gives them, struct around them.
template <typename Write>
std::unique_ptr<STPReceivedMessage> peerBody(Write write) {
  // The struct field itself is moved too, so the reader has to translate the outer position as
  // well as those inside it.
  auto out = newBinary();
  int32_t at = 0;
  out->writeBinaryStructBegin(&at, perturbed(kNameValuePairs));
  write(*out);
  out->writeBinaryStructEnd(at);
  return arrive(*out);
}

// The terminator is copied along. A null text stays null, because the records treat null and empty
// strings as different values.
char *dup(const char *text) { return text ? static_cast<char *>(gen_memdup(text, strlen(text) + 1)) : nullptr; }

// The array and each string are allocated, so the caller has to call free() on the result.
StringArray makeStrings(std::initializer_list<const char *> items) {
  StringArray a;
  a.count = static_cast<int32_t>(items.size());
  a.data = new char *[items.size()];
  int i = 0;
  for (const char *s : items) a.data[i++] = dup(s);
  return a;
}

}  // namespace

TEST(ServiceRouterRecords, StringArrayLogForms) {
  StringArray empty;
  empty.init();
  EXPECT_EQ(logForm(empty), "{count:0x0 data:}");
  StringArray two = makeStrings({"a=1", nullptr});
  // A null element is logged like an empty one, and each element, the last included, is followed
  // by a comma and a blank.
  EXPECT_EQ(logForm(two), "{count:0x2 data:\"a=1\", \"\", }");
  two.free();
}

TEST(ServiceRouterRecords, StringArrayOfNoElementsWritesTwoZeroCountsAndNoData) {
  StringArray empty;
  empty.init();
  auto out = newBinary();
  empty.encode(*out);
  // Only the body is compared, so the header size is taken off the write offset. Four words are
  // expected, that is 16 bytes.
  const int32_t written = out->buffer.writeOffset() - STP_HEADER_SIZE;
  std::vector<uint32_t> words(static_cast<size_t>(written) / 4);
  memcpy(words.data(), out->buffer.start + STP_HEADER_SIZE, words.size() * 4);
  // Each count is a tag word followed by its value. Both carry the tag of position 11, and no tag
  // for data follows.
  std::vector<uint32_t> expected = {stpBinaryTag(11, STP_BIN_INT32), 0, stpBinaryTag(11, STP_BIN_INT32), 0};
  EXPECT_EQ(words, expected);

  StringArray back;
  back.init();
  // A leftover count that decoding has to overwrite with zero even though no element arrives.
  back.count = 99;
  roundTrip([&](STPMessage &m) { empty.encode(m); }, [&](STPReceivedMessage &m, const int32_t *map) { back.decode(m, map); },
            sameTable());
  EXPECT_EQ(back.count, 0);
  EXPECT_EQ(back.data, nullptr);
}

TEST(ServiceRouterRecords, StringArrayKeepsNullAndEmptyElementsApart) {
  for (const auto &map : {sameTable(), perturbedTable()}) {
    StringArray sent = makeStrings({"first", nullptr, "", "last"});
    StringArray back;
    back.init();
    {
      // The perturbed peer writes with its own positions; the identity peer
      // with ours.
      bool same = map[SR_TAG_COUNT] == SR_TAG_COUNT;
      // With the identity map the count keeps its position, while the other map moves it above
      // 100, so this one entry tells the two peers apart.
      if (same) {
        roundTrip([&](STPMessage &m) { sent.encode(m); },
                  [&](STPReceivedMessage &m, const int32_t *tm) { back.decode(m, tm); }, map);
      } else {
        auto in = peerBody([&](STPMessage &m) {
          // Written twice, as the encoder does it: once as the count member and once as the length
          // of the array whose elements follow.
          m.writeBinaryInt(perturbed(SR_TAG_COUNT), 4);
          m.writeBinaryInt(perturbed(SR_TAG_COUNT), 4);
          for (int i = 0; i < 4; ++i) m.writeBinaryString(perturbed(SR_TAG_DATA), sent.data[i]);
        });
        STPBinaryWindow saved;
        ASSERT_TRUE(in->readBinaryStructBegin(&saved, map[kNameValuePairs]));
        back.decode(*in, map.data());
        in->readBinaryStructEnd(saved);
      }
    }
    ASSERT_EQ(back.count, 4);
    ASSERT_NE(back.data, nullptr);
    EXPECT_STREQ(back.data[0], "first");
    // The null and the empty element are told apart by their pointers, since the log form below
    // shows both as "".
    EXPECT_EQ(back.data[1], nullptr);
    ASSERT_NE(back.data[2], nullptr);
    EXPECT_STREQ(back.data[2], "");
    EXPECT_STREQ(back.data[3], "last");
    EXPECT_EQ(logForm(back), "{count:0x4 data:\"first\", \"\", \"\", \"last\", }");
    sent.free();
    back.free();
  }
}

TEST(ServiceRouterRecords, Int32ArrayRoundTripsAndLogsEveryElementWithASeparator) {
  int32_t values[] = {5, -1, 0x7f};
  // Points at the local array, so unlike the decoded copy it must not be freed.
  Int32Array sent{3, values};
  // Elements are logged as unsigned hex, so -1 appears as 0xffffffff.
  EXPECT_EQ(logForm(sent), "{count:0x3 data:0x5, 0xffffffff, 0x7f, }");
  for (const auto &map : {sameTable(), perturbedTable()}) {
    Int32Array back;
    back.init();
    if (map[SR_TAG_COUNT] == SR_TAG_COUNT) {
      roundTrip([&](STPMessage &m) { int32ArrayEncode(m, sent); },
                [&](STPReceivedMessage &m, const int32_t *tm) { int32ArrayDecode(m, tm, &back); }, map);
    } else {
      auto in = peerBody([&](STPMessage &m) {
        // One count is enough here, unlike in the string list: writeBinaryCountedArray puts the
        // length of the array into its own field.
        m.writeBinaryInt(perturbed(SR_TAG_COUNT), 3);
        m.writeBinaryCountedArray(perturbed(SR_TAG_DATA), values, 3, 4);
      });
      STPBinaryWindow saved;
      ASSERT_TRUE(in->readBinaryStructBegin(&saved, map[kNameValuePairs]));
      int32ArrayDecode(*in, map.data(), &back);
      in->readBinaryStructEnd(saved);
    }
    ASSERT_EQ(back.count, 3);
    EXPECT_EQ(back.data[0], 5);
    EXPECT_EQ(back.data[1], -1);
    EXPECT_EQ(back.data[2], 0x7f);
    back.free();
  }
}

TEST(ServiceRouterRecords, ConnectedPluginInfoStartsUnsetAndLogsEveryMember) {
  ConnectedPluginInfo info;
  EXPECT_FALSE(info._persistent);
  EXPECT_EQ(info._exec, nullptr);
  EXPECT_EQ(info._pid, -1);
  EXPECT_EQ(info._pluginID, -1);
  EXPECT_FALSE(info._onSameHostAsCaller);
  // The unset ids of -1 are logged as 0xffffffff and the null path as an empty string.
  EXPECT_EQ(logForm(info), "{_persistent:0x0 _exec:\"\" _pid:0xffffffff _pluginID:0xffffffff _onSameHostAsCaller:0x0}");
  info._persistent = true;
  info._exec = dup("/bin/plug");
  info._pid = 0x1234;
  info._pluginID = 3;
  EXPECT_EQ(logForm(info), "{_persistent:0x1 _exec:\"/bin/plug\" _pid:0x1234 _pluginID:0x3 _onSameHostAsCaller:0x0}");
}

TEST(ServiceRouterRecords, ConnectedPluginInfoListRoundTripsThroughEitherTable) {
  ConnectedPluginInfoList sent;
  sent.count = 2;
  sent.data = new ConnectedPluginInfo[2];
  // The two elements differ in each member, and the second keeps a null path, so a swapped or
  // skipped field changes the log form compared below.
  sent.data[0]._persistent = true;
  sent.data[0]._exec = dup("/opt/a");
  sent.data[0]._pid = 10;
  sent.data[0]._pluginID = 1;
  sent.data[1]._pid = 11;
  sent.data[1]._pluginID = 2;
  sent.data[1]._onSameHostAsCaller = true;
  EXPECT_EQ(logForm(sent),
            "{count:0x2 data:{_persistent:0x1 _exec:\"/opt/a\" _pid:0xa _pluginID:0x1 _onSameHostAsCaller:0x0}, "
            "{_persistent:0x0 _exec:\"\" _pid:0xb _pluginID:0x2 _onSameHostAsCaller:0x1}, }");
  for (const auto &map : {sameTable(), perturbedTable()}) {
    ConnectedPluginInfoList back;
    if (map[SR_TAG_COUNT] == SR_TAG_COUNT) {
      roundTrip([&](STPMessage &m) { sent.encode(m); },
                [&](STPReceivedMessage &m, const int32_t *tm) { back.decode(m, tm); }, map);
    } else {
      // The peer also writes the members in another order.
      auto in = peerBody([&](STPMessage &m) {
        m.writeBinaryInt(perturbed(SR_TAG_COUNT), 2);
        m.writeBinaryInt(perturbed(SR_TAG_COUNT), 2);
        for (int i = 0; i < 2; ++i) {
          const ConnectedPluginInfo &e = sent.data[i];
          int32_t at = 0;
          m.writeBinaryStructBegin(&at, perturbed(SR_TAG_DATA));
          // The members go out in the reverse of their logged order. The decoder must find them by
          // tag, not by their place in the struct.
          m.writeBinaryInt8(perturbed(SR_TAG_ON_SAME_HOST_AS_CALLER), e._onSameHostAsCaller);
          m.writeBinaryInt(perturbed(SR_TAG_PLUGIN_ID), e._pluginID);
          m.writeBinaryInt(perturbed(SR_TAG_PID), e._pid);
          m.writeBinaryString(perturbed(SR_TAG_EXEC), e._exec);
          // Any value other than zero means true. The 7 has to be turned into 1 while decoding, or
          // the log form would read 0x7 and differ from what was sent.
          m.writeBinaryInt8(perturbed(SR_TAG_PERSISTENT), e._persistent ? 7 : 0);
          m.writeBinaryStructEnd(at);
        }
      });
      STPBinaryWindow saved;
      ASSERT_TRUE(in->readBinaryStructBegin(&saved, map[kNameValuePairs]));
      back.decode(*in, map.data());
      in->readBinaryStructEnd(saved);
    }
    // The log form contains every member of every element, so comparing the texts compares the
    // whole lists.
    EXPECT_EQ(logForm(back), logForm(sent));
  }
}

// The length word says more than the body holds: only the elements present
// are read, and the count is theirs. A length word beyond what the field's
// bytes could hold allocates nothing of that size.
TEST(ServiceRouterRecords, OversizedCountWordReadsOnlyTheElementsPresent) {
  // The first claim is one more than the two strings present, the second is far beyond anything
  // the body could hold. Both must give the same result.
  const int32_t claims[] = {3, 0x7fffffff};
  for (int32_t claim : claims) {
    auto in = peerBody([&](STPMessage &m) {
      m.writeBinaryInt(perturbed(SR_TAG_COUNT), claim);
      m.writeBinaryInt(perturbed(SR_TAG_COUNT), claim);
      m.writeBinaryString(perturbed(SR_TAG_DATA), "x");
      m.writeBinaryString(perturbed(SR_TAG_DATA), "y");
    });
    auto map = perturbedTable();
    STPBinaryWindow saved;
    ASSERT_TRUE(in->readBinaryStructBegin(&saved, map[kNameValuePairs]));
    StringArray back;
    back.init();
    back.decode(*in, map.data());
    in->readBinaryStructEnd(saved);
    // Decoding stops when no further element is found, and the count is set to the two that were
    // read instead of the claimed number.
    ASSERT_EQ(back.count, 2) << claim;
    EXPECT_STREQ(back.data[0], "x");
    EXPECT_STREQ(back.data[1], "y");
    EXPECT_EQ(logForm(back), "{count:0x2 data:\"x\", \"y\", }");
    back.free();

    auto list = peerBody([&](STPMessage &m) {
      m.writeBinaryInt(perturbed(SR_TAG_COUNT), claim);
      m.writeBinaryInt(perturbed(SR_TAG_COUNT), claim);
      int32_t at = 0;
      m.writeBinaryStructBegin(&at, perturbed(SR_TAG_DATA));
      // Only the pid is sent for this element, so its other members keep the values of a fresh
      // record, such as the null path checked below.
      m.writeBinaryInt(perturbed(SR_TAG_PID), 42);
      m.writeBinaryStructEnd(at);
    });
    ASSERT_TRUE(list->readBinaryStructBegin(&saved, map[kNameValuePairs]));
    ConnectedPluginInfoList infos;
    infos.decode(*list, map.data());
    list->readBinaryStructEnd(saved);
    ASSERT_EQ(infos.count, 1) << claim;
    EXPECT_EQ(infos.data[0]._pid, 42);
    EXPECT_EQ(infos.data[0]._exec, nullptr);
  }
}

// The two count words differ, or the peer sent no list at all.
TEST(ServiceRouterRecords, CountIsAlwaysTheElementsDecoded) {
  auto map = perturbedTable();
  // The fields are the count member, the array length, the elements really written and the count
  // expected. In {5, 2, 2, 2} and {1, 3, 3, 3} the first word is wrong and has no effect. {2, 2,
  // 0, 0} promises elements that are missing, and a length of -4 reads none although one element
  // is there.
  struct Case {
    int32_t first, length, elements, expected;
  } cases[] = {{5, 2, 2, 2}, {1, 3, 3, 3}, {2, 2, 0, 0}, {-4, -4, 1, 0}};
  for (const Case &c : cases) {
    auto in = peerBody([&](STPMessage &m) {
      m.writeBinaryInt(perturbed(SR_TAG_COUNT), c.first);
      m.writeBinaryInt(perturbed(SR_TAG_COUNT), c.length);
      for (int32_t i = 0; i < c.elements; ++i) m.writeBinaryString(perturbed(SR_TAG_DATA), "e");
    });
    STPBinaryWindow saved;
    ASSERT_TRUE(in->readBinaryStructBegin(&saved, map[kNameValuePairs]));
    StringArray back;
    back.init();
    back.decode(*in, map.data());
    in->readBinaryStructEnd(saved);
    EXPECT_EQ(back.count, c.expected) << c.first << " " << c.length;
    // The data pointer is null exactly when the count is zero, so a list without elements leaves
    // no empty array behind.
    EXPECT_EQ(back.data == nullptr, c.expected == 0);
    back.free();
  }
  // No struct at all: every list comes out empty.
  auto out = newBinary();
  // An unrelated field, so that the body is not empty but has nothing at the position looked for.
  out->writeBinaryInt(0, 1);
  auto in = arrive(*out);
  STPBinaryWindow saved;
  // The result is only checked, not acted on: the three decoders below run all the same and must
  // come out empty instead of reading the unrelated field.
  EXPECT_FALSE(in->readBinaryStructBegin(&saved, map[kNameValuePairs]));
  StringArray strings;
  // Decoded without a call of init(), so the zero count and null pointer expected below do not
  // depend on one.
  strings.decode(*in, map.data());
  Int32Array ints;
  int32ArrayDecode(*in, map.data(), &ints);
  ConnectedPluginInfoList infos;
  infos.decode(*in, map.data());
  in->readBinaryStructEnd(saved);
  EXPECT_EQ(strings.count, 0);
  EXPECT_EQ(strings.data, nullptr);
  EXPECT_EQ(ints.count, 0);
  EXPECT_EQ(ints.data, nullptr);
  EXPECT_EQ(infos.count, 0);
  EXPECT_EQ(infos.data, nullptr);
}
