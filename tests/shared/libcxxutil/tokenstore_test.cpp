// Token store: tokens keep their place while later tokens outgrow a block,
// a token under construction moves whole to a new block, and clearing
// keeps one block of at least the reserved size.
#include "shared/libcxxutil/tokenstore.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

char *add(TokenStore &store, const std::string &text) {
  // A token is built in the order begin, append, finish. The returned pointer belongs to the
  // store, and no test frees it.
  store.begin();
  store.append(text.data(), static_cast<int64_t>(text.size()));
  return store.finish();
}

TEST(TokenStore, HandedOutTokensNeverMove) {
  TokenStore store;
  std::vector<std::pair<char *, std::string>> tokens;
  for (int i = 0; i < 200; ++i) {
    // The first token is empty and the others jump about below 1500 bytes, so blocks end at uneven
    // places.
    std::string text(static_cast<size_t>(i * 37 % 1500), static_cast<char>('a' + i % 26));
    tokens.emplace_back(add(store, text), text);
  }
  EXPECT_GT(store.capacity(), TokenStore::kDefaultBlock);  // it did grow
  for (const auto &[pointer, text] : tokens) EXPECT_EQ(std::string(pointer), text);
}

TEST(TokenStore, TokenBuiltAcrossABlockEndStaysWhole) {
  TokenStore store;
  // The first token and its NUL leave 9 bytes, so the 100 characters of the second cannot stay
  // where they were begun.
  char *first = add(store, std::string(TokenStore::kDefaultBlock - 10, 'f'));
  store.begin();
  for (int i = 0; i < 100; ++i) store.append(static_cast<char>('0' + i % 10));
  EXPECT_EQ(store.pending(), 100);
  char *second = store.finish();
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += static_cast<char>('0' + i % 10);
  EXPECT_EQ(std::string(second), expected);
  EXPECT_EQ(std::string(first), std::string(TokenStore::kDefaultBlock - 10, 'f'));
  // Each token counts with its closing NUL; the 9 bytes left unused in the first block do not
  // count.
  EXPECT_EQ(store.lineBytes(), TokenStore::kDefaultBlock - 10 + 1 + 100 + 1);
}

TEST(TokenStore, AbandonedTokenIsDroppedByBegin) {
  TokenStore store;
  char *a = add(store, "a");
  store.begin();
  store.append("half", 4);
  store.begin();
  store.append('b');
  char *b = store.finish();
  EXPECT_STREQ(a, "a");
  EXPECT_STREQ(b, "b");
  // "a" and its NUL take two bytes, and the next token starts right behind them: the room of
  // "half" is used again.
  EXPECT_EQ(b, a + 2);
}

TEST(TokenStore, ClearKeepsOneBlockOfTheReservedSize) {
  TokenStore store;
  for (int i = 0; i < 10; ++i) add(store, std::string(5000, 'x'));
  EXPECT_GT(store.capacity(), TokenStore::kDefaultBlock);
  store.clear(0);
  EXPECT_EQ(store.capacity(), TokenStore::kDefaultBlock);
  EXPECT_EQ(store.lineBytes(), 0);
  store.clear(100000);
  EXPECT_EQ(store.capacity(), 100000);
  char *t = add(store, std::string(99000, 'y'));
  EXPECT_EQ(store.capacity(), 100000);  // fitted in the reserved block
  EXPECT_EQ(std::string(t), std::string(99000, 'y'));
  // An empty token still gets an address and its NUL.
  EXPECT_STREQ(add(store, ""), "");
}

}  // namespace
