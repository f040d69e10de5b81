// Texts the library hands back as C strings, turned into std::string for
// comparisons, with "(null)" standing for NULL.
#pragma once

#include <string>

#include "shared/indgen.h"

namespace testsupport {

// The text; "(null)" for NULL.
inline std::string str(const char *s) { return s ? s : "(null)"; }

// The text of a string the caller owns, which is freed; "(null)" for NULL.
inline std::string take(char *s) {
  std::string r = str(s);
  gen_free(s);
  return r;
}

}  // namespace testsupport
