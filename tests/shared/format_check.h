// Formats through the engine's three paths that must agree: the counting
// pass, a callback, and a bounded buffer (the engine's fast path for
// buffers). Returns what the callback received.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "shared/gen_format.h"

namespace formatcheck {

inline void collect_putc(int ch, void *user) { static_cast<std::string *>(user)->push_back(static_cast<char>(ch)); }

inline std::string Fmt(const char *format, ...) {
  va_list ap, a1, a2, a3;
  va_start(ap, format);
  va_copy(a1, ap);
  va_copy(a2, ap);
  va_copy(a3, ap);
  int counted = gen_vformat_cb(nullptr, nullptr, format, a1);
  std::string out;
  int produced = gen_vformat_cb(&out, collect_putc, format, a2);
  char buf[4096];
  int stored = gen_vsnprintf(buf, sizeof buf, format, a3);
  va_end(a3);
  va_end(a2);
  va_end(a1);
  va_end(ap);
  EXPECT_EQ(produced, static_cast<int>(out.size())) << format;
  EXPECT_EQ(counted, produced) << format;
  EXPECT_EQ(stored, produced) << format;
  if (stored >= 0 && stored < static_cast<int>(sizeof buf)) {
    EXPECT_EQ(std::string(buf, stored), out) << format;
  }
  return out;
}

}  // namespace formatcheck
