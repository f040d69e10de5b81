// Trace-logging client (interim: nothing is registered, so nothing is written).
#include "shared/qvr_log.h"

extern "C" {

void *qvr_log_string(const char *, const char *) { return nullptr; }
void *qvr_log_printf(const char *, const char *, ...) { return nullptr; }
void *qvr_log_int64(const char *, int64_t) { return nullptr; }

}  // extern "C"
