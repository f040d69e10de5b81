// View paths over temporary node trees: the node list and the switch
// variables, locate, copy-up and as-is by open mode in both modes, caret
// names, the write rule of V_access, removal and directory changes, paired
// mode, the plain forms and the repetition of interrupted calls.
#include "shared/gen_vpath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/io.h"
#include "platform/path.h"
#include "shared/gen_file.h"
#include "shared/indgen.h"
#include "support/c_strings.h"
#include "support/message_capture.h"
#include "support/test_support.h"

namespace {

using testsupport::MessageCapture;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::take;

// Message codes as the capture records them: 5 for the view-path reports in debug mode, 3 for
// errors, 102 for a copy-up that failed.
constexpr int kInfo = 5;
constexpr int kError = 3;
constexpr int kPerror = 102;

using testsupport::currentDir;

// stat follows links, so a dangling link counts as missing.
bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Each part ends in a bar, the last one too, so empty entries stay visible: "a" and "" give "a||".
std::string join(const std::vector<std::string> &parts) {
  std::string out;
  for (const std::string &p : parts) out += p + "|";
  return out;
}

// The node texts the debug messages report, in order.
std::vector<std::string> reported_nodes(const MessageCapture &messages) {
  std::vector<std::string> nodes;
  for (const std::string &t : messages.texts(kInfo)) {
    const std::string head = "Adding viewpath node ";
    if (t.compare(0, head.size(), head) != 0) continue;
    // The node follows the first ": ", which comes after the node's number. The colon of a drive
    // such as "C:/work" has no blank after it and so can't be taken for it.
    size_t colon = t.find(": ");
    nodes.push_back(t.substr(colon + 2));
  }
  return nodes;
}

// Runs body in a child process, where the view-path state starts fresh
// (the node list is read once per process), and returns what it returned.
std::string in_child(const std::function<std::string()> &body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  // Without this, output still buffered here would be copied into the child, and a flush there
  // would write it a second time.
  fflush(nullptr);
  pid_t pid = fork();
  // The child leaves through _exit below and never returns into the test runner. It exits with 0
  // whatever its checks found, so a body has to return what the test wants compared; a failed
  // EXPECT inside it does not reach the parent.
  if (pid == 0) {
    close(fds[0]);
    std::string out = body();
    size_t off = 0;
    // A write to a pipe may take only part of the data, so the loop goes on from where the last
    // one stopped.
    while (off < out.size()) {
      ssize_t n = write(fds[1], out.data() + off, out.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    _exit(0);
  }
  // The parent must drop its own writing end, or the read loop below would never see the end of
  // the data.
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // Waiting comes after reading: a child with more output than the pipe holds would block in write
  // and never exit.
  waitpid(pid, &status, 0);
  // A crash shows up as extra text, so the caller's comparison fails instead of passing on partial
  // output.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "[child failed]";
  return out;
}

// The nodes a list gives, read in a fresh process.
std::vector<std::string> nodes_of(const std::string &list, std::string *messages_out = nullptr) {
  // The variables are set inside the child, before its first gen_viewpathing call, since that is
  // when the list is read.
  std::string text = in_child([&] {
    ScopedEnv nvpath("NVPATH", list);
    ScopedEnv debug("QVR_VP_DEBUG", "1");
    MessageCapture messages;
    gen_viewpathing(2);
    std::string out = join(reported_nodes(messages));
    out += "\n";
    for (const testsupport::MessageCapture::Message &m : messages.messages())
      if (m.code != kInfo || m.text.rfind("Adding viewpath node ", 0) != 0)
        out += std::to_string(m.code) + ":" + m.text + "\n";
    return out;
  });
  // The child sends the nodes on the first line and the remaining messages, one "code:text" each,
  // after it.
  size_t nl = text.find('\n');
  if (messages_out) *messages_out = nl == std::string::npos ? text : text.substr(nl + 1);
  std::vector<std::string> nodes;
  std::string first = text.substr(0, nl);
  size_t start = 0;
  // Splits at each bar and keeps empty pieces, so "a||b|" gives "a", "" and "b".
  for (size_t bar; (bar = first.find('|', start)) != std::string::npos; start = bar + 1)
    nodes.push_back(first.substr(start, bar - start));
  return nodes;
}

// Two node trees, work (node 1, the local tree) and base (node 2), each with
// a src directory; the test runs in work/src.
class ViewPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdirs is called for the directories it makes; the next line then sets the member to the
    // tree's root, which is the node.
    work_ = tmp_.mkdirs("work/src");
    work_ = tmp_.file("work");
    base_ = tmp_.mkdirs("base/src");
    base_ = tmp_.file("base");
    // Unsets the variables for the length of the test, so settings in the developer's shell can't
    // change the outcome.
    nvsrpath_ = std::make_unique<ScopedEnv>("NVSRPATH", std::nullopt);
    for (const char *name : {"QVR_VP_OFF", "QVR_VP_SLOW", "QVR_VP_XSW", "QVR_VP_DEBUG"})
      switches_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }
  void TearDown() override {
    // As at load, so that the next test reads the node list again.
    gen_vpath_internal::reset();
  }

  // Switches view paths on over work and base, in work/src.
  void start(int mode) {
    // The list has to be in the environment before gen_viewpathing, and the directory change has
    // to come before it too: relative names are mapped from the directory that was current then.
    nvpath_ = std::make_unique<ScopedEnv>("NVPATH", work_ + ";" + base_);
    ASSERT_EQ(chdir((work_ + "/src").c_str()), 0);
    gen_viewpathing(mode);
    // A failed ASSERT here leaves only start, not the test that called it.
    ASSERT_EQ(gen_viewpath_active(), 1);
  }

  // Members go in reverse order of declaration, so tmp_ must stay first: the tree is removed only
  // after the working directory and the environment have been put back.
  TempDir tmp_;
  testsupport::ScopedCwd cwd_;  // back where the test started, before tmp_ goes
  std::string work_, base_;
  std::unique_ptr<ScopedEnv> nvpath_, nvsrpath_;
  std::vector<std::unique_ptr<ScopedEnv>> switches_;
};

// ---- Without a node list --------------------------------------------------------

TEST_F(ViewPath, WithoutANodeListEveryOperationIsThePlainCall) {
  nvpath_ = std::make_unique<ScopedEnv>("NVPATH", "");  // empty counts as unset
  ASSERT_EQ(chdir((work_ + "/src").c_str()), 0);
  gen_viewpathing(2);
  EXPECT_EQ(gen_viewpath_active(), 0);
  // The file exists only in base, so any success under its bare name below would mean that a node
  // was searched.
  tmp_.write("base/src/x.h", "base");

  FILE *f = V_fopen("../../base/src/x.h", "r");
  ASSERT_NE(f, nullptr);
  EXPECT_NE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, 0);  // not inherited
  EXPECT_EQ(V_fclose(f), 0);
  errno = 0;
  EXPECT_EQ(V_fopen("x.h", "r"), nullptr);  // no node lookup
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(V_access("x.h", 4), -1);
  gen_statbuf st;
  EXPECT_EQ(V_stat("x.h", &st), -1);
  // Locating still gives an answer with view paths off: the name itself, in memory the caller has
  // to free. V_root_relative has no node to relate the name to and returns null.
  EXPECT_EQ(take(V_locate("x.h", V_LOCATE)), "x.h");
  EXPECT_EQ(V_root_relative("x.h"), nullptr);

  int fd = V_open("new.txt", PLAT_O_WRONLY | PLAT_O_CREAT, PLAT_S_IREAD | PLAT_S_IWRITE);
  ASSERT_GE(fd, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);
  EXPECT_TRUE(exists(work_ + "/src/new.txt"));
  fd = V_creat("made.txt", 0777);
  ASSERT_GE(fd, 0);
  close(fd);
  struct stat made;
  ASSERT_EQ(stat((work_ + "/src/made.txt").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 0777, 0600u);  // only the read and write bits count
  EXPECT_EQ(V_unlink("made.txt"), 0);
  EXPECT_EQ(V_unlink("made.txt"), -1);
  EXPECT_EQ(V_chdir(".."), 0);
  EXPECT_EQ(currentDir(), work_);
  errno = 0;
  EXPECT_EQ(V_chdir("nowhere"), -1);
  EXPECT_EQ(errno, ENOENT);

  // Null names fail at once.
  EXPECT_EQ(V_access(nullptr, 0), -1);
  EXPECT_EQ(V_open(nullptr, 0, 0), -1);
  EXPECT_EQ(V_fopen(nullptr, "r"), nullptr);
  EXPECT_EQ(V_freopen("x", "r", nullptr), nullptr);
  EXPECT_EQ(V_stat("x", nullptr), -1);
  EXPECT_EQ(V_unlink(nullptr), -1);
  EXPECT_EQ(V_chdir(nullptr), -1);
  EXPECT_EQ(V_creat(nullptr, 0), -1);
  EXPECT_EQ(V_locate(nullptr, 0), nullptr);
}

TEST_F(ViewPath, ChangingDirectoryEmptiesTheCurrentDirectoryCache) {
  ASSERT_EQ(chdir(work_.c_str()), 0);
  // A cached directory is planted by hand. The checks look at the first byte alone, since an empty
  // string is what marks the cache as unset.
  strcpy(gen_cwd_cache, "/stale");
  EXPECT_EQ(V_chdir("src"), 0);  // view paths off
  EXPECT_EQ(gen_cwd_cache[0], '\0');
  strcpy(gen_cwd_cache, "/stale");
  EXPECT_EQ(V_chdir("missing"), -1);  // also when the change fails
  EXPECT_EQ(gen_cwd_cache[0], '\0');
  start(2);
  strcpy(gen_cwd_cache, "/stale");
  EXPECT_EQ(V_chdir(".."), 0);
  EXPECT_EQ(gen_cwd_cache[0], '\0');
}

// ---- The node list and the switch variables ----------------------------------------

TEST(ViewPathList, EntriesAndDrivePrefixes) {
  // Relative entries are made absolute from here, so the expected nodes depend on where the test
  // runs.
  std::string here = currentDir();
  // Both ';' and ':' separate entries, except for a colon after a single letter at the start of an
  // entry, which is a drive. That is why "/w:/b" splits but "C:\work" does not. An empty entry in
  // the middle keeps its place as an empty node, while one at the end is dropped.
  struct Case {
    std::string list;
    std::vector<std::string> nodes;
  } cases[] = {
      {"C:\\work;D:\\base", {"C:/work", "D:/base"}},
      {"C:\\work:D:\\base", {"C:/work", "D:/base"}},
      {"c:/work;d:\\base\\", {"C:/work", "D:/base/"}},
      {"/w:/b;/c", {"/w", "/b", "/c"}},
      {"a;;b", {here + "/a", "", here + "/b"}},
      {"a;", {here + "/a"}},
      {"/w/../x", {"/x"}},
  };
  for (const Case &c : cases) EXPECT_EQ(nodes_of(c.list), c.nodes) << c.list;
}

TEST(ViewPathList, AtMost128NodesWithoutAMessage) {
  std::string list;
  // Builds "/n1;/n2;..." up to "/n130", two entries more than the table takes.
  for (int i = 1; i <= 130; ++i) list += (i > 1 ? ";/n" : "/n") + std::to_string(i);
  std::string others;
  std::vector<std::string> nodes = nodes_of(list, &others);
  ASSERT_EQ(nodes.size(), 128u);
  EXPECT_EQ(nodes.front(), "/n1");
  EXPECT_EQ(nodes.back(), "/n128");
  EXPECT_EQ(others, "5:Viewpathing support is ON (FAST).\n");  // no message about the rest
}

TEST(ViewPathList, LongListsAreKeptWhole) {
  // Entries well beyond a 1024-byte copy of the list, or of one node.
  std::string a = "/" + std::string(700, 'a');
  std::string b = "/" + std::string(700, 'b') + "/" + std::string(600, 'c');
  std::string c = "/" + std::string(300, 'd');
  // The second entry has 1 + 700 + 1 + 600 = 1302 characters and the whole list more than 2300, so
  // a fixed 1024-byte copy at either stage would cut it. Both separators are used on purpose.
  EXPECT_EQ(nodes_of(a + ";" + b + ":" + c), (std::vector<std::string>{a, b, c}));
}

TEST(ViewPathList, AlternateRoot) {
  std::string messages;
  // Node 1 is stored in canonical form, with the drive letter in upper case. Because that differs
  // from the text given, the given spelling is kept as a second root.
  EXPECT_EQ(nodes_of("c:/work;/b", &messages), (std::vector<std::string>{"C:/work", "/b"}));
  EXPECT_NE(messages.find("5:Using alternate root: c:/work\n"), std::string::npos) << messages;

  // The same text but for the separators is the same node.
  nodes_of("C:\\work;/b", &messages);
  EXPECT_EQ(messages.find("alternate root"), std::string::npos) << messages;
  nodes_of("/w/./x", &messages);
  EXPECT_NE(messages.find("5:Using alternate root: /w/./x\n"), std::string::npos) << messages;
  // A relative first entry also changes when it is made canonical, but it never becomes an
  // alternate root.
  nodes_of("relative/../y", &messages);
  EXPECT_EQ(messages.find("alternate root"), std::string::npos) << messages;

  // With QVR_VP_XSW set to 3, the differing spelling is reported and then not used.
  std::string ignored = in_child([] {
    ScopedEnv nvpath("NVPATH", "c:/work");
    ScopedEnv xsw("QVR_VP_XSW", "3");
    ScopedEnv debug("QVR_VP_DEBUG", "1");
    MessageCapture m;
    gen_viewpathing(2);
    return join(m.texts(kInfo));
  });
  EXPECT_NE(ignored.find("Ignoring alternate root: c:/work|"), std::string::npos) << ignored;
}

TEST(ViewPathList, NamesUnderTheAlternateRootMapLikeNode1) {
  TempDir tmp;
  std::string work = tmp.mkdirs("work");
  tmp.write("base/x.h", "x");
  std::string out = in_child([&] {
    ScopedEnv nvpath("NVPATH", tmp.path() + "/./work;" + tmp.path() + "/base");
    gen_viewpathing(2);
    // The same file is named once through the "/./" spelling and once through the canonical one;
    // both must give the same path below the root.
    std::string r = take(V_root_relative((tmp.path() + "/./work/sub/a.c").c_str())) + "|" +
                    take(V_root_relative((work + "/sub/a.c").c_str())) + "|";
    // x.h exists only in base, so the open succeeds only if the name under the alternate root is
    // recognised as lying in node 1.
    FILE *f = V_fopen((tmp.path() + "/./work/x.h").c_str(), "r");
    r += f ? "found" : "missing";
    if (f) fclose(f);
    return r;
  });
  EXPECT_EQ(out, "sub/a.c|sub/a.c|found");
}

TEST(ViewPathList, SwitchVariables) {
  // Each run gets its own child, makes the mode calls in order and returns the state, the outcome
  // of one write and the messages as a single string. A variable given as nullopt is unset.
  auto run = [](std::optional<std::string> off, std::optional<std::string> slow, std::vector<int> modes) {
    TempDir tmp;  // a fresh tree for each run: writing may make a directory
    tmp.mkdirs("work");
    tmp.mkdirs("base/only");
    std::string list = tmp.path() + "/work;" + tmp.path() + "/base";
    return in_child([&] {
      ScopedEnv nvpath("NVPATH", list);
      ScopedEnv debug("QVR_VP_DEBUG", "1");
      ScopedEnv off_env("QVR_VP_OFF", off);
      ScopedEnv slow_env("QVR_VP_SLOW", slow);
      MessageCapture m;
      for (int mode : modes) gen_viewpathing(mode);
      std::string r = "active=" + std::to_string(gen_viewpath_active()) + "|";
      // SLOW mode shows in the write rule: a new file in a directory that
      // only a deeper node holds.
      FILE *f = V_fopen((tmp.path() + "/work/only/new.txt").c_str(), "w");
      r += f ? "written|" : "refused|";
      if (f) fclose(f);
      // The "Adding" messages are left out because they contain the temporary paths, which change
      // from run to run.
      for (const testsupport::MessageCapture::Message &msg : m.messages())
        if (msg.text.rfind("Adding", 0) != 0) r += std::to_string(msg.code) + ":" + msg.text + "|";
      return r;
    });
  };
  EXPECT_EQ(run(std::nullopt, std::nullopt, {2}), "active=1|refused|5:Viewpathing support is ON (FAST).|");
  EXPECT_EQ(run(std::nullopt, "1", {2}),
            "active=1|written|5:Disabling FAST viewpathing mode \n\tbecause environment variable (QVR_VP_SLOW) is "
            "set.|5:Viewpathing support is ON (SLOW).|");
  EXPECT_EQ(run("1", std::nullopt, {2}),
            "active=0|refused|5:Disabling viewpathing mode \n\tbecause environment variable (QVR_VP_OFF) is "
            "set.|5:Viewpathing support is OFF.|");
  // A further call while active changes only the mode.
  EXPECT_EQ(run(std::nullopt, std::nullopt, {2, 1}),
            "active=1|written|5:Viewpathing support is ON (FAST).|5:Viewpathing support is ON (SLOW).|");
  // Once off, off for good.
  EXPECT_EQ(run(std::nullopt, std::nullopt, {2, 0, 2}),
            "active=0|refused|5:Viewpathing support is ON (FAST).|5:Viewpathing support is OFF.|5:Viewpathing "
            "support is ON (FAST).|");
  // A first call with 0 has the same lasting effect. The later call still prints that support is
  // ON, but the state stays 0 and the write is refused, so the message alone doesn't show the
  // state.
  EXPECT_EQ(run(std::nullopt, std::nullopt, {0, 2}),
            "active=0|refused|5:Viewpathing support is OFF.|5:Viewpathing support is ON (FAST).|");
  // An illegal mode is not ignored: it reports an error and then switches view paths off, even
  // though they were active.
  EXPECT_EQ(run(std::nullopt, std::nullopt, {2, 5}),
            "active=0|refused|5:Viewpathing support is ON (FAST).|3:Illegal viewpath option passed to "
            "gen_viewpathing|5:Viewpathing support is OFF.|");
}

TEST(ViewPathList, ReadingTheListKeepsTheCallersErrorNumber) {
  std::string out = in_child([] {
    ScopedEnv nvpath("NVPATH", "/w;/b");
    // Makes the directory query fail while the list is being read, which would leave EACCES in
    // errno if the caller's value were not put back.
    plat_path_table()->getcwd = [](char *, size_t) -> char * {
      errno = EACCES;
      return nullptr;
    };
    errno = 1234;
    gen_viewpathing(2);
    // Saved at once, since the calls that follow may set errno themselves.
    int err = errno;
    plat_path_reset();
    // Without a current directory only absolute names are mapped.
    return std::to_string(err) + "|" + std::to_string(gen_viewpath_active()) + "|" + take(V_root_relative("/w/x")) +
           "|" + take(V_root_relative("x"));
  });
  EXPECT_EQ(out, "1234|1|x|(null)");
}

TEST(ViewPathList, DebugMessagesOnlyWithQvrVpDebug) {
  std::string out = in_child([] {
    ScopedEnv nvpath("NVPATH", "/w;/b");
    ScopedEnv debug("QVR_VP_DEBUG", std::nullopt);
    MessageCapture m;
    gen_viewpathing(2);
    // An illegal mode, to show that errors appear without the debug variable while the code 5
    // reports do not.
    gen_viewpathing(7);
    return join(m.texts(kInfo)) + "#" + join(m.texts(kError));
  });
  EXPECT_EQ(out, "#Illegal viewpath option passed to gen_viewpathing|");
}

TEST(ViewPathList, NodeListHelpers) {
  // Each value is read in its own child because the variable is looked up only once per process.
  EXPECT_EQ(in_child([] {
              ScopedEnv nvpath("NVPATH", "/from/nvpath");
              return std::string(V_get_nvpath());
            }),
            "/from/nvpath");
  EXPECT_EQ(in_child([] {
              ScopedEnv nvpath("NVPATH", "");
              return std::string(V_get_nvpath() ? "set" : "unset");
            }),
            "unset");
  MessageCapture m;
  int count = 5;
  // The count is set to 0 even though the call fails, and a null count is accepted. Each call
  // reports its own error.
  EXPECT_EQ(gen_getviewpathnodes(&count, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(gen_getviewpathnodes(nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(m.texts(kError), (std::vector<std::string>(2, "[gen_getviewpathnodes]: not implemented")));

  char buffer[1024];
  EXPECT_EQ(V_resolve_node(nullptr, buffer), nullptr);
  EXPECT_EQ(V_resolve_node("x", nullptr), nullptr);
  // The result is written into the caller's 1024-byte buffer, and that same pointer comes back.
  EXPECT_EQ(V_resolve_node("/a/b/../c", buffer), buffer);
  EXPECT_STREQ(buffer, "/a/c");  // a full path while view paths are off
  EXPECT_EQ(std::string(V_resolve_node("rel", buffer)), currentDir() + "/rel");
  std::string huge = "/" + std::string(2000, 'h');
  // Filled with a letter first, so that a missing NUL would show in strlen. The 2001 characters
  // must be cut to 1023 plus the NUL.
  memset(buffer, 'z', sizeof buffer);
  V_resolve_node(huge.c_str(), buffer);
  EXPECT_EQ(strlen(buffer), 1023u);

  // The list ends at the null pointer. The parts are joined as they are, with no separator added,
  // so "b", "" and "c" give "bc".
  const char *parts[] = {"/a", "/", "b", "", "c", nullptr};
  EXPECT_EQ(take(V_strcpy_list(parts)), "/a/bc");
  EXPECT_EQ(V_strcpy_list(nullptr), nullptr);
}

// ---- A file that only a deeper node holds ------------------------------------------

TEST_F(ViewPath, FileOnlyInADeeperNode) {
  tmp_.write("base/src/x.h", "deeper x");
  // The group bits matter below, where the mode of the copied file is checked against them.
  ASSERT_EQ(chmod((base_ + "/src/x.h").c_str(), 0640), 0);
  start(2);
  const std::string local = work_ + "/src/x.h";

  EXPECT_EQ(V_access("x.h", 4), 0);
  EXPECT_EQ(V_access("x.h", 0), 0);
  EXPECT_EQ(V_access("x.h", 2), 0);  // it could be copied up ...
  EXPECT_FALSE(exists(local));       // ... but nothing is
  EXPECT_EQ(V_access_nowrite("x.h", 6), 0);
  errno = 0;
  // Asking for write access succeeds for x.h only because some node holds it; a name in no node
  // fails like any missing file.
  EXPECT_EQ(V_access("y.h", 2), -1);
  EXPECT_EQ(errno, ENOENT);

  FILE *f = V_fopen("x.h", "r");
  ASSERT_NE(f, nullptr);
  char buf[32] = {};
  EXPECT_EQ(fread(buf, 1, sizeof buf, f), 8u);
  EXPECT_STREQ(buf, "deeper x");
  fclose(f);
  EXPECT_FALSE(exists(local));

  gen_statbuf st;
  ASSERT_EQ(V_stat("x.h", &st), 0);
  EXPECT_EQ(st.size64, 8);
  EXPECT_EQ(gen_vfilesize("x.h"), 8);
  EXPECT_EQ(gen_filesize("x.h"), -1);  // the plain status sees no local file

  errno = 0;
  // Removal reaches the local file only. A name that just a deeper node holds is refused with
  // EPERM, not ENOENT, and the shared file stays.
  EXPECT_EQ(V_unlink("x.h"), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_TRUE(exists(base_ + "/src/x.h"));

  // Updating copies it up first, with its permission bits plus write.
  f = V_fopen("x.h", "r+");
  ASSERT_NE(f, nullptr);
  fputs("LOCAL", f);
  fclose(f);
  struct stat copied;
  ASSERT_EQ(stat(local.c_str(), &copied), 0);
  // 0640 with write added is 0660, and clearing 0022 leaves 0640.
  EXPECT_EQ(copied.st_mode & 0777, 0660u & ~0022u);
  // "r+" does not truncate, so the five letters of "LOCAL" replace "deepe" and the rest of the
  // copied text stays.
  EXPECT_EQ(testsupport::readFile(local), "LOCALr x");
  EXPECT_EQ(testsupport::readFile(base_ + "/src/x.h"), "deeper x");
  // Now the local file is the one every operation sees.
  ASSERT_EQ(V_stat("x.h", &st), 0);
  // The inode number proves that the status now comes from the copy and not from the file in base.
  EXPECT_EQ(st.ino, static_cast<uint64_t>(copied.st_ino));
  EXPECT_EQ(V_unlink("x.h"), 0);
  EXPECT_FALSE(exists(local));
}

TEST_F(ViewPath, ExecuteBitIsTestedAsRead) {
  tmp_.write("base/src/tool", "t");
  start(2);
  // Static, because a lambda without captures can still use it, and only such a lambda converts to
  // the table's function pointer.
  static std::vector<int> modes;
  plat_path_table()->access = [](const char *, int mode) {
    modes.push_back(mode);
    errno = ENOENT;
    return -1;
  };
  EXPECT_EQ(V_access("tool", 1), -1);
  // 3 is execute (1) plus write (2). With execute turned into read (4), the system call sees 4 + 2
  // = 6.
  EXPECT_EQ(V_access("tool", 3), -1);
  plat_path_reset();
  // The local attempt and node 2, each with the read bit for execute; with
  // the write bit, the existence test through the view path follows.
  EXPECT_EQ(modes, (std::vector<int>{4, 4, 6, 0, 0}));
}

TEST_F(ViewPath, LookupStopsAtAnErrorOtherThanAbsence) {
  tmp_.write("base/src/x.h", "x");
  // Three nodes, the middle one without a directory on disk: a missing node counts as absence, and
  // the search goes on to base.
  nvpath_ = std::make_unique<ScopedEnv>("NVPATH", work_ + ";" + tmp_.file("missing") + ";" + base_);
  ASSERT_EQ(chdir((work_ + "/src").c_str()), 0);
  gen_viewpathing(2);
  EXPECT_EQ(take(V_locate("x.h", V_LOCATE)), base_ + "/src/x.h");  // node 2 is skipped
  static std::string denied;
  denied = tmp_.file("missing/src/x.h");
  plat_path_table()->access = [](const char *path, int mode) {
    // Only the one name in the missing node is refused; other names go to the real call, so the
    // local attempt still ends in plain absence.
    if (denied == path) {
      errno = EACCES;
      return -1;
    }
    return access(path, mode);
  };
  // A node that holds the name but refuses it is taken: the open then
  // reports the refusal instead of a deeper file.
  EXPECT_EQ(take(V_locate("x.h", V_LOCATE)), denied);
  errno = 0;
  EXPECT_EQ(V_access("x.h", 4), -1);
  EXPECT_EQ(errno, EACCES);
  plat_path_reset();
}

TEST_F(ViewPath, NamesOutsideNode1AreNotLookedUp) {
  tmp_.write("base/x.h", "x");
  // work2 shares its first letters with work. A comparison by prefix alone would place this file
  // in node 1.
  tmp_.write("work2/x.h", "");
  start(2);
  // The match must end at a separator or at the end of the name, so "work2" is outside, and so is
  // a name one letter shorter than the node.
  EXPECT_EQ(take(V_root_relative((work_ + "2/x.h").c_str())), "(null)");
  EXPECT_EQ(take(V_root_relative(work_.substr(0, work_.size() - 1).c_str())), "(null)");
  EXPECT_EQ(take(V_root_relative((work_ + "/x.h").c_str())), "x.h");
  // The node itself maps to ".", with or without trailing separators, and never to an empty
  // string.
  EXPECT_EQ(take(V_root_relative(work_.c_str())), ".");
  EXPECT_EQ(take(V_root_relative((work_ + "//").c_str())), ".");
  // Relative names are joined to the current directory work/src and reduced before the comparison,
  // so "../x.h" is x.h directly under the node.
  EXPECT_EQ(take(V_root_relative("../x.h")), "x.h");
  EXPECT_EQ(take(V_root_relative("..\\src\\..\\x.h")), "x.h");
  EXPECT_EQ(take(V_root_relative("x.h")), "src/x.h");
  // Letter case and separator kind do not matter in the comparison.
  std::string upper = work_;
  for (char &c : upper) c = static_cast<char>(toupper(c));
  EXPECT_EQ(take(V_root_relative((upper + "\\x.h").c_str())), "x.h");
  // A name outside node 1 is handed back unchanged and no other node is tried.
  EXPECT_EQ(take(V_locate((work_ + "2/x.h").c_str(), V_LOCATE)), work_ + "2/x.h");
}

TEST(ViewPathNodes, NodeEndingInASeparatorHoldsWhatFollowsIt) {
  TempDir tmp;
  tmp.write("base/x.h", "x");
  std::string out = in_child([&] {
    // Node 1 already ends in '/', so the match must not ask for another separator after it;
    // otherwise nothing would lie under this node.
    ScopedEnv nvpath("NVPATH", tmp.path() + "/work/;" + tmp.path() + "/base");
    gen_viewpathing(2);
    return take(V_root_relative((tmp.path() + "/work/x.h").c_str())) + "|" +
           take(V_root_relative((tmp.path() + "/work/").c_str())) + "|" +
           take(V_locate((tmp.path() + "/work/x.h").c_str(), V_LOCATE));
  });
  EXPECT_EQ(out, "x.h|.|" + tmp.path() + "/base/x.h");
}

TEST_F(ViewPath, CaretNames) {
  tmp_.write("base/include/a.h", "a");
  start(2);
  ASSERT_EQ(chdir("/"), 0);  // the caret does not depend on the current directory
  EXPECT_EQ(take(V_locate("^/include/a.h", V_LOCATE)), base_ + "/include/a.h");
  EXPECT_EQ(take(V_locate("^//include/a.h", V_LOCATE)), base_ + "/include/a.h");
  // The caret stands for the root of node 1, so alone or with just a slash it gives that
  // directory.
  EXPECT_EQ(take(V_locate("^", V_LOCATE)), work_);
  EXPECT_EQ(take(V_locate("^/", V_LOCATE)), work_);
  EXPECT_EQ(V_access("^/include/a.h", 4), 0);
  gen_statbuf st;
  EXPECT_EQ(V_stat("^/include/a.h", &st), 0);
  errno = 0;
  // Caret names follow the same removal rule: the file is found, but only in base, so it can't be
  // removed.
  EXPECT_EQ(V_unlink("^/include/a.h"), -1);
  EXPECT_EQ(errno, EPERM);
  // Only '/' may follow the caret.
  EXPECT_EQ(take(V_locate("^\\include\\a.h", V_LOCATE)), "^\\include\\a.h");
  EXPECT_EQ(take(V_locate("^x", V_LOCATE)), "^x");
  EXPECT_EQ(V_chdir("^/src"), 0);
  EXPECT_EQ(currentDir(), work_ + "/src");
}

// ---- Opening by mode in FAST and SLOW -------------------------------------------------

struct OpenCase {
  const char *mode;
  bool copied;  // the deeper file was copied up first
};

void expect_stream_modes(const std::string &local, const std::string &deeper, const std::vector<OpenCase> &cases) {
  for (const OpenCase &c : cases) {
    // Each row starts with the deeper file only. A copy left from the row before would hide
    // whether this mode makes one.
    unlink(local.c_str());
    FILE *f = V_fopen("x.h", c.mode);
    ASSERT_NE(f, nullptr) << c.mode << ": " << strerror(errno);
    fclose(f);
    // For a copied file only its existence is tested, because "w+" empties the copy again as it
    // opens. Writing modes without a copy are not checked for a local file, since the open creates
    // one anyway.
    if (c.copied) {
      EXPECT_TRUE(exists(local)) << c.mode;
    } else if (c.mode[0] == 'r') {
      EXPECT_FALSE(exists(local)) << c.mode;
    }
    // Whatever the mode does locally, the file in the deeper node must keep its contents.
    EXPECT_EQ(testsupport::readFile(deeper), "deeper") << c.mode;
  }
}

TEST_F(ViewPath, StreamModesChooseTheLookupFast) {
  tmp_.write("base/src/x.h", "deeper");
  start(2);
  const std::string local = work_ + "/src/x.h";
  // In FAST mode an 'a' or a '+' brings the copy first, wherever the 'b' stands in the mode, as
  // "ab+" shows.
  expect_stream_modes(
      local, base_ + "/src/x.h",
      {{"r", false}, {"rb", false}, {"rt", false}, {"a", true}, {"r+", true}, {"w+", true}, {"ab+", true}});
  // w writes the name as it is: a new, empty local file.
  unlink(local.c_str());
  FILE *f = V_fopen("x.h", "wb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(testsupport::readFile(local), "");
}

TEST_F(ViewPath, StreamModesChooseTheLookupSlow) {
  tmp_.write("base/src/x.h", "deeper");
  start(1);
  const std::string local = work_ + "/src/x.h";
  // SLOW mode copies for a plain "w" as well, although opening then empties the copy.
  expect_stream_modes(local, base_ + "/src/x.h", {{"r", false}, {"w", true}, {"wb", true}, {"a", true}});
}

TEST_F(ViewPath, OpenFlagsChooseTheLookup) {
  tmp_.write("base/src/x.h", "deeper");
  start(2);
  const std::string local = work_ + "/src/x.h";
  struct Case {
    int flags;
    bool copied;
  } cases[] = {
      {PLAT_O_RDONLY, false},
      {PLAT_O_RDWR, true},
      {PLAT_O_WRONLY | PLAT_O_APPEND, true},
      {PLAT_O_WRONLY | PLAT_O_CREAT, false},  // as is in FAST mode
  };
  for (const Case &c : cases) {
    // Removes the file the row before may have left, so the contents read below come from this
    // open alone.
    unlink(local.c_str());
    int fd = V_open("x.h", c.flags, PLAT_S_IREAD | PLAT_S_IWRITE);
    ASSERT_GE(fd, 0) << c.flags;
    close(fd);
    // Not copied: no local file (reading), or a new empty one (writing).
    EXPECT_EQ(testsupport::readFile(local) == std::optional<std::string>("deeper"), c.copied) << c.flags;
  }
  unlink(local.c_str());
  gen_viewpathing(1);
  // Without the create flag this open can succeed only on a file that is already there, so success
  // alone shows that the copy came first.
  int fd = V_open("x.h", PLAT_O_WRONLY, 0);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(testsupport::readFile(local), "deeper");  // SLOW copies up first
}

TEST_F(ViewPath, NewFileInADirectoryOnlyADeeperNodeHolds) {
  tmp_.mkdirs("base/src/gen");
  start(2);
  errno = 0;
  EXPECT_EQ(V_fopen("gen/new.c", "w"), nullptr);  // FAST: the name as it is
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(exists(work_ + "/src/gen"));
  // Switching the mode while view paths are active takes effect at once and leaves the node list
  // alone.
  gen_viewpathing(1);
  FILE *f = V_fopen("gen/new.c", "w");  // SLOW makes the local directory
  ASSERT_NE(f, nullptr) << strerror(errno);
  fclose(f);
  EXPECT_TRUE(exists(work_ + "/src/gen/new.c"));
  EXPECT_FALSE(exists(base_ + "/src/gen/new.c"));

  // Creating makes the missing local directory in either mode.
  tmp_.mkdirs("base/src/more");
  gen_viewpathing(2);
  int fd = V_creat("more/made.c", 0777);
  ASSERT_GE(fd, 0) << strerror(errno);
  close(fd);
  struct stat st;
  ASSERT_EQ(stat((work_ + "/src/more/made.c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // only the read and write bits count
  errno = 0;
  // No node holds this directory, so there is nothing to mirror locally and the plain error comes
  // back.
  EXPECT_EQ(V_creat("nowhere/made.c", 0777), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(ViewPath, CopyUpMessagesInDebugMode) {
  tmp_.write("base/src/x.h", "deeper");
  switches_.push_back(std::make_unique<ScopedEnv>("QVR_VP_DEBUG", "1"));
  start(2);
  // The capture starts after start(2), so the node and mode messages are not in it.
  MessageCapture m;
  FILE *f = V_fopen("x.h", "r");
  ASSERT_NE(f, nullptr);
  fclose(f);
  f = V_fopen("x.h", "a");
  ASSERT_NE(f, nullptr);
  fclose(f);
  // Reading reports only the file found. Appending reports the same lookup and then the copy,
  // named as the caller wrote it.
  EXPECT_EQ(m.texts(kInfo), (std::vector<std::string>{"Located file: " + base_ + "/src/x.h",
                                                      "Located file: " + base_ + "/src/x.h", "Copied file to x.h"}));
}

TEST_F(ViewPath, CopyUpOfALocalFileLeavesItAlone) {
  tmp_.write("work/src/x.h", "local");
  tmp_.write("base/src/x.h", "deeper");
  start(2);
  // A file already in node 1 counts as success without any copying, so local changes are never
  // overwritten from a deeper node.
  EXPECT_EQ(V_copy_up("x.h"), 0);
  EXPECT_EQ(testsupport::readFile(work_ + "/src/x.h"), "local");
  errno = 0;
  EXPECT_EQ(V_copy_up("none.h"), -1);
  EXPECT_FALSE(exists(work_ + "/src/none.h"));
  EXPECT_EQ(V_copy_up(nullptr), -1);
}

TEST_F(ViewPath, CopyUpIsWritableByItsOwnerAndNeverByOthers) {
  struct Case {
    unsigned source;
    unsigned copy;
  };
  // Seen with a umask of 0, so that only the copy-up's own bits count.
  const Case cases[] = {{0444, 0644}, {0400, 0600}, {0755, 0755}, {0664, 0664}, {0666, 0664}, {0777, 0775}};
  const mode_t saved = umask(0);
  start(2);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.source));
    // to_string writes the mode in decimal, so 0444 becomes "m292.h". What matters is that each
    // row has its own name and meets no earlier copy.
    const std::string name = "m" + std::to_string(c.source) + ".h";
    const std::string deeper = tmp_.write("base/src/" + name, "deeper");
    ASSERT_EQ(chmod(deeper.c_str(), c.source), 0);
    ASSERT_EQ(V_copy_up(name.c_str()), 0);
    struct stat copied;
    ASSERT_EQ(stat((work_ + "/src/" + name).c_str(), &copied), 0);
    // The expected mode is the source's with owner write added and write for others removed. 0444
    // becomes 0644, and 0777 becomes 0775; group write is kept where the source has it but never
    // added.
    EXPECT_EQ(copied.st_mode & 0777, c.copy);
  }
  // The umask belongs to the whole process, so it has to be put back for the tests that follow.
  umask(saved);
}

TEST_F(ViewPath, CopyUpDoesNotFollowALinkAtTheLocalName) {
  tmp_.write("base/src/x.h", "deeper");
  const std::string victim = tmp_.file("victim.h");
  ASSERT_EQ(symlink(victim.c_str(), (work_ + "/src/x.h").c_str()), 0);  // dangling
  start(2);
  EXPECT_EQ(V_copy_up("x.h"), -1);
  EXPECT_FALSE(exists(victim));  // nothing written through the link
  // The link is left as it was, not removed as a partial copy.
  char target[4096] = {};
  ASSERT_GT(readlink((work_ + "/src/x.h").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), victim);
  // An update through the view path does not write through it either.
  FILE *f = V_fopen("x.h", "r+");
  // Whether the open succeeds is left open; only the link's target is checked.
  if (f) fclose(f);
  EXPECT_FALSE(exists(victim));
}

// ---- Failing calls in the copy-up --------------------------------------------------

int g_failures = 0;
// Set to 0 before each use. It counts failed calls as well as real ones.
int g_calls = 0;
int g_errno = EINVAL;
// Fails the first g_failures calls with g_errno and then reads for real. A negative count never
// lets a call through.
long failing_read(int fd, void *buf, size_t n) {
  ++g_calls;
  if (g_failures < 0 || g_calls <= g_failures) {
    errno = g_errno;
    return -1;
  }
  return read(fd, buf, n);
}
// Uses the same counters as failing_read, so a test should install only one of the two at a time
// for the counts to mean anything.
long failing_write(int fd, const void *buf, size_t n) {
  ++g_calls;
  if (g_failures < 0 || g_calls <= g_failures) {
    errno = g_errno;
    return -1;
  }
  return write(fd, buf, n);
}

TEST_F(ViewPath, CopyUpRepeatsAFailedReadOrWriteABoundedNumberOfTimes) {
  tmp_.write("base/src/x.h", "deeper");
  start(2);
  const std::string local = work_ + "/src/x.h";
  struct Case {
    bool read;
    int err;
    int failures;  // -1: every call
    int result;
    int calls;  // of the failing function
  } cases[] = {
      {true, EINVAL, 10, 0, 12},                           // 10 repetitions, then the data, then the end
      {true, EINVAL, 11, -1, 11},                          // the 11th failure stands
      {true, EINVAL, -1, -1, 11},                          // never an endless loop
      {true, EINTR, 10, 0, 12},    {true, EIO, 1, -1, 1},  // other errors are not repeated
      {false, EINVAL, 10, 0, 11},                          // 10 repetitions, then the write
      {false, EINVAL, -1, -1, 11}, {false, ENOSPC, 1, -1, 1},
  };
  for (const Case &c : cases) {
    unlink(local.c_str());
    g_failures = c.failures;
    g_calls = 0;
    g_errno = c.err;
    if (c.read)
      plat_io_table()->read = failing_read;
    else
      plat_io_table()->write = failing_write;
    int result = V_copy_up("x.h");
    // errno is saved before the reset and the checks, which may change it.
    int err = errno;
    plat_io_reset();
    EXPECT_EQ(result, c.result) << c.read << " " << c.err << " " << c.failures;
    EXPECT_EQ(g_calls, c.calls) << c.read << " " << c.err << " " << c.failures;
    if (c.result == 0) {
      EXPECT_EQ(testsupport::readFile(local), "deeper");
    } else {
      EXPECT_FALSE(exists(local));  // no partial copy is left
      EXPECT_EQ(err, c.err);
    }
  }
}

// Writes all but the last byte of a longer block and reports success for that. It sets no error,
// so the ENOSPC expected below must come from the copy-up itself.
long short_write(int fd, const void *buf, size_t n) { return write(fd, buf, n > 1 ? n - 1 : n); }
int g_close_calls = 0;
// Closes the descriptor for real in each call, so none leaks, and only then reports a failure for
// the first one.
int failing_first_close(int fd) {
  close(fd);
  if (++g_close_calls > 1) return 0;
  errno = EIO;  // the target's close, where a delayed write fails
  return -1;
}

TEST_F(ViewPath, CopyUpFailsOnAShortWriteOrAFailedClose) {
  tmp_.write("base/src/x.h", "deeper");
  start(2);
  const std::string local = work_ + "/src/x.h";
  plat_io_table()->write = short_write;
  errno = 0;
  EXPECT_EQ(V_copy_up("x.h"), -1);
  EXPECT_EQ(errno, ENOSPC);
  plat_io_reset();
  EXPECT_FALSE(exists(local));

  g_close_calls = 0;
  plat_io_table()->close = failing_first_close;
  errno = 0;
  EXPECT_EQ(V_copy_up("x.h"), -1);
  EXPECT_EQ(errno, EIO);
  plat_io_reset();
  EXPECT_EQ(g_close_calls, 2);  // both descriptors closed
  EXPECT_FALSE(exists(local));
  // With the real calls back the same copy works, so the two failures left nothing behind that
  // would block a new attempt.
  EXPECT_EQ(V_copy_up("x.h"), 0);
  EXPECT_EQ(testsupport::readFile(local), "deeper");
}

int (*g_real_fstat)(int, plat_stat_record *) = nullptr;
// Keeps the real status and changes only the size, to 5 * 2^30 bytes, which does not fit in 32
// bits.
int huge_fstat(int fd, plat_stat_record *out) {
  int r = g_real_fstat(fd, out);
  out->size = int64_t{5} << 30;
  return r;
}

TEST_F(ViewPath, CopyUpTakesFilesOfAnySize) {
  tmp_.write("base/src/x.h", "deeper");
  start(2);
  // The status of a source of 4 GiB or more still gives its mode.
  g_real_fstat = plat_file_table()->fstat;
  // The real function must be saved before this line, since the replacement calls it for the other
  // fields.
  plat_file_table()->fstat = huge_fstat;
  int result = V_copy_up("x.h");
  plat_file_reset();
  EXPECT_EQ(result, 0);
  // The copy is right although the status claimed 5 GiB: the data read decides the length, not the
  // reported size.
  EXPECT_EQ(testsupport::readFile(work_ + "/src/x.h"), "deeper");
}

TEST_F(ViewPath, FailedCopyUpIsReportedInDebugModeAndTheOpenGoesOn) {
  tmp_.write("base/src/x.h", "deeper");
  switches_.push_back(std::make_unique<ScopedEnv>("QVR_VP_DEBUG", "1"));
  start(2);
  // Each read fails, and EIO is not among the errors that are repeated, so the copy gives up at
  // once.
  g_failures = -1;
  g_calls = 0;
  g_errno = EIO;
  plat_io_table()->read = failing_read;
  MessageCapture m;
  // The copy fails; "a" then makes a new local file, as the flags ask.
  FILE *f = V_fopen("x.h", "a");
  plat_io_reset();
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_TRUE(m.has(kPerror, "Unable to copy file to x.h"));
  // The file is empty: the partial copy was removed, and the append mode then created a new one
  // without the deeper text.
  EXPECT_EQ(testsupport::readFile(work_ + "/src/x.h"), "");
}

// ---- Interrupted opening calls --------------------------------------------------------

int g_interrupts = 0;
int g_open_calls = 0;
// The counter goes up on each attempt, failed or not, so afterwards it holds the number of calls
// made.
int interrupted_open(const char *path, int flags, int mode) {
  if (++g_open_calls <= g_interrupts) {
    errno = EINTR;
    return -1;
  }
  return open(path, flags, mode);
}
FILE *interrupted_fopen(const char *path, const char *mode) {
  if (++g_open_calls <= g_interrupts) {
    errno = EINTR;
    return nullptr;
  }
  return fopen(path, mode);
}
FILE *interrupted_freopen(const char *path, const char *mode, FILE *stream) {
  if (++g_open_calls <= g_interrupts) {
    errno = EINTR;
    return nullptr;
  }
  return freopen(path, mode, stream);
}

TEST_F(ViewPath, InterruptedOpeningCallsAreRepeatedTenTimes) {
  tmp_.write("base/src/x.h", "deeper");
  std::string plain = tmp_.write("plain.txt", "plain");
  plat_path_table()->open = interrupted_open;
  plat_path_table()->fopen = interrupted_fopen;
  plat_path_table()->freopen = interrupted_freopen;
  // The pass without view paths has to come first, because start leaves them on for the rest of
  // the test.
  for (bool view : {false, true}) {
    if (view) start(2);
    const char *name = view ? "x.h" : plain.c_str();
    for (int interrupts : {0, 1, 10, 11}) {
      const bool opens = interrupts <= 10;
      // One attempt and ten repetitions make 11 calls at most. With 10 interruptions the 11th call
      // succeeds; with 11 it fails, and no 12th follows. Both cases therefore count 11.
      const int calls = opens ? interrupts + 1 : 11;
      struct Call {
        const char *what;
        std::function<bool()> run;
      } calls_of[] = {
          {"V_open",
           [&] {
             int fd = V_open(name, PLAT_O_RDONLY, 0);
             if (fd >= 0) close(fd);
             return fd >= 0;
           }},
          {"V_fopen",
           [&] {
             FILE *f = V_fopen(name, "r");
             if (f) fclose(f);
             return f != nullptr;
           }},
          {"gen_raw_open",
           [&] {
             int fd = gen_raw_open(plain.c_str(), PLAT_O_RDONLY, 0);
             if (fd >= 0) close(fd);
             return fd >= 0;
           }},
          {"gen_raw_fopen",
           [&] {
             FILE *f = gen_raw_fopen(plain.c_str(), "r");
             if (f) fclose(f);
             return f != nullptr;
           }},
          {"gen_raw_creat",
           [&] {
             // Only open, fopen and freopen are replaced, so the counted calls show that creating
             // goes through the table's open.
             int fd = gen_raw_creat(tmp_.file("c").c_str(), 0600);
             if (fd >= 0) close(fd);
             return fd >= 0;
           }},
          {"V_freopen",
           [&] {
             // Opened with the library call directly, so this step is neither interrupted nor
             // counted.
             FILE *f = fopen(plain.c_str(), "r");
             FILE *g = V_freopen(name, "r", f);
             // When every attempt was interrupted, the replacement returned before it touched f,
             // which is then still open and must be closed here. After a success the stream is g.
             fclose(g ? g : f);
             return g != nullptr;
           }},
      };
      for (const Call &c : calls_of) {
        g_interrupts = interrupts;
        g_open_calls = 0;
        errno = 0;
        EXPECT_EQ(c.run(), opens) << c.what << " " << interrupts << " view " << view;
        EXPECT_EQ(g_open_calls, calls) << c.what << " " << interrupts << " view " << view;
        if (!opens) {
          EXPECT_EQ(errno, EINTR) << c.what;
        }
      }
    }
  }
  plat_path_reset();
}

// ---- Directory changes -------------------------------------------------------------

TEST_F(ViewPath, ChangingIntoADirectoryOnlyADeeperNodeHolds) {
  tmp_.mkdirs("base/src/sub/deep");
  tmp_.write("base/src/file", "f");
  start(2);
  // Only base holds this directory. It is made in node 1 first, so that the process can really
  // move there.
  EXPECT_EQ(V_chdir("sub"), 0);
  EXPECT_EQ(currentDir(), work_ + "/src/sub");
  struct stat st;
  ASSERT_EQ(stat((work_ + "/src/sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);  // 0777 less the umask
  // The virtual current directory moved along: relative names map from it.
  EXPECT_EQ(take(V_root_relative("x.c")), "src/sub/x.c");
  // The second step starts from the directory just made, so each level is looked up in the nodes
  // and created in turn.
  EXPECT_EQ(V_chdir("deep"), 0);
  EXPECT_EQ(currentDir(), work_ + "/src/sub/deep");
  EXPECT_EQ(V_chdir("../.."), 0);
  EXPECT_EQ(take(V_root_relative("x.c")), "src/x.c");

  errno = 0;
  // A name that a deeper node holds as a plain file gives ENOTDIR, and no local directory is made
  // for it.
  EXPECT_EQ(V_chdir("file"), -1);
  EXPECT_EQ(errno, ENOTDIR);
  errno = 0;
  EXPECT_EQ(V_chdir("nowhere"), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(V_chdir(""), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(V_chdir(work_.c_str()), 0);
  EXPECT_EQ(take(V_root_relative("x.c")), "x.c");
}

TEST_F(ViewPath, ChangingDirectoryFailsWithEpermWhenTheLocalOneCannotBeMade) {
  tmp_.mkdirs("base/src/sub");
  start(2);
  // Creation fails with EACCES, yet the caller must see EPERM: the error is a fixed one and not
  // the system's own.
  plat_path_table()->mkdir = [](const char *, int) {
    errno = EACCES;
    return -1;
  };
  errno = 0;
  EXPECT_EQ(V_chdir("sub"), -1);
  EXPECT_EQ(errno, EPERM);
  plat_path_reset();
  // A failed change leaves the process where it was.
  EXPECT_EQ(currentDir(), work_ + "/src");
}

TEST_F(ViewPath, ADriveCurrentDirectoryFindsNothingInTheNodes) {
  tmp_.mkdirs("base/src/sub");
  start(2);
  // Sets only the directory that names are mapped from. The process itself stays in work/src.
  V_set_vcwd("C:\\work\\src");
  // No absolute '/'-path can be made of it: the directory is in no node,
  // and the process goes on.
  errno = 0;
  EXPECT_EQ(V_chdir("sub"), -1);
  EXPECT_EQ(errno, ENOENT);
  gen_statbuf st;
  errno = 0;
  EXPECT_EQ(V_stat_in_nodes("sub", &st), -1);
  EXPECT_EQ(errno, ENOENT);
  // Putting the right directory back is enough for the same change to work again, so the failure
  // left no lasting state.
  V_set_vcwd((work_ + "/src").c_str());
  EXPECT_EQ(V_chdir("sub"), 0);
}

TEST_F(ViewPath, StatInNodes) {
  tmp_.mkdirs("base/src/sub");
  start(2);
  gen_statbuf st;
  ASSERT_EQ(V_stat_in_nodes("sub", &st), 0);
  // 0xF000 masks the file type out of the mode, and 0x4000 is the value for a directory.
  EXPECT_EQ(st.mode & 0xF000u, 0x4000u);
  // There is no directory x. "x/.." is removed from the text before any lookup, so it need not
  // exist.
  ASSERT_EQ(V_stat_in_nodes("./x/../sub/", &st), 0);
  ASSERT_EQ(V_stat_in_nodes("..\\src\\sub", &st), 0);
  ASSERT_EQ(V_stat_in_nodes((work_ + "/src/sub").c_str(), &st), 0);
  ASSERT_EQ(V_stat_in_nodes("^/src/sub", &st), 0);
  // Joined names longer than any fixed buffer of 1024 bytes.
  std::string deep = "sub";
  // Six parts of 220 letters, each with a slash, add 1326 characters to "sub". Each part stays
  // below the common limit of 255 for a single name.
  for (int i = 0; i < 6; ++i) deep += "/" + std::string(220, static_cast<char>('a' + i));
  tmp_.mkdirs("base/src/" + deep);
  ASSERT_GT((work_ + "/src/" + deep).size(), 1200u);
  ASSERT_EQ(V_stat_in_nodes(deep.c_str(), &st), 0);
  EXPECT_EQ(st.mode & 0xF000u, 0x4000u);
  EXPECT_EQ(V_stat_in_nodes("none", &st), -1);
  // The path has the right ending but does not lie under node 1, so the nodes are not searched.
  EXPECT_EQ(V_stat_in_nodes("/elsewhere/src/sub", &st), -1);
}

// ---- Paired mode -------------------------------------------------------------------

TEST(ViewPathPaired, NamesAreRedirectedToTheirReplacement) {
  TempDir tmp;
  // Pair 1 lies deep, so a name outside it is more than three levels up.
  const std::string s1 = tmp.mkdirs("one/two/three/four/s1"), r1 = tmp.mkdirs("r1");
  const std::string s2 = tmp.mkdirs("s2"), r2 = tmp.mkdirs("r2");
  tmp.write("one/two/three/four/s1/a.c", "source a");
  tmp.write("r1/a.c", "replacement a");
  tmp.write("one/two/three/four/s1/b.c", "source b");
  tmp.write("s2/c.c", "source c");
  tmp.write("r2/c.c", "replacement c");
  tmp.write("up.c", "beside r1");
  std::string out = in_child([&] {
    // The pairs are looked up from s1, so "a.c" stands for s1/a.c. In paired mode the nodes are
    // sources and replacements by turns: s1 goes with r1, and s2 with r2.
    if (chdir(s1.c_str()) != 0) return std::string("chdir");
    ScopedEnv nvpath("NVPATH", std::nullopt);
    // A fifth node has no partner and is not used.
    ScopedEnv nvsrpath("NVSRPATH", s1 + ";" + r1 + ":" + s2 + ";" + r2 + ";" + tmp.file("odd"));
    gen_viewpathing(2);
    // a.c and c.c have replacements and are redirected; b.c has none and keeps its path in s1.
    // "../up.c" is joined to r1 and reduced, which gives the file beside it. A caret has no
    // special meaning here and stays in the name.
    std::string r = take(V_locate("a.c", V_LOCATE)) + "|" + take(V_locate("b.c", V_COPY_UP)) + "|" +
                    take(V_locate((s2 + "/c.c").c_str(), V_AS_IS)) + "|" + take(V_locate("../up.c", V_LOCATE)) + "|" +
                    take(V_locate("^/x", V_LOCATE)) + "|";
    // Writing goes to the replacement too: no local test comes first.
    FILE *f = V_fopen("a.c", "w");
    if (f) {
      fputs("written", f);
      fclose(f);
    }
    return r;
  });
  EXPECT_EQ(out, r1 + "/a.c|" + s1 + "/b.c|" + r2 + "/c.c|" + tmp.path() + "/up.c|" + s1 + "/^/x|");
  EXPECT_EQ(testsupport::readFile(r1 + "/a.c"), "written");
  EXPECT_EQ(testsupport::readFile(s1 + "/a.c"), "source a");
  EXPECT_FALSE(exists(s1 + "/c.c"));
}

// ---- Nodes of names ------------------------------------------------------------------

TEST_F(ViewPath, NodesOfNames) {
  tmp_.write("base/src/x.h", "x");
  start(2);
  EXPECT_EQ(take(V_path_in_first_node((work_ + "/src/x.h").c_str())), work_ + "/src/x.h");
  // The file need not exist: only the node part of the path is exchanged.
  EXPECT_EQ(take(V_path_in_first_node((base_ + "/src/y.h").c_str())), work_ + "/src/y.h");
  EXPECT_EQ(take(V_path_in_first_node("/elsewhere/x.h")), "(null)");
  EXPECT_EQ(take(V_path_in_first_node(work_.c_str())), "(null)");  // the node itself lies under none
  // Here the result must exist in the later node, which is why x.h gives a path and y.h, two lines
  // further on, does not.
  EXPECT_EQ(take(V_path_in_next_node((work_ + "/src/x.h").c_str())), base_ + "/src/x.h");
  EXPECT_EQ(take(V_path_in_next_node((work_ + "/src/y.h").c_str())), "(null)");
  EXPECT_EQ(take(V_path_in_next_node((base_ + "/src/x.h").c_str())), "(null)");  // no node after the last
  EXPECT_EQ(V_path_in_first_node(nullptr), nullptr);
}

// ---- Plain forms ------------------------------------------------------------------------

TEST(ViewPathPlain, PlainFormsAreTheRunTimeCalls) {
  TempDir tmp;
  std::string file = tmp.write("f", "x");
  EXPECT_EQ(gen_raw_access(file.c_str(), 4), 0);
  EXPECT_EQ(gen_raw_access(tmp.file("missing").c_str(), 0), -1);
  // The working directory is changed for the whole process, so it is noted here and restored
  // before the temporary tree goes away.
  std::string old = currentDir();
  EXPECT_EQ(gen_raw_chdir(tmp.path().c_str()), 0);
  EXPECT_EQ(currentDir(), tmp.path());
  EXPECT_EQ(gen_raw_chdir(old.c_str()), 0);
  EXPECT_EQ(gen_raw_unlink(file.c_str()), 0);
  EXPECT_FALSE(exists(file));
  errno = 0;
  EXPECT_EQ(gen_raw_unlink(file.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  gen_statbuf st;
  EXPECT_EQ(gen_raw_access(nullptr, 0), -1);
  EXPECT_EQ(gen_raw_chdir(nullptr), -1);
  EXPECT_EQ(gen_raw_creat(nullptr, 0), -1);
  EXPECT_EQ(gen_raw_open(nullptr, 0, 0), -1);
  EXPECT_EQ(gen_raw_fopen(nullptr, "r"), nullptr);
  EXPECT_EQ(gen_raw_fopen("x", nullptr), nullptr);
  EXPECT_EQ(gen_raw_freopen("x", "r", nullptr), nullptr);
  EXPECT_EQ(gen_raw_stat(nullptr, &st), -1);
  EXPECT_EQ(gen_raw_stat(tmp.path().c_str(), nullptr), -1);
  EXPECT_EQ(gen_raw_fstat(0, nullptr), -1);
  EXPECT_EQ(gen_raw_unlink(nullptr), -1);
}

// ---- Stream closing during exit ------------------------------------------------------

TEST(ViewPathClose, StreamsStayOpenOnceTheExitHasBegun) {
  TempDir tmp;
  FILE *f = fopen(tmp.file("f").c_str(), "w");
  ASSERT_NE(f, nullptr);
  // While this flag is set, V_fclose reports success and leaves the stream alone. The write after
  // the flag is cleared proves that the stream is still open.
  gen_exit_in_progress = 1;
  EXPECT_EQ(V_fclose(f), 0);
  gen_exit_in_progress = 0;
  EXPECT_GE(fputs("still open", f), 0);
  EXPECT_EQ(V_fclose(f), 0);  // now really closed
  EXPECT_EQ(testsupport::readFile(tmp.file("f")), "still open");
  EXPECT_EQ(V_fclose(nullptr), 0);
}

// ---- Canonical paths -----------------------------------------------------------------

std::string compath(std::string s, bool absolute = false) {
  std::vector<char> buf(s.begin(), s.end());
  // The functions work in place. One extra byte is for the NUL and one for the empty input, whose
  // result "." is longer than what was passed.
  buf.resize(s.size() + 2, '\0');
  // The result is turned into a string before buf is destroyed, so the pointer into it does not
  // outlive it.
  return absolute ? V2_compath(buf.data()) : V_compath(buf.data());
}

TEST(ViewPathCompath, Examples) {
  // A ".." removes the name before it but stays when there is none: in "a/../../b" the first one
  // cancels a and the second remains, giving "../b". A backslash is an ordinary character, so
  // "a\b" is a single name and "a\b/../c" gives "c".
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"a//b/./c/../d/", "a/b/d"},
      {"./a", "a"},
      {"a/..", "."},
      {"../a", "../a"},
      {"/../a", "/../a"},
      {"/", "/"},
      {"", "."},
      {".", "."},
      {"a/b/../../..", ".."},
      {"../../a", "../../a"},
      {"a/../../b", "../b"},
      {"//a//", "/a"},
      {"/a/b/..", "/a"},
      {"/a/..", "/"},
      {"a\\b/../c", "c"},
      {"x/./", "x"},
  };
  for (const Case &c : cases) EXPECT_EQ(compath(c.in), c.out) << c.in;
  EXPECT_EQ(V_compath(nullptr), nullptr);
}

TEST(ViewPathCompath, AbsoluteExamples) {
  // This form takes less out in one call. A run of ".." is resolved together, so "/a/b/../../c"
  // gives "/c", but in "/a/../b/../c" the second one stays. At the root ".." is dropped, where
  // V_compath keeps it.
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"/a//b/./c", "/a/b/c"},
      {"/a/../b/../c", "/b/../c"},
      {"/a/b/", "/a/b"},
      {"/a/./b/./c//d/", "/a/b/./c/d"},
      {"/a/b/../../c", "/c"},
      {"/x/../..", "/"},
      {"/..", "/"},
      {"/", "/"},
      {"//", "/"},
  };
  for (const Case &c : cases) EXPECT_EQ(compath(c.in, true), c.out) << c.in;
  EXPECT_EQ(V2_compath(nullptr), nullptr);
}

TEST(ViewPathCompath, TooManyComponents) {
  std::string path;
  // 129 components, one more than the 128 the functions accept.
  for (int i = 0; i < 129; ++i) path += (i ? "/c" : "c");
  MessageCapture m;
  EXPECT_EQ(compath(path + "/./d"), path + "/./d");  // left as it was reached
  EXPECT_EQ(compath("/" + path, true), "/" + path);
  std::string fits = path.substr(2);  // 128 components
  // Cutting the leading "c/" leaves exactly 128 components, which are still handled: ".." removes
  // the last "/c", two characters, and no message appears.
  EXPECT_EQ(compath(fits + "/.."), fits.substr(0, fits.size() - 2));
  EXPECT_EQ(m.texts(kError),
            (std::vector<std::string>{"[V_compath]: too many directory components for \"" + path + "/./d\"",
                                      "[V2_compath]: too many directory components for \"/" + path + "\""}));
}

TEST(ViewPathCompathDeathTest, RelativePathIsAnInternalError) {
  // The "%s" must come out unchanged in the message, which shows that the path is printed as data
  // and not used as a format. The call ends the process with status 1, so it runs in a child.
  EXPECT_EXIT(compath("rel/%s", true), ::testing::ExitedWithCode(1),
              "INTERNAL ERROR: libvp: chdir: compath2: \\(1\\) \\[rel/%s\\] not absolute path");
}

// ---- Cleanup -------------------------------------------------------------------------

TEST_F(ViewPath, CleanupTurnsViewPathsOffForGood) {
  tmp_.write("base/src/x.h", "x");
  start(2);
  // The lookup works at this point, so the failure after the cleanup is due to the cleanup and not
  // to the setup.
  EXPECT_EQ(V_access("x.h", 4), 0);
  gen_viewpath_cleanup();
  EXPECT_EQ(gen_viewpath_active(), 0);
  EXPECT_EQ(V_access("x.h", 4), -1);
  // NVPATH is still set, yet the list is not taken up again. Only the reset in TearDown brings
  // back the state at load.
  gen_viewpathing(2);
  EXPECT_EQ(gen_viewpath_active(), 0);
  EXPECT_EQ(V_root_relative("x.h"), nullptr);
}

}  // namespace
