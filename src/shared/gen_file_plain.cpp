// The plain file layer: the status record and its calls, directory
// creation, and the plain forms of the view-path operations (the run-time
// calls with the argument checks, the repetition of interrupted opening
// calls and the non-inheritable handles of streams). The view-path
// operations open the name they located through these.
#include "shared/gen_file_plain.h"

#include <cerrno>
#include <cstring>

#include "platform/file.h"
#include "platform/io.h"
#include "platform/path.h"
#include "shared/gen_encode.h"
#include "shared/gen_path.h"
#include "shared/indgen.h"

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

void fill_statbuf(const plat_stat_record &st, gen_statbuf *out) {
  memset(out, 0, sizeof *out);
  out->dev = st.dev;
  out->mode = st.mode;
  out->nlink = st.nlink;
  out->uid = st.uid;
  out->gid = st.gid;
  out->rdev = st.rdev;
  out->size = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(st.size) & 0xFFFFFFFFu));
  out->atime = st.atime;
  out->mtime = st.mtime;
  out->ctime = st.ctime;
  out->ino = st.ino;
  out->size64 = st.size;
}

}  // namespace

extern "C" {

// ---- Status ----

int gen_stat64(const char *name, gen_statbuf *out) {
  plat_stat_record st;
  memset(&st, 0, sizeof st);
  int result = -1;
  if (!name || !out) {
    errno = EINVAL;
  } else {
    result = plat_stat(name, &st);
    if (result != 0) memset(&st, 0, sizeof st);
  }
  if (result == 0 && (st.mode & PLAT_S_IFMT) == PLAT_S_IFREG) {
    // The size is taken once more from the file itself, by the same name:
    // where a directory entry can lag behind a file still being written,
    // the end of the open file is the truth. Only regular files, since
    // opening a FIFO or a device could block or have effects.
    int saved = errno;
    FILE *stream = gen_raw_fopen(name, "rb");
    if (stream) {
      if (plat_fseek64(stream, 0, SEEK_END) == 0) {
        int64_t end = plat_ftell64(stream);
        if (end >= 0 && end != st.size) st.size = end;
      }
      fclose(stream);
    }
    errno = saved;
  }
  if (out) fill_statbuf(st, out);
  return result;
}

int gen_fstat64(int fd, gen_statbuf *out) {
  plat_stat_record st;
  memset(&st, 0, sizeof st);
  if (!out) {
    errno = EINVAL;
    return -1;
  }
  int result = plat_fstat(fd, &st);
  if (result != 0) memset(&st, 0, sizeof st);
  fill_statbuf(st, out);
  return result;
}

// ---- Directories ----

char *gen_directory_form(const char *name) {
  size_t n = strlen(name);
  char *copy = static_cast<char *>(gen_calloc_hook(n + 2, 1));
  memcpy(copy, name, n);
  if (n >= 2) {
    char last = copy[n - 1];
    bool sep = last == '/' || last == '\\';
    if (gen_is_root_path(copy, static_cast<int>(n))) {
      if (!sep) copy[n] = '\\';
    } else if (sep) {
      copy[n - 1] = '\0';
    }
  }
  return copy;
}

int gen_mkdir_raw(const char *name, int mode) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  return plat_mkdir(name, mode);
}

int gen_mkdir(const char *name, int mode) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  char *path = gen_directory_form(name);
  int result = gen_mkdir_raw(path, mode);
  if (result == -1 && errno == EEXIST) {
    // What is there already is fine when it is a directory.
    plat_stat_record st;
    result = plat_stat(path, &st) == 0 && (st.mode & PLAT_S_IFMT) == PLAT_S_IFDIR ? 0 : -1;
    if (result != 0) errno = EEXIST;
  }
  gen_free_hook(path);
  return result;
}

// ---- Plain forms ----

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
