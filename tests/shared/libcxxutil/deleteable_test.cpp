// Deferred deletion at exit: the order of deletion, the exit handler's trace
// texts, and registrations the registry must not act on twice. Orders at
// exit are watched from a child process that writes each deletion, and at
// the very end the trace texts it recorded, to standard error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shared/libcxxutil/ut_deleteable.h"
#include "shared/qvr_log.h"
#include "sim/trace_host.h"

namespace {

using ::testing::AllOf;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;

class Noisy : public DeleteAble {
 public:
  explicit Noisy(const char *label) : label_(label) {}
  ~Noisy() override {
    fprintf(stderr, "deleted %s\n", label_);
    fflush(stderr);
  }

 private:
  const char *label_;
};

// The child's trace host; its texts of the category "deleteable" are written
// out by an exit handler installed before any registration, so that it runs
// after zap_them.
sim::TraceHost *g_host = nullptr;

void dumpDeleteableTexts() {
  for (const sim::WriterCall &c : g_host->writerCalls())
    if (c.name && *c.name == "deleteable" && c.text) fprintf(stderr, "trace %s\n", c.text->c_str());
  fflush(stderr);
}

void traceIntoStderrAtExit() {
  sim::TraceHostOptions options;
  options.event_writer = true;
  g_host = new sim::TraceHost(options);
  g_host->registerWith([](void *record) {
    TAVEX_SharedLibraryRegistrationCallbackV2(static_cast<const TavexSharedLibraryRegistration *>(record));
  });
  atexit(dumpDeleteableTexts);
}

TEST(DeleteAble, ExitDeletesInAscendingKeyOrderEqualKeysInRegistrationOrder) {
  EXPECT_EXIT(
      {
        traceIntoStderrAtExit();
        registerForDeletion(new Noisy("2.0 first"), 2.0f);
        registerForDeletion(new Noisy("1.0"), 1.0f);
        registerForDeletion(new Noisy("2.0 second"), 2.0f);
        registerForDeletion(new Noisy("0.5"), 0.5f);
        exit(0);
      },
      ExitedWithCode(0),
      HasSubstr("deleted 0.5\ndeleted 1.0\ndeleted 2.0 first\ndeleted 2.0 second\n"
                "trace zap_them: called\ntrace zap_them: returning\n"));
}

TEST(DeleteAble, WithoutRegistrationNothingRunsAtExit) {
  EXPECT_EXIT(
      {
        traceIntoStderrAtExit();
        exit(0);
      },
      ExitedWithCode(0), Not(HasSubstr("zap_them")));
}

TEST(DeleteAble, NullEntryIsSkipped) {
  EXPECT_EXIT(
      {
        registerForDeletion(new Noisy("b"), 2.0f);
        registerForDeletion(nullptr, 1.0f);
        registerForDeletion(new Noisy("a"), 0.0f);
        exit(0);
      },
      ExitedWithCode(0), HasSubstr("deleted a\ndeleted b\n"));
}

TEST(DeleteAble, SecondRegistrationOfAnObjectIsIgnored) {
  EXPECT_EXIT(
      {
        Noisy *twice = new Noisy("twice");
        registerForDeletion(twice, 1.0f);
        registerForDeletion(new Noisy("middle"), 2.0f);
        registerForDeletion(twice, 3.0f);
        exit(0);
      },
      ExitedWithCode(0), AllOf(HasSubstr("deleted twice\ndeleted middle\n"), Not(HasSubstr("middle\ndeleted twice"))));
}

TEST(DeleteAble, ZapThemDeletesOnceAndLeavesLaterObjectsToTheirOwner) {
  static std::string order;
  class Marker : public DeleteAble {
   public:
    explicit Marker(char c) : c_(c) {}
    ~Marker() override { order += c_; }

   private:
    char c_;
  };
  registerForDeletion(new Marker('b'), 5.0f);
  registerForDeletion(new Marker('a'), -1.0f);
  zap_them();
  EXPECT_EQ(order, "ab");
  // The registry is gone: a later object is not taken over.
  Marker *late = new Marker('c');
  registerForDeletion(late, 0.0f);
  zap_them();
  EXPECT_EQ(order, "ab");
  delete late;
  EXPECT_EQ(order, "abc");
}

TEST(DeleteAble, ZapThemWithoutRegistryReturnsEarly) {
  sim::TraceHostOptions options;
  options.event_writer = true;
  sim::TraceHost host(options);
  host.registerWith([](void *record) {
    TAVEX_SharedLibraryRegistrationCallbackV2(static_cast<const TavexSharedLibraryRegistration *>(record));
  });
  zap_them();
  std::vector<std::string> texts;
  for (const sim::WriterCall &c : host.writerCalls())
    if (c.name && *c.name == "deleteable" && c.text) texts.push_back(*c.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"zap_them: called", "zap_them: returning early"}));
}

}  // namespace
