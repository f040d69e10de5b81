// Formatted allocation: exact results at and around the 1024-character first
// part, the heap part's growth, the blocks left behind, and the NULL checks.
#include "shared/libcxxutil/gen_asprintf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "shared/genout.h"
#include "shared/indgen.h"

namespace {

// Watches the allocation hooks: live blocks, the reallocation calls and the
// size of the last block asked of calloc.
struct HookWatch {
  // The counters are static because the hooks are plain functions with no user argument. One watch
  // should therefore be alive at a time.
  static inline int live = 0;
  static inline int reallocs = 0;
  static inline int64_t lastRealloc = 0;
  static inline uint64_t lastCalloc = 0;
  static void *watchCalloc(uint64_t count, uint64_t size) {
    ++live;
    lastCalloc = count * size;
    return gen_calloc(count, size);
  }
  // Leaves the live count alone: a block that began as a reallocation of NULL would go uncounted
  // here, while freeing it would still subtract one.
  static void *watchRealloc(void *block, int64_t size) {
    ++reallocs;
    lastRealloc = size;
    return gen_realloc(block, size);
  }
  static void watchFree(void *block) {
    // Freeing NULL releases nothing, so it must not lower the count.
    if (block) --live;
    gen_free(block);
  }
  HookWatch() {
    live = reallocs = 0;
    lastRealloc = 0;
    lastCalloc = 0;
    gen_calloc_hook = watchCalloc;
    gen_realloc_hook = watchRealloc;
    gen_free_hook = watchFree;
  }
  ~HookWatch() {
    // Puts the default functions back, not whatever was installed before, so watches cannot be
    // nested.
    gen_calloc_hook = gen_calloc;
    gen_realloc_hook = gen_realloc;
    gen_free_hook = gen_free;
  }
};

// Records the messages sent through the message hook.
struct MessageCapture {
  static inline int code = -1;
  static inline int calls = 0;
  static inline char text[256];
  static void capture(int c, const char *format, va_list args) {
    ++calls;
    code = c;
    // A message of 256 characters or more is cut to 255 and still ends in a zero byte.
    vsnprintf(text, sizeof text, format, args);
  }
  MessageCapture() {
    calls = 0;
    code = -1;
    text[0] = '\0';
    gen_msg_hook = capture;
  }
  ~MessageCapture() { gen_msg_hook = gen_domessage; }
};

// Builds n letters that run through the alphabet and start again: pattern(28) ends in "zab". Lost,
// repeated or swapped pieces therefore show up in a comparison, unless the shift is a multiple of
// 26.
std::string pattern(size_t n) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST(GenAsprintf, FormatsThroughTheEngine) {
  char *s = gen_asprintf("%d %s %x|%-4s|%c", 42, "abc", 255, "ab", 'z');
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "42 abc ff|ab  |z");
  gen_free(s);
  // Empty output must still give an allocated string that holds just the terminator, not NULL.
  char *empty = gen_asprintf("%s", "");
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  gen_free(empty);
}

TEST(GenAsprintf, LengthsAroundTheFirstPartAreExact) {
  struct Case {
    size_t length;
    int reallocs;          // growth steps of the heap part
    int64_t heapCapacity;  // its size after the last step
  };
  // Growth starts with the first character past 1024, and each step takes the capacity from c to 2
  // * (c + 1): 2, 6, 14, 30 and so on. Length 1031 leaves 7 characters for the heap part, which 6
  // cannot hold, so a third step makes it 14. Length 5000 leaves 3976, which needs the eleventh
  // step, 4094.
  const Case cases[] = {
      {0, 0, 0},    {1, 0, 0},    {1023, 0, 0},  {1024, 0, 0},     {1025, 1, 2},
      {1026, 1, 2}, {1027, 2, 6}, {1031, 3, 14}, {5000, 11, 4094},
  };
  for (const Case &c : cases) {
    std::string want = pattern(c.length);
    char *s = nullptr;
    int reallocs = 0, liveAfter = 0;
    int64_t lastRealloc = 0;
    uint64_t lastCalloc = 0;
    {
      // The watch covers just this one call; the default hooks are back before the checks and the
      // final free.
      HookWatch watch;
      s = gen_asprintf("%s", want.c_str());
      reallocs = HookWatch::reallocs;
      lastRealloc = HookWatch::lastRealloc;
      lastCalloc = HookWatch::lastCalloc;
      liveAfter = HookWatch::live;
    }
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(strlen(s), c.length);
    EXPECT_EQ(std::string(s), want) << c.length;
    EXPECT_EQ(reallocs, c.reallocs) << c.length;
    if (c.reallocs) {
      EXPECT_EQ(lastRealloc, c.heapCapacity) << c.length;
    }
    // The last calloc is the one for the result: the text and its terminator, with no slack.
    EXPECT_EQ(lastCalloc, c.length + 1) << "the result is sized exactly";
    EXPECT_EQ(liveAfter, 1) << "only the result stays allocated";
    gen_free(s);
  }
}

TEST(GenAsprintf, OutputCrossingTheFirstPartInsideOneDirectiveStaysInOrder) {
  // 1020 letters leave four places in the first part, so "0000" of the number still fits there and
  // "1234<tail>" must follow from the heap part.
  std::string head = pattern(1020);
  char *s = gen_asprintf("%s%08d<%s>", head.c_str(), 1234, "tail");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::string(s), head + "00001234<tail>");
  gen_free(s);
}

char *viaVasprintf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char *s = gen_vasprintf(format, args);
  va_end(args);
  return s;
}

TEST(GenAsprintf, NullFormatGivesNullAfterTheErrorMessage) {
  // The volatile pointer is loaded at run time, so the compiler cannot see a constant NULL being
  // passed as the format.
  const char *volatile nullFormat = nullptr;
  MessageCapture messages;
  char *s = gen_asprintf(nullFormat, 1);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(MessageCapture::calls, 1);
  EXPECT_EQ(MessageCapture::code, 3);  // error level
  EXPECT_STREQ(MessageCapture::text, "[gen_asprintf]: Format was NULL (illegal).");
  EXPECT_EQ(viaVasprintf(nullFormat, 1), nullptr);
  EXPECT_EQ(MessageCapture::calls, 2);
}

// Ignores the character and adds one to the int behind the user pointer, which is the context that
// check() passes on.
void countingSink(int, void *user) { ++*static_cast<int *>(user); }

bool check(void *context, const char *caller, const char *format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = gen_asprintf_check(context, caller, countingSink, format, args);
  va_end(args);
  return ok;
}

TEST(GenAsprintf, CheckRefusesANullContextOrFormatAndOtherwiseRunsTheSink) {
  MessageCapture messages;
  int count = 0;
  // "12" and "345" make five characters, hence five sink calls.
  EXPECT_TRUE(check(&count, "caller", "%d%s", 12, "345"));
  EXPECT_EQ(count, 5);
  EXPECT_EQ(MessageCapture::calls, 0);

  EXPECT_FALSE(check(nullptr, "caller", "%d", 1));
  EXPECT_EQ(MessageCapture::code, 3);
  EXPECT_STREQ(MessageCapture::text, "[caller]: buf was NULL (illegal).");
  const char *volatile nullFormat = nullptr;
  EXPECT_FALSE(check(&count, "other", nullFormat, 1));
  EXPECT_STREQ(MessageCapture::text, "[other]: Format was NULL (illegal).");
  // Still five: a refused call must not reach the sink.
  EXPECT_EQ(count, 5);
}

}  // namespace
