// Configuration reading under failing system calls: a file that includes a
// second one and a directory's files is read into a database with its Nth
// file or directory call failing (once, and from then on) until it reads
// clean. Every run either reads everything and says so, or says that it did
// not; no block of the database or the reader is left behind.
#include <gtest/gtest.h>

#include <string>

#include "platform/dir.h"
#include "shared/libcxxutil/ut_configdatabase.h"
#include "support/fault_injection.h"
#include "support/message_capture.h"
#include "support/test_support.h"

namespace {

using testsupport::FaultLoopOptions;
using testsupport::FaultResult;
using testsupport::FaultSite;
using testsupport::FaultStyle;
using testsupport::FileCallFaults;
using testsupport::runFaultLoop;
using testsupport::ScopedTableFault;

// The directory calls of include_many, on the same site as the file calls.
class DirectoryCallFaults {
 public:
  explicit DirectoryCallFaults(FaultSite &site)
      : open_(site, EACCES), next_(site, EIO), close_(site, EIO, FaultStyle::kAfterCall) {}

 private:
  ScopedTableFault<plat_dir_table, &plat_dir_ops::open> open_;
  ScopedTableFault<plat_dir_table, &plat_dir_ops::next> next_;
  ScopedTableFault<plat_dir_table, &plat_dir_ops::close> close_;
};

// The files readAll expects: main.odb, which includes part.odb and every
// .odb file of d. Answers the path of main.odb.
std::string writeFiles(testsupport::TempDir &dir) {
  std::string main = dir.write("main.odb", "first = 1\n%include \"part.odb\"\n%include_many \"d/*.odb\"\nlast = 3\n");
  dir.write("part.odb", "middle = 2\n");
  dir.write("d/a.odb", "a = 4\n");
  dir.write("d/b.odb", "b = 5\n");
  return main;
}

FaultResult readAll(const std::string &path, bool messagesTell = false) {
  testsupport::MessageCapture messages;
  bool ok = false, errors = false, whole = false;
  {
    ConfigDatabase db("faults", nullptr, false);
    ok = db.parseConfigFile(path.c_str());
    errors = db.hadErrors();
    whole = db.lookupIntAttr("first", -1) == 1 && db.lookupIntAttr("middle", -1) == 2 &&
            db.lookupIntAttr("last", -1) == 3 && db.lookupIntAttr("a", -1) == 4 && db.lookupIntAttr("b", -1) == 5;
  }
  if (messagesTell && errors && !messages.texts(3).empty()) return FaultResult::error(messages.texts(3).front());
  if (ok && !errors) return whole ? FaultResult::success() : FaultResult::silentFailure("values missing");
  // A failure is the false result and the error flag together.
  return !ok && errors ? FaultResult::error() : FaultResult::silentFailure(ok ? "true with errors" : "no error flag");
}

TEST(ConfigReaderFaults, FailingFileAndDirectoryCallsReadEverythingOrSaySo) {
  testsupport::TempDir dir;
  const std::string main = writeFiles(dir);
  // Once without faults first: what the first reading of a process builds
  // and keeps (caches of the runtime) is not a block left behind.
  ASSERT_TRUE(readAll(main).succeeded);
  for (bool persistent : {false, true}) {
    SCOPED_TRACE(persistent ? "persistent" : "once");
    FaultSite site("configuration reading");
    FaultLoopOptions options;
    options.persistent = persistent;
    testsupport::FaultLoopSummary summary;
    {
      FileCallFaults files(site);
      DirectoryCallFaults directories(site);
      summary = runFaultLoop(site, [&] { return readAll(main); }, options);
    }
    EXPECT_TRUE(summary.completed);
    // Four files opened and one directory listed: at least that many calls
    // were failed, and each failure of an open ended the reading.
    EXPECT_GE(summary.faultedRuns, 5);
    EXPECT_GE(summary.failedRuns, 4);
  }
}

TEST(ConfigReaderFaults, AFileWhoseReadFailsIsReportedNotTakenForItsEnd) {
  testsupport::TempDir dir;
  const std::string main = writeFiles(dir);
  ASSERT_TRUE(readAll(main).succeeded);
  FaultSite site("configuration stream reads");
  testsupport::FaultLoopSummary summary;
  {
    testsupport::StreamReadFaults faults(site);
    // A read that fails is an error message and the error flag; what the
    // file held is lost, and the reading says so.
    summary = runFaultLoop(site, [&] { return readAll(main, true); });
  }
  EXPECT_TRUE(summary.completed);
  EXPECT_EQ(summary.failedRuns, 4);  // each of the four files
}

}  // namespace
