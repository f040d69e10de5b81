// Host facts: the host name, the host operating system's version names and
// version tests, free disk space, physical memory, the processor count and
// whether a path lies on a version-control file system (MVFS).
//
// Every answer is taken on first use and kept for the life of the process,
// so the host is described as it was when first asked. The version facts
// come from the operating-system version record of the platform the system
// was designed for (Windows), which the host operating system does not
// have: they answer as a failed query does ("Windows", and 0 from every
// test) unless a test supplies a record through platform/host.h.
#pragma once

#include <cstdint>

extern "C" {

// The host name as the system gives it (cut to 255 characters); the empty
// string when it cannot be had. The text belongs to the library.
const char *gen_hostname_short(void);

// The host name made fully qualified through name resolution when it holds
// no '.', cut to 1023 characters; with use_cache set and a name found
// before, that name. NULL when the host name cannot be had.
const char *gen_gethostname(unsigned char use_cache);

// "Windows", a blank and the version's name (95, 98, NT, 2000, XP,
// Server2003, Vista, 7) when it has one, and a blank and the service-pack
// text when there is one; NULL for a slot other than 0 or 1.
const char *gen_windows_version_name(int slot);
int gen_is_windows98(void);
int gen_is_xp_or_later(void);
int gen_is_vista_or_later(void);
int gen_is_win8_or_later(void);

// Bytes free to the caller on the file system of path; 0 when unknown.
uint64_t gen_disk_free(const char *path);
// Total physical memory in bytes.
uint64_t gen_physical_memory(void);
// QVR_NUM_HOST_PROCESSORS (decimal, 0x hexadecimal or leading-0 octal) when
// it is above 0 and the switch HostProcessorsEnvVariable is on; else the
// number of processors of the machine.
int gen_num_host_processors(void);

// 1 when the directory of path lies on a file system of type MVFS.
int gen_is_mvfs(const char *path);

}  // extern "C"

// Test seam: every cache empty again, as at load.
namespace gen_host_internal {
void reset();
}  // namespace gen_host_internal
