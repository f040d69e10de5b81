// The built module as a host drives it: opening "hyperFlash_so" through
// initializeService, the negotiation, requests through the module's notify
// function and through driveIdle, the answers to all 18 FlashDriver requests,
// and shutting down. Expected bytes and texts are written out from the wire
// layout and the ascii forms, not taken from either end's code.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "e2e/hidden_symbol.h"
#include "sim/module_loader.h"
#include "sim/service_host.h"
#include "sim/trace_host.h"
#include "support/stderr_capture.h"

namespace {

// The module's requests in the order of its table: sorted by name, the id is
// the row.
const std::vector<std::string> kRequests = {
    "asynchronous_erase", "blank_map",       "block_crc",      "block_erase_done", "block_erased",
    "copy_to_flash",      "detect",          "driver_valid",   "driver_version",   "find_chip_in_db",
    "get_agent_size",     "get_detect_rank", "get_flash_type", "program_direct",   "read_array",
    "reset",              "start_block_erase", "verify",
};

class ModuleService : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(module.open()) << module.error(); }
  std::unique_ptr<sim::ServiceHost> makeHost() {
    return std::make_unique<sim::ServiceHost>(sim::ServiceEntryPoints::fromModule(module), module.path());
  }
  // A host with an open, negotiated connection.
  std::unique_ptr<sim::ServiceHost> connected() {
    auto host = makeHost();
    EXPECT_GT(host->open(), 0);
    EXPECT_TRUE(host->negotiate());
    return host;
  }
  // The module's own answer to whether any transport is left, from its
  // hidden function.
  bool moduleHasTransports() {
    auto any = e2etest::hidden<bool (*)()>(module, "_ZN12STPTransport18anyTransportExistsEv");
    return any && any();
  }
  static std::string replyText(const std::unique_ptr<STPReceivedMessage> &reply) {
    if (!reply) return "<no reply>";
    std::string out;
    for (int32_t i = 0; i < reply->bodySize; ++i) {
      char c = reply->buffer.start[reply->headerSize + i];
      if (c == '\0') break;
      out.push_back(c);
    }
    return out;
  }
  static std::string unimplemented(const char *name) {
    return std::string("einfo:{ id:0x5 str:\"Unimplemented driver function ") + name + "\"  } ";
  }

  sim::ModuleLoader module;
};

TEST_F(ModuleService, ExportsTheFourServiceEntryPoints) {
  sim::ServiceEntryPoints e = sim::ServiceEntryPoints::fromModule(module);
  EXPECT_TRUE(e.complete());
}

// What the static initialisers left at load: the init-called flag, the
// flash factory as the one entry of the factory list, and the global proxy.
TEST_F(ModuleService, LoadRegistersTheFlashFactoryAndMakesTheProxy) {
  auto flag = e2etest::hidden<int32_t *>(module, "so_init_called");
  auto count = e2etest::hidden<int32_t (*)()>(module, "_ZN18ServiceFactoryList5countEv");
  auto find = e2etest::hidden<void *(*)(const char *)>(module, "_ZN18ServiceFactoryList4findEPKc");
  auto proxy = e2etest::hidden<void **>(module, "_ZN19ServiceRouter_Proxy7global_E");
  ASSERT_TRUE(flag && count && find && proxy);
  EXPECT_EQ(*flag, 1);
  EXPECT_EQ(count(), 1);
  EXPECT_NE(find("hyperFlash_so"), nullptr);
  EXPECT_EQ(find("HyperFlash_so"), nullptr);
  EXPECT_NE(*proxy, nullptr);
}

TEST_F(ModuleService, IdsOneAndTwoThenOneAgainAfterTheTableWentAway) {
  auto a = makeHost();
  auto b = makeHost();
  ASSERT_EQ(a->open(), 1);
  ASSERT_EQ(b->open(), 2);
  ASSERT_TRUE(a->negotiate());
  ASSERT_TRUE(b->negotiate());
  a->shutdown();
  auto reply = b->request(sim::flashreq::get_detect_rank());
  EXPECT_EQ(replyText(reply), "rank:0x32 ");
  b->shutdown();
  EXPECT_FALSE(moduleHasTransports());
  auto c = makeHost();
  EXPECT_EQ(c->open(), 1);
}

TEST_F(ModuleService, UnknownServiceNameIsRefusedSilentlyWithoutUsingAnId) {
  auto a = makeHost();
  auto b = makeHost();
  std::string printed;
  {
    testsupport::FdCapture capture;
    EXPECT_EQ(a->open("hyperflash_so"), -1);
    EXPECT_EQ(a->open("flash"), -1);
    printed = capture.text();
  }
  EXPECT_EQ(printed, "");
  EXPECT_FALSE(moduleHasTransports());
  EXPECT_EQ(a->open(), 1);
  EXPECT_EQ(b->open("nope"), -1);
  EXPECT_EQ(b->open(), 2);
}

TEST_F(ModuleService, NullHostArgumentsAreRefused) {
  for (int index : {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13}) {
    auto a = makeHost();
    EXPECT_EQ(a->openWithNulls({index}), -1) << index;
  }
  EXPECT_FALSE(moduleHasTransports());
  auto a = makeHost();
  EXPECT_EQ(a->open(), 1);
}

TEST_F(ModuleService, NegotiateAnswersZeroForUnknownIdsAndOneWhenNegotiated) {
  auto a = makeHost();
  ASSERT_EQ(a->open(), 1);
  EXPECT_EQ(a->callNegotiate(2), 0);
  EXPECT_EQ(a->callNegotiate(-1), 0);
  EXPECT_TRUE(a->negotiate());
  EXPECT_EQ(a->callNegotiate(1), 1);
  EXPECT_EQ(a->peerRole(), "server");
  EXPECT_EQ(a->peerVstamp(), "1");
  EXPECT_EQ(a->peerFlags(), 0);
  EXPECT_TRUE(a->peerTags().empty());
  ASSERT_EQ(a->peerRows().size(), kRequests.size());
  for (size_t i = 0; i < kRequests.size(); ++i) {
    EXPECT_EQ(a->peerRows()[i].first, kRequests[i]);
    EXPECT_EQ(a->peerRows()[i].second.id, static_cast<int32_t>(i));
    EXPECT_EQ(a->peerRows()[i].second.flags, 0x1u);
  }
}

TEST_F(ModuleService, NegotiationPacketsOnTheWire) {
  auto a = makeHost();
  ASSERT_EQ(a->open(), 1);
  ASSERT_TRUE(a->negotiate());
  std::vector<sim::LinkPacket> fromModule = a->packetsFrom(false);
  ASSERT_EQ(fromModule.size(), 1u);
  // The module's first packet: sequence 2, a one-way control message of id
  // 1 from RN 2 to RN 1, the module's first conversation (owner 0, counter
  // 1) at depth 1; the body lists the 18 requests with flags 1.
  std::string body = "name:server vstamp:\"1\" flags:0x0 tags:(0x0 )[  ] msgs:(0x12 )[ ";
  static const char *const kHex[] = {"0x0", "0x1", "0x2", "0x3", "0x4", "0x5", "0x6", "0x7", "0x8",
                                     "0x9", "0xa", "0xb", "0xc", "0xd", "0xe", "0xf", "0x10", "0x11"};
  for (size_t i = 0; i < kRequests.size(); ++i)
    body += std::string("{ id:") + kHex[i] + " name:" + kRequests[i] + " flags:0x1  } ";
  body += " ] ";
  EXPECT_EQ(fromModule[0].bytes, sim::expectedAsciiPacket(2, 1, 2, 0, 12, 1, 0x2, 0x00000001, 1, body));
  // The host's went first.
  ASSERT_FALSE(a->packets().empty());
  EXPECT_TRUE(a->packets().front().fromHost);
  EXPECT_EQ(a->packets().front().type, 12);
}

TEST_F(ModuleService, GetDetectRankRoundTripOnTheWire) {
  auto a = connected();
  a->clearPackets();
  auto reply = a->request(sim::flashreq::get_detect_rank());
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->readAsciiInt("rank"), 0x32);
  ASSERT_EQ(a->packets().size(), 2u);
  const sim::LinkPacket &request = a->packets()[0];
  const sim::LinkPacket &answer = a->packets()[1];
  ASSERT_TRUE(request.fromHost);
  ASSERT_FALSE(answer.fromHost);
  // The host's request: id 11 from the module's table, reply wanted, the
  // host's second conversation (its negotiation had the first).
  EXPECT_EQ(request.bytes, sim::expectedAsciiPacket(1, 2, 3, 0, 14, 11, 0x1, 0x00000002, 1, "get_detect_rank "));
  // The module's reply: its second packet, type and id -1, the request's
  // sequence number, conversation and depth, flags 0.
  EXPECT_EQ(answer.bytes, sim::expectedAsciiPacket(2, 1, 3, 3, -1, -1, 0, 0x00000002, 1, "rank:0x32 "));
}

TEST_F(ModuleService, GetDetectRankThroughDriveIdle) {
  auto a = connected();
  const int notified = a->notifyCalls();
  sim::SendOptions quiet;
  quiet.notify = false;
  uint32_t sequence = a->send(sim::flashreq::get_detect_rank(), quiet);
  EXPECT_EQ(a->takeReply(sequence), nullptr);
  EXPECT_GT(a->hostBufferLength(), 0);
  a->driveIdle();
  EXPECT_EQ(a->hostBufferLength(), 0);
  auto reply = a->takeReply(sequence);
  EXPECT_EQ(replyText(reply), "rank:0x32 ");
  EXPECT_EQ(a->notifyCalls(), notified + 1);  // the reply's
  EXPECT_TRUE(a->idleCalls().empty());        // drained inside the notify call
}

TEST_F(ModuleService, RequestsFoundByNameAnswerAsByTheirId) {
  auto a = connected();
  sim::SendOptions byName;
  byName.byName = true;
  EXPECT_EQ(replyText(a->request(sim::flashreq::get_agent_size(0x1f40), byName)), "size:0x2000 ");
  EXPECT_EQ(a->packetsFrom(true).back().messageId, -1);
}

TEST_F(ModuleService, DriveIdleWithAnEmptyHostBufferCallsNothing) {
  auto a = connected();
  const size_t packets = a->packets().size();
  const int notified = a->notifyCalls();
  for (int i = 0; i < 3; ++i) a->driveIdle();
  EXPECT_EQ(a->packets().size(), packets);
  EXPECT_EQ(a->notifyCalls(), notified);
  EXPECT_TRUE(a->idleCalls().empty());
}

TEST_F(ModuleService, DriveIdleCallsTheIdleFunctionOnceForOutputLeftBehind) {
  auto a = connected();
  a->setDrainOnNotify(false);
  sim::SendOptions quiet;
  quiet.notify = false;
  uint32_t sequence = a->send(sim::flashreq::get_flash_type(1), quiet);
  a->driveIdle();
  EXPECT_EQ(a->idleCalls(), std::vector<int>{a->hostArgument()});
  EXPECT_GT(a->moduleBufferLength(), 0);
  a->readModule();
  EXPECT_EQ(replyText(a->takeReply(sequence)), "ftype:0x1 ");
  a->driveIdle();
  EXPECT_EQ(a->idleCalls().size(), 1u);
}

TEST_F(ModuleService, DriveIdleWithoutAnIdleFunctionStillAnswers) {
  auto a = makeHost();
  a->setGiveIdleFunction(false);
  ASSERT_EQ(a->open(), 1);
  ASSERT_TRUE(a->negotiate());
  a->setDrainOnNotify(false);
  sim::SendOptions quiet;
  quiet.notify = false;
  uint32_t sequence = a->send(sim::flashreq::get_detect_rank(), quiet);
  a->driveIdle();
  a->readModule();
  EXPECT_EQ(replyText(a->takeReply(sequence)), "rank:0x32 ");
  EXPECT_TRUE(a->idleCalls().empty());
}

TEST_F(ModuleService, EveryRequestGetsItsReply) {
  auto a = connected();
  const std::string noError = "einfo:{ id:0x0 str:null  } ";
  const std::string emptyArray = "{ count:0x0 data:(0x0 )[  ]  } ";
  // This host answers none of the module's calls: its replies hold no
  // fields, and a driver function that needed an answer fails with the
  // first question left unanswered.
  auto unanswered = [](const std::string &call, const std::string &field) {
    return "einfo:{ id:0xffffffff str:\"" + call + ": the host's reply has no " + field + "\"  } ";
  };
  struct Case {
    sim::FlashRequest request;
    std::string reply;
    // Calls the driver makes to the host before it answers; each is a
    // packet from the module and the host's reply.
    size_t hostCalls = 0;
  };
  const std::vector<Case> cases = {
      {sim::flashreq::asynchronous_erase(0x1f40), "async:0x1 "},
      {sim::flashreq::blank_map(0x1f40, 3, 512, 64, 1), "map:" + emptyArray + unimplemented("blank_map")},
      {sim::flashreq::blank_map(0x1f40, 3, 512, 64, 0), "map:" + emptyArray + noError},
      // The block CRC asks the host (ti, CPU string, block size, then the
      // host side's ti and block size); a CRC of a block the host never
      // described is no answer.
      {sim::flashreq::block_crc(0x1f40, 3, 1), unanswered("get_ti", "ti") + "crc:0x000000000 ", 5},
      {sim::flashreq::block_crc(0x1f40, 3, 0), noError + "crc:0x000000000 ", 5},
      // Erase completion asks the host for the bank (ti, arch info, base)
      // and ends there.
      {sim::flashreq::block_erase_done(0x1f40, 3, 1), unanswered("get_ti", "ti") + "done:0x1 ", 3},
      {sim::flashreq::block_erase_done(0x1f40, 3, 0), noError + "done:0x1 ", 3},
      {sim::flashreq::block_erased(0x1f40, 3, 1), unimplemented("block_erased") + "erased:0x0 "},
      {sim::flashreq::block_erased(0x1f40, 3, 0), noError + "erased:0x0 "},
      // Programming asks the host for the bank (arch info twice, ti, base,
      // block offset and size) and stops before the range check.
      {sim::flashreq::copy_to_flash(0x1f40, 3, 0x40000000, 0x40001000, 0x8000000, 1),
       unanswered("get_arch_info", "arch_info"), 6},
      {sim::flashreq::copy_to_flash(0x1f40, 3, 0x40000000, 0x40001000, 0x8000000, 0), noError, 6},
      // Detection asks for ti, the CPU string and the arch info; the empty
      // CPU string names no controller.
      {sim::flashreq::detect(0x8000000, 0x1f40, nullptr),
       "detected:0x0 algorithms_selected:0x0 geometry_selected:0x0 ", 3},
      {sim::flashreq::driver_valid(0x1f40, {1, 2, 3}), "valid:0x1 err_msg:\"\" "},
      {sim::flashreq::driver_version(0x1f40, 64, 1), "str:null " + unimplemented("driver_version")},
      {sim::flashreq::driver_version(0x1f40, 64, 0), "str:null " + noError},
      // The chip match asks for the bank and its arch info, finds no chip
      // database in these directories and prints its warning; the flags stay
      // as the request brought them.
      {sim::flashreq::find_chip_in_db(0x77, 0, 1, 1, "u", "s", "d"),
       "device_detected:0x0 algorithms_selected:0x1 geometry_selected:0x1 ", 3},
      {sim::flashreq::get_agent_size(0x1f40), "size:0x2000 "},
      {sim::flashreq::get_detect_rank(), "rank:0x32 "},
      {sim::flashreq::get_flash_type(0x1f40), "ftype:0x1 "},
      {sim::flashreq::program_direct(0x1f40, 3, {0x80, 0xff}, 0x8000000, 1), unimplemented("program_direct")},
      {sim::flashreq::program_direct(0x1f40, 3, {0x80, 0xff}, 0x8000000, 0), noError},
      {sim::flashreq::read_array(0x1f40, 0x8000000, 16, 1), "data:" + emptyArray + unimplemented("read_array")},
      {sim::flashreq::read_array(0x1f40, 0x8000000, 16, 0), "data:" + emptyArray + noError},
      {sim::flashreq::reset(0x1f40, 3, 1), unimplemented("reset_device")},
      {sim::flashreq::reset(0x1f40, 3, 0), noError},
      // Erase asks for the arch info (the lock check), ti and the arch info.
      {sim::flashreq::start_block_erase(0x1f40, 3, 1), unanswered("get_arch_info", "arch_info"), 3},
      {sim::flashreq::start_block_erase(0x1f40, 3, 0), noError, 3},
      {sim::flashreq::verify(0x1f40, 3, {1, 2}, 1), unimplemented("verify") + "good:0x0 "},
      {sim::flashreq::verify(0x1f40, 3, {1, 2}, 0), noError + "good:0x0 "},
  };
  std::vector<std::string> answered;
  for (const Case &c : cases) {
    a->clearPackets();
    auto reply = a->request(c.request);
    EXPECT_EQ(replyText(reply), c.reply) << c.request.name();
    ASSERT_EQ(a->packets().size(), 2u + 2 * c.hostCalls) << c.request.name();
    const sim::LinkPacket &request = a->packets().front();
    const sim::LinkPacket &answer = a->packets().back();
    EXPECT_EQ(answer.type, -1);
    EXPECT_EQ(answer.messageId, -1);
    EXPECT_EQ(answer.fromRN, 2);
    EXPECT_EQ(answer.toRN, 1);
    EXPECT_EQ(answer.flags, 0u);
    EXPECT_EQ(answer.replyTo, request.sequence);
    EXPECT_EQ(answer.conversation, request.conversation);
    EXPECT_EQ(answer.depth, request.depth);
    answered.push_back(c.request.name());
  }
  // Each of the 18 was asked.
  for (const std::string &name : kRequests)
    EXPECT_NE(std::find(answered.begin(), answered.end(), name), answered.end()) << name;
}

TEST_F(ModuleService, ARequestWithoutTheReplyFlagGetsNoReply) {
  auto a = connected();
  sim::SendOptions noReply;
  noReply.flags = 0;
  a->clearPackets();
  uint32_t sequence = a->send(sim::flashreq::get_detect_rank(), noReply);
  EXPECT_EQ(a->takeReply(sequence), nullptr);
  EXPECT_TRUE(a->packetsFrom(false).empty());
  // The connection goes on.
  EXPECT_EQ(replyText(a->request(sim::flashreq::get_detect_rank())), "rank:0x32 ");
}

// The host sends a second request from its notify function while the
// module is still inside the first one's delivery: in a conversation of its
// own and bound to it, the delivery rules put it off.
struct PutOff {
  explicit PutOff(sim::ServiceHost &host) : host(host) {
    host.setPacketHook([this](const sim::LinkPacket &p) {
      if (p.type != -1 || second != 0) return;
      sim::SendOptions bound;
      bound.flags = 0x1 | 0x4;
      second = this->host.send(sim::flashreq::get_agent_size(1), bound);
    });
    first = host.send(sim::flashreq::get_detect_rank());
  }
  sim::ServiceHost &host;
  uint32_t first = 0;
  uint32_t second = 0;
};

TEST_F(ModuleService, DriveIdleAnswersARequestThatWasPutOff) {
  auto a = connected();
  PutOff p(*a);
  ASSERT_NE(p.second, 0u);
  EXPECT_EQ(replyText(a->takeReply(p.first)), "rank:0x32 ");
  EXPECT_EQ(a->takeReply(p.second), nullptr);
  EXPECT_EQ(a->hostBufferLength(), 0);
  a->driveIdle();
  EXPECT_EQ(replyText(a->takeReply(p.second)), "size:0x2000 ");
}

TEST_F(ModuleService, ShutdownDropsARequestThatWasPutOff) {
  auto a = connected();
  PutOff p(*a);
  ASSERT_NE(p.second, 0u);
  ASSERT_EQ(a->takeReply(p.second), nullptr);
  a->shutdown();
  EXPECT_FALSE(moduleHasTransports());
}

TEST_F(ModuleService, NotifyAfterShutdownDoesNothing) {
  auto a = connected();
  sim::ServiceEntryPoints::NotifyFn notify = a->moduleNotify();
  int32_t argument = a->moduleNotifyArgument();
  a->shutdown();
  notify(argument);
  EXPECT_FALSE(moduleHasTransports());
}

TEST_F(ModuleService, EveryOpenInitialisesTheRuntimeFromTheModulePath) {
  auto progname = e2etest::hidden<const char *(*)()>(module, "gen_getprogname");
  auto path = e2etest::hidden<char **>(module, "gen_program_path");
  ASSERT_TRUE(progname && path);
  EXPECT_EQ(progname(), nullptr);
  auto a = makeHost();
  EXPECT_EQ(a->open("refused"), -1);  // the initialisation comes first
  ASSERT_NE(progname(), nullptr);
  EXPECT_STREQ(progname(), "hyperflash.so");
  ASSERT_NE(*path, nullptr);
  EXPECT_EQ(std::string(*path), module.path());
  EXPECT_EQ(a->open(), 1);
  EXPECT_STREQ(progname(), "hyperflash.so");
}

TEST_F(ModuleService, OpeningLeavesTheThreadsTraceBufferAlone) {
  sim::TraceHostOptions o;
  o.tls_info = false;  // every request for a buffer reaches the host
  o.fill_tls_slot = false;
  sim::TraceHost trace(o);
  ASSERT_TRUE(trace.registerWith(module));
  auto a = makeHost();
  auto b = makeHost();
  ASSERT_EQ(a->open(), 1);
  ASSERT_EQ(b->open(), 2);
  EXPECT_EQ(trace.counts().get_thread_buffer, 0);
  a->shutdown();
  b->shutdown();
}

// The host's own table, which it lists in its negotiation: the 54 calls of
// the module to its host, sorted by name in byte order.
TEST(ServiceHostTable, ListsTheFiftyFourCallsSorted) {
  const std::vector<std::string> &names = sim::ServiceHost::hostCallNames();
  EXPECT_EQ(names.size(), 54u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  EXPECT_EQ(names[22], "get_ti");
  EXPECT_EQ(names[43], "target_read");
}

TEST_F(ModuleService, HostsNegotiationOnTheWire) {
  auto a = makeHost();
  ASSERT_EQ(a->open(), 1);
  a->sendNegotiation(false);
  ASSERT_EQ(a->packets().size(), 1u);
  std::string body = "name:client vstamp:\"1\" flags:0x0 tags:(0x0 )[  ] msgs:(0x36 )[ ";
  const std::vector<std::string> &names = sim::ServiceHost::hostCallNames();
  char id[32];
  for (size_t i = 0; i < names.size(); ++i) {
    snprintf(id, sizeof id, "0x%zx", i);
    body += std::string("{ id:") + id + " name:" + names[i] + " flags:0x1  } ";
  }
  body += " ] ";
  EXPECT_EQ(a->packets()[0].bytes, sim::expectedAsciiPacket(1, 2, 2, 0, 12, 1, 0x2, 0x00000001, 1, body));
  // Not told: the module has not read it.
  EXPECT_GT(a->hostBufferLength(), 0);
  EXPECT_TRUE(a->negotiate());
}

}  // namespace
