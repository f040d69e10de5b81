// Thread-local slots on POSIX thread-specific keys; the last error is errno.
#include "platform/thread.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>

extern "C" {

uint32_t plat_tls_alloc(void) {
  pthread_key_t key;
  int rc = pthread_key_create(&key, nullptr);
  if (rc != 0) {
    errno = rc;
    return PLAT_TLS_OUT_OF_INDEXES;
  }
  return static_cast<uint32_t>(key);
}

int plat_tls_free(uint32_t index) {
  if (index >= PTHREAD_KEYS_MAX) {
    errno = EINVAL;
    return -1;
  }
  int rc = pthread_key_delete(static_cast<pthread_key_t>(index));
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return 0;
}

void *plat_tls_get(uint32_t index) {
  // pthread_getspecific is undefined for a key that was never created; an
  // index from a host is not trusted, so keys out of range read as empty.
  // glibc answers NULL for a deleted or not yet created key below the limit.
  if (index >= PTHREAD_KEYS_MAX) return nullptr;
  return pthread_getspecific(static_cast<pthread_key_t>(index));
}

int plat_tls_set(uint32_t index, void *value) {
  if (index >= PTHREAD_KEYS_MAX) {
    errno = EINVAL;
    return -1;
  }
  int rc = pthread_setspecific(static_cast<pthread_key_t>(index), value);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return 0;
}

int plat_last_error(void) { return errno; }
void plat_set_last_error(int value) { errno = value; }

}  // extern "C"
