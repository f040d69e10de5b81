// The image a demo job programs: a file, or one generated from a seed (the
// same seed gives the same bytes, so a second run meets what the first one
// programmed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace demo {

// The bytes of a file; false with a text naming the file and the cause.
[[nodiscard]] bool readImageFile(const std::string &path, std::vector<uint8_t> &out, std::string &error);

// `bytes` of varied data, as a firmware image has: runs of code-like
// random words, text, zero-filled tables, erased-looking 0xFF gaps and
// counting patterns, in pieces of varying length.
std::vector<uint8_t> generateImage(size_t bytes, uint32_t seed);

}  // namespace demo
