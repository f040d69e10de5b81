// The zone file: the rendezvous file through which a running service router
// tells the plugins of its zone where to find it.
//
// The file lies in the service-router directory and is named "svc", or
// "svc_" and the zone name for a named zone. It holds object-database text
// whose root ("Service Router") has the 32-bit attributes "Port" (the
// router's TCP port on the local host) and "Pid" (its process id), written
// as the two lines "Port = n" and "Pid = n". Each zone file is guarded by
// its lock file (gen_lockfile), which serialises the processes that look
// for, launch or announce the router of a zone.
//
// The directory is the temporary directory. When none of TMP, TEMP and
// TMPDIR is set (and the temporary-directory hook is the runtime's own) it
// is a directory of the user's own rather than the /tmp every user shares:
// the user's runtime directory ($XDG_RUNTIME_DIR, when it is a directory of
// the user's that others cannot write), else /tmp/svc-<uid>, made with mode
// 0700 and refused unless it is a directory of the user's own. A zone file or lock file that another user owns or that
// others can write is refused with a message and never read, and a router
// whose process belongs to another user does not count: a stranger cannot
// direct a plugin to his own port. The writer makes the file with mode
// 0600. A zone name with a path separator or ".." in it is refused.
//
// Every operation acts on the primary file name and, where its path
// differs, on the alternative one; here both names are the zone name.
#pragma once

#include <cstdint>

struct gen_lock_handle;

// Whether a file or a process owned by that user id may be believed. The
// default, serviceRouterOwnedByCurrentUser, accepts the process's own
// effective user only; a test replaces it to play another user.
using ServiceRouterOwnerCheck = bool (*)(int uid);
extern ServiceRouterOwnerCheck serviceRouterOwnerCheck;
bool serviceRouterOwnedByCurrentUser(int uid);

// The locks lockServiceRouterFiles took, for unlockServiceRouterFiles. The
// caller makes it zero-filled.
struct ServiceRouterFileLocks {
  bool primaryLocked;
  bool alternativeLocked;
  gen_lock_handle *primaryLock;
  gen_lock_handle *alternativeLock;
};

// The file name of a zone for the primary (variant 1) or alternative
// (variant 0) file: a copy of the zone (new, gen_free). An absent zone is
// the error "Non-IDE app attemp to call zoneNameToFileName" and gives null;
// so does a zone with '/', '\' or ".." in it, with its own error. The
// context text and the directory take no part.
[[nodiscard]] char *zoneNameToFileName(const char *zone, const char *context, const char *directory, int variant);

// A copy of the service-router directory (new, gen_free).
[[nodiscard]] char *serviceRouterDir();

// The zone file path of a file name (new, gen_free): the directory joined
// with "svc", and "_" and the name when the name is present and not empty.
[[nodiscard]] char *serviceRouterFileName(const char *fileName);

// Takes the lock of the primary zone file and, where its path differs, of
// the alternative one (each waiting up to 20 seconds, breaking a lock file
// older than 60 seconds) and records them in locks. true when every lock
// that was needed is held. A failed alternative lock leaves the primary
// lock recorded as held.
bool lockServiceRouterFiles(ServiceRouterFileLocks *locks, const char *zone, const char *context,
                            const char *directory);

// Releases each lock recorded as held and clears its flag; true when every
// release succeeded (true when none was held).
bool unlockServiceRouterFiles(ServiceRouterFileLocks *locks);

// The port of the zone's running router, or 0: no readable file, no "Port"
// or "Pid" (-1 counts as missing), or a process that has gone or belongs
// to another user.
int32_t readServiceRouterPort(const char *zone, const char *context, const char *directory);

// Deletes the zone file(s); failures are ignored and the lock files are
// left alone.
void removeServiceRouterFiles(const char *zone, const char *context, const char *directory);

// The router's side: announces port and the current process id in the
// zone file(s).
class ServiceRouterFile {
 public:
  // Makes the directory (0750, with its parents) and writes the file(s).
  ServiceRouterFile(int32_t port, const char *zone, const char *context, const char *directory);
  // Frees the names; neither deletes the files nor releases the locks.
  ~ServiceRouterFile();
  ServiceRouterFile(const ServiceRouterFile &) = delete;
  ServiceRouterFile &operator=(const ServiceRouterFile &) = delete;

  // Takes the lock file(s) in one attempt (breaking one older than 60
  // seconds); nests: only the first of nested calls takes them. *hardFailure
  // (when not null) is set when retrying cannot help. true when locked.
  bool lock(bool *hardFailure);
  // Ends one level of nesting; at the last one releases the locks. true
  // when the release succeeded or the lock is still nested.
  bool unlock();
  // Deletes the zone file(s).
  void remove();

 private:
  gen_lock_handle *primaryLock_ = nullptr;
  gen_lock_handle *alternativeLock_ = nullptr;
  int32_t lockCount_ = 0;
  char *primaryFileName_ = nullptr;
  char *alternativeFileName_ = nullptr;  // null when it equals the primary name
  bool refused_ = false;                 // the zone name was refused: nothing to write or lock
};
