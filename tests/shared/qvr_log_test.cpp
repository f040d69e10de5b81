// The trace-logging client in process, against the host fixture: event
// layouts word by word, the buffer's wrap and time-stamp markers, the TLS and
// fallback routes with their busy byte, the host's event writer, formatted
// texts, scopes, channels, and errno across every call.
#include "shared/qvr_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/tsc.h"
#include "sim/trace_host.h"
#include "support/fresh_process.h"

namespace {

using Words = std::vector<uint32_t>;

// Up to four characters packed into one word, byte 0 first; the rest 0.
constexpr uint32_t W(const char *s) {
  uint32_t w = 0;
  for (int i = 0; i < 4 && s[i] != '\0'; ++i) w |= static_cast<uint32_t>(static_cast<unsigned char>(s[i])) << (8 * i);
  return w;
}

// The fake counter: each read gives the next value.
std::atomic<uint64_t> g_tsc{0};
uint64_t fakeTsc() { return g_tsc++; }

void registerInProcess(sim::TraceHost &host) {
  host.registerWith([](void *record) {
    TAVEX_SharedLibraryRegistrationCallbackV2(static_cast<const TavexSharedLibraryRegistration *>(record));
  });
}

class QvrLog : public ::testing::Test {
 protected:
  void SetUp() override {
    g_tsc = 0x1000;  // high word 0, as the host's fresh header: no marker
    plat_tsc_table()->read = fakeTsc;
  }
  void TearDown() override { plat_tsc_reset(); }

  // Words written on this thread after the first n (0: all).
  static Words written(sim::TraceHost &host, size_t from = 0) {
    Words w = host.bufferForThisThread().written();
    return Words(w.begin() + static_cast<ptrdiff_t>(from), w.end());
  }
};

struct LayoutCase {
  const char *what;
  std::function<void()> call;
  Words expected;  // after the time word
};

TEST_F(QvrLog, EveryEventKindHasItsLayout) {
  static QVRLogChannel channel = {"chan", 0};
  const LayoutCase cases[] = {
      {"text under gen_lockfile",
       [] { qvr_log_string("gen_lockfile", "locked"); },
       {W("gen_"), W("lock"), W("file"), 0, W("lock"), W("ed"), (8u << 16) | 16, 4}},
      {"four-character name takes two words",
       [] { qvr_log_string("abcd", "x"); },
       {W("abcd"), 0, W("x"), (4u << 16) | 8, 4}},
      {"empty name takes one word", [] { qvr_log_string("", "xyz"); }, {0, W("xyz"), (4u << 16) | 4, 4}},
      {"NULL name is the empty name", [] { qvr_log_string(nullptr, "t"); }, {0, W("t"), (4u << 16) | 4, 4}},
      {"NULL text takes no words", [] { qvr_log_string("ab", nullptr); }, {W("ab"), 4, 4}},
      {"empty text takes one word", [] { qvr_log_string("ab", ""); }, {W("ab"), 0, (4u << 16) | 4, 4}},
      {"second kind of text", [] { qvr_log_string_b("ab", "cd"); }, {W("ab"), W("cd"), (4u << 16) | 4, 5}},
      {"int32", [] { qvr_log_int32("v", -5); }, {W("v"), 0xFFFFFFFBu, 4, 6}},
      {"int32 second kind", [] { qvr_log_int32_b("v", 7); }, {W("v"), 7, 4, 7}},
      {"uint32", [] { qvr_log_uint32("val", 0xFFFFFFFFu); }, {W("val"), 0xFFFFFFFFu, 4, 8}},
      {"uint32 second kind", [] { qvr_log_uint32_b("val", 3); }, {W("val"), 3, 4, 9}},
      {"float", [] { qvr_log_float("f", 1.5f); }, {W("f"), 0x3FC00000u, 4, 10}},
      {"float second kind", [] { qvr_log_float_b("f", -2.0f); }, {W("f"), 0xC0000000u, 4, 11}},
      {"int64, low word first", [] { qvr_log_int64("call_site", -2); },
       {W("call"), W("_sit"), W("e"), 0xFFFFFFFEu, 0xFFFFFFFFu, 12, 12}},
      {"int64 second kind", [] { qvr_log_int64_b("i", 0x100000002LL); }, {W("i"), 2, 1, 4, 13}},
      {"uint64", [] { qvr_log_uint64("u", 0x0102030405060708ull); }, {W("u"), 0x05060708u, 0x01020304u, 4, 14}},
      {"uint64 second kind", [] { qvr_log_uint64_b("u", 9); }, {W("u"), 9, 0, 4, 15}},
      {"double", [] { qvr_log_double("d", 1.0); }, {W("d"), 0, 0x3FF00000u, 4, 16}},
      {"double second kind", [] { qvr_log_double_b("d", -0.5); }, {W("d"), 0, 0xBFE00000u, 4, 17}},
      {"NULL name on a value", [] { qvr_log_int32(nullptr, 1); }, {0, 1, 4, 6}},
      {"received traffic", [] { qvr_log_traffic(7, 1); }, {7, 20}},
      {"sent traffic", [] { qvr_log_traffic(7, 0); }, {7, 21}},
      {"any non-zero flag is received", [] { QVRLog_Traffic(-1, 5); }, {0xFFFFFFFFu, 20}},
      {"scope enter", [] { qvr_log_scope_enter(&channel, "a[1,2]::send_x"); },
       {W("chan"), 0, W("a[1,"), W("2]::"), W("send"), W("_x"), (16u << 16) | 8, 1, 18}},
      {"scope exit without text", [] { qvr_log_scope_exit(&channel); }, {W("chan"), 0, 8, 1, 19}},
      {"scope exit with text", [] { channel.depth = 3; qvr_log_scope_exit_string(&channel, "done"); },
       {W("chan"), 0, W("done"), 0, (8u << 16) | 8, 3, 19}},
      {"function exit value form", [] { QVRLog_FunctionExitValue(0xDEADu); }, {0xDEADu, 0, 2}},
      {"formatted text", [] { qvr_log_printf("p", "%d-%s", 42, "ok"); }, {W("p"), W("42-o"), W("k"), (8u << 16) | 4, 4}},
      {"formatted second kind", [] { qvr_log_printf_b("p", "%x", 255u); }, {W("p"), W("ff"), (4u << 16) | 4, 5}},
      {"inner text layer", [] { QVRLog_String("in", "ner"); }, {W("in"), W("ner"), (4u << 16) | 4, 4}},
      {"inner formatted layer", [] { QVRLog_Printf("in", "%s", "100%d"); },
       {W("in"), W("100%"), W("d"), (8u << 16) | 4, 4}},
  };
  sim::TraceHost host;
  registerInProcess(host);
  for (const LayoutCase &c : cases) {
    SCOPED_TRACE(c.what);
    size_t before = host.bufferForThisThread().writeIndex();
    uint32_t t = static_cast<uint32_t>(g_tsc.load());
    errno = 4321;
    c.call();
    EXPECT_EQ(errno, 4321);
    Words w = written(host, before);
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w[0], t);
    EXPECT_EQ(Words(w.begin() + 1, w.end()), c.expected);
  }
  std::string error;
  EXPECT_EQ(host.events(&error).size(), std::size(cases));
  EXPECT_EQ(error, "");
}

TEST_F(QvrLog, FixtureDecodesWhatTheClientWrote) {
  sim::TraceHost host;
  registerInProcess(host);
  qvr_log_string("gen_lockfile", "locked");
  qvr_log_int32("neg", -5);
  qvr_log_double("pi", 3.25);
  qvr_log_traffic(9, 0);
  qvr_log_scope_enter(&qvr_log_stack_channel, "x::send_y");
  std::string error;
  std::vector<sim::TraceEvent> ev = host.events(&error);
  ASSERT_EQ(ev.size(), 5u) << error;
  EXPECT_EQ(ev[0].words.size(), 9u);  // 36 bytes
  EXPECT_EQ(ev[0].name, "gen_lockfile");
  EXPECT_EQ(ev[0].name_bytes, 16u);
  EXPECT_EQ(ev[0].text_bytes, 8u);
  EXPECT_EQ(ev[0].text, "locked");
  EXPECT_EQ(ev[1].asInt(), -5);
  EXPECT_EQ(ev[2].asDouble(), 3.25);
  EXPECT_EQ(ev[3].type, sim::trace::kSend);
  EXPECT_EQ(ev[3].value, 9u);
  EXPECT_EQ(ev[4].describe(), "scope_enter Stack[1] \"x::send_y\"");
  EXPECT_EQ(ev[1].time, 0x1001u);
}

TEST_F(QvrLog, LongNamesAndTextsAreCut) {
  sim::TraceHost host;
  registerInProcess(host);
  std::string name(300, 'n');
  std::string text(20000, 't');
  qvr_log_string(name.c_str(), text.c_str());
  std::vector<sim::TraceEvent> ev = host.events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].words.size() * 4, 12u + 256 + 16384);  // the largest text event
  EXPECT_EQ(ev[0].name_bytes, 256u);
  EXPECT_EQ(ev[0].name, name.substr(0, 255));
  EXPECT_EQ(ev[0].text_bytes, 16384u);
  EXPECT_EQ(ev[0].text, text.substr(0, 16383));
  // The cut strings end in a NUL in byte 3 of their last word.
  EXPECT_EQ(ev[0].words[64], W("nnn"));
  EXPECT_EQ(ev[0].words[64 + 4096], W("ttt"));
}

TEST_F(QvrLog, NothingIsRecordedBeforeRegistration) {
  // The registration with the trace host and its answers hold for the rest
  // of the process: this needs one that has not registered yet.
  QVR_IN_FRESH_PROCESS({
    sim::TraceHost host;  // exists, but the client was never told of it
    QVRLogChannel ch = {"c", 0};
    errno = 77;
    EXPECT_EQ(qvr_log_string("a", "b"), nullptr);
    EXPECT_EQ(qvr_log_int64("a", 1), nullptr);
    EXPECT_EQ(qvr_log_traffic(1, 1), nullptr);
    EXPECT_EQ(qvr_log_printf("a", "%d", 1), nullptr);
    EXPECT_EQ(QVRLog_FunctionEntry(), nullptr);
    EXPECT_EQ(QVRLog_FunctionExit(), nullptr);
    EXPECT_EQ(QVRLog_GetThreadBuffer(), nullptr);
    EXPECT_EQ(QVRLog_CreateChannel("x"), nullptr);
    // Scope depths still move.
    qvr_log_scope_enter(&ch, "s");
    qvr_log_scope_enter_printf(&ch, "%s", "t");
    EXPECT_EQ(ch.depth, 2u);
    qvr_log_scope_exit(&ch);
    EXPECT_EQ(ch.depth, 1u);
    EXPECT_EQ(errno, 77);
    EXPECT_EQ(host.bufferForThisThread().writeIndex(), 0u);
    sim::TraceHost::Counts n = host.counts();
    EXPECT_EQ(n.get_thread_buffer + n.tls_info + n.alloc, 0);
    EXPECT_EQ(sim::TraceHost::flagByte(), 0);  // the client's own byte took the flag
  });
}

// Whether anyone could take an event: no one in a fresh process, someone
// once a host registered its buffer callbacks or its event writer.
TEST_F(QvrLog, ActiveOnlyOnceAHostRegistered) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: nothing registered
  EXPECT_EXIT(std::exit(QVRLog_IsActive() == 0 && qvr_log_is_active() == 0 ? 0 : 1), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        sim::TraceHost host;
        registerInProcess(host);
        std::exit(QVRLog_IsActive() != 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        sim::TraceHostOptions o;
        o.event_writer = true;
        sim::TraceHost host(o);
        registerInProcess(host);
        std::exit(QVRLog_IsActive() != 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(QvrLog, ScopesNestOnTheirChannel) {
  // The registration with the trace host and its answers hold for the rest
  // of the process: this needs one that has not registered yet.
  QVR_IN_FRESH_PROCESS({
    sim::TraceHost host;
    registerInProcess(host);
    QVRLogChannel ch = {"Stack", 0};
    qvr_log_scope_enter(&ch, "outer");
    qvr_log_scope_enter_printf(&ch, "inner %d", 2);
    qvr_log_scope_exit_printf(&ch, "bye %s", "inner");
    qvr_log_scope_exit(&ch);
    size_t at = host.bufferForThisThread().writeIndex();
    qvr_log_scope_exit(&ch);  // depth 0: nothing
    qvr_log_scope_exit_string(&ch, "x");
    qvr_log_scope_enter(nullptr, "nothing");
    qvr_log_scope_exit(nullptr);
    EXPECT_EQ(host.bufferForThisThread().writeIndex(), at);
    EXPECT_EQ(ch.depth, 0u);
    std::vector<sim::TraceEvent> ev = host.events();
    ASSERT_EQ(ev.size(), 4u);
    const uint32_t types[] = {18, 18, 19, 19};
    const uint64_t depths[] = {1, 2, 2, 1};
    const char *texts[] = {"outer", "inner 2", "bye inner", nullptr};
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(ev[i].type, types[i]);
      EXPECT_EQ(ev[i].value, depths[i]);
      EXPECT_EQ(ev[i].name, "Stack");
      if (texts[i]) EXPECT_EQ(ev[i].text, texts[i]);
      else EXPECT_FALSE(ev[i].text.has_value());
    }
    EXPECT_STREQ(qvr_log_stack_channel.name, "Stack");
    EXPECT_EQ(qvr_log_stack_channel.depth, 0u);
  });
}

TEST_F(QvrLog, WrapsOnlyAboveTheLimit) {
  sim::TraceHostOptions o;
  o.area_bytes = 256;
  sim::TraceHost host(o);
  registerInProcess(host);
  sim::TraceBuffer &b = host.bufferForThisThread();
  const size_t limit = b.limitWords();
  // Exactly at the limit: the event begins there.
  b.setWriteIndex(limit);
  qvr_log_traffic(1, 1);
  EXPECT_EQ(b.writeIndex(), limit + 3);
  EXPECT_EQ(b.view().end_of_data, nullptr);
  // One word above: back to the start, the old position kept as end of data.
  b.setWriteIndex(limit + 1);
  qvr_log_traffic(2, 1);
  EXPECT_EQ(b.writeIndex(), 3u);
  EXPECT_EQ(b.endOfDataIndex(), limit + 1);
  EXPECT_EQ(b.start()[1], 2u);
}

TEST_F(QvrLog, ReaderFindsOlderEventsAfterAWrap) {
  sim::TraceHostOptions o;
  o.area_bytes = 256;  // limit at word 64
  sim::TraceHost host(o);
  registerInProcess(host);
  // Five-word events begin at words 0, 5, ..., 60; the one that would begin
  // at 65 wraps. 40 events wrap three times: 39 sits at the start, 27 to 38
  // behind it up to the end of data at word 65.
  for (int i = 0; i < 40; ++i) qvr_log_int32("n", i);
  sim::TraceBuffer &b = host.bufferForThisThread();
  EXPECT_EQ(b.writeIndex(), 5u);
  EXPECT_EQ(b.endOfDataIndex(), 65u);
  std::string error;
  std::vector<sim::TraceEvent> ev = b.events(&error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(ev.size(), 13u);
  for (size_t i = 0; i < ev.size(); ++i) EXPECT_EQ(ev[i].asInt(), 27 + static_cast<int>(i));
}

TEST_F(QvrLog, MarkerCarriesTheHighWordInForceBefore) {
  sim::TraceHost host;
  registerInProcess(host);
  sim::TraceBuffer &b = host.bufferForThisThread();
  b.header()->last_time_high = 0x11;
  g_tsc = 0x0000002200000100ull;
  qvr_log_traffic(1, 1);  // preceded by a marker: the header's old word 0x11
  qvr_log_traffic(2, 1);  // same high word: no marker
  g_tsc = 0x0000002300000005ull;
  qvr_log_traffic(3, 1);
  EXPECT_EQ(written(host), (Words{0x11, 3, 0x100, 1, 20, 0x101, 2, 20, 0x22, 3, 0x5, 3, 20}));
  EXPECT_EQ(b.view().last_time_high, 0x23u);
  std::vector<sim::TraceEvent> ev = host.events();
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(ev[1].time, 0x2200000100ull);
  EXPECT_EQ(ev[2].time, 0x2200000101ull);
  EXPECT_EQ(ev[4].time, 0x2300000005ull);
}

struct Route {
  const char *what;
  bool tls_info, tls_getter;
  int callback_calls, getter_calls;  // for three events
};

void PrintTo(const Route &r, std::ostream *os) { *os << r.what; }

class QvrLogRoute : public QvrLog, public ::testing::WithParamInterface<Route> {};

TEST_P(QvrLogRoute, TlsInformationIsAskedOnceAndThenUsed) {
  // The registration with the trace host and its answers hold for the rest
  // of the process: this needs one that has not registered yet.
  QVR_IN_FRESH_PROCESS({
    const Route &r = GetParam();
    sim::TraceHostOptions o;
    o.tls_info = r.tls_info;
    o.tls_getter = r.tls_getter;
    sim::TraceHost host(o);
    registerInProcess(host);
    for (int i = 0; i < 3; ++i) qvr_log_int32("i", i);
    sim::TraceHost::Counts n = host.counts();
    EXPECT_EQ(n.get_thread_buffer, r.callback_calls);
    EXPECT_EQ(n.tls_getter, r.getter_calls);
    EXPECT_EQ(n.tls_info, r.tls_info ? 1 : 0);
    EXPECT_EQ(host.events().size(), 3u);
  });
}

INSTANTIATE_TEST_SUITE_P(Routes, QvrLogRoute,
                         ::testing::Values(Route{"SlotOfTheHostsIndex", true, false, 1, 0},
                                           Route{"HostsGetter", true, true, 1, 2},
                                           Route{"NoTlsInformation", false, false, 3, 0}),
                         [](const ::testing::TestParamInfo<Route> &i) { return std::string(i.param.what); });

TEST_F(QvrLog, ThreadWithAnEmptySlotFallsBackToTheCallback) {
  // The registration with the trace host and its answers hold for the rest
  // of the process: this needs one that has not registered yet.
  QVR_IN_FRESH_PROCESS({
    sim::TraceHost host;
    registerInProcess(host);
    qvr_log_int32("a", 1);
    qvr_log_int32("a", 2);
    EXPECT_EQ(host.counts().get_thread_buffer, 1);
    host.clearTlsSlot();
    qvr_log_int32("a", 3);
    EXPECT_EQ(host.counts().get_thread_buffer, 2);
    EXPECT_EQ(host.events().size(), 3u);
    EXPECT_EQ(host.counts().tls_info, 1);
  });
}

TEST_F(QvrLog, EachThreadWritesItsOwnBuffer) {
  // The registration with the trace host and its answers hold for the rest
  // of the process: this needs one that has not registered yet.
  QVR_IN_FRESH_PROCESS({
    sim::TraceHost host;
    registerInProcess(host);
    auto work = [](int id) {
      for (int i = 0; i < 200; ++i) qvr_log_int32("t", id * 1000 + i);
    };
    std::thread a(work, 1), b(work, 2);
    work(3);
    std::thread::id ida = a.get_id(), idb = b.get_id();
    a.join();
    b.join();
    EXPECT_EQ(host.counts().tls_info, 1);
    int id = 1;
    for (std::thread::id t : {ida, idb, std::this_thread::get_id()}) {
      sim::TraceBuffer *buf = host.bufferOf(t);
      ASSERT_NE(buf, nullptr);
      std::string error;
      std::vector<sim::TraceEvent> ev = buf->events(&error);
      ASSERT_EQ(ev.size(), 200u) << error;
      for (int i = 0; i < 200; ++i)
        if (ev[i].asInt() != id * 1000 + i) ADD_FAILURE() << "thread " << id << " event " << i;
      ++id;
    }
  });
}

TEST_F(QvrLog, BusyBufferOnTheTlsRouteDropsTheEvent) {
  sim::TraceHost host;
  registerInProcess(host);
  qvr_log_int32("first", 1);  // fallback route; the host fills its slot
  sim::TraceBuffer &b = host.bufferForThisThread();
  size_t at = b.writeIndex();
  b.header()->busy = 1;
  EXPECT_EQ(qvr_log_string("drop", "me"), nullptr);
  EXPECT_EQ(b.writeIndex(), at);
  EXPECT_EQ(b.view().busy, 1);
  b.header()->busy = 0;
  EXPECT_NE(qvr_log_string("keep", "me"), nullptr);
  EXPECT_EQ(b.view().busy, 0);
}

TEST_F(QvrLog, FallbackRouteIgnoresAndClearsTheBusyByte) {
  sim::TraceHostOptions o;
  o.tls_info = false;
  sim::TraceHost host(o);
  registerInProcess(host);
  sim::TraceBuffer &b = host.bufferForThisThread();
  b.header()->busy = 1;
  EXPECT_NE(qvr_log_string("a", "b"), nullptr);
  EXPECT_EQ(b.view().busy, 0);
  EXPECT_EQ(host.events().size(), 1u);
}

// An event begun inside another on the same thread: the counter read in the
// middle of the outer event logs again.
int g_nested_calls = 0;
void *g_nested_result = reinterpret_cast<void *>(1);
uint64_t reentrantTsc() {
  if (g_nested_calls++ == 0) g_nested_result = qvr_log_string("inner", "x");
  return 0x2000;
}

TEST_F(QvrLog, ReentrantEventIsDropped) {
  sim::TraceHost host;
  registerInProcess(host);
  qvr_log_int32("first", 1);  // after this the TLS route is in use
  plat_tsc_table()->read = reentrantTsc;
  EXPECT_NE(qvr_log_string("outer", "y"), nullptr);
  EXPECT_EQ(g_nested_calls, 1);
  EXPECT_EQ(g_nested_result, nullptr);
  std::string error;
  std::vector<sim::TraceEvent> ev = host.events(&error);
  ASSERT_EQ(ev.size(), 2u) << error;
  EXPECT_EQ(ev[1].name, "outer");
  EXPECT_EQ(ev[1].words[0], 0x2000u);
  EXPECT_EQ(host.bufferForThisThread().view().busy, 0);
}

TEST_F(QvrLog, NoBufferFromTheHostDropsSilently) {
  // The registration with the trace host and its answers hold for the rest
  // of the process: this needs one that has not registered yet.
  QVR_IN_FRESH_PROCESS({
    sim::TraceHost host;
    registerInProcess(host);
    host.setGiveBuffers(false);
    errno = 5;
    EXPECT_EQ(qvr_log_string("a", "b"), nullptr);
    EXPECT_EQ(QVRLog_GetThreadBuffer(), nullptr);
    EXPECT_EQ(errno, 5);
    EXPECT_EQ(host.counts().tls_info, 0);  // asked only at the first buffer
    host.setGiveBuffers(true);
    EXPECT_NE(qvr_log_string("a", "b"), nullptr);
    EXPECT_EQ(host.counts().tls_info, 1);
  });
}

TEST_F(QvrLog, BufferTheClientCannotPlaceIsNotWritten) {
  sim::TraceHost host;
  registerInProcess(host);
  sim::TraceBuffer &b = host.bufferForThisThread();
  {
    sim::HostBufferHeader saved = *b.header();
    b.header()->write_pos = nullptr;
    EXPECT_EQ(qvr_log_string("a", "b"), nullptr);
    *b.header() = saved;
    b.header()->limit = b.start() - 1;
    EXPECT_EQ(qvr_log_string("a", "b"), nullptr);
    *b.header() = saved;
  }
  EXPECT_EQ(QVRLog_Event("a", "b", 3, 0), nullptr);  // would read as a marker
  EXPECT_EQ(QVRLog_Event("a", "b", 22, 0), nullptr);
  EXPECT_EQ(b.writeIndex(), 0u);
  EXPECT_NE(qvr_log_string("a", "b"), nullptr);
}

TEST_F(QvrLog, ErrnoSurvivesHostCallbacksThatChangeIt) {
  sim::TraceHostOptions o;
  o.tls_getter = true;
  sim::TraceHost host(o);
  registerInProcess(host);
  host.setClobberErrno(true);
  const std::function<void()> calls[] = {
      [] { qvr_log_string("a", "b"); },          // fallback route and TLS information
      [] { qvr_log_string("a", "b"); },          // the host's getter
      [] { qvr_log_printf("a", "%0200d", 1); },  // a block from the host
      [] { QVRLog_DestroyChannel(QVRLog_CreateChannel("ch")); },
      [] { QVRLog_GetThreadBuffer(); },
      [] { QVRLog_FunctionEntry(); },
  };
  for (const auto &call : calls) {
    errno = 1234;
    call();
    EXPECT_EQ(errno, 1234);
  }
  EXPECT_EQ(host.events().size(), 4u);
  EXPECT_GT(host.counts().free, 0);
}

TEST_F(QvrLog, HostEventWriterTakesEveryTypedEvent) {
  sim::TraceHostOptions o;
  o.event_writer = true;
  sim::TraceHost host(o);
  registerInProcess(host);
  QVRLogChannel ch = {"chan", 0};
  qvr_log_string("cat", "text");
  qvr_log_int32("i", -3);
  qvr_log_uint64("u", 0x123456789ull);
  qvr_log_traffic(5, 0);
  qvr_log_scope_enter(&ch, "in");
  qvr_log_printf("fmt", "%d", 12);
  EXPECT_EQ(host.bufferForThisThread().writeIndex(), 0u);
  EXPECT_EQ(host.counts().get_thread_buffer, 0);
  std::vector<sim::WriterCall> w = host.writerCalls();
  ASSERT_EQ(w.size(), 6u);
  EXPECT_EQ(w[0].name, "cat");
  EXPECT_EQ(w[0].type, 4u);
  EXPECT_EQ(w[0].text, "text");
  EXPECT_EQ(w[0].value, 0u);
  EXPECT_EQ(w[1].type, 6u);
  EXPECT_EQ(static_cast<int32_t>(w[1].raw), -3);
  EXPECT_EQ(w[2].type, 14u);
  EXPECT_EQ(w[2].raw, 0x123456789ull);
  EXPECT_FALSE(w[3].name.has_value());  // traffic carries no name
  EXPECT_EQ(w[3].type, 21u);
  EXPECT_EQ(w[3].raw, 5u);
  EXPECT_EQ(w[4].name, "chan");
  EXPECT_EQ(w[4].type, 18u);
  EXPECT_EQ(w[4].value, 1u);  // the depth
  EXPECT_EQ(w[5].text, "12");
  // Function entry and exit always use the built-in writer.
  EXPECT_NE(QVRLog_FunctionExitValue(1), nullptr);
  EXPECT_EQ(host.events().size(), 1u);
}

TEST_F(QvrLog, OlderRecordsKeepAnEarlierEventWriter) {
  sim::TraceHostOptions o;
  o.event_writer = true;
  sim::TraceHost host(o);
  registerInProcess(host);
  // A version 2 record is 48 bytes and has no writer field: the writer stays.
  host.mutableOptions().version = 2;
  host.mutableOptions().event_writer = false;
  registerInProcess(host);
  qvr_log_string("a", "b");
  EXPECT_EQ(host.writerCalls().size(), 1u);
  // Version 3 or later replaces it, here with none.
  host.mutableOptions().version = 3;
  registerInProcess(host);
  qvr_log_string("a", "b");
  EXPECT_EQ(host.writerCalls().size(), 1u);
  EXPECT_EQ(host.events().size(), 1u);
}

TEST_F(QvrLog, LongFormattedTextsTakeAHostBlock) {
  std::string s200(200, 'z');
  {
    sim::TraceHost host;
    registerInProcess(host);
    qvr_log_printf("p", "<%s>", s200.c_str());
    qvr_log_printf("p", "%0127d", 7);  // 127 characters fit the small area
    std::vector<sim::TraceEvent> ev = host.events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].text, "<" + s200 + ">");
    EXPECT_EQ(ev[1].text->size(), 127u);
    EXPECT_EQ(host.allocationSizes(), (std::vector<uint64_t>{203}));
    EXPECT_EQ(host.outstandingBlocks(), 0);
    // Longer than a text may be: the block is capped and the text cut.
    std::string big(20000, 'b');
    qvr_log_printf("p", "%s!", big.c_str());
    EXPECT_EQ(host.allocationSizes().back(), 16385u);
    EXPECT_EQ(host.events().back().text, big.substr(0, 16383));
    EXPECT_EQ(host.outstandingBlocks(), 0);
  }
  // Without a block: the first 127 characters.
  sim::TraceHostOptions o;
  o.allocator = false;
  sim::TraceHost host(o);
  registerInProcess(host);
  qvr_log_printf("p", "<%s>", s200.c_str());
  host.mutableOptions().allocator = true;
  registerInProcess(host);
  host.setFailAllocationsFrom(1);
  qvr_log_printf("p", "<%s>", s200.c_str());
  EXPECT_EQ(host.counts().alloc, 1);
  std::vector<sim::TraceEvent> ev = host.events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].text, ("<" + s200).substr(0, 127));
  EXPECT_EQ(ev[1].text, ("<" + s200).substr(0, 127));
}

TEST_F(QvrLog, FormatSpecialCases) {
  sim::TraceHost host;
  registerInProcess(host);
  // volatile: the compiler must not see the NULLs and warn about them.
  const char *volatile no_format = nullptr;
  const char *volatile no_text = nullptr;
  QVRLog_Printf("p", no_format);
  qvr_log_printf("p", "%s", no_text);
  std::string s200(200, 'q');
  qvr_log_printf("p", "%s", s200.c_str());  // unformatted: whole, no block
  std::vector<sim::TraceEvent> ev = host.events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].text, "(null)");
  EXPECT_FALSE(ev[1].text.has_value());
  EXPECT_EQ(ev[2].text, s200);
  EXPECT_EQ(host.counts().alloc, 0);
}

TEST_F(QvrLog, ChannelsComeFromTheHostAllocator) {
  sim::TraceHost host;
  registerInProcess(host);
  std::string name = "mine";
  QVRLogChannel *ch = QVRLog_CreateChannel(name.c_str());
  ASSERT_NE(ch, nullptr);
  name[0] = 'X';  // the channel holds its own copy
  EXPECT_STREQ(ch->name, "mine");
  EXPECT_EQ(ch->depth, 0u);
  EXPECT_EQ(host.outstandingBlocks(), 2);
  qvr_log_scope_enter(ch, "s");
  EXPECT_EQ(host.events().back().name, "mine");
  QVRLog_DestroyChannel(ch);
  EXPECT_EQ(host.outstandingBlocks(), 0);
  EXPECT_EQ(QVRLog_CreateChannel(nullptr), nullptr);
  QVRLog_DestroyChannel(nullptr);
  // The name copy fails: the record goes back too.
  host.setFailAllocationsFrom(2);
  EXPECT_EQ(QVRLog_CreateChannel("x"), nullptr);
  EXPECT_EQ(host.outstandingBlocks(), 0);
  host.setFailAllocationsFrom(1);
  EXPECT_EQ(QVRLog_CreateChannel("x"), nullptr);
}

TEST_F(QvrLog, ChannelsNeedAnAllocator) {
  sim::TraceHostOptions o;
  o.allocator = false;
  sim::TraceHost host(o);
  registerInProcess(host);
  EXPECT_EQ(QVRLog_CreateChannel("x"), nullptr);
}

// Calls the entry hook; the address it records lies inside this function.
__attribute__((noinline)) void *callEntryHook() {
  void *r = QVRLog_FunctionEntry();
  asm volatile("" ::: "memory");  // keep the call from becoming a jump
  return r;
}

TEST_F(QvrLog, FunctionHooksRecordTheirCallerAndSetTheFlag) {
  sim::TraceHost host;
  registerInProcess(host);
  EXPECT_EQ(sim::TraceHost::flagByte(), 0);
  ASSERT_NE(callEntryHook(), nullptr);
  EXPECT_EQ(sim::TraceHost::flagByte(), 1);
  EXPECT_NE(QVRLog_FunctionExit(), nullptr);
  std::vector<sim::TraceEvent> ev = host.events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].type, 1u);
  uintptr_t fn = reinterpret_cast<uintptr_t>(&callEntryHook);
  EXPECT_GT(ev[0].value, fn);
  EXPECT_LT(ev[0].value, fn + 4096);
  EXPECT_EQ(ev[1].type, 2u);
  EXPECT_NE(ev[1].value, ev[0].value);
  // The flag is set before the buffer is looked for: also when dropped.
  sim::TraceHost::flagByte() = 0;
  host.setGiveBuffers(false);
  host.clearTlsSlot();
  EXPECT_EQ(QVRLog_FunctionEntry(), nullptr);
  EXPECT_EQ(sim::TraceHost::flagByte(), 1);
  // The value form leaves the flag alone.
  sim::TraceHost::flagByte() = 0;
  QVRLog_FunctionExitValue(3);
  EXPECT_EQ(sim::TraceHost::flagByte(), 0);
}

TEST_F(QvrLog, NullFlagPointerSetsNoFlag) {
  sim::TraceHostOptions o;
  o.instrumentation_flag = false;
  sim::TraceHost host(o);
  registerInProcess(host);
  EXPECT_NE(QVRLog_FunctionEntry(), nullptr);
  EXPECT_EQ(sim::TraceHost::flagByte(), 0);
}

TEST_F(QvrLog, GetThreadBufferClearsBusyOnlyOnTheFallbackRoute) {
  sim::TraceHost host;
  registerInProcess(host);
  sim::TraceBuffer &b = host.bufferForThisThread();
  b.header()->busy = 1;
  EXPECT_EQ(qvr_log_get_thread_buffer(), reinterpret_cast<QVRLogThreadBuffer *>(b.header()));
  EXPECT_EQ(b.view().busy, 0);  // came from the callback
  b.header()->busy = 1;
  EXPECT_EQ(QVRLog_GetThreadBuffer(), reinterpret_cast<QVRLogThreadBuffer *>(b.header()));
  EXPECT_EQ(b.view().busy, 1);  // came from the slot
  EXPECT_EQ(host.counts().get_thread_buffer, 1);
}

TEST_F(QvrLog, RegisterCallbacksReplacesOnlyTheBufferCallbacks) {
  sim::TraceHost host;
  registerInProcess(host);
  QVRLog_RegisterCallbacks(nullptr, nullptr);
  EXPECT_EQ(qvr_log_string("a", "b"), nullptr);
  QVRLogChannel *ch = QVRLog_CreateChannel("still");  // the allocator stays
  ASSERT_NE(ch, nullptr);
  QVRLog_DestroyChannel(ch);
  EXPECT_EQ(host.outstandingBlocks(), 0);
  EXPECT_EQ(TAVEX_GetSharedLibraryLoggingVersion(), 4);
  qvr_log_nop();
}

}  // namespace
