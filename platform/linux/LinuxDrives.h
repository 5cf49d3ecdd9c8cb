#pragma once
// The Linux drive services, from the mount table (MountTable.h), sysfs and
// statvfs. Exposed for tests of the mount-table rules.

#include "platform/Drives.h"
#include "platform/linux/MountTable.h"

#include <string>
#include <vector>

namespace platform::linux_backend {

// The mounts listed as drives, "/" first, then by path: each file system
// once, at the shortest mount of its whole (never at a bind mount of one of
// its folders), and none hidden under a later mount.
std::vector<mounts::Mount> ListedMounts(const std::vector<mounts::Mount>& table);
// Drive kind from the file-system type and, for block devices, sysfs.
uint32_t DriveTypeOf(const mounts::Mount& m, const std::string& sysfsRoot = "/sys");
// "Root (/)", "home (/home)", or "LABEL (/data)"; control characters inside
// the mount point show as blanks.
std::string DisplayNameOf(const std::string& mountPoint, const std::string& label);

} // namespace platform::linux_backend
