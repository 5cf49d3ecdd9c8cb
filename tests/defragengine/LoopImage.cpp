/*
 * Builds a file-system image for a test and mounts it: a sparse file made by truncate and the
 * type's mkfs, mounted on a folder under /tmp through a loop device, or through a device-mapper
 * linear target over one. Every step runs as a shell command through Shell, and the constructor
 * stops at the first failing step with the reason in skip_. The destructor undoes whatever was
 * done: the mount, the target, the loop device, the ramfs, the folder. In between, a test can
 * remount, make the device fail and bring it back, write interleaved files to fragment them, and
 * inspect their layout through FIEMAP, debugfs and checksums. mounted_ is the mount state that
 * MountImage, Unmount and the destructor share.
 */
#include "defragengine/LoopImage.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// The images are mounted in a mount namespace of the test process's own,
// made before main() while the process has one thread: the machine's mount
// table never shows them, and whatever a crashed test leaves mounted goes
// with the process. The engine tool, started by the tests, shares it.
const bool kPrivateMounts = [] {
    // Only root can make a mount namespace; without it the flag is false and every image skips.
    if (geteuid() != 0)
        return false;
    // A new namespace still propagates mounts to and from the parent; making "/" recursively
    // private is what keeps the image mounts out of the machine's table, and both steps must
    // succeed.
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();
} // namespace

// Stderr is joined to stdout, so the output also carries error messages. Everything is read before
// pclose, so the child never stalls on a full pipe. A failed popen or a child ended by a signal
// gives -1.
int Shell(const std::string& command, std::string* output)
{
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return -1;
    std::array<char, 4096> buf{};
    std::string out;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    const int status = pclose(p);
    if (output)
        *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

LoopImage::LoopImage(const std::string& type, int sizeMiB) : LoopImage(type, sizeMiB, Options()) {}

// Each failing step sets skip_ and returns at once, so members of later steps stay empty and the
// destructor undoes only the steps that were done.
LoopImage::LoopImage(const std::string& type, int sizeMiB, const Options& options) : type_(type), options_(options)
{
    if (geteuid() != 0) {
        skip_ = "needs root to mount a loop image";
        return;
    }
    if (!kPrivateMounts) {
        skip_ = "cannot make a private mount namespace for the image";
        return;
    }
    // mkdtemp fills in the six X's in place; that suffix later names the device-mapper target.
    char tmpl[] = "/tmp/vantorel-img-XXXXXX";
    if (!mkdtemp(tmpl)) {
        skip_ = "cannot make a temporary folder";
        return;
    }
    dir_ = tmpl;
    // A ramfs keeps the image file in memory and cannot punch holes in it.
    if (options_.backingWithoutHoles) {
        std::string out;
        if (Shell("mount -t ramfs -o mode=700 vantorel-test-ramfs " + dir_, &out) != 0) {
            skip_ = "cannot mount a ramfs for the image: " + out;
            return;
        }
        // Tells the destructor to unmount the ramfs from dir_ after the image.
        ramfs_ = true;
    }
    image_ = dir_ + "/image";
    mount_ = dir_ + "/mnt";
    // 2048 sectors of 512 bytes per MiB: a 64 MiB image has 131072 sectors, the length of the
    // device-mapper table.
    sectors_ = int64_t(sizeMiB) * 2048;
    std::string out;
    const std::map<std::string, std::string> mkfsOf = {
        {"ext4", "mkfs.ext4 -q -F -b 4096 "}, {"ext2", "mkfs.ext2 -q -F -b 4096 "}, {"vfat", "mkfs.vfat "},
        {"xfs", "mkfs.xfs -q -f "},           {"btrfs", "mkfs.btrfs -q -f "}};
    // at() throws std::out_of_range for an unlisted type instead of skipping.
    const std::string mkfs = mkfsOf.at(type);
    // The && chain stops at the first failing command; truncate leaves the file sparse, so only
    // what mkfs writes is allocated.
    if (Shell("truncate -s " + std::to_string(sizeMiB) + "M " + image_ + " && mkdir " + mount_ + " && " + mkfs +
                  image_,
              &out) != 0) {
        skip_ = "cannot make the image: " + out;
        return;
    }
    // Attach writes its own reason into skip_ when it fails.
    if (options_.deviceMapper && !Attach())
        return;
    if (!MountImage("", &out))
        skip_ = "cannot mount the " + type + " image (no loop device, or the kernel lacks " + type + "): " + out;
}

// A loop device over the image and a linear device-mapper target over that.
bool LoopImage::Attach()
{
    std::string out;
    // A zero exit is not enough; the "Driver version" line shows that the kernel driver itself
    // answered.
    if (Shell("dmsetup version", &out) != 0 || out.find("Driver version") == std::string::npos) {
        skip_ = "the kernel offers no device-mapper (dmsetup version: " + out + ")";
        return false;
    }
    // --show prints the device it took, straight into loop_; on failure loop_ holds the error text
    // and is cleared, so the destructor does not detach anything.
    if (Shell("losetup -f --show " + image_, &loop_) != 0) {
        skip_ = "no free loop device: " + loop_;
        loop_.clear();
        return false;
    }
    loop_.erase(loop_.find_last_not_of('\n') + 1);
    // The suffix after the folder's last '-' keeps the target names of several images apart, as
    // each temporary folder has its own.
    dmName_ = "vantorel-test-" + dir_.substr(dir_.rfind('-') + 1);
    // The table maps sectors 0 to sectors_ linearly onto the loop device from its offset 0;
    // --noudevsync keeps dmsetup from waiting for udev.
    if (Shell("dmsetup create " + dmName_ + " --noudevsync --table '0 " + std::to_string(sectors_) + " linear " +
                  loop_ + " 0'",
              &out) != 0) {
        skip_ = "cannot make a device-mapper target: " + out;
        dmName_.clear();
        return false;
    }
    // Without udev nobody makes the node: a private one in the image's folder.
    dmNode_ = "/dev/mapper/" + dmName_;
    struct stat st {};
    if (stat(dmNode_.c_str(), &st) != 0) {
        unsigned major = 0, minor = 0;
        // Reads "major minor" for the target to make a node by hand in the image's own folder.
        Shell("dmsetup info -c --noheadings -o major,minor --separator ' ' " + dmName_, &out);
        dmNode_ = dir_ + "/dm";
        if (std::sscanf(out.c_str(), "%u %u", &major, &minor) != 2 ||
            mknod(dmNode_.c_str(), S_IFBLK | 0600, makedev(major, minor)) != 0) {
            // dmName_ stays set, so the destructor still removes the target.
            skip_ = "cannot make a node for the device-mapper target: " + out;
            return false;
        }
    }
    return true;
}

// Unmounting is tried up to 20 times 100 ms apart, about 2 s, before the lazy detach.
LoopImage::~LoopImage()
{
    // A process of the test may still be on its way out; as a last resort
    // the mount is detached lazily, so that the folder can go.
    for (int i = 0; i < 20 && !Unmount(); ++i)
        usleep(100000);
    if (mounted_ && Shell("umount -l " + mount_) == 0)
        mounted_ = false;
    // The table goes back to linear before the target is removed; --retry repeats the removal
    // while the device is still busy.
    if (!dmName_.empty()) {
        RestoreDevice();
        Shell("dmsetup remove --noudevsync --retry " + dmName_);
    }
    // The loop device is detached only after the target above it is gone.
    if (!loop_.empty())
        Shell("losetup -d " + loop_);
    // The ramfs holds the image file, so it is unmounted only once the image is no longer mounted.
    if (ramfs_ && !mounted_)
        Shell("umount " + dir_);
    // Never into a file system still mounted there.
    if (!dir_.empty())
        Shell("rm -rf --one-file-system " + dir_);
}

// True when nothing is mounted; mounted_ stays true after a failed umount, so a later call can try
// again.
bool LoopImage::Unmount()
{
    if (!mounted_)
        return true;
    mounted_ = Shell("umount " + mount_) != 0;
    return !mounted_;
}

bool LoopImage::Remount(const std::string& options)
{
    return MountImage(options, nullptr);
}

// Always unmounts first, so Remount starts from an unmounted image; mounted_ then reflects only
// this attempt.
bool LoopImage::MountImage(const std::string& options, std::string* output)
{
    Unmount();
    std::string all = options_.mountOptions;
    // Joined with a comma: mountOptions "errors=remount-ro" and options "ro" give
    // "errors=remount-ro,ro".
    if (!options.empty())
        all += (all.empty() ? "" : ",") + options;
    // Device-mapper images mount their node; plain images let mount -o loop take any free loop
    // device, so Device() can change from one mount to the next.
    const std::string command =
        options_.deviceMapper ? "mount" + (all.empty() ? "" : " -o " + all) + " " + dmNode_ + " " + mount_
                              : "mount -o loop" + (all.empty() ? "" : "," + all) + " " + image_ + " " + mount_;
    // A loop device of the last mount may still be on its way out, or
    // another program may take the free one first: tried for a while.
    for (int attempt = 0; attempt < 50 && !mounted_; ++attempt) {
        if (attempt > 0)
            usleep(200000);
        mounted_ = Shell(command, &lastMountOutput_) == 0;
    }
    // Written after every mount because a plain image may sit on a new loop device each time; when
    // it cannot be set the image stays unmounted and lastMountOutput_ says why.
    if (mounted_ && !SetQueueFlag("rotational", options_.rotational ? "1" : "0", &lastMountOutput_)) {
        Unmount();
        mounted_ = false;
    }
    if (output)
        *output = lastMountOutput_;
    return mounted_;
}

// Turns the device node into major:minor with stat and writes to
// /sys/dev/block/MAJOR:MINOR/queue/<name>.
bool LoopImage::SetQueueFlag(const std::string& name, const std::string& value, std::string* output) const
{
    // The mounted device only: a device-mapper target over a loop device
    // leaves the loop device as it was.
    std::vector<std::string> devices{Device()};
    for (const std::string& device : devices) {
        struct stat st {};
        if (stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
            if (output)
                *output = "no block device for " + mount_ + " (" + device + ")";
            return false;
        }
        const std::string path = "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                                 std::to_string(minor(st.st_rdev)) + "/queue/" + name;
        std::ofstream out(path);
        out << value << std::flush;
        // The stream's state after the flush shows whether the kernel took the value.
        if (!out) {
            if (output)
                *output = "cannot write " + value + " to " + path;
            return false;
        }
    }
    return true;
}

int64_t LoopImage::AllocatedBytes() const
{
    struct stat st {};
    // st_blocks counts 512-byte units whatever the file system's block size; -1 when the image
    // cannot be stat'ed.
    return stat(image_.c_str(), &st) == 0 ? int64_t(st.st_blocks) * 512 : -1;
}

std::string LoopImage::Device() const
{
    if (options_.deviceMapper)
        return dmNode_;
    std::string out;
    // For a plain image findmnt names the loop device while mounted; otherwise losetup -j lists
    // loop devices backed by the image, and only the first line is kept.
    Shell("findmnt -n -o SOURCE --mountpoint " + mount_, &out);
    if (out.empty())
        Shell("losetup -n -O NAME -j " + image_, &out);
    out.erase(out.find_last_not_of('\n') + 1);
    return out.substr(0, out.find('\n'));
}

namespace {
// Limits a loop device to `bytes` (0: the whole backing file again).
bool LimitLoop(const std::string& device, uint64_t bytes, std::string* output)
{
    // Reads the current status and changes only lo_sizelimit, so every other setting of the loop
    // device is written back as it was; errno is that of the call that failed.
    const int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
    loop_info64 info {};
    bool ok = fd >= 0 && ioctl(fd, LOOP_GET_STATUS64, &info) == 0;
    if (ok) {
        info.lo_sizelimit = bytes;
        ok = ioctl(fd, LOOP_SET_STATUS64, &info) == 0;
    }
    if (!ok && output)
        *output = device + ": " + std::strerror(errno);
    if (fd >= 0)
        close(fd);
    return ok;
}
} // namespace

// A plain loop device shrinks to 512 bytes, one sector. A device-mapper image loads the error
// table, then suspend and resume swap it in; --nolockfs suspends without freezing the mounted file
// system.
bool LoopImage::FailDevice(std::string* output)
{
    if (!options_.deviceMapper)
        return LimitLoop(Device(), 512, output);
    return Shell("(dmsetup load --noudevsync " + dmName_ + " --table '0 " + std::to_string(sectors_) +
                     " error' && dmsetup suspend --noudevsync --nolockfs " + dmName_ +
                     " && dmsetup resume --noudevsync " + dmName_ + ")",
                 output) == 0;
}

bool LoopImage::RestoreDevice(std::string* output)
{
    if (!options_.deviceMapper) {
        // Unmounted, the loop device is gone and the next mount makes a new one.
        const std::string device = Device();
        // A path that is not a /dev/loop device, such as the empty one when nothing is attached,
        // has nothing to restore and counts as success; a limit of 0 gives back the whole backing
        // file.
        return device.rfind("/dev/loop", 0) != 0 || LimitLoop(device, 0, output);
    }
    // Reloads the same linear table over the same loop device that Attach made, so the data reads
    // as before.
    return Shell("(dmsetup load --noudevsync " + dmName_ + " --table '0 " + std::to_string(sectors_) + " linear " +
                     loop_ + " 0' && dmsetup suspend --noudevsync --nolockfs " + dmName_ +
                     " && dmsetup resume --noudevsync " + dmName_ + ")",
                 output) == 0;
}

bool LoopImage::FsckClean(std::string* output) const
{
    // -f checks even an image marked clean; -n opens it read-only and answers no to every repair.
    return Shell("e2fsck -fn " + image_, output) == 0;
}

// Each round appends one block to every file in turn and fsyncs it, so two files of 24 blocks are
// laid down a0 b0 a1 b1 and so on. The fixed seed gives the same bytes each run; a file that
// cannot be opened makes its first write fail and aborts the test process.
void LoopImage::WriteInterleaved(const std::vector<std::string>& names, int blocks) const
{
    std::vector<int> fds;
    for (const std::string& n : names)
        fds.push_back(open(Path(n).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    std::mt19937 rng(7);
    std::vector<char> block(4096);
    for (int b = 0; b < blocks; ++b)
        for (int fd : fds) {
            for (char& c : block)
                c = char(rng());
            if (write(fd, block.data(), block.size()) != ssize_t(block.size()) || fsync(fd) != 0)
                std::abort();
        }
    for (int fd : fds)
        close(fd);
}

void LoopImage::WriteInterleaved(const std::vector<std::string>& names, int pieces, size_t pieceBytes,
                                 unsigned seed) const
{
    std::vector<int> fds;
    for (const std::string& n : names)
        fds.push_back(open(Path(n).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    std::mt19937_64 rng(seed);
    // The buffer is rounded up to whole 64-bit words but only pieceBytes are written: 10 bytes
    // take 2 words, of which 10 bytes go out.
    std::vector<uint64_t> piece((pieceBytes + 7) / 8);
    for (int p = 0; p < pieces; ++p)
        for (int fd : fds) {
            for (uint64_t& w : piece)
                w = rng();
            if (write(fd, piece.data(), pieceBytes) != ssize_t(pieceBytes) || fsync(fd) != 0)
                std::abort();
        }
    for (int fd : fds)
        close(fd);
}

// Truncates any existing file; the fixed seed gives the same bytes for the same size.
void LoopImage::WriteFile(const std::string& relative, size_t bytes) const
{
    std::ofstream out(Path(relative), std::ios::binary);
    std::mt19937 rng(11);
    for (size_t i = 0; i < bytes; ++i)
        out.put(char(rng()));
}

std::map<std::string, std::string> LoopImage::Checksums() const
{
    std::string out;
    // -xdev keeps find on the image's file system, and the NUL-separated sort gives a stable
    // order.
    Shell("cd " + mount_ + " && find . -xdev -type f -print0 | sort -z | xargs -0 -r sha256sum", &out);
    std::map<std::string, std::string> sums;
    std::istringstream in(out);
    std::string line;
    // A sha256sum line is 64 hex digits, a space, a mode character, then the path; substr(66)
    // keeps the path as find printed it, starting with "./".
    while (std::getline(in, line))
        if (line.size() > 66)
            sums[line.substr(66)] = line.substr(0, 64);
    return sums;
}

int LoopImage::DebugfsRuns(const std::string& relative) const
{
    // debugfs reads the image file directly, so the written extents must be on it first; -c opens
    // it read-only.
    Shell("sync");
    std::string out;
    Shell("debugfs -c -R 'ex /" + relative + "' " + image_, &out);
    // Leaf lines: "L/ M  i/ n  lstart - lend  pstart - pend  len", leaves have L == M.
    std::istringstream in(out);
    std::string line;
    // -2 makes the first leaf always start a run. Leaves at blocks 100-109 and 110-119 are one
    // run; 100-109 and 200-209 are two.
    long long lastEnd = -2;
    int runs = 0;
    while (std::getline(in, line)) {
        int level, maxLevel, entry, entries;
        long long l0, l1, p0, p1, len;
        // The second form matches lines that show a single physical block with no range; its end
        // is computed from the length.
        if (std::sscanf(line.c_str(), " %d/ %d %d/ %d %lld - %lld %lld - %lld %lld", &level, &maxLevel, &entry,
                        &entries, &l0, &l1, &p0, &p1, &len) == 9 ||
            (std::sscanf(line.c_str(), " %d/ %d %d/ %d %lld - %lld %lld %lld", &level, &maxLevel, &entry,
                         &entries, &l0, &l1, &p0, &len) == 8 &&
             (p1 = p0 + len - 1, true))) {
            // Only leaves map data; index nodes above them are skipped.
            if (level != maxLevel)
                continue;
            if (p0 != lastEnd + 1)
                ++runs;
            lastEnd = p1;
        }
    }
    return runs;
}

std::vector<LoopImage::Extent> LoopImage::Extents(const std::string& relative) const
{
    std::vector<Extent> out;
    const int fd = open(Path(relative).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    // Extents are fetched 512 at a time, each batch starting where the last extent returned ended,
    // until one is flagged last or none come back.
    constexpr unsigned kBatch = 512;
    // The header and 512 records in 8-byte words, plus one to round up, which also keeps the
    // structure aligned.
    std::vector<uint64_t> buffer((sizeof(fiemap) + kBatch * sizeof(fiemap_extent)) / 8 + 1);
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    uint64_t start = 0;
    for (bool last = false; !last;) {
        // Cleared each time because the kernel reads the request's flags and reserved fields; with
        // flags 0 nothing is synced first.
        std::fill(buffer.begin(), buffer.end(), 0);
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_extent_count = kBatch;
        if (ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0)
            break;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& e = map->fm_extents[i];
            out.push_back({e.fe_logical, e.fe_physical, e.fe_length});
            start = e.fe_logical + e.fe_length;
            last = last || (e.fe_flags & FIEMAP_EXTENT_LAST);
        }
    }
    close(fd);
    return out;
}

bool ReadWholeFile(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    bytes = ss.str();
    return true;
}
