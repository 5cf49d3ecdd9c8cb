// Defragmentation of one btrfs file by the file system itself: btrfs
// writes every data change to new places (copy on write), so it rewrites
// the file's small extents into large ones when asked, with its own
// transactions. The file counts as made whole only once the new extents
// are on disk and fewer than before.

#include "defragengine/Movers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <linux/fiemap.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vtengine {

const char kSharedExtentsReason[] =
    "its extents are shared with a snapshot or a reflinked copy; defragmenting would unshare them and take "
    "more disk space";

namespace {
// Extents smaller than this are rewritten; btrfs makes none larger than
// 128 MiB anyway.
constexpr uint32_t kTargetExtentBytes = 32u << 20;
// One request covers this much of the file, so that a stop request is seen
// between requests.
constexpr uint64_t kRangeBytes = 256ull << 20;
} // namespace

bool BtrfsCompressedExtents(int fd, std::map<uint64_t, uint64_t>& diskBytes, uint32_t* compression)
{
    diskBytes.clear();
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return false;
    btrfs_ioctl_search_args args{};
    args.key.tree_id = 0; // the subvolume of fd
    args.key.min_objectid = args.key.max_objectid = st.st_ino;
    args.key.min_type = args.key.max_type = BTRFS_EXTENT_DATA_KEY;
    args.key.max_offset = UINT64_MAX;
    args.key.max_transid = UINT64_MAX;
    // The extent item: generation, ram_bytes (8 each), compression, encryption
    // (1 each), other_encoding (2), type (1), disk_bytenr, disk_num_bytes,
    // offset, num_bytes (8 each); little-endian and packed.
    constexpr size_t kCompression = 16, kType = 20, kDiskBytenr = 21, kDiskNumBytes = 29, kItemBytes = 53;
    for (;;) {
        args.key.nr_items = 4096;
        if (ioctl(fd, BTRFS_IOC_TREE_SEARCH, &args) != 0)
            return false;
        if (args.key.nr_items == 0)
            return true;
        size_t at = 0;
        uint64_t lastOffset = 0;
        for (uint32_t i = 0; i < args.key.nr_items; ++i) {
            btrfs_ioctl_search_header h;
            if (at + sizeof h > sizeof args.buf)
                return false;
            std::memcpy(&h, args.buf + at, sizeof h);
            const char* item = args.buf + at + sizeof h;
            at += sizeof h + h.len;
            if (at > sizeof args.buf)
                return false;
            lastOffset = h.offset;
            if (h.type != BTRFS_EXTENT_DATA_KEY || h.len < kItemBytes)
                continue;
            uint64_t bytenr = 0, numBytes = 0;
            std::memcpy(&bytenr, item + kDiskBytenr, 8);
            std::memcpy(&numBytes, item + kDiskNumBytes, 8);
            if (item[kCompression] != 0 && item[kType] == BTRFS_FILE_EXTENT_REG && bytenr != 0) {
                diskBytes[bytenr] = numBytes;
                if (compression)
                    *compression = uint8_t(item[kCompression]);
            }
        }
        if (lastOffset == UINT64_MAX)
            return true;
        args.key.min_offset = lastOffset + 1;
    }
}

MoveOutcome MoveBtrfsFile(MoveContext& ctx, Item& item, int fd, const std::vector<ClusterRun>& before)
{
    auto skip = [&](const std::string& why) {
        ctx.skip(why);
        return MoveOutcome::Skipped;
    };
    auto fail = [&](int err) {
        ctx.failure = std::strerror(err);
        return MoveOutcome::Failed;
    };
    // Shared since the analysis, maybe: looked at again.
    std::vector<ClusterRun> now;
    uint32_t flags = 0;
    if (!ctx.readRuns(fd, now, false, &flags))
        return skip(std::strerror(errno));
    if (flags & FIEMAP_EXTENT_SHARED)
        return skip(kSharedExtentsReason);
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return skip(std::strerror(errno));
    const int32_t fragmentsBefore = CountFragments(before);
    int64_t clusters = 0;
    for (const ClusterRun& r : before)
        clusters += r.clusters;
    // Compressed extents are as long as btrfs makes them (128 KiB), so it
    // would leave them where they are: a compressed file is rewritten whole,
    // compressed the way it was.
    uint32_t compression = 0;
    if (flags & FIEMAP_EXTENT_ENCODED) {
        std::map<uint64_t, uint64_t> unused;
        BtrfsCompressedExtents(fd, unused, &compression);
    }
    for (uint64_t start = 0; start < uint64_t(st.st_size); start += kRangeBytes) {
        if (ctx.stopping())
            return MoveOutcome::Stop;
        btrfs_ioctl_defrag_range_args args{};
        args.start = start;
        args.len = kRangeBytes;
        args.flags = BTRFS_DEFRAG_RANGE_START_IO;
        args.extent_thresh = kTargetExtentBytes;
        if (compression != 0) {
            args.flags |= BTRFS_DEFRAG_RANGE_COMPRESS;
            args.compress_type = compression;
        }
        if (ioctl(fd, BTRFS_IOC_DEFRAG_RANGE, &args) != 0) {
            const int err = errno;
            if (FileSystemFailed(err))
                return fail(err);
            if (err == ENOSPC)
                return skip("not enough free space to rewrite it contiguously");
            return skip(std::string("the file system refused to defragment it: ") + std::strerror(err));
        }
    }
    // The rewritten extents reach the disk before the file counts as fixed.
    if (fsync(fd) != 0) {
        if (FileSystemFailed(errno))
            return fail(errno);
        return skip(std::strerror(errno));
    }
    std::vector<ClusterRun> after;
    if (!ctx.readRuns(fd, after, true, nullptr))
        return skip(std::strerror(errno));
    if (CountFragments(after) >= fragmentsBefore)
        return skip("the file system left it in as many pieces (btrfs keeps extents between holes, and has no "
                    "room for larger ones)");
    ctx.moved(clusters, before.front().lcn, after.empty() ? 0 : after.front().lcn);
    (void)item;
    return MoveOutcome::Moved;
}

} // namespace vtengine
