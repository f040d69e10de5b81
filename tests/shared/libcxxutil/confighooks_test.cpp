// Object-database file hooks: defaults of a null or empty record, dispatch
// with the user pointer, the destroy callback and the default file open.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/fd.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_confighooks.h"
#include "support/test_support.h"

namespace {

// This is the user record behind the callbacks below. Each callback appends one entry ending in
// ";", so comparing a single string checks which callbacks ran, their order and their arguments.
struct Calls {
  std::string log;
  FILE *stream = nullptr;
};

Calls *calls(void *user) { return static_cast<Calls *>(user); }

void onDestroy(void *user) { calls(user)->log += "destroy;"; }
bool hasMacro(void *user, const char *name) {
  calls(user)->log += std::string("has ") + name + ";";
  return std::strcmp(name, "YES") == 0;
}
const char *getMacro(void *user, const char *name) {
  calls(user)->log += std::string("get ") + name + ";";
  return "value";
}
// The result is allocated with gen_strdup, and whoever receives it releases it with gen_free, as
// the dispatch test does.
char *runCommand(void *user, const char *command) {
  calls(user)->log += std::string("run ") + command + ";";
  return gen_strdup("output");
}
// False is the opposite of the default answer, so a test can tell that this callback decided. The
// null check is needed because a top-level file has no including file, and a null pointer cannot
// be appended to a string.
bool allowInclude(void *user, const char *including, const char *path, int32_t depth) {
  calls(user)->log +=
      std::string("allow ") + (including ? including : "<null>") + " " + path + " " + std::to_string(depth) + ";";
  return false;
}
// Nothing is opened here: the caller gets back the stream stored in the record, which is null
// unless the test sets it.
FILE *openFile(void *user, const char *path, const char *mode) {
  calls(user)->log += std::string("open ") + path + " " + mode + ";";
  return calls(user)->stream;
}
void beforeWrite(void *user, FILE *stream, const char *prefix, bool flat) {
  calls(user)->log += std::string("write ") + (stream == calls(user)->stream ? "stream" : "other") + " " +
                      (prefix ? prefix : "<null>") + " " + (flat ? "flat" : "block") + ";";
}

// Reads from the current position until fread returns 0, adding only the bytes each call
// delivered. The stream stays open, and closing it is the caller's job.
std::string readAll(FILE *f) {
  std::string out;
  char buffer[64];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  return out;
}

TEST(ConfigIoHooks, NullAndEmptyRecordsGiveTheDefaults) {
  testsupport::TempDir dir;
  std::string file = dir.write("a.odb", "x = 1\n");
  ConfigIoHooks empty;
  // The static functions take a null record as well as one without callbacks, and both must behave
  // alike. The defaults differ by hook: macros are unknown and commands give null, but includes
  // are allowed.
  const ConfigIoHooks *records[] = {nullptr, &empty};
  for (const ConfigIoHooks *hooks : records) {
    EXPECT_FALSE(ConfigIoHooks::hasMacro(hooks, "M"));
    EXPECT_EQ(ConfigIoHooks::getMacro(hooks, "M"), nullptr);
    EXPECT_EQ(ConfigIoHooks::runCommand(hooks, "echo"), nullptr);
    EXPECT_TRUE(ConfigIoHooks::allowInclude(hooks, nullptr, file.c_str(), 0));
    ConfigIoHooks::beforeWrite(hooks, stdout, "", false);
    FILE *f = ConfigIoHooks::openFile(hooks, file.c_str(), "rt");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(readAll(f), "x = 1\n");
    fclose(f);
  }
  EXPECT_EQ(empty.user, nullptr);
  EXPECT_EQ(empty.onDestroy, nullptr);
}

TEST(ConfigIoHooks, CallbacksReceiveTheUserPointerAndArguments) {
  Calls log;
  // stdout serves only as a pointer that can be recognised later; the callbacks do not write to
  // it, and the test must not close it.
  log.stream = stdout;
  ConfigIoHooks hooks(&log, nullptr, hasMacro, getMacro, runCommand, allowInclude, openFile, beforeWrite);
  EXPECT_TRUE(ConfigIoHooks::hasMacro(&hooks, "YES"));
  EXPECT_FALSE(ConfigIoHooks::hasMacro(&hooks, "NO"));
  EXPECT_STREQ(ConfigIoHooks::getMacro(&hooks, "M"), "value");
  char *out = ConfigIoHooks::runCommand(&hooks, "cmd");
  EXPECT_STREQ(out, "output");
  gen_free(out);
  EXPECT_FALSE(ConfigIoHooks::allowInclude(&hooks, "top.odb", "inc.odb", 2));
  EXPECT_FALSE(ConfigIoHooks::allowInclude(&hooks, nullptr, "top.odb", 0));
  EXPECT_EQ(ConfigIoHooks::openFile(&hooks, "f.odb", "wt"), stdout);
  ConfigIoHooks::beforeWrite(&hooks, stdout, "    ", true);
  // The six spaces before "flat" are the four of the prefix plus one separator on each side.
  EXPECT_EQ(log.log,
            "has YES;has NO;get M;run cmd;allow top.odb inc.odb 2;allow <null> top.odb 0;open f.odb wt;"
            "write stream      flat;");
}

TEST(ConfigIoHooks, SomeCallbacksSetOthersDefault) {
  Calls log;
  ConfigIoHooks hooks;
  hooks.user = &log;
  hooks.getMacroFn = getMacro;
  EXPECT_STREQ(ConfigIoHooks::getMacro(&hooks, "M"), "value");
  // The test's own hasMacro would answer true for "YES". False shows that the unset hook falls
  // back to its default, and the log confirms that only getMacro ran.
  EXPECT_FALSE(ConfigIoHooks::hasMacro(&hooks, "YES"));
  EXPECT_TRUE(ConfigIoHooks::allowInclude(&hooks, nullptr, "x", 0));
  EXPECT_EQ(log.log, "get M;");
}

TEST(ConfigIoHooks, DestroyingTheRecordCallsOnDestroyOnce) {
  // The log is declared outside the inner scope because the record's destructor still writes to
  // it.
  Calls log;
  {
    ConfigIoHooks hooks(&log, onDestroy, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(log.log, "");
  }
  EXPECT_EQ(log.log, "destroy;");
  auto *heap = new ConfigIoHooks(&log, onDestroy, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  delete heap;
  // One more entry for the second record shows that each record makes exactly one call, on the
  // stack as on the heap.
  EXPECT_EQ(log.log, "destroy;destroy;");
  { ConfigIoHooks none; }  // no callback: nothing
}

TEST(ConfigIoHooks, DefaultOpenCrossesThePathBoundary) {
  testsupport::TempDir dir;
  std::string file = dir.write("sub/b.odb", "y\n");
  // Backslashes separate components as well.
  std::string backslashed = dir.path() + "\\sub\\b.odb";
  FILE *f = ConfigIoHooks::openFile(nullptr, backslashed.c_str(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(readAll(f), "y\n");
  // The descriptor is not handed to child processes.
  EXPECT_EQ(plat_fd_get_inherit(plat_stream_fd(f)), 0);
  fclose(f);

  // Writing in text mode creates the file.
  FILE *w = ConfigIoHooks::openFile(nullptr, dir.file("new.odb").c_str(), "wt");
  ASSERT_NE(w, nullptr);
  fputs("Port = 1\n", w);
  fclose(w);
  EXPECT_EQ(testsupport::readFile(dir.file("new.odb")).value_or(""), "Port = 1\n");

  // errno is cleared before each failing open, so the value checked comes from that call and is
  // not left over from an earlier one.
  errno = 0;
  EXPECT_EQ(ConfigIoHooks::openFile(nullptr, dir.file("missing.odb").c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  // A path with a drive letter that leads nowhere fails just like a missing file.
  EXPECT_EQ(ConfigIoHooks::openFile(nullptr, "C:\\flash\\x.odb", "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  // A null path is refused as an invalid argument, which callers can tell from a file that does
  // not exist.
  EXPECT_EQ(ConfigIoHooks::openFile(nullptr, nullptr, "r"), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
