/*
 * LinuxDrives answers each drive query by a root path such as "/" or "/home/", which Find turns
 * into a mount target and looks up in the cached list mounts_. MountedRoots re-reads the mount
 * table and refreshes that cache; Find reads the table only while the cache is empty, so lookups
 * see the table as of the last MountedRoots call or the first lookup. DriveTypeOf decides the kind
 * from the file-system type and, for block devices, the sysfs removable flag. Space skips the
 * cache and asks statvfs directly.
 */
#include "platform/linux/LinuxDrives.h"

#include "platform/TextUtil.h"
#include "platform/linux/DriveMedia.h"
#include "platform/linux/FileUtil.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {
namespace linux_backend {
namespace {

using mounts::Mount;

// Any exception from ReadWholeFile counts as a failed read, so a sysfs file that cannot be read
// just leaves the value empty.
bool ReadSmallFile(const std::string& path, std::string* out)
{
    try {
        return ReadWholeFile(path, out);
    } catch (...) {
        return false;
    }
}

// Strips trailing newlines and blanks, so the sysfs text "1\n" compares equal to "1".
std::string TrimNewline(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// These types count as remote even when the mount itself is not flagged as a network one.
const std::set<std::string> kRemote = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs",
                                       "ceph", "glusterfs", "fuse.sshfs", "fuse.rclone", "9p",
                                       "fuse.glusterfs", "davfs", "fuse.davfs2", "lustre"};
const std::set<std::string> kOptical = {"iso9660", "udf"};
const std::set<std::string> kRam = {"tmpfs", "ramfs"};

class LinuxDrives : public IDrives {
public:
    std::vector<std::string> MountedRoots() override
    {
        std::vector<std::string> roots;
        // Every root but "/" gets a trailing slash: "/home" becomes "/home/". This call also
        // refreshes mounts_.
        for (const auto& e : Mounts())
            roots.push_back(e.target == "/" ? "/" : e.target + "/");
        return roots;
    }

    uint32_t DriveKind(const std::string& root) override
    {
        const Mount* e = Find(root);
        return e ? DriveTypeOf(*e) : kDriveNoRootDir;
    }

    bool ShownName(const std::string& root, std::string* displayName, int* iconIndex) override
    {
        const Mount* e = Find(root);
        if (!e)
            return false;
        *displayName = DisplayNameOf(e->target, mounts::VolumeLabel(e->source));
        // The index selects from IconList's names: 1 removable, 2 optical, 3 remote, 4 solid
        // state; RAM disks and rotating fixed drives get 0.
        uint32_t type = DriveTypeOf(*e);
        *iconIndex = type == kDriveRemovable ? 1
                     : type == kDriveCdrom   ? 2
                     : type == kDriveRemote  ? 3
                     : media::MediaOfMount(*e).solidState ? kIconSolidState
                                                            : 0;
        return true;
    }

    bool FileSystemOf(const std::string& root, std::string* label,
                              std::string* fileSystem) override
    {
        const Mount* e = Find(root);
        if (!e)
            return false;
        *label = mounts::VolumeLabel(e->source);
        *fileSystem = e->fsType;
        return true;
    }

    bool Space(const std::string& root, uint64_t* freeAvailable, uint64_t* total,
                            uint64_t* totalFree) override
    {
        struct statvfs st;
        // Sizes are block counts times the fragment size f_frsize; f_bavail leaves out the blocks
        // reserved for root, f_bfree counts them.
        if (statvfs(root.c_str(), &st) != 0)
            return false;
        *total = uint64_t(st.f_blocks) * st.f_frsize;
        *freeAvailable = uint64_t(st.f_bavail) * st.f_frsize;
        *totalFree = uint64_t(st.f_bfree) * st.f_frsize;
        return true;
    }

    const SystemImageList* IconList(int sizeClass) override
    {
        static const std::vector<std::string> names = {"drive-harddisk", "drive-removable-media",
                                                       "drive-optical", "folder-remote",
                                                       "drive-harddisk-solidstate"};
        static const SystemImageList large{32, names}, extraLarge{48, names};
        // Size class 0 gives 32-pixel icons, 2 gives 48; any other class has no list.
        return sizeClass == 0 ? &large : sizeClass == 2 ? &extraLarge : nullptr;
    }

    DriveMedia MediaOf(const std::string& root) override
    {
        const Mount* e = Find(root);
        return e ? media::MediaOfMount(*e) : DriveMedia();
    }

private:
    // The icon of a fixed drive whose device does not rotate.
    static constexpr int kIconSolidState = 4;

    const std::vector<Mount>& Mounts()
    {
        // Find returns pointers into mounts_, so they stay valid only until the next call of
        // Mounts replaces it.
        mounts_ = ListedMounts(mounts::ReadMountTable());
        return mounts_;
    }

    const Mount* Find(const std::string& root)
    {
        // "/home/" becomes "/home"; "/" stays "/".
        std::string mp = root.size() > 1 && root.back() == '/' ? root.substr(0, root.size() - 1) : root;
        if (mounts_.empty())
            Mounts();
        for (const auto& e : mounts_)
            if (e.target == mp)
                return &e;
        return nullptr;
    }

    std::vector<Mount> mounts_;
};

} // namespace

std::vector<Mount> ListedMounts(const std::vector<Mount>& table)
{
    std::vector<Mount> out = mounts::FileSystems(table);
    // "/" always sorts first, the rest by path text, e.g. "/", "/boot", "/home"; the stable sort
    // keeps table order among equal targets.
    std::stable_sort(out.begin(), out.end(), [](const Mount& a, const Mount& b) {
        if ((a.target == "/") != (b.target == "/"))
            return a.target == "/";
        return a.target < b.target;
    });
    return out;
}

uint32_t DriveTypeOf(const Mount& e, const std::string& sysfsRoot)
{
    // The order of checks matters: a RAM file system is a RAM disk and a remote one is remote even
    // if the mount is also flagged pseudo.
    if (kRam.count(e.fsType))
        return kDriveRamdisk;
    if (e.network || kRemote.count(e.fsType))
        return kDriveRemote;
    if (e.pseudo)
        return kDriveNoRootDir;
    if (kOptical.count(e.fsType))
        return kDriveCdrom;
    unsigned major = 0, minor = 0;
    media::DeviceOf(e, &major, &minor);
    // The major:minor pair names the device's folder below <sysfsRoot>/dev/block, e.g.
    // /sys/dev/block/8:1.
    const std::string dev = sysfsRoot + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    struct stat sys;
    if (stat(dev.c_str(), &sys) != 0)
        return kDriveNoRootDir; // not a block device: nothing to defragment
    std::string removable;
    // A partition's removable flag is its disk's.
    if (!ReadSmallFile(dev + "/removable", &removable))
        ReadSmallFile(dev + "/../removable", &removable);
    // When neither removable file can be read the value stays empty and the drive counts as fixed.
    return TrimNewline(removable) == "1" ? kDriveRemovable : kDriveFixed;
}

std::string DisplayNameOf(const std::string& mountPoint, const std::string& label)
{
    std::string name = label;
    if (name.empty()) {
        // Without a label the name is the last path component: "/mnt/usb" gives "usb (/mnt/usb)",
        // "/" gives "Root (/)".
        if (mountPoint == "/")
            name = "Root";
        else
            name = mountPoint.substr(mountPoint.find_last_of('/') + 1);
    }
    std::string shown = name + " (" + mountPoint + ")";
    // The blanking covers the label as well as the mount point.
    for (char& c : shown)
        if ((unsigned char)c < ' ' || c == '\x7f')
            c = ' ';
    return shown;
}

} // namespace linux_backend

IDrives& DefaultDrives()
{
    // One instance serves every caller, so all of them share its mount cache.
    static linux_backend::LinuxDrives drives;
    return drives;
}

} // namespace platform
