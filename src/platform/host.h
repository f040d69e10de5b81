// Host facts: the host name and its fully qualified form, free disk space,
// physical memory, the processor count, the type of file system a path is
// on, and the version record of the operating system where there is one.
//
// The version record is a Windows fact: this system has none, and the
// default answer fails with ENOSYS. A test stores a function that fills
// a record, so the code that reads version facts is exercised on the
// values it was written for. Name resolution goes through the table too,
// so tests never ask a name server.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The operating system's version record: platform id (1 Windows 9x, 2 NT),
// major and minor version, build number and the service-pack text.
struct plat_os_version {
  uint32_t platform_id;
  uint32_t major;
  uint32_t minor;
  uint32_t build;
  char service_pack[128];
};

struct plat_host_ops {
  int (*gethostname)(char *buf, size_t size);
  // The canonical (fully qualified) name of a host name; 0 or -1.
  int (*canonical_name)(const char *name, char *out, size_t size);
  int (*disk_free)(const char *native_path, uint64_t *bytes);
  uint64_t (*physical_memory)(void);
  int (*processor_count)(void);
  // The type name of the file system that holds native_path ("ext4",
  // "tmpfs", ...); 0 or -1.
  int (*fs_type)(const char *native_path, char *out, size_t size);
  int (*os_version)(plat_os_version *out);
};

plat_host_ops *plat_host_table(void);
void plat_host_reset(void);

// The host name, terminated within size bytes (cut when longer); 0 or -1.
int plat_gethostname(char *buf, size_t size);

// The canonical name of name from the system's resolver, terminated within
// size bytes; 0 or -1 (errno ENOENT when the resolver knows no such name).
int plat_canonical_hostname(const char *name, char *out, size_t size);

// The bytes free to an unprivileged caller on the file system of path.
int plat_disk_free(const char *path, uint64_t *bytes);

// Total physical memory in bytes; 0 when unknown.
uint64_t plat_physical_memory(void);

// Processors the system has online; at least 1.
int plat_processor_count(void);

// The type name of the file system that holds path (through the path
// boundary), terminated within size bytes; 0 or -1.
int plat_fs_type_name(const char *path, char *out, size_t size);

// The version record; -1 with ENOSYS here unless a test supplies one.
int plat_os_version_info(plat_os_version *out);

}  // extern "C"
