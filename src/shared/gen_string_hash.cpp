// String helpers for lexers, shell command lines and hashing: the character
// class of a lexer position, the quote a shell word needs, and two small
// 31-bit string hashes.
#include <cstring>

#include "shared/gen_string.h"

extern "C" {

// ---------------------------------------------------------------------------
// Lexer character class

int gen_lex_charclass(int prev, int cur, int next, int escapes, int comments) {
  prev &= 0xFF;
  cur &= 0xFF;
  next &= 0xFF;
  escapes &= 0xFF;
  comments &= 0xFF;
  if (cur == 0) return 0;
  if (escapes && (cur == '\\' || prev == '\\')) return 8;
  if (gen_isidentchar(cur)) return 1;
  if (gen_iswhite(cur)) return 2;
  if (cur == '-') return 9;
  if (cur == '/') return (comments && (prev == '*' || prev == '/' || next == '*' || next == '/')) ? 10 : 13;
  if (cur == '*') return (comments && (prev == '/' || next == '/')) ? 10 : 13;
  // An apostrophe inside a word belongs to the word.
  if (cur == '\'') return (gen_isidentchar(prev) && gen_isidentchar(next)) ? 1 : 13;
  if (cur == '_') return 1;
  if (cur == ';') return 3;
  if (cur == ',') return 4;
  // Groups: the opener and whatever follows it take the group's class; an
  // opener directly followed by its closer is an empty pair (12).
  if (cur == '(') return next == ')' ? 12 : 5;
  if (prev == '(') return cur == ')' ? 12 : 5;
  if (cur == '{') return next == '}' ? 12 : 6;
  if (prev == '{') return cur == '}' ? 12 : 6;
  if (cur == '[') return next == ']' ? 12 : 7;
  if (prev == '[') return cur == ']' ? 12 : 7;
  return 13;
}

// ---------------------------------------------------------------------------
// Shell quoting

int gen_shell_quote_char(const char *word) {
  if (!word) return 0;  // outside the contract; nothing to quote
  const size_t n = strlen(word);
  bool needs_quoting = n == 0;
  bool has_double = false, has_single = false;
  // A word in backquotes is a command substitution and passes as it is.
  if (!(n > 0 && word[0] == '`' && word[n - 1] == '`')) {
    for (size_t i = 0; i < n; ++i) {
      switch (word[i]) {
        case '"': has_double = true; break;
        case '\'': has_single = true; break;
        case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': case '(': case ')': case ';':
          needs_quoting = true;
          break;
        default: break;
      }
    }
  }
  if (needs_quoting) return '"';
  if (has_double && !has_single) return '\'';
  if (has_single && !has_double) return '"';
  return 0;
}

// ---------------------------------------------------------------------------
// Hashes

const uint32_t gen_hash_mix_table[16] = {
    0x96696996, 0x3CC3C33C, 0x5AA5A55A, 0xF00F0FF0, 0x66999966, 0xCC3333CC, 0xAA5555AA, 0x00FFFF00,
    0x69699696, 0xC3C33C3C, 0xA5A55A5A, 0x0F0FF0F0, 0x99999999, 0x33333333, 0x55555555, 0xFFFFFFFF,
};

}  // extern "C"

namespace {

struct HashState {
  uint32_t sum = 0;
  uint32_t acc = 0;
  // One step: the byte signed and widened, mixed with the table word that
  // the running sum selects.
  void step(char c) {
    uint32_t x = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c))) ^
                 gen_hash_mix_table[sum % 16];
    acc += x;
    sum += acc;
  }
  uint32_t result() const { return sum & 0x7FFFFFFFu; }
};

}  // namespace

extern "C" {

uint32_t gen_strhash(const char *s, int32_t n) {
  HashState h;
  if (n <= 0 || !s) return h.result();
  if (n <= 9) {
    for (int32_t i = 0; i < n; ++i) h.step(s[i]);
  } else {
    // A long string: its three ends and its middle, nine bytes in all.
    const int32_t m = n / 2;
    const int32_t at[9] = {0, 1, 2, m - 1, m, m + 1, n - 3, n - 2, n - 1};
    for (int32_t i : at) h.step(s[i]);
  }
  return h.result();
}

uint32_t gen_strhash_padded(const char *s, int32_t n) {
  HashState h;
  int32_t steps = 0;
  if (s)
    for (; steps < n; ++steps) h.step(s[steps]);
  for (; steps < 9; ++steps) h.step(' ');
  return h.result();
}

}  // extern "C"
