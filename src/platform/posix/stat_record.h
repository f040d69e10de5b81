// The system's file status record from a POSIX struct stat; shared by the
// calls that stat a name and those that stat a descriptor.
#pragma once

#include <sys/stat.h>

#include "platform/path.h"

namespace platposix {

inline void fill_stat_record(const struct stat &st, plat_stat_record *out) {
  out->dev = static_cast<unsigned long long>(st.st_dev);
  out->ino = static_cast<unsigned long long>(st.st_ino);
  out->rdev = static_cast<unsigned long long>(st.st_rdev);
  out->mode = static_cast<unsigned int>(st.st_mode);
  out->nlink = static_cast<int>(st.st_nlink);
  out->uid = static_cast<int>(st.st_uid);
  out->gid = static_cast<int>(st.st_gid);
  out->size = static_cast<long long>(st.st_size);
  out->atime = static_cast<long long>(st.st_atime);
  out->mtime = static_cast<long long>(st.st_mtime);
  out->ctime = static_cast<long long>(st.st_ctime);
}

}  // namespace platposix
