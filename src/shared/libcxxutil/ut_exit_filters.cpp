// Filters on status values.
#include "shared/libcxxutil/ut_exit_filters.h"

extern "C" {

bool ut_always_true(int32_t) { return true; }

int32_t ut_low_byte(int32_t value) { return value & 0xFF; }

}  // extern "C"
