// Object database read from the user, site and site-default configuration
// directories into one tree, the way the chip database is loaded: each file
// only when it exists, every file into the same database, entries merged by
// name in the order the directories are read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/gen_path.h"
#include "shared/gen_vpath.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/stringlist.h"
#include "shared/libcxxutil/ut_configdatabase.h"
#include "shared/libcxxutil/ut_confighooks.h"
#include "support/message_capture.h"
#include "support/program_path.h"
#include "support/test_support.h"

namespace {

using testsupport::MessageCapture;
using testsupport::TempDir;
using Strings = std::vector<std::string>;

// The backslash acts as a separator: the tests write the file as flash/flash_chips_hyper.odb and
// still find it through this name, and the file list shows it with forward slashes.
const char kChipFile[] = "flash\\flash_chips_hyper.odb";

// Reads the chip file of each directory that has one, in the order given.
void loadFromDirectories(ConfigDatabase &db, const std::vector<std::string> &dirs) {
  for (const std::string &dir : dirs) {
    char *path = gen_pathcat(dir.c_str(), kChipFile);
    // A directory without the file is passed over before the parser is called, so nothing is
    // reported for it. The result of parseConfigFile() is not looked at, which lets the loop go on
    // after a file with errors.
    if (V_access(path, 4) == 0) db.parseConfigFile(path);
    gen_free(path);
  }
}

// Names come out in sibling order, so comparing the result checks the order of the entries as well
// as their presence. The node must not be null.
Strings childNames(const ConfigNode *node) {
  Strings out;
  for (const ConfigNode *c = node->firstChild(false); c; c = c->nextSibling(false)) out.push_back(c->getName());
  return out;
}

// The first entry whose ids match, as the chip lookup walks the section.
const ConfigNode *findChip(const ConfigNode *section, int mid, int did) {
  // The walk stops at the first match, so with equal ids the entry read earliest wins. An entry
  // lacking mid or did yields -1 for it and cannot match the ids searched for here.
  for (const ConfigNode *c = section->firstChild(false); c; c = c->nextSibling(false))
    if (c->lookupIntAttr("mid", -1) == mid && c->lookupIntAttr("did", -1) == did) return c;
  return nullptr;
}

// Each test gets a fresh temporary tree with a fake installation and three configuration
// directories. SetUp creates no chip files, so each test writes just the ones it needs.
class ConfigDirectories : public ::testing::Test {
 protected:
  ConfigDirectories() : program_(root_.file("inst/bin/hyperflash.so")) {}

  void SetUp() override {
    root_.write("inst/bin/hyperflash.so", "");
    root_.mkdirs("inst/bin/defaults");
    user_ = root_.mkdirs("user");
    site_ = root_.mkdirs("site");
    // The directory already exists from the call above; this call is made for the path it returns.
    siteDefault_ = root_.mkdirs("inst/bin/defaults");
  }

  // root_ must stay declared before program_: the constructor builds the program path from it, and
  // members are destroyed in reverse order, so the temporary tree outlives the program path
  // setting.
  TempDir root_;
  testsupport::ScopedProgramPath program_;
  std::string user_, site_, siteDefault_;
};

TEST_F(ConfigDirectories, EntriesMergeInUserSiteAndSiteDefaultOrder) {
  // The user file takes further entries from a file beside it, but only on
  // a host where the predefined host macro is defined.
  root_.write("user/flash/extra_chips.odb",
              "hyper_chips {\n"
              "    extra { mid = 0x01 ; did = 0x22 }\n"
              "}\n");
  // The include name has no directory and is found beside the including file. The %else branch
  // must be skipped: were it read, an entry called "never" would show up among the children.
  root_.write("user/flash/flash_chips_hyper.odb",
              "# chips of this user\n"
              "%if defined(__QUILN_HOST__)\n"
              "%include \"extra_chips.odb\"\n"
              "%else\n"
              "hyper_chips { never { mid = 0xEE } }\n"
              "%endif\n"
              "hyper_chips {\n"
              "    user_chip {\n"
              "        mid = 0x01\n"
              "        did = 0x7E\n"
              "        name = \"User S26KS512S (${__QUILN_HOST__})\"\n"
              "        geometry {\n"
              "            r0 { count = 4 ; size = \"32KB\" }\n"
              "            r1 { count = 255 ; size = \"128KB\" }\n"
              "        }\n"
              "    }\n"
              "    shared { mid = 0x01 ; did = 0x10 ; name = \"user\" }\n"
              "}\n");
  root_.write("site/flash/flash_chips_hyper.odb",
              "hyper_chips {\n"
              "    site_chip { mid = 0x01 ; did = 0x7E ; name = \"Site S26KS512S\" }\n"
              "    shared { did = 0x11 ; valid_from = \"site\" }\n"
              "}\n");
  // Dotted names reach the same nodes as nested braces: hyper_chips.default_chip.mid sets mid in
  // default_chip below the shared hyper_chips section.
  root_.write("inst/bin/defaults/flash/flash_chips_hyper.odb",
              "%ifdef __QUILN_DEFAULTS_DIR__\n"
              "hyper_chips.default_chip.mid = 0x34\n"
              "hyper_chips.default_chip.origin = \"${__QUILN_DEFAULTS_DIR__}\"\n"
              "%endif\n"
              "hyper_chips { site_chip { page_bytes = 512 } }\n");

  ConfigDatabase db("flash chips", new ConfigIoHooks, true);
  MessageCapture capture;
  loadFromDirectories(db, {user_, site_, siteDefault_});
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_FALSE(db.hadErrors());

  const ConfigNode *chips = db.findChild("hyper_chips");
  ASSERT_NE(chips, nullptr);
  // Entries stand in order of first appearance. "extra" leads because the include comes before the
  // user's own section, and site_chip stays ahead of default_chip although the last file names
  // default_chip first.
  EXPECT_EQ(childNames(chips), (Strings{"extra", "user_chip", "shared", "site_chip", "default_chip"}));
  // Every file opens hyper_chips, yet the root has a single child of that name.
  EXPECT_EQ(childNames(&db), Strings{"hyper_chips"});

  // The user's entry is found before the site's one with the same ids.
  const ConfigNode *found = findChip(chips, 0x01, 0x7E);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->getName(), "user_chip");
  // The macro inside the quoted value has been replaced: ${__QUILN_HOST__} became win64.
  EXPECT_STREQ(found->lookupStringAttr("name", nullptr), "User S26KS512S (win64)");
  EXPECT_EQ(childNames(found->findChild("geometry")), (Strings{"r0", "r1"}));
  // Several names given to findChild() lead down one level each, here to r1 inside geometry.
  EXPECT_STREQ(found->findChild("geometry", "r1")->lookupStringAttr("size", nullptr), "128KB");

  // An entry opened again by a later file is the same node: new rows join,
  // "=" replaces.
  const ConfigNode *shared = chips->findChild("shared");
  // The user file set did to 0x10 and the site file later set it to 0x11, so the later value
  // stands. The site file gives no name, so the user's name is kept.
  EXPECT_EQ(shared->lookupIntAttr("did", 0), 0x11);
  EXPECT_STREQ(shared->lookupStringAttr("name", nullptr), "user");
  EXPECT_STREQ(shared->lookupStringAttr("valid_from", nullptr), "site");
  // site_chip was created by the site file; this row comes from the site-default file, which
  // opened the entry again.
  EXPECT_EQ(chips->findChild("site_chip")->lookupIntAttr("page_bytes", 0), 512);

  EXPECT_EQ(chips->findChild("default_chip")->lookupIntAttr("mid", 0), 0x34);
  EXPECT_EQ(std::string(chips->findChild("default_chip")->lookupStringAttr("origin", "")), siteDefault_);

  Strings files;
  for (StringListNode *n = db.filesRead()->head; n; n = n->next) files.push_back(n->text.c_str());
  // An included file is listed too, after the file that includes it and before the next
  // directory's file.
  EXPECT_EQ(files, (Strings{user_ + "/flash/flash_chips_hyper.odb", user_ + "/flash/extra_chips.odb",
                            site_ + "/flash/flash_chips_hyper.odb", siteDefault_ + "/flash/flash_chips_hyper.odb"}));
}

// Each of the first two files fails in its own way, a missing value and a missing include, while
// the third is correct and must still be loaded.
TEST_F(ConfigDirectories, ErrorsInOneFileDoNotStopTheNext) {
  root_.write("user/flash/flash_chips_hyper.odb", "hyper_chips {\n    broken { mid = }\n}\n");
  root_.write("site/flash/flash_chips_hyper.odb", "%include \"missing.odb\"\nhyper_chips.lost.mid = 1\n");
  root_.write("inst/bin/defaults/flash/flash_chips_hyper.odb", "hyper_chips { ok { mid = 2 } }\n");
  ConfigDatabase db("flash chips", new ConfigIoHooks, true);
  MessageCapture capture;
  loadFromDirectories(db, {user_, site_, siteDefault_});
  const std::string userFile = user_ + "/flash/flash_chips_hyper.odb";
  const std::string siteFile = site_ + "/flash/flash_chips_hyper.odb";
  EXPECT_EQ(capture.take(),
            (Strings{"E:\"" + userFile + "\", line 2: parse error: ",
                     "E:\"" + siteFile + "\", line 1: error: could not open \"" + site_ + "/flash/missing.odb\" "}));
  // The flag stays set even though the last file was read without an error.
  EXPECT_TRUE(db.hadErrors());
  const ConfigNode *chips = db.findChild("hyper_chips");
  EXPECT_EQ(childNames(chips), (Strings{"broken", "ok"}));
  EXPECT_EQ(chips->findChild("ok")->lookupIntAttr("mid", 0), 2);
}

TEST_F(ConfigDirectories, DirectoriesWithoutTheFileAreSkipped) {
  root_.write("site/flash/flash_chips_hyper.odb", "hyper_chips { only { mid = 3 } }\n");
  ConfigDatabase db("flash chips", new ConfigIoHooks, true);
  MessageCapture capture;
  loadFromDirectories(db, {user_, site_, siteDefault_});
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_FALSE(db.hadErrors());
  EXPECT_EQ(childNames(db.findChild("hyper_chips")), Strings{"only"});
  // Only the file that was really read is listed; the two skipped directories leave no trace.
  EXPECT_EQ(db.filesRead()->count, 1);
}

}  // namespace
