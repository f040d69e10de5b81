// Two filters on 32-bit status values, for callers that take a function to
// judge or reduce one: one that accepts every value, and one that keeps the
// low byte, where an exit code lies.
#pragma once

#include <cstdint>

extern "C" {

// True for every value.
bool ut_always_true(int32_t value);
// The value's low 8 bits.
int32_t ut_low_byte(int32_t value);

}  // extern "C"
