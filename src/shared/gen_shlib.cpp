// Shared-library loading through the platform's image layer, with the trace
// scopes, the switch hand-over and the saved loader error.
#include "shared/gen_shlib.h"

#include <cerrno>
#include <cstdint>

#include "platform/error_text.h"
#include "platform/image.h"
#include "shared/gen_format.h"
#include "shared/gen_switch.h"
#include "shared/genout.h"
#include "shared/qvr_log.h"

namespace {

// The saved loader error and the loader's text for it. The copy is no longer
// than the buffer it will be shown in.
int32_t g_saved_code = 0;
char g_saved_text[QVR_SHLIB_ERROR_SIZE];
char g_error_text[QVR_SHLIB_ERROR_SIZE];

// Saves the outcome of the image call just made. errno is read first, since
// asking for the loader's text may change it.
void save_error(bool failed) {
  const int code = errno;
  g_saved_code = failed ? code : 0;
  if (!failed || plat_image_error(g_saved_text, sizeof g_saved_text) < 0) g_saved_text[0] = '\0';
}

const char *shown(const char *name) { return name ? name : "(null)"; }

}  // namespace

extern "C" {

void *qvr_open_shared_library(const char *name, int ignored) {
  (void)ignored;
  qvr_log_scope_enter_printf(&qvr_log_stack_channel, "qvr_open_shared_library: %s", shown(name));
  void *handle = plat_image_open(name);
  save_error(handle == nullptr);
  if (handle) {
    qvr_log_scope_enter(&qvr_log_stack_channel, "qvr_open_shared_library: GSwitch_RegisterSharedLibrary");
    GSwitch_RegisterSharedLibrary(name, handle);
    qvr_log_scope_exit(&qvr_log_stack_channel);
    // The trace log needs nothing of the library: a library registers with
    // the host itself. The scope stays so that traces keep their shape.
    qvr_log_scope_enter(&qvr_log_stack_channel, "qvr_open_shared_library: QVRLog_RegisterSharedLibrary");
    qvr_log_scope_exit(&qvr_log_stack_channel);
  }
  qvr_log_scope_exit(&qvr_log_stack_channel);
  return handle;
}

bool qvr_close_shared_library(void *handle) {
  const bool released = plat_image_close(handle) == 0;
  save_error(!released);
  return released;
}

void *qvr_get_shared_library_func_ptr(void *handle, const char *name) {
  qvr_log_scope_enter_printf(&qvr_log_stack_channel, "qvr_get_shared_library_func_ptr: %s", shown(name));
  void *address = plat_image_symbol(handle, name);
  save_error(address == nullptr);
  qvr_log_scope_exit(&qvr_log_stack_channel);
  return address;
}

void *qvr_resolve_shared_library_func(void *handle, const char *name) {
  void *address = qvr_get_shared_library_func_ptr(handle, name);
  if (!address) gen_error("Could not resolve \"%s\"", shown(name));
  return address;
}

const char *qvr_shared_library_error(void) {
  const char *text = g_saved_text[0] ? g_saved_text : plat_error_text(g_saved_code);
  if (text)
    gen_snprintf(g_error_text, sizeof g_error_text, "%s", text);
  else
    gen_snprintf(g_error_text, sizeof g_error_text, "Unknown dynamic library error: %d", g_saved_code);
  g_saved_code = 0;
  g_saved_text[0] = '\0';
  return g_error_text;
}

}  // extern "C"
