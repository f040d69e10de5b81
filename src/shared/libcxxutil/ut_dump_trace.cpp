// The trace-dump request (declared with the allocation operators in
// ut_new.h). It lives in the utility library itself, not beside the
// operators, so that every program built on the library has it, whether or
// not it takes the library's operators as its own.
#include "shared/libcxxutil/ut_new.h"

extern "C" int ut_dump_trace(const char *reason, const char *trace_file) {
  (void)reason;
  (void)trace_file;
  return 0;
}
