#pragma once
// Drives: the roots of mounted file systems, their kinds, the names the
// desktop shows for them, their file systems and space. On Linux a root is a
// mount point ending with '/'. The calls never stop on a drive that does not
// answer nor show a dialog of their own. One installed instance (Drives());
// tests install their own.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

constexpr uint32_t kDriveUnknown = 0;
constexpr uint32_t kDriveNoRootDir = 1;
constexpr uint32_t kDriveRemovable = 2;
constexpr uint32_t kDriveFixed = 3;
constexpr uint32_t kDriveRemote = 4;
constexpr uint32_t kDriveCdrom = 5;
constexpr uint32_t kDriveRamdisk = 6;

// A system image list: icon names (freedesktop names such as
// "drive-harddisk") by icon index, at one pixel size.
struct SystemImageList {
    int size = 0;
    std::vector<std::string> iconNames;
};

// What the block device under a drive says of itself. A device that cannot
// be read counts as a hard disk that accepts no discards.
struct DriveMedia {
    bool solidState = false;         // it does not rotate
    uint64_t discardMaxBytes = 0;    // the most one discard may cover; 0: no discards
    uint64_t discardGranularity = 0; // the unit of a discard, in bytes
    bool Discards() const { return discardMaxBytes > 0; }
};

class IDrives {
public:
    virtual ~IDrives() = default;
    // Every root, in a stable order.
    virtual std::vector<std::string> MountedRoots() = 0;
    // One of the kDrive kinds above.
    virtual uint32_t DriveKind(const std::string& root) = 0;
    // The name and icon index the desktop shows for the drive; false when unknown.
    virtual bool ShownName(const std::string& root, std::string* displayName, int* iconIndex) = 0;
    // The volume's label and file-system type; false when it cannot be read.
    virtual bool FileSystemOf(const std::string& root, std::string* label, std::string* fileSystem) = 0;
    // Bytes: free to this user, in all, free in all; false when unknown.
    virtual bool Space(const std::string& root, uint64_t* freeAvailable, uint64_t* total, uint64_t* totalFree) = 0;
    // The drive icons by icon index. Size class 0: 32 x 32, 2: 48 x 48;
    // nullptr when there is none.
    virtual const SystemImageList* IconList(int sizeClass) = 0;
    // The media of the drive's device; a hard disk when it cannot be told.
    virtual DriveMedia MediaOf(const std::string& root);
};

IDrives& Drives();
void SetDrives(IDrives* drives);

} // namespace platform
