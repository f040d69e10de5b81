// The built module carries the four "@(#)" stamps the build wrote, as a
// search of its file for the marker finds them, and reads them back itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "e2e/hidden_symbol.h"
#include "sim/elf_symbols.h"
#include "sim/module_loader.h"

namespace {

// Reads the file in binary mode, so offsets and NUL bytes come through unchanged. A file that
// cannot be opened gives an empty string, which the caller must check for.
std::string moduleBytes() {
  std::ifstream in(sim::ModuleLoader::builtModulePath(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Every place the file holds "@(#)", with the printable run that follows
// it, as `strings` prints it.
struct Found {
  size_t offset;
  // Starts with the marker itself, so the stamp's own text begins at index 4.
  std::string run;
  // False also when the run goes right up to the end of the file.
  bool nul_after;
};

std::vector<Found> findStamps(const std::string &bytes) {
  std::vector<Found> found;
  // The search resumes one byte past the last hit, not past its run, so a marker inside another
  // stamp's run would count as a separate entry.
  for (size_t at = bytes.find("@(#)"); at != std::string::npos; at = bytes.find("@(#)", at + 1)) {
    size_t end = at;
    while (end < bytes.size() && bytes[end] >= ' ' && bytes[end] <= '~') ++end;
    found.push_back({at, bytes.substr(at, end - at), end < bytes.size() && bytes[end] == '\0'});
  }
  return found;
}

TEST(ModuleVersionStamps, FileShowsTheFourStampsTheBuildWrote) {
  std::string bytes = moduleBytes();
  ASSERT_FALSE(bytes.empty());
  std::vector<Found> found = findStamps(bytes);
  ASSERT_EQ(found.size(), 4u);
  std::set<std::string> kinds;
  for (const Found &f : found) {
    SCOPED_TRACE(f.run);
    // The length includes the four marker characters, leaving 379 for text and padding.
    EXPECT_EQ(f.run.size(), 383u);  // the whole field is text and spaces
    EXPECT_TRUE(f.nul_after);
    std::string text = trimRight(f.run.substr(4));
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (text.rfind("[Customer version stamp space]", 0) == 0) {
      EXPECT_EQ(text, "[Customer version stamp space]");
      kinds.insert("customer");
    } else if (text.rfind("[Directory] ", 0) == 0) {
      // Compares the tail, with one more character for the colon: a build directory of "/b/out"
      // has 6, so the last 7 must be ":/b/out".
      EXPECT_EQ(text.substr(text.size() - std::string(QVR_BINARY_DIR).size() - 1), ":" QVR_BINARY_DIR);
      kinds.insert("directory");
    } else if (text.rfind("[VCInfo] ", 0) == 0) {
      EXPECT_NE(text.find('@'), std::string::npos);
      EXPECT_NE(text.find(" (built by "), std::string::npos);
      EXPECT_EQ(text.back(), ')');
      kinds.insert("vcinfo");
    } else if (text.size() > 22 && text.substr(22, 6) == "6.6.4 ") {
      // The separator fills indexes 20 and 21, just before the version at 22.
      EXPECT_EQ(text.substr(20, 2), ", ");
      kinds.insert("product");
    }
  }
  // With exactly four stamps found, a repeated or unrecognised kind leaves the set one short, so
  // equality means one stamp of each kind.
  EXPECT_EQ(kinds, (std::set<std::string>{"customer", "directory", "product", "vcinfo"}));
}

using e2etest::hidden;

TEST(ModuleVersionStamps, ModuleReadsItsOwnStamps) {
  sim::ModuleLoader m;
  ASSERT_TRUE(m.open()) << m.error();
  auto version_string = hidden<const char *(*)(bool)>(m, "gen_getversionstring");
  auto get_version = hidden<int (*)(int *, int *)>(m, "gen_getversion");
  auto customer = hidden<const char *(*)(int)>(m, "version_stamp_customer");
  auto directory = hidden<const char *(*)(int)>(m, "version_stamp_directory");
  auto product = hidden<const char *(*)(int)>(m, "version_stamp_product");
  auto word = hidden<int32_t (*)(int)>(m, "build_stamp_word");
  auto stamp_field = hidden<const char *>(m, "gen_stamp_directory");
  // Must come before the calls below, which go through these pointers.
  ASSERT_TRUE(version_string && get_version && customer && directory && product && word && stamp_field);

  EXPECT_STREQ(version_string(true), "V6.6.4");
  int minor = 0, micro = 0;
  EXPECT_EQ(get_version(&minor, &micro), 6);
  EXPECT_EQ(minor, 6);
  EXPECT_EQ(micro, 4);
  EXPECT_EQ(customer(3), nullptr);
  // The written directory stamp is the module's own field, after "@(#)".
  EXPECT_EQ(directory(3), stamp_field + 4);
  EXPECT_EQ(std::string(directory(3), 12), "[Directory] ");
  // 26 is the four marker characters plus the 22 that precede the version number in the product
  // text.
  EXPECT_EQ(product(3), product(0) + 26);
  EXPECT_EQ(word(9), 0x51565242);
  EXPECT_EQ(word(10), -1);
}

}  // namespace
