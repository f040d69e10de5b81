// The driver's error record, DriverError: what a driver function reports
// back to the flash service object, which copies it into the reply's einfo
// when the host asked for error details.
//
// status 0 means no error; the driver sets -1 (a failure explained by the
// text), 2 (a locked block) and 4 (a bad argument); the flash service object
// sets 5 for a driver function that does not exist; a call to the host
// stores the host's error number. A driver function takes a pointer to the
// record that is null when the host did not ask for details.
#pragma once

#include <cstdint>

constexpr int32_t kDriverErrorFailed = -1;
constexpr int32_t kDriverErrorLocked = 2;
constexpr int32_t kDriverErrorBadArgument = 4;
constexpr int32_t kDriverErrorUnimplemented = 5;

struct DriverError {
  int32_t status;
  char text[256];  // always NUL-terminated: at most 255 characters
};
