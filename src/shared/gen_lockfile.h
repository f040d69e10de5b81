// Lock files: a companion file that guards a file against concurrent use by
// several processes, on one machine or on several that share a disk.
//
// The lock file of a guarded name is the name with the extension of its
// last component replaced by ".lock" (appended when there is none); a name
// ending in '\', '/' or ':' has that character turned into '_' and ".lock"
// appended. It holds, little-endian: the holder's process id (32 bits), the
// length L of the machine tag with its NUL (32 bits), then the tag.
//
// The holder creates the file exclusively (never through a link) and keeps
// an exclusive advisory lock on it for the lock's whole life; it removes the
// file while still locked and only then closes it. Another process that
// opens the file and cannot take a shared lock treats it as held and never
// removes it, whatever its age. A file nobody has locked was left behind: it
// is removed when this machine wrote it for a process that no longer runs
// (under a secondary lock, the lock of the name with "._rlock" appended), or
// when it is older than the caller's maximum age. A process that exists but
// may not be signalled counts as running.
//
// Held locks are listed process-wide and released at exit. Trace events go
// to the logging client under the category "gen_lockfile".
#pragma once

#include <cstdint>

extern "C" {

// One held lock: the lock file's descriptor and its path. Allocated through
// the allocation hook; owned by the caller until gen_unlockfile.
struct gen_lock_handle {
  int handle;
  gen_lock_handle *next;  // held-lock list, newest first
  char path[1];           // NUL-terminated, as long as it needs
};

// Takes the lock of name. wait_seconds: -1 without limit, 0 one attempt,
// n > 0 attempts 100 ms apart until n seconds (measured in milliseconds)
// have passed; another negative value makes one attempt and one pause.
// max_age_seconds: a lock file nobody holds that is older is broken; -1
// never. *hard_failure (when not NULL) is 0, or 1 when retrying cannot help
// (a stale file that could not be removed; no such directory; disk full).
// true with *out set to the new record, else false and *out NULL.
bool gen_lockfile(const char *name, gen_lock_handle **out, int wait_seconds, int max_age_seconds,
                  unsigned char *hard_failure);
bool gen_lockfile_simple(const char *name, gen_lock_handle **out, int wait_seconds, int max_age_seconds);

// Removes the lock file, closes it, frees the record and takes it off the
// held-lock list; true when the descriptor was closed. false for NULL.
bool gen_unlockfile(gen_lock_handle *handle);

// Releases every held lock (registered with atexit when the first lock is
// taken). From then on the free hook frees nothing and the process counts
// as exiting (gen_exit_in_progress), as after gen_exit.
void gen_unlock_all_file_locks(void);

// The lock file's name for a guarded name (new, gen_free); NULL for NULL or
// an empty name.
[[nodiscard]] char *gen_lock_file_name(const char *name);

// This machine's tag, "Disk" and the machine value in lowercase hexadecimal
// without leading zeros; built once.
const char *gen_lock_machine_tag(void);

// The machine value, read once from the host's machine id and cached: 1 and
// *serial when it was found, else 0 and *serial 0.
int gen_get_volume_serial(uint64_t *serial);

// Removes the lock file at path when nobody holds it and it is stale (this
// machine's tag and a process that no longer runs) or older than
// max_age_seconds (not -1). *secondary receives the secondary lock when one
// was taken; the caller releases it. false only when a file that had to go
// could not be deleted.
bool remove_stale_lock(const char *path, int max_age_seconds, const char *machine_tag, gen_lock_handle **secondary);

// Writes the content of a new lock file to handle; write errors are ignored.
void create_lock_file(int handle, const char *machine_tag, int32_t pid);

// Held-lock list.
void gen_lock_register(gen_lock_handle *handle);
void gen_lock_unregister(gen_lock_handle *handle);

// Receives "CORRUPT_LOCKFILE" for a lock file whose content is unusable;
// does nothing (a place to stop at).
void gen_lock_corrupt_hook(const char *reason);
// Frees nothing: the free hook while the locks are released at exit.
void gen_lock_free_nop(void *block);

}  // extern "C"
