/*
 * Splits a volume's clusters into at most kMapBuckets near-equal parts, using PartStart and its
 * inverse PartOf. For each bucket it keeps a cluster count per kind and a pointer to the largest
 * item touching it. Range updates go through EachBucket, which hands each overlapped bucket its
 * share. Snapshot turns the buckets into cells, counting uncovered clusters as free or metadata;
 * AggregateMap merges cells into fewer ones, and CellState picks the state a cell shows. A
 * thread-local pointer exposes the map of the pass running on the thread.
 */
#include "defragengine/BlockMap.h"

#include <algorithm>

namespace vtengine {

int64_t PartStart(int64_t total, int64_t parts, int64_t i)
{
    // The 128-bit product keeps i * total from overflowing. E.g. total 10 and parts 4 give starts
    // 0, 2, 5 and 7, and i = parts gives 10.
    return parts <= 0 ? 0 : int64_t(__int128(i) * total / parts);
}

int64_t PartOf(int64_t total, int64_t parts, int64_t cluster)
{
    // The last part whose start is at or before the cluster.
    if (total <= 0 || parts <= 0)
        return 0;
    // This is the inverse of PartStart. With total 10 and parts 4, cluster 4 gives (5*4-1)/10 = 1,
    // the part [2,5), and cluster 5 gives 23/10 = 2. The clamp keeps clusters outside the volume
    // at the first or last part.
    const int64_t p = int64_t((__int128(cluster + 1) * parts - 1) / total);
    return std::clamp<int64_t>(p, 0, parts - 1);
}

int32_t CellState(const int64_t (&kinds)[kMapKinds])
{
    static const int32_t kOrder[kMapKinds] = {kMapUnmovable, kMapFragmented, kMapFolder, kMapContiguous, kMapFree};
    int32_t best = kOrder[0];
    // The strict comparison keeps the earlier kind in kOrder on a tie, e.g. 5 free and 5 unmovable
    // clusters show as unmovable.
    for (int32_t k : kOrder)
        if (kinds[k] > kinds[best])
            best = k;
    return best;
}

std::vector<EngineMapCell> AggregateMap(const std::vector<EngineMapCell>& buckets, int64_t cells)
{
    const int64_t n = int64_t(buckets.size());
    // The count is clamped to 1..n (0 when there are no buckets), so every cell covers at least
    // one bucket and buckets[from] is valid.
    cells = std::clamp<int64_t>(cells, n ? 1 : 0, n);
    std::vector<EngineMapCell> out(static_cast<size_t>(cells));
    int64_t largestClusters = 0;
    for (int64_t j = 0; j < cells; ++j) {
        EngineMapCell& c = out[size_t(j)];
        c = EngineMapCell{};
        // The division is over bucket indices, not clusters, so cells merge whole buckets.
        const int64_t from = PartStart(n, cells, j), to = PartStart(n, cells, j + 1);
        c.FirstCluster = buckets[size_t(from)].FirstCluster;
        // Reset for each cell to -1, so a largest item with zero clusters is still taken.
        largestClusters = -1;
        for (int64_t b = from; b < to; ++b) {
            const EngineMapCell& s = buckets[size_t(b)];
            c.Clusters += s.Clusters;
            for (int k = 0; k < kMapKinds; ++k)
                c.Kinds[k] += s.Kinds[k];
            if (s.Largest && s.Largest->ClusterCount > largestClusters) {
                c.Largest = s.Largest;
                largestClusters = s.Largest->ClusterCount;
            }
        }
        c.State = CellState(c.Kinds);
    }
    return out;
}

const char* MapStateName(int32_t state)
{
    switch (state) {
    case kMapFree: return "free";
    case kMapContiguous: return "contiguous";
    case kMapFragmented: return "fragmented";
    case kMapFolder: return "folder";
    case kMapUnmovable: return "unmovable";
    default: return "unknown";
    }
}

void BlockMap::Reset(int64_t volumeClusters)
{
    // A negative size counts as 0. A volume smaller than kMapBuckets gets one bucket per cluster.
    volume_ = std::max<int64_t>(volumeClusters, 0);
    buckets_.assign(size_t(std::min(volume_, kMapBuckets)), Bucket{});
    // A reset map is not ready until SetReady is called.
    ready_ = false;
}

template <class F>
void BlockMap::EachBucket(int64_t lcn, int64_t clusters, F&& f)
{
    const int64_t n = int64_t(buckets_.size());
    // An empty range, or one starting outside the volume, changes nothing.
    if (n == 0 || clusters <= 0 || lcn >= volume_ || lcn < 0)
        return;
    const int64_t end = std::min(volume_, lcn + clusters);
    // E.g. volume 10, 4 buckets, lcn 3, 4 clusters (end 7): bucket 1, spanning [2,5), gets 2,
    // bucket 2, spanning [5,7), gets 2, and bucket 3 starts at 7, ending the walk.
    for (int64_t b = PartOf(volume_, n, lcn); b < n; ++b) {
        const int64_t from = std::max(lcn, PartStart(volume_, n, b));
        const int64_t to = std::min(end, PartStart(volume_, n, b + 1));
        if (from >= end)
            break;
        if (to > from)
            f(buckets_[size_t(b)], to - from);
    }
}

void BlockMap::AddRange(int64_t lcn, int64_t clusters, int32_t kind, int64_t sign)
{
    if (kind < 0 || kind >= kMapKinds)
        return;
    // A count never drops below 0, even when more is taken away than was added. An unknown kind is
    // ignored.
    EachBucket(lcn, clusters, [&](Bucket& b, int64_t n) { b.kinds[kind] = std::max<int64_t>(0, b.kinds[kind] + sign * n); });
}

void BlockMap::NoteLargest(const EngineItem& item, int64_t lcn, int64_t clusters)
{
    EachBucket(lcn, clusters, [&](Bucket& b, int64_t) {
        // On equal cluster counts the item already named is kept.
        if (!b.largest || item.ClusterCount > b.largest->ClusterCount)
            b.largest = &item;
    });
}

void BlockMap::ForgetLargest(const EngineItem& item, int64_t lcn, int64_t clusters)
{
    EachBucket(lcn, clusters, [&](Bucket& b, int64_t) {
        // The bucket is left with no largest item; no other item is searched for.
        if (b.largest == &item)
            b.largest = nullptr;
    });
}

std::vector<EngineMapCell> BlockMap::Snapshot() const
{
    const int64_t n = int64_t(buckets_.size());
    std::vector<EngineMapCell> out(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        const Bucket& b = buckets_[size_t(i)];
        EngineMapCell& c = out[size_t(i)];
        c = EngineMapCell{};
        c.FirstCluster = PartStart(volume_, n, i);
        c.Clusters = PartStart(volume_, n, i + 1) - c.FirstCluster;
        int64_t held = 0;
        for (int k = 0; k < kMapKinds; ++k) {
            c.Kinds[k] = b.kinds[k];
            held += b.kinds[k];
        }
        // Counts can overlap (a file's blocks the free-space map already
        // lists as freed): the cell never holds more than its clusters.
        if (held < c.Clusters)
            c.Kinds[freeListed_ ? kMapFolder : kMapFree] += c.Clusters - held;
        c.Largest = const_cast<EngineItem*>(b.largest);
        c.State = CellState(c.Kinds);
    }
    return out;
}

namespace {
// Thread-local, so each thread sees only the map of its own pass.
thread_local const BlockMap* tCurrentMap = nullptr;
}

const BlockMap* CurrentBlockMap() { return tCurrentMap; }
void SetCurrentBlockMap(const BlockMap* map) { tCurrentMap = map; }

} // namespace vtengine
