#pragma once
// A file-system image made by a test and loop-mounted on a temporary folder;
// unmounted and deleted when the object goes. Needs root and a loop device:
// Skip() says why when it cannot be made.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class LoopImage {
public:
    struct Options {
        std::string mountOptions; // e.g. "errors=remount-ro"
        // Mounted through a device-mapper linear target over the loop
        // device, so that FailDevice can switch it to the error target.
        bool deviceMapper = false;
        // What the device says of itself after each mount: a rotating disk
        // (so that a Fix defragments it), or solid state (a Fix trims it).
        bool rotational = true;
        // The image file on a ramfs, which cannot punch holes: its loop
        // device then accepts no discards.
        bool backingWithoutHoles = false;
    };
    // type: "ext4", "ext2", "vfat", "xfs" or "btrfs"; sizeMiB: the image size
    // (a sparse file).
    LoopImage(const std::string& type, int sizeMiB);
    LoopImage(const std::string& type, int sizeMiB, const Options& options);
    ~LoopImage();

    // Empty when the image is mounted; otherwise why it is not.
    const std::string& Skip() const { return skip_; }
    const std::string& Mount() const { return mount_; }
    const std::string& Image() const { return image_; }
    std::string Path(const std::string& relative) const { return mount_ + "/" + relative; }

    bool Unmount();
    // Mounts again, with the image's mount options and these.
    bool Remount(const std::string& options = "");
    // What mount said the last time.
    const std::string& MountOutput() const { return lastMountOutput_; }
    // The block device the file system is mounted from.
    std::string Device() const;
    // Writes value to the mounted device's queue/<name> in sysfs (rotational);
    // false when it cannot be written. (Not for discard_max_bytes of a loop
    // device: the kernel keeps a limit of 0 on it for good.)
    bool SetQueueFlag(const std::string& name, const std::string& value, std::string* output = nullptr) const;
    // The image file's allocated bytes (du), which drop when the file system
    // on it discards free space and the loop device punches holes for it.
    int64_t AllocatedBytes() const;
    // Makes every read and write of the device fail at once, as when a disk
    // dies: device-mapper images switch to the error target; plain loop
    // devices shrink to one sector. RestoreDevice brings the data back.
    bool FailDevice(std::string* output = nullptr);
    bool RestoreDevice(std::string* output = nullptr);
    // e2fsck -fn on the unmounted image: true when it finds nothing wrong.
    bool FsckClean(std::string* output = nullptr) const;

    // Writes `count` files of `blocks` 4 KiB blocks each, in turns and with
    // an fsync after every block, so that their blocks interleave.
    void WriteInterleaved(const std::vector<std::string>& names, int blocks) const;
    // The same with pieces of pieceBytes (random bytes from seed), for big
    // files with many extents.
    void WriteInterleaved(const std::vector<std::string>& names, int pieces, size_t pieceBytes,
                          unsigned seed = 7) const;
    void WriteFile(const std::string& relative, size_t bytes) const;
    // SHA-256 of every regular file below the mount point, by path.
    std::map<std::string, std::string> Checksums() const;
    // The physically contiguous runs of a file as ext4's own tools see them.
    int DebugfsRuns(const std::string& relative) const;

    // A file's extents as FS_IOC_FIEMAP reports them (no sync first), in
    // bytes; empty when the file cannot be read.
    struct Extent {
        uint64_t logical, physical, length;
    };
    std::vector<Extent> Extents(const std::string& relative) const;

private:
    bool Attach();
    bool MountImage(const std::string& options, std::string* output);
    std::string dir_, image_, mount_, type_, skip_;
    Options options_;
    std::string loop_, dmName_, dmNode_; // device-mapper images only
    std::string lastMountOutput_;
    int64_t sectors_ = 0;
    bool mounted_ = false;
    bool ramfs_ = false;
};

// Reads a whole file; false when it cannot be opened.
bool ReadWholeFile(const std::string& path, std::string& bytes);

// Runs a shell command; returns its exit status and, if asked, its output.
int Shell(const std::string& command, std::string* output = nullptr);
