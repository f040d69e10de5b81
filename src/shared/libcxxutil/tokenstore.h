// Token store: the zero-terminated tokens of one line, kept one after the
// other in blocks that never move. A token handed out stays where it is
// until the store is cleared, however long the line's later tokens grow:
// when a token does not fit in the block it was started in, the part built
// so far moves on to a new, larger block (it has not been handed out yet)
// and the older blocks stay as they are.
#pragma once

#include <cstdint>

class TokenStore {
 public:
  // The first block holds this many bytes unless clear asks for more.
  static constexpr int kDefaultBlock = 16000;

  TokenStore();
  ~TokenStore();
  TokenStore(const TokenStore &) = delete;
  TokenStore &operator=(const TokenStore &) = delete;

  // Forgets every token (their texts become invalid) and makes the first
  // block hold at least reserve bytes; the other blocks are freed.
  void clear(int64_t reserve);

  // Starts a token at the end; a token begun and not finished is dropped.
  void begin();
  void append(char c);
  // n bytes of s (NUL bytes included; n <= 0: nothing).
  void append(const char *s, int64_t n);
  // Ends the token with a zero byte and answers where it starts.
  char *finish();

  // The length of the token being built.
  int64_t pending() const { return used_ - start_; }
  // The text built so far (not terminated).
  const char *pendingText() const { return current_->data() + start_; }
  // Bytes taken by tokens since the last clear.
  int64_t lineBytes() const { return lineBytes_ + pending(); }
  // Bytes in all blocks, for tests that watch the store's size.
  int64_t capacity() const;

 private:
  // A block's bytes follow its header.
  struct Block {
    Block *next;  // the block used before this one
    int64_t size;
    char *data() { return reinterpret_cast<char *>(this + 1); }
  };

  static Block *newBlock(int64_t size, Block *next);
  // Room for n more bytes of the token being built plus its terminator.
  void makeRoom(int64_t n);

  Block *current_;
  int64_t used_ = 0;      // bytes of current_ in use
  int64_t start_ = 0;     // where the token being built starts in current_
  int64_t lineBytes_ = 0; // bytes of finished tokens since clear
};
