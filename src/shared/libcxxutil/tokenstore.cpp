// Token store: blocks chained newest first; tokens are never moved.
#include "shared/libcxxutil/tokenstore.h"

#include <cstring>

#include "shared/indgen.h"

// Builds zero-terminated tokens back to back in a chain of blocks. append writes at used_ in the
// newest block; finish ends the token, returns its start and moves start_ past it. When space runs
// out, makeRoom chains a new block and copies only the unfinished part, so finished tokens keep
// their addresses until clear.
TokenStore::Block *TokenStore::newBlock(int64_t size, Block *next) {
  Block *b = static_cast<Block *>(gen_calloc_hook(1, sizeof(Block) + static_cast<uint64_t>(size)));
  b->next = next;
  b->size = size;
  return b;
}

TokenStore::TokenStore() : current_(newBlock(kDefaultBlock, nullptr)) {}

TokenStore::~TokenStore() {
  Block *b = current_;
  while (b) {
    Block *next = b->next;
    gen_free_hook(b);
    b = next;
  }
}

int64_t TokenStore::capacity() const {
  int64_t total = 0;
  for (Block *b = current_; b; b = b->next) total += b->size;
  return total;
}

void TokenStore::clear(int64_t reserve) {
  // The oldest block is the one kept: it was sized for a line.
  Block *first = current_;
  while (first->next) {
    Block *next = first->next;
    gen_free_hook(first);
    first = next;
  }
  if (reserve < kDefaultBlock) reserve = kDefaultBlock;
  if (first->size < reserve) {
    gen_free_hook(first);
    first = newBlock(reserve, nullptr);
  }
  current_ = first;
  used_ = start_ = lineBytes_ = 0;
}

void TokenStore::begin() {
  // Finished tokens lie below start_, so this drops only unfinished bytes.
  used_ = start_;
}

void TokenStore::makeRoom(int64_t n) {
  if (used_ + n + 1 <= current_->size) return;
  int64_t have = pending();
  // With 10 bytes pending and 20000 wanted, this gives 2 * 20011 = 40022.
  int64_t size = 2 * (have + n + 1);
  if (size < kDefaultBlock) size = kDefaultBlock;
  Block *b = newBlock(size, current_);
  if (have) std::memcpy(b->data(), current_->data() + start_, static_cast<size_t>(have));
  current_ = b;
  start_ = 0;
  used_ = have;
}

void TokenStore::append(char c) {
  makeRoom(1);
  current_->data()[used_++] = c;
}

void TokenStore::append(const char *s, int64_t n) {
  if (!s || n <= 0) return;
  makeRoom(n);
  std::memcpy(current_->data() + used_, s, static_cast<size_t>(n));
  used_ += n;
}

char *TokenStore::finish() {
  // Needed for an empty token: the previous one may have filled the block exactly.
  makeRoom(0);
  current_->data()[used_++] = '\0';
  char *token = current_->data() + start_;
  // Counts the terminator too, and must precede the move of start_.
  lineBytes_ += used_ - start_;
  start_ = used_;
  return token;
}
