#include "defragengine/Engine.h"

#include "defragengine/BlockMap.h"
#include "defragengine/EngineText.h"
#include "defragengine/EngineTree.h"
#include "defragengine/Ext4InodeTables.h"
#include "defragengine/Movers.h"
#include "defragengine/Trim.h"
#include "platform/linux/DriveMedia.h"
#include "platform/linux/MountTable.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <queue>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/fsmap.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

// A directory entry as getdents64 returns it.
struct linux_dirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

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
constexpr int kFiemapFirst = 16;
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

// One directory of the counting walk. Directories far above the one being
// read are closed and reopened through ".." on the way back up.
struct DirFrame {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string path;
    std::vector<std::string> names;
    size_t next = 0;
};

// Bytes kept in chunks that are freed all at once: the items' names.
class NameArena {
public:
    const char* Add(const char* s, size_t n)
    {
        if (n + 1 > room_) {
            const size_t size = std::max(kChunk, n + 1);
            chunks_.push_back(std::unique_ptr<char[]>(new char[size]));
            at_ = chunks_.back().get();
            room_ = size;
            bytes_ += size;
        }
        char* out = at_;
        std::memcpy(out, s, n);
        out[n] = 0;
        at_ += n + 1;
        room_ -= n + 1;
        return out;
    }
    size_t Bytes() const { return bytes_ + chunks_.capacity() * sizeof(chunks_[0]); }

private:
    static constexpr size_t kChunk = 256 << 10;
    std::vector<std::unique_ptr<char[]>> chunks_;
    char* at_ = nullptr;
    size_t room_ = 0, bytes_ = 0;
};

// Items in blocks that never move and are freed all at once.
class ItemBlocks {
public:
    Item* New()
    {
        if (used_ == kBlock) {
            blocks_.push_back(std::unique_ptr<Item[]>(new Item[kBlock]));
            used_ = 0;
        }
        Item* item = &blocks_.back()[used_++];
        std::memset(static_cast<EngineItem*>(item), 0, sizeof(EngineItem));
        ++count_;
        return item;
    }
    size_t Count() const { return count_; }
    size_t Bytes() const { return blocks_.size() * kBlock * sizeof(Item) + blocks_.capacity() * sizeof(blocks_[0]); }
    template <class F>
    void ForEach(F&& f)
    {
        for (size_t b = 0; b < blocks_.size(); ++b)
            for (size_t i = 0, n = b + 1 == blocks_.size() ? used_ : kBlock; i < n; ++i)
                f(&blocks_[b][i]);
    }

private:
    static constexpr size_t kBlock = 2048;
    std::vector<std::unique_ptr<Item[]>> blocks_;
    size_t used_ = kBlock, count_ = 0;
};

// What a walker tells the pass's own thread about one entry, in the order it
// met them; the pass's thread makes every callback.
struct WalkEvent {
    enum Kind : uint8_t {
        Counted,       // an entry that is no item (link, device, another file system): progress only
        LinkAgain,     // a further name of a file already met
        Analysed,      // an item, measured
        Unreadable,    // an item that could not be opened or read (err)
        DirectoryLost, // a directory that moved away while its entries were read
    };
    Item* item;
    Kind kind;
    int err;
};

// A directory of a walk: its entries in inode order, so that the inode
// table is read in order when it is not cached.
struct WalkEntry {
    uint64_t ino;
    uint32_t nameAt;
    uint8_t type;
};
struct WalkFrame {
    int fd = -1;
    Item* dir = nullptr;
    dev_t dev = 0;
    ino_t ino = 0;
    std::vector<WalkEntry> entries;
    std::string names;
    size_t next = 0;
};

// One walker thread's own things: its items and names, a FIEMAP buffer and
// a directory buffer that are reused for every entry, and its share of the
// analysis' sums.
struct Walker {
    ItemBlocks items;
    NameArena names;
    std::vector<uint64_t> fiemap;
    std::vector<ClusterRun> runs;
    std::vector<char> dents;
    std::vector<WalkEvent> outbox;
    std::vector<WalkFrame> stack;
    Ext4Inodes::Cache inodeCache;
    Ext4RawFile rawFile;
    int64_t rawFiles = 0; // files measured from their inodes on the device
    double distanceSum = 0;
    int64_t distanceCount = 0;
    std::thread thread;
};

// A directory handed from one walker to another, open.
struct PendingDir {
    Item* dir;
    int fd;
};

class Pass {
public:
    explicit Pass(const PassArgs& a) : args_(a) { std::memset(&status_, 0, sizeof status_); }
    ~Pass()
    {
        rawInodes_.reset();
        if (rawDeviceFd_ >= 0)
            close(rawDeviceFd_);
        for (const PendingDir& d : pending_)
            close(d.fd);
        if (rootFd_ >= 0)
            close(rootFd_);
    }
    int Run();

private:
    friend class ShownTexts;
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
    int64_t CountNames();
    // The parallel walk.
    bool WalkAll(Item* root);
    void WalkerMain(Walker& w);
    void WalkFrom(Walker& w, Item* dir, int fd);
    bool PushFrame(Walker& w, Item* dir, int fd);
    bool ReopenFrame(WalkFrame& frame, int childFd);
    void VisitEntry(Walker& w, WalkFrame& f, const WalkEntry& e, Item*& childDir, int& childFd);
    void Emit(Walker& w, Item* item, WalkEvent::Kind kind, int err = 0);
    void Flush(Walker& w);
    void Deliver(const WalkEvent& e);
    bool ReadRuns(int fd, std::vector<ClusterRun>& runs, bool sync, uint32_t* flags = nullptr)
    {
        return ReadRunsWith(fiemapBuffer_, fd, runs, sync, flags);
    }
    bool ReadRunsWith(std::vector<uint64_t>& buffer, int fd, std::vector<ClusterRun>& runs, bool sync,
                      uint32_t* flags) const;
    bool VisitRaw(Walker& w, WalkFrame& f, const WalkEntry& e, const char* name);
    bool CommitMoves(bool now);
    Item* NewItem(Walker& w, const WalkFrame& f, const char* name, bool dir, uint64_t ino, int64_t bytes);
    bool FirstName(uint64_t ino);
    bool IsSwapFile(uint64_t ino) const;
    void OpenRawInodes();
    static void Measure(Item& item, const std::vector<ClusterRun>& runs, double& distanceSum,
                        int64_t& distanceCount);
    void Account(Item& item);
    // The item's runs on the block map, once its kind is known.
    void AddToMap(const Item& item, const std::vector<ClusterRun>& runs);
    void ReadGaps();
    void BuildTree();
    void KeepShownTexts();
    bool Defragment();
    using Outcome = MoveOutcome;
    Outcome DefragFile(Item& item);
    int OpenItem(const Item& item, int flags);
    std::string UnmovableReason(const Item& item) const;
    std::u16string PathText(const EngineItem* item) const { return Utf16FromBytes(EngineItemPath(item)); }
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
    bool btrfs_ = false, xfs_ = false, ext4fs_ = false;
    int64_t clusterBytes_ = 4096;
    // The items: the walkers' (and the root, in the pass's own blocks).
    ItemBlocks ownItems_;
    NameArena ownNames_;
    std::vector<std::unique_ptr<Walker>> walkers_;
    std::vector<std::string> handles_;       // file handles of fragmented files (Item::handleSlot)
    std::deque<std::string> shownRaw_;       // texts kept for the items a report shows
    std::deque<std::u16string> shownText_;
    std::vector<std::pair<dev_t, ino_t>> swapFiles_;
    std::mutex linkedMutex_;
    std::unordered_set<uint64_t> linked_; // inodes of more than one name seen so far
    // The walkers' meeting place: directories waiting for a walker, batches
    // of events waiting for the pass's thread.
    std::mutex mutex_;
    std::condition_variable workReady_, eventsReady_, roomReady_;
    std::vector<PendingDir> pending_;
    std::deque<std::vector<WalkEvent>> events_;
    size_t eventsQueued_ = 0;
    size_t idleWalkers_ = 0, walkersDone_ = 0, walkersPlanned_ = 0, maxOpenPerWalker_ = 16;
    bool walkEnded_ = false, walkAbort_ = false, walkFailed_ = false;
    // Progress of the walk: the work total counts inodes where the file
    // system keeps an inode count, else names found by a first walk.
    bool inodeUnits_ = true;
    int64_t visited_ = 0;
    std::vector<uint64_t> fiemapBuffer_;
    std::vector<ClusterRun> runsBuffer_;
    double distanceSum_ = 0;
    int64_t distanceCount_ = 0;
    std::string failure_; // why the file system failed during the pass
    MoveContext moveContext_;
    std::mutex mapMutex_; // the walkers fill the map together
    // ext4's inodes read from the device, where it can be read.
    int rawDeviceFd_ = -1;
    std::unique_ptr<Ext4Inodes> rawInodes_;
    // ext4 moves not yet committed to the journal, and when it last was.
    int uncommitted_ = 0;
    std::chrono::steady_clock::time_point lastCommit_;
    BlockMap map_;
    std::map<int64_t, std::string> targets_; // per-file pass: inode -> the name given
};

// While an item is handed to a callback it carries its texts; afterwards
// they are taken back unless the item keeps them for the report.
class ShownTexts {
public:
    ShownTexts(EngineItem* item) : item_(item)
    {
        if (!item_ || item_->RawPath)
            return;
        raw_ = EngineItemPath(item_);
        path_ = Utf16FromBytes(raw_);
        name_ = Utf16FromBytes(item_->RawName ? item_->RawName : raw_.c_str());
        item_->RawPath = raw_.c_str();
        item_->PathText = path_.c_str();
        item_->NameText = name_.c_str();
        set_ = true;
    }
    ~ShownTexts()
    {
        if (!set_)
            return;
        item_->RawPath = nullptr;
        item_->PathText = nullptr;
        item_->NameText = nullptr;
    }
    ShownTexts(const ShownTexts&) = delete;
    ShownTexts& operator=(const ShownTexts&) = delete;

private:
    EngineItem* item_;
    bool set_ = false;
    std::string raw_;
    std::u16string path_, name_;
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
    ShownTexts shown(item);
    args_.debug(level, item, text.c_str());
}

void Pass::DebugText(int level, EngineItem* item, const std::string& text)
{
    if (!args_.debug)
        return;
    const std::u16string t = Utf16FromBytes(text);
    ShownTexts shown(item);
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
    // Active swap files, known by their inodes so that no path is compared.
    for (const std::string& swap : ActiveSwapFiles()) {
        struct stat ss {};
        if (stat(swap.c_str(), &ss) == 0 && ss.st_dev == dev_)
            swapFiles_.emplace_back(ss.st_dev, ss.st_ino);
    }
    btrfs_ = mount_.fsType == "btrfs";
    xfs_ = mount_.fsType == "xfs";
    ext4fs_ = mount_.fsType == "ext4";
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
    // Blocks and arenas go whole: nothing is freed item by item.
    walkers_.clear();
    ownItems_ = ItemBlocks();
    ownNames_ = NameArena();
    handles_.clear();
    shownRaw_.clear();
    shownText_.clear();
    linked_.clear();
    for (const PendingDir& d : pending_)
        close(d.fd);
    pending_.clear();
    events_.clear();
    eventsQueued_ = idleWalkers_ = walkersDone_ = walkersPlanned_ = 0;
    walkEnded_ = walkAbort_ = walkFailed_ = false;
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

// A directory closed on the way down, opened again on the way back up:
// through ".." of the child just left, or by its path while that is short
// enough. Only the same directory (device and inode) counts; -1 when it
// moved away or is gone.
int ReopenDirectory(dev_t dev, ino_t ino, int childFd, const std::string& path)
{
    auto same = [&](int fd) {
        struct stat st {};
        if (fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino)
            return true;
        if (fd >= 0)
            close(fd);
        return false;
    };
    int fd = childFd >= 0 ? openat(childFd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (same(fd))
        return fd;
    fd = path.size() < PATH_MAX ? open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    return same(fd) ? fd : -1;
}

bool Pass::Reopen(DirFrame& frame, int childFd)
{
    frame.fd = ReopenDirectory(frame.dev, frame.ino, childFd, frame.path);
    return frame.fd >= 0;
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

// On ext4, a thread reads the inode tables' blocks in use in large
// sequential pieces while the walkers go, so that a walk of an uncached
// tree finds most inodes in the cache instead of waiting for each block.
// Ended (and waited for) with the walk; nothing when the device cannot be
// read.
class InodeReader {
public:
    explicit InodeReader(const std::string& device)
    {
        if (device.empty())
            return;
        fd_ = open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0)
            return;
        // At most a quarter of the memory free now: beyond it the pieces
        // read first would be evicted before the walkers reach them.
        const int64_t budget = int64_t(sysconf(_SC_AVPHYS_PAGES)) * int64_t(sysconf(_SC_PAGESIZE)) / 4;
        try {
            std::vector<ByteRange> ranges = Ext4InodeTableRanges(fd_);
            if (!ranges.empty())
                thread_ = std::thread([this, ranges = std::move(ranges), budget] { ReadAhead(fd_, ranges, budget, stop_); });
        } catch (...) {
            // No thread, no memory: the walk reads the inodes itself.
        }
    }
    ~InodeReader()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    InodeReader(const InodeReader&) = delete;
    InodeReader& operator=(const InodeReader&) = delete;

private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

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
    Item* root = ownItems_.New();
    root->RawName = ownNames_.Add(args_.root.data(), args_.root.size());
    root->IsDirectory = 1;
    root->Inode = int64_t(st.st_ino);
    root->ByteSize = int64_t(st.st_size);
    if (!ReadRuns(rootFd_, runsBuffer_, false))
        runsBuffer_.clear();
    Measure(*root, runsBuffer_, distanceSum_, distanceCount_);
    AddToMap(*root, runsBuffer_);
    Visited();
    Account(*root);
    OpenRawInodes();
    // Inodes read from the device come in the order the walk needs them,
    // with the kernel's own read-ahead: a reader of whole tables beside it
    // would only read more.
    const InodeReader reader(ext4fs_ && !rawInodes_ ? mount_.source : std::string());
    if (!WalkAll(root))
        return false;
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
    KeepShownTexts();
    Progress();
    return !Stopping();
}

// Walker threads: the machine's cores, at least two, so that one waits for
// the disk or the kernel while the other works.
size_t WalkerCount()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<size_t>(cores, 2, 8);
}

// How far the walkers may run ahead of the callbacks, in entries: the
// queue, plus a batch in each walker's hands and one being delivered.
constexpr size_t kEventsAhead = 2048;
constexpr size_t kEventBatch = 128;

// Walks the tree below the root with the walker threads while this thread
// makes the callbacks for what they found; false when the walk could not
// be made at all (no thread, no memory).
bool Pass::WalkAll(Item* root)
{
    const int top = openat(rootFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0)
        return true;
    const size_t count = WalkerCount();
    walkersPlanned_ = count;
    maxOpenPerWalker_ = std::max<size_t>(4, OpenDirectoryLimit() / (count + 1));
    pending_.push_back({root, top});
    auto endWalk = [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        walkAbort_ = true;
        workReady_.notify_all();
        roomReady_.notify_all();
    };
    for (size_t i = 0; i < count; ++i) {
        auto w = std::make_unique<Walker>();
        Walker* raw = w.get();
        try {
            w->thread = std::thread([this, raw] { WalkerMain(*raw); });
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            walkersPlanned_ = i; // fewer walkers do the same walk
            workReady_.notify_all();
            if (i == 0) {
                pending_.clear();
                close(top);
                return false;
            }
            break;
        }
        walkers_.push_back(std::move(w));
    }
    const size_t started = walkers_.size();
    std::vector<WalkEvent> batch;
    for (;;) {
        batch.clear();
        bool done = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A stop request from another thread is seen within this wait.
            eventsReady_.wait_for(lock, std::chrono::milliseconds(20),
                                  [&] { return !events_.empty() || walkersDone_ == started; });
            if (!events_.empty()) {
                batch.swap(events_.front());
                events_.pop_front();
                eventsQueued_ -= batch.size();
                roomReady_.notify_all();
            } else {
                done = walkersDone_ == started;
            }
        }
        for (const WalkEvent& e : batch) {
            if (Stopping())
                break;
            Deliver(e);
        }
        if (Stopping() || done)
            break;
    }
    endWalk();
    for (auto& w : walkers_)
        if (w->thread.joinable())
            w->thread.join();
    int64_t rawFiles = 0;
    for (auto& w : walkers_) {
        rawFiles += w->rawFiles;
        w->inodeCache = {};
        w->rawFile = {};
        distanceSum_ += w->distanceSum;
        distanceCount_ += w->distanceCount;
        w->fiemap = {};
        w->dents = {};
        w->runs = {};
    }
    rawInodes_.reset();
    if (rawDeviceFd_ >= 0)
        close(rawDeviceFd_);
    rawDeviceFd_ = -1;
    if (walkFailed_)
        throw std::bad_alloc(); // a walker ran out of memory: the pass ends as it would have here
    DebugText(kLevelDetail, nullptr, "files measured from their inodes on the device: " + std::to_string(rawFiles));
    return true;
}

void Pass::WalkerMain(Walker& w)
{
    try {
        for (;;) {
            PendingDir work{};
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ++idleWalkers_;
                for (;;) {
                    if (walkAbort_ || walkEnded_) {
                        ++walkersDone_;
                        eventsReady_.notify_all();
                        return;
                    }
                    if (!pending_.empty()) {
                        work = pending_.back();
                        pending_.pop_back();
                        --idleWalkers_;
                        break;
                    }
                    if (idleWalkers_ >= walkersPlanned_) {
                        // Nobody walks and nothing waits: the tree is done.
                        walkEnded_ = true;
                        workReady_.notify_all();
                        continue;
                    }
                    workReady_.wait(lock);
                }
            }
            WalkFrom(w, work.dir, work.fd);
            Flush(w);
        }
    } catch (...) {
        for (WalkFrame& f : w.stack)
            if (f.fd >= 0)
                close(f.fd);
        w.stack.clear();
        std::lock_guard<std::mutex> lock(mutex_);
        walkFailed_ = walkAbort_ = true;
        ++walkersDone_;
        workReady_.notify_all();
        eventsReady_.notify_all();
    }
}

// Reads a directory's entries into a new frame on the walker's stack, in
// inode order; false (and the descriptor closed) when it cannot be read.
bool Pass::PushFrame(Walker& w, Item* dir, int fd)
{
    WalkFrame f;
    f.fd = fd;
    f.dir = dir;
    struct stat st {};
    fstat(fd, &st);
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    if (w.dents.empty())
        w.dents.resize(64 << 10);
    for (;;) {
        const long n = syscall(SYS_getdents64, fd, w.dents.data(), w.dents.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            const auto* d = reinterpret_cast<const linux_dirent64*>(w.dents.data() + at);
            at += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            f.entries.push_back({uint64_t(d->d_ino), uint32_t(f.names.size()), d->d_type});
            f.names.append(name, std::strlen(name) + 1);
        }
    }
    // Names of one inode in one directory: the first by name is the item.
    const char* names = f.names.data();
    std::sort(f.entries.begin(), f.entries.end(), [names](const WalkEntry& a, const WalkEntry& b) {
        return a.ino != b.ino ? a.ino < b.ino : std::strcmp(names + a.nameAt, names + b.nameAt) < 0;
    });
    w.stack.push_back(std::move(f));
    // Directories far above the one being read are closed, and reopened
    // on the way back up.
    if (w.stack.size() > maxOpenPerWalker_) {
        WalkFrame& far = w.stack[w.stack.size() - maxOpenPerWalker_ - 1];
        if (far.fd >= 0) {
            close(far.fd);
            far.fd = -1;
        }
    }
    return true;
}

bool Pass::ReopenFrame(WalkFrame& frame, int childFd)
{
    frame.fd = ReopenDirectory(frame.dev, frame.ino, childFd, EngineItemPath(frame.dir));
    return frame.fd >= 0;
}

// Walks the tree below one directory depth first. A directory found while
// another walker waits for work is handed over instead.
void Pass::WalkFrom(Walker& w, Item* dir, int fd)
{
    PushFrame(w, dir, fd);
    while (!w.stack.empty()) {
        if (Stopping()) {
            for (WalkFrame& f : w.stack)
                if (f.fd >= 0)
                    close(f.fd);
            w.stack.clear();
            return;
        }
        WalkFrame& f = w.stack.back();
        if (f.fd < 0 || f.next == f.entries.size()) {
            WalkFrame done = std::move(w.stack.back());
            w.stack.pop_back();
            if (!w.stack.empty() && w.stack.back().fd < 0 && !ReopenFrame(w.stack.back(), done.fd))
                Emit(w, w.stack.back().dir, WalkEvent::DirectoryLost);
            if (done.fd >= 0)
                close(done.fd);
            continue;
        }
        const WalkEntry entry = f.entries[f.next++];
        Item* childDir = nullptr;
        int childFd = -1;
        VisitEntry(w, f, entry, childDir, childFd);
        if (childFd < 0)
            continue;
        bool handed = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (idleWalkers_ > pending_.size()) {
                handed = true;
                pending_.push_back({childDir, childFd});
            }
        }
        if (handed) {
            Flush(w); // the directory's own event goes before its entries'
            workReady_.notify_one();
        } else {
            PushFrame(w, childDir, childFd);
        }
    }
}

void AddExtent(std::vector<ClusterRun>& runs, uint64_t cb, uint64_t logical, uint64_t physical, uint64_t length,
               uint64_t& physEnd, uint64_t& logicalEnd);
Unmovable UnmovableByFlags(uint32_t flags);

// One entry: opened once, relative to its directory, and everything else
// asked of the open descriptor.
void Pass::VisitEntry(Walker& w, WalkFrame& f, const WalkEntry& e, Item*& childDir, int& childFd)
{
    const char* name = f.names.data() + e.nameAt;
    unsigned type = e.type;
    if (type == DT_UNKNOWN) {
        struct statx sx {};
        if (statx(f.fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &sx) != 0)
            return; // vanished since the listing
        type = S_ISDIR(sx.stx_mode) ? DT_DIR : S_ISREG(sx.stx_mode) ? DT_REG : DT_LNK;
    }
    if (type != DT_DIR && type != DT_REG)
        return Emit(w, nullptr, WalkEvent::Counted); // links, devices, pipes and sockets own no data clusters
    if (type == DT_REG && rawInodes_ && VisitRaw(w, f, e, name))
        return;
    const bool dir = type == DT_DIR;
    if (dir) {
        // A mount point is not entered, nor made to mount.
        struct statx sx {};
        if (statx(f.fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MNT_ID, &sx) != 0)
            return;
        if (!S_ISDIR(sx.stx_mode) || makedev(sx.stx_dev_major, sx.stx_dev_minor) != dev_ ||
            (haveMntId_ && (sx.stx_mask & STATX_MNT_ID) && sx.stx_mnt_id != mntId_))
            return Emit(w, nullptr, WalkEvent::Counted);
    }
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (dir ? O_DIRECTORY : 0);
    int fd = openat(f.fd, name, flags | O_NOATIME);
    if (fd < 0 && errno == EPERM)
        fd = openat(f.fd, name, flags);
    const auto newItem = [&](const struct statx& sx) {
        return NewItem(w, f, name, dir, sx.stx_ino, int64_t(sx.stx_size));
    };
    if (fd < 0) {
        const int err = errno;
        struct statx sx {};
        // Gone, or replaced by something else since the listing.
        if (err == ENOENT || err == ELOOP || err == ENOTDIR ||
            statx(f.fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_INO | STATX_SIZE, &sx) != 0)
            return Emit(w, nullptr, WalkEvent::Counted);
        Item* item = newItem(sx);
        item->IgnoreFlag = 1;
        return Emit(w, item, WalkEvent::Unreadable, err);
    }
    struct statx sx {};
    const unsigned want = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_NLINK | STATX_MNT_ID;
    if (statx(fd, "", AT_EMPTY_PATH, want, &sx) != 0 || S_ISDIR(sx.stx_mode) != dir ||
        (!dir && !S_ISREG(sx.stx_mode)) || makedev(sx.stx_dev_major, sx.stx_dev_minor) != dev_ ||
        (haveMntId_ && (sx.stx_mask & STATX_MNT_ID) && sx.stx_mnt_id != mntId_)) {
        close(fd); // replaced between the listing and the open, or mounted over
        return Emit(w, nullptr, WalkEvent::Counted);
    }
    if (!dir && sx.stx_nlink > 1 && !FirstName(sx.stx_ino)) {
        close(fd);
        return Emit(w, nullptr, WalkEvent::LinkAgain);
    }
    Item* item = newItem(sx);
    if (dir) {
        if (!ReadRunsWith(w.fiemap, fd, w.runs, false, nullptr))
            w.runs.clear();
        Measure(*item, w.runs, w.distanceSum, w.distanceCount);
        AddToMap(*item, w.runs);
        Emit(w, item, WalkEvent::Analysed);
        childDir = item;
        childFd = fd;
        return;
    }
    Unmovable unmovable = Unmovable::No;
    constexpr uint64_t kAttrs = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    if ((sx.stx_attributes_mask & kAttrs) == kAttrs) {
        if (sx.stx_attributes & STATX_ATTR_IMMUTABLE)
            unmovable = Unmovable::Immutable;
        else if (sx.stx_attributes & STATX_ATTR_APPEND)
            unmovable = Unmovable::AppendOnly;
    } else {
        int attrs = 0;
        if (ioctl(fd, FS_IOC_GETFLAGS, &attrs) == 0)
            unmovable = UnmovableByFlags(uint32_t(attrs));
    }
    if (xfs_ && unmovable == Unmovable::No) {
        fsxattr fa{};
        if (ioctl(fd, FS_IOC_FSGETXATTR, &fa) == 0 && (fa.fsx_xflags & FS_XFLAG_REALTIME))
            unmovable = Unmovable::Realtime;
    }
    if (IsSwapFile(sx.stx_ino))
        unmovable = Unmovable::SwapFile;
    uint32_t extentFlags = 0;
    const bool read = ReadRunsWith(w.fiemap, fd, w.runs, true, &extentFlags);
    // btrfs: extents shared with a snapshot or a reflinked copy stay shared.
    if (read && btrfs_ && (extentFlags & FIEMAP_EXTENT_SHARED) && unmovable == Unmovable::No)
        unmovable = Unmovable::Shared;
    if (unmovable != Unmovable::No)
        item->PinnedFlag = 1;
    if (!read) {
        const int err = errno;
        close(fd);
        item->IgnoreFlag = 1;
        item->setUnmovable(unmovable);
        return Emit(w, item, WalkEvent::Unreadable, err);
    }
    Measure(*item, w.runs, w.distanceSum, w.distanceCount);
    AddToMap(*item, w.runs);
    if (item->Fragments > 1) {
        // Only a file to be moved needs more: whether ext4 maps it by
        // extents, and a handle that reopens it even where its path is too
        // long to open.
        int attrs = 0;
        if (ext4fs_ && unmovable == Unmovable::No && ioctl(fd, FS_IOC_GETFLAGS, &attrs) == 0 &&
            !(attrs & (FS_EXTENT_FL | FS_INLINE_DATA_FL)))
            unmovable = Unmovable::NoExtents;
        std::vector<uint64_t> space((sizeof(file_handle) + MAX_HANDLE_SZ) / sizeof(uint64_t) + 1);
        auto* fh = reinterpret_cast<file_handle*>(space.data());
        fh->handle_bytes = MAX_HANDLE_SZ;
        int mountId = 0;
        if (name_to_handle_at(fd, "", fh, &mountId, AT_EMPTY_PATH) == 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            handles_.emplace_back(reinterpret_cast<const char*>(fh), sizeof(file_handle) + fh->handle_bytes);
            item->setHandleSlot(int32_t(handles_.size()));
        }
    }
    item->setUnmovable(unmovable);
    close(fd);
    Emit(w, item, WalkEvent::Analysed);
}

// An entry's item, in the walker's own blocks.
Item* Pass::NewItem(Walker& w, const WalkFrame& f, const char* name, bool dir, uint64_t ino, int64_t bytes)
{
    Item* item = w.items.New();
    item->Folder = f.dir;
    item->RawName = w.names.Add(name, std::strlen(name));
    item->IsDirectory = dir ? 1 : 0;
    item->Inode = int64_t(ino);
    item->ByteSize = bytes;
    return item;
}

// A file of several names is analysed (and moved) once, at the first name met.
bool Pass::FirstName(uint64_t ino)
{
    std::lock_guard<std::mutex> lock(linkedMutex_);
    return linked_.insert(ino).second;
}

bool Pass::IsSwapFile(uint64_t ino) const
{
    for (const auto& swap : swapFiles_)
        if (swap.second == ino_t(ino))
            return true;
    return false;
}

// What an inode's flags (FS_IOC_GETFLAGS) say of moving its data.
Unmovable UnmovableByFlags(uint32_t flags)
{
    return flags & FS_IMMUTABLE_FL ? Unmovable::Immutable
           : flags & FS_APPEND_FL  ? Unmovable::AppendOnly
                                   : Unmovable::No;
}

// A regular file measured from its inode on the device, when that is read
// and the file is in one piece; false leaves the entry to be opened: a
// fragmented file is opened all the same, for the handle that reopens it
// to be moved and a map fresh from the kernel.
bool Pass::VisitRaw(Walker& w, WalkFrame& f, const WalkEntry& e, const char* name)
{
    if (!rawInodes_->ReadFile(e.ino, w.inodeCache, w.rawFile))
        return false;
    const Ext4RawFile& raw = w.rawFile;
    const uint64_t block = rawInodes_->BlockBytes();
    uint64_t physEnd = 0, logicalEnd = 0;
    w.runs.clear();
    for (const Ext4RawFile::Extent& x : raw.extents)
        AddExtent(w.runs, uint64_t(clusterBytes_), x.logical * block, x.physical * block, x.blocks * block, physEnd,
                  logicalEnd);
    if (CountFragments(w.runs) > 1)
        return false;
    if (raw.links > 1 && !FirstName(e.ino)) {
        Emit(w, nullptr, WalkEvent::LinkAgain);
        return true;
    }
    const Unmovable unmovable = IsSwapFile(e.ino) ? Unmovable::SwapFile : UnmovableByFlags(raw.flags);
    Item* item = NewItem(w, f, name, false, e.ino, int64_t(raw.bytes));
    item->PinnedFlag = unmovable != Unmovable::No ? 1 : 0;
    item->setUnmovable(unmovable);
    Measure(*item, w.runs, w.distanceSum, w.distanceCount);
    AddToMap(*item, w.runs);
    ++w.rawFiles;
    Emit(w, item, WalkEvent::Analysed);
    return true;
}

// Reads ext4's inodes from the device where it can be opened and is the
// file system mounted here. The file system is synced first, so that data
// written but not yet given its blocks has them, in the inodes read.
void Pass::OpenRawInodes()
{
    if (!ext4fs_ || mount_.source.empty())
        return;
    const int fd = open(mount_.source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return; // not readable by this user: the files are opened instead
    struct statfs fs {};
    struct statvfs vfs {};
    std::unique_ptr<Ext4Inodes> inodes = Ext4Inodes::Open(fd);
    uint64_t fsid = 0;
    if (inodes && fstatfs(rootFd_, &fs) == 0 && fstatvfs(rootFd_, &vfs) == 0) {
        static_assert(sizeof fs.f_fsid == 8);
        int32_t halves[2];
        std::memcpy(halves, &fs.f_fsid, sizeof halves);
        fsid = uint64_t(uint32_t(halves[0])) | uint64_t(uint32_t(halves[1])) << 32;
    }
    struct stat dev {};
    if (!inodes || fsid != inodes->FsId() || vfs.f_files != inodes->InodeCount() || fstat(fd, &dev) != 0 ||
        !S_ISBLK(dev.st_mode) || dev.st_rdev != dev_ || syncfs(rootFd_) != 0) {
        close(fd);
        return;
    }
    rawDeviceFd_ = fd;
    rawInodes_ = std::move(inodes);
}

void Pass::Emit(Walker& w, Item* item, WalkEvent::Kind kind, int err)
{
    w.outbox.push_back({item, kind, err});
    if (w.outbox.size() >= kEventBatch)
        Flush(w);
}

// Hands the walker's events to the pass's thread; waits while that thread
// is far behind, so that a slow callback holds the walk back.
void Pass::Flush(Walker& w)
{
    if (w.outbox.empty())
        return;
    std::unique_lock<std::mutex> lock(mutex_);
    roomReady_.wait(lock, [&] { return walkAbort_ || eventsQueued_ < kEventsAhead; });
    eventsQueued_ += w.outbox.size();
    events_.push_back(std::move(w.outbox));
    w.outbox = {};
    w.outbox.reserve(kEventBatch);
    eventsReady_.notify_one();
}

// A walker's finding, on the pass's thread: progress, counters, callbacks.
void Pass::Deliver(const WalkEvent& e)
{
    switch (e.kind) {
    case WalkEvent::Counted:
        Visited();
        Progress();
        break;
    case WalkEvent::LinkAgain:
        if (!inodeUnits_)
            Visited();
        break;
    case WalkEvent::Analysed:
        Visited();
        Account(*e.item);
        break;
    case WalkEvent::Unreadable:
        Visited();
        Debug(kLevelError, e.item, kMsgCouldNotOpen, {PathText(e.item), Utf16FromBytes(std::strerror(e.err))});
        Account(*e.item);
        break;
    case WalkEvent::DirectoryLost:
        Debug(kLevelError, nullptr, kMsgCouldNotOpen,
              {PathText(e.item), Utf16FromBytes("it moved during the analysis")});
        break;
    }
}

// Adds one mapped extent (in bytes) to a file's runs, where the previous
// one ended at `physEnd` on disk and `logicalEnd` in the file.
void AddExtent(std::vector<ClusterRun>& runs, uint64_t cb, uint64_t logical, uint64_t physical, uint64_t length,
               uint64_t& physEnd, uint64_t& logicalEnd)
{
    const int64_t clusters = int64_t((length + cb - 1) / cb);
    if (clusters <= 0)
        return;
    ClusterRun run{int64_t(physical / cb), clusters, int64_t(logical / cb), false};
    if (!runs.empty()) {
        const bool dense = physical == physEnd;
        // Across a hole: as far on in the disk as in the file.
        const bool spaced = logical > logicalEnd && physical > physEnd && physical - physEnd == logical - logicalEnd;
        run.joins = dense || spaced;
        // ext4 splits long extents, and keeps written and unwritten parts
        // apart: pieces adjacent on disk and in the file are one.
        if (dense && logical == logicalEnd) {
            runs.back().clusters = int64_t((physical + length) / cb) - runs.back().lcn;
            physEnd = physical + length;
            logicalEnd = logical + length;
            return;
        }
    }
    runs.push_back(run);
    physEnd = physical + length;
    logicalEnd = logical + length;
}

bool Pass::ReadRunsWith(std::vector<uint64_t>& buffer, int fd, std::vector<ClusterRun>& runs, bool sync,
                        uint32_t* flags) const
{
    runs.clear();
    if (flags)
        *flags = 0;
    // Where the previous extent ends on disk, when it is compressed, and the
    // compressed extents' lengths on disk (btrfs), read at the first one.
    uint64_t encodedEnd = UINT64_MAX;
    std::map<uint64_t, uint64_t> compressed;
    bool compressedRead = false;
    // A fiemap head followed by room for a batch of extents, kept from call
    // to call; the first request asks for a few extents, as most files have.
    const size_t words = (sizeof(fiemap) + kFiemapBatch * sizeof(fiemap_extent)) / sizeof(uint64_t) + 1;
    if (buffer.size() < words)
        buffer.resize(words);
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    uint32_t ask = kFiemapFirst;
    const uint64_t cb = uint64_t(clusterBytes_);
    uint64_t start = 0;
    uint64_t physEnd = 0, logicalEnd = 0; // where the previous extent ends, in bytes
    // ext4 writes data in place, so only data not yet given its blocks
    // (delayed allocation) needs the write-back a synced map waits for: the
    // map is asked for as it stands and asked again, synced, when it shows
    // such data. Elsewhere (copy on write) written data may yet move.
    bool syncNow = sync && !ext4fs_;
    for (;;) {
        std::memset(map, 0, sizeof(fiemap));
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_flags = syncNow ? FIEMAP_FLAG_SYNC : 0;
        map->fm_extent_count = ask;
        ask = kFiemapBatch;
        if (ioctl(fd, FS_IOC_FIEMAP, map) != 0)
            return false;
        const uint32_t n = map->fm_mapped_extents;
        if (n == 0)
            return true;
        bool last = false;
        if (sync && !syncNow) {
            bool delayed = false;
            for (uint32_t i = 0; i < n; ++i)
                delayed = delayed || (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_DELALLOC);
            if (delayed) {
                syncNow = true;
                runs.clear();
                if (flags)
                    *flags = 0;
                start = physEnd = logicalEnd = 0;
                encodedEnd = UINT64_MAX;
                ask = kFiemapFirst;
                continue;
            }
        }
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
            if (encoded && btrfs_) {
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
            AddExtent(runs, cb, e.fe_logical, e.fe_physical, e.fe_length, physEnd, logicalEnd);
        }
        if (last || Stopping())
            return true;
    }
}

// The item's figures from its runs; the distances between its fragments go
// to the sums given.
void Pass::Measure(Item& item, const std::vector<ClusterRun>& runs, double& distanceSum, int64_t& distanceCount)
{
    item.Fragments = CountFragments(runs);
    item.ClusterCount = 0;
    for (const ClusterRun& r : runs)
        item.ClusterCount += r.clusters;
    item.Lcn = runs.empty() ? 0 : runs.front().lcn;
    for (size_t i = 1; i < runs.size(); ++i) {
        if (runs[i].joins)
            continue;
        const int64_t end = runs[i - 1].lcn + runs[i - 1].clusters;
        distanceSum += double(runs[i].lcn > end ? runs[i].lcn - end : end - runs[i].lcn);
        ++distanceCount;
    }
}

void Pass::Account(Item& item)
{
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
    if (args_.analyze) {
        ShownTexts shown(&item);
        args_.analyze(&status_, &item);
    }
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
template <class Sorted>
EngineItem* Link(const Sorted& sorted, size_t lo, size_t hi, EngineItem* parent)
{
    if (lo >= hi)
        return nullptr;
    const size_t mid = lo + (hi - lo) / 2;
    Item* node = sorted[mid].item;
    node->Parent = parent;
    node->Smaller = Link(sorted, lo, mid, node);
    node->Bigger = Link(sorted, mid + 1, hi, node);
    return node;
}

void Pass::BuildTree()
{
    // Every inode is one item, so the order is the same however the walk went.
    // The keys are sorted beside their items rather than through them: a
    // sort that follows a pointer at each comparison waits on memory.
    struct Key {
        int64_t lcn;
        Item* item;
    };
    std::vector<Key> keys;
    size_t count = ownItems_.Count();
    for (const auto& w : walkers_)
        count += w->items.Count();
    keys.reserve(count);
    auto add = [&](Item* i) { keys.push_back({i->Lcn, i}); };
    ownItems_.ForEach(add);
    for (const auto& w : walkers_)
        w->items.ForEach(add);
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        return a.lcn != b.lcn ? a.lcn < b.lcn : a.item->Inode < b.item->Inode;
    });
    status_.ItemRoot = Link(keys, 0, keys.size(), nullptr);
}

// The items a report shows keep their texts: the fragmented, pinned and
// ignored ones, and the largest ones (with all items as large as the 25th,
// so that the report can rank equal ones by their paths). Names that a
// report leaves out ("$BadClus") keep theirs too.
void Pass::KeepShownTexts()
{
    constexpr size_t kLargest = 25;
    using Key = std::pair<int64_t, int64_t>; // clusters, bytes
    std::priority_queue<Key, std::vector<Key>, std::greater<Key>> largest;
    auto each = [&](auto&& f) {
        ownItems_.ForEach(f);
        for (const auto& w : walkers_)
            w->items.ForEach(f);
    };
    each([&](Item* i) {
        const Key k{i->ClusterCount, i->ByteSize};
        if (largest.size() < kLargest)
            largest.push(k);
        else if (k > largest.top()) {
            largest.pop();
            largest.push(k);
        }
    });
    const Key least = largest.size() < kLargest ? Key{INT64_MIN, INT64_MIN} : largest.top();
    auto badClus = [](const char* name) {
        return name && (strcasecmp(name, "$BadClus") == 0 || strcasecmp(name, "$BadClus:$Bad:$DATA") == 0);
    };
    each([&](Item* i) {
        if (!(i->Fragments > 1 || i->PinnedFlag || i->IgnoreFlag || Key{i->ClusterCount, i->ByteSize} >= least ||
              badClus(i->RawName)))
            return;
        const std::string& raw = shownRaw_.emplace_back(EngineItemPath(i));
        const std::u16string& text = shownText_.emplace_back(Utf16FromBytes(raw));
        i->RawPath = raw.c_str();
        i->PathText = text.c_str();
        const size_t slash = i->Folder ? text.rfind(u'/') : std::u16string::npos;
        i->NameText = slash == std::u16string::npos ? text.c_str() : text.c_str() + slash + 1;
    });
}

std::string Pass::UnmovableReason(const Item& item) const
{
    switch (item.unmovable()) {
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
    for (EngineItem* e = EngineTreeSmallest(status_.ItemRoot); e; e = EngineTreeNext(e)) {
        Item* item = static_cast<Item*>(e);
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
    lastCommit_ = std::chrono::steady_clock::now();
    // Whatever ends the pass, the moves made are committed.
    struct Commit {
        Pass* pass;
        ~Commit() { pass->CommitMoves(true); }
    } commit{this};
    for (Item* item : todo) {
        if (Stopping())
            return CommitMoves(true);
        Debug(kLevelDetail + 1, item, kMsgProcessing, {PathText(item)});
        const std::string unmovable = UnmovableReason(*item);
        Outcome o = Outcome::Skipped;
        if (!unmovable.empty())
            Skip(*item, unmovable);
        else
            o = DefragFile(*item);
        if (o == Outcome::Stop)
            return CommitMoves(true);
        if (o == Outcome::Failed)
            return false;
        ++status_.WorkDone;
        Progress();
    }
    return CommitMoves(true);
}

// The item's file, opened again: by handle where the analysis got one (a
// path may be too long to open, or be swapped meanwhile), else by path; in
// both cases only when it is still the same regular file of this volume.
int Pass::OpenItem(const Item& item, int flags)
{
    flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = -1;
    const std::string* handle = item.handleSlot() > 0 ? &handles_[size_t(item.handleSlot() - 1)] : nullptr;
    if (handle) {
        std::vector<uint64_t> space(handle->size() / sizeof(uint64_t) + 1);
        std::memcpy(space.data(), handle->data(), handle->size());
        fd = open_by_handle_at(rootFd_, reinterpret_cast<file_handle*>(space.data()), flags);
    }
    if (fd < 0 && (!handle || errno == EPERM))
        fd = open(EngineItemPath(&item).c_str(), flags | O_NOFOLLOW);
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
    if (xfs_ || btrfs_) {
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
    // process, the kernel frees it when its last descriptor closes. It is
    // made in the file's own folder, so that the allocator looks for room
    // in that folder's block group and the moved data stays near its
    // neighbours; the root folder when that folder cannot be opened.
    int folderFd = -1;
    if (item.Folder && item.Folder->Folder) {
        const std::string folder = EngineItemPath(item.Folder);
        if (folder.size() < PATH_MAX)
            folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    // The fewest runs the free space allows: one where a free extent holds
    // all the data.
    const int64_t largest = status_.LargestGap > 0 ? status_.LargestGap : dataClusters;
    const int32_t fewest = int32_t(std::min<int64_t>((dataClusters + largest - 1) / largest, INT32_MAX));
    // One contiguous allocation for all the data; each data range of the file
    // then takes the next piece of it, so the ranges end up side by side. A
    // donor in more pieces than the free space needs is made once more, in
    // the root folder's group, and the better of the two is kept.
    int donor = -1;
    std::vector<ClusterRun> donorRuns;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int where = attempt == 0 && folderFd >= 0 ? folderFd : rootFd_;
        const int made = openat(where, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (made < 0) {
            const int err = errno;
            if (donor >= 0)
                break;
            if (folderFd >= 0)
                close(folderFd);
            if (FileSystemFailed(err))
                return closeFd(fail(err));
            return closeFd(skip(std::strerror(err)));
        }
        std::vector<ClusterRun> runs;
        if (fallocate(made, 0, 0, off_t(dataClusters * clusterBytes_)) != 0) {
            const int err = errno;
            close(made);
            if (donor >= 0)
                break;
            if (folderFd >= 0)
                close(folderFd);
            if (FileSystemFailed(err))
                return closeFd(fail(err));
            return closeFd(skip(err == ENOSPC ? std::string("not enough free space for a contiguous copy")
                                              : std::string(std::strerror(err))));
        }
        if (!ReadRuns(made, runs, false))
            runs.assign(size_t(fragmentsBefore), ClusterRun{});
        if (donor < 0 || CountFragments(runs) < CountFragments(donorRuns)) {
            if (donor >= 0)
                close(donor);
            donor = made;
            donorRuns.swap(runs);
        } else {
            close(made);
        }
        if (CountFragments(donorRuns) <= fewest)
            break;
    }
    if (folderFd >= 0)
        close(folderFd);
    auto finish = [&](Outcome o) {
        close(donor);
        close(fd);
        return o;
    };
    if (donorRuns.empty() || CountFragments(donorRuns) >= fragmentsBefore)
        return finish(skip("the free space is too scattered to hold it in fewer pieces"));
    const int64_t source = before.front().lcn, target = donorRuns.front().lcn;
    int64_t donorAt = 0;
    for (const ClusterRun& r : ranges) {
        int busy = 0;
        int64_t ahead = 0; // clusters of the range asked to be read ahead
        for (int64_t done = 0; done < r.clusters;) {
            if (Stopping())
                return finish(Outcome::Stop);
            // The move reads what is not cached a page at a time, waiting
            // for each; asked for two chunks ahead, the data comes in large
            // reads that overlap the copying.
            const int64_t want = std::min(r.clusters, done + 2 * kMoveChunk);
            if (want > ahead) {
                ReadAheadForMove(fd, (r.vcn + ahead) * clusterBytes_, (want - ahead) * clusterBytes_);
                ahead = want;
            }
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
    ++uncommitted_;
    ReportMove(item, fd, before, dataClusters, source, target);
    const Outcome moved = finish(Outcome::Moved);
    return CommitMoves(false) ? moved : Outcome::Failed;
}

// The moves are made durable a batch at a time: one commit of the journal
// for up to 64 files or a second of moving, not one per file. Until then a
// crash leaves a file as it was: the blocks a move gave up are not reused
// before the commit that records it.
bool Pass::CommitMoves(bool now)
{
    constexpr int kCommitFiles = 64;
    if (uncommitted_ == 0)
        return true;
    const auto t = std::chrono::steady_clock::now();
    if (!now && uncommitted_ < kCommitFiles && t - lastCommit_ < std::chrono::seconds(1))
        return true;
    uncommitted_ = 0;
    lastCommit_ = t;
    if (syncfs(rootFd_) != 0 && FileSystemFailed(errno)) {
        if (failure_.empty())
            failure_ = std::strerror(errno);
        return false;
    }
    return true;
}

void Pass::ReportMove(Item& item, int fd, const std::vector<ClusterRun>& before, int64_t clusters, int64_t from,
                      int64_t to)
{
    std::vector<ClusterRun> after;
    if (ReadRuns(fd, after, false)) {
        const int32_t kindBefore = MapKindOf(item);
        const int32_t kindAfter = CountFragments(after) > 1 ? kMapFragmented : kMapContiguous;
        std::lock_guard<std::mutex> lock(mapMutex_);
        map_.MoveItem(item, before, kindBefore, after, kindAfter);
    }
    if (args_.move) {
        ShownTexts shown(&item);
        args_.move(&item, clusters, from, to);
    }
}

void Pass::AddToMap(const Item& item, const std::vector<ClusterRun>& runs)
{
    std::lock_guard<std::mutex> lock(mapMutex_);
    map_.AddItem(item, runs, MapKindOf(item));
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
