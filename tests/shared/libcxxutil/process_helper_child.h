// More jobs for the test binary run as a child, for the process helpers'
// tests (beside those of support/spawn_child.h): started with argv[1]
// "--qvr-helper=MODE", the binary does that job before any test runs and
// exits.
//
// Modes:
//   argsto FILE ARGS...     writes each of ARGS followed by a NUL into FILE
//                           (whole, by a rename), then ends with 0
//   outerr OUT ERR [CODE]   writes ERR to standard error, then OUT to
//                           standard output; ends with CODE (default 0)
//   tostdin TEXT MS         writes TEXT to descriptor 0, sleeps MS, ends
#pragma once

#include <string>
#include <vector>

#include "support/spawn_child.h"

namespace helperchild {

// The argument vector for the child in mode with args.
inline std::vector<std::string> args(const std::string &mode, const std::vector<std::string> &rest = {}) {
  std::vector<std::string> v{testsupport::childBinary(), "--qvr-helper=" + mode};
  v.insert(v.end(), rest.begin(), rest.end());
  return v;
}

// Waits up to ms for an "argsto" child's file and reads the arguments it
// wrote into *out; false when the file did not appear.
bool waitForArgs(const std::string &file, int ms, std::vector<std::string> *out);

}  // namespace helperchild
