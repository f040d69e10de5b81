// The plain forms of the view-path operations: the run-time calls with the
// argument checks, the repetition of interrupted opening calls and the
// non-inheritable handles of streams. The view-path operations open the
// name they located through these.
#include <cerrno>

#include "platform/path.h"
#include "shared/gen_encode.h"
#include "shared/gen_file.h"
#include "shared/gen_vpath.h"

namespace {

// An opening call interrupted by a signal is made again, at most this many
// times (so 11 calls in all) before its EINTR stands.
constexpr int kInterruptRepeats = 10;

template <class Call>
auto repeat_interrupted(Call call, decltype(call()) failed) {
  auto result = failed;
  for (int repeats = 0;; ++repeats) {
    errno = 0;
    result = call();
    if (result != failed || errno != EINTR || repeats == kInterruptRepeats) return result;
  }
}

// Status results the 32-bit callers cannot take are errors.
int check_32bit_size(int result, const gen_statbuf *record) {
  if (result == 0 && record->size64 > static_cast<int64_t>(0xFFFFFFFFll)) {
    errno = ERANGE;
    return -1;
  }
  return result;
}

}  // namespace

extern "C" {

int gen_raw_access(const char *name, int mode) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  return plat_access(name, mode);
}

int gen_raw_chdir(const char *name) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  return plat_chdir(name);
}

int gen_raw_creat(const char *name, int permission) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  return repeat_interrupted([&] { return plat_open(name, PLAT_O_RDWR | PLAT_O_CREAT | PLAT_O_TRUNC, permission); }, -1);
}

int gen_raw_open(const char *name, int flags, int permission) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  return repeat_interrupted([&] { return plat_open(name, flags, permission); }, -1);
}

FILE *gen_raw_fopen(const char *name, const char *mode) {
  if (!name || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  FILE *stream = repeat_interrupted([&] { return plat_fopen(name, mode); }, static_cast<FILE *>(nullptr));
  // The platform opens streams close-on-exec already; this keeps the rule
  // whatever the stream's origin.
  if (stream) gen_set_inherit(stream, 0);
  return stream;
}

FILE *gen_raw_freopen(const char *name, const char *mode, FILE *stream) {
  if (!name || !mode || !stream) {
    errno = EINVAL;
    return nullptr;
  }
  FILE *result = repeat_interrupted([&] { return plat_freopen(name, mode, stream); }, static_cast<FILE *>(nullptr));
  if (result) gen_set_inherit(result, 0);
  return result;
}

int gen_raw_fstat(int fd, gen_statbuf *record) {
  if (!record) {
    errno = EINVAL;
    return -1;
  }
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  return check_32bit_size(gen_fstat64(fd, record), record);
}

int gen_raw_stat(const char *name, gen_statbuf *record) {
  if (!name || !record) {
    errno = EINVAL;
    return -1;
  }
  return check_32bit_size(gen_stat64(name, record), record);
}

int gen_raw_unlink(const char *name) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  return plat_remove(name);
}

int gen_raw_unsupported(const void *a, const void *b) {
  (void)a;
  (void)b;
  return -1;
}

}  // extern "C"
