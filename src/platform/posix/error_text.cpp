// Error texts from the C library's own table.
#include "platform/error_text.h"

#include <cstring>

extern "C" {

// strerrordesc_np answers NULL for a code the table lacks, where strerror
// would make up "Unknown error N".
const char *plat_error_text(int code) { return ::strerrordesc_np(code); }

}  // extern "C"
