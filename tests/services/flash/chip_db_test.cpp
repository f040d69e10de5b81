// The HyperFlash chip database: loading from the user, site and site-default
// directories once per process, the matching of identification words, size
// texts, the interleave, region planning, and the database the module ships.
#include "services/flash/chip_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "shared/libcxxutil/stringlist.h"
#include "shared/libcxxutil/ut_configdatabase.h"
#include "support/message_capture.h"
#include "support/program_path.h"
#include "support/test_support.h"

// How gtest shows a region.
void PrintTo(const ChipRegion &r, std::ostream *out) {
  *out << "{" << r.i << ", 0x" << std::hex << r.offset << std::dec << ", " << r.first_block << ", " << r.block_count
       << ", 0x" << std::hex << r.block_size << std::dec << ", " << r.valid << ", " << r.page_bytes << "}";
}

namespace {

using testsupport::MessageCapture;
using testsupport::TempDir;

// The database file below a configuration directory, as the file system names it.
constexpr const char *kFileBelowDir = "flash/flash_chips_hyper.odb";

// Every test starts and ends without a process-wide chip database.
// The program is the module of the build tree, so that the database's
// install-directory macros are found without a warning.
class ChipDatabase : public testing::Test {
 protected:
  // The chip database is kept for the whole process and its files are read once, so without this
  // reset the first load in a test would hand back what an earlier test had read. The reset after
  // the test does the same for whatever runs next.
  void SetUp() override { reset_chip_database(); }
  void TearDown() override { reset_chip_database(); }
  // As a member it is set when the fixture is constructed, before SetUp, and is undone only after
  // TearDown, so it covers both resets and the whole test body.
  testsupport::ScopedProgramPath program{QVR_BINARY_DIR "/hyperflash.so"};
};

// A null node gives an empty list, so a section that was not found shows up as a failed comparison
// instead of a crash. The names come in sibling order, which is also the order the precedence
// tests depend on.
std::vector<std::string> childNames(const ConfigNode *node) {
  std::vector<std::string> names;
  for (ConfigNode *c = node ? node->firstChild(false) : nullptr; c; c = c->nextSibling(false))
    names.push_back(c->getName());
  return names;
}

TEST_F(ChipDatabase, UserEntriesComeBeforeSiteEntriesBeforeSiteDefaultEntries) {
  TempDir user, site, sitedefault;
  // The three files give the same ids, 1 and 0x7e, to entries of different names, so they do not
  // merge. The name attribute then tells which directory's entry the lookup chose.
  user.write(kFileBelowDir, "hyper_chips { mine { mid = 1; did = 0x7e; name = \"user\" } }\n");
  site.write(kFileBelowDir, "hyper_chips { theirs { mid = 1; did = 0x7e; name = \"site\" } }\n");
  sitedefault.write(kFileBelowDir,
                    "hyper_chips { shipped { mid = 1; did = 0x7e; name = \"default\" }\n"
                    "              other { mid = 1; did = 0x55 } }\n");
  MessageCapture messages;
  ConfigDatabase *db =
      load_chip_database(kChipDatabaseFile, user.path().c_str(), site.path().c_str(), sitedefault.path().c_str());
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db, chip_database());
  EXPECT_STREQ(db->databaseName(), "flash chips");
  EXPECT_EQ(db->filesRead()->count, 3);
  EXPECT_FALSE(db->hadErrors());
  ConfigNode *chips = db->findChild(kChipSection);
  // The children stand in the order the files were read. Precedence is nothing more than this
  // order, because find_chip_entry takes the first match: for 1/0x7e that is "mine", with "theirs"
  // and "shipped" behind it.
  EXPECT_EQ(childNames(chips), (std::vector<std::string>{"mine", "theirs", "shipped", "other"}));
  ConfigNode *found = find_chip_entry(chips, 1, 0x7e, 0, 0);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->lookupStringAttr("name", nullptr), "user");
  // An id only the site-default file knows is still found there.
  found = find_chip_entry(chips, 1, 0x55, 0, 0);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->getName(), "other");
  // The capture spans the load and both lookups. The entries have no did2 or did3, so an empty
  // list also shows that leaving these optional ids out gives no warning.
  EXPECT_EQ(messages.take(), std::vector<std::string>{});
}

TEST_F(ChipDatabase, AnEntryOpenedAgainByALaterFileIsTheSameEntry) {
  // The object database merges by name: a later file adds to the entry and
  // its "=" replaces the earlier value, while the entry keeps the place it
  // was first created at.
  TempDir user, sitedefault;
  // Entry a is in both files, and the later file puts it after c. The expected order a, b, c
  // therefore shows that c was appended behind b while a kept its first place.
  user.write(kFileBelowDir, "hyper_chips { a { mid = 1; did = 2; name = \"user\" }\n b { mid = 3; did = 4 } }\n");
  sitedefault.write(kFileBelowDir, "hyper_chips { c { mid = 5; did = 6 }\n a { did2 = 7; name = \"default\" } }\n");
  ConfigDatabase *db = load_chip_database(kChipDatabaseFile, user.path().c_str(), nullptr, sitedefault.path().c_str());
  ConfigNode *chips = db->findChild(kChipSection);
  EXPECT_EQ(childNames(chips), (std::vector<std::string>{"a", "b", "c"}));
  ConfigNode *a = chips->findChild("a");
  EXPECT_EQ(a->lookupIntAttr("mid", -1), 1);
  EXPECT_EQ(a->lookupIntAttr("did2", -1), 7);
  // For attributes of one merged entry the last file wins, the reverse of separate entries with
  // equal ids, where the first file wins. A user entry that shares its name with a shipped one can
  // thus have its values replaced by the shipped file.
  EXPECT_STREQ(a->lookupStringAttr("name", nullptr), "default");
}

TEST_F(ChipDatabase, ADirectoryNamedTwiceIsReadOnce) {
  TempDir user, sitedefault;
  // Reading this file twice would go unnoticed with named entries and "=" alone, since both merge
  // into what is there. The "+=" row and the entry without a name are what a second read would
  // duplicate.
  user.write(kFileBelowDir, "hyper_chips { a { mid = 1; did = 2; id += 1 }\n { mid = 1; did = 3 } }\n");
  sitedefault.write(kFileBelowDir, "hyper_chips { b { mid = 3; did = 4 } }\n");
  // The same directory as user and site directory, once written with backslashes.
  std::string again = user.path() + "/";
  // The trailing separator and the backslashes make this text differ from the user directory's, so
  // a plain comparison of the two strings would not find them equal.
  std::replace(again.begin(), again.end(), '/', '\\');
  ConfigDatabase *db =
      load_chip_database(kChipDatabaseFile, user.path().c_str(), again.c_str(), sitedefault.path().c_str());
  EXPECT_EQ(db->filesRead()->count, 2);
  ConfigNode *chips = db->findChild(kChipSection);
  // Neither the unnamed entry nor the appended row comes twice.
  EXPECT_EQ(chips->childCount(false), 3);
  // Each "+=" adds an attribute row of its own, so the rows called "id" are counted by walking the
  // attribute list. A lookup by name would not tell one row from two.
  int rows = 0;
  for (ConfigAttribute *a = chips->findChild("a")->firstAttribute(); a; a = chips->findChild("a")->nextAttribute(a))
    rows += std::string(ConfigNode::attributeName(a)) == "id";
  EXPECT_EQ(rows, 1);
}

TEST_F(ChipDatabase, FilesAreReadOnceWhateverLaterLoadsName) {
  TempDir user, other;
  const std::string path = user.write(kFileBelowDir, "hyper_chips { a { mid = 1; did = 2 } }\n");
  other.write(kFileBelowDir, "hyper_chips { z { mid = 9; did = 9 } }\n");
  ConfigDatabase *db = load_chip_database(kChipDatabaseFile, user.path().c_str(), nullptr, nullptr);
  ASSERT_NE(find_chip_entry(db->findChild(kChipSection), 1, 2, 0, 0), nullptr);
  // A changed file and other directories make no difference to later loads.
  user.write(kFileBelowDir, "hyper_chips { b { mid = 1; did = 3 } }\n");
  // Each round checks that the first load still holds: 1/2 from the original file is found, 1/3
  // from the rewritten file is not, and neither is 9/9 from the other directory. The returned
  // pointer has to stay the same as well.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(load_chip_database(kChipDatabaseFile, other.path().c_str(), other.path().c_str(), nullptr), db);
    ConfigNode *chips = db->findChild(kChipSection);
    EXPECT_NE(find_chip_entry(chips, 1, 2, 0, 0), nullptr);
    EXPECT_EQ(find_chip_entry(chips, 1, 3, 0, 0), nullptr);
    EXPECT_EQ(find_chip_entry(chips, 9, 9, 0, 0), nullptr);
  }
  // This has to be a fatal check, because the next line follows head, which needs at least one
  // file in the list.
  ASSERT_EQ(db->filesRead()->count, 1);
  EXPECT_EQ(db->filesRead()->head->text.c_str(), path);
}

TEST_F(ChipDatabase, WithoutAReadableFileTheDatabaseStaysEmptyAndCountsAsLoaded) {
  TempDir empty, later;
  MessageCapture messages;
  // A load that finds no file still uses up the one load of the process. The result is an empty
  // database, not a null pointer, so callers have to test for the section instead.
  ConfigDatabase *db = load_chip_database(kChipDatabaseFile, empty.path().c_str(), "", nullptr);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->filesRead()->count, 0);
  EXPECT_FALSE(db->hadErrors());  // a file that is not there is not tried
  EXPECT_EQ(db->findChild(kChipSection), nullptr);
  // This file holds a valid chip and lies in the directory named by the next load. The section
  // still being absent after that load shows that the file was not read.
  later.write(kFileBelowDir, "hyper_chips { a { mid = 1; did = 2 } }\n");
  EXPECT_EQ(load_chip_database(kChipDatabaseFile, later.path().c_str(), nullptr, nullptr), db);
  EXPECT_EQ(db->findChild(kChipSection), nullptr);
  EXPECT_TRUE(messages.messages().empty());
}

TEST_F(ChipDatabase, ABadFileIsReportedAndTheNextFileIsStillRead) {
  TempDir user, site;
  user.write(kFileBelowDir, "hyper_chips { a { mid = 1; did = 2 }\n");  // never closed
  site.write(kFileBelowDir, "hyper_chips { b { mid = 3; did = 4 } }\n");
  MessageCapture messages;
  ConfigDatabase *db = load_chip_database(kChipDatabaseFile, user.path().c_str(), site.path().c_str(), nullptr);
  EXPECT_TRUE(db->hadErrors());
  // The count is a fatal check because the next line indexes the first text. It also fixes that
  // one unclosed brace gives one error and not a series of them.
  ASSERT_EQ(messages.texts(3).size(), 1u);
  EXPECT_NE(messages.texts(3)[0].find("parse error: expected '}'"), std::string::npos) << messages.texts(3)[0];
  ConfigNode *chips = db->findChild(kChipSection);
  // What was parsed before the error is kept: entry a was already closed when the file ended, so
  // it can be found although its section was never closed.
  EXPECT_NE(find_chip_entry(chips, 1, 2, 0, 0), nullptr);
  EXPECT_NE(find_chip_entry(chips, 3, 4, 0, 0), nullptr);
}

TEST_F(ChipDatabase, ADirectoryInThePlaceOfTheFileIsAnErrorOfThatFileOnly) {
  TempDir user, site;
  // This creates a directory at the exact path where the database file would be, so the path
  // exists but cannot be read as a file.
  user.mkdirs(kFileBelowDir);
  site.write(kFileBelowDir, "hyper_chips { b { mid = 3; did = 4 } }\n");
  MessageCapture messages;
  ConfigDatabase *db = load_chip_database(kChipDatabaseFile, user.path().c_str(), site.path().c_str(), nullptr);
  EXPECT_NE(find_chip_entry(db->findChild(kChipSection), 3, 4, 0, 0), nullptr);
  EXPECT_EQ(childNames(db->findChild(kChipSection)), std::vector<std::string>{"b"});
  // Without this reset the next load would return the database just built, and the case without a
  // file name would not be exercised.
  reset_chip_database();
  // No file name: an empty database.
  db = load_chip_database(nullptr, user.path().c_str(), site.path().c_str(), nullptr);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->filesRead()->count, 0);
}

TEST_F(ChipDatabase, BackslashedPathsOpenThroughThePathBoundary) {
  // Without a directory the file name is used as it stands, here an absolute
  // path written with the system's '\'; with one, the joined path is
  // normalised. Both reach the file on this platform. The three absent
  // directories name the same file, which is read once.
  TempDir dir;
  // The file lies one level down, below x, so that the same file serves both halves of the test:
  // its full path as the file name in the first, and the directory ending in /x joined with
  // kChipDatabaseFile in the second.
  const std::string file = dir.write("x/flash/flash_chips_hyper.odb", "hyper_chips { a { mid = 1; did = 2 } }\n");
  std::string backslashed = file;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  ConfigDatabase *db = load_chip_database(backslashed.c_str(), nullptr, nullptr, nullptr);
  EXPECT_EQ(db->filesRead()->count, 1);
  EXPECT_NE(find_chip_entry(db->findChild(kChipSection), 1, 2, 0, 0), nullptr);

  // The second half needs a fresh load; otherwise its checks would pass on the database left by
  // the first half without the joined path being opened.
  reset_chip_database();
  std::string dirBackslashed = dir.path() + "/x";
  std::replace(dirBackslashed.begin(), dirBackslashed.end(), '/', '\\');
  db = load_chip_database(kChipDatabaseFile, nullptr, dirBackslashed.c_str(), nullptr);
  EXPECT_EQ(db->filesRead()->count, 1);
  EXPECT_NE(find_chip_entry(db->findChild(kChipSection), 1, 2, 0, 0), nullptr);
}

// ---- Matching --------------------------------------------------------------------------

// A database read from one text file.
class ParsedDatabase {
 public:
  // The file is written in the body, after the members exist. A parse failure is a non-fatal
  // failure, since gtest's fatal assertions return from the function and cannot be used in a
  // constructor.
  explicit ParsedDatabase(const std::string &text) : db_("test", nullptr, false) {
    path_ = dir_.write("chips.odb", text);
    EXPECT_TRUE(db_.parseConfigFile(path_.c_str()));
  }
  // The last name given decides how deep the search goes: find("hyper_chips", "e") looks for e
  // inside hyper_chips. Names must be given without a gap, because c is tested first and b would
  // then be passed on even if null.
  ConfigNode *find(const char *a, const char *b = nullptr, const char *c = nullptr) {
    return c ? db_.findChild(a, b, c) : b ? db_.findChild(a, b) : db_.findChild(a);
  }
  // Warnings about an entry begin with the path of the file it came from, so tests that compare
  // whole messages build the expected text from this.
  const std::string &path() const { return path_; }
  ConfigDatabase &db() { return db_; }

 private:
  // Declared before db_, the directory is destroyed after it, so the file is still there for as
  // long as the database exists.
  TempDir dir_;
  std::string path_;
  ConfigDatabase db_;
};

struct MatchCase {
  const char *entry;
  uint16_t mid, did, did2, did3;
  bool matches;
};

TEST(ChipMatch, IdsAreCutTo16BitsAndMissingOptionalIdsMatchAnything) {
  // Example of the cut to 16 bits: 0x10001 becomes 1, 0xffff007e becomes 0x7e and 0x30070 becomes
  // 0x70, so that entry matches 1/0x7e/0x70. In the same way a mid of -1 becomes 0xffff.
  const MatchCase cases[] = {
      {"mid = 1; did = 0x7e", 1, 0x7e, 0x0070, 0x0001, true},
      {"mid = 1; did = 0x7e", 1, 0x7e, 0xffff, 0xffff, true},
      {"mid = 1; did = 0x7e", 2, 0x7e, 0, 0, false},
      {"mid = 1; did = 0x7e", 1, 0x7f, 0, 0, false},
      {"mid = 1; did = 0x7e; did2 = 0x2220", 1, 0x7e, 0x0020, 0, false},
      {"mid = 1; did = 0x7e; did2 = 0x2220", 1, 0x7e, 0x2220, 0x1234, true},
      {"mid = 1; did = 0x7e; did2 = 0x70; did3 = 1", 1, 0x7e, 0x70, 1, true},
      {"mid = 1; did = 0x7e; did2 = 0x70; did3 = 1", 1, 0x7e, 0x70, 0, false},
      // Only the low 16 bits of each id take part.
      {"mid = 0x10001; did = 0xffff007e; did2 = 0x30070", 1, 0x7e, 0x70, 9, true},
      {"mid = - 1; did = 0x7e", 0xffff, 0x7e, 0, 0, true},
      // An optional id that is not an integer is as good as missing.
      {"mid = 1; did = 0x7e; did2 = \"0x2220\"", 1, 0x7e, 0x0020, 0, true},
  };
  // Each row gets a database of its own with a single entry, so entries of other rows can neither
  // merge with it nor leave warnings behind.
  for (const MatchCase &c : cases) {
    ParsedDatabase parsed(std::string("hyper_chips { e { ") + c.entry + " } }\n");
    ConfigNode *entry = parsed.find("hyper_chips", "e");
    ASSERT_NE(entry, nullptr) << c.entry;
    EXPECT_EQ(chip_entry_matches(entry, c.mid, c.did, c.did2, c.did3), c.matches)
        << c.entry << " against " << c.mid << "/" << c.did << "/" << c.did2 << "/" << c.did3;
  }
}

TEST(ChipMatch, AMissingMidOrDidWarnsAndCountsAsAllOnes) {
  ParsedDatabase parsed("hyper_chips {\n nomid { did = 0x7e }\n nodid { mid = 1 }\n}\n");
  ConfigNode *noMid = parsed.find("hyper_chips", "nomid");
  ConfigNode *noDid = parsed.find("hyper_chips", "nodid");
  // The capture starts after parsing, so it holds only what the matching reports. take() hands
  // over the messages and empties the capture, which lets each later check count just the calls
  // since the one before.
  MessageCapture messages;
  EXPECT_FALSE(chip_entry_matches(noMid, 1, 0x7e, 0, 0));
  EXPECT_EQ(messages.take(), std::vector<std::string>{"W:\"" + parsed.path() +
                                                      ":hyper_chips.nomid\": is missing required int32 attribute "
                                                      "\"mid\""});
  // The absent mid is read as -1 and cut to 0xffff, so the entry does match a device that answers
  // 0xffff. The warning comes a second time, so an attribute already reported is not silenced.
  EXPECT_TRUE(chip_entry_matches(noMid, 0xffff, 0x7e, 0, 0));
  EXPECT_EQ(messages.take().size(), 1u);
  EXPECT_TRUE(noMid->flags() & ConfigNode::kMissing);

  EXPECT_FALSE(chip_entry_matches(noDid, 1, 0x7e, 0, 0));
  EXPECT_EQ(messages.take(), std::vector<std::string>{"W:\"" + parsed.path() +
                                                      ":hyper_chips.nodid\": is missing required int32 attribute "
                                                      "\"did\""});
  EXPECT_TRUE(chip_entry_matches(noDid, 1, 0xffff, 0, 0));
  // A mismatching mid ends the test before did is looked at.
  EXPECT_EQ(messages.take().size(), 1u);
  EXPECT_FALSE(chip_entry_matches(noDid, 2, 0xffff, 0, 0));
  EXPECT_TRUE(messages.take().empty());
}

TEST(ChipMatch, TheFirstMatchingEntryInDatabaseOrderWinsHiddenOnesIncluded) {
  ParsedDatabase parsed(
      "hyper_chips {\n"
      " narrow { mid = 1; did = 0x7e; did2 = 0x72 }\n"
      " wide { mid = 1; did = 0x7e }\n"
      " later { mid = 1; did = 0x7e; did2 = 0x70 }\n"
      "}\n");
  ConfigNode *chips = parsed.find("hyper_chips");
  // The ids 1/0x7e/0x72 fit both narrow and wide, and narrow comes first. With 0x70 both wide and
  // later fit, and wide wins although later is more exact. An entry with more ids must therefore
  // stand before a general one to be found.
  EXPECT_STREQ(find_chip_entry(chips, 1, 0x7e, 0x72, 0)->getName(), "narrow");
  EXPECT_STREQ(find_chip_entry(chips, 1, 0x7e, 0x70, 0)->getName(), "wide");
  EXPECT_EQ(find_chip_entry(chips, 1, 0x7f, 0x70, 0), nullptr);
  // A null section is accepted and gives no entry, so the result of looking up a section that does
  // not exist can be passed on directly.
  EXPECT_EQ(find_chip_entry(nullptr, 1, 0x7e, 0, 0), nullptr);
  chips->findChild("narrow")->setFlags(ConfigNode::kHidden);
  EXPECT_STREQ(find_chip_entry(chips, 1, 0x7e, 0x72, 0)->getName(), "narrow");
}

// ---- Size texts and interleave ----------------------------------------------------------

TEST(ChipBlockSize, TextsAreCNumbersScaledByACaseSensitiveSuffix) {
  // The number is read as far as it goes and then scaled. "64kb" stays 64 because the lower-case
  // suffix is not recognised, "010" is octal 8, and "2 MB KB" gives 2 * 1024. A text without
  // digits gives 0, which region planning later refuses as a block size.
  const std::pair<const char *, uint64_t> cases[] = {
      {"1MB", 1048576},
      {"64kb", 64},
      {"0x100", 256},
      {"32KB", 32768},
      {"256KB", 262144},
      {"010", 8},
      {"12", 12},
      {"4 KB", 4096},
      {"KB", 0},
      {"2 MB KB", 2048},  // "KB" is looked for first, anywhere in the text
      {"abc", 0},
      {"", 0},
      {"4096MB", 4294967296ull},  // not cut to 32 bits
  };
  for (const auto &c : cases) EXPECT_EQ(chip_block_size_from_text(c.first), c.second) << c.first;
  EXPECT_EQ(chip_block_size_from_text(nullptr), 0u);
}

TEST(ChipInterleave, IsDeviceBitsPerChipBitsAndZeroWhenUnusable) {
  struct Case {
    int32_t chipBits, deviceBits, interleave;
  };
  // The value is deviceBits / chipBits, so 8-bit chips on a 16-bit bank give 2. Chip bits of 0
  // count as one chip whatever the device bits. The signs have to be checked apart from the
  // quotient: -16 / -8 would also give 2, yet the result must be 0.
  const Case cases[] = {{16, 16, 1}, {8, 16, 2}, {8, 32, 4}, {0, 16, 1}, {0, -16, 1},
                        {16, 8, 0},  {16, 0, 0}, {-8, 16, 0}, {8, -16, 0}, {-8, -16, 0}};
  for (const Case &c : cases)
    EXPECT_EQ(chip_interleave(c.chipBits, c.deviceBits), c.interleave) << c.chipBits << "/" << c.deviceBits;
}

// ---- Region planning --------------------------------------------------------------------

struct Plan {
  // Read this together with the regions: a Refused plan can still have delivered the regions that
  // came before the refused entry.
  ChipGeometryResult result;
  std::vector<ChipRegion> regions;
};

// The planner passes the context through untyped, so it must point to a vector of exactly this
// type. The region is copied, so nothing here depends on how long the reference stays valid.
void collect(void *context, const ChipRegion &region) {
  static_cast<std::vector<ChipRegion> *>(context)->push_back(region);
}

// The chip width comes before the device width, so the arguments 8, 16 mean two chips side by
// side. Each call collects into a new vector, which lets a test plan the same entry several times
// with different widths.
Plan plan(ConfigNode *chip, uint32_t base, int32_t chipBits, int32_t deviceBits, int32_t defaultPageBytes = 0) {
  Plan p;
  p.result = plan_chip_geometry(chip, base, chipBits, deviceBits, defaultPageBytes, &collect, &p.regions);
  return p;
}

// The geometry block of a chip entry "c".
ConfigNode *chipWith(ParsedDatabase &parsed) { return parsed.find("hyper_chips", "c"); }
// The ids are only there to make a complete entry; an entry without them can be planned too. The
// entry has to be called c, the name chipWith looks for and the one that appears in the expected
// warnings.
std::string chipText(const std::string &geometry) {
  return "hyper_chips { c { mid = 1; did = 2\n geometry {\n" + geometry + "\n }\n }\n}\n";
}

// An address attribute in a geometry entry is absolute, while a region's offset counts from this
// base: 0x08020000 becomes offset 0x20000.
constexpr uint32_t kBase = 0x08000000;

TEST(ChipGeometryPlan, RegionsFollowOneAnotherFromTheBanksBase) {
  ParsedDatabase parsed(chipText("r0 { count = 4; size = \"32KB\" }\n r1 { count = 255; size = \"128KB\" }"));
  Plan p = plan(chipWith(parsed), kBase, 16, 16);
  EXPECT_EQ(p.result, ChipGeometryResult::Selected);
  // The fields are index, offset, first block, block count, block size, valid and page bytes. The
  // second region starts where the first ends, at 4 * 32768 = 131072, and its first block is
  // number 4.
  EXPECT_EQ(p.regions, (std::vector<ChipRegion>{{0, 0, 0, 4, 32768, true, 0}, {1, 131072, 4, 255, 131072, true, 0}}));
}

TEST(ChipGeometryPlan, ChipsSideBySideMultiplyTheBlockSize) {
  ParsedDatabase parsed(chipText("r0 { count = 4; size = \"32KB\" }\n r1 { count = 255; size = 0x20000 }"));
  // With an interleave of 2 the 32 KB block becomes 65536 bytes, so the second region starts at 4
  // * 65536 = 262144. Block counts and first blocks stay as they are, since a block then spans
  // both chips.
  const std::vector<ChipRegion> doubled = {{0, 0, 0, 4, 65536, true, 0}, {1, 262144, 4, 255, 262144, true, 0}};
  EXPECT_EQ(plan(chipWith(parsed), kBase, 8, 16).regions, doubled);
  const std::vector<ChipRegion> single = {{0, 0, 0, 4, 32768, true, 0}, {1, 131072, 4, 255, 131072, true, 0}};
  EXPECT_EQ(plan(chipWith(parsed), kBase, 0, 16).regions, single);
}

TEST(ChipGeometryPlan, TheMixedParameterSectorLayoutAddsUpToTheChip) {
  // Eight 4 KB parameter sectors in the place of the first 32 KB of the
  // first 256 KB sector, then the uniform sectors of a 512 Mbit part.
  ParsedDatabase parsed(chipText(
      "param { count = 8; size = \"4KB\" }\n rest { count = 1; size = \"224KB\" }\n"
      " uniform { count = 255; size = \"256KB\" }"));
  Plan p = plan(chipWith(parsed), kBase, 16, 16);
  EXPECT_EQ(p.result, ChipGeometryResult::Selected);
  // The eight small sectors end at 8 * 4096 = 0x8000, and the 0x38000 bytes after them reach
  // 0x40000, the end of the first full sector. The uniform part then starts at block 8 + 1 = 9.
  EXPECT_EQ(p.regions, (std::vector<ChipRegion>{{0, 0, 0, 8, 4096, true, 0},
                                                {1, 0x8000, 8, 1, 0x38000, true, 0},
                                                {2, 0x40000, 9, 255, 0x40000, true, 0}}));
  const ChipRegion &last = p.regions.back();
  // The sum is 0x40000 + 255 * 0x40000 = 256 * 0x40000, which is 64 MB. It is computed in 64 bits
  // so that a wrong count or size cannot overflow into a passing value.
  EXPECT_EQ(int64_t{last.offset} + int64_t{last.block_count} * last.block_size, 64 * 1048576);
}

TEST(ChipGeometryPlan, AnAddressAheadRecordsTheGapAsOneInvalidBlock) {
  ParsedDatabase parsed(chipText(
      "r0 { count = 1; size = 0x10000; page_bytes = 512 }\n"
      " r1 { address = 0x08020000; count = 2; size = \"64KB\"; page_bytes = 512 }"));
  Plan p = plan(chipWith(parsed), kBase, 16, 16);
  EXPECT_EQ(p.result, ChipGeometryResult::Selected);
  // r0 ends at 0x10000 and the address of r1 lies at offset 0x20000, so the gap is one block of
  // 0x10000 bytes. It takes an index and a block number of its own, which moves r1 to index 2 and
  // first block 2. Its page size is 0, not that of its neighbours.
  EXPECT_EQ(p.regions, (std::vector<ChipRegion>{{0, 0, 0, 1, 0x10000, true, 512},
                                                {1, 0x10000, 1, 1, 0x10000, false, 0},
                                                {2, 0x20000, 2, 2, 0x10000, true, 512}}));
}

TEST(ChipGeometryPlan, AnAddressAtTheRunningOffsetRecordsAnEmptyInvalidBlock) {
  ParsedDatabase parsed(
      chipText("r0 { count = 2; size = \"64KB\" }\n r1 { address = 0x08020000; count = 1; size = \"128KB\" }"));
  Plan p = plan(chipWith(parsed), kBase, 16, 16);
  EXPECT_EQ(p.result, ChipGeometryResult::Selected);
  // The two blocks of r0 end at 0x20000, exactly where r1 is placed. The gap has size 0 but still
  // counts as a block, so r1 starts at block 3. Leaving the address out would keep the same offset
  // but start r1 at block 2.
  EXPECT_EQ(p.regions, (std::vector<ChipRegion>{{0, 0, 0, 2, 0x10000, true, 0},
                                                {1, 0x20000, 2, 1, 0, false, 0},
                                                {2, 0x20000, 3, 1, 0x20000, true, 0}}));
}

TEST(ChipGeometryPlan, AnAddressBelowTheRunningOffsetStopsWithAWarning) {
  ParsedDatabase parsed(chipText(
      "r0 { count = 2; size = \"64KB\" }\n r1 { address = 0x08010000; count = 1; size = \"64KB\" }\n"
      " r2 { count = 1; size = \"64KB\" }"));
  MessageCapture messages;
  // r0 ends at offset 0x20000 while r1 asks for 0x10000, which would overlap its second block. r2
  // has no address and could follow r0, so its absence from the result shows that planning ends at
  // r1.
  Plan p = plan(chipWith(parsed), kBase, 16, 16);
  EXPECT_EQ(p.result, ChipGeometryResult::Refused);
  // The region before stays delivered; nothing after the entry is looked at.
  EXPECT_EQ(p.regions, (std::vector<ChipRegion>{{0, 0, 0, 2, 0x10000, true, 0}}));
  EXPECT_EQ(messages.take(), std::vector<std::string>{"W:\"" + parsed.path() +
                                                      ":hyper_chips.c.geometry.r1\": cannot process geometry "
                                                      "entries out of order"});
  // An address below the bank's base is out of order too.
  ParsedDatabase below(chipText("r0 { address = 0x07ff0000; count = 1; size = \"64KB\" }"));
  EXPECT_EQ(plan(chipWith(below), kBase, 16, 16).result, ChipGeometryResult::Refused);
  EXPECT_EQ(messages.take().size(), 1u);
}

TEST(ChipGeometryPlan, ValidAndPageBytesTakeTheirDefaults) {
  ParsedDatabase parsed(chipText(
      "a { count = 1; size = 4096 }\n b { count = 1; size = 4096; valid = 0 }\n"
      " c { count = 1; size = 4096; valid = no; page_bytes = 256 }\n"
      " d { count = 1; size = 4096; valid = \"no\" }\n e { count = 1; size = 4096; valid = yes }"));
  // The last argument is the page size for entries without page_bytes; only c brings its own, 256.
  // Invalid regions still take up space and block numbers, so c starts at 8192 and d at 12288. The
  // quoted "no" is a text, not an integer, so d counts as valid.
  Plan p = plan(chipWith(parsed), kBase, 16, 16, 512);
  EXPECT_EQ(p.result, ChipGeometryResult::Selected);
  // A valid flag that is not an integer counts as 1.
  EXPECT_EQ(p.regions, (std::vector<ChipRegion>{{0, 0, 0, 1, 4096, true, 512},
                                                {1, 4096, 1, 1, 4096, false, 512},
                                                {2, 8192, 2, 1, 4096, false, 256},
                                                {3, 12288, 3, 1, 4096, true, 512},
                                                {4, 16384, 4, 1, 4096, true, 512}}));
}

TEST(ChipGeometryPlan, WithoutGeometryOrEntriesNothingChanges) {
  // Entry c has no geometry block at all and d has an empty one. Both must give Unchanged and not
  // Refused, as there is nothing wrong with them to report.
  ParsedDatabase parsed("hyper_chips { c { mid = 1; did = 2 }\n d { geometry { } } }\n");
  EXPECT_EQ(plan(parsed.find("hyper_chips", "c"), kBase, 16, 16).result, ChipGeometryResult::Unchanged);
  Plan p = plan(parsed.find("hyper_chips", "d"), kBase, 16, 16);
  EXPECT_EQ(p.result, ChipGeometryResult::Unchanged);
  EXPECT_TRUE(p.regions.empty());
  EXPECT_EQ(plan(nullptr, kBase, 16, 16).result, ChipGeometryResult::Unchanged);
}

TEST(ChipGeometryPlan, NonsenseGeometryIsRefusedBeforeAnythingOfTheEntryIsSent) {
  struct Case {
    const char *entry;
    int32_t chipBits, deviceBits;
    std::vector<std::string> warnings;  // after the path
  };
  // The text starts with the quote that closes the path, because the path and the entry's name are
  // put in front of it for each row.
  const std::string refused = "\": cannot process geometry entry with block count ";
  // An absent count or size is read as -1, which is why those rows expect two warnings. The limit
  // for offsets shows in two rows: nine blocks of 256 MB end beyond 0x80000000, and the address
  // 0x98000000 lies 0x90000000 above the base.
  const Case cases[] = {
      {"count = 0; size = 4096", 16, 16, {refused + "0, block size 4096 and interleave 1"}},
      {"count = - 3; size = 4096", 16, 16, {refused + "-3, block size 4096 and interleave 1"}},
      {"size = 4096", 16, 16,
       {"\": is missing required int32 attribute \"count\"", refused + "-1, block size 4096 and interleave 1"}},
      {"count = 4", 16, 16,
       {"\": is missing required int32 attribute \"size\"", refused + "4, block size -1 and interleave 1"}},
      {"count = 4; size = \"0KB\"", 16, 16, {refused + "4, block size 0 and interleave 1"}},
      {"count = 4; size = - 4096", 16, 16, {refused + "4, block size -4096 and interleave 1"}},
      {"count = 4; size = \"-1\"", 16, 16, {refused + "4, block size 4294967295 and interleave 1"}},
      {"count = 4; size = 4096", 16, 8, {refused + "1, block size 4096 and interleave 0"}},
      {"count = 4; size = 4096", -8, 16, {refused + "1, block size 4096 and interleave 0"}},
      {"count = 4; size = 4096", 8, -16, {refused + "1, block size 4096 and interleave 0"}},
      {"count = 4; size = \"4096MB\"", 16, 16, {refused + "4, block size 4294967296 and interleave 1"}},
      // 1 GB blocks of two chips side by side do not fit the host's 32 bits.
      {"count = 1; size = \"1024MB\"", 8, 16, {refused + "1, block size 1073741824 and interleave 2"}},
      {"count = 9; size = \"256MB\"", 16, 16,
       {"\": cannot process geometry entries beyond the bank's 32-bit offsets"}},
      {"address = 0x98000000; count = 1; size = 4096", 16, 16,
       {"\": cannot process geometry entries beyond the bank's 32-bit offsets"}},
      {"address = \"0x08010000\"; count = 1; size = 4096", 16, 16,
       {"\": is missing required int32 attribute \"address\""}},
  };
  for (const Case &c : cases) {
    // The entry under test stands between two good ones. The one before it must be delivered and
    // the one after it must not, which pins down where planning stopped.
    ParsedDatabase parsed(chipText(std::string("ok { count = 1; size = 4096 }\n bad { ") + c.entry +
                                   " }\n after { count = 1; size = 4096 }"));
    MessageCapture messages;
    Plan p = plan(chipWith(parsed), kBase, c.chipBits, c.deviceBits);
    EXPECT_EQ(p.result, ChipGeometryResult::Refused) << c.entry;
    // An unusable interleave already stops at the first entry.
    const int32_t interleave = chip_interleave(c.chipBits, c.deviceBits);
    // The good first entry is scaled like any other, to 8192 bytes in the row with interleave 2.
    // With interleave 0 this value is not used and an empty list is expected instead.
    const std::vector<ChipRegion> before = {{0, 0, 0, 1, 4096 * interleave, true, 0}};
    EXPECT_EQ(p.regions, interleave ? before : std::vector<ChipRegion>{}) << c.entry;
    // Without a usable interleave the refusal already names the first entry. That is why those
    // rows expect a block count of 1, which belongs to "ok", and not the 4 written in the row.
    const std::string entry = interleave ? "bad" : "ok";
    std::vector<std::string> expected;
    for (const std::string &w : c.warnings)
      expected.push_back("W:\"" + parsed.path() + ":hyper_chips.c.geometry." + entry + w);
    EXPECT_EQ(messages.take(), expected) << c.entry;
  }
}

TEST(ChipGeometryPlan, ARegionMayEndAtTwoGigabytes) {
  ParsedDatabase parsed(chipText("r0 { count = 8; size = \"256MB\" }"));
  Plan p = plan(chipWith(parsed), 0, 16, 16);
  EXPECT_EQ(p.result, ChipGeometryResult::Selected);
  // The region ends at 8 * 0x10000000 = 0x80000000, one more than a signed 32-bit number can hold.
  // That is accepted because the end itself is not stored: the offset 0 and the block size both
  // fit.
  EXPECT_EQ(p.regions, (std::vector<ChipRegion>{{0, 0, 0, 8, 0x10000000, true, 0}}));
}

// ---- The shipped database ---------------------------------------------------------------

TEST_F(ChipDatabase, TheShippedDatabaseParsesCleanlyAndEveryChipAddsUpToItsSize) {
  // Densities of the S26KL/S26KS data sheet: 512, 256 and 128 Mbit.
  const std::map<std::string, int64_t> bytes = {
      {"s26ks512s", 64 << 20}, {"s26kl512s", 64 << 20}, {"s26ks256s", 32 << 20},
      {"s26kl256s", 32 << 20}, {"s26ks128s", 16 << 20}, {"s26kl128s", 16 << 20},
  };
  MessageCapture messages;
  ConfigDatabase *db =
      load_chip_database(kChipDatabaseFile, nullptr, nullptr, QVR_SOURCE_DIR "/src/configuration/defaults");
  EXPECT_EQ(db->filesRead()->count, 1);
  EXPECT_FALSE(db->hadErrors());
  ConfigNode *chips = db->findChild(kChipSection);
  ASSERT_NE(chips, nullptr);
  // Together with the check of each name in the loop, equal counts mean that the shipped chips and
  // the table are the same set. A chip added to the database needs a row in the table as well.
  EXPECT_EQ(childNames(chips).size(), bytes.size());
  for (ConfigNode *chip = chips->firstChild(false); chip; chip = chip->nextSibling(false)) {
    SCOPED_TRACE(chip->getName());
    // Fatal, because bytes.at() at the end of the loop would throw for a name that is not in the
    // table.
    ASSERT_TRUE(bytes.count(chip->getName()));
    EXPECT_NE(chip->lookupStringAttr("name", nullptr), nullptr);
    // Every entry is the first match for its own ids: none hides another.
    const uint16_t mid = static_cast<uint16_t>(chip->getIntAttr("mid", -1));
    const uint16_t did = static_cast<uint16_t>(chip->getIntAttr("did", -1));
    const uint16_t did2 = static_cast<uint16_t>(chip->getIntAttr("did2", -1));
    // An earlier entry with the same mid and did but no did2 would be returned here instead and
    // fail the check. The did3 passed is 0, so an entry that asks for another did3 would not find
    // itself.
    EXPECT_EQ(find_chip_entry(chips, mid, did, did2, 0), chip);
    Plan p = plan(chip, 0x08000000, 16, 16);
    EXPECT_EQ(p.result, ChipGeometryResult::Selected);
    ASSERT_FALSE(p.regions.empty());
    // The total is also the offset expected for the next region, so comparing the two in each
    // round rules out gaps and overlaps, not just a wrong overall size.
    int64_t total = 0;
    for (const ChipRegion &r : p.regions) {
      EXPECT_EQ(r.offset, total);
      EXPECT_TRUE(r.valid);
      EXPECT_EQ(r.block_size, 256 * 1024);  // uniform 256 KB sectors
      total += int64_t{r.block_count} * r.block_size;
    }
    EXPECT_EQ(total, bytes.at(chip->getName()));
  }
  // The 512 Mbit 1.8 V part, as the device answers its CFI query.
  ConfigNode *ks512 = find_chip_entry(chips, 0x0001, 0x007e, 0x0070, 0x0001);
  ASSERT_NE(ks512, nullptr);
  EXPECT_STREQ(ks512->getName(), "s26ks512s");
  // The capture was started before the load, so this covers parsing, the id lookups and the
  // planning of each shipped chip: none of them may print a message.
  EXPECT_TRUE(messages.messages().empty());
}

}  // namespace
