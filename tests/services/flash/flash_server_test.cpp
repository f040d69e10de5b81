// The flash service object: its construction, the answers of its 18
// handlers with the module's driver record (constant answers, missing driver
// functions) and with test functions in the record's cells (error records,
// arguments, the current-server pointer around driver calls and nested
// requests).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "services/flash/flash_server.h"
#include "services/flash/hyper_driver.h"
#include "shared/indgen.h"
#include "shared/stp_transport/stp_transport.h"

namespace {

// Puts the driver record back as the test found it.
struct HooksGuard {
  // The copy is taken when the guard is constructed, so a guard has to be declared before the
  // first change to the record. A cell set earlier would be saved and later restored as if it
  // belonged there.
  FlashDriverHooks saved = flash_driver_hooks;
  // Runs on every way out of the test, including the early return of a failed ASSERT, so the
  // lambdas of one test do not stay in the record for the next.
  ~HooksGuard() { flash_driver_hooks = saved; }
};

// A driver record that offers no device function: every cell and every
// function of the other requests empty, the name and the constant answers
// kept. What the service answers then is its own.
struct NoDeviceFunctions : HooksGuard {
  // The base class is constructed first, so its copy of the record is complete before the cells
  // are emptied here. The base destructor puts the cells back.
  NoDeviceFunctions() {
    FlashDriverHooks &h = flash_driver_hooks;
    h.block_erase_done = nullptr;
    h.find_chip_in_db = nullptr;
    h.program_direct = nullptr;
    h.reset_device = nullptr;
    h.block_crc = nullptr;
    h.read_array = nullptr;
    h.block_erased = nullptr;
    h.detect = nullptr;
    h.start_block_erase = nullptr;
    h.copy_to_flash = nullptr;
    // This has to go together with block_crc: the service falls back on it when that cell is
    // empty, and would then compute a CRC instead of answering that the function is missing.
    h.default_block_crc = nullptr;
  }
};

// A flash server on a transport of its own, released at the end.
struct Server {
  // Members are initialised in the order of their declaration, so transport must stay declared
  // above server, whose constructor receives it. Afterwards the transport has two references, the
  // creator's and the server's.
  Server() : transport(new STPTransport()), server(new Flash_Server(transport, 2, 1)) {}
  ~Server() {
    // Releasing the server gives back its reference to the transport (2 to 1), and the next line
    // drops the creator's own.
    server->release();
    transport->release();
  }
  // Lends the raw pointer so that handlers can be called as s->reset(...). Ownership stays with
  // this object.
  Flash_Server *operator->() const { return server; }
  STPTransport *transport;
  Flash_Server *server;
};

// An einfo record that frees its text.
struct Einfo {
  Einfo() { e.init(); }
  ~Einfo() { e.free(); }
  // Lets &asked be passed where a handler takes an ErrorInfo pointer. The address of the wrapper
  // itself would need std::addressof.
  ErrorInfo *operator&() { return &e; }
  // Keeps a null text apart from an empty one. Building a std::string from a null pointer would be
  // undefined behaviour.
  std::string text() const { return e.str ? e.str : "<null>"; }
  ErrorInfo e;
};

gadr addr(uint64_t v) {
  gadr a;
  gadr_from_u64(&a, v);
  return a;
}

// What the test drivers saw.
struct Seen {
  std::vector<FlashDriver_server_Impl *> current;
  // Starts as a non-null marker that is not to be dereferenced. A null found here later proves
  // that the driver was called and was given no record, not merely that nothing ran.
  DriverError *error = reinterpret_cast<DriverError *>(1);
  uint64_t bi = 0;
  int32_t block = 0;
  std::vector<uint64_t> values;
  std::vector<int32_t> words;
};
// The test drivers are lambdas without captures, so they report through this global. It outlives a
// test, which is why each test that reads it assigns a new Seen first.
Seen g_seen;

TEST(FlashServer, ConstructionAttachesAndKeepsItsRetryHandler) {
  Server s;
  EXPECT_EQ(s->getTransport(), s.transport);
  // One reference is the creator's, held by Server, and the other was added by the Flash_Server
  // constructor.
  EXPECT_EQ(s.transport->getRefCount(), 2);
  EXPECT_EQ(s->getLocalRN(), 2);
  EXPECT_EQ(s->getRemoteRN(), 1);
  EXPECT_STREQ(s->getGroupName(), "FlashDriver");
  EXPECT_EQ(s->getNumRefs(), 1);
  IdleConnRetryHandler *rt = s->getIdleRetryHandler();
  ASSERT_NE(rt, nullptr);
  EXPECT_EQ(rt->getTimeLimit(), 10000);
  EXPECT_EQ(rt->getIdleStep(), 500);
  // Both sides are void pointers, so this compares plain addresses: the handler has to hold the
  // address of the Flash_Server object itself.
  EXPECT_EQ(rt->getSpecClass(), static_cast<void *>(s.server));
  EXPECT_EQ(rt->getTransport(), s.transport);
  // It is kept, not installed: the connection waits with its own.
  EXPECT_NE(s->getRetryHandler(), static_cast<RetryHandler *>(rt));
  ASSERT_NE(s->getTransportError(), nullptr);
  EXPECT_EQ(s->getTransportError()->code, 0);
  EXPECT_STREQ(s->getTransportError()->message, "");
  s->setConnectionDown();
  EXPECT_TRUE(s->isConnectionDown());
}

// The test's own reference keeps the transport alive after the server is gone. Without it the
// count could not be read after f->release().
TEST(FlashServer, ReleasingTheServerReleasesItsTransportReference) {
  STPTransport *t = new STPTransport();
  Flash_Server *f = new Flash_Server(t, 2, 1);
  EXPECT_EQ(t->getRefCount(), 2);
  f->release();
  EXPECT_EQ(t->getRefCount(), 1);
  t->release();
}

TEST(FlashServer, ConstantAnswersOfTheDriver) {
  Server s;
  int32_t rank = 0, size = 0, ftype = 0;
  s->get_detect_rank(&rank);
  s->get_agent_size(0x1f40, &size);
  s->get_flash_type(0x1f40, &ftype);
  EXPECT_EQ(rank, 0x32);
  EXPECT_EQ(size, 8192);
  EXPECT_EQ(ftype, 1);
  uint8_t valid = 0;
  char *err = nullptr;
  Int32Array arch;
  arch.init();
  s->driver_valid(0x1f40, &arch, &valid, &err);
  EXPECT_EQ(valid, 1);
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err, "");
  // The message belongs to the caller even when it is empty, and is freed with gen_free.
  gen_free(err);
  EXPECT_EQ(currentFlashServer, nullptr);
}

TEST(FlashServer, MissingDriverFunctionsAnswerUnimplemented) {
  // Declared before the server, so it is destroyed after it: the record is restored only when the
  // server is gone.
  NoDeviceFunctions driver;
  Server s;
  struct Case {
    // The name expected at the end of the message. It is not always the handler's name: reset
    // answers with reset_device, and start_block_erase with hyper_start_block_erase.
    const char *text;
    // Makes the call with the given einfo_set flag and record, and checks the outputs itself. The
    // captures are references to locals that live until the loop below is done.
    std::function<void(uint8_t, ErrorInfo *)> call;
  };
  ByteArray buffer;
  buffer.init();
  const std::vector<Case> cases = {
      {"verify", [&](uint8_t e, ErrorInfo *i) { uint8_t g = 0; s->verify(1, 2, &buffer, e, i, &g); EXPECT_EQ(g, 0); }},
      {"driver_version",
       [&](uint8_t e, ErrorInfo *i) { char *str = nullptr; s->driver_version(1, &str, 64, e, i); EXPECT_EQ(str, nullptr); }},
      {"blank_map", [&](uint8_t e, ErrorInfo *i) {
         ByteArray map;
         map.init();
         s->blank_map(1, 2, 512, &map, 64, e, i);
         EXPECT_EQ(map.count, 0);
         EXPECT_EQ(map.data, nullptr);
       }},
      {"reset_device", [&](uint8_t e, ErrorInfo *i) { s->reset(1, 2, e, i); }},
      {"block_erase_done",
       [&](uint8_t e, ErrorInfo *i) { uint8_t d = 0; s->block_erase_done(1, 2, e, i, &d); EXPECT_EQ(d, 0); }},
      {"program_direct", [&](uint8_t e, ErrorInfo *i) { s->program_direct(1, 2, &buffer, addr(0x100), e, i); }},
      {"read_array", [&](uint8_t e, ErrorInfo *i) {
         ByteArray data;
         data.init();
         s->read_array(1, addr(0x100), 16, &data, e, i);
         EXPECT_EQ(data.count, 0);
         EXPECT_EQ(data.data, nullptr);
       }},
      {"block_erased",
       [&](uint8_t e, ErrorInfo *i) { uint8_t d = 0; s->block_erased(1, 2, e, i, &d); EXPECT_EQ(d, 0); }},
      {"hyper_start_block_erase", [&](uint8_t e, ErrorInfo *i) { s->start_block_erase(1, 2, e, i); }},
      {"hyper_copy_to_flash",
       [&](uint8_t e, ErrorInfo *i) { s->copy_to_flash(1, 2, addr(0x100), addr(0x200), addr(0x8000000), e, i); }},
      {"flash_block_crc",
       [&](uint8_t e, ErrorInfo *i) { uint64_t c = 7; s->block_crc(1, 2, e, i, &c); EXPECT_EQ(c, 7u); }},
  };
  // Each handler runs twice. With the flag 1 the record gets id 5 and the text, for example
  // "Unimplemented driver function verify"; with 0 the record stays as init left it. The outputs
  // have to be the same both times, and the CRC keeps the caller's 7.
  for (const Case &c : cases) {
    Einfo asked;
    c.call(1, &asked);
    EXPECT_EQ(asked.e.id, 5) << c.text;
    EXPECT_EQ(asked.text(), std::string("Unimplemented driver function ") + c.text);
    Einfo silent;
    c.call(0, &silent);
    EXPECT_EQ(silent.e.id, 0) << c.text;
    EXPECT_EQ(silent.e.str, nullptr) << c.text;
    EXPECT_EQ(currentFlashServer, nullptr) << c.text;
  }
}

TEST(FlashServer, AnswersWithoutADriverFunctionLeaveTheInitialValues) {
  NoDeviceFunctions driver;
  Server s;
  // Starts at 9, so the expected 0 can only come from a write by the handler.
  uint8_t async = 9;
  s->asynchronous_erase(1, &async);
  EXPECT_EQ(async, 0);  // no block_erase_done in the record
  uint8_t detected = 0, algorithms = 0, geometry = 0;
  s->detect(addr(0x8000000), 1, &detected, &algorithms, &geometry, nullptr);
  // The bytes are unsigned and are added as ints, so the sum is 0 only when each of them is 0.
  EXPECT_EQ(detected + algorithms + geometry, 0);
  uint8_t device = 0;
  algorithms = 0;
  geometry = 0;
  // The request selects both algorithms and geometry (1, 1), yet both answers stay 0: without a
  // driver function the selections are not copied to the results.
  s->find_chip_in_db(1, 0, &device, 1, 1, &algorithms, &geometry, "u", "s", "d");
  EXPECT_EQ(device + algorithms + geometry, 0);
}

TEST(FlashServer, GuardedCallsCopyTheDriversRecordOnlyWhenAsked) {
  HooksGuard guard;
  flash_driver_hooks.start_block_erase = [](uint64_t bi, int32_t block, DriverError *error) {
    g_seen.current.push_back(currentFlashServer);
    g_seen.error = error;
    g_seen.bi = bi;
    g_seen.block = block;
    // The pointer is null when the request did not ask for error details, so a driver has to test
    // it before writing.
    if (error) {
      error->status = 2;
      std::strcpy(error->text, "block 3 is locked");
    }
  };
  Server s;
  Einfo asked;
  g_seen = Seen();
  s->start_block_erase(0x1f40, 3, 1, &asked);
  EXPECT_EQ(asked.e.id, 2);
  EXPECT_EQ(asked.text(), "block 3 is locked");
  EXPECT_NE(g_seen.error, nullptr);
  EXPECT_EQ(g_seen.bi, 0x1f40u);
  EXPECT_EQ(g_seen.block, 3);
  // Exactly one entry: the driver ran once, and during that run the current-server pointer was
  // this server. The next line checks that it was put back to null.
  EXPECT_EQ(g_seen.current, std::vector<FlashDriver_server_Impl *>{s.server});
  EXPECT_EQ(currentFlashServer, nullptr);

  Einfo silent;
  g_seen = Seen();
  s->start_block_erase(0x1f40, 3, 0, &silent);
  EXPECT_EQ(g_seen.error, nullptr);
  EXPECT_EQ(silent.e.id, 0);
  EXPECT_EQ(silent.e.str, nullptr);

  // A driver that reports nothing leaves status 0 and an empty text.
  flash_driver_hooks.start_block_erase = [](uint64_t, int32_t, DriverError *) {};
  Einfo clean;
  s->start_block_erase(1, 1, 1, &clean);
  EXPECT_EQ(clean.e.id, 0);
  // The text is empty, not null, although the driver wrote nothing: when a record is asked for,
  // the service hands out a cleared one and copies its text even for status 0.
  EXPECT_EQ(clean.text(), "");
}

TEST(FlashServer, AFullRecordTextIsCutNotReadPast) {
  HooksGuard guard;
  flash_driver_hooks.block_erased = [](uint64_t, int32_t, DriverError *error) {
    error->status = -1;
    // Fills the whole array, so no terminating zero is left. A plain string copy would run on past
    // the record.
    std::memset(error->text, 'x', sizeof error->text);
    return true;
  };
  Server s;
  Einfo e;
  uint8_t erased = 0;
  s->block_erased(1, 1, 1, &e, &erased);
  EXPECT_EQ(erased, 1);
  // A negative status comes through as the id with its sign.
  EXPECT_EQ(e.e.id, -1);
  EXPECT_EQ(e.text(), std::string(255, 'x'));
}

TEST(FlashServer, DriverResultsBecomeTruthValues) {
  HooksGuard guard;
  flash_driver_hooks.block_erase_done = [](uint64_t, int32_t, DriverError *) { return true; };
  flash_driver_hooks.block_erased = [](uint64_t, int32_t, DriverError *) { return false; };
  Server s;
  Einfo a, b;
  // The start values are the opposite of the expected truth values, or 7, so a result that was
  // never written shows up.
  uint8_t done = 0, erased = 7, async = 0;
  s->block_erase_done(1, 1, 1, &a, &done);
  s->block_erased(1, 1, 1, &b, &erased);
  s->asynchronous_erase(1, &async);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(erased, 0);
  EXPECT_EQ(async, 1);  // a block_erase_done function makes erases asynchronous
}

TEST(FlashServer, DetectPassesOnlyTheLowWordOfTheBase) {
  HooksGuard guard;
  flash_driver_hooks.detect = [](uint32_t base, uint64_t bi, uint8_t *algorithms, uint8_t *geometry,
                                 const char *option) {
    g_seen.current.push_back(currentFlashServer);
    g_seen.values = {base, bi};
    g_seen.words = {option ? 1 : 0};
    *algorithms = 1;
    *geometry = 0;
    return true;
  };
  Server s;
  g_seen = Seen();
  // Both start values are the reverse of what the driver writes, so algorithms 1 and geometry 0
  // must have come back from it.
  uint8_t detected = 0, algorithms = 0, geometry = 1;
  s->detect(addr(0x123456789ull), 0x1f40, &detected, &algorithms, &geometry, nullptr);
  // The base parameter has 32 bits: 0x123456789 arrives as 0x23456789, the leading 1 being lost.
  // The other number passes through whole.
  EXPECT_EQ(g_seen.values, (std::vector<uint64_t>{0x23456789u, 0x1f40}));
  EXPECT_EQ(g_seen.words, std::vector<int32_t>{0});
  EXPECT_EQ(detected, 1);
  EXPECT_EQ(algorithms, 1);
  EXPECT_EQ(geometry, 0);
  EXPECT_EQ(g_seen.current, std::vector<FlashDriver_server_Impl *>{s.server});
  EXPECT_EQ(currentFlashServer, nullptr);
}

TEST(FlashServer, AddressesReachTheDriverAsFullValues) {
  HooksGuard guard;
  flash_driver_hooks.copy_to_flash = [](uint64_t, int32_t, uint64_t a, uint64_t b, uint64_t c, DriverError *) {
    g_seen.values = {a, b, c};
    return false;
  };
  flash_driver_hooks.program_direct = [](uint64_t, int32_t, const uint8_t *data, uint64_t start, int32_t count,
                                         DriverError *) {
    // Reading the last element needs a count of at least 1; the request below brings 3.
    g_seen.values = {start, static_cast<uint64_t>(count), data[0], data[count - 1]};
  };
  Server s;
  Einfo e;
  g_seen = Seen();
  s->copy_to_flash(1, 2, addr(0x100000020ull), addr(0x2000), addr(0x8000000), 1, &e);
  EXPECT_EQ(g_seen.values, (std::vector<uint64_t>{0x100000020ull, 0x2000, 0x8000000}));
  // The driver returned false but left its record alone, and the id stays 0. A failure reaches the
  // caller through the record, not through the return value.
  EXPECT_EQ(e.e.id, 0);
  uint8_t bytes[3] = {0x80, 1, 0xff};
  // The array only points at the stack bytes, so it must not be freed.
  ByteArray buffer{3, bytes};
  Einfo f;
  s->program_direct(1, 2, &buffer, addr(0x200000000ull), 1, &f);
  EXPECT_EQ(g_seen.values, (std::vector<uint64_t>{0x200000000ull, 3, 0x80, 0xff}));
}

TEST(FlashServer, BlockCrcPrefersTheCellAndZeroExtends) {
  HooksGuard guard;
  // The block_crc cell is left as the module has it. Getting this function's value shows that the
  // cell is empty there and that the default stands in.
  flash_driver_hooks.default_block_crc = [](uint64_t, int32_t, DriverError *) { return 0xFFFFFFFFu; };
  Server s;
  Einfo e;
  uint64_t crc = 0;
  s->block_crc(1, 2, 1, &e, &crc);
  // The 32-bit result must not be sign-extended, which would give 0xFFFFFFFFFFFFFFFF.
  EXPECT_EQ(crc, 0x00000000FFFFFFFFull);
  EXPECT_EQ(e.e.id, 0);
  flash_driver_hooks.block_crc = [](uint64_t, int32_t, DriverError *) { return 0x1234u; };
  s->block_crc(1, 2, 0, &e, &crc);
  EXPECT_EQ(crc, 0x1234u);
}

TEST(FlashServer, ReadArrayHandsTheDriverAZeroFilledBufferOfTheSize) {
  HooksGuard guard;
  flash_driver_hooks.read_array = [](uint64_t, uint64_t address, uint8_t *destination, int32_t count,
                                     DriverError *error) {
    g_seen.values = {address, static_cast<uint64_t>(count)};
    // Records the buffer before anything is written to it; the four zeros checked below are
    // therefore the service's own fill.
    for (int32_t i = 0; i < count; ++i) g_seen.words.push_back(destination[i]);
    destination[0] = 0xAB;
    if (error) error->status = 0;
  };
  Server s;
  g_seen = Seen();
  ByteArray data;
  data.init();
  Einfo e;
  s->read_array(1, addr(0x100000000ull), 4, &data, 1, &e);
  EXPECT_EQ(g_seen.values, (std::vector<uint64_t>{0x100000000ull, 4}));
  EXPECT_EQ(g_seen.words, (std::vector<int32_t>{0, 0, 0, 0}));
  // The driver function returns no length, so the count of the answer is the size that was
  // requested.
  ASSERT_EQ(data.count, 4);
  EXPECT_EQ(data.data[0], 0xAB);
  EXPECT_EQ(e.e.id, 0);
  EXPECT_EQ(e.text(), "");
  // The handler allocated the array, and the caller owns it.
  gen_free(data.data);
}

TEST(FlashServer, DriverValidGetsAWholeArchInfoAndItsMessageComesBack) {
  HooksGuard guard;
  flash_driver_hooks.driver_valid = [](uint64_t, char *message, const int32_t *words) {
    g_seen.current.push_back(currentFlashServer);
    // Reads kArchInfoWords words whatever the request brought. The service has to pad a shorter
    // list, here 3 words, or this would read past its end.
    g_seen.words.assign(words, words + Flash_Server::kArchInfoWords);
    std::strcpy(message, "no controller");
    return false;
  };
  Server s;
  g_seen = Seen();
  int32_t host[3] = {0x10, 0x20, 0x30};
  Int32Array arch{3, host};
  uint8_t valid = 1;
  char *err = nullptr;
  s->driver_valid(1, &arch, &valid, &err);
  std::vector<int32_t> expected(Flash_Server::kArchInfoWords, 0);
  expected[0] = 0x10;
  expected[1] = 0x20;
  expected[2] = 0x30;
  EXPECT_EQ(g_seen.words, expected);
  EXPECT_EQ(valid, 0);
  EXPECT_STREQ(err, "no controller");
  gen_free(err);
  EXPECT_EQ(g_seen.current, std::vector<FlashDriver_server_Impl *>{s.server});

  // Without the cell every bank is valid and no message is given.
  flash_driver_hooks.driver_valid = nullptr;
  // Both outputs are set to the reverse of the last answer's kind, so that the 1 and the null
  // checked below belong to this call.
  err = nullptr;
  valid = 0;
  s->driver_valid(1, &arch, &valid, &err);
  EXPECT_EQ(valid, 1);
  // Null here, whereas the module's own driver_valid gives an empty text that has to be freed.
  EXPECT_EQ(err, nullptr);
}

TEST(FlashServer, FindChipStartsFromTheRequestsSelections) {
  HooksGuard guard;
  flash_driver_hooks.find_chip_in_db = [](uint64_t ti, int32_t bank, uint8_t *algorithms, uint8_t *geometry,
                                          const char *u, const char *s, const char *d) {
    // The two bytes are read before one is changed: they are in-out values that arrive holding the
    // request's selections, 1 and 1.
    g_seen.values = {ti, static_cast<uint64_t>(bank), *algorithms, *geometry};
    g_seen.current.push_back(currentFlashServer);
    EXPECT_STREQ(u, "user");
    EXPECT_STREQ(s, "site");
    EXPECT_EQ(d, nullptr);
    *geometry = 0;
  };
  Server s;
  g_seen = Seen();
  uint8_t device = 0, algorithms = 0, geometry = 0;
  s->find_chip_in_db(0x77, 1, &device, 1, 1, &algorithms, &geometry, "user", "site", nullptr);
  EXPECT_EQ(g_seen.values, (std::vector<uint64_t>{0x77, 1, 1, 1}));
  EXPECT_EQ(device, 0);
  // The driver did not touch algorithms, so the selection 1 comes back; geometry was cleared and
  // comes back as 0.
  EXPECT_EQ(algorithms, 1);
  EXPECT_EQ(geometry, 0);
  EXPECT_EQ(g_seen.current, std::vector<FlashDriver_server_Impl *>{s.server});
}

TEST(FlashServer, ResetRunsTheDriverWithoutAnErrorRecord) {
  HooksGuard guard;
  flash_driver_hooks.reset_device = [](uint64_t bi, int32_t block) {
    g_seen.values = {bi, static_cast<uint64_t>(block)};
    g_seen.current.push_back(currentFlashServer);
  };
  Server s;
  g_seen = Seen();
  Einfo e;
  s->reset(5, 6, 1, &e);
  EXPECT_EQ(g_seen.values, (std::vector<uint64_t>{5, 6}));
  EXPECT_EQ(g_seen.current, std::vector<FlashDriver_server_Impl *>{s.server});
  // Although details were asked for, the record stays untouched with a null text. The reset
  // function has no error parameter that could fill it, unlike the erase functions.
  EXPECT_EQ(e.e.id, 0);
  EXPECT_EQ(e.e.str, nullptr);
}

// Server b's handler runs while server a's driver call waits (as a request
// delivered during a call to the host would): each driver call sees its own
// server, and each level finds the value it left.
Flash_Server *g_inner = nullptr;

TEST(FlashServer, CurrentServerIsRestoredAfterNestedRequests) {
  HooksGuard guard;
  flash_driver_hooks.block_erase_done = [](uint64_t, int32_t, DriverError *) {
    g_seen.current.push_back(currentFlashServer);
    Einfo inner;
    uint8_t erased = 0;
    // Enters a second server while the first one's driver call is still on the stack.
    g_inner->block_erased(1, 1, 1, &inner, &erased);
    int32_t size = 0;
    g_inner->get_agent_size(1, &size);
    g_seen.current.push_back(currentFlashServer);
    return true;
  };
  flash_driver_hooks.block_erased = [](uint64_t, int32_t, DriverError *) {
    g_seen.current.push_back(currentFlashServer);
    return true;
  };
  flash_driver_hooks.get_agent_size = []() {
    g_seen.current.push_back(currentFlashServer);
    return int32_t{8192};
  };
  Server a, b;
  g_inner = b.server;
  g_seen = Seen();
  Einfo e;
  uint8_t done = 0;
  a->block_erase_done(1, 1, 1, &e, &done);
  // In order: a before the nested requests, b in block_erased, b in get_agent_size, and a again
  // once both have returned. Resetting the pointer to null after a request would break the last
  // entry.
  EXPECT_EQ(g_seen.current,
            (std::vector<FlashDriver_server_Impl *>{a.server, b.server, b.server, a.server}));
  EXPECT_EQ(currentFlashServer, nullptr);
  // And a value that was set before the request is put back as it was.
  currentFlashServer = b.server;
  a->block_erase_done(1, 1, 0, &e, &done);
  EXPECT_EQ(currentFlashServer, b.server);
  // HooksGuard restores only the driver record, so this pointer has to be cleared by hand; other
  // tests expect null after their calls.
  currentFlashServer = nullptr;
}

TEST(FlashServer, BlockCrcPrologueDoesNothing) {
  Server s;
  DriverError e;
  std::memset(&e, 0, sizeof e);
  s->flash_block_crc_prologue(1, 2, &e);
  // The record is optional: null is accepted as well.
  s->flash_block_crc_prologue(1, 2, nullptr);
  EXPECT_EQ(e.status, 0);
}

}  // namespace
