// Object database: the root node, its options, owned and borrowed hooks,
// the file list, and the database's macros.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/libcxxutil/macrotable.h"
#include "shared/libcxxutil/stringlist.h"
#include "shared/libcxxutil/ut_configdatabase.h"
#include "shared/libcxxutil/ut_confighooks.h"
#include "support/message_capture.h"
#include "support/program_path.h"
#include "support/test_support.h"

namespace {

// The user pointer is the address of an int in the test, so the counter shows how many hooks
// records have been destroyed.
void countDestroy(void *user) { ++*static_cast<int *>(user); }

TEST(ConfigDatabase, IsAnEmptyRootWithItsOwnName) {
  char name[] = "flash chips";
  ConfigDatabase db(name, nullptr, false);
  // The caller's buffer changes after construction. A database that only kept the pointer would
  // now answer "Xlash chips", so the next check proves that it holds its own copy.
  name[0] = 'X';
  EXPECT_STREQ(db.databaseName(), "flash chips");
  // The database name and the node name are separate: the root's node name is empty whatever name
  // the constructor was given.
  EXPECT_STREQ(db.getName(), "");
  EXPECT_EQ(db.flags(), ConfigNode::kRoot);
  EXPECT_EQ(db.root(), &db);
  EXPECT_EQ(db.asDatabase(), &db);
  EXPECT_EQ(db.getParent(), nullptr);
  EXPECT_EQ(db.filesRead()->count, 0);
  EXPECT_EQ(db.reader(), nullptr);
  EXPECT_EQ(db.hooks(), nullptr);
  EXPECT_FALSE(db.hadErrors());
  EXPECT_FALSE(db.flatFormat());
  EXPECT_FALSE(db.sizeSuffixes());
  EXPECT_FALSE(db.integerLists());
  EXPECT_FALSE(db.exportMacros());
  // An ordinary node answers null here, so asDatabase() can be used to tell a database from a
  // plain node.
  ConfigNode plain("p");
  EXPECT_EQ(plain.asDatabase(), nullptr);
}

TEST(ConfigDatabase, OptionsAreSetAndCleared) {
  ConfigDatabase db("d", nullptr, false);
  db.setFlatFormat(true);
  db.setSizeSuffixes(true);
  db.setIntegerLists(true);
  db.setExportMacros(true);
  EXPECT_TRUE(db.flatFormat() && db.sizeSuffixes() && db.integerLists() && db.exportMacros());
  // Clearing one option while all four are on checks that the options are independent: flat format
  // must survive the change to size suffixes.
  db.setSizeSuffixes(false);
  EXPECT_FALSE(db.sizeSuffixes());
  EXPECT_TRUE(db.flatFormat());
}

TEST(ConfigDatabase, OwnedHooksGoWithTheDatabaseBorrowedOnesStay) {
  // Both halves of the test share this counter. It reaches 1 when the owning database goes, and
  // must still be 1 after the borrowing one has gone.
  int destroyed = 0;
  {
    // With true as the last constructor argument the database deletes the record itself, so the
    // record has to come from new and the test must not delete it.
    auto *hooks = new ConfigIoHooks(&destroyed, countDestroy, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ConfigDatabase db("d", hooks, true);
    EXPECT_EQ(db.hooks(), hooks);
    EXPECT_TRUE(db.ownsHooks());
  }
  EXPECT_EQ(destroyed, 1);
  // This record lives on the stack and outlasts the database below. Its own destructor calls
  // countDestroy when the test returns, after the last check. The counter is declared earlier and
  // so is still alive then.
  ConfigIoHooks borrowed(&destroyed, countDestroy, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  { ConfigDatabase db("d", &borrowed, false); }
  EXPECT_EQ(destroyed, 1);
}

TEST(ConfigDatabase, DeletingItFreesTheWholeTree) {
  auto *db = new ConfigDatabase("d", nullptr, false);
  ConfigNode *chips = db->addChild("hyper_chips");
  for (int i = 0; i < 10; ++i) chips->addChild("chip")->addStringListAttr("names", "n");
  db->filesRead()->append("a.odb");
  db->defineMacro("M", "v");
  // Deleted through the base, as an owner holding a node pointer would.
  ConfigNode *asNode = db;
  // Deleting through ConfigNode needs a virtual destructor, otherwise the database part (file list
  // and macros) would not be destroyed properly. The test has no expectations of its own: the
  // delete simply has to complete on a filled tree.
  delete asNode;
}

TEST(ConfigDatabase, MacroDefinitions) {
  ConfigDatabase db("d", nullptr, false);
  db.defineMacro("A", "alpha");
  // The text is split at the first "=" only, giving the name B and the value "two=2".
  db.defineMacroAssignment("B=two=2");
  db.defineMacroAssignment("C");
  db.defineMacroAssignment("D=");
  // A null assignment is accepted, and the definitions around it are unaffected.
  db.defineMacroAssignment(nullptr);
  // The number is kept as decimal text, so it is looked up as the string "-42".
  db.defineMacroInt("E", -42);
  EXPECT_STREQ(db.lookupMacro("A", false), "alpha");
  EXPECT_STREQ(db.lookupMacro("B", false), "two=2");
  EXPECT_STREQ(db.lookupMacro("C", false), "");  // defined with a null value
  EXPECT_STREQ(db.lookupMacro("D", false), "");
  EXPECT_STREQ(db.lookupMacro("E", false), "-42");
  // Defining a name again replaces its value. The check reads through macros() to show that it is
  // the same table lookupMacro() uses.
  db.defineMacro("A", "again");
  EXPECT_STREQ(db.macros()->lookup("A"), "again");
}

TEST(ConfigDatabase, MacrosFromANodeTakeStringRowsAndNullForOthers) {
  ConfigDatabase db("d", nullptr, false);
  ConfigNode node("n");
  node.addStringAttr("S", "text");
  node.addIntAttr("I", 5);
  node.addStringAttr("S", "second");  // a later row of the name redefines it
  db.defineMacrosFromNode(&node);
  db.defineMacrosFromNode(nullptr);
  EXPECT_STREQ(db.lookupMacro("S", false), "second");
  EXPECT_STREQ(db.lookupMacro("I", false), "");
}

TEST(ConfigDatabase, MergingMacrosKeepsNamesDefinedHere) {
  ConfigDatabase db("d", nullptr, false);
  ConfigDatabase other("o", nullptr, false);
  db.defineMacro("KEEP", "mine");
  other.defineMacro("KEEP", "theirs");
  other.defineMacro("NEW", "n");
  // Only names missing here are taken over: KEEP exists on both sides and stays "mine", while NEW
  // arrives with the value "n".
  db.mergeMacrosFrom(&other);
  db.mergeMacrosFrom(nullptr);
  EXPECT_STREQ(db.lookupMacro("KEEP", false), "mine");
  EXPECT_STREQ(db.lookupMacro("NEW", false), "n");
  // The source database still has NEW after the merge, so definitions are copied and not moved.
  EXPECT_EQ(other.lookupMacro("NEW", false) != nullptr, true);
}

TEST(ConfigDatabase, UndefinedMacroIsReportedOnRequest) {
  ConfigDatabase db("d", nullptr, false);
  testsupport::MessageCapture capture;
  // Both lookups of NOPE return null; the second argument decides only whether a message is issued
  // as well.
  EXPECT_EQ(db.lookupMacro("NOPE", false), nullptr);
  EXPECT_TRUE(capture.take().empty());
  EXPECT_EQ(db.lookupMacro("NOPE", true), nullptr);
  // A null name is treated as an undefined macro, and the message then has nothing between its
  // parentheses.
  EXPECT_EQ(db.lookupMacro(nullptr, true), nullptr);
  EXPECT_EQ(capture.take(), std::vector<std::string>({"E:macro not defined(NOPE) ...", "E:macro not defined() ..."}));
}

// The install-directory macros every database starts with, over a fake
// installation, a fake build tree and no program directory at all.
struct Predefined {
  const char *name;
  std::string value;  // "(undefined)" when the macro must not exist
};

void expectMacros(ConfigDatabase &db, const std::vector<Predefined> &expected) {
  for (const Predefined &p : expected) {
    // The lookup is silent, so a missing macro adds no message to a capture the caller may have
    // running. Null becomes "(undefined)", which keeps a missing macro distinct from one defined
    // as an empty text.
    const char *text = db.lookupMacro(p.name, false);
    EXPECT_EQ(text ? std::string(text) : "(undefined)", p.value) << p.name;
  }
}

TEST(ConfigDatabase, PredefinedMacrosNameTheInstallDirectories) {
  testsupport::TempDir root;
  root.write("inst/bin/hyperflash.so", "");
  root.mkdirs("inst/bin/defaults");
  // The program path is set before the database is constructed, because a new database already
  // holds the macros derived from it.
  testsupport::ScopedProgramPath program(root.file("inst/bin/hyperflash.so"));
  ConfigDatabase db("d", nullptr, false);
  const std::string bin = root.file("inst/bin");
  expectMacros(db, {
                       {"_QUILN_DIR", bin},
                       {"__QUILN_DIR__", bin},
                       {"__QUILN_DEFAULTS_DIR__", bin + "/defaults"},
                       {"__QUILN_TARGET_DIR__", bin + "/target"},
                       {"__TOOLS_DIR__", bin},
                       {"__TARGET_DIR__", bin + "/target"},
                       {"__TOOLS_DEFAULTS_DIR__", bin + "/defaults"},
                       {"__QUILN_HOST__", "win64"},
                       {"__QUILN_WIN32_DEV_HOST__", "(undefined)"},
                   });
  // Nine names are checked above and one of them must be undefined, which leaves eight. The count
  // also catches a predefined macro that the list does not mention.
  EXPECT_EQ(db.macros()->map()->count(), 8);
}

TEST(ConfigDatabase, PredefinedMacrosOfABuildTree) {
  testsupport::TempDir root;
  root.write("build/hyperflash.so", "");
  root.mkdirs("src/target");
  root.mkdirs("src/configuration/defaults");
  root.write("build/.rtos_is_veloria", "1\n");
  testsupport::ScopedProgramPath program(root.file("build/hyperflash.so"));
  // Placed late, the tools directory moves the tools macros but not the IDE's.
  // (Beside build/, the tools directory would pass for a build tree itself.)
  ASSERT_EQ(gen_settoolsinstalldir(root.file("opt/tools").c_str()), 1);
  // The database comes after both the program path and the tools directory are set, so its macros
  // reflect both.
  ConfigDatabase db("d", nullptr, false);
  // In this layout the IDE defaults come from src/configuration/defaults and not from a directory
  // below build. __QUILN_TARGET_DIR__ follows the tools directory, although its name resembles
  // those of the IDE macros.
  expectMacros(db, {
                       {"_QUILN_DIR", root.file("build")},
                       {"__QUILN_DIR__", root.file("build")},
                       {"__QUILN_DEFAULTS_DIR__", root.file("src/configuration/defaults")},
                       {"__QUILN_TARGET_DIR__", root.file("opt/tools/target")},
                       {"__TOOLS_DIR__", root.file("opt/tools")},
                       {"__TARGET_DIR__", root.file("opt/tools/target")},
                       {"__TOOLS_DEFAULTS_DIR__", root.file("opt/tools/defaults")},
                       {"__QUILN_HOST__", "win64"},
                       {"__QUILN_WIN32_DEV_HOST__", "1"},
                   });
  EXPECT_EQ(db.macros()->map()->count(), 9);
}

TEST(ConfigDatabase, PredefinedMacrosWithoutAProgramDirectory) {
  testsupport::ScopedProgramPath program("");
  // The capture starts before the database is constructed, so that messages issued during
  // construction are counted by the last check.
  testsupport::MessageCapture capture;
  ConfigDatabase db("d", nullptr, false);
  // The install directories are unknown (an empty text); the directories
  // below them are relative.
  expectMacros(db, {
                       {"_QUILN_DIR", ""},
                       {"__QUILN_DIR__", ""},
                       {"__QUILN_DEFAULTS_DIR__", "defaults"},
                       {"__QUILN_TARGET_DIR__", "target"},
                       {"__TOOLS_DIR__", ""},
                       {"__TARGET_DIR__", "target"},
                       {"__TOOLS_DEFAULTS_DIR__", "defaults"},
                       {"__QUILN_HOST__", "win64"},
                       {"__QUILN_WIN32_DEV_HOST__", "(undefined)"},
                   });
  EXPECT_FALSE(capture.texts(4).empty());
}

}  // namespace
