// Path identity: same-path tests, containment and path hashes.
#include "shared/gen_path_id.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "shared/indgen.h"
#include "support/test_support.h"

namespace {

using testsupport::currentDir;

// Case, separator style, dot components and trailing separators do not count in the comparison.
// NULL matches only NULL, so the table covers it on either side.
TEST(GenSamePath, Table) {
  std::string here = currentDir();
  struct Case {
    const char *a, *b;
    int same;
  } cases[] = {
      {"C:\\Work\\x", "c:\\work\\X\\", 1},
      {nullptr, nullptr, 1},
      {nullptr, "a", 0},
      {"a", nullptr, 0},
      {"a/./b", "a/b", 1},
      {"a/c/../b", "A\\B", 1},
      {"a", "b", 0},
      {"/x/y", "/x/y/z", 0},
      {"/x/y//", "/x/y/", 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(gen_same_path(c.a, c.b), c.same) << (c.a ? c.a : "NULL") << " vs " << (c.b ? c.b : "NULL");
    EXPECT_EQ(gen_is_same_path(c.a, c.b), c.same);
  }
  // A relative name is the same path as its full form.
  EXPECT_EQ(gen_same_path("sub/file", (here + "/sub/file").c_str()), 1);
}

TEST(GenSameFileName, DifferentBaseNamesNeverMatch) {
  EXPECT_EQ(gen_same_file_name("a/x", "a/y"), 0);
  EXPECT_EQ(gen_same_file_name("a/x", "A/X"), 1);
  // Equal base names are not enough: the directories b and c still make these different files.
  EXPECT_EQ(gen_same_file_name("a/b/x", "a/c/x"), 0);
  // An empty base name leaves the decision to the path test.
  EXPECT_EQ(gen_same_file_name("a/", "a"), 1);
  EXPECT_EQ(gen_same_file_name(nullptr, nullptr), 1);
}

// Containment stops at component boundaries, so "C:\\Dir2" is not in "C:\\Dir", and a directory
// contains itself. Dots are folded first: "a/b/../c" is really "a/c" and falls outside "a/b".
TEST(GenPathWithin, Table) {
  struct Case {
    const char *path, *dir;
    int within;
  } cases[] = {
      {"C:\\Dir\\Sub", "c:\\dir", 1},
      {"C:\\Dir2", "C:\\Dir", 0},
      {"C:\\Dir\\", "C:\\Dir", 1},
      {"C:\\Dir", "C:\\Dir\\\\", 1},
      {"/a/b", "/", 1},
      {"/", "/", 1},
      {"C:\\x", "C:\\", 1},
      {"C:\\x", "C:", 1},
      {"\\\\srv\\share\\x", "\\\\srv\\share", 1},
      {"\\\\srv\\share2", "\\\\srv\\share", 0},
      {"a/b/c", "a/b", 1},
      {"a/b/../c", "a/b", 0},
      {"x", "x", 1},
      // One character of directory is no reason to match "ab".
      {"ab", "a", 0},
      {"a", "", 0},
      {nullptr, "a", 0},
      {"a", nullptr, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(gen_path_within(c.path, c.dir), c.within)
        << (c.path ? c.path : "NULL") << " in " << (c.dir ? c.dir : "NULL");
}

// The three hashes of a full path, as the identity is defined.
gen_path_hash_record expected_hash(const std::string &full) {
  // Each hash starts at 0 and takes one multiply and add per byte; unsigned overflow wraps modulo
  // 2^32 as part of the definition.
  uint32_t a = 0, b = 0, c = 0;
  for (size_t i = 0; i < full.size(); ++i) {
    // Going through unsigned char keeps bytes above 127 from being sign-extended on platforms
    // where char is signed.
    uint32_t x = static_cast<unsigned char>(full[i]);
    if (i < 15) a = a * 47u + x;
    b = b * 53u + x;
    c = c * 97u + x;
  }
  return {a, b, c};
}

TEST(GenPathHash, HashesTheFullPath) {
  gen_path_hash_record *r = gen_path_hash_compute("/ab");
  ASSERT_NE(r, nullptr);
  // '/' 47, 'a' 97, 'b' 98.
  EXPECT_EQ(r->a, (47u * 47u + 97u) * 47u + 98u);
  // With multiplier 53 the steps are 47, then 47 * 53 + 97 = 2588, then 2588 * 53 + 98 = 137262.
  EXPECT_EQ(r->b, (47u * 53u + 97u) * 53u + 98u);
  EXPECT_EQ(r->c, (47u * 97u + 97u) * 97u + 98u);
  // A relative name is hashed as its absolute form, so the result depends on the working
  // directory.
  std::string full = currentDir() + "/rel/name.c";
  gen_path_hash_record want = expected_hash(full);
  r = gen_path_hash("rel/name.c");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->a, want.a);
  EXPECT_EQ(r->b, want.b);
  EXPECT_EQ(r->c, want.c);
  EXPECT_EQ(gen_path_hash(nullptr), nullptr);
}

// "/0123456789abcd" is exactly 15 bytes, so the differing tails reach only the second and third
// hash.
TEST(GenPathHash, FirstHashReadsFifteenBytes) {
  // The duplicate is needed because the next compute call reuses the same record.
  gen_path_hash_record *x = gen_path_hash_dup(gen_path_hash_compute("/0123456789abcd-one"));
  gen_path_hash_record *y = gen_path_hash_dup(gen_path_hash_compute("/0123456789abcd-two"));
  EXPECT_EQ(x->a, y->a);
  EXPECT_NE(x->b, y->b);
  EXPECT_NE(x->c, y->c);
  EXPECT_EQ(gen_path_hash_equal(x, y), 0);
  gen_free(x);
  gen_free(y);
}

TEST(GenPathHash, RecordIsOverwrittenAndCopiesCompare) {
  gen_path_hash_record *shared = gen_path_hash_compute("/p/q");
  gen_path_hash_record *copy = gen_path_hash_dup(shared);
  EXPECT_NE(copy, shared);
  EXPECT_EQ(gen_path_hash_equal(copy, shared), 1);
  // Called only for its side effect: the shared record now describes "/other" while the copy still
  // holds "/p/q".
  gen_path_hash_compute("/other");
  EXPECT_EQ(gen_path_hash_equal(copy, shared), 0);
  EXPECT_EQ(gen_path_hash_equal(copy, gen_path_hash_compute("/p/./q")), 1);
  EXPECT_EQ(gen_path_hash_equal(copy, nullptr), 0);
  // Two nulls are not equal here, unlike in gen_same_path.
  EXPECT_EQ(gen_path_hash_equal(nullptr, nullptr), 0);
  EXPECT_EQ(gen_path_hash_dup(nullptr), nullptr);
  // Only the duplicate is released; the shared record does not belong to the caller.
  gen_free(copy);
}

}  // namespace
