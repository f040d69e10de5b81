// Editing argument vectors: splitting into a string list, inserting runs,
// removing entries and options, and the dash prefix.
#include "shared/libcxxutil/ut_argv_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crt_mem.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/stringlist.h"
#include "shared/libcxxutil/ut_command.h"
#include "support/c_strings.h"

namespace {

using V = std::vector<std::string>;

// An owned vector made from the words, with its count.
struct Argv {
  // The vector and its count are open to the tests because the edited functions take the addresses
  // of both and may replace the vector.
  char **v = nullptr;
  int n = 0;
  explicit Argv(const V &words) {
    // Inserting at index n appends. The first insertion starts from a null vector, which the
    // function has to allocate itself.
    for (const std::string &w : words) ut_argv_insert(&v, &n, n, w.c_str());
    // Without words no insertion has made a vector, so an empty one is made here; words() reads
    // v[0] even when n is 0.
    if (!v) v = ut_copy_argv(nullptr, 0);
  }
  ~Argv() { ut_free_argv(v); }
  // Reads by the count and then checks the terminator, so a count and a null that no longer agree
  // make the test fail.
  V words() const {
    V r;
    for (int i = 0; i < n; ++i) r.emplace_back(v[i]);
    EXPECT_EQ(v[n], nullptr) << "the vector stays NULL-terminated";
    return r;
  }
};

V listWords(const StringList *list) {
  V r;
  for (const StringListNode *node = list->head; node; node = node->next) r.emplace_back(node->text.c_str());
  return r;
}

// Quotes group words and are dropped. The second text holds a backslash followed by t, which
// becomes a tab inside the word and does not split it. The dash goes before the first word alone:
// -x keeps its single dash.
TEST(UtSplitToStringList, TakesTheWordsWithEscapesResolved) {
  struct Case {
    const char *text;
    bool dash;
    V expected;
  } cases[] = {
      {"prog -x 'a b'", false, {"prog", "-x", "a b"}},
      {"a\\tb c", false, {"a\tb", "c"}},
      {"prog -x", true, {"-prog", "-x"}},
  };
  for (const Case &c : cases) {
    StringList *list = ut_split_to_string_list(c.text, c.dash);
    ASSERT_NE(list, nullptr) << c.text;
    EXPECT_EQ(listWords(list), c.expected) << c.text;
    // The list belongs to the caller.
    delete list;
  }
}

// An empty text gives no list even when a dash is asked for, so a lone "-" does not come back.
TEST(UtSplitToStringList, NoWordsGiveNoList) {
  EXPECT_EQ(ut_split_to_string_list(nullptr, false), nullptr);
  EXPECT_EQ(ut_split_to_string_list("", false), nullptr);
  EXPECT_EQ(ut_split_to_string_list("", true), nullptr);
}

// Valid positions run from 0 to the count: with two entries, index 2 appends. The list's end is
// found by its null entry, and its order is kept.
TEST(UtArgvInsertAll, InsertsCopiesOfTheWholeListAtTheIndex) {
  const char *list[] = {"x", "y", nullptr};
  struct Case {
    int index;
    V expected;
  } cases[] = {
      {0, {"x", "y", "a", "b"}},
      {1, {"a", "x", "y", "b"}},
      {2, {"a", "b", "x", "y"}},
  };
  for (const Case &c : cases) {
    Argv a({"a", "b"});
    EXPECT_NE(ut_argv_insert_all(&a.v, &a.n, c.index, list), 0) << c.index;
    EXPECT_EQ(a.n, 4);
    EXPECT_EQ(a.words(), c.expected) << c.index;
    // The vector frees its strings at the end, which would fail on the literals in list.
    EXPECT_NE(a.v[c.index], list[0]) << "copies, not the list's strings";
  }
}

// Index 3 is one beyond the append position of a vector with two entries. A refused call returns 0
// and keeps even the vector's address, so nothing was reallocated on the way.
TEST(UtArgvInsertAll, BadIndexOrEmptyListChangesNothing) {
  const char *list[] = {"x", nullptr};
  const char *empty[] = {nullptr};
  Argv a({"a", "b"});
  char **before = a.v;
  EXPECT_EQ(ut_argv_insert_all(&a.v, &a.n, -1, list), 0);
  EXPECT_EQ(ut_argv_insert_all(&a.v, &a.n, 3, list), 0);
  EXPECT_EQ(ut_argv_insert_all(&a.v, &a.n, 0, empty), 0);
  EXPECT_EQ(ut_argv_insert_all(&a.v, &a.n, 0, nullptr), 0);
  EXPECT_EQ(a.v, before);
  EXPECT_EQ(a.words(), (V{"a", "b"}));
}

// Index 3 is the place of the terminating null in a vector of three; it can't be removed, and
// neither can -1. Both leave the entries and the count as they were.
TEST(UtArgvRemoveAt, RemovesOnlyValidPositions) {
  struct Case {
    int index;
    V expected;
  } cases[] = {
      {0, {"b", "c"}}, {1, {"a", "c"}}, {2, {"a", "b"}}, {3, {"a", "b", "c"}}, {-1, {"a", "b", "c"}},
  };
  for (const Case &c : cases) {
    Argv a({"a", "b", "c"});
    ut_argv_remove_at(&a.v, &a.n, c.index);
    EXPECT_EQ(a.words(), c.expected) << c.index;
    EXPECT_EQ(a.n, static_cast<int>(c.expected.size()));
  }
}

// Entries are compared exactly: neither a different letter case nor a trailing blank matches, and
// a null text matches nothing. The second "a" survives because one call removes one entry.
TEST(UtArgvRemove, RemovesTheFirstEqualEntry) {
  Argv a({"a", "b", "a"});
  EXPECT_TRUE(ut_argv_remove(&a.v, &a.n, "a"));
  EXPECT_EQ(a.words(), (V{"b", "a"}));
  EXPECT_FALSE(ut_argv_remove(&a.v, &a.n, "A"));
  EXPECT_FALSE(ut_argv_remove(&a.v, &a.n, "b "));
  EXPECT_FALSE(ut_argv_remove(&a.v, &a.n, nullptr));
  EXPECT_EQ(a.words(), (V{"b", "a"}));
}

// The option and the entry after it both go, so six entries become four. The later -o with its own
// value stays for another call.
TEST(UtArgvTakeOption, TakesTheOptionAndItsValue) {
  Argv a({"prog", "-o", "out", "-o", "second", "in"});
  EXPECT_EQ(testsupport::take(ut_argv_take_option(&a.v, &a.n, "-o")), "out");
  EXPECT_EQ(a.n, 4);
  EXPECT_EQ(a.words(), (V{"prog", "-o", "second", "in"}));
}

// The -o at the end has no entry after it to serve as a value, so it is left in the vector and is
// not taken as an option with an empty value.
TEST(UtArgvTakeOption, AnOptionWithoutValueIsNotFound) {
  Argv a({"prog", "in", "-o"});
  EXPECT_EQ(ut_argv_take_option(&a.v, &a.n, "-o"), nullptr);
  EXPECT_EQ(ut_argv_take_option(&a.v, &a.n, "-x"), nullptr);
  EXPECT_EQ(ut_argv_take_option(&a.v, &a.n, nullptr), nullptr);
  EXPECT_EQ(a.words(), (V{"prog", "in", "-o"}));
}

// Records the blocks given back to the C library's heap while it lives (the
// first 256: a fixed store, since the recording itself must not allocate).
class FreeRecorder {
 public:
  // The real function is saved first, because the hook has to pass each block on to it. The hook
  // is a lambda without captures, as the table needs a plain function pointer, so its data sits in
  // statics. Hence there should be just one recorder at a time.
  FreeRecorder() : saved_(plat_mem_table()->free) {
    outer() = saved_;
    count() = 0;
    plat_mem_table()->free = [](void *block) {
      // Once the store is full, further blocks are still freed but no longer recorded, so wasFreed
      // would answer false for them.
      if (count() < kMax) store()[count()++] = block;
      outer()(block);
    };
  }
  ~FreeRecorder() { plat_mem_table()->free = saved_; }
  FreeRecorder(const FreeRecorder &) = delete;
  FreeRecorder &operator=(const FreeRecorder &) = delete;
  // Compares addresses and does not read the blocks, which are already freed.
  bool wasFreed(const void *block) const {
    for (int i = 0; i < count(); ++i)
      if (store()[i] == block) return true;
    return false;
  }

 private:
  static constexpr int kMax = 256;
  using FreeFn = void (*)(void *);
  static void **store() {
    static void *blocks[kMax];
    return blocks;
  }
  static int &count() {
    static int n = 0;
    return n;
  }
  static FreeFn &outer() {
    static FreeFn f = nullptr;
    return f;
  }
  FreeFn saved_;
};

// The addresses are noted while the strings are still in the vector; afterwards there is no other
// way to name them.
TEST(UtArgvRemoveAt, TheRemovedStringIsFreedWithTheVectorsOwnership) {
  Argv a({"prog", "x", "-o", "out", "y"});
  char *x = a.v[1];
  char *o = a.v[2];
  char *out = a.v[3];
  char *y = a.v[4];
  // Declared after the vector, so it is destroyed first and the hook is gone before the vector
  // frees what is left.
  FreeRecorder recorder;
  ut_argv_remove_at(&a.v, &a.n, 1);
  EXPECT_TRUE(recorder.wasFreed(x));
  char *value = ut_argv_take_option(&a.v, &a.n, "-o");
  EXPECT_TRUE(recorder.wasFreed(o));
  EXPECT_TRUE(recorder.wasFreed(out));
  // The old string is still allocated while it is copied, so the two addresses must differ.
  EXPECT_NE(value, out) << "the value is a copy";
  EXPECT_TRUE(ut_argv_remove(&a.v, &a.n, "y"));
  EXPECT_TRUE(recorder.wasFreed(y));
  EXPECT_EQ(a.words(), (V{"prog"}));
  // The value no longer belongs to the vector and has to be freed by the caller.
  gen_free(value);
}

// The function takes the pointer's address because the longer text may end up in another block;
// the caller must go on with the new value of s. A null string stays null and does not become "-".
TEST(UtPrefixDash, PutsADashBeforeTheString) {
  char *s = gen_strdup("name");
  ut_prefix_dash(&s);
  EXPECT_EQ(testsupport::take(s), "-name");
  char *none = nullptr;
  ut_prefix_dash(&none);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
