#pragma once
// The movers of one file system each: what a mover needs from the pass
// that runs it, and what it reports back. The pass has opened the file for
// reading and writing, made sure no other program writes to it, written
// its cached data back and read its runs; the mover makes the file whole or
// leaves it exactly as it was.

#include "defragengine/Engine.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vtengine {

enum class MoveOutcome { Moved, Skipped, Stop, Failed };

struct MoveContext {
    int rootFd = -1;          // the mount point, where a donor file is made
    int64_t clusterBytes = 4096;
    std::function<bool()> stopping;
    // The runs of an open file (FIEMAP, synced first when asked); flags gets
    // the FIEMAP_EXTENT_* flags of all its extents or-ed together.
    std::function<bool(int fd, std::vector<ClusterRun>& runs, bool sync, uint32_t* flags)> readRuns;
    std::function<void(const std::string& reason)> skip;
    std::function<void(int64_t clusters, int64_t source, int64_t target)> moved;
    std::string failure; // set with MoveOutcome::Failed: why the file system failed
    // xfs: whether the kernel exchanges file ranges here (-1 not known yet);
    // without, the older extent swap is used.
    int xfsExchange = -1;
};

// Errors after which no further file of the volume can be moved.
bool FileSystemFailed(int err);

// xfs: a contiguous donor filled with the file's data, its extents then
// exchanged with the file's by the kernel, only if the file did not change.
MoveOutcome MoveXfsFile(MoveContext& ctx, Item& item, int fd, const std::vector<ClusterRun>& before);

// btrfs: the kernel's own defragmentation of the file's range, written out.
MoveOutcome MoveBtrfsFile(MoveContext& ctx, Item& item, int fd, const std::vector<ClusterRun>& before);

// The length on disk of each compressed extent of an open btrfs file, by
// its first byte on disk (where FIEMAP places it), from the file's extent
// items; false when they cannot be read. compression, when asked, gets the
// kind of compression of the last compressed extent (BTRFS_COMPRESS_*).
bool BtrfsCompressedExtents(int fd, std::map<uint64_t, uint64_t>& diskBytes, uint32_t* compression = nullptr);

// The reason a btrfs file whose extents are shared is left alone.
extern const char kSharedExtentsReason[];

} // namespace vtengine
