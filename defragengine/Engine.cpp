#include "defragengine/Engine.h"

#include "defragengine/BlockMap.h"
#include "defragengine/EngineText.h"
#include "defragengine/Movers.h"
#include "defragengine/Trim.h"
#include "platform/linux/DriveMedia.h"
#include "platform/linux/MountTable.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/fsmap.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <unistd.h>

// The move ioctl of ext4 (fs/ext4/ext4.h); not in the exported headers.
struct move_extent {
    uint32_t reserved;
    uint32_t donor_fd;
    uint64_t orig_start;
    uint64_t donor_start;
    uint64_t len;
    uint64_t moved_len;
};
#define EXT4_IOC_MOVE_EXT _IOWR('f', 15, struct move_extent)

namespace vtengine {
namespace {

// Debug levels: 0 and 1 reach the program's log, higher ones are detail.
constexpr int kLevelMain = 0;
constexpr int kLevelError = 1;
constexpr int kLevelDetail = 3;
constexpr int kFiemapBatch = 256;
// Clusters moved per ioctl, so that a stop request is seen between chunks.
constexpr int64_t kMoveChunk = 8192;
// A move refused with EBUSY is tried this many times, waiting a little
// longer each time, before the file is skipped.
constexpr int kBusyTries = 5;

using platform::mounts::Mount;

// The mount on top at `root`, from the platform's mount table.
bool FindMount(const std::string& root, Mount& found)
{
    return platform::mounts::FindMountAt(platform::mounts::ReadMountTable(), root, &found);
}

// The swap list escapes blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(const std::string& s)
{
    return platform::mounts::DecodeEscapes(s);
}

bool IsBlockFileSystem(const Mount& m)
{
    static const char* const kNoDisk[] = {"tmpfs", "ramfs", "proc", "sysfs", "devtmpfs", "devpts", "cgroup",
                                          "cgroup2", "overlay", "squashfs", "nfs", "nfs4", "cifs", "smb3",
                                          "fuse", "fuse.sshfs", "autofs", "debugfs", "tracefs", "securityfs",
                                          "pstore", "bpf", "mqueue", "hugetlbfs", "configfs", "fusectl"};
    if (m.pseudo || m.network)
        return false;
    for (const char* t : kNoDisk)
        if (m.fsType == t)
            return false;
    return m.source.rfind("/dev/", 0) == 0;
}

std::vector<std::string> ActiveSwapFiles()
{
    std::vector<std::string> out;
    std::ifstream in("/proc/swaps");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::string name, type;
        ss >> name >> type;
        if (type == "file")
            out.push_back(Unescape(name));
    }
    return out;
}

// The file systems whose files the engine moves.
bool Defragmentable(const std::string& fsType)
{
    return fsType == "ext4" || fsType == "xfs" || fsType == "btrfs";
}

std::string JoinPath(const std::string& dir, const std::string& name)
{
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// What the ext4 superblock says about allocation: the cluster size differs
// from the block size on bigalloc file systems, which the kernel's online
// defragmentation does not support. Read from the device; empty when it
// cannot be read (not root, not ext4).
struct Ext4Geometry {
    bool known = false;
    bool bigalloc = false;
    int64_t clusterBytes = 0;
};

Ext4Geometry ReadExt4Geometry(const std::string& device)
{
    Ext4Geometry g;
    const int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return g;
    unsigned char sb[1024];
    const bool read = pread(fd, sb, sizeof sb, 1024) == ssize_t(sizeof sb);
    close(fd);
    auto le32 = [&](size_t at) {
        return uint32_t(sb[at]) | uint32_t(sb[at + 1]) << 8 | uint32_t(sb[at + 2]) << 16 | uint32_t(sb[at + 3]) << 24;
    };
    if (!read || (uint32_t(sb[0x38]) | uint32_t(sb[0x39]) << 8) != 0xEF53)
        return g;
    constexpr uint32_t kRoCompatBigalloc = 0x0200;
    const uint32_t logBlock = le32(0x18), logCluster = le32(0x1C);
    if (logBlock > 6 || logCluster > 20)
        return g;
    g.known = true;
    g.bigalloc = (le32(0x64) & kRoCompatBigalloc) != 0;
    g.clusterBytes = int64_t(1024) << (g.bigalloc ? logCluster : logBlock);
    return g;
}

// The device's size in clusters; 0 when it cannot be opened.
int64_t DeviceClusters(const std::string& device, int64_t clusterBytes)
{
    const int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return 0;
    uint64_t bytes = 0;
    const bool ok = ioctl(fd, BLKGETSIZE64, &bytes) == 0;
    close(fd);
    return ok && clusterBytes > 0 ? int64_t(bytes / uint64_t(clusterBytes)) : 0;
}

// The names of a directory, without "." and "..", sorted.
std::vector<std::string> ListNames(int dirFd)
{
    std::vector<std::string> names;
    const int own = dup(dirFd);
    if (own < 0)
        return names;
    DIR* d = fdopendir(own);
    if (!d) {
        close(own);
        return names;
    }
    rewinddir(d); // the duplicate shares the descriptor's position
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
            names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// How many directories a walk keeps open at once: a share of the process's
// descriptor limit, so that a tree of any depth is walked whole.
size_t OpenDirectoryLimit()
{
    struct rlimit rl {};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY)
        return 256;
    return std::clamp<size_t>(size_t(rl.rlim_cur) / 4, 4, 256);
}

// One directory of a walk. Directories far above the one being read are
// closed and reopened through ".." on the way back up.
struct DirFrame {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string path;
    std::vector<std::string> names;
    size_t next = 0;
};

class Pass {
public:
    explicit Pass(const PassArgs& a) : args_(a) { std::memset(&status_, 0, sizeof status_); }
    ~Pass()
    {
        if (rootFd_ >= 0)
            close(rootFd_);
    }
    int Run();

private:
    bool Stopping() const
    {
        return args_.runState && __atomic_load_n(args_.runState, __ATOMIC_ACQUIRE) == kRunStateStopRequested;
    }
    void Debug(int level, EngineItem* item, int message, const std::vector<MessageArg>& values = {});
    void DebugText(int level, EngineItem* item, const std::string& text);
    void Skip(Item& item, const std::string& reason) { DebugText(kLevelError, &item, "skipped: " + reason); }
    void Phase(int code);
    void Progress()
    {
        if (args_.progress)
            args_.progress(&status_);
    }
    void Visited();
    void TrimInstead(FixAction action, const platform::DriveMedia& media);
    bool Analyze();
    void ResetAnalysis();
    template <class Visit>
    void WalkTree(const std::string& rootPath, Visit&& visit);
    bool Reopen(DirFrame& frame, int childFd);
    int VisitEntry(int dirFd, const std::string& dirPath, const std::string& name, std::string& childPath);
    int64_t CountNames();
    Item* AddItem(const std::string& path, const std::string& name, const struct stat& st, bool directory);
    bool ReadRuns(int fd, std::vector<ClusterRun>& runs, bool sync, uint32_t* flags = nullptr);
    void Account(Item& item);
    void ReadGaps();
    void BuildTree();
    bool Defragment();
    using Outcome = MoveOutcome;
    Outcome DefragFile(Item& item);
    int OpenItem(const Item& item, int flags);
    std::string UnmovableReason(const Item& item) const;
    // The files a per-file pass was asked for, by inode; the others named
    // are reported and left out.
    void ResolveTargets();
    // After a file was moved: the map takes its new runs, then the program
    // hears of the move.
    void ReportMove(Item& item, int fd, const std::vector<ClusterRun>& before, int64_t clusters, int64_t from,
                    int64_t to);

    PassArgs args_;
    EngineStatus status_;
    Mount mount_;
    Ext4Geometry ext4_;
    int rootFd_ = -1;
    dev_t dev_ = 0;
    uint64_t mntId_ = 0;
    bool haveMntId_ = false;
    int64_t clusterBytes_ = 4096;
    std::vector<std::unique_ptr<Item>> items_;
    std::vector<Item*> order_; // the items by first cluster
    std::vector<std::string> swapFiles_;
    std::unordered_set<uint64_t> linked_; // inodes of more than one name seen so far
    // Progress of the walk: the work total counts inodes where the file
    // system keeps an inode count, else names found by a first walk.
    bool inodeUnits_ = true;
    int64_t visited_ = 0;
    std::vector<uint64_t> fiemapBuffer_;
    double distanceSum_ = 0;
    int64_t distanceCount_ = 0;
    std::string failure_; // why the file system failed during the pass
    MoveContext moveContext_;
    BlockMap map_;
    std::map<int64_t, std::string> targets_; // per-file pass: inode -> the name given
};

// What a file's or folder's clusters count as on the block map.
int32_t MapKindOf(const Item& item)
{
    if (item.IsDirectory)
        return kMapFolder;
    if (item.PinnedFlag)
        return kMapUnmovable;
    return item.Fragments > 1 ? kMapFragmented : kMapContiguous;
}

void Pass::Debug(int level, EngineItem* item, int message, const std::vector<MessageArg>& values)
{
    if (!args_.debug)
        return;
    const char16_t* pattern =
        args_.messages && message >= 0 && message < kMessageCount ? args_.messages[message] : nullptr;
    if (!pattern)
        return;
    const std::u16string text = FormatMessage(pattern, values);
    args_.debug(level, item, text.c_str());
}

void Pass::DebugText(int level, EngineItem* item, const std::string& text)
{
    if (!args_.debug)
        return;
    const std::u16string t = Utf16FromBytes(text);
    args_.debug(level, item, t.c_str());
}

void Pass::Phase(int code)
{
    status_.PhaseCode = code;
    status_.WorkTotal = 0;
    status_.WorkDone = 0;
    if (args_.status)
        args_.status(&status_);
}

int Pass::Run()
{
    // CopyBlockMap, called from a callback on this thread, reads this map.
    struct CurrentMap {
        explicit CurrentMap(const BlockMap* m) { SetCurrentBlockMap(m); }
        ~CurrentMap() { SetCurrentBlockMap(nullptr); }
    } current(&map_);
    const std::u16string root16 = Utf16FromBytes(args_.root);
    if (!FindMount(args_.root, mount_)) {
        Debug(kLevelError, nullptr, kMsgNotMounted, {root16, root16});
        return 1;
    }
    const std::u16string device = Utf16FromBytes(mount_.source);
    Debug(kLevelMain, nullptr, kMsgOpeningVolume, {device, root16});
    if (!IsBlockFileSystem(mount_)) {
        Debug(kLevelError, nullptr, kMsgNotHardDisk, {root16});
        return 1;
    }
    rootFd_ = open(args_.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct statvfs vfs {};
    struct stat st {};
    if (rootFd_ < 0 || fstatvfs(rootFd_, &vfs) != 0 || fstat(rootFd_, &st) != 0) {
        Debug(kLevelError, nullptr, kMsgCouldNotOpen, {root16, Utf16FromBytes(std::strerror(errno))});
        return 1;
    }
    dev_ = st.st_dev;
    struct statx sx {};
    if (statx(rootFd_, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID)) {
        mntId_ = sx.stx_mnt_id;
        haveMntId_ = true;
    }
    clusterBytes_ = vfs.f_frsize ? int64_t(vfs.f_frsize) : int64_t(vfs.f_bsize);
    if (mount_.fsType == "ext4") {
        ext4_ = ReadExt4Geometry(mount_.source);
        if (ext4_.known)
            clusterBytes_ = ext4_.clusterBytes;
    }
    swapFiles_ = ActiveSwapFiles();
    if (args_.onlyFiles)
        ResolveTargets();

    // A solid-state drive is trimmed instead of defragmented (Trim.cpp).
    const platform::DriveMedia media = platform::media::MediaOfMount(mount_);
    const FixAction action = ChooseFixAction(args_.mode, media);
    bool trim = action == FixAction::Trim || action == FixAction::TrimNotSupported;
    bool defragment = action == FixAction::Defragment;
    if ((defragment || trim) && mount_.readOnly) {
        Debug(kLevelError, nullptr, kMsgReadOnly, {root16});
        defragment = trim = false;
        status_.DefragRefused = kRefusedReadOnly;
    } else if (defragment && !Defragmentable(mount_.fsType)) {
        Debug(kLevelError, nullptr, kMsgCannotDefragment, {device, root16});
        DebugText(kLevelError, nullptr,
                  "Not defragmented: " + args_.root + " is " + mount_.fsType +
                      ", which is only analysed; files are moved on ext4, xfs and btrfs");
        status_.DefragRefused = kRefusedFileSystem;
        defragment = false;
    }

    if (args_.mode != kModeTrim) {
        Debug(kLevelMain, nullptr, kMsgAnalyzingVolume, {root16});
        if (!Analyze())
            return 0;
    }
    if (trim)
        TrimInstead(action, media);
    if (defragment) {
        if (!Defragment()) {
            DebugText(kLevelError, nullptr, "Defragmentation stopped: " + failure_ + " (" + args_.root + ")");
            return 1;
        }
        if (Stopping())
            return 0;
        // Blocks the donors gave back count as free once the journal has
        // committed them.
        syncfs(rootFd_);
        // A fresh analysis, so that the report describes the result.
        if (!Analyze())
            return 0;
    }
    Phase(kPhaseFinished);
    Debug(kLevelMain, nullptr, kMsgFinished);
    return 0;
}

void Pass::TrimInstead(FixAction action, const platform::DriveMedia& media)
{
    const TrimResult r = action == FixAction::Trim
                             ? TrimFreeSpace(rootFd_, args_.root, media)
                             : TrimResult{kTrimNotSupported, 0, TrimNotSupportedText(args_.root)};
    status_.TrimOutcome = r.outcome;
    status_.TrimmedBytes = r.bytes;
    DebugText(r.outcome == kTrimDone ? kLevelMain : kLevelError, nullptr, r.text);
    if (args_.mode == kModeTrim) {
        // No analysis ran: the volume's figures for the report.
        struct statvfs vfs {};
        fstatvfs(rootFd_, &vfs);
        status_.ClusterBytes = clusterBytes_;
        status_.VolumeClusters = int64_t(vfs.f_blocks) * int64_t(vfs.f_frsize) / clusterBytes_;
        status_.FreeClusters = int64_t(vfs.f_bfree) * int64_t(vfs.f_frsize) / clusterBytes_;
    }
}

void Pass::ResetAnalysis()
{
    items_.clear();
    order_.clear();
    linked_.clear();
    status_.ItemRoot = nullptr;
    status_.FolderCount = status_.FileCount = status_.FragmentedItemCount = 0;
    status_.ItemClusters = status_.FragmentedClusters = 0;
    status_.GapCount = status_.LargestGap = status_.SmallGapCount = status_.SmallGapClusters = 0;
    status_.MeanEndBeginDistance = 0;
    distanceSum_ = 0;
    distanceCount_ = 0;
    visited_ = 0;
}

void Pass::Visited()
{
    ++visited_;
    // The total is an estimate taken before the walk (files come and go, and
    // some inodes are never reachable by name): the bar never passes its end
    // before the walk has.
    status_.WorkDone = std::min(visited_, std::max<int64_t>(status_.WorkTotal - 1, 0));
}

bool Pass::Reopen(DirFrame& frame, int childFd)
{
    auto same = [&](int fd) {
        struct stat st {};
        if (fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == frame.dev && st.st_ino == frame.ino)
            return true;
        if (fd >= 0)
            close(fd);
        return false;
    };
    int fd = childFd >= 0 ? openat(childFd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (!same(fd)) {
        // Moved away meanwhile: try its path, which holds only while it is short.
        fd = frame.path.size() < PATH_MAX ? open(frame.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                          : -1;
        if (!same(fd))
            return false;
    }
    frame.fd = fd;
    return true;
}

// Walks the tree below the root depth first, in name order. visit(dirFd,
// dirPath, name, childPath) handles one entry and returns an open directory
// to descend into (its path in childPath), or -1. At most a bounded number
// of directories are open at any time, however deep the tree.
template <class Visit>
void Pass::WalkTree(const std::string& rootPath, Visit&& visit)
{
    const size_t maxOpen = OpenDirectoryLimit();
    std::vector<DirFrame> stack;
    auto push = [&](int fd, std::string path) {
        struct stat st {};
        fstat(fd, &st);
        DirFrame f;
        f.fd = fd;
        f.dev = st.st_dev;
        f.ino = st.st_ino;
        f.path = std::move(path);
        f.names = ListNames(fd);
        stack.push_back(std::move(f));
        if (stack.size() > maxOpen) {
            DirFrame& far = stack[stack.size() - maxOpen - 1];
            if (far.fd >= 0) {
                close(far.fd);
                far.fd = -1;
            }
        }
    };
    const int top = fcntl(rootFd_, F_DUPFD_CLOEXEC, 0);
    if (top < 0)
        return;
    push(top, rootPath);
    while (!stack.empty()) {
        if (Stopping())
            break;
        DirFrame& f = stack.back();
        if (f.fd < 0 || f.next == f.names.size()) {
            DirFrame done = std::move(stack.back());
            stack.pop_back();
            if (!stack.empty() && stack.back().fd < 0 && !Reopen(stack.back(), done.fd)) {
                const std::u16string path = Utf16FromBytes(stack.back().path);
                Debug(kLevelError, nullptr, kMsgCouldNotOpen, {path, Utf16FromBytes("it moved during the analysis")});
            }
            if (done.fd >= 0)
                close(done.fd);
            continue;
        }
        const std::string name = f.names[f.next++];
        std::string childPath;
        const int child = visit(f.fd, f.path, name, childPath);
        if (child >= 0)
            push(child, std::move(childPath));
    }
    for (DirFrame& f : stack)
        if (f.fd >= 0)
            close(f.fd);
}

int64_t Pass::CountNames()
{
    // For file systems that keep no inode counts: one walk over the names.
    int64_t n = 1;
    WalkTree(args_.root, [&](int dirFd, const std::string& dirPath, const std::string& name, std::string& childPath) {
        struct statx sx {};
        if (statx(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MNT_ID, &sx) != 0)
            return -1;
        ++n;
        if (!S_ISDIR(sx.stx_mode) || makedev(sx.stx_dev_major, sx.stx_dev_minor) != dev_ ||
            (haveMntId_ && (sx.stx_mask & STATX_MNT_ID) && sx.stx_mnt_id != mntId_))
            return -1;
        const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            childPath = JoinPath(dirPath, name);
        return fd;
    });
    return n;
}

bool Pass::Analyze()
{
    ResetAnalysis();
    struct statvfs vfs {};
    fstatvfs(rootFd_, &vfs);
    status_.ClusterBytes = clusterBytes_;
    status_.VolumeClusters = int64_t(vfs.f_blocks) * int64_t(vfs.f_frsize) / clusterBytes_;
    status_.FreeClusters = int64_t(vfs.f_bfree) * int64_t(vfs.f_frsize) / clusterBytes_;
    // The map spans the whole device where it can be measured: the data
    // area the file system counts leaves out its metadata, which lies
    // among the files.
    map_.Reset(std::max(status_.VolumeClusters, DeviceClusters(mount_.source, clusterBytes_)));
    Phase(kPhaseAnalyze);
    // The work total is known from the start: the used inodes, or the names
    // where the file system keeps no inode count. The walk counts the same
    // units: every inode once, links and special files included.
    inodeUnits_ = vfs.f_files > vfs.f_ffree;
    status_.WorkTotal = inodeUnits_ ? int64_t(vfs.f_files - vfs.f_ffree) : CountNames();
    Progress();
    if (Stopping())
        return false;

    struct stat st {};
    fstat(rootFd_, &st);
    Item* root = AddItem(args_.root, "", st, true);
    if (!ReadRuns(rootFd_, root->runs, false))
        root->runs.clear();
    Visited();
    Account(*root);
    WalkTree(args_.root, [this](int dirFd, const std::string& dirPath, const std::string& name,
                                std::string& childPath) { return VisitEntry(dirFd, dirPath, name, childPath); });
    if (Stopping())
        return false;
    status_.WorkDone = status_.WorkTotal;
    if (args_.analyze)
        args_.analyze(&status_, nullptr);
    Progress();
    ReadGaps();
    map_.SetFreeSpaceListed(status_.NoFreeSpaceMap == 0);
    map_.SetReady();
    status_.MeanEndBeginDistance = distanceCount_ ? distanceSum_ / double(distanceCount_) : 0.0;
    BuildTree();
    Progress();
    return !Stopping();
}

int Pass::VisitEntry(int dirFd, const std::string& dirPath, const std::string& name, std::string& childPath)
{
    struct statx sx {};
    if (statx(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_TYPE | STATX_INO | STATX_SIZE | STATX_NLINK | STATX_MNT_ID, &sx) != 0)
        return -1; // vanished since the listing
    const bool dir = S_ISDIR(sx.stx_mode), reg = S_ISREG(sx.stx_mode);
    // A file of several names is analysed (and moved) once, at its first name.
    if (reg && sx.stx_nlink > 1 && !linked_.insert(sx.stx_ino).second) {
        if (!inodeUnits_)
            Visited();
        return -1;
    }
    Visited();
    if (!dir && !reg) {
        Progress(); // links, devices, pipes and sockets own no data clusters
        return -1;
    }
    if (makedev(sx.stx_dev_major, sx.stx_dev_minor) != dev_ ||
        (haveMntId_ && (sx.stx_mask & STATX_MNT_ID) && sx.stx_mnt_id != mntId_))
        return -1; // another file system, or another mount of this one
    const std::string full = JoinPath(dirPath, name);
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (dir ? O_DIRECTORY : 0);
    int fd = openat(dirFd, name.c_str(), flags | O_NOATIME);
    if (fd < 0 && errno == EPERM)
        fd = openat(dirFd, name.c_str(), flags);
    struct stat st {};
    if (fd < 0) {
        if (errno == ENOENT)
            return -1;
        const int err = errno;
        st.st_ino = sx.stx_ino;
        st.st_size = off_t(sx.stx_size);
        Item* item = AddItem(full, name, st, dir);
        item->IgnoreFlag = 1;
        Debug(kLevelError, item, kMsgCouldNotOpen, {item->path, Utf16FromBytes(std::strerror(err))});
        Account(*item);
        return -1;
    }
    if (fstat(fd, &st) != 0 || st.st_ino != sx.stx_ino || st.st_dev != dev_ || S_ISDIR(st.st_mode) != dir) {
        close(fd); // replaced between the listing and the open
        return -1;
    }
    Item* item = AddItem(full, name, st, dir);
    Debug(kLevelDetail, item, kMsgAnalyzingItem, {item->path});
    if (dir) {
        if (!ReadRuns(fd, item->runs, false))
            item->runs.clear();
        Account(*item);
        childPath = full;
        return fd;
    }
    int attrs = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &attrs) == 0) {
        if (attrs & FS_IMMUTABLE_FL)
            item->unmovable = Unmovable::Immutable;
        else if (attrs & FS_APPEND_FL)
            item->unmovable = Unmovable::AppendOnly;
        else if (mount_.fsType == "ext4" && !(attrs & (FS_EXTENT_FL | FS_INLINE_DATA_FL)))
            item->unmovable = Unmovable::NoExtents;
    }
    if (mount_.fsType == "xfs" && item->unmovable == Unmovable::No) {
        fsxattr fa{};
        if (ioctl(fd, FS_IOC_FSGETXATTR, &fa) == 0 && (fa.fsx_xflags & FS_XFLAG_REALTIME))
            item->unmovable = Unmovable::Realtime;
    }
    if (std::find(swapFiles_.begin(), swapFiles_.end(), full) != swapFiles_.end())
        item->unmovable = Unmovable::SwapFile;
    uint32_t extentFlags = 0;
    const bool read = ReadRuns(fd, item->runs, true, &extentFlags);
    // btrfs: extents shared with a snapshot or a reflinked copy stay shared.
    if (read && mount_.fsType == "btrfs" && (extentFlags & FIEMAP_EXTENT_SHARED) && item->unmovable == Unmovable::No)
        item->unmovable = Unmovable::Shared;
    if (item->unmovable != Unmovable::No && item->unmovable != Unmovable::NoExtents)
        item->PinnedFlag = 1;
    if (!read) {
        item->IgnoreFlag = 1;
        Debug(kLevelError, item, kMsgCouldNotOpen, {item->path, Utf16FromBytes(std::strerror(errno))});
    } else if (CountFragments(item->runs) > 1) {
        // A handle reopens the file even where its path is too long to open.
        std::vector<uint64_t> space((sizeof(file_handle) + MAX_HANDLE_SZ) / sizeof(uint64_t) + 1);
        auto* fh = reinterpret_cast<file_handle*>(space.data());
        fh->handle_bytes = MAX_HANDLE_SZ;
        int mountId = 0;
        if (name_to_handle_at(fd, "", fh, &mountId, AT_EMPTY_PATH) == 0)
            item->handle.assign(reinterpret_cast<const char*>(fh), sizeof(file_handle) + fh->handle_bytes);
    }
    close(fd);
    Account(*item);
    return -1;
}

Item* Pass::AddItem(const std::string& path, const std::string& name, const struct stat& st, bool directory)
{
    auto item = std::make_unique<Item>();
    std::memset(static_cast<EngineItem*>(item.get()), 0, sizeof(EngineItem));
    item->raw = path;
    item->path = Utf16FromBytes(path);
    item->name = Utf16FromBytes(name.empty() ? path : name);
    item->RawPath = item->raw.c_str();
    item->PathText = item->path.c_str();
    item->NameText = item->name.c_str();
    item->IsDirectory = directory ? 1 : 0;
    item->Inode = int64_t(st.st_ino);
    item->ByteSize = int64_t(st.st_size);
    items_.push_back(std::move(item));
    return items_.back().get();
}

bool Pass::ReadRuns(int fd, std::vector<ClusterRun>& runs, bool sync, uint32_t* flags)
{
    runs.clear();
    if (flags)
        *flags = 0;
    // Where the previous extent ends on disk, when it is compressed, and the
    // compressed extents' lengths on disk (btrfs), read at the first one.
    uint64_t encodedEnd = UINT64_MAX;
    std::map<uint64_t, uint64_t> compressed;
    bool compressedRead = false;
    // A fiemap head followed by room for a batch of extents.
    const size_t words = (sizeof(fiemap) + kFiemapBatch * sizeof(fiemap_extent)) / sizeof(uint64_t) + 1;
    fiemapBuffer_.resize(words);
    auto* map = reinterpret_cast<fiemap*>(fiemapBuffer_.data());
    const uint64_t cb = uint64_t(clusterBytes_);
    uint64_t start = 0;
    uint64_t physEnd = 0, logicalEnd = 0; // where the previous extent ends, in bytes
    for (;;) {
        std::memset(map, 0, sizeof(fiemap));
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_flags = sync ? FIEMAP_FLAG_SYNC : 0;
        map->fm_extent_count = kFiemapBatch;
        if (ioctl(fd, FS_IOC_FIEMAP, map) != 0)
            return false;
        const uint32_t n = map->fm_mapped_extents;
        if (n == 0)
            return true;
        bool last = false;
        for (uint32_t i = 0; i < n; ++i) {
            const fiemap_extent& e = map->fm_extents[i];
            last = last || (e.fe_flags & FIEMAP_EXTENT_LAST);
            start = e.fe_logical + e.fe_length;
            if (flags)
                *flags |= e.fe_flags;
            // Data kept inside metadata, or not yet placed, has no clusters of its own.
            if (e.fe_flags & (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_DATA_INLINE |
                              FIEMAP_EXTENT_DATA_TAIL | FIEMAP_EXTENT_NOT_ALIGNED))
                continue;
            const int64_t clusters = int64_t((e.fe_length + cb - 1) / cb);
            if (clusters <= 0)
                continue;
            ClusterRun run{int64_t(e.fe_physical / cb), clusters, int64_t(e.fe_logical / cb), false};
            // A compressed extent takes less room on disk than its length in
            // the file: the next one follows it when it starts where the
            // compressed data ends.
            const bool encoded = e.fe_flags & FIEMAP_EXTENT_ENCODED;
            const bool follows = encoded && !runs.empty() && e.fe_physical == encodedEnd;
            encodedEnd = UINT64_MAX;
            if (encoded && mount_.fsType == "btrfs") {
                if (!compressedRead) {
                    BtrfsCompressedExtents(fd, compressed); // none known: each is a fragment
                    compressedRead = true;
                }
                const auto it = compressed.find(e.fe_physical);
                if (it != compressed.end())
                    encodedEnd = e.fe_physical + it->second;
            }
            if (follows) {
                run.joins = true;
                runs.push_back(run);
                physEnd = e.fe_physical + e.fe_length;
                logicalEnd = e.fe_logical + e.fe_length;
                continue;
            }
            if (!runs.empty()) {
                const bool dense = e.fe_physical == physEnd;
                // Across a hole: as far on in the disk as in the file.
                const bool spaced = e.fe_logical > logicalEnd && e.fe_physical > physEnd &&
                                    e.fe_physical - physEnd == e.fe_logical - logicalEnd;
                run.joins = dense || spaced;
                // ext4 splits long extents, and keeps written and unwritten
                // parts apart: pieces adjacent on disk and in the file are one.
                if (dense && e.fe_logical == logicalEnd) {
                    runs.back().clusters = int64_t((e.fe_physical + e.fe_length) / cb) - runs.back().lcn;
                    physEnd = e.fe_physical + e.fe_length;
                    logicalEnd = e.fe_logical + e.fe_length;
                    continue;
                }
            }
            runs.push_back(run);
            physEnd = e.fe_physical + e.fe_length;
            logicalEnd = e.fe_logical + e.fe_length;
        }
        if (last || Stopping())
            return true;
    }
}

void Pass::Account(Item& item)
{
    item.Fragments = CountFragments(item.runs);
    item.ClusterCount = 0;
    for (const ClusterRun& r : item.runs)
        item.ClusterCount += r.clusters;
    item.Lcn = item.runs.empty() ? 0 : item.runs.front().lcn;
    for (size_t i = 1; i < item.runs.size(); ++i) {
        if (item.runs[i].joins)
            continue;
        const int64_t end = item.runs[i - 1].lcn + item.runs[i - 1].clusters;
        distanceSum_ += double(item.runs[i].lcn > end ? item.runs[i].lcn - end : end - item.runs[i].lcn);
        ++distanceCount_;
    }
    if (item.IsDirectory)
        ++status_.FolderCount;
    else
        ++status_.FileCount;
    status_.ItemClusters += item.ClusterCount;
    if (item.Fragments > 1) {
        ++status_.FragmentedItemCount;
        status_.FragmentedClusters += item.ClusterCount;
        if (item.IsDirectory)
            item.PinnedFlag = 1; // only regular files are relocated
        Debug(kLevelDetail, &item, kMsgFragmented);
    }
    map_.AddItem(item, item.runs, MapKindOf(item));
    if (args_.analyze)
        args_.analyze(&status_, &item);
    Progress();
}

void Pass::ReadGaps()
{
    // Free-space extents, where the file system can list them (ext4, xfs).
    // Then the free-space figure is their sum, so that the gap figures add
    // up to it; otherwise it stays the file system's free-block counter and
    // there are no gap figures.
    constexpr unsigned kRecords = 512;
    const size_t bytes = sizeof(fsmap_head) + kRecords * sizeof(fsmap);
    std::vector<unsigned char> buffer(bytes);
    auto* head = reinterpret_cast<fsmap_head*>(buffer.data());
    std::memset(head, 0, bytes);
    head->fmh_keys[1].fmr_device = UINT32_MAX;
    head->fmh_keys[1].fmr_flags = UINT32_MAX;
    head->fmh_keys[1].fmr_physical = UINT64_MAX;
    head->fmh_keys[1].fmr_owner = UINT64_MAX;
    head->fmh_keys[1].fmr_offset = UINT64_MAX;
    head->fmh_count = kRecords;
    int64_t gapStart = -1, gapLen = 0, freeClusters = 0;
    bool listed = false;
    auto closeGap = [&] {
        if (gapLen <= 0)
            return;
        ++status_.GapCount;
        freeClusters += gapLen;
        status_.LargestGap = std::max(status_.LargestGap, gapLen);
        if (gapLen < kSmallGapClusters) {
            ++status_.SmallGapCount;
            status_.SmallGapClusters += gapLen;
        }
        gapLen = 0;
    };
    for (;;) {
        if (ioctl(rootFd_, FS_IOC_GETFSMAP, head) != 0)
            break;
        listed = true;
        if (head->fmh_entries == 0)
            break;
        for (unsigned i = 0; i < head->fmh_entries; ++i) {
            const fsmap& r = head->fmh_recs[i];
            if (r.fmr_owner != FMR_OWN_FREE)
                continue;
            const int64_t start = int64_t(r.fmr_physical / uint64_t(clusterBytes_));
            const int64_t len = int64_t(r.fmr_length / uint64_t(clusterBytes_));
            map_.AddRange(start, len, kMapFree);
            if (gapLen > 0 && gapStart + gapLen == start) {
                gapLen += len; // free extents that touch across group edges are one gap
            } else {
                closeGap();
                gapStart = start;
                gapLen = len;
            }
        }
        const fsmap& lastRec = head->fmh_recs[head->fmh_entries - 1];
        if (lastRec.fmr_flags & FMR_OF_LAST)
            break;
        head->fmh_keys[0] = lastRec;
    }
    closeGap();
    status_.NoFreeSpaceMap = listed ? 0 : 1;
    if (listed) {
        status_.FreeClusters = freeClusters;
    } else {
        status_.GapCount = status_.LargestGap = status_.SmallGapCount = status_.SmallGapClusters = 0;
        if (args_.text) {
            const std::u16string note = Utf16FromBytes(
                "Free space of " + args_.root + " from the file system's counters: it does not list its free "
                "extents, so there are no gap figures.");
            args_.text(note.c_str());
        }
    }
}

// A balanced binary tree over the items, ordered by first cluster.
EngineItem* Link(std::vector<Item*>& sorted, size_t lo, size_t hi, EngineItem* parent)
{
    if (lo >= hi)
        return nullptr;
    const size_t mid = lo + (hi - lo) / 2;
    Item* node = sorted[mid];
    node->Parent = parent;
    node->Smaller = Link(sorted, lo, mid, node);
    node->Bigger = Link(sorted, mid + 1, hi, node);
    return node;
}

void Pass::BuildTree()
{
    order_.clear();
    order_.reserve(items_.size());
    for (auto& i : items_)
        order_.push_back(i.get());
    std::stable_sort(order_.begin(), order_.end(), [](const Item* a, const Item* b) {
        return a->Lcn != b->Lcn ? a->Lcn < b->Lcn : a->Inode < b->Inode;
    });
    status_.ItemRoot = Link(order_, 0, order_.size(), nullptr);
}

std::string Pass::UnmovableReason(const Item& item) const
{
    switch (item.unmovable) {
    case Unmovable::Immutable: return "the file is immutable";
    case Unmovable::AppendOnly: return "the file is append-only";
    case Unmovable::SwapFile: return "the file is an active swap file";
    case Unmovable::Shared: return kSharedExtentsReason;
    case Unmovable::Realtime: return "the file is on the realtime device, which this defragmentation does not reach";
    case Unmovable::NoExtents:
        return "the file has no extents (block-mapped, as ext3 writes files), which online defragmentation cannot move";
    case Unmovable::No: break;
    }
    if (ext4_.bigalloc)
        return "bigalloc file system (clusters of " + std::to_string(ext4_.clusterBytes) +
               " bytes), which online defragmentation does not support";
    return std::string();
}

// False when the file system failed and the pass must end.
bool Pass::Defragment()
{
    std::vector<Item*> todo;
    std::set<int64_t> found;
    for (Item* item : order_) {
        if (args_.onlyFiles) {
            if (item->IsDirectory || !targets_.count(item->Inode))
                continue;
            found.insert(item->Inode);
            if (item->IgnoreFlag || item->Fragments <= 1) {
                DebugText(kLevelError, item,
                          "not defragmented: " + targets_[item->Inode] + ": " +
                              (item->IgnoreFlag ? "it could not be read" : "it is not fragmented"));
                continue;
            }
        }
        if (!item->IsDirectory && item->Fragments > 1 && !item->IgnoreFlag)
            todo.push_back(item);
    }
    for (const auto& [inode, name] : targets_)
        if (!found.count(inode))
            DebugText(kLevelError, nullptr, "not defragmented: " + name + ": the analysis did not reach it");
    Phase(kPhaseDefragment);
    status_.WorkTotal = int64_t(todo.size());
    Progress();
    for (Item* item : todo) {
        if (Stopping())
            return true;
        Debug(kLevelDetail + 1, item, kMsgProcessing, {item->path});
        const std::string unmovable = UnmovableReason(*item);
        Outcome o = Outcome::Skipped;
        if (!unmovable.empty())
            Skip(*item, unmovable);
        else
            o = DefragFile(*item);
        if (o == Outcome::Stop)
            return true;
        if (o == Outcome::Failed)
            return false;
        ++status_.WorkDone;
        Progress();
    }
    return true;
}

// The item's file, opened again: by handle where the analysis got one (a
// path may be too long to open, or be swapped meanwhile), else by path; in
// both cases only when it is still the same regular file of this volume.
int Pass::OpenItem(const Item& item, int flags)
{
    flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = -1;
    if (!item.handle.empty()) {
        std::vector<uint64_t> space(item.handle.size() / sizeof(uint64_t) + 1);
        std::memcpy(space.data(), item.handle.data(), item.handle.size());
        fd = open_by_handle_at(rootFd_, reinterpret_cast<file_handle*>(space.data()), flags);
    }
    if (fd < 0 && (item.handle.empty() || errno == EPERM))
        fd = open(item.raw.c_str(), flags | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != dev_ || int64_t(st.st_ino) != item.Inode) {
        close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

Pass::Outcome Pass::DefragFile(Item& item)
{
    auto skip = [&](const std::string& why) {
        Skip(item, why);
        return Outcome::Skipped;
    };
    auto fail = [&](int err) {
        failure_ = std::strerror(err);
        return Outcome::Failed;
    };
    // A read lease is granted only while nobody has the file open for
    // writing; a file in use by a writer is left alone.
    int fd = OpenItem(item, O_RDONLY);
    if (fd < 0) {
        if (FileSystemFailed(errno))
            return fail(errno);
        return skip(errno == ENOENT || errno == ESTALE ? std::string("the file is gone") : std::strerror(errno));
    }
    if (fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
        const bool busy = errno == EAGAIN;
        close(fd);
        if (busy)
            return skip("the file is in use: another program has it open for writing");
    } else {
        fcntl(fd, F_SETLEASE, F_UNLCK);
        close(fd);
    }
    fd = OpenItem(item, O_RDWR);
    if (fd < 0) {
        if (FileSystemFailed(errno))
            return fail(errno);
        return skip(errno == ETXTBSY ? std::string("the file is in use: it is a running program")
                                     : std::string(std::strerror(errno)));
    }
    auto closeFd = [&](Outcome o) {
        close(fd);
        return o;
    };
    if (fdatasync(fd) != 0 && FileSystemFailed(errno))
        return closeFd(fail(errno));
    // Written back, the file's cached pages only slow the move down: the
    // kernel would commit its journal again and again for them.
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    std::vector<ClusterRun> before;
    if (!ReadRuns(fd, before, true))
        return closeFd(skip(std::strerror(errno)));
    const int32_t fragmentsBefore = CountFragments(before);
    if (fragmentsBefore < 2)
        return closeFd(Outcome::Skipped); // joined meanwhile: nothing to do
    if (mount_.fsType == "xfs" || mount_.fsType == "btrfs") {
        // One context for the pass: what it learns about the kernel stays.
        MoveContext& ctx = moveContext_;
        ctx.rootFd = rootFd_;
        ctx.clusterBytes = clusterBytes_;
        ctx.stopping = [this] { return Stopping(); };
        ctx.readRuns = [this](int f, std::vector<ClusterRun>& runs, bool sync, uint32_t* flags) {
            return ReadRuns(f, runs, sync, flags);
        };
        ctx.skip = [this, &item](const std::string& why) { Skip(item, why); };
        ctx.moved = [this, &item, fd, &before](int64_t clusters, int64_t from, int64_t to) {
            ReportMove(item, fd, before, clusters, from, to);
        };
        const Outcome o = mount_.fsType == "xfs" ? MoveXfsFile(ctx, item, fd, before)
                                                 : MoveBtrfsFile(ctx, item, fd, before);
        if (o == Outcome::Failed)
            failure_ = ctx.failure;
        ctx.skip = nullptr;
        ctx.moved = nullptr;
        return closeFd(o);
    }
    // The data ranges: runs that follow one another in the file. Holes stay
    // holes, so a sparse file needs room for its data only.
    std::vector<ClusterRun> ranges;
    int64_t dataClusters = 0;
    for (const ClusterRun& r : before) {
        dataClusters += r.clusters;
        if (!ranges.empty() && ranges.back().vcn + ranges.back().clusters == r.vcn)
            ranges.back().clusters += r.clusters;
        else
            ranges.push_back(r);
    }
    struct statvfs vfs {};
    fstatvfs(fd, &vfs);
    const int64_t freeBytes = int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize);
    // Room for the data plus a margin for the extent tree.
    if (freeBytes < (dataClusters + 64) * clusterBytes_)
        return closeFd(skip("not enough free space for a contiguous copy"));
    // The donor: an unnamed file of this volume; whatever happens to this
    // process, the kernel frees it when its last descriptor closes.
    const int donor = openat(rootFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (donor < 0) {
        if (FileSystemFailed(errno))
            return closeFd(fail(errno));
        return closeFd(skip(std::strerror(errno)));
    }
    auto finish = [&](Outcome o) {
        close(donor);
        close(fd);
        return o;
    };
    // One contiguous allocation for all the data; each data range of the file
    // then takes the next piece of it, so the ranges end up side by side.
    if (fallocate(donor, 0, 0, off_t(dataClusters * clusterBytes_)) != 0) {
        if (FileSystemFailed(errno))
            return finish(fail(errno));
        return finish(skip(errno == ENOSPC ? std::string("not enough free space for a contiguous copy")
                                           : std::string(std::strerror(errno))));
    }
    std::vector<ClusterRun> donorRuns;
    if (!ReadRuns(donor, donorRuns, false) || CountFragments(donorRuns) >= fragmentsBefore)
        return finish(skip("the free space is too scattered to hold it in fewer pieces"));
    const int64_t source = before.front().lcn, target = donorRuns.front().lcn;
    int64_t donorAt = 0;
    for (const ClusterRun& r : ranges) {
        int busy = 0;
        for (int64_t done = 0; done < r.clusters;) {
            if (Stopping())
                return finish(Outcome::Stop);
            move_extent me{};
            me.donor_fd = uint32_t(donor);
            me.orig_start = uint64_t(r.vcn + done);
            me.donor_start = uint64_t(donorAt + done);
            me.len = uint64_t(std::min(kMoveChunk, r.clusters - done));
            const int rc = ioctl(fd, EXT4_IOC_MOVE_EXT, &me);
            const int err = rc == 0 ? 0 : errno;
            done += int64_t(me.moved_len);
            if (rc == 0 && me.moved_len > 0) {
                WriteBackMoved(fd, (r.vcn + done - int64_t(me.moved_len)) * clusterBytes_,
                               int64_t(me.moved_len) * clusterBytes_); // Trim.cpp
                continue;
            }
            if (err == EBUSY && ++busy < kBusyTries) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10 << busy));
                continue;
            }
            if (FileSystemFailed(err))
                return finish(fail(err));
            if (err == EBUSY)
                return finish(skip("the file is in use: the file system reported it busy"));
            if (err == ENOSPC)
                return finish(skip("not enough free space for a contiguous copy"));
            struct stat now {};
            if (fstat(fd, &now) == 0 && (now.st_size != item.ByteSize || now.st_nlink == 0))
                return finish(skip("the file changed during the move"));
            if (err == ENODATA) // a hole or the end of the file reached early
                break;
            if (err == EOPNOTSUPP)
                return finish(skip("the file system cannot move this file's extents"));
            return finish(skip(err ? std::strerror(err) : "the move made no progress"));
        }
        donorAt += r.clusters;
    }
    if (fsync(fd) != 0 && FileSystemFailed(errno))
        return finish(fail(errno));
    ReportMove(item, fd, before, dataClusters, source, target);
    return finish(Outcome::Moved);
}

void Pass::ReportMove(Item& item, int fd, const std::vector<ClusterRun>& before, int64_t clusters, int64_t from,
                      int64_t to)
{
    std::vector<ClusterRun> after;
    if (ReadRuns(fd, after, false)) {
        const int32_t kindBefore = MapKindOf(item);
        const int32_t kindAfter = CountFragments(after) > 1 ? kMapFragmented : kMapContiguous;
        map_.MoveItem(item, before, kindBefore, after, kindAfter);
    }
    if (args_.move)
        args_.move(&item, clusters, from, to);
}

void Pass::ResolveTargets()
{
    for (const std::string& name : args_.files) {
        struct stat st {};
        std::string why;
        if (lstat(name.c_str(), &st) != 0)
            why = std::strerror(errno);
        else if (!S_ISREG(st.st_mode))
            why = "it is not a regular file";
        else if (st.st_dev != dev_)
            why = "it is not on " + args_.root;
        if (!why.empty()) {
            DebugText(kLevelError, nullptr, "not defragmented: " + name + ": " + why);
            continue;
        }
        targets_.emplace(int64_t(st.st_ino), name);
    }
}

} // namespace

bool FileSystemFailed(int err)
{
    return err == EROFS || err == EIO || err == ENODEV || err == ENXIO || err == EUCLEAN || err == ESHUTDOWN;
}

int32_t CountFragments(const std::vector<ClusterRun>& runs)
{
    size_t n = 0;
    for (const ClusterRun& r : runs)
        n += r.joins ? 0 : 1;
    return int32_t(std::min<size_t>(n, INT32_MAX));
}

int RunPass(const PassArgs& args)
{
    Pass pass(args);
    return pass.Run();
}

} // namespace vtengine
