// CRC-32: the byte-wise table, the host's fast update and the helpers.
//
// Method, chosen by measurement (bench/crc32_bench.cpp): on an x86-64 CPU
// with PCLMULQDQ the update folds 64 bytes per step with carry-less
// multiplies and reduces with Barrett's method; elsewhere it reads sixteen
// bytes per step through sixteen sliced tables. Short inputs and the tails
// take the sliced tables.
#include "services/flash/crc32.h"

#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;
constexpr int kSlices = 16;

struct Tables {
  // t[0] is the byte-wise table; t[k][i] is the CRC of byte i followed by k
  // zero bytes, so that sixteen table look-ups advance sixteen bytes.
  uint32_t t[kSlices][256];

  Tables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
      for (int k = 1; k < kSlices; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
  }
};

// Built on first use (thread-safe static initialisation).
const Tables &tables() {
  static const Tables instance;
  return instance;
}

uint32_t load32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint32_t updateBytewise(const uint32_t *t, uint32_t crc, const uint8_t *p, size_t n) {
  while (n--) crc = (crc >> 8) ^ t[(crc ^ *p++) & 0xFF];
  return crc;
}

uint32_t updateSliced(uint32_t crc, const uint8_t *p, size_t n) {
  const Tables &tb = tables();
  if constexpr (std::endian::native == std::endian::little) {
    const auto &t = tb.t;
    while (n >= 16) {
      const uint32_t a = load32(p) ^ crc, b = load32(p + 4), c = load32(p + 8), d = load32(p + 12);
      crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
            t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
            t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
            t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
      p += 16;
      n -= 16;
    }
  }
  return updateBytewise(tb.t[0], crc, p, n);
}

#if defined(__x86_64__)

// Folds n bytes (at least 64, a multiple of 16) into the running value.
// The constants are x^k mod P for the reflected polynomial, bit-reflected:
// k1/k2 fold across 512 bits, k3/k4 across 128, k5 from 96 to 64 bits, and
// the last pair is P' (x^64 / P) and P for the Barrett reduction.
__attribute__((target("pclmul,sse4.1"))) uint32_t updateClmul(uint32_t crc, const uint8_t *p, size_t n) {
  alignas(16) static const uint64_t k1k2[] = {0x0154442bd4ull, 0x01c6e41596ull};
  alignas(16) static const uint64_t k3k4[] = {0x01751997d0ull, 0x00ccaa009eull};
  alignas(16) static const uint64_t k5k0[] = {0x0163cd6124ull, 0x0000000000ull};
  alignas(16) static const uint64_t poly[] = {0x01db710641ull, 0x01f7011641ull};

  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 0x00));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 0x10));
  __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 0x20));
  __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 0x30));
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i *>(k1k2));
  p += 64;
  n -= 64;

  while (n >= 64) {
    const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    const __m128i x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
    const __m128i x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
    const __m128i x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
    x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
    x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
    const __m128i y5 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 0x00));
    const __m128i y6 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 0x10));
    const __m128i y7 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 0x20));
    const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 0x30));
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), y5);
    x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), y6);
    x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), y7);
    x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), y8);
    p += 64;
    n -= 64;
  }

  // Four lanes into one.
  x0 = _mm_load_si128(reinterpret_cast<const __m128i *>(k3k4));
  const __m128i lanes[] = {x2, x3, x4};
  for (const __m128i &next : lanes) {
    const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, next), x5);
  }
  while (n >= 16) {
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, y), x5);
    p += 16;
    n -= 16;
  }

  // 128 bits to 64.
  __m128i x2r = _mm_clmulepi64_si128(x1, x0, 0x10);
  const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_srli_si128(x1, 8);
  x1 = _mm_xor_si128(x1, x2r);
  x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(k5k0));
  x2r = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, mask);
  x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2r);

  // Barrett reduction to 32 bits.
  x0 = _mm_load_si128(reinterpret_cast<const __m128i *>(poly));
  x2r = _mm_and_si128(x1, mask);
  x2r = _mm_clmulepi64_si128(x2r, x0, 0x10);
  x2r = _mm_and_si128(x2r, mask);
  x2r = _mm_clmulepi64_si128(x2r, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2r);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool haveClmul() {
  static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return have;
}

#endif

}  // namespace

extern "C" {

void crc32_init_table(void) { (void)tables(); }

const uint32_t *crc32_table(void) { return tables().t[0]; }

uint32_t crc32_update(uint32_t crc, const void *data, int32_t length) {
  if (length <= 0 || !data) return crc;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  size_t n = static_cast<size_t>(length);
#if defined(__x86_64__)
  if (n >= 64 && haveClmul()) {
    const size_t folded = n & ~size_t{15};
    crc = updateClmul(crc, p, folded);
    p += folded;
    n -= folded;
  }
#endif
  return updateSliced(crc, p, n);
}

uint32_t crc32_buffer(const void *data, int32_t length) {
  if (length <= 0) return 0;
  return ~crc32_update(0xFFFFFFFFu, data, length);
}

uint32_t crc32_repeated_byte(int32_t n, uint8_t byte) {
  struct Last {
    bool valid = false;
    int32_t n = 0;
    uint8_t byte = 0;
    uint32_t result = 0;
  };
  thread_local Last last;
  if (n <= 0) return 0;
  if (last.valid && last.n == n && last.byte == byte) return last.result;
  uint8_t chunk[4096];
  std::memset(chunk, byte, sizeof chunk);
  uint32_t crc = 0xFFFFFFFFu;
  for (int32_t left = n; left > 0;) {
    const int32_t step = left < static_cast<int32_t>(sizeof chunk) ? left : static_cast<int32_t>(sizeof chunk);
    crc = crc32_update(crc, chunk, step);
    left -= step;
  }
  last = {true, n, byte, ~crc};
  return last.result;
}

bool crc32_self_test(void) {
  crc32_init_table();
  const uint32_t *t = crc32_table();
  static const char kText[] = "test string\n";
  bool ok = t[0] == 0 && t[12] == 0x09B64C2Bu && crc32_buffer(kText, 12) == 0x3472F499u;
  // No bytes: an empty text, a negative length and a null buffer all give 0.
  ok = ok && crc32_buffer("", 0) == 0 && crc32_buffer("", -1) == 0 && crc32_buffer(nullptr, 0) == 0;
  return ok;
}

}  // extern "C"
