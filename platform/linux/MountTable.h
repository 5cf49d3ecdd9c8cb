#pragma once
// The mount table of this process's mount namespace, read through
// util-linux's libmount, and the volume facts libblkid finds on a device.
// The one place that reads mounts: the drive list and the engine both ask it.

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::mounts {

struct Mount {
    int id = 0, parentId = 0;
    unsigned major = 0, minor = 0; // the file system's device numbers
    std::string root;              // the folder of the file system mounted here ("/" for all of it)
    std::string target;            // the mount point, decoded
    std::string fsType;
    std::string source;            // decoded; a device path for block file systems
    bool readOnly = false;
    bool pseudo = false;           // proc, sysfs, cgroup, tmpfs, ... (libmount's list)
    bool network = false;          // nfs, cifs, sshfs, ...
    bool visible = true;           // its mount point shows this mount (not over-mounted)
    bool wholeFileSystem = false;  // mounts the file system's root (or a btrfs subvolume), not a folder of it
};

// Every mount, in the table's order. Empty, with *error set, when the table
// cannot be read.
std::vector<Mount> ReadMountTable(std::string* error = nullptr);
// The same from a file in the kernel's mountinfo form.
std::vector<Mount> ReadMountTable(const std::string& file, std::string* error);

// Marks the mounts hidden under a later mount (on the same path or on a
// folder above theirs); ReadMountTable already did this.
void MarkVisible(std::vector<Mount>& table);

// Each file system once: its visible mounts of the whole file system, the
// one at the shortest path (the earlier on a tie), in the table's order.
// Mounts of a folder of a file system (bind mounts) are never listed.
std::vector<Mount> FileSystems(const std::vector<Mount>& table);

// The visible mount whose mount point is `path` (no trailing '/', except
// for "/"); false when there is none.
bool FindMountAt(const std::vector<Mount>& table, const std::string& path, Mount* found);

// The volume label: read from the device by libblkid when it can be read
// (root), else the name udev gave it under /dev/disk/by-label, decoded.
// Trimmed of blanks and control characters; empty when there is none.
std::string VolumeLabel(const std::string& device);

// Decodes \xHH escapes (udev, libblkid) and \ooo escapes (the kernel's
// mount table) into bytes; other text is kept as it is.
std::string DecodeEscapes(const std::string& text);

// Without blanks and control characters at either end.
std::string TrimBlanks(const std::string& text);

} // namespace platform::mounts
