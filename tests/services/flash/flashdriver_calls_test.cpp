// FlashDriver calls to the host: the field table against the send table,
// every one of the 54 calls against the simulated host (request header and
// exact body, SEND and RECV records, decoded results, the host's state),
// the wire forms of the field types, and the failure rows of the call
// procedure (before negotiation, a row the host does not list, a row not
// logged, no reply, a connection closed while waiting).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "services/flash/flashdriver_server.h"
#include "services/flash/host_call_fixture.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"
#include "shared/qvr_log.h"
#include "shared/stp_transport/stp_retryhandler.h"
#include "shared/stp_transport/stp_transport.h"
#include "sim/trace_host.h"

namespace {

using namespace hostcalls;
namespace b = hostcalls::body;

// --- The field table --------------------------------------------------------------

// The type word of a field in a format text.
std::string typeWord(FlashCallFieldType t) {
  // The text describes the form of a field, not its width: 32-, 16- and 8-bit numbers and flags
  // share one word, and the three array types share another. A wrong width therefore passes this
  // table check and has to be caught by the calls further down, such as f2_block_count.
  switch (t) {
    case FlashCallFieldType::U64: return "%lnum%";
    case FlashCallFieldType::I32:
    case FlashCallFieldType::U16:
    case FlashCallFieldType::U8:
    case FlashCallFieldType::Flag: return "%num%";
    case FlashCallFieldType::Text: return "%str%";
    case FlashCallFieldType::Address: return "{}";
    case FlashCallFieldType::Bytes:
    case FlashCallFieldType::Int16s:
    case FlashCallFieldType::Int32s: return "{count:%num% data:*(count)[%num%] }";
    case FlashCallFieldType::Agent:
      // The comparison is exact, so the order of the agent's members, the single spaces and the
      // space before the closing brace all count.
      return "{start_addr:{} finish_addr:{} agent_size:%num% safe_begin:{} safe_length:%num% "
             "wait_cycle_begin_off:%num% wait_cycle_size:%num% timeout_ms:%num% }";
    case FlashCallFieldType::Einfo: return "{id:%num% str:%str% }";
  }
  // Reached only for a value that is none of the listed types. The question mark then makes the
  // comparison with the row's text fail.
  return "?";
}

TEST(FlashDriverCallTable, FormatTextsFollowFromTheFieldsOfEveryCall) {
  for (int32_t i = 0; i < kFlashDriverSendCount; ++i) {
    const STPMessageSpec &row = flashDriverSendTable[i];
    SCOPED_TRACE(row.name);
    // The id of a row is its index, which lets a call constant serve as an index into the table.
    EXPECT_EQ(row.id, i);
    EXPECT_EQ(row.flags, 0x1u);
    if (i > 0) {
      // Strictly ascending, so the names are sorted and no name occurs twice. A new call has to be
      // inserted at its place, which moves the ids of the rows after it.
      EXPECT_LT(strcmp(flashDriverSendTable[i - 1].name, row.name), 0);
    }
    int n = 0;
    const FlashCallField *fields = flashDriverCallFields(i, &n);
    ASSERT_NE(fields, nullptr);
    std::string request, reply;
    // Splits the fields into request and reply, keeping their order, and ends each one with a
    // space. For get_ti this gives "bi:%lnum% " and "ti:%lnum% ", joined below as "bi:%lnum% |
    // ti:%lnum% ". A call without reply fields, such as bank_clear, gets no bar at all.
    for (int k = 0; k < n; ++k)
      (fields[k].reply ? reply : request) += std::string(fields[k].name) + ":" + typeWord(fields[k].type) + " ";
    if (std::string(row.name) == "target_readarray8") {
      // The one text that puts einfo_set after the bar; the call sends it.
      EXPECT_EQ(request, "ti:%lnum% address:{} size:%num% einfo_set:%num% ");
      EXPECT_STREQ(row.fmt,
                   "ti:%lnum% address:{} size:%num% | data:{count:%num% data:*(count)[%num%] } einfo_set:%num% "
                   "einfo:{id:%num% str:%str% } ");
      continue;
    }
    EXPECT_EQ(row.fmt, request + (reply.empty() ? "" : "| " + reply));
  }
  // Starts at -1 so that the 0 expected for an index outside the table has to be written by the
  // function. 54 is the first index past the last row, and the count pointer itself may be null.
  int n = -1;
  EXPECT_EQ(flashDriverCallFields(54, &n), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(flashDriverCallFields(-1, nullptr), nullptr);
}

// --- Every call against the simulated host -----------------------------------------

struct Einfo {
  Einfo() { e.init(); }
  // Frees the text that a decoded reply may have put into the record.
  ~Einfo() { e.free(); }
  ErrorInfo e;
};

// A call without request fields still keeps the colon and the space after its name: "SEND:
// svc_flash_version: " and then the newline.
std::string sendLine(const std::string &name, const std::string &fields) { return "SEND: " + name + ": " + fields + "\n"; }
// The same layout for the answer. A call with an empty reply, such as bank_clear, is expected to
// log "RECV: bank_clear: " and a newline, not to skip the record.
std::string recvLine(const std::string &name, const std::string &fields) { return "RECV: " + name + ": " + fields + "\n"; }

gadr addr(uint64_t v) {
  gadr a;
  gadr_from_u64(&a, v);
  return a;
}

// Turns an address back into a number so that the cases can compare it with plain constants.
uint64_t u64(const gadr &a) { return gadr_to_u64(&a); }

// One row for each call. The three texts are only the parts that differ from call to call; the
// test adds the message name to the body, and the prefix and newline to the two log records.
struct CallCase {
  const char *name;
  // Sets the host's state, makes the call and checks its results.
  std::function<void(FlashDriver_server_Impl &, sim::FlashTargetHost &, ByteMapBus &, RegisterCpu &)> run;
  // The fields in their wire form, each followed by a space. It is empty for a call without
  // arguments.
  std::string body;  // after the message name
  // The same fields in their log form: separated by commas, numbers without padding, addresses as
  // 16 bare hex digits.
  std::string send;  // the SEND fields
  std::string recv;  // the RECV fields
};

const std::string kE = logtext::einfo();  // the empty einfo in its log form
// TI and BI are the handles as they stand in a message body, lTI and lBI the same handles as the
// log prints them. Both values need more than 32 bits, so a call that dropped the high word would
// show in the body, in the record and in the host's lookup.
const std::string TI = b::u64("ti", kTi);
const std::string BI = b::u64("bi", kBi);
const std::string lTI = "ti:0x100001f41";
const std::string lBI = "bi:0x200001f40";

// The order has to be that of the send table, because the test pairs both lists by index and
// compares the names. The functions run after this one has returned, so they may not refer to its
// locals.
std::vector<CallCase> allCalls() {
  using S = FlashDriver_server_Impl;
  using H = sim::FlashTargetHost;
  using Bus = ByteMapBus;
  using Cpu = RegisterCpu;
  // Two erase regions: blocks 0 to 3 of 0x40000 bytes at offset 0, then blocks 4 and 5 of 0x10000
  // bytes at 0x100000, which is where the first region ends (4 * 0x40000). The second is marked
  // not valid and has 256-byte pages instead of 512. The cases capture this helper by value
  // because it is gone when they run.
  auto ebrs = [](H &h) {
    sim::FlashBank &bank = *h.bank(kBi);
    bank.ebrs[0] = sim::FlashEbr{0, 0, 4, 0x40000, true, 512};
    bank.ebrs[1] = sim::FlashEbr{0x100000, 4, 2, 0x10000, false, 256};
  };
  return {
      {"bank_clear",
       [](S &s, H &h, Bus &, Cpu &) {
         // Set first, so that the false checked after the call is the call's doing.
         h.bank(kBi)->setup = true;
         s.bank_clear(kBi, nullptr, nullptr);
         EXPECT_FALSE(h.bank(kBi)->setup);
       },
       BI, lBI, ""},
      {"block_erase_elapsed_s",
       [](S &s, H &h, Bus &, Cpu &) {
         h.bank(kBi)->timedBlock = 3;
         h.bank(kBi)->timerStartMs = h.nowMs();
         // 7500 ms after the timer's start the answer is 7: whole seconds, rounded down.
         h.advanceMs(7500);
         int32_t elapsed = -1;
         s.block_erase_elapsed_s(kBi, 3, &elapsed, nullptr, nullptr);
         EXPECT_EQ(elapsed, 7);
       },
       BI + b::i32("block", 3), lBI + ", block:0x3", "elapsed_s:0x7"},
      {"block_touched",
       [](S &s, H &h, Bus &, Cpu &) {
         h.bank(kBi)->touched.insert(2);
         // An odd start value such as 7 or 9 shows that the flag was really overwritten, both here
         // and in the other flag cases.
         uint8_t touched = 7;
         s.block_touched(kBi, 2, &touched, nullptr, nullptr);
         EXPECT_EQ(touched, 1);
       },
       BI + b::i32("block", 2), lBI + ", block:0x2", "touched:0x1"},
      {"f2_block_address",
       [ebrs](S &s, H &h, Bus &, Cpu &) {
         ebrs(h);
         gadr a;
         gadr_set_invalid(&a);
         s.f2_block_address(kBi, 5, &a, nullptr, nullptr);
         // Block 5 is the second block of the second region: 0x100000 + 1 * 0x10000 = 0x110000,
         // added to the bank's base 0x08000000.
         EXPECT_EQ(u64(a), kFlashBase + 0x110000);
       },
       BI + b::i32("block", 5), lBI + ", block:0x5", "address:0000000008110000"},
      {"f2_block_count",
       [](S &s, H &h, Bus &, Cpu &) {
         // Wider than the 16-bit result on purpose: of 0x12345 only 0x2345 comes back.
         h.bank(kBi)->blockCount = 0x12345;
         uint16_t count = 0;
         s.f2_block_count(kBi, &count, nullptr, nullptr);
         EXPECT_EQ(count, 0x2345);  // the 16-bit reply cut
       },
       BI, lBI, "count:0x2345"},
      {"f2_block_offset",
       [ebrs](S &s, H &h, Bus &, Cpu &) {
         ebrs(h);
         int32_t offset = 0;
         s.f2_block_offset(kBi, 5, &offset, nullptr, nullptr);
         // The same block as in f2_block_address, but counted from the start of the bank, without
         // its base address.
         EXPECT_EQ(offset, 0x110000);
       },
       BI + b::i32("block", 5), lBI + ", block:0x5", "offset:0x110000"},
      {"f2_block_size",
       [ebrs](S &s, H &h, Bus &, Cpu &) {
         ebrs(h);
         int32_t size = 0;
         s.f2_block_size(kBi, 1, &size, nullptr, nullptr);
         EXPECT_EQ(size, 0x40000);
       },
       BI + b::i32("block", 1), lBI + ", block:0x1", "size:0x40000"},
      {"f2_block_valid",
       [ebrs](S &s, H &h, Bus &, Cpu &) {
         ebrs(h);
         uint8_t valid = 9;
         s.f2_block_valid(kBi, 4, &valid, nullptr, nullptr);
         // Block 4 is the first block of the region marked not valid, so this also checks that the
         // right region is found at its lower edge.
         EXPECT_EQ(valid, 0);
       },
       BI + b::i32("block", 4), lBI + ", block:0x4", "valid:0x0"},
      {"f2_device_size",
       [ebrs](S &s, H &h, Bus &, Cpu &) {
         ebrs(h);
         int32_t size = 0;
         s.f2_device_size(kBi, &size, nullptr, nullptr);
         // The sum is 0x100000 + 0x20000 = 0x120000. The region marked not valid counts towards
         // the size as well.
         EXPECT_EQ(size, 4 * 0x40000 + 2 * 0x10000);
       },
       BI, lBI, "size:0x120000"},
      {"get_agent_start_addr",
       [](S &s, H &, Bus &, Cpu &) {
         gadr a;
         // Puts the address into a known state that differs from the expected answer before the
         // call decodes into it.
         gadr_set_invalid(&a);
         s.get_agent_start_addr(kTi, &a, nullptr, nullptr);
         EXPECT_EQ(u64(a), 0x40000000u);
       },
       TI, lTI, "addr:0000000040000000"},
      {"get_arch_info",
       [](S &s, H &h, Bus &, Cpu &) {
         // The last word has all bits set. It comes back as -1 in the signed array, while the log
         // prints it as 0xffffffff.
         h.bank(kBi)->archInfo = {1, 2, 3, 4, 0xffffffffu};
         Int32Array info;
         s.get_arch_info(kBi, &info, nullptr, nullptr);
         ASSERT_EQ(info.count, 5);
         EXPECT_EQ(info.data[0], 1);
         EXPECT_EQ(info.data[4], -1);
         // The decoded array was allocated for the caller, who frees it.
         info.free();
       },
       BI, lBI, "arch_info:" + logtext::array({1, 2, 3, 4, 0xffffffffu})},
      {"get_base_address",
       [](S &s, H &, Bus &, Cpu &) {
         gadr a;
         gadr_set_invalid(&a);
         s.get_base_address(kBi, &a, nullptr, nullptr);
         EXPECT_EQ(u64(a), kFlashBase);
       },
       BI, lBI, "base_address:0000000008000000"},
      {"get_bi",
       [](S &s, H &, Bus &, Cpu &) {
         uint64_t bi = 0;
         s.get_bi(kTi, 0, &bi, nullptr, nullptr);
         EXPECT_EQ(bi, kBi);
       },
       TI + b::i32("bank", 0), lTI + ", bank:0x0", "bi:0x200001f40"},
      {"get_blank_map",
       [](S &s, H &h, Bus &, Cpu &) {
         // Holds a zero in the middle and a byte above 0x7f, so neither a stop at zero nor a sign
         // extension of 0x80 would go unnoticed.
         h.bank(kBi)->blankMaps[1] = {0xff, 0x00, 0x80};
         ByteArray map;
         int32_t copied = 0;
         s.get_blank_map(kBi, 1, &map, &copied, nullptr, nullptr);
         ASSERT_EQ(map.count, 3);
         EXPECT_EQ(map.data[2], 0x80);
         // The count of copied bytes is a reply field of its own beside the array's count, and
         // both are checked.
         EXPECT_EQ(copied, 3);
         map.free();
       },
       BI + b::i32("block", 1), lBI + ", block:0x1", "buffer:" + logtext::array({0xff, 0, 0x80}) + ", bytes_copied:0x3"},
      {"get_block_alignment",
       [](S &s, H &, Bus &, Cpu &) {
         int32_t alignment = 0;
         s.get_block_alignment(kTi, &alignment, nullptr, nullptr);
         EXPECT_EQ(alignment, 0x1000);
       },
       TI, lTI, "block_alignment:0x1000"},
      {"get_block_buffer",
       [](S &s, H &h, Bus &, Cpu &) {
         h.bank(kBi)->blockBuffers[2] = {1, 2};
         ByteArray buffer;
         int32_t copied = 0;
         s.get_block_buffer(kBi, 2, &buffer, &copied, nullptr, nullptr);
         ASSERT_EQ(buffer.count, 2);
         EXPECT_EQ(buffer.data[1], 2);
         EXPECT_EQ(copied, 2);
         buffer.free();
       },
       BI + b::i32("block", 2), lBI + ", block:0x2", "buffer:" + logtext::array({1, 2}) + ", bytes_copied:0x2"},
      {"get_block_erase_timeout_s",
       [](S &s, H &, Bus &, Cpu &) {
         int32_t timeout = 0;
         s.get_block_erase_timeout_s(kBi, &timeout, nullptr, nullptr);
         EXPECT_EQ(timeout, 5);
       },
       BI, lBI, "timeout_s:0x5"},
      {"get_chip_bits",
       [](S &s, H &h, Bus &, Cpu &) {
         // Set to 8 because the host's own value is 16, as the tests of failing calls show; an
         // answer that ignored this bank's setting would not match.
         h.bank(kBi)->chipBits = 8;
         int32_t bits = 0;
         s.get_chip_bits(kBi, &bits, nullptr, nullptr);
         EXPECT_EQ(bits, 8);
       },
       BI, lBI, "chip_bits:0x8"},
      {"get_cpu_string",
       [](S &s, H &, Bus &, Cpu &) {
         char *cpu = nullptr;
         s.get_cpu_string(kTi, &cpu, nullptr, nullptr);
         ASSERT_NE(cpu, nullptr);
         EXPECT_STREQ(cpu, "ARM Cortex-A57");
         // The decoded text is a buffer of the caller's, released with gen_free.
         gen_free(cpu);
       },
       TI, lTI, "cpu_string:\"ARM Cortex-A57\""},
      {"get_device_bits",
       [](S &s, H &, Bus &, Cpu &) {
         int32_t bits = 0;
         s.get_device_bits(kBi, &bits, nullptr, nullptr);
         EXPECT_EQ(bits, 16);
       },
       BI, lBI, "device_bits:0x10"},
      {"get_page_bytes",
       [ebrs](S &s, H &h, Bus &, Cpu &) {
         ebrs(h);
         int32_t page = 0;
         s.get_page_bytes(kBi, 4, &page, nullptr, nullptr);
         // Block 4 lies in the second region, so the answer is its 256 and not the 512 of the
         // first.
         EXPECT_EQ(page, 256);
       },
       BI + b::i32("block", 4), lBI + ", block:0x4", "page_bytes:0x100"},
      {"get_target_ram_bytes",
       [](S &s, H &, Bus &, Cpu &) {
         int32_t bytes = 0;
         s.get_target_ram_bytes(kTi, &bytes, nullptr, nullptr);
         EXPECT_EQ(bytes, 0x10000);
       },
       TI, lTI, "bytes:0x10000"},
      {"get_ti",
       [](S &s, H &, Bus &, Cpu &) {
         uint64_t ti = 0;
         s.get_ti(kBi, &ti, nullptr, nullptr);
         EXPECT_EQ(ti, kTi);
       },
       BI, lBI, "ti:0x100001f41"},
      {"get_timed_block",
       [](S &s, H &h, Bus &, Cpu &) {
         // A negative block number: it travels as 0xffffffff and has to come back as -1.
         h.bank(kBi)->timedBlock = -1;
         int32_t block = 0;
         s.get_timed_block(kBi, &block, nullptr, nullptr);
         EXPECT_EQ(block, -1);
       },
       BI, lBI, "block:0xffffffff"},
      {"is_bank_setup",
       [](S &s, H &h, Bus &, Cpu &) {
         h.bank(kBi)->setup = true;
         uint8_t setup = 0;
         s.is_bank_setup(kBi, &setup, nullptr, nullptr);
         EXPECT_EQ(setup, 1);
       },
       BI, lBI, "setup:0x1"},
      {"is_big_endian",
       [](S &s, H &h, Bus &, Cpu &) {
         h.target(kTi)->bigEndian = true;
         uint8_t big = 0;
         s.is_big_endian(kTi, &big, nullptr, nullptr);
         EXPECT_EQ(big, 1);
       },
       TI, lTI, "big_endian:0x1"},
      {"is_shadow_bank",
       [](S &s, H &, Bus &, Cpu &) {
         uint8_t shadow = 5;
         s.is_shadow_bank(kBi, &shadow, nullptr, nullptr);
         EXPECT_EQ(shadow, 0);
       },
       BI, lBI, "shadow:0x0"},
      {"log_message",
       [](S &s, H &h, Bus &, Cpu &) {
         s.log_message(kTi, "hello", nullptr, nullptr);
         EXPECT_EQ(h.messages().back(), "log: hello");
       },
       TI + b::str("str", "hello"), lTI + ", str:\"hello\"", ""},
      {"mark_bank_setup",
       [](S &s, H &h, Bus &, Cpu &) {
         s.mark_bank_setup(kBi, nullptr, nullptr);
         EXPECT_TRUE(h.bank(kBi)->setup);
       },
       BI, lBI, ""},
      {"print_string",
       [](S &s, H &h, Bus &, Cpu &) {
         s.print_string(kTi, -1, "Erasing", 1, 0, nullptr, nullptr);
         // The host keeps the numbers in the order bank, error, verbose_only. The values -1, 1 and
         // 0 all differ, so two swapped arguments would be seen.
         EXPECT_EQ(h.messages().back(), "print[-1,1,0]: Erasing");
       },
       TI + b::i32("bank", -1) + b::str("str", "Erasing") + b::i32("error", 1) + b::i32("verbose_only", 0),
       lTI + ", bank:0xffffffff, str:\"Erasing\", error:0x1, verbose_only:0x0", ""},
      {"set_arch_info",
       [](S &s, H &h, Bus &, Cpu &) {
         int32_t words[] = {0x10, -1, 7};
         // Borrows the stack array. The call only reads it, and the test must not free it.
         Int32Array info{3, words};
         s.set_arch_info(kBi, info, nullptr, nullptr);
         EXPECT_EQ(h.bank(kBi)->archInfo, (std::vector<uint32_t>{0x10, 0xffffffffu, 7}));
       },
       BI + b::array("arch_info", {0x10, 0xffffffffu, 7}), lBI + ", arch_info:" + logtext::array({0x10, 0xffffffffu, 7}),
       ""},
      {"set_big_endian",
       [](S &s, H &h, Bus &, Cpu &) {
         s.set_big_endian(kTi, 1, nullptr, nullptr);
         EXPECT_TRUE(h.target(kTi)->bigEndian);
       },
       TI + b::i32("big_endian", 1), lTI + ", big_endian:0x1", ""},
      {"set_block_buffer",
       [](S &s, H &h, Bus &, Cpu &) {
         // 0x80 has to go out as 0x80; taken as a signed byte it would be written as 0xffffff80.
         uint8_t bytes[] = {0x80, 0x7f};
         ByteArray buffer{2, bytes};
         int32_t copied = 0;
         s.set_block_buffer(kBi, 3, buffer, &copied, nullptr, nullptr);
         EXPECT_EQ(copied, 2);
         EXPECT_EQ(h.bank(kBi)->blockBuffers[3], (std::vector<uint8_t>{0x80, 0x7f}));
       },
       BI + b::i32("block", 3) + b::array("buffer", {0x80, 0x7f}),
       lBI + ", block:0x3, buffer:" + logtext::array({0x80, 0x7f}), "bytes_copied:0x2"},
      {"set_block_erase_timeout_s",
       [](S &s, H &h, Bus &, Cpu &) {
         s.set_block_erase_timeout_s(kBi, 30, nullptr, nullptr);
         // The bank starts with a timeout of 5, as get_block_erase_timeout_s shows, so the 30
         // (0x1e) is this call's.
         EXPECT_EQ(h.bank(kBi)->eraseTimeoutS, 30);
       },
       BI + b::i32("timeout_s", 30), lBI + ", timeout_s:0x1e", ""},
      {"set_device_ports",
       [](S &s, H &h, Bus &, Cpu &) {
         s.set_device_ports(kBi, 16, 8, nullptr, nullptr);
         EXPECT_EQ(h.bank(kBi)->deviceWidth, 16);
         EXPECT_EQ(h.bank(kBi)->chipWidth, 8);
       },
       BI + b::i32("device_width", 16) + b::i32("chip_width", 8), lBI + ", device_width:0x10, chip_width:0x8", ""},
      {"set_ebr",
       [](S &s, H &h, Bus &, Cpu &) {
         // The arguments all have different values, so any two that changed places would show in
         // the region's fields as well as in the body.
         s.set_ebr(kBi, 2, 0x200000, 6, 8, 0x20000, 1, 512, nullptr, nullptr);
         // Uses at(), which throws when the call did not create entry 2, where the index operator
         // would quietly add an empty one.
         const sim::FlashEbr &e = h.bank(kBi)->ebrs.at(2);
         EXPECT_EQ(e.offset, 0x200000);
         EXPECT_EQ(e.firstBlock, 6);
         EXPECT_EQ(e.blockCount, 8);
         EXPECT_EQ(e.blockSize, 0x20000);
         EXPECT_TRUE(e.valid);
         EXPECT_EQ(e.pageBytes, 512);
       },
       BI + b::i32("i", 2) + b::i32("offset", 0x200000) + b::i32("first_block", 6) + b::i32("block_count", 8) +
           b::i32("block_size", 0x20000) + b::i32("valid", 1) + b::i32("page_bytes", 512),
       lBI + ", i:0x2, offset:0x200000, first_block:0x6, block_count:0x8, block_size:0x20000, valid:0x1, "
             "page_bytes:0x200",
       ""},
      {"set_erased_val",
       [](S &s, H &h, Bus &, Cpu &) {
         s.set_erased_val(kBi, 0, nullptr, nullptr);
         EXPECT_EQ(h.bank(kBi)->erasedValue, 0);
       },
       BI + b::i32("e_val", 0), lBI + ", e_val:0x0", ""},
      {"set_status_message",
       [](S &s, H &h, Bus &, Cpu &) {
         // This call takes neither a target nor a bank, so its body begins with the text itself.
         s.set_status_message("Programming", nullptr, nullptr);
         EXPECT_EQ(h.messages().back(), "status: Programming");
       },
       b::str("status", "Programming"), "status:\"Programming\"", ""},
      {"start_block_timer",
       [](S &s, H &h, Bus &, Cpu &) {
         // Moves the simulated time first, so that the stored start time cannot pass by merely
         // being an untouched initial value.
         h.advanceMs(1234);
         const uint64_t now = h.nowMs();
         s.start_block_timer(kBi, 4, nullptr, nullptr);
         EXPECT_EQ(h.bank(kBi)->timedBlock, 4);
         EXPECT_EQ(h.bank(kBi)->timerStartMs, now);
       },
       BI + b::i32("block", 4), lBI + ", block:0x4", ""},
      {"svc_flash_version",
       [](S &s, H &, Bus &, Cpu &) {
         // The one call here without any request field: the message consists of its name alone.
         int32_t version = 0;
         s.svc_flash_version(&version, nullptr, nullptr);
         EXPECT_EQ(version, 2);
       },
       "", "", "version:0x2"},
      {"target_clear_bp",
       [](S &s, H &, Bus &, Cpu &c) {
         // Plants the breakpoint under id 7 directly in the simulated CPU, so the case does not
         // depend on target_set_bp.
         c.breakpoints[7] = {0x40000ffc, 32};
         s.target_clear_bp(kTi, 7, nullptr, nullptr);
         EXPECT_TRUE(c.breakpoints.empty());
       },
       TI + b::i32("bpid", 7), lTI + ", bpid:0x7", ""},
      {"target_pad_addr32",
       [](S &s, H &h, Bus &, Cpu &) {
         h.target(kTi)->padsWithOnes = true;
         gadr a;
         gadr_set_zero(&a);
         s.target_pad_addr32(kTi, static_cast<int32_t>(0x80000000u), &a, nullptr, nullptr);
         // The host is told to pad with ones, so 0x80000000 becomes 0xffffffff80000000. The
         // argument is a signed 32-bit number, hence the cast, and the request still carries it in
         // 32 bits.
         EXPECT_EQ(u64(a), 0xffffffff80000000ull);
       },
       TI + b::i32("addr32", static_cast<int32_t>(0x80000000u)), lTI + ", addr32:0x80000000",
       "address:ffffffff80000000"},
      {"target_ptr_bits",
       [](S &s, H &, Bus &, Cpu &) {
         Einfo einfo;
         int32_t bits = 0;
         s.target_ptr_bits(kTi, 1, &einfo.e, &bits, nullptr, nullptr);
         EXPECT_EQ(bits, 64);
         EXPECT_EQ(einfo.e.id, 0);
       },
       TI + b::i32("einfo_set", 1), lTI + ", einfo_set:0x1", "einfo:" + kE + ", bits:0x40"},
      {"target_read",
       [](S &s, H &, Bus &bus, Cpu &) {
         // The bytes lie lowest first: 78 56 34 12 read as 32 bits gives 0x12345678.
         bus.bytes[0x1000] = 0x78;
         bus.bytes[0x1001] = 0x56;
         bus.bytes[0x1002] = 0x34;
         bus.bytes[0x1003] = 0x12;
         Einfo einfo;
         uint64_t val = 0;
         s.target_read(kTi, addr(0x1000), 32, 1, &einfo.e, &val, nullptr, nullptr);
         EXPECT_EQ(val, 0x12345678u);
         EXPECT_EQ(einfo.e.id, 0);
       },
       TI + b::address("address", 0x1000) + b::i32("bits", 32) + b::i32("einfo_set", 1),
       lTI + ", address:0000000000001000, bits:0x20, einfo_set:0x1", "einfo:" + kE + ", val:0x12345678"},
      {"target_readarray8",
       [](S &s, H &, Bus &bus, Cpu &) {
         bus.bytes[0x1000] = 0x78;
         // Zeros between the two ends show that the array is carried by its count and does not end
         // at a zero byte.
         bus.bytes[0x1001] = 0;
         bus.bytes[0x1002] = 0;
         bus.bytes[0x1003] = 0x12;
         ByteArray data;
         Einfo einfo;
         // einfo_set is an argument after the data pointer here, but it is sent with the request
         // like in the other target calls; the reply brings the data before the einfo.
         s.target_readarray8(kTi, addr(0x1000), 4, &data, 1, &einfo.e, nullptr, nullptr);
         ASSERT_EQ(data.count, 4);
         EXPECT_EQ(data.data[0], 0x78);
         EXPECT_EQ(data.data[3], 0x12);
         data.free();
       },
       TI + b::address("address", 0x1000) + b::i32("size", 4) + b::i32("einfo_set", 1),
       lTI + ", address:0000000000001000, size:0x4, einfo_set:0x1",
       "data:" + logtext::array({0x78, 0, 0, 0x12}) + ", einfo:" + kE},
      {"target_regread",
       [](S &s, H &, Bus &, Cpu &c) {
         c.registers["sp"] = 0x4000fff0;
         Einfo einfo;
         uint64_t val = 0;
         s.target_regread(kTi, "sp", 1, &einfo.e, &val, nullptr, nullptr);
         EXPECT_EQ(val, 0x4000fff0u);
       },
       TI + b::str("regname", "sp") + b::i32("einfo_set", 1), lTI + ", regname:\"sp\", einfo_set:0x1",
       "einfo:" + kE + ", val:0x4000fff0"},
      {"target_regwrite",
       [](S &s, H &, Bus &, Cpu &c) {
         Einfo einfo;
         // A value above 32 bits, so both words of the register have to arrive.
         s.target_regwrite(kTi, "x0", 0x123456789aull, 0, 1, &einfo.e, nullptr, nullptr);
         EXPECT_EQ(c.registers["x0"], 0x123456789aull);
       },
       TI + b::str("regname", "x0") + b::u64("data", 0x123456789aull) + b::i32("is_addr", 0) + b::i32("einfo_set", 1),
       lTI + ", regname:\"x0\", data:0x123456789a, is_addr:0x0, einfo_set:0x1", "einfo:" + kE},
      {"target_run",
       [](S &s, H &, Bus &, Cpu &c) {
         AgentRecord agent;
         gadr_from_u64(&agent.start_addr, 0x40000000);
         // The last 32-bit instruction of the agent: 0x40000000 + 0x1000 - 4. The members have
         // different values wherever possible, so that a mix-up shows in the body text.
         gadr_from_u64(&agent.finish_addr, 0x40000ffc);
         agent.agent_size = 0x1000;
         gadr_from_u64(&agent.safe_begin, 0x40000000);
         agent.safe_length = 0x1000;
         agent.wait_cycle_begin_off = 0x10;
         agent.wait_cycle_size = 8;
         agent.timeout_ms = 500;
         Einfo einfo;
         s.target_run(kTi, agent, 1, &einfo.e, nullptr, nullptr);
         // Stops here if the CPU did not run exactly once, since the next lines index the list.
         ASSERT_EQ(c.runs.size(), 1u);
         EXPECT_EQ(c.runs[0].finishAddress, 0x40000ffcu);
         EXPECT_EQ(c.runs[0].timeoutMs, 500u);
       },
       TI + "agent:{ " + b::address("start_addr", 0x40000000) + b::address("finish_addr", 0x40000ffc) +
           b::i32("agent_size", 0x1000) + b::address("safe_begin", 0x40000000) + b::i32("safe_length", 0x1000) +
           b::i32("wait_cycle_begin_off", 0x10) + b::i32("wait_cycle_size", 8) + b::i32("timeout_ms", 500) + " } " +
           b::i32("einfo_set", 1),
       lTI + ", agent:{start_addr:0000000040000000 finish_addr:0000000040000ffc agent_size:0x1000 "
             "safe_begin:0000000040000000 safe_length:0x1000 wait_cycle_begin_off:0x10 wait_cycle_size:0x8 "
             "timeout_ms:0x1f4}, einfo_set:0x1",
       "einfo:" + kE},
      {"target_set_bp",
       [](S &s, H &, Bus &, Cpu &c) {
         Einfo einfo;
         int32_t id = 0;
         s.target_set_bp(kTi, addr(0x40000ffc), 32, 1, &einfo.e, &id, nullptr, nullptr);
         // The id starts at 0 and becomes 1, the number under which the CPU stored its first
         // breakpoint. That same id is used to look it up in the next line.
         EXPECT_EQ(id, 1);
         EXPECT_EQ(c.breakpoints[1].first, 0x40000ffcu);
       },
       TI + b::address("address", 0x40000ffc) + b::i32("bits", 32) + b::i32("einfo_set", 1),
       lTI + ", address:0000000040000ffc, bits:0x20, einfo_set:0x1", "einfo:" + kE + ", id:0x1"},
      {"target_write",
       [](S &s, H &, Bus &bus, Cpu &) {
         Einfo einfo;
         s.target_write(kTi, addr(0x1010), 16, 0xbeef, 1, &einfo.e, nullptr, nullptr);
         // 16 bits written lowest byte first: 0xbeef is stored as ef be.
         EXPECT_EQ(bus.bytes[0x1010], 0xef);
         EXPECT_EQ(bus.bytes[0x1011], 0xbe);
       },
       TI + b::address("address", 0x1010) + b::i32("bits", 16) + b::u64("data", 0xbeef) + b::i32("einfo_set", 1),
       lTI + ", address:0000000000001010, bits:0x10, data:0xbeef, einfo_set:0x1", "einfo:" + kE},
      {"target_writearray16",
       [](S &s, H &, Bus &bus, Cpu &) {
         uint16_t values[] = {0x1234, 0xffff};
         Int16Array data{2, values};
         Einfo einfo;
         s.target_writearray16(kTi, addr(0x1020), data, 0, 1, 1, &einfo.e, nullptr, nullptr);
         EXPECT_EQ(bus.bytes[0x1020], 0x34);
         // The last byte of the second element. The array takes 2 * 2 bytes, 0x1020 to 0x1023,
         // stored as 34 12 ff ff.
         EXPECT_EQ(bus.bytes[0x1023], 0xff);
       },
       TI + b::address("address", 0x1020) + b::array("data", {0x1234, 0xffff}) + b::i32("instructions", 0) +
           b::i32("blockwrite", 1) + b::i32("einfo_set", 1),
       lTI + ", address:0000000000001020, data:" + logtext::array({0x1234, 0xffff}) +
           ", instructions:0x0, blockwrite:0x1, einfo_set:0x1",
       "einfo:" + kE},
      {"target_writearray32",
       [](S &s, H &, Bus &bus, Cpu &) {
         int32_t values[] = {static_cast<int32_t>(0xdeadbeefu)};
         Int32Array data{1, values};
         Einfo einfo;
         // instructions is 1 and blockwrite 0, the reverse of the 16-bit case. The two cases
         // together would reveal swapped flags.
         s.target_writearray32(kTi, addr(0x1030), data, 1, 0, 1, &einfo.e, nullptr, nullptr);
         EXPECT_EQ(bus.bytes[0x1030], 0xef);
         EXPECT_EQ(bus.bytes[0x1033], 0xde);
       },
       TI + b::address("address", 0x1030) + b::array("data", {0xdeadbeefu}) + b::i32("instructions", 1) +
           b::i32("blockwrite", 0) + b::i32("einfo_set", 1),
       lTI + ", address:0000000000001030, data:" + logtext::array({0xdeadbeefu}) +
           ", instructions:0x1, blockwrite:0x0, einfo_set:0x1",
       "einfo:" + kE},
      {"target_writearray8",
       [](S &s, H &, Bus &bus, Cpu &) {
         uint8_t values[] = {0x80, 0x01};
         ByteArray data{2, values};
         Einfo einfo;
         // The one target call made with einfo_set 0. The host's reply still contains the einfo
         // field, and the call decodes and logs it all the same.
         s.target_writearray8(kTi, addr(0x1040), data, 0, 0, 0, &einfo.e, nullptr, nullptr);
         EXPECT_EQ(bus.bytes[0x1040], 0x80);
         EXPECT_EQ(bus.bytes[0x1041], 0x01);
       },
       TI + b::address("address", 0x1040) + b::array("data", {0x80, 0x01}) + b::i32("instructions", 0) +
           b::i32("blockwrite", 0) + b::i32("einfo_set", 0),
       lTI + ", address:0000000000001040, data:" + logtext::array({0x80, 0x01}) +
           ", instructions:0x0, blockwrite:0x0, einfo_set:0x0",
       "einfo:" + kE},
      {"unlock_blocks_enabled",
       [](S &s, H &h, Bus &, Cpu &) {
         h.bank(kBi)->unlock = true;
         uint8_t unlock = 0;
         s.unlock_blocks_enabled(kBi, &unlock, nullptr, nullptr);
         EXPECT_EQ(unlock, 1);
       },
       BI, lBI, "unlock:0x1"},
  };
}

using FlashDriverCalls = HostCallTest;

TEST_F(FlashDriverCalls, EveryCallSendsItsRequestAndDecodesTheHostsAnswer) {
  connect();
  const std::vector<CallCase> cases = allCalls();
  // Checked before the loop, which indexes both lists with the same number. A call added to the
  // table without a case stops the test here.
  ASSERT_EQ(cases.size(), static_cast<size_t>(kFlashDriverSendCount));
  for (int32_t i = 0; i < kFlashDriverSendCount; ++i) {
    const CallCase &c = cases[static_cast<size_t>(i)];
    SCOPED_TRACE(c.name);
    ASSERT_STREQ(c.name, flashDriverSendTable[i].name);
    // Packets, log records and host calls are emptied for each case, so the counts checked below
    // belong to this call alone.
    host->clearPackets();
    log.records.clear();
    target->clearCalls();
    // The call opens a scope on the log's stack channel. An equal depth before and after shows
    // that it was closed again.
    const uint32_t depth = qvr_log_stack_channel.depth;
    c.run(*server, *target, bus, cpu);
    EXPECT_EQ(qvr_log_stack_channel.depth, depth);

    const sim::LinkPacket p = lastCall();
    EXPECT_EQ(p.name(), c.name);
    EXPECT_EQ(p.type, 14);
    EXPECT_EQ(p.flags, 0x41u);
    EXPECT_EQ(p.messageId, i);  // the host lists the calls in the same order
    // The numbers come from the server's own side: it is 2 and the host is 1, so a request goes
    // from 2 to 1.
    EXPECT_EQ(p.fromRN, 2);
    EXPECT_EQ(p.toRN, 1);
    EXPECT_EQ(p.text(), b::word(c.name) + c.body);
    // Exactly two records in this order. An additional record, or a missing one, fails as well as
    // a wrong text.
    EXPECT_EQ(log.records, (std::vector<std::string>{sendLine(c.name, c.send), recvLine(c.name, c.recv)}));
    // One message must lead to one call at the host, not to a repeat.
    ASSERT_EQ(target->calls().size(), 1u);
    EXPECT_EQ(target->calls()[0].name, c.name);
    EXPECT_TRUE(target->violations().empty());
  }
}

// The worked example of the call procedure, literally.
TEST_F(FlashDriverCalls, TargetReadOfTheWorkedExample) {
  // A second target under the small handle 1, which the example uses. It is added before
  // connecting and shares the bus of the fixture.
  target->addTarget(1).bus = &bus;
  bus.map(0x100, 4, 0);
  bus.bytes[0x100] = 0xff;
  connect();
  EXPECT_STREQ(server->getSendTraceName(FD_CALL_TARGET_READ), "FlashDriver[2,1]::send_target_read");
  Einfo einfo;
  uint64_t val = 7;
  // Left-over values from an earlier failure: a successful call has to clear them to code 0 and an
  // empty text.
  STPTransportError error = {"x", 99};
  server->target_read(1, addr(0x100), 32, 1, &einfo.e, &val, nullptr, &error);
  // 64-bit numbers are written as the high word followed by the low word in eight digits, so 1
  // becomes 0x0 and 00000001, that is 0x000000001. The 32-bit fields have no padding: 0x20 and
  // 0x1.
  EXPECT_EQ(lastCall().text(), "target_read ti:0x000000001 address:{ 0x000000100  } bits:0x20 einfo_set:0x1 ");
  ASSERT_EQ(log.records.size(), 2u);
  // The log prints the same handle without padding as 0x1, and the address as 16 digits without a
  // prefix.
  EXPECT_EQ(log.records[0], "SEND: target_read: ti:0x1, address:0000000000000100, bits:0x20, einfo_set:0x1\n");
  EXPECT_EQ(log.records[1], "RECV: target_read: einfo:{id:0x0 str:\"\"}, val:0xff\n");
  EXPECT_EQ(val, 255u);
  EXPECT_EQ(einfo.e.id, 0);
  EXPECT_EQ(error.code, 0);
  EXPECT_STREQ(error.message, "");
}

TEST_F(FlashDriverCalls, WireFormsOfNumbersAndTexts) {
  connect();
  uint64_t scratch64 = 0;
  // Only the request is examined here, so a case needs neither a host state nor an expected
  // answer.
  struct Case {
    std::function<void()> call;
    std::string body;
    std::string send;
  };
  const std::vector<Case> cases = {
      // An 8-bit request carries its byte as a 32-bit number.
      {[&] { server->set_big_endian(kTi, 0xff, nullptr, nullptr); },
       "set_big_endian ti:0x100001f41 big_endian:0xff ", "SEND: set_big_endian: ti:0x100001f41, big_endian:0xff\n"},
      // A 64-bit 5: the high word 0 and the low word in eight digits.
      {[&] { server->get_ti(5, &scratch64, nullptr, nullptr); },
       "get_ti bi:0x000000005 ", "SEND: get_ti: bi:0x5\n"},
      // A null text and an empty text.
      {[&] { server->log_message(kTi, nullptr, nullptr, nullptr); }, "log_message ti:0x100001f41 str:null ",
       "SEND: log_message: ti:0x100001f41, str:\"\"\n"},
      {[&] { server->log_message(kTi, "", nullptr, nullptr); }, "log_message ti:0x100001f41 str:\"\" ",
       "SEND: log_message: ti:0x100001f41, str:\"\"\n"},
      // An empty array.
      {[&] { server->set_arch_info(kBi, Int32Array{0, nullptr}, nullptr, nullptr); },
       "set_arch_info bi:0x200001f40 arch_info:{ count:0x0 data:(0x0 )[  ]  } ",
       "SEND: set_arch_info: bi:0x200001f40, arch_info:{count:0x0 data:}\n"},
      // Escaped in the body, raw in the record.
      {[&] { server->log_message(kTi, "a\"b\\c\nd", nullptr, nullptr); },
       "log_message ti:0x100001f41 str:\"a\\\"b\\\\c\\nd\" ", "SEND: log_message: ti:0x100001f41, str:\"a\"b\\c\nd\"\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    // Emptied before the call, so that the first record is this call's SEND and the one after it
    // the RECV.
    log.records.clear();
    c.call();
    EXPECT_EQ(lastCall().text(), c.body);
    ASSERT_FALSE(log.records.empty());
    EXPECT_EQ(log.records[0], c.send);
  }
  // The last case sent the escaped text. The host must read it back as the original, with the
  // quote, the backslash and the newline.
  EXPECT_EQ(target->calls().back().field("str"), "a\"b\\c\nd");
}

TEST_F(FlashDriverCalls, FlagRepliesAreOneForAnyNumberButZeroAndMissingFieldsDecodeAsZero) {
  connect();
  int answer = 2;
  // Replaces the host's own answer. The variable is captured by reference, so the loop below
  // changes the reply without setting a new handler; a negative number leaves the field out.
  host->setCallAnswer("is_bank_setup", [&](STPReceivedMessage &, STPMessage &reply) {
    if (answer >= 0) reply.writeAsciiInt("setup", answer);
  });
  for (int a : {2, 0, -1}) {
    answer = a;
    uint8_t setup = 9;
    STPTransportError error = {"", 0};
    server->is_bank_setup(kBi, &setup, nullptr, &error);
    // 2 gives 1, 0 gives 0, and the reply without the field gives 0 as well, overwriting the 9 set
    // before the call.
    EXPECT_EQ(setup, a > 0 ? 1 : 0) << a;
    EXPECT_EQ(error.code, 0);
  }
  // A reply without its fields: zeros, null, empty records; no failure.
  target->setFault("target_read", sim::FlashCallFault::missing({"*"}));
  Einfo einfo;
  uint64_t val = 9;
  STPTransportError error = {"", 0};
  server->target_read(kTi, addr(0x1000), 8, 1, &einfo.e, &val, nullptr, &error);
  EXPECT_EQ(val, 0u);
  EXPECT_EQ(einfo.e.id, 0);
  // A missing record leaves a null text, not an empty one. The log prints both alike, as the
  // record below shows with its empty quotes.
  EXPECT_EQ(einfo.e.str, nullptr);
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(log.records.back(), "RECV: target_read: einfo:{id:0x0 str:\"\"}, val:0x0\n");
}

// Adapts the registration callback to the plain void pointer signature that the trace host calls.
void registerTrace(void *record) {
  TAVEX_SharedLibraryRegistrationCallbackV2(static_cast<const TavexSharedLibraryRegistration *>(record));
}

TEST_F(FlashDriverCalls, ACallRunsInAScopeOnStackNamedAfterItsRowBetweenItsTrafficEvents) {
  sim::TraceHost trace;
  trace.registerWith(&registerTrace);
  connect();
  // Connecting produces events of its own. Only those recorded from this index on belong to the
  // call.
  const size_t before = trace.events().size();
  uint64_t ti = 0;
  server->get_ti(kBi, &ti, nullptr, nullptr);
  EXPECT_EQ(ti, kTi);
  std::vector<std::string> seen;
  const std::vector<sim::TraceEvent> events = trace.events();
  for (size_t i = before; i < events.size(); ++i) {
    const sim::TraceEvent &e = events[i];
    // Reduces the events to short lines and skips every other type, so unrelated events do not
    // disturb the comparison.
    if (e.type == QVRLOG_EV_SCOPE_ENTER) seen.push_back("enter " + e.name + " " + e.text.value_or("") + " " +
                                                        std::to_string(e.value));
    if (e.type == QVRLOG_EV_SCOPE_EXIT) seen.push_back("exit " + e.name + " " + std::to_string(e.value));
    if (e.type == QVRLOG_EV_SEND) seen.push_back("send");
    if (e.type == QVRLOG_EV_RECEIVE) seen.push_back("receive");
  }
  // Read after the call, when the depth is back at its resting value; the scope itself was one
  // level deeper.
  const std::string depth = std::to_string(qvr_log_stack_channel.depth + 1);
  // The request goes out before the scope is entered, so the scope spans the wait and contains the
  // receipt of the reply.
  EXPECT_EQ(seen, (std::vector<std::string>{"send", "enter Stack FlashDriver[2,1]::send_get_ti " + depth, "receive",
                                            "exit Stack " + depth}));
}

// --- Failure rows --------------------------------------------------------------------

TEST_F(FlashDriverCalls, ACallBeforeNegotiationSendsNothing) {
  // Opens the link without going through the negotiation that connect() would complete. The server
  // object exists already and has to be looked up under the connection's id.
  ASSERT_EQ(host->open(), 1);
  server = static_cast<FlashDriver_server_Impl *>(SharedObjectServiceTable::get()->findService(host->id()));
  ASSERT_NE(server, nullptr);
  server->setLog(&log);
  host->clearPackets();
  const uint32_t depth = qvr_log_stack_channel.depth;
  Einfo einfo;
  // A stale id, like the 9 in val below: a call that fails must not leave old values that look
  // like an answer.
  einfo.e.id = 3;  // cleared by the call
  uint64_t val = 9;
  STPTransportError error = {"", 0};
  server->target_read(kTi, addr(0x1000), 32, 1, &einfo.e, &val, nullptr, &error);
  EXPECT_EQ(error.code, 3);
  EXPECT_STREQ(error.message, "Attempted send before negotiation is complete.");
  // The failure takes the place of the SEND record, and no RECV record follows.
  EXPECT_EQ(log.records,
            std::vector<std::string>{"SEND FAILED: target_read (Attempted send before negotiation is complete.)\n"});
  // Opening the link was cleared from the packets above, so an empty list means that the refused
  // call put nothing on the link.
  EXPECT_TRUE(host->packetsFrom(false).empty());
  EXPECT_EQ(val, 0u);
  EXPECT_EQ(einfo.e.id, 0);
  EXPECT_EQ(qvr_log_stack_channel.depth, depth);
  // An address out-parameter keeps the caller's value.
  gadr a = addr(0x1234);
  server->get_base_address(kBi, &a, nullptr, nullptr);
  EXPECT_EQ(u64(a), 0x1234u);
}

TEST_F(FlashDriverCalls, ARowTheHostDoesNotListFailsWithCodeEightUnlessItsFlagsTakeAnyMessage) {
  for (int32_t flags : {0, 1}) {
    SCOPED_TRACE(flags);
    // Called by hand because one test needs a fresh host on each pass; the first pass replaces the
    // one made by the fixture.
    SetUp();
    // Row and flags have to be settled before connect(), since the negotiation is where the module
    // learns which calls the host lists.
    host->omitCallRow("get_chip_bits");
    host->setNegotiationFlags(flags);
    connect();
    const uint32_t depth = qvr_log_stack_channel.depth;
    int32_t bits = 5;
    STPTransportError error = {"", 0};
    server->get_chip_bits(kBi, &bits, nullptr, &error);
    // The refused call and the sent one both have to leave the scope stack balanced.
    EXPECT_EQ(qvr_log_stack_channel.depth, depth);
    if (flags == 0) {
      EXPECT_EQ(error.code, 8);
      EXPECT_STREQ(error.message, "[send]: sending a message the other side does not support");
      EXPECT_EQ(log.records, std::vector<std::string>{"SEND FAILED: get_chip_bits ([send]: sending a message the "
                                                      "other side does not support)\n"});
      EXPECT_TRUE(host->packetsFrom(false).empty());
      // The 5 was overwritten with 0 although nothing was sent.
      EXPECT_EQ(bits, 0);
    } else {
      // Sent under the id -1, all 32 bits set; the host answers by name.
      EXPECT_EQ(error.code, 0);
      // Without a row there is no negotiated id to send, so -1 stands in its place.
      EXPECT_EQ(lastCall().messageId, -1);
      EXPECT_EQ(lastCall().word(7), 0xffffffffu);
      EXPECT_EQ(bits, 16);
    }
    // The log is detached while the server still exists. Then the host goes, and the pointer is
    // cleared so that nothing reaches the old server through it.
    server->setLog(nullptr);
    host.reset();
    server = nullptr;
  }
}

TEST_F(FlashDriverCalls, ARowNegotiatedAsNotLoggedWritesOnlyItsRecvRecord) {
  // The rows of the send table have the flags 0x1, so the difference is the bit 0x100. It silences
  // the SEND record only; the call is made and answered as usual.
  host->setCallRowFlags("get_device_bits", 0x101);
  connect();
  int32_t bits = 0;
  server->get_device_bits(kBi, &bits, nullptr, nullptr);
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(log.records, std::vector<std::string>{"RECV: get_device_bits: device_bits:0x10\n"});
}

TEST_F(FlashDriverCalls, NoReplyEndsAtTheRetryHandlersLimitWithCodeSeven) {
  connect();
  target->setFault("get_ti", sim::FlashCallFault::silence());
  // The step applies to this one call. It is set back to 0 further down, before the next call,
  // which is expected to succeed.
  TestClock::step() = 1000;
  // Passed to the call explicitly. The other tests pass null there and wait under the connection's
  // own handler.
  TimeoutSTPRetryHandler handler(server->getTransport(), 30000);
  const uint32_t depth = qvr_log_stack_channel.depth;
  uint64_t ti = 9;
  STPTransportError error = {"", 0};
  server->get_ti(kBi, &ti, &handler, &error);
  EXPECT_EQ(error.code, 7);
  EXPECT_STREQ(error.message, "[awaitResponse]: reached timeout while waiting to receive response");
  EXPECT_EQ(ti, 0u);
  EXPECT_EQ(qvr_log_stack_channel.depth, depth);
  // A SEND record, no RECV record.
  EXPECT_EQ(log.records, std::vector<std::string>{"SEND: get_ti: bi:0x200001f40\n"});
  // The call that timed out is no longer registered as waiting, so a reply that comes in later has
  // nobody to go to.
  EXPECT_EQ(server->getActiveCallCount(), 0);
  TestClock::step() = 0;
  // The late reply does not answer the next call.
  target->clearFaults();
  // Delivers the one reply held back by the fault, after the fault is removed, so that the
  // following call gets a normal answer.
  EXPECT_EQ(host->sendWithheldReplies(), 1);
  int32_t bits = 0;
  error = {"", 0};
  server->get_device_bits(kBi, &bits, nullptr, &error);
  EXPECT_EQ(error.code, 0);
  // The late get_ti reply would have brought a different field; 16 shows that this call took its
  // own reply.
  EXPECT_EQ(bits, 16);
}

TEST_F(FlashDriverCalls, RepliesLeftForTheModulesOwnWaitAreFoundThere) {
  // The host writes its reply without notifying: the call's wait step
  // reads it from the host's buffer.
  host->setNotifyOnReply(false);
  // The notification was switched off before connecting, so the setting holds for the whole
  // exchange.
  connect();
  uint64_t ti = 0;
  STPTransportError error = {"", 0};
  server->get_ti(kBi, &ti, nullptr, &error);
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(ti, kTi);
  int32_t bits = 0;
  // A second call checks that reading the first reply from the buffer left the connection in
  // order, with nothing of it remaining for this one.
  server->get_chip_bits(kBi, &bits, nullptr, &error);
  EXPECT_EQ(bits, 16);
}

TEST_F(FlashDriverCalls, AConnectionThatClosesWhileACallWaitsEndsItWithTheTransportsError) {
  connect();
  // Closes the transport from within the host's handling of the request, while the module is
  // inside the call. The reply is held back as well, so only the closing can end the wait.
  host->setCallAnswer("get_ti", [&](STPReceivedMessage &, STPMessage &) {
    host->withholdReply();
    server->getTransport()->close(nullptr);
  });
  const uint32_t depth = qvr_log_stack_channel.depth;
  uint64_t ti = 9;
  STPTransportError error = {"", 0};
  server->get_ti(kBi, &ti, nullptr, &error);
  // The transport's own code and text for the closed link.
  EXPECT_NE(error.code, 0);
  EXPECT_STRNE(error.message, "");
  EXPECT_EQ(ti, 0u);
  EXPECT_EQ(log.records.size(), 1u);  // SEND only
  // The scope is left on this path too, just as after a normal reply or a timeout.
  EXPECT_EQ(qvr_log_stack_channel.depth, depth);
}

}  // namespace
