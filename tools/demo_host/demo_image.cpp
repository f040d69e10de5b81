/*
 * Supplies the bytes to program, either read whole from a file or generated from a seed. The
 * generator draws a kind and a length for each piece from one random sequence, so the order of the
 * draws is part of the result: an extra draw would change the bytes that follow it.
 */
#include "demo_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace demo {

bool readImageFile(const std::string &path, std::vector<uint8_t> &out, std::string &error) {
  out.clear();
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot open the image " + path + ": " + strerror(errno);
    return false;
  }
  uint8_t buffer[65536];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
  // fread returns 0 both at the end of the file and on an error; ferror tells them apart.
  const bool failed = ferror(f) != 0;
  const int saved = errno;
  fclose(f);
  if (failed) {
    error = "cannot read the image " + path + ": " + strerror(saved);
    return false;
  }
  return true;
}

namespace {

// xorshift32: small, fast and the same everywhere.
struct Random {
  // Must not be 0, since shifts and XORs of 0 give 0 for ever.
  uint32_t state;
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

}  // namespace

std::vector<uint8_t> generateImage(size_t bytes, uint32_t seed) {
  static const char kText[] =
      "hyperflash demo image: every sector of this text was laid down by the programming agent. ";
  std::vector<uint8_t> out;
  out.reserve(bytes);
  // A seed of 0 is replaced by a fixed non-zero one for that reason.
  Random r{seed ? seed : 0x9E3779B9u};
  uint32_t counter = 0;
  while (out.size() < bytes) {
    const uint32_t kind = r.next() % 8;
    size_t piece = 64 + r.next() % 8192;
    // Pieces are 64 to 8255 bytes long; the last is cut so that the image has exactly the
    // requested size.
    piece = std::min(piece, bytes - out.size());
    switch (kind) {
      case 0: case 1: case 2:  // code-like random words
        for (size_t i = 0; i < piece; ++i) out.push_back(static_cast<uint8_t>(r.next() >> 11));
        break;
      case 3:  // text
        for (size_t i = 0; i < piece; ++i) out.push_back(static_cast<uint8_t>(kText[i % (sizeof kText - 1)]));
        break;
      case 4:  // a zero-filled table
        out.insert(out.end(), piece, 0);
        break;
      case 5:  // a gap that looks erased
        out.insert(out.end(), piece, 0xFF);
        break;
      default:  // counting 32-bit words
        for (size_t i = 0; i < piece; ++i) {
          // The counter steps once per four bytes, written lowest byte first (1 gives 1, 0, 0, 0),
          // and carries on into later counting pieces.
          if (i % 4 == 0) ++counter;
          out.push_back(static_cast<uint8_t>(counter >> (8 * (i % 4))));
        }
        break;
    }
  }
  return out;
}

}  // namespace demo
