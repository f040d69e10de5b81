// The current locale's numeric facts that formatting needs. The C library's
// localeconv() fills a whole record on every call; this asks the locale for
// the one text directly, which matters to a formatter called per number.
#pragma once

extern "C" {

// The decimal point of the current locale (the thread's own locale when it
// has one), as localeconv()->decimal_point gives it; never null, "" when
// the locale names none.
const char *plat_decimal_point(void);

}  // extern "C"
