#include "services/servicerouter_proxy/servicerouter_file.h"

#include <cerrno>
#include <cstring>

#include "platform/fs_temp.h"
#include "platform/io.h"
#include "platform/file.h"
#include "platform/ownership.h"
#include "platform/path.h"
#include "shared/gen_fsops.h"
#include "shared/gen_lockfile.h"
#include "shared/gen_path.h"
#include "shared/gen_process.h"
#include "shared/gen_string.h"
#include "shared/gen_temp.h"
#include "shared/gen_vpath.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/gen_asprintf.h"
#include "shared/libcxxutil/pointerset.h"
#include "shared/libcxxutil/ut_configdatabase.h"
#include "shared/libcxxutil/ut_confighooks.h"

ServiceRouterOwnerCheck serviceRouterOwnerCheck = serviceRouterOwnedByCurrentUser;

bool serviceRouterOwnedByCurrentUser(int uid) { return uid == plat_effective_uid(); }

namespace {

constexpr const char kDatabaseName[] = "Service Router";
constexpr const char kFileKind[] = "service router file";
constexpr const char kLockKind[] = "service router lock file";
// The proxy's find-or-launch sequence may wait for another process's launch;
// the router itself only tries once (ServiceRouterFile::lock).
constexpr int kLockWaitSeconds = 20;
constexpr int kLockMaxAgeSeconds = 60;
constexpr int kPrimary = 1;
constexpr int kAlternative = 0;

// Permission bits that let users other than the owner write.
constexpr unsigned kOthersWrite = 022;
// Permission bits of anybody but the owner.
constexpr unsigned kOthersAny = 077;

bool zoneNameRefused(const char *zone) {
  return std::strchr(zone, '/') != nullptr || std::strchr(zone, '\\') != nullptr || std::strstr(zone, "..") != nullptr;
}

// Whether a file with this status may be believed; reports why not.
bool trustedFileStatus(const char *path, const plat_stat_record &st, const char *kind) {
  if ((st.mode & PLAT_S_IFMT) != PLAT_S_IFREG) {
    gen_error("Ignoring %s %s: it is not a regular file", kind, path);
    return false;
  }
  if (!serviceRouterOwnerCheck(st.uid)) {
    gen_error("Ignoring %s %s: it is not owned by the current user", kind, path);
    return false;
  }
  if ((st.mode & kOthersWrite) != 0) {
    gen_error("Ignoring %s %s: other users can write it", kind, path);
    return false;
  }
  return true;
}

// The lock file of a zone file path, judged before anything opens it: true
// when there is none yet or it may be believed.
bool lockFileTrusted(const char *path) {
  char *lock = gen_lock_file_name(path);
  if (lock == nullptr) return false;
  bool trusted = true;
  int type = plat_entry_type(lock);
  if (type == PLAT_FTYPE_LINK) {
    gen_error("Ignoring %s %s: it is a symbolic link", kLockKind, lock);
    trusted = false;
  } else if (type > 0) {
    plat_stat_record st;
    // A file gone meanwhile is no danger; gen_lockfile makes its own.
    if (plat_stat(lock, &st) == 0) trusted = trustedFileStatus(lock, st, kLockKind);
  }
  gen_free(lock);
  return trusted;
}

// Zone files are opened through the object database's file hook, so that a
// file is judged on the descriptor that is then read, never by a name that
// could be swapped in between. Includes come through here too.
FILE *openZoneFile(void *user, const char *path, const char *mode) {
  (void)user;
  if (mode == nullptr || path == nullptr) return nullptr;
  if (mode[0] == 'r') {
    int fd = plat_open_read_nofollow(path);
    if (fd < 0) {
      if (errno == ELOOP) gen_error("Ignoring %s %s: it is a symbolic link", kFileKind, path);
      return nullptr;  // a missing file is no news
    }
    plat_stat_record st;
    if (plat_fstat(fd, &st) != 0 || !trustedFileStatus(path, st, kFileKind)) {
      plat_close(fd);
      return nullptr;
    }
    FILE *stream = plat_stream_from_fd(fd, "r");
    if (stream == nullptr) plat_close(fd);
    return stream;
  }
  // Writing: a new file of the writer's own with mode 0600 in place of
  // whatever was there, never through a link planted under the name.
  (void)V_unlink(path);
  int fd = plat_create_new(path, 0600);
  if (fd < 0) {
    gen_error("Unable to create %s %s (errno=%d)", kFileKind, path, errno);
    return nullptr;
  }
  FILE *stream = plat_stream_from_fd(fd, "w");
  if (stream == nullptr) {
    gen_error("Unable to create %s %s (errno=%d)", kFileKind, path, errno);
    plat_close(fd);
  }
  return stream;
}

ConfigIoHooks *zoneFileHooks() {
  static ConfigIoHooks hooks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, openZoneFile, nullptr);
  return &hooks;
}

// The directory may be believed: a directory itself (not a link), owned by
// the current user, and without the permission bits in others. With repair,
// a directory of the user's own loses those bits first.
bool directoryPrivate(const char *path, unsigned others, bool repair) {
  if (plat_entry_type(path) != PLAT_FTYPE_DIR) return false;
  plat_stat_record st;
  if (plat_stat(path, &st) != 0 || !serviceRouterOwnerCheck(st.uid)) return false;
  if ((st.mode & others) == 0) return true;
  if (!repair || plat_chmod(path, 0700) != 0) return false;
  return plat_stat(path, &st) == 0 && (st.mode & others) == 0;
}

// Without TMP, TEMP or TMPDIR the temporary directory would be the /tmp
// every user shares, where anybody can plant a zone file naming his own
// port. Zone files then go to the user's runtime directory, else to a
// 0700 directory of the user's own under /tmp.
char *privateServiceRouterDir() {
  const char *runtime = gen_getenv("XDG_RUNTIME_DIR", nullptr);
  if (runtime != nullptr && directoryPrivate(runtime, kOthersWrite, false)) return gen_strdup(runtime);
  char *dir = gen_asprintf("/tmp/svc-%d", plat_effective_uid());
  if (plat_entry_type(dir) == 0) (void)plat_mkdir(dir, 0700);
  if (!directoryPrivate(dir, kOthersAny, true)) {
    gen_error("Unable to use %s for service router files: it is not a private directory of the current user", dir);
    gen_free(dir);
    return nullptr;
  }
  return dir;
}

bool temporaryDirectorySet() {
  return gen_getenv("TMP", nullptr) != nullptr || gen_getenv("TEMP", nullptr) != nullptr ||
         gen_getenv("TMPDIR", nullptr) != nullptr;
}

// The zone file path of one variant into *path (new, or null). false when
// the zone name was refused or there is no directory to put it in.
bool zoneFilePath(const char *zone, const char *context, const char *directory, int variant, char **path) {
  *path = nullptr;
  char *name = zoneNameToFileName(zone, context, directory, variant);
  if (zone != nullptr && name == nullptr) return false;
  *path = serviceRouterFileName(name);
  gen_free(name);
  return *path != nullptr;
}

// Reads "Port" and "Pid" of one zone file; false when it could not be read.
bool readZoneFile(const char *path, int32_t *port, int32_t *pid) {
  ConfigDatabase database(kDatabaseName, zoneFileHooks(), false);
  if (!database.parseConfigFile(path)) return false;
  *port = database.getIntAttr("Port", -1);
  *pid = database.getIntAttr("Pid", -1);
  return true;
}

bool writeZoneFile(const char *fileName, int32_t port) {
  char *path = serviceRouterFileName(fileName);
  if (path == nullptr) return false;
  ConfigDatabase database(kDatabaseName, zoneFileHooks(), false);
  database.addIntAttr("Port", port);
  database.addIntAttr("Pid", gen_getpid());
  bool ok = database.writeConfigFile(path);
  gen_free(path);
  return ok;
}

}  // namespace

char *zoneNameToFileName(const char *zone, const char *context, const char *directory, int variant) {
  (void)context;
  (void)directory;
  (void)variant;
  if (zone == nullptr) {
    gen_error("Non-IDE app attemp to call zoneNameToFileName");
    return nullptr;
  }
  if (zoneNameRefused(zone)) {
    gen_error("Invalid service router zone \"%s\": a zone name may not contain '/', '\\' or \"..\"", zone);
    return nullptr;
  }
  return gen_strdup(zone);
}

char *serviceRouterDir() {
  if (gen_tmpdir_hook == gen_gettmpdir && !temporaryDirectorySet()) return privateServiceRouterDir();
  const char *dir = gen_tmpdir_hook(nullptr);
  return dir != nullptr ? gen_strdup(dir) : nullptr;
}

char *serviceRouterFileName(const char *fileName) {
  char *dir = serviceRouterDir();
  if (dir == nullptr) return nullptr;
  char *path = gen_pathcat(dir, "svc");
  gen_free(dir);
  if (path != nullptr && fileName != nullptr && fileName[0] != '\0') {
    char *named = gen_asprintf("%s_%s", path, fileName);
    gen_free(path);
    path = named;
  }
  return path;
}

bool lockServiceRouterFiles(ServiceRouterFileLocks *locks, const char *zone, const char *context,
                            const char *directory) {
  if (locks == nullptr) return false;
  PointerSet names;
  char *primary = nullptr;
  bool usable = zoneFilePath(zone, context, directory, kPrimary, &primary);
  names.insert(primary);
  if (!usable || !lockFileTrusted(primary)) return false;
  locks->primaryLocked = gen_lockfile_simple(primary, &locks->primaryLock, kLockWaitSeconds, kLockMaxAgeSeconds);
  if (!locks->primaryLocked) return false;
  char *alternative = nullptr;
  usable = zoneFilePath(zone, context, directory, kAlternative, &alternative);
  names.insert(alternative);
  if (!usable) return false;
  if (std::strcmp(alternative, primary) == 0) return true;
  if (!lockFileTrusted(alternative)) return false;
  locks->alternativeLocked =
      gen_lockfile_simple(alternative, &locks->alternativeLock, kLockWaitSeconds, kLockMaxAgeSeconds);
  return locks->alternativeLocked;
}

bool unlockServiceRouterFiles(ServiceRouterFileLocks *locks) {
  if (locks == nullptr) return false;
  bool ok = true;
  if (locks->primaryLocked) {
    if (!gen_unlockfile(locks->primaryLock)) ok = false;
    locks->primaryLocked = false;
    locks->primaryLock = nullptr;
  }
  if (locks->alternativeLocked) {
    if (!gen_unlockfile(locks->alternativeLock)) ok = false;
    locks->alternativeLocked = false;
    locks->alternativeLock = nullptr;
  }
  return ok;
}

int32_t readServiceRouterPort(const char *zone, const char *context, const char *directory) {
  PointerSet names;
  char *primary = nullptr;
  bool usable = zoneFilePath(zone, context, directory, kPrimary, &primary);
  names.insert(primary);
  if (!usable) return 0;
  int32_t port = -1, pid = -1;
  bool read = readZoneFile(primary, &port, &pid);
  if (!read) {
    char *alternative = nullptr;
    usable = zoneFilePath(zone, context, directory, kAlternative, &alternative);
    names.insert(alternative);
    if (usable && std::strcmp(alternative, primary) != 0) read = readZoneFile(alternative, &port, &pid);
  }
  if (!read) return 0;
  // No TCP port lies outside 1..65535; -1 is the missing attribute.
  if (port < 1 || port > 65535) return 0;
  if (pid == -1 || !gen_process_alive(pid)) return 0;
  int uid = -1;
  if (plat_process_uid(pid, &uid) != 0) return 0;  // gone meanwhile
  if (!serviceRouterOwnerCheck(uid)) {
    gen_error("Ignoring the service router at port %d: its process %d belongs to another user", port, pid);
    return 0;
  }
  return port;
}

void removeServiceRouterFiles(const char *zone, const char *context, const char *directory) {
  PointerSet names;
  char *primary = nullptr;
  bool usable = zoneFilePath(zone, context, directory, kPrimary, &primary);
  names.insert(primary);
  if (!usable) return;
  (void)V_unlink(primary);
  char *alternative = nullptr;
  usable = zoneFilePath(zone, context, directory, kAlternative, &alternative);
  names.insert(alternative);
  if (usable && std::strcmp(alternative, primary) != 0) (void)V_unlink(alternative);
}

ServiceRouterFile::ServiceRouterFile(int32_t port, const char *zone, const char *context, const char *directory) {
  primaryFileName_ = zoneNameToFileName(zone, context, directory, kPrimary);
  alternativeFileName_ = zoneNameToFileName(zone, context, directory, kAlternative);
  if (zone != nullptr && primaryFileName_ == nullptr) {
    // Refused: the file would lie outside the directory.
    refused_ = true;
    gen_free(alternativeFileName_);
    alternativeFileName_ = nullptr;
    return;
  }
  if (gen_strequal_case(primaryFileName_, alternativeFileName_)) {
    gen_free(alternativeFileName_);
    alternativeFileName_ = nullptr;
  }
  char *dir = serviceRouterDir();
  if (dir == nullptr) return;
  (void)gen_mkdir_p(dir, 0750);
  gen_free(dir);
  (void)writeZoneFile(primaryFileName_, port);
  if (alternativeFileName_ != nullptr) (void)writeZoneFile(alternativeFileName_, port);
}

ServiceRouterFile::~ServiceRouterFile() {
  gen_free(primaryFileName_);
  gen_free(alternativeFileName_);
}

bool ServiceRouterFile::lock(bool *hardFailure) {
  bool hardLocal = false;
  bool &hard = hardFailure != nullptr ? *hardFailure : hardLocal;
  hard = false;
  if (lockCount_++ >= 1) return true;
  primaryLock_ = nullptr;
  alternativeLock_ = nullptr;
  bool ok = false;
  if (refused_) {
    hard = true;
  } else {
    PointerSet names;
    char *primary = names.insert(serviceRouterFileName(primaryFileName_));
    char *alternative = alternativeFileName_ ? names.insert(serviceRouterFileName(alternativeFileName_)) : nullptr;
    if (primary == nullptr) {
      hard = true;
    } else if (!lockFileTrusted(primary)) {
      hard = true;
    } else {
      unsigned char byte = 0;
      ok = gen_lockfile(primary, &primaryLock_, 0, kLockMaxAgeSeconds, &byte);
      hard = byte != 0;
      if (ok && alternative != nullptr && !gen_strequal(alternative, primary)) {
        if (lockFileTrusted(alternative)) {
          ok = gen_lockfile(alternative, &alternativeLock_, 0, kLockMaxAgeSeconds, &byte);
          hard = byte != 0;
        } else {
          ok = false;
          hard = true;
        }
        if (!ok) (void)gen_unlockfile(primaryLock_);
      }
    }
  }
  if (!ok) {
    lockCount_ = 0;
    primaryLock_ = nullptr;
    alternativeLock_ = nullptr;
  }
  return ok;
}

bool ServiceRouterFile::unlock() {
  // An unlock without a lock leaves the count at 0, so that the next lock
  // takes the files again.
  if (lockCount_ > 0) --lockCount_;
  if (lockCount_ > 0) return true;
  bool ok = true;
  if (primaryLock_ != nullptr) {
    if (!gen_unlockfile(primaryLock_)) ok = false;
    primaryLock_ = nullptr;
  }
  if (alternativeLock_ != nullptr) {
    if (!gen_unlockfile(alternativeLock_)) ok = false;
    alternativeLock_ = nullptr;
  }
  return ok;
}

void ServiceRouterFile::remove() {
  if (refused_) return;
  char *primary = serviceRouterFileName(primaryFileName_);
  if (primary != nullptr) (void)V_unlink(primary);
  gen_free(primary);
  if (alternativeFileName_ != nullptr) {
    char *alternative = serviceRouterFileName(alternativeFileName_);
    if (alternative != nullptr) (void)V_unlink(alternative);
    gen_free(alternative);
  }
}
