// Line and file readers under failing system calls: each reader is run with
// its Nth file call failing (once, and from then on) until it runs clean;
// every run either gives the whole file or the reader's failure result,
// never a part of the file taken for the whole, and leaves no block behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "shared/gen_readers.h"
#include "shared/indgen.h"
#include "support/fault_injection.h"
#include "support/message_capture.h"
#include "support/test_support.h"

namespace {

using testsupport::FaultLoopOptions;
using testsupport::FaultResult;
using testsupport::FaultSite;
using testsupport::FileCallFaults;
using testsupport::runFaultLoop;

// Three lines, long enough that the whole-file readers need several reads
// of their blocks.
std::string content() {
  // The sizes matter to the readers' checks: 11 + 18 + 20000 + 1 = 20030 bytes, three line feeds,
  // and six words with the run of x as the last. Changing the text means changing the 3, the 6 and
  // the 20000 tested below.
  std::string text = "first line\nsecond words here\n";
  text += std::string(20000, 'x');
  text += "\n";
  return text;
}

// -1 stands for "no exit recorded". It is a global because recordExit, installed as the exit hook,
// receives nothing but the code.
int g_exitCode = -1;
void recordExit(int code) { g_exitCode = code; }

// Each run calls one reader and sorts its answer into three: success for the exact content, error
// for the reader's own way of reporting failure, and silentFailure for anything between, such as a
// short text returned as if it were whole.
struct Reader {
  const char *name;
  // Calls of the reader that the faults reach: at least an open, and a
  // read where the reader reads descriptors (stream reads are the C
  // library's own and are not counted).
  int calls;
  std::function<FaultResult(const std::string &path, const std::string &text)> run;
};

// Gives the size only, since a mismatch can involve some 20000 characters.
std::string what(const std::string &got) { return "got " + std::to_string(got.size()) + " bytes"; }

const Reader kReaders[] = {
    {"gen_load_file", 2,
     [](const std::string &path, const std::string &text) {
       // Both outputs start with values a failing call must overwrite. The pointer is never
       // followed unless the call returns 0.
       char *data = reinterpret_cast<char *>(1);
       int64_t size = -1;
       const int rc = gen_load_file(path.c_str(), &data, &size);
       // A nonzero return counts as a proper failure only if the outputs were cleared to null and
       // 0 as well.
       if (rc != 0) return data == nullptr && size == 0 ? FaultResult::error() : FaultResult::silentFailure("output");
       const std::string got(data, static_cast<size_t>(size));
       gen_free_hook(data);
       return got == text ? FaultResult::success() : FaultResult::silentFailure(what(got));
     }},
    {"gen_read_file", 2,
     [](const std::string &path, const std::string &text) {
       // Failure is fatal here: the exit hook records it and the reader
       // then answers NULL.
       testsupport::MessageCapture messages;
       // Reset on each run, because the fault loop calls this again and an exit recorded by an
       // earlier run would otherwise be taken for this one's.
       g_exitCode = -1;
       gen_exit_fn saved = gen_exit_hook;
       gen_exit_hook = recordExit;
       char *data = gen_read_file(path.c_str());
       // Put back straight after the call, so recordExit stands in for the real exit during this
       // one read only.
       gen_exit_hook = saved;
       if (!data) {
         // Null alone is not enough: the exit code must be 1 and the last message must name the
         // file.
         const bool said = g_exitCode == 1 && !messages.messages().empty() &&
                           messages.messages().back().text == "Cannot open file '" + path + "'\n";
         return said ? FaultResult::error() : FaultResult::silentFailure("no fatal message");
       }
       const std::string got = data;
       gen_free_hook(data);
       // Data returned after a recorded exit is rejected too, even if the text is right.
       return got == text && g_exitCode == -1 ? FaultResult::success() : FaultResult::silentFailure(what(got));
     }},
    {"gen_read_file_into", 2,
     [](const std::string &path, const std::string &text) {
       // Ten bytes more than the file, so the count is limited by the file's end and not by the
       // buffer.
       std::string buffer(text.size() + 10, '\0');
       const int n = gen_read_file_into(path.c_str(), buffer.data(), static_cast<int>(buffer.size()));
       if (n < 0) return FaultResult::error();
       return buffer.substr(0, static_cast<size_t>(n)) == text ? FaultResult::success()
                                                                : FaultResult::silentFailure(std::to_string(n));
     }},
    {"gen_read_first_line", 1,
     [](const std::string &path, const std::string &) {
       char *line = gen_read_first_line(path.c_str());
       // The file has a first line, so null can only mean failure here.
       if (!line) return FaultResult::error();
       const std::string got = line;
       gen_free_hook(line);
       return got == "first line" ? FaultResult::success() : FaultResult::silentFailure(got);
     }},
    {"gen_read_file_line", 1,
     [](const std::string &path, const std::string &) {
       // The path is cut at its last slash, because this reader joins directory and name itself.
       const size_t slash = path.rfind('/');
       char *line = gen_read_file_line(path.substr(0, slash).c_str(), path.substr(slash + 1).c_str(), nullptr,
                                       "default");
       const std::string got = line ? line : "(null)";
       // The default text is released in the same way as a line that was read, so got has to be
       // copied first.
       gen_free_hook(line);
       if (got == "default") return FaultResult::error();
       return got == "first line" ? FaultResult::success() : FaultResult::silentFailure(got);
     }},
    {"gen_count_lines", 1,
     [](const std::string &path, const std::string &) {
       const int n = gen_count_lines(path.c_str());
       // 0 is also the count of an empty file. It can be read as failure here because the content
       // has three lines.
       if (n == 0) return FaultResult::error();
       return n == 3 ? FaultResult::success() : FaultResult::silentFailure(std::to_string(n));
     }},
    {"gen_read_words", 2,
     [](const std::string &path, const std::string &) {
       int count = -1;
       char **words = gen_read_words(path.c_str(), &count);
       if (!words) return count == 0 ? FaultResult::error() : FaultResult::silentFailure("count");
       // The count is tested first, which keeps the indexes 5 and 6 inside the array. The length
       // of the last word shows that the later blocks were read as well.
       const bool whole = count == 6 && strcmp(words[0], "first") == 0 && strlen(words[5]) == 20000 &&
                          words[6] == nullptr;
       gen_free_strings(words, count);
       return whole ? FaultResult::success() : FaultResult::silentFailure(std::to_string(count) + " words");
     }},
    {"gen_copy_file_to_stream", 2,
     [](const std::string &path, const std::string &text) {
       FILE *out = tmpfile();
       // Reported as a silent failure so that a missing temporary stream can't pass for the
       // reader's own error.
       if (!out) return FaultResult::silentFailure("no temporary stream");
       const int rc = gen_copy_file_to_stream(path.c_str(), out);
       std::string got;
       rewind(out);
       for (int c; (c = getc(out)) != EOF;) got += static_cast<char>(c);
       fclose(out);
       // Whatever was copied before a failure doesn't matter once the return value reports it.
       if (rc != 0) return FaultResult::error();
       return got == text ? FaultResult::success() : FaultResult::silentFailure(what(got));
     }},
};

TEST(GenReadersFaults, EveryFileCallFailingOnceOrFromThenOnGivesTheFileOrAFailure) {
  testsupport::TempDir dir;
  const std::string text = content();
  const std::string path = dir.write("data.txt", text);
  for (const Reader &reader : kReaders) {
    for (bool persistent : {false, true}) {
      SCOPED_TRACE(std::string(reader.name) + (persistent ? ", persistent" : ", once"));
      FaultSite site(reader.name);
      FaultLoopOptions options;
      options.persistent = persistent;
      testsupport::FaultLoopSummary summary;
      {
        // The faults last only for this block, so they are gone before the checks below run.
        FileCallFaults faults(site);
        summary = runFaultLoop(site, [&] { return reader.run(path, text); }, options);
      }
      EXPECT_TRUE(summary.completed);
      // A run is needed for each counted call, so a reader that makes fewer calls than its table
      // entry says fails here.
      EXPECT_GE(summary.faultedRuns, reader.calls);
      EXPECT_GE(summary.failedRuns, 1);
    }
  }
}

TEST(GenReadersFaults, StreamReadersTakeAFailingReadForAFailureNotForTheEnd) {
  testsupport::TempDir dir;
  const std::string text = content();
  const std::string path = dir.write("data.txt", text);
  for (const Reader &reader : kReaders) {
    // The readers that read their file as a stream (the others read
    // descriptors, whose failing reads the loop above reaches).
    const std::string name = reader.name;
    // Chosen by name, so another stream reader added to the table is tested here only if it is
    // listed too.
    if (name != "gen_read_first_line" && name != "gen_read_file_line" && name != "gen_count_lines") continue;
    SCOPED_TRACE(name);
    FaultSite site(name + " stream reads");
    testsupport::FaultLoopSummary summary;
    {
      testsupport::StreamReadFaults faults(site);
      summary = runFaultLoop(site, [&] { return reader.run(path, text); });
    }
    EXPECT_TRUE(summary.completed);
    EXPECT_EQ(summary.failedRuns, 1);
  }
}

TEST(GenReadersFaults, AppendingWithFailingCallsWritesAllOrReportsAFailure) {
  testsupport::TempDir dir;
  int run = 0;
  FaultSite site("gen_append_to_file");
  testsupport::FaultLoopSummary summary;
  {
    FileCallFaults faults(site);
    summary = runFaultLoop(site, [&] {
      const std::string path = dir.file("out" + std::to_string(++run) + ".txt");
      const int rc = gen_append_to_file(path.c_str(), "%s %d\n", "line", 7);
      // Disarmed before the file is read back, so a pending fault can't strike the check instead
      // of the append.
      site.disarm();
      const auto got = testsupport::readFile(path);
      if (rc != 0) return FaultResult::error();
      return got && *got == "line 7\n" ? FaultResult::success() : FaultResult::silentFailure("content");
    });
  }
  EXPECT_TRUE(summary.completed);
  EXPECT_GE(summary.failedRuns, 1);
}

}  // namespace
