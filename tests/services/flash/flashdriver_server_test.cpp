// FlashDriver server binding: its identity and tables, and the dispatcher:
// every request decoded into its handler's arguments, the handler's results
// encoded into the exact reply and the RECV and REPLY lines, dispatch by id
// and by name, requests without reply, the negative read size, records whose
// counts disagree with their elements, nested requests, and delivery over a
// transport.
#include "services/flash/flashdriver_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shared/gen_string.h"
#include "shared/indgen.h"
#include "shared/qvr_log.h"
#include "shared/stp_transport/stp_specclass_test_support.h"
#include "support/message_capture.h"

namespace {

using stptest::KeepingLog;

// --- Argument texts the recording handlers write -----------------------------------

std::string hex(uint64_t v) {
  // The longest result is 0x and sixteen digits, 18 characters and the closing zero, so 32 bytes
  // are enough.
  char b[32];
  snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}
// The detour through uint32_t keeps a negative number at eight digits: -1 is written as
// 0xffffffff, not as sixteen f digits.
std::string i32(int32_t v) { return hex(static_cast<uint32_t>(v)); }
std::string addr(const gadr &a) {
  // High word first and both padded to eight digits, the same text that the log lines use for an
  // address.
  char b[32];
  snprintf(b, sizeof b, "%08x%08x", a.hi, a.lo);
  return b;
}
// Null and an empty text must stay apart here, because handlers receive null for an absent field.
// Quotes and backslashes inside the text are not escaped, so expected lines show them raw.
std::string text(const char *s) { return s ? "\"" + std::string(s) + "\"" : "null"; }
std::string bytes(const ByteArray *a) {
  // Gives "{2: 80 ff}" for two bytes and "{0:}" for none. The loop trusts count and does not look
  // at the pointer, so a count larger than the decoded storage would turn into a bad read here.
  std::string out = "{" + std::to_string(a->count) + ":";
  for (int32_t i = 0; i < a->count; ++i) {
    char b[8];
    snprintf(b, sizeof b, " %02x", a->data[i]);
    out += b;
  }
  return out + "}";
}
std::string ints(const Int32Array *a) {
  // Has the same layout as bytes, with each word written through i32, so -1 appears as 0xffffffff.
  std::string out = "{" + std::to_string(a->count) + ":";
  for (int32_t i = 0; i < a->count; ++i) out += " " + i32(a->data[i]);
  return out + "}";
}

// What the recording handlers answer. Flags: detected, async, done, erased,
// valid, device_detected and good take flag; algorithms_selected and
// geometry_selected take flag2 and flag3. number is rank, ftype or size.
struct Results {
  // The defaults describe a handler that found nothing: flags and numbers zero, no text, no bytes.
  // A table row therefore names only the members that matter for its request.
  uint8_t flag = 0;
  uint8_t flag2 = 0;
  uint8_t flag3 = 0;
  int32_t number = 0;
  uint64_t crc = 0;
  const char *text = nullptr;  // err_msg, str
  std::vector<uint8_t> bytes = {};  // map, data
  int32_t einfoId = 0;         // filled only when einfo_set is 1
  const char *einfoText = "";
};

// A server whose handlers record their arguments as one line of text, check
// that every reply variable starts at its initial value, and answer from
// results. An einfo is filled only when einfo_set asks for it, as the flash
// service does.
class RecordingServer : public FlashDriver_server_Impl {
 public:
  // Sets one log for both directions, so RECV and REPLY lines end up in the same list in the order
  // they were written. Tests that want only one direction switch the other off afterwards.
  RecordingServer() { setLog(&log); }

  // This getter and the ones after it let the tests read members of the base class directly,
  // beside what its public interface returns.
  const char *roleText() const { return role; }
  const char *vstampText() const { return vstamp; }
  int32_t flags() const { return localFlags; }
  int32_t tags() const { return tagCount; }
  const STPMessageSpec *receiveRows() const { return receiveTable; }
  int32_t receiveRowCount() const { return receiveCount; }

  void detect(gadr base, uint64_t bi, uint8_t *detected, uint8_t *algorithms_selected, uint8_t *geometry_selected,
              const char *option) override {
    // The handlers share one pattern: write the arguments as a line, check that the reply
    // variables are still at their start values, and only then fill them from results. Checking
    // after the assignment would prove nothing.
    call("detect base=" + addr(base) + " bi=" + hex(bi) + " option=" + text(option));
    initial(*detected == 0 && *algorithms_selected == 0 && *geometry_selected == 0);
    *detected = results.flag;
    *algorithms_selected = results.flag2;
    *geometry_selected = results.flag3;
  }
  void get_detect_rank(int32_t *rank) override {
    call("get_detect_rank");
    initial(*rank == 0);
    *rank = results.number;
  }
  void start_block_erase(uint64_t bi, int32_t block, uint8_t einfo_set, ErrorInfo *einfo) override {
    call("start_block_erase bi=" + hex(bi) + " block=" + i32(block) + " einfo_set=" + flag(einfo_set));
    // The einfo checks and the decision whether to fill it are left to answerEinfo, so each
    // handler that has an einfo behaves the same.
    answerEinfo(einfo_set, einfo);
  }
  void block_erase_done(uint64_t bi, int32_t block, uint8_t einfo_set, ErrorInfo *einfo, uint8_t *done) override {
    call("block_erase_done bi=" + hex(bi) + " block=" + i32(block) + " einfo_set=" + flag(einfo_set));
    initial(*done == 0);
    answerEinfo(einfo_set, einfo);
    *done = results.flag;
  }
  void copy_to_flash(uint64_t bi, int32_t block, gadr buf_start_addr, gadr buf_end_addr, gadr flash_start_addr,
                     uint8_t einfo_set, ErrorInfo *einfo) override {
    call("copy_to_flash bi=" + hex(bi) + " block=" + i32(block) + " buf_start_addr=" + addr(buf_start_addr) +
         " buf_end_addr=" + addr(buf_end_addr) + " flash_start_addr=" + addr(flash_start_addr) +
         " einfo_set=" + flag(einfo_set));
    answerEinfo(einfo_set, einfo);
  }
  void program_direct(uint64_t bi, int32_t block, const ByteArray *buffer, gadr start_addr, uint8_t einfo_set,
                      ErrorInfo *einfo) override {
    call("program_direct bi=" + hex(bi) + " block=" + i32(block) + " buffer=" + bytes(buffer) +
         " start_addr=" + addr(start_addr) + " einfo_set=" + flag(einfo_set));
    answerEinfo(einfo_set, einfo);
  }
  void verify(uint64_t bi, int32_t block, const ByteArray *buffer, uint8_t einfo_set, ErrorInfo *einfo,
              uint8_t *good) override {
    // The buffer is turned into text at once, while the call is running, so the recorded line does
    // not depend on how long the decoded array lives.
    call("verify bi=" + hex(bi) + " block=" + i32(block) + " buffer=" + bytes(buffer) +
         " einfo_set=" + flag(einfo_set));
    initial(*good == 0);
    answerEinfo(einfo_set, einfo);
    *good = results.flag;
  }
  void reset(uint64_t bi, int32_t block, uint8_t einfo_set, ErrorInfo *einfo) override {
    call("reset bi=" + hex(bi) + " block=" + i32(block) + " einfo_set=" + flag(einfo_set));
    answerEinfo(einfo_set, einfo);
  }
  void asynchronous_erase(uint64_t bi, uint8_t *async) override {
    call("asynchronous_erase bi=" + hex(bi));
    initial(*async == 0);
    *async = results.flag;
  }
  void driver_valid(uint64_t bi, const Int32Array *arch_info, uint8_t *valid, char **err_msg) override {
    call("driver_valid bi=" + hex(bi) + " arch_info=" + ints(arch_info));
    // Both reply variables are checked together: the flag has to start at zero and the text
    // pointer at null, so a handler that leaves err_msg alone does not hand back a stray pointer.
    initial(*valid == 0 && *err_msg == nullptr);
    *valid = results.flag;
    *err_msg = gen_strdup(results.text);
  }
  void get_flash_type(uint64_t bi, int32_t *ftype) override {
    call("get_flash_type bi=" + hex(bi));
    initial(*ftype == 0);
    *ftype = results.number;
  }
  void driver_version(uint64_t bi, char **str, int32_t size, uint8_t einfo_set, ErrorInfo *einfo) override {
    call("driver_version bi=" + hex(bi) + " size=" + i32(size) + " einfo_set=" + flag(einfo_set));
    // results.text is null by default, and the reply then carries str:null, as the driver_version
    // row expects. When there is a text, gen_strdup makes a copy, so the same results can serve
    // several requests.
    initial(*str == nullptr);
    *str = gen_strdup(results.text);
    answerEinfo(einfo_set, einfo);
  }
  void find_chip_in_db(uint64_t ti, int32_t bank, uint8_t *device_detected, uint8_t algorithms_in,
                       uint8_t geometry_in, uint8_t *algorithms_selected, uint8_t *geometry_selected,
                       const char *userdir, const char *sitedir, const char *sitedefaultdir) override {
    call("find_chip_in_db ti=" + hex(ti) + " bank=" + i32(bank) + " algorithms_in=" + flag(algorithms_in) +
         " geometry_in=" + flag(geometry_in) + " userdir=" + text(userdir) + " sitedir=" + text(sitedir) +
         " sitedefaultdir=" + text(sitedefaultdir));
    // algorithms_in and algorithms_selected are separate arguments, as are the two for geometry.
    // Only the selected ones and device_detected are results and have to start at zero.
    initial(*device_detected == 0 && *algorithms_selected == 0 && *geometry_selected == 0);
    *device_detected = results.flag;
    *algorithms_selected = results.flag2;
    *geometry_selected = results.flag3;
  }
  void get_agent_size(uint64_t bi, int32_t *size) override {
    call("get_agent_size bi=" + hex(bi));
    initial(*size == 0);
    // The hook runs between recording this call and answering it, so a nested request sees the
    // outer one still open. results.number is read only afterwards, so whoever changes results
    // inside the hook must put them back.
    if (nested) nested();
    *size = results.number;
  }
  void block_crc(uint64_t bi, int32_t block, uint8_t einfo_set, ErrorInfo *einfo, uint64_t *crc) override {
    call("block_crc bi=" + hex(bi) + " block=" + i32(block) + " einfo_set=" + flag(einfo_set));
    // The checksum is a 64-bit result, unlike the numbers and flags of the other handlers, and
    // takes its value from its own member.
    initial(*crc == 0);
    answerEinfo(einfo_set, einfo);
    *crc = results.crc;
  }
  void read_array(uint64_t bi, gadr address, int32_t size, ByteArray *data, uint8_t einfo_set,
                  ErrorInfo *einfo) override {
    call("read_array bi=" + hex(bi) + " address=" + addr(address) + " size=" + i32(size) +
         " einfo_set=" + flag(einfo_set));
    // The record must arrive empty, with no count and no storage. The handler allocates the block
    // itself, and its length comes from results and not from the requested size.
    initial(data->count == 0 && data->data == nullptr);
    fillBytes(data);
    answerEinfo(einfo_set, einfo);
  }
  void block_erased(uint64_t bi, int32_t block, uint8_t einfo_set, ErrorInfo *einfo, uint8_t *erased) override {
    call("block_erased bi=" + hex(bi) + " block=" + i32(block) + " einfo_set=" + flag(einfo_set));
    initial(*erased == 0);
    answerEinfo(einfo_set, einfo);
    *erased = results.flag;
  }
  void blank_map(uint64_t bi, int32_t block, int32_t page_bytes, ByteArray *map, int32_t map_bytes,
                 uint8_t einfo_set, ErrorInfo *einfo) override {
    call("blank_map bi=" + hex(bi) + " block=" + i32(block) + " page_bytes=" + i32(page_bytes) +
         " map_bytes=" + i32(map_bytes) + " einfo_set=" + flag(einfo_set));
    // The same rule as for read_array: map starts empty, and map_bytes is only recorded; it does
    // not limit how many bytes are answered.
    initial(map->count == 0 && map->data == nullptr);
    fillBytes(map);
    answerEinfo(einfo_set, einfo);
  }

  KeepingLog log;
  Results results;
  std::vector<std::string> calls;
  // Whether every handler found its reply variables at their initial values.
  bool outsInitial = true;
  // The depth of the trace channel inside each handler.
  std::vector<uint32_t> depths;
  // Runs inside get_agent_size, before it answers.
  std::function<void()> nested;

 private:
  // Written in decimal and without any conversion to 0 or 1, so a flag that reached the handler as
  // 7 would show as 7 in the line.
  static std::string flag(uint8_t v) { return std::to_string(v); }
  void call(std::string line) {
    // Line and depth are added together, so entry i of depths belongs to entry i of calls; the
    // nesting test relies on that.
    calls.push_back(std::move(line));
    depths.push_back(qvr_log_stack_channel.depth);
  }
  // One failed check keeps outsInitial false for the rest of the server's life, so a single look
  // at the end covers each call made before.
  void initial(bool ok) { outsInitial = outsInitial && ok; }
  void answerEinfo(uint8_t einfo_set, ErrorInfo *einfo) {
    // This check runs even when no einfo is wanted, so the record has to be empty in both cases.
    initial(einfo->id == 0 && einfo->str == nullptr);
    if (einfo_set) {
      einfo->id = results.einfoId;
      // The default text is empty and not null, so a request that asks for einfo gets str:"" in
      // its reply. Without einfo_set the pointer stays null and the reply says str:null.
      einfo->str = gen_strdup(results.einfoText);
    }
  }
  void fillBytes(ByteArray *a) {
    // Without bytes the array keeps its null pointer and zero count, which is encoded as an empty
    // array.
    if (results.bytes.empty()) return;
    a->count = static_cast<int32_t>(results.bytes.size());
    // The block comes from the allocation hook, because that is where ByteArray storage is given
    // back. Memory from new or from the vector would not match the free.
    a->data = static_cast<uint8_t *>(gen_calloc_hook(results.bytes.size(), 1));
    memcpy(a->data, results.bytes.data(), results.bytes.size());
  }
};

// A server released when the test ends.
struct Server {
  Server() : s(new RecordingServer) {}
  // The server is ended through release() and not by delete. As this runs in a destructor, it also
  // happens when a failed ASSERT leaves the test early.
  ~Server() { s->release(); }
  RecordingServer *operator->() const { return s; }
  RecordingServer &operator*() const { return *s; }
  RecordingServer *s;
};

// A request as it arrives: a packet of exactly these body bytes, without
// the closing zero word, so a read past the body is a read past the copy.
std::unique_ptr<STPReceivedMessage> request(const std::string &body, int32_t messageId) {
  // The vector is filled with zeros, so header words that are not set below are zero. Its size is
  // exactly 44 header bytes plus the body, with nothing behind it.
  std::vector<char> packet(44 + body.size(), 0);
  stpWriteHeaderWord(packet.data(), STP_WORD_HEADER_SIZE, 44);
  stpWriteHeaderWord(packet.data(), STP_WORD_BODY_SIZE, static_cast<uint32_t>(body.size()));
  stpWriteHeaderWord(packet.data(), STP_WORD_TYPE, STP_TYPE_ASCII);
  // An id of -1 is stored here as 0xffffffff. It stands for a request that has to be found by the
  // name in its body.
  stpWriteHeaderWord(packet.data(), STP_WORD_MESSAGE_ID, static_cast<uint32_t>(messageId));
  memcpy(packet.data() + 44, body.data(), body.size());
  return std::make_unique<STPReceivedMessage>(packet.data(), 44, static_cast<int32_t>(body.size()));
}

std::unique_ptr<STPMessage> newReply() {
  return std::make_unique<STPMessage>(2, 1, STP_TYPE_REPLY, -1, 2, 0, 0, 1);
}

std::string replyText(const STPMessage &m) { return std::string(m.buffer.start + 44, m.buffer.writeOffset() - 44); }

// Dispatches one request with a reply; the reply's body text.
std::string dispatch(RecordingServer &s, const std::string &body, int32_t messageId) {
  // The id is given twice, in the packet header and as the argument, and both must agree for the
  // request to look like a delivered one. An empty result means that nothing was written to the
  // reply.
  auto m = request(body, messageId);
  auto reply = newReply();
  s.handleAsciiMessage(m.get(), reply.get(), messageId);
  return replyText(*reply);
}

// --- Identity and tables -----------------------------------------------------------

TEST(FlashDriverServer, IsTheServerRoleOfTheFlashDriverGroup) {
  Server s;
  EXPECT_STREQ(s->getGroupName(), "FlashDriver");
  EXPECT_STREQ(s->roleText(), "server");
  EXPECT_STREQ(s->vstampText(), "1");
  EXPECT_EQ(s->flags(), 0);
  EXPECT_EQ(s->tags(), 0);
  EXPECT_EQ(s->getDefaultLocalRN(), 2);
  EXPECT_EQ(s->getDefaultRemoteRN(), 1);
  EXPECT_EQ(s->getNumMessages(), 18);
  // Comparing addresses shows that the rows are shared and not copied. The send rows differ: their
  // content matches the static table, but the first row lies at another address.
  EXPECT_EQ(s->receiveRows(), flashDriverReceiveTable) << "the receive rows are the static table itself";
  EXPECT_EQ(s->getSendCount(), 54);
  EXPECT_NE(s->getSendRow(0), &flashDriverSendTable[0]) << "the send rows are a private copy";
  for (int32_t i = 0; i < 54; ++i) {
    EXPECT_STREQ(s->getSendRow(i)->name, flashDriverSendTable[i].name);
    EXPECT_STREQ(s->getSendRow(i)->fmt, flashDriverSendTable[i].fmt);
    EXPECT_EQ(s->getSendRow(i)->id, i);
    EXPECT_EQ(s->getSendRow(i)->flags, 0x1u);
  }
}

TEST(FlashDriverServer, TraceNamesArePlaceholdersUntilATransportGivesTheRNs) {
  Server s;
  // The index is the row number in the table sorted by name: 6 is detect and 0 is
  // asynchronous_erase. On the sending side 43 is target_read and 53, the last row, is
  // unlock_blocks_enabled.
  EXPECT_STREQ(s->getReceiveTraceName(6), "FlashDriver[?,?]::msg_detect");
  EXPECT_STREQ(s->getReceiveTraceName(0), "FlashDriver[?,?]::msg_asynchronous_erase");
  EXPECT_STREQ(s->getSendTraceName(43), "FlashDriver[?,?]::send_target_read");
  EXPECT_STREQ(s->getSendTraceName(53), "FlashDriver[?,?]::send_unlock_blocks_enabled");

  stptest::OwnedTransport t;
  // Zeros for the numbers make the connection use its defaults, local 2 and remote 1, and the
  // trace names change from question marks to these two.
  s->setTransport(t.get(), 0, 0, 0);
  EXPECT_EQ(s->getLocalRN(), 2);
  EXPECT_EQ(s->getRemoteRN(), 1);
  EXPECT_STREQ(s->getReceiveTraceName(17), "FlashDriver[2,1]::msg_verify");
  EXPECT_STREQ(s->getSendTraceName(43), "FlashDriver[2,1]::send_target_read");
  // The transport is declared after the server and is therefore destroyed first. Detaching it here
  // keeps the server from holding a pointer to a dead transport when it is released.
  s->setTransport(nullptr, 0, 0, 0);
}

TEST(FlashDriverServer, ReceiveTableHoldsTheEighteenRequestsSortedWithTheirTexts) {
  const char *names[] = {"asynchronous_erase", "blank_map",       "block_crc",         "block_erase_done",
                         "block_erased",       "copy_to_flash",   "detect",            "driver_valid",
                         "driver_version",     "find_chip_in_db", "get_agent_size",    "get_detect_rank",
                         "get_flash_type",     "program_direct",  "read_array",        "reset",
                         "start_block_erase",  "verify"};
  for (int32_t i = 0; i < kFlashDriverReceiveCount; ++i) {
    EXPECT_STREQ(flashDriverReceiveTable[i].name, names[i]);
    // The row number has to equal the id, since ids are used as indexes into this table. A new
    // request placed in name order shifts the ids behind it, so the FD_MID_ constants have to
    // follow.
    EXPECT_EQ(flashDriverReceiveTable[i].id, i);
    EXPECT_EQ(flashDriverReceiveTable[i].flags, 0x1u);
    if (i > 0) {
      // Strictly smaller, so the check rules out duplicate names as well as a wrong order.
      EXPECT_LT(strcmp(names[i - 1], names[i]), 0);
    }
  }
  // The texts stand as they are, also where they put request fields after
  // the bar.
  EXPECT_STREQ(flashDriverReceiveTable[FD_MID_BLANK_MAP].fmt,
               "bi:%lnum% block:%num% page_bytes:%num% | map:{count:%num% data:*(count)[%num%] } map_bytes:%num% "
               "einfo_set:%num% einfo:{id:%num% str:%str% } ");
  // A request without fields of its own starts straight with the bar.
  EXPECT_STREQ(flashDriverReceiveTable[FD_MID_GET_DETECT_RANK].fmt, "| rank:%num% ");
  EXPECT_STREQ(flashDriverReceiveTable[FD_MID_DETECT].fmt,
               "base:{} bi:%lnum% | detected:%num% algorithms_selected:%num% geometry_selected:%num% option:%str% ");
  EXPECT_STREQ(flashDriverReceiveTable[FD_MID_READ_ARRAY].fmt,
               "bi:%lnum% address:{} size:%num% | data:{count:%num% data:*(count)[%num%] } einfo_set:%num% "
               "einfo:{id:%num% str:%str% } ");
  EXPECT_STREQ(flashDriverReceiveTable[FD_MID_FIND_CHIP_IN_DB].fmt,
               "ti:%lnum% bank:%num% | device_detected:%num% algorithms_in:%num% geometry_in:%num% "
               "algorithms_selected:%num% geometry_selected:%num% userdir:%str% sitedir:%str% sitedefaultdir:%str% ");
}

// The calls to the host: name, request fields and reply fields with their
// types, from which every format text follows by one rule.
struct CallRow {
  // Both lists keep the order of the fields in the format text, because formatText simply runs
  // through them.
  const char *name;
  std::vector<std::pair<const char *, const char *>> request;  // (field, type)
  std::vector<std::pair<const char *, const char *>> reply;
};

std::string typeWord(const std::string &type) {
  // Only the width matters here: 64-bit fields become %lnum%, and narrower integers and flags
  // share %num%. The separate words 32, 16, 8 and flag merely keep the table below more telling
  // than the format text.
  if (type == "64") return "%lnum%";
  if (type == "32" || type == "16" || type == "8" || type == "flag") return "%num%";
  if (type == "text") return "%str%";
  if (type == "address") return "{}";
  if (type == "array") return "{count:%num% data:*(count)[%num%] }";
  if (type == "einfo") return "{id:%num% str:%str% }";
  if (type == "agent")
    return "{start_addr:{} finish_addr:{} agent_size:%num% safe_begin:{} safe_length:%num% "
           "wait_cycle_begin_off:%num% wait_cycle_size:%num% timeout_ms:%num% }";
  // A misspelt type in the table is reported by name. The empty string returned after it also
  // makes the comparison of that row fail.
  ADD_FAILURE() << type;
  return "";
}

std::string formatText(const CallRow &row) {
  // Each field becomes its name, a colon, its type word and a space. The bar is written only when
  // there are reply fields, so bank_clear gives "bi:%lnum% " and svc_flash_version, which has no
  // request fields, gives "| version:%num% ".
  std::string out;
  for (const auto &f : row.request) out += std::string(f.first) + ":" + typeWord(f.second) + " ";
  if (!row.reply.empty()) {
    out += "| ";
    for (const auto &f : row.reply) out += std::string(f.first) + ":" + typeWord(f.second) + " ";
  }
  return out;
}

TEST(FlashDriverServer, SendTableHoldsTheFiftyFourCallsWithTextsByTheRule) {
  // The rows must stand in the order of flashDriverSendTable, since the loop below compares them
  // by index.
  const CallRow rows[] = {
      {"bank_clear", {{"bi", "64"}}, {}},
      {"block_erase_elapsed_s", {{"bi", "64"}, {"block", "32"}}, {{"elapsed_s", "32"}}},
      {"block_touched", {{"bi", "64"}, {"block", "32"}}, {{"touched", "flag"}}},
      {"f2_block_address", {{"bi", "64"}, {"block", "32"}}, {{"address", "address"}}},
      {"f2_block_count", {{"bi", "64"}}, {{"count", "16"}}},
      {"f2_block_offset", {{"bi", "64"}, {"block", "32"}}, {{"offset", "32"}}},
      {"f2_block_size", {{"bi", "64"}, {"block", "32"}}, {{"size", "32"}}},
      {"f2_block_valid", {{"bi", "64"}, {"block", "32"}}, {{"valid", "flag"}}},
      {"f2_device_size", {{"bi", "64"}}, {{"size", "32"}}},
      {"get_agent_start_addr", {{"ti", "64"}}, {{"addr", "address"}}},
      {"get_arch_info", {{"bi", "64"}}, {{"arch_info", "array"}}},
      {"get_base_address", {{"bi", "64"}}, {{"base_address", "address"}}},
      {"get_bi", {{"ti", "64"}, {"bank", "32"}}, {{"bi", "64"}}},
      {"get_blank_map", {{"bi", "64"}, {"block", "32"}}, {{"buffer", "array"}, {"bytes_copied", "32"}}},
      {"get_block_alignment", {{"ti", "64"}}, {{"block_alignment", "32"}}},
      {"get_block_buffer", {{"bi", "64"}, {"block", "32"}}, {{"buffer", "array"}, {"bytes_copied", "32"}}},
      {"get_block_erase_timeout_s", {{"bi", "64"}}, {{"timeout_s", "32"}}},
      {"get_chip_bits", {{"bi", "64"}}, {{"chip_bits", "32"}}},
      {"get_cpu_string", {{"ti", "64"}}, {{"cpu_string", "text"}}},
      {"get_device_bits", {{"bi", "64"}}, {{"device_bits", "32"}}},
      {"get_page_bytes", {{"bi", "64"}, {"block", "32"}}, {{"page_bytes", "32"}}},
      {"get_target_ram_bytes", {{"ti", "64"}}, {{"bytes", "32"}}},
      {"get_ti", {{"bi", "64"}}, {{"ti", "64"}}},
      {"get_timed_block", {{"bi", "64"}}, {{"block", "32"}}},
      {"is_bank_setup", {{"bi", "64"}}, {{"setup", "flag"}}},
      {"is_big_endian", {{"ti", "64"}}, {{"big_endian", "flag"}}},
      {"is_shadow_bank", {{"bi", "64"}}, {{"shadow", "flag"}}},
      {"log_message", {{"ti", "64"}, {"str", "text"}}, {}},
      {"mark_bank_setup", {{"bi", "64"}}, {}},
      {"print_string",
       {{"ti", "64"}, {"bank", "32"}, {"str", "text"}, {"error", "8"}, {"verbose_only", "8"}},
       {}},
      {"set_arch_info", {{"bi", "64"}, {"arch_info", "array"}}, {}},
      {"set_big_endian", {{"ti", "64"}, {"big_endian", "8"}}, {}},
      {"set_block_buffer", {{"bi", "64"}, {"block", "32"}, {"buffer", "array"}}, {{"bytes_copied", "32"}}},
      {"set_block_erase_timeout_s", {{"bi", "64"}, {"timeout_s", "32"}}, {}},
      {"set_device_ports", {{"bi", "64"}, {"device_width", "32"}, {"chip_width", "32"}}, {}},
      {"set_ebr",
       {{"bi", "64"},
        {"i", "32"},
        {"offset", "32"},
        {"first_block", "32"},
        {"block_count", "32"},
        {"block_size", "32"},
        {"valid", "8"},
        {"page_bytes", "32"}},
       {}},
      {"set_erased_val", {{"bi", "64"}, {"e_val", "32"}}, {}},
      {"set_status_message", {{"status", "text"}}, {}},
      {"start_block_timer", {{"bi", "64"}, {"block", "32"}}, {}},
      {"svc_flash_version", {}, {{"version", "32"}}},
      {"target_clear_bp", {{"ti", "64"}, {"bpid", "32"}}, {}},
      {"target_pad_addr32", {{"ti", "64"}, {"addr32", "32"}}, {{"address", "address"}}},
      {"target_ptr_bits", {{"ti", "64"}, {"einfo_set", "8"}}, {{"einfo", "einfo"}, {"bits", "32"}}},
      {"target_read",
       {{"ti", "64"}, {"address", "address"}, {"bits", "8"}, {"einfo_set", "8"}},
       {{"einfo", "einfo"}, {"val", "64"}}},
      // The one row that departs from the rule: einfo_set after the bar.
      {"target_readarray8",
       {{"ti", "64"}, {"address", "address"}, {"size", "32"}},
       {{"data", "array"}, {"einfo_set", "8"}, {"einfo", "einfo"}}},
      {"target_regread",
       {{"ti", "64"}, {"regname", "text"}, {"einfo_set", "8"}},
       {{"einfo", "einfo"}, {"val", "64"}}},
      {"target_regwrite",
       {{"ti", "64"}, {"regname", "text"}, {"data", "64"}, {"is_addr", "8"}, {"einfo_set", "8"}},
       {{"einfo", "einfo"}}},
      {"target_run", {{"ti", "64"}, {"agent", "agent"}, {"einfo_set", "8"}}, {{"einfo", "einfo"}}},
      {"target_set_bp",
       {{"ti", "64"}, {"address", "address"}, {"bits", "32"}, {"einfo_set", "8"}},
       {{"einfo", "einfo"}, {"id", "32"}}},
      {"target_write",
       {{"ti", "64"}, {"address", "address"}, {"bits", "8"}, {"data", "64"}, {"einfo_set", "8"}},
       {{"einfo", "einfo"}}},
      {"target_writearray16",
       {{"ti", "64"},
        {"address", "address"},
        {"data", "array"},
        {"instructions", "8"},
        {"blockwrite", "8"},
        {"einfo_set", "8"}},
       {{"einfo", "einfo"}}},
      {"target_writearray32",
       {{"ti", "64"},
        {"address", "address"},
        {"data", "array"},
        {"instructions", "8"},
        {"blockwrite", "8"},
        {"einfo_set", "8"}},
       {{"einfo", "einfo"}}},
      {"target_writearray8",
       {{"ti", "64"},
        {"address", "address"},
        {"data", "array"},
        {"instructions", "8"},
        {"blockwrite", "8"},
        {"einfo_set", "8"}},
       {{"einfo", "einfo"}}},
      {"unlock_blocks_enabled", {{"bi", "64"}}, {{"unlock", "flag"}}},
  };
  // This has to be an ASSERT: with too few rows the loop would read behind the end of the array.
  ASSERT_EQ(sizeof rows / sizeof rows[0], static_cast<size_t>(kFlashDriverSendCount));
  for (int32_t i = 0; i < kFlashDriverSendCount; ++i) {
    const STPMessageSpec &row = flashDriverSendTable[i];
    EXPECT_STREQ(row.name, rows[i].name);
    // The string on the right makes this a comparison of contents and not of pointers.
    EXPECT_EQ(row.fmt, formatText(rows[i])) << row.name;
    EXPECT_EQ(row.id, i);
    EXPECT_EQ(row.flags, 0x1u);
    if (i > 0) {
      EXPECT_LT(strcmp(flashDriverSendTable[i - 1].name, row.name), 0) << row.name;
    }
  }
  // Two texts are also spelled out in full, so an error shared by the rule and the table would
  // still be noticed. Row 44 is the exception marked above, and row 39 has an empty request part.
  EXPECT_STREQ(flashDriverSendTable[44].fmt,
               "ti:%lnum% address:{} size:%num% | data:{count:%num% data:*(count)[%num%] } einfo_set:%num% "
               "einfo:{id:%num% str:%str% } ");
  EXPECT_STREQ(flashDriverSendTable[39].fmt, "| version:%num% ");
}

// --- The eighteen requests ---------------------------------------------------------

struct RequestCase {
  // The id serves as both the message id and the row in flashDriverReceiveTable, from which the
  // loop takes the name for its failure messages.
  int32_t id;
  const char *body;  // as the host writes it
  const char *call;  // the handler's arguments as the recording server writes them
  Results results;
  const char *reply;  // the reply body
  const char *recv;   // the RECV line
  const char *replyLine;
};

const char *const kUnimplementedVersion = "Unimplemented driver function driver_version";
const char *const kUnimplementedReset = "Unimplemented driver function reset_device";

// The rows stand in id order, which the test checks. Numbers of 64 bits have two forms: on the
// wire the high word is followed by eight digits of the low word, so 0x1f40 is 0x000001f40 and the
// checksum 0xcbf43926 is 0x0cbf43926; the log drops the padding. Bodies are written the way the
// host pads them.
const RequestCase kRequests[] = {
    {FD_MID_ASYNCHRONOUS_ERASE, "asynchronous_erase bi:0x000001f40 ", "asynchronous_erase bi=0x1f40", {.flag = 1},
     "async:0x1 ", "RECV: asynchronous_erase: bi:0x1f40\n", "REPLY: asynchronous_erase: async:0x1\n"},
    {FD_MID_BLANK_MAP,
     "blank_map bi:0x000001f40 block:0x3 page_bytes:0x100 map_bytes:0x4 einfo_set:0x1 ",
     "blank_map bi=0x1f40 block=0x3 page_bytes=0x100 map_bytes=0x4 einfo_set=1",
     {.bytes = {0x1, 0xff}},
     "map:{ count:0x2 data:(0x2 )[ 0x1 0xff  ]  } einfo:{ id:0x0 str:\"\"  } ",
     "RECV: blank_map: bi:0x1f40, block:0x3, page_bytes:0x100, map_bytes:0x4, einfo_set:0x1\n",
     "REPLY: blank_map: map:{count:0x2 data:0x1, 0xff, }, einfo:{id:0x0 str:\"\"}\n"},
    {FD_MID_BLOCK_CRC, "block_crc bi:0x000001f40 block:0x3 einfo_set:0x1 ",
     "block_crc bi=0x1f40 block=0x3 einfo_set=1", {.crc = 0xcbf43926},
     "einfo:{ id:0x0 str:\"\"  } crc:0x0cbf43926 ", "RECV: block_crc: bi:0x1f40, block:0x3, einfo_set:0x1\n",
     "REPLY: block_crc: einfo:{id:0x0 str:\"\"}, crc:0xcbf43926\n"},
    // einfo_set 7 is taken and logged as 1.
    {FD_MID_BLOCK_ERASE_DONE, "block_erase_done bi:0x000001f40 block:0x3 einfo_set:0x7 ",
     "block_erase_done bi=0x1f40 block=0x3 einfo_set=1", {.flag = 1}, "einfo:{ id:0x0 str:\"\"  } done:0x1 ",
     "RECV: block_erase_done: bi:0x1f40, block:0x3, einfo_set:0x1\n",
     "REPLY: block_erase_done: einfo:{id:0x0 str:\"\"}, done:0x1\n"},
    // einfo_set 0: einfo stays the empty record, written as null.
    {FD_MID_BLOCK_ERASED, "block_erased bi:0x000001f40 block:0x3 einfo_set:0x0 ",
     "block_erased bi=0x1f40 block=0x3 einfo_set=0", {.flag = 1, .einfoId = 5, .einfoText = "not asked for"},
     "einfo:{ id:0x0 str:null  } erased:0x1 ", "RECV: block_erased: bi:0x1f40, block:0x3, einfo_set:0x0\n",
     "REPLY: block_erased: einfo:{id:0x0 str:\"\"}, erased:0x1\n"},
    {FD_MID_COPY_TO_FLASH,
     "copy_to_flash bi:0x000001f40 block:0x3 buf_start_addr:{ 0x020000000  } buf_end_addr:{ 0x020000100  } "
     "flash_start_addr:{ 0x108000100  } einfo_set:0x1 ",
     "copy_to_flash bi=0x1f40 block=0x3 buf_start_addr=0000000020000000 buf_end_addr=0000000020000100 "
     "flash_start_addr=0000000108000100 einfo_set=1",
     {.einfoId = -1, .einfoText = "agent \"A\" timed out"},
     "einfo:{ id:0xffffffff str:\"agent \\\"A\\\" timed out\"  } ",
     "RECV: copy_to_flash: bi:0x1f40, block:0x3, buf_start_addr:0000000020000000, "
     "buf_end_addr:0000000020000100, flash_start_addr:0000000108000100, einfo_set:0x1\n",
     "REPLY: copy_to_flash: einfo:{id:0xffffffff str:\"agent \"A\" timed out\"}\n"},
    // Without option: null to the handler, an empty pair in the log.
    {FD_MID_DETECT, "detect base:{ 0x008000000  } bi:0x000001f40 ",
     "detect base=0000000008000000 bi=0x1f40 option=null", {.flag = 1, .flag2 = 1, .flag3 = 0},
     "detected:0x1 algorithms_selected:0x1 geometry_selected:0x0 ",
     "RECV: detect: base:0000000008000000, bi:0x1f40, option:\"\"\n",
     "REPLY: detect: detected:0x1, algorithms_selected:0x1, geometry_selected:0x0\n"},
    {FD_MID_DRIVER_VALID,
     "driver_valid bi:0x000001f40 arch_info:{ count:0x3 data:(0x3 )[ 0x1 0xffffffff 0x20  ]  } ",
     "driver_valid bi=0x1f40 arch_info={3: 0x1 0xffffffff 0x20}", {.flag = 1, .text = ""},
     "valid:0x1 err_msg:\"\" ", "RECV: driver_valid: bi:0x1f40, arch_info:{count:0x3 data:0x1, 0xffffffff, 0x20, }\n",
     "REPLY: driver_valid: valid:0x1, err_msg:\"\"\n"},
    {FD_MID_DRIVER_VERSION, "driver_version bi:0x000001f40 size:0x40 einfo_set:0x1 ",
     "driver_version bi=0x1f40 size=0x40 einfo_set=1", {.einfoId = 5, .einfoText = kUnimplementedVersion},
     "str:null einfo:{ id:0x5 str:\"Unimplemented driver function driver_version\"  } ",
     "RECV: driver_version: bi:0x1f40, size:0x40, einfo_set:0x1\n",
     "REPLY: driver_version: str:\"\", einfo:{id:0x5 str:\"Unimplemented driver function driver_version\"}\n"},
    {FD_MID_FIND_CHIP_IN_DB,
     "find_chip_in_db ti:0x100000005 bank:0xffffffff algorithms_in:0x1 geometry_in:0x0 userdir:\"/home/u/.cfg\" "
     "sitedir:null sitedefaultdir:\"C:\\\\site\" ",
     "find_chip_in_db ti=0x100000005 bank=0xffffffff algorithms_in=1 geometry_in=0 userdir=\"/home/u/.cfg\" "
     "sitedir=null sitedefaultdir=\"C:\\site\"",
     {.flag = 0, .flag2 = 1, .flag3 = 1}, "device_detected:0x0 algorithms_selected:0x1 geometry_selected:0x1 ",
     "RECV: find_chip_in_db: ti:0x100000005, bank:0xffffffff, algorithms_in:0x1, geometry_in:0x0, "
     "userdir:\"/home/u/.cfg\", sitedir:\"\", sitedefaultdir:\"C:\\site\"\n",
     "REPLY: find_chip_in_db: device_detected:0x0, algorithms_selected:0x1, geometry_selected:0x1\n"},
    {FD_MID_GET_AGENT_SIZE, "get_agent_size bi:0x000001f40 ", "get_agent_size bi=0x1f40", {.number = 0x2000},
     "size:0x2000 ", "RECV: get_agent_size: bi:0x1f40\n", "REPLY: get_agent_size: size:0x2000\n"},
    {FD_MID_GET_DETECT_RANK, "get_detect_rank ", "get_detect_rank", {.number = 3}, "rank:0x3 ",
     "RECV: get_detect_rank: \n", "REPLY: get_detect_rank: rank:0x3\n"},
    {FD_MID_GET_FLASH_TYPE, "get_flash_type bi:0x000001f40 ", "get_flash_type bi=0x1f40", {.number = 7},
     "ftype:0x7 ", "RECV: get_flash_type: bi:0x1f40\n", "REPLY: get_flash_type: ftype:0x7\n"},
    {FD_MID_PROGRAM_DIRECT,
     "program_direct bi:0x000001f40 block:0x3 buffer:{ count:0x2 data:(0x2 )[ 0x80 0xff  ]  } "
     "start_addr:{ 0x008000100  } einfo_set:0x1 ",
     "program_direct bi=0x1f40 block=0x3 buffer={2: 80 ff} start_addr=0000000008000100 einfo_set=1",
     {},
     "einfo:{ id:0x0 str:\"\"  } ",
     "RECV: program_direct: bi:0x1f40, block:0x3, buffer:{count:0x2 data:0x80, 0xff, }, "
     "start_addr:0000000008000100, einfo_set:0x1\n",
     "REPLY: program_direct: einfo:{id:0x0 str:\"\"}\n"},
    {FD_MID_READ_ARRAY, "read_array bi:0x000001f40 address:{ 0x008000000  } size:0x3 einfo_set:0x1 ",
     "read_array bi=0x1f40 address=0000000008000000 size=0x3 einfo_set=1", {.bytes = {0x12, 0x34, 0x56}},
     "data:{ count:0x3 data:(0x3 )[ 0x12 0x34 0x56  ]  } einfo:{ id:0x0 str:\"\"  } ",
     "RECV: read_array: bi:0x1f40, address:0000000008000000, size:0x3, einfo_set:0x1\n",
     "REPLY: read_array: data:{count:0x3 data:0x12, 0x34, 0x56, }, einfo:{id:0x0 str:\"\"}\n"},
    {FD_MID_RESET, "reset bi:0x000001f40 block:0x3 einfo_set:0x1 ", "reset bi=0x1f40 block=0x3 einfo_set=1",
     {.einfoId = 5, .einfoText = kUnimplementedReset},
     "einfo:{ id:0x5 str:\"Unimplemented driver function reset_device\"  } ",
     "RECV: reset: bi:0x1f40, block:0x3, einfo_set:0x1\n",
     "REPLY: reset: einfo:{id:0x5 str:\"Unimplemented driver function reset_device\"}\n"},
    {FD_MID_START_BLOCK_ERASE, "start_block_erase bi:0x000001f40 block:0xffffffff einfo_set:0x1 ",
     "start_block_erase bi=0x1f40 block=0xffffffff einfo_set=1", {.einfoId = 2, .einfoText = "block locked"},
     "einfo:{ id:0x2 str:\"block locked\"  } ", "RECV: start_block_erase: bi:0x1f40, block:0xffffffff, einfo_set:0x1\n",
     "REPLY: start_block_erase: einfo:{id:0x2 str:\"block locked\"}\n"},
    {FD_MID_VERIFY, "verify bi:0x000001f40 block:0x3 buffer:{ count:0x1 data:(0x1 )[ 0x0  ]  } einfo_set:0x0 ",
     "verify bi=0x1f40 block=0x3 buffer={1: 00} einfo_set=0", {.einfoId = 5, .einfoText = "not asked for"},
     "einfo:{ id:0x0 str:null  } good:0x0 ",
     "RECV: verify: bi:0x1f40, block:0x3, buffer:{count:0x1 data:0x0, }, einfo_set:0x0\n",
     "REPLY: verify: einfo:{id:0x0 str:\"\"}, good:0x0\n"},
};

TEST(FlashDriverServer, EveryRequestDecodesIntoItsHandlerAndEncodesItsReply) {
  // The ids are collected while the rows run and compared with 0 to 17 at the end, so a request
  // that is missing, repeated or out of order in the table fails the test.
  std::vector<int32_t> seen;
  for (const RequestCase &c : kRequests) {
    SCOPED_TRACE(flashDriverReceiveTable[c.id].name);
    seen.push_back(c.id);
    // A fresh server for each row, so calls, log records and depths hold just the one request.
    Server s;
    s->results = c.results;
    EXPECT_EQ(dispatch(*s, c.body, c.id), c.reply);
    EXPECT_EQ(s->calls, std::vector<std::string>{c.call});
    EXPECT_TRUE(s->outsInitial) << "reply variables start at their initial values";
    // Exactly two records are expected, RECV before REPLY. The comparison covers their number and
    // order as well as their text.
    EXPECT_EQ(s->log.records, (std::vector<std::string>{c.recv, c.replyLine}));
    // Depth 1 inside the handler and 0 after it show that the scope is opened before the call and
    // closed again.
    EXPECT_EQ(s->depths, std::vector<uint32_t>{1u}) << "the handler runs inside the request's trace scope";
    EXPECT_EQ(qvr_log_stack_channel.depth, 0u);
  }
  std::vector<int32_t> all;
  for (int32_t i = 0; i < kFlashDriverReceiveCount; ++i) all.push_back(i);
  EXPECT_EQ(seen, all);
}

TEST(FlashDriverServer, EinfoIsAnEmptyTextWhenAskedForAndNullWhenNot) {
  struct Case {
    // The value 0x2 behaves like 0x1: anything that is not zero asks for an einfo. Only the reply
    // body shows whether it was asked for, since the REPLY line prints a null text and an empty
    // one alike.
    const char *einfoSet;
    const char *reply;
  } cases[] = {
      {"0x1", "einfo:{ id:0x0 str:\"\"  } "},
      {"0x0", "einfo:{ id:0x0 str:null  } "},
      {"0x2", "einfo:{ id:0x0 str:\"\"  } "},
  };
  for (const Case &c : cases) {
    Server s;
    std::string body = std::string("start_block_erase bi:0x000000001 block:0x0 einfo_set:") + c.einfoSet + " ";
    EXPECT_EQ(dispatch(*s, body, FD_MID_START_BLOCK_ERASE), c.reply) << c.einfoSet;
    // The count is asserted first, because the next line reads the second record.
    ASSERT_EQ(s->log.records.size(), 2u);
    EXPECT_EQ(s->log.records[1], "REPLY: start_block_erase: einfo:{id:0x0 str:\"\"}\n");
  }
}

TEST(FlashDriverServer, FlagResultsTravelAsZeroOrOne) {
  Server s;
  // Neither 2 nor 0x80 may reach the host as it is; both must come out as 0x1, while flag2 stays
  // at its default and gives 0x0. 0x80 would also reveal a test that looks at the lowest bit
  // alone.
  s->results.flag = 2;
  s->results.flag3 = 0x80;
  EXPECT_EQ(dispatch(*s, "asynchronous_erase bi:0x000000001 ", FD_MID_ASYNCHRONOUS_ERASE), "async:0x1 ");
  // No base is given, which does not matter here, since a missing address is simply decoded as
  // zero. Only the three flags count.
  EXPECT_EQ(dispatch(*s, "detect bi:0x000000001 ", FD_MID_DETECT),
            "detected:0x1 algorithms_selected:0x0 geometry_selected:0x1 ");
  EXPECT_EQ(s->log.records.back(), "REPLY: detect: detected:0x1, algorithms_selected:0x0, geometry_selected:0x1\n");
}

TEST(FlashDriverServer, ReplyFieldsFollowTheirOrderWhateverTheFormatTextSays) {
  // A host that writes the fields of driver_version and blank_map in the
  // order of the request lists (size and map_bytes among the request fields).
  Server s;
  // results.text becomes the version string. einfo_set is 0, so the einfo behind it is written
  // with a null text.
  s->results.text = "v1";
  EXPECT_EQ(dispatch(*s, "driver_version bi:0x000000002 size:0x10 einfo_set:0x0 ", FD_MID_DRIVER_VERSION),
            "str:\"v1\" einfo:{ id:0x0 str:null  } ");
  // size stands behind the bar in neither the body nor the reply; the handler gets it as an
  // ordinary argument and it is not echoed.
  EXPECT_EQ(s->calls.back(), "driver_version bi=0x2 size=0x10 einfo_set=0");
}

TEST(FlashDriverServer, AbsentFieldsReachTheHandlerAsTheReadersGiveThem) {
  // Both bodies leave fields out. Numbers and flags become 0, texts null, arrays empty and
  // addresses zero. Since the missing einfo_set counts as 0 too, the reply to program_direct has a
  // null einfo text.
  Server s;
  EXPECT_EQ(dispatch(*s, "find_chip_in_db ", FD_MID_FIND_CHIP_IN_DB),
            "device_detected:0x0 algorithms_selected:0x0 geometry_selected:0x0 ");
  EXPECT_EQ(s->calls.back(),
            "find_chip_in_db ti=0x0 bank=0x0 algorithms_in=0 geometry_in=0 userdir=null sitedir=null "
            "sitedefaultdir=null");
  EXPECT_EQ(dispatch(*s, "program_direct bi:0x000000001 ", FD_MID_PROGRAM_DIRECT), "einfo:{ id:0x0 str:null  } ");
  EXPECT_EQ(s->calls.back(), "program_direct bi=0x1 block=0x0 buffer={0:} start_addr=0000000000000000 einfo_set=0");
}

// --- Dispatch by id and by name ----------------------------------------------------

TEST(FlashDriverServer, RequestWithoutIdIsFoundByItsName) {
  Server s;
  s->results.flag = 1;
  // With an id of -1 the first word of the body selects the row. The rest is decoded as usual, so
  // the handler line and both log lines have the same form as for a request found by id.
  EXPECT_EQ(dispatch(*s, "detect base:{ 0x000001000  } bi:0x000000009 option:\"x y\" ", -1),
            "detected:0x1 algorithms_selected:0x0 geometry_selected:0x0 ");
  EXPECT_EQ(s->calls, std::vector<std::string>{"detect base=0000000000001000 bi=0x9 option=\"x y\""});
  EXPECT_EQ(s->log.records,
            (std::vector<std::string>{"RECV: detect: base:0000000000001000, bi:0x9, option:\"x y\"\n",
                                      "REPLY: detect: detected:0x1, algorithms_selected:0x0, geometry_selected:0x0\n"}));
}

TEST(FlashDriverServer, HeaderIdWinsOverTheNameInTheBody) {
  Server s;
  // The body says verify, but the id selects detect. The fields are read by detect's rules, and
  // the RECV line also shows the name from the table and not the word in the body.
  EXPECT_EQ(dispatch(*s, "verify base:{ 0x000000010  } bi:0x000000009 ", FD_MID_DETECT),
            "detected:0x0 algorithms_selected:0x0 geometry_selected:0x0 ");
  EXPECT_EQ(s->calls, std::vector<std::string>{"detect base=0000000000000010 bi=0x9 option=null"});
  ASSERT_EQ(s->log.records.size(), 2u);
  EXPECT_EQ(s->log.records[0], "RECV: detect: base:0000000000000010, bi:0x9, option:\"\"\n");
}

TEST(FlashDriverServer, UnknownRequestsAreIgnored) {
  // The name has to match in full, so "detec" finds nothing. Only -1 leads to a search by name:
  // with -2, with 18, which is one behind the last row, or with 0x7fffffff the request is dropped
  // although its body names detect.
  struct Case {
    const char *body;
    int32_t id;
  } cases[] = {{"no_such_request bi:0x000000001 ", -1}, {"detec ", -1}, {"", -1},
               {"detect bi:0x000000001 ", 18},           {"detect ", -2}, {"detect ", 0x7fffffff}};
  for (const Case &c : cases) {
    Server s;
    EXPECT_EQ(dispatch(*s, c.body, c.id), "") << c.body << " " << c.id;
    EXPECT_TRUE(s->calls.empty());
    // An unknown request leaves no RECV line either, and the depth of 0 shows that no trace scope
    // was left open.
    EXPECT_TRUE(s->log.records.empty());
    EXPECT_EQ(qvr_log_stack_channel.depth, 0u);
  }
}

TEST(FlashDriverServer, RequestWithoutReplyRunsItsHandlerButWritesNoReply) {
  Server s;
  s->results.number = 5;
  auto m = request("get_flash_type bi:0x000000003 ", FD_MID_GET_FLASH_TYPE);
  // A null reply stands for a request that expects no answer. The handler still runs and its RECV
  // line is written, but there is no REPLY line, since nothing was encoded.
  s->handleAsciiMessage(m.get(), nullptr, FD_MID_GET_FLASH_TYPE);
  EXPECT_EQ(s->calls, std::vector<std::string>{"get_flash_type bi=0x3"});
  EXPECT_EQ(s->log.records, std::vector<std::string>{"RECV: get_flash_type: bi:0x3\n"});
  EXPECT_EQ(qvr_log_stack_channel.depth, 0u);
}

TEST(FlashDriverServer, LogsAreWrittenOnlyWhereTheyAreSet) {
  Server s;
  // Takes away the receiving half of the log that the constructor had set for both. The reply
  // itself is unaffected, as the returned text shows.
  s->setReceiveLog(nullptr);
  EXPECT_EQ(dispatch(*s, "get_detect_rank ", FD_MID_GET_DETECT_RANK), "rank:0x0 ");
  EXPECT_EQ(s->log.records, std::vector<std::string>{"REPLY: get_detect_rank: rank:0x0\n"});
  // The list is emptied and the first half put back before the other one is removed, so the second
  // check sees only records of the second request.
  s->log.records.clear();
  s->setReceiveLog(&s->log);
  s->setSendLog(nullptr);
  EXPECT_EQ(dispatch(*s, "get_detect_rank ", FD_MID_GET_DETECT_RANK), "rank:0x0 ");
  EXPECT_EQ(s->log.records, std::vector<std::string>{"RECV: get_detect_rank: \n"});
}

// The connection's own log files its records in the host's trace log: with
// a trace sink registered they arrive there exactly, under the display name
// and without the final newline.
TEST(FlashDriverServer, OwnLogRecordsReachARegisteredTraceSink) {
  stptest::TraceEvents events;
  Server s;
  // Without a log from outside, the connection falls back to its own, which passes its records to
  // the trace sink that events registered.
  s->setLog(nullptr);
  // This name becomes the first half of each string pair below; the second half is the record
  // without its line end.
  s->setDisplayName("FlashDriver(test)");
  s->results.number = 0x2000;
  EXPECT_EQ(dispatch(*s, "get_agent_size bi:0x000001f40 ", FD_MID_GET_AGENT_SIZE), "size:0x2000 ");
  EXPECT_EQ(dispatch(*s, "get_detect_rank ", FD_MID_GET_DETECT_RANK), "rank:0x2000 ");
  using Strings = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(events.strings(), (Strings{{"FlashDriver(test)", "RECV: get_agent_size: bi:0x1f40"},
                                       {"FlashDriver(test)", "REPLY: get_agent_size: size:0x2000"},
                                       {"FlashDriver(test)", "RECV: get_detect_rank: "},
                                       {"FlashDriver(test)", "REPLY: get_detect_rank: rank:0x2000"}}));
}

// A log with a destination of its own gets every record, whether or not a
// trace sink is registered.
TEST(FlashDriverServer, FileLogGetsItsRecordsWhateverTheTraceSink) {
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  {
    // The inner block ends both server and log before the file is read. f stays open beyond that,
    // as the test goes on to rewind it and closes it itself.
    STPFileLog log(f, false);
    Server s;
    s->setLog(&log);
    s->results.number = 7;
    EXPECT_EQ(dispatch(*s, "get_flash_type bi:0x000001f40 ", FD_MID_GET_FLASH_TYPE), "ftype:0x7 ");
    // Takes the log away from the server before either of them is destroyed, so the server never
    // holds a pointer to an ended log.
    s->setLog(nullptr);
  }
  // Going back to the start is also what the C library requires between writing to a stream and
  // reading from it.
  rewind(f);
  std::string text;
  // c is an int and not a char, so that EOF stays distinct from each possible byte.
  for (int c; (c = fgetc(f)) != EOF;) text += static_cast<char>(c);
  fclose(f);
  EXPECT_EQ(text, "RECV: get_flash_type: bi:0x1f40\nREPLY: get_flash_type: ftype:0x7\n");
}

// --- The read size -----------------------------------------------------------------

TEST(FlashDriverServer, NegativeReadSizeIsABadArgumentAndNeverReachesTheHandler) {
  struct Case {
    const char *einfoSet;
    const char *reply;
    const char *replyLine;
  } cases[] = {
      {"0x1", "data:{ count:0x0 data:(0x0 )[  ]  } einfo:{ id:0x4 str:\"read_array: invalid size -5\"  } ",
       "REPLY: read_array: data:{count:0x0 data:}, einfo:{id:0x4 str:\"read_array: invalid size -5\"}\n"},
      {"0x0", "data:{ count:0x0 data:(0x0 )[  ]  } einfo:{ id:0x0 str:null  } ",
       "REPLY: read_array: data:{count:0x0 data:}, einfo:{id:0x0 str:\"\"}\n"},
  };
  for (const Case &c : cases) {
    Server s;
    // These bytes would turn up in the reply if the handler ran in spite of the bad size, so the
    // empty data array in the expected text is a second proof that it did not.
    s->results.bytes = {1, 2, 3};
    // The size -0x5 is -5. It appears as 0xfffffffb in the RECV line, which is still written, and
    // as -5 in the error text. Error id 4 and the text are sent only when einfo_set asks for them.
    std::string body =
        std::string("read_array bi:0x000000001 address:{ 0x000000100  } size:-0x5 einfo_set:") + c.einfoSet + " ";
    EXPECT_EQ(dispatch(*s, body, FD_MID_READ_ARRAY), c.reply);
    EXPECT_TRUE(s->calls.empty()) << "the handler would allocate the size";
    ASSERT_EQ(s->log.records.size(), 2u);
    EXPECT_EQ(s->log.records[0],
              std::string("RECV: read_array: bi:0x1, address:0000000000000100, size:0xfffffffb, einfo_set:") +
                  c.einfoSet + "\n");
    EXPECT_EQ(s->log.records[1], c.replyLine);
  }
  // The largest negative size as well; a size of 0 is the handler's.
  Server s;
  // 0x80000000 read as a signed 32-bit number is the smallest one there is, and it has to be
  // turned away like -5. The reply is not looked at, only that no call was recorded.
  dispatch(*s, "read_array bi:0x000000001 address:{ 0x000000100  } size:0x80000000 einfo_set:0x1 ",
           FD_MID_READ_ARRAY);
  EXPECT_TRUE(s->calls.empty());
  dispatch(*s, "read_array bi:0x000000001 address:{ 0x000000100  } size:0x0 einfo_set:0x1 ", FD_MID_READ_ARRAY);
  // Just one line, from the second request: a size of zero is not an error of the dispatcher and
  // goes through to the handler.
  EXPECT_EQ(s->calls, std::vector<std::string>{"read_array bi=0x1 address=0000000000000100 size=0x0 einfo_set=1"});
}

// --- Records whose counts disagree ---------------------------------------------------

// The handlers see only the elements the body held, whatever its count
// fields say, and the log walks no further; bodies are copied without their
// zero word so that a read past them is a read past the copy.
TEST(FlashDriverServer, ArrayCountsAreTheElementsTheBodyHeld) {
  // In the first row the count field claims 256 elements, the count part 2, and two are present,
  // so both the handler line and the RECV line show 2. In the last row the body ends at the
  // bracket, the array is empty, and the fields behind it take their zero values.
  struct Case {
    int32_t id;
    const char *body;
    const char *call;
    const char *recv;
  } cases[] = {
      {FD_MID_PROGRAM_DIRECT,
       "program_direct bi:0x000000001 block:0x0 buffer:{ count:0x100 data:(0x2 )[ 0x1 0x2  ]  } einfo_set:0x0 ",
       "program_direct bi=0x1 block=0x0 buffer={2: 01 02} start_addr=0000000000000000 einfo_set=0",
       "RECV: program_direct: bi:0x1, block:0x0, buffer:{count:0x2 data:0x1, 0x2, }, start_addr:0000000000000000, "
       "einfo_set:0x0\n"},
      {FD_MID_VERIFY, "verify bi:0x000000001 block:0x0 buffer:{ count:-0x3 data:(0x1 )[ 0x7f  ]  } einfo_set:0x0 ",
       "verify bi=0x1 block=0x0 buffer={1: 7f} einfo_set=0",
       "RECV: verify: bi:0x1, block:0x0, buffer:{count:0x1 data:0x7f, }, einfo_set:0x0\n"},
      // A count part larger than the elements present.
      {FD_MID_VERIFY, "verify bi:0x000000001 block:0x0 buffer:{ count:0x9 data:(0x9 )[ 0x5  ]  } einfo_set:0x0 ",
       "verify bi=0x1 block=0x0 buffer={1: 05} einfo_set=0",
       "RECV: verify: bi:0x1, block:0x0, buffer:{count:0x1 data:0x5, }, einfo_set:0x0\n"},
      {FD_MID_DRIVER_VALID, "driver_valid bi:0x000000001 arch_info:{ count:0x20 data:(0x1 )[ 0x12345678  ]  } ",
       "driver_valid bi=0x1 arch_info={1: 0x12345678}",
       "RECV: driver_valid: bi:0x1, arch_info:{count:0x1 data:0x12345678, }\n"},
      // Bodies cut off inside the array.
      {FD_MID_DRIVER_VALID, "driver_valid bi:0x000000001 arch_info:{ count:0x20 data:(0x20 )[ 0x1 0x2",
       "driver_valid bi=0x1 arch_info={2: 0x1 0x2}", "RECV: driver_valid: bi:0x1, arch_info:{count:0x2 data:0x1, 0x2, }\n"},
      {FD_MID_PROGRAM_DIRECT, "program_direct bi:0x000000001 block:0x0 buffer:{ count:0x40 data:(0x40 )[",
       "program_direct bi=0x1 block=0x0 buffer={0:} start_addr=0000000000000000 einfo_set=0",
       "RECV: program_direct: bi:0x1, block:0x0, buffer:{count:0x0 data:}, start_addr:0000000000000000, "
       "einfo_set:0x0\n"},
  };
  for (const Case &c : cases) {
    Server s;
    dispatch(*s, c.body, c.id);
    EXPECT_EQ(s->calls, std::vector<std::string>{c.call}) << c.body;
    ASSERT_FALSE(s->log.records.empty());
    // Only the RECV line is compared, as that is the one which walks the decoded array. The ASSERT
    // before it protects the access to the first record.
    EXPECT_EQ(s->log.records[0], c.recv) << c.body;
  }
}

// --- Nested requests ----------------------------------------------------------------

TEST(FlashDriverServer, NestedRequestKeepsItsOwnValuesAndNestsItsLinesAndScope) {
  Server s;
  s->results.number = 0x40;
  std::string innerReply;
  // Runs inside the handler of get_agent_size. The inner request goes to get_flash_type, which
  // does not call this hook, so the nesting stops at two levels.
  s->nested = [&] {
    RecordingServer &server = *s;
    // Both requests answer from the same results. The outer values are set aside, replaced for the
    // inner request and put back, because the outer handler reads its number only after this
    // returns: 9 goes to the inner reply and 0x40 to the outer one.
    Results outer = server.results;
    server.results = Results{};
    server.results.number = 9;
    innerReply = dispatch(server, "get_flash_type bi:0x000000007 ", FD_MID_GET_FLASH_TYPE);
    server.results = outer;
  };
  EXPECT_EQ(dispatch(*s, "get_agent_size bi:0x000000001 ", FD_MID_GET_AGENT_SIZE), "size:0x40 ");
  EXPECT_EQ(innerReply, "ftype:0x9 ");
  EXPECT_EQ(s->calls, (std::vector<std::string>{"get_agent_size bi=0x1", "get_flash_type bi=0x7"}));
  // The inner handler runs one level deeper, because the scope of the outer request is still open.
  EXPECT_EQ(s->depths, (std::vector<uint32_t>{1u, 2u}));
  // The inner pair of lines stands between the RECV and the REPLY of the outer request. Each line
  // has to be complete by itself, so the inner request must not write into a record that the outer
  // one has begun.
  EXPECT_EQ(s->log.records,
            (std::vector<std::string>{"RECV: get_agent_size: bi:0x1\n", "RECV: get_flash_type: bi:0x7\n",
                                      "REPLY: get_flash_type: ftype:0x9\n", "REPLY: get_agent_size: size:0x40\n"}));
  EXPECT_EQ(qvr_log_stack_channel.depth, 0u);
}

// --- Over a transport ----------------------------------------------------------------

// A request from the host (RN 1) to the module (RN 2), delivered as the
// transport delivers it; the reply as it leaves.
std::string deliver(STPTransport &t, int32_t messageId, const char *body, uint32_t flags) {
  stptest::Words w;
  w.messageId = messageId;
  w.flags = flags;
  // The sequence number is arbitrary but has to come back in replyTo, which is how a reply is
  // matched to its request.
  w.sequence = 7;
  stptest::feed(t, stptest::packet(w, body));
  t.processInput(nullptr);
  std::vector<STPReceivedMessage *> sent = stptest::takeSent(t);
  // Keeps "nothing was sent" apart from "an empty reply was sent", which gives an empty string.
  std::string out = "<none>";
  if (!sent.empty()) {
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->type, STP_TYPE_REPLY);
    EXPECT_EQ(sent[0]->replyTo, 7u);
    int32_t h = 0, b = 0;
    const char *p = sent[0]->getPacket(&h, &b);
    // The text is copied out before the loop below deletes the messages. takeSent hands them over,
    // so this function has to delete them.
    out = stptest::bodyText(p, h, b);
  }
  for (STPReceivedMessage *m : sent) delete m;
  return out;
}

TEST(FlashDriverServer, TransportDeliversRequestsByIdAndByNameAndSendsTheReplies) {
  stptest::OwnedTransport t;
  Server s;
  s->setTransport(t.get(), 0, 0, 0);
  s->setLog(&s->log);
  s->results.number = 0x2000;
  // This value needs 33 bits. In the reply it appears as 0x1 followed by eight zeros, which shows
  // that the high word is carried along.
  s->results.crc = 0x100000000ull;

  // The first request is found by its header id; the others below carry -1 and are found by name.
  EXPECT_EQ(deliver(*t, FD_MID_GET_AGENT_SIZE, "get_agent_size bi:0x000001f40 ", STP_FLAG_REPLY_WANTED),
            "size:0x2000 ");
  EXPECT_EQ(deliver(*t, -1, "block_crc bi:0x000000001 block:0x2 einfo_set:0x1 ", STP_FLAG_REPLY_WANTED),
            "einfo:{ id:0x0 str:\"\"  } crc:0x100000000 ");
  // Without the reply flag: the handler runs, nothing goes back.
  EXPECT_EQ(deliver(*t, -1, "get_detect_rank ", 0), "<none>");
  // A name no row has: the reply goes back empty.
  EXPECT_EQ(deliver(*t, -1, "format_disk ", STP_FLAG_REPLY_WANTED), "");

  // Three calls for four requests: format_disk reached no handler although it got an empty reply.
  EXPECT_EQ(s->calls, (std::vector<std::string>{"get_agent_size bi=0x1f40", "block_crc bi=0x1 block=0x2 einfo_set=1",
                                                "get_detect_rank"}));
  // get_detect_rank has a RECV line without a REPLY, since no answer was wanted, and the unknown
  // request has no line at all.
  EXPECT_EQ(s->log.records,
            (std::vector<std::string>{"RECV: get_agent_size: bi:0x1f40\n", "REPLY: get_agent_size: size:0x2000\n",
                                      "RECV: block_crc: bi:0x1, block:0x2, einfo_set:0x1\n",
                                      "REPLY: block_crc: einfo:{id:0x0 str:\"\"}, crc:0x100000000\n",
                                      "RECV: get_detect_rank: \n"}));
  EXPECT_EQ(qvr_log_stack_channel.depth, 0u);
  s->setTransport(nullptr, 0, 0, 0);
}

TEST(FlashDriverServer, TraceScopeCarriesTheRequestsTraceName) {
  stptest::TraceEvents events;
  stptest::OwnedTransport t;
  Server s;
  // Attached first, so the trace name already contains the numbers 2 and 1 when the request is
  // dispatched.
  s->setTransport(t.get(), 0, 0, 0);
  dispatch(*s, "get_detect_rank ", FD_MID_GET_DETECT_RANK);
  // Only the entering and leaving of scopes is collected; other trace events would upset the count
  // of two below. Name and text are optional and are replaced by a marker if absent.
  std::vector<std::pair<uint32_t, std::string>> scopes;
  for (const sim::WriterCall &c : events.host.writerCalls())
    if (c.type == QVRLOG_EV_SCOPE_ENTER || c.type == QVRLOG_EV_SCOPE_EXIT)
      scopes.emplace_back(c.type, c.name.value_or("<null>") + " " + c.text.value_or("<null>"));
  // front() and back() need at least one entry, so an empty list has to end the test here.
  ASSERT_FALSE(scopes.empty());
  EXPECT_EQ(scopes.front(), (std::pair<uint32_t, std::string>{QVRLOG_EV_SCOPE_ENTER,
                                                              "Stack FlashDriver[2,1]::msg_get_detect_rank"}));
  EXPECT_EQ(scopes.back().first, static_cast<uint32_t>(QVRLOG_EV_SCOPE_EXIT));
  // One enter and one exit: together with the checks of the first and last entry this shows that
  // the request opens a single scope and closes it.
  EXPECT_EQ(scopes.size(), 2u);
  s->setTransport(nullptr, 0, 0, 0);
}

}  // namespace
