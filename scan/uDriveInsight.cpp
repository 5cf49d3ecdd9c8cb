/*
 * Keeps, per drive root and under one mutex, what windows show of a drive: a block map of buckets
 * with the name of each bucket's largest file, a list of fragmented files, and a few flags. The
 * engine's thread publishes through PublishMap/PublishBuckets and PublishFiles. Readers take
 * copies with Snapshot or the lighter SnapshotMap and can compare Generation, which rises on every
 * change, to skip unchanged copies. Names are cached by item pointer for one pass, so BeginPass
 * must be called when a new pass starts.
 */
#include "scan/uDriveInsight.h"

#include "defragengine/BlockMap.h"
#include "defragengine/EngineText.h"
#include "defragengine/EngineTree.h"

#include <algorithm>

// Merges consecutive buckets into CELLS cells, with the count clamped to between 1 and the bucket
// count, or 0 when there are no buckets. Cell j covers buckets from PartStart at j up to PartStart
// at j+1, so neighbouring cells share boundaries. Clusters and kinds are summed. The largest file
// is the one with the most clusters among the merged buckets, with the earlier bucket winning
// ties, and the state is recomputed from the summed kinds.
std::vector<TMapCell> AggregateCells(const std::vector<TMapCell>& buckets, int cells)
{
    const int64_t n = int64_t(buckets.size());
    const int64_t count = std::clamp<int64_t>(cells, n ? 1 : 0, n);
    std::vector<TMapCell> out(static_cast<size_t>(count));
    for (int64_t j = 0; j < count; ++j) {
        TMapCell& c = out[size_t(j)];
        const int64_t from = vtengine::PartStart(n, count, j), to = vtengine::PartStart(n, count, j + 1);
        c.First = buckets[size_t(from)].First;
        for (int64_t b = from; b < to; ++b) {
            const TMapCell& s = buckets[size_t(b)];
            c.Clusters += s.Clusters;
            for (int k = 0; k < kMapKinds; ++k)
                c.Kinds[k] += s.Kinds[k];
            // A negative Largest means the bucket has no largest file.
            if (s.Largest >= 0 && (c.Largest < 0 || s.LargestClusters > c.LargestClusters)) {
                c.Largest = s.Largest;
                c.LargestClusters = s.LargestClusters;
            }
        }
        c.State = vtengine::CellState(c.Kinds);
    }
    return out;
}

uint64_t TDriveInsights::Generation(const std::string& root) const
{
    std::lock_guard lock(mutex_);
    const auto it = drives_.find(root);
    // Gives 0 for a drive never published, so any published copy differs from it.
    return it == drives_.end() ? 0 : it->second.Generation;
}

bool TDriveInsights::Snapshot(const std::string& root, TDriveInsight& out) const
{
    std::lock_guard lock(mutex_);
    const auto it = drives_.find(root);
    if (it == drives_.end())
        return false;
    out = it->second;
    return true;
}

// Same as Snapshot but leaves out the file list. Files is cleared so an older list in OUT does not
// pass for this drive's.
bool TDriveInsights::SnapshotMap(const std::string& root, TDriveInsight& out) const
{
    std::lock_guard lock(mutex_);
    const auto it = drives_.find(root);
    if (it == drives_.end())
        return false;
    const TDriveInsight& d = it->second;
    out.Generation = d.Generation;
    out.ClusterBytes = d.ClusterBytes;
    out.FreeSpaceListed = d.FreeSpaceListed;
    out.Live = d.Live;
    out.FilesKnown = d.FilesKnown;
    out.Buckets = d.Buckets;
    out.Names = d.Names;
    out.Files.clear();
    return true;
}

void TDriveInsights::Watch(const std::string& root, int delta)
{
    std::lock_guard lock(mutex_);
    // The count never goes below zero, and an unknown root gets an entry on its first call.
    watchers_[root] = std::max(0, watchers_[root] + delta);
}

bool TDriveInsights::Watched(const std::string& root) const
{
    std::lock_guard lock(mutex_);
    const auto it = watchers_.find(root);
    return it != watchers_.end() && it->second > 0;
}

void TDriveInsights::PublishMap(const std::string& root, const EngineStatus* status, bool live)
{
    // Called once with no buffer to learn the cell count, then again to fill the buffer.
    const int32_t n = CopyBlockMap(nullptr, 0);
    if (n <= 0)
        return;
    std::vector<EngineMapCell> cells(static_cast<size_t>(n));
    CopyBlockMap(cells.data(), n);
    PublishBuckets(root, cells, status, live);
}

void TDriveInsights::PublishBuckets(const std::string& root, const std::vector<EngineMapCell>& cells,
                                    const EngineStatus* status, bool live)
{
    // Copied outside the lock; the names are looked up under it in one go
    // (not bucket by bucket), so that a window taking its copy meanwhile
    // waits at most once and the engine's thread, which calls this from its
    // move callback, spends little on it.
    std::vector<TMapCell> buckets(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
        const EngineMapCell& c = cells[i];
        TMapCell& b = buckets[i];
        b.First = c.FirstCluster;
        b.Clusters = c.Clusters;
        std::copy(std::begin(c.Kinds), std::end(c.Kinds), std::begin(b.Kinds));
        b.State = c.State;
        b.LargestClusters = c.Largest ? c.Largest->ClusterCount : 0;
    }
    std::lock_guard lock(mutex_);
    // Creates the drive's entry on its first publish.
    TDriveInsight& d = drives_[root];
    // The engine's items live as long as its pass: names made for them are
    // kept for the drive's later copies in the same pass.
    if (nameRoot_ != root || d.Names.size() != nameIndex_.size()) {
        // The cache is dropped when another drive publishes, or when the drive's Names no longer
        // match it, as after Put replaced the entry.
        nameIndex_.clear();
        nameRoot_ = root;
    }
    // An empty cache means indices restart at 0, so the old names and last-largest pairs go too.
    if (nameIndex_.empty()) {
        d.Names.clear();
        lastLargest_.clear();
    }
    // Most buckets keep their largest file from one copy to the next: those
    // take its name's index from the last copy without a look-up.
    lastLargest_.resize(cells.size(), {nullptr, -1});
    for (size_t i = 0; i < cells.size(); ++i) {
        const EngineItem* item = cells[i].Largest;
        if (!item)
            continue;
        auto& last = lastLargest_[i];
        if (last.first != item) {
            // A new item gets the next index in Names, and a known item reuses its index.
            auto [it, added] = nameIndex_.emplace(item, int32_t(d.Names.size()));
            if (added)
                // Items carry no path of their own; it is built from their folders.
                d.Names.push_back(vtengine::Utf8FromUtf16(vtengine::Utf16FromBytes(EngineItemPath(item))));
            last = {item, it->second};
        }
        buckets[i].Largest = last.second;
    }
    d.Buckets = std::move(buckets);
    // Without a status, the previous cluster size and free-space flag are kept.
    d.ClusterBytes = status ? status->ClusterBytes : d.ClusterBytes;
    d.FreeSpaceListed = status ? status->NoFreeSpaceMap == 0 : d.FreeSpaceListed;
    d.Live = live;
    // One counter serves all drives, so each change gets a value above every earlier one.
    d.Generation = ++generation_;
}

void TDriveInsights::PublishFiles(const std::string& root, EngineItem* itemRoot)
{
    std::vector<TFragmentedFile> files;
    for (EngineItem* i = TreeSmallest(itemRoot); i; i = TreeNext(i)) {
        // Only files with more than one fragment that are not ignored.
        if (i->IsDirectory || FragmentCount(i) <= 1 || i->IgnoreFlag)
            continue;
        TFragmentedFile f;
        f.Path = i->PathText ? vtengine::Utf8FromUtf16(i->PathText) : std::string();
        // Falls back to the converted path when the item has no raw path.
        f.RawPath = i->RawPath ? i->RawPath : f.Path;
        f.Bytes = i->ByteSize;
        f.Fragments = FragmentCount(i);
        f.Unmovable = i->PinnedFlag != 0;
        files.push_back(std::move(f));
    }
    // The list is built outside the lock and moved in.
    std::lock_guard lock(mutex_);
    TDriveInsight& d = drives_[root];
    d.Files = std::move(files);
    d.FilesKnown = true;
    d.Generation = ++generation_;
}

// Items of a finished pass may be freed and their addresses reused, so the pointer-keyed caches
// must be emptied before a new pass.
void TDriveInsights::BeginPass()
{
    std::lock_guard lock(mutex_);
    nameIndex_.clear();
    lastLargest_.clear();
    nameRoot_.clear();
}

void TDriveInsights::SetLive(const std::string& root, bool live)
{
    std::lock_guard lock(mutex_);
    const auto it = drives_.find(root);
    // An unknown drive, or one whose flag is unchanged, keeps its generation, so readers see no
    // change.
    if (it == drives_.end() || it->second.Live == live)
        return;
    it->second.Live = live;
    it->second.Generation = ++generation_;
}

void TDriveInsights::Put(const std::string& root, TDriveInsight insight)
{
    std::lock_guard lock(mutex_);
    // The whole entry, names included, is replaced, and the next PublishBuckets rebuilds its name
    // cache.
    insight.Generation = ++generation_;
    drives_[root] = std::move(insight);
}

TDriveInsights& DriveInsights()
{
    // A function-local static, built once on the first call.
    static TDriveInsights insights;
    return insights;
}
