// The numeric locale through nl_langinfo, which reads the same LC_NUMERIC
// entry as localeconv() without copying the rest of the record.
#include "platform/numeric_locale.h"

#include <langinfo.h>

extern "C" {

const char *plat_decimal_point(void) {
  const char *point = nl_langinfo(RADIXCHAR);
  return point ? point : "";
}

}  // extern "C"
