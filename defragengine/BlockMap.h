#pragma once
// The block map of a volume: its clusters in a bounded number of buckets,
// each counting how many of its clusters are free, hold contiguous file
// data, fragmented file data, folders (and, where the free space is listed,
// the file system's own metadata: whatever no file and no free extent
// holds), or data that cannot be moved; with the largest file that has
// clusters in it. The engine fills it during the analysis and keeps it up
// to date while it moves files; the program and the engine tool read it
// through CopyBlockMap and aggregate it to the cells they draw.

#include "defragengine/JkDefrag.h"

#include <cstdint>
#include <vector>

namespace vtengine {

// At most this many buckets, however large the volume: a map of 16 TB
// costs what one of 16 GB does.
constexpr int64_t kMapBuckets = 65536;

// The first cluster of part `i` of `parts` equal parts of `total` clusters.
int64_t PartStart(int64_t total, int64_t parts, int64_t i);
// The part holding `cluster`.
int64_t PartOf(int64_t total, int64_t parts, int64_t cluster);

// The state a cell shows: the kind most of its clusters hold; on a tie the
// one that tells more (unmovable, fragmented, folder, contiguous, free).
int32_t CellState(const int64_t (&kinds)[kMapKinds]);

// `cells` cells (at most as many as there are buckets) from the buckets:
// cell j is the union of consecutive buckets, its counts their sums, its
// largest file the largest of theirs.
std::vector<EngineMapCell> AggregateMap(const std::vector<EngineMapCell>& buckets, int64_t cells);

// The word for a state in the engine tool's map lines.
const char* MapStateName(int32_t state);

class BlockMap {
public:
    // An empty map of a volume of `volumeClusters` clusters.
    void Reset(int64_t volumeClusters);
    // Where the file system lists its free space, clusters no file holds are
    // metadata; elsewhere they count as free.
    void SetFreeSpaceListed(bool listed) { freeListed_ = listed; }
    bool Ready() const { return ready_; }
    void SetReady() { ready_ = true; }
    int64_t Buckets() const { return int64_t(buckets_.size()); }

    // Adds (or, with sign -1, takes away) `clusters` from `lcn` as `kind`;
    // the part beyond the volume is left out.
    void AddRange(int64_t lcn, int64_t clusters, int32_t kind, int64_t sign = 1);
    // A file's or folder's runs as its kind; the item may become the largest
    // of the buckets it touches.
    template <class Runs>
    void AddItem(const EngineItem& item, const Runs& runs, int32_t kind)
    {
        for (const auto& r : runs) {
            AddRange(r.lcn, r.clusters, kind);
            NoteLargest(item, r.lcn, r.clusters);
        }
    }
    // A moved file: its old runs become free, its new ones are taken from
    // the free space; buckets that named it as their largest forget it
    // until the next analysis, unless it lies in them still.
    template <class Runs>
    void MoveItem(const EngineItem& item, const Runs& before, int32_t kindBefore, const Runs& after,
                  int32_t kindAfter)
    {
        for (const auto& r : before) {
            AddRange(r.lcn, r.clusters, kindBefore, -1);
            AddRange(r.lcn, r.clusters, kMapFree);
            ForgetLargest(item, r.lcn, r.clusters);
        }
        for (const auto& r : after) {
            AddRange(r.lcn, r.clusters, kMapFree, -1);
            AddRange(r.lcn, r.clusters, kindAfter);
            NoteLargest(item, r.lcn, r.clusters);
        }
    }
    // The buckets with their states: what nothing else holds is counted as
    // metadata (kMapFolder) or free, as SetFreeSpaceListed says.
    std::vector<EngineMapCell> Snapshot() const;

private:
    struct Bucket {
        int64_t kinds[kMapKinds] = {};
        const EngineItem* largest = nullptr;
    };
    void NoteLargest(const EngineItem& item, int64_t lcn, int64_t clusters);
    void ForgetLargest(const EngineItem& item, int64_t lcn, int64_t clusters);
    template <class F>
    void EachBucket(int64_t lcn, int64_t clusters, F&& f);

    int64_t volume_ = 0;
    std::vector<Bucket> buckets_;
    bool freeListed_ = false;
    bool ready_ = false;
};

// The map of the pass running on the calling thread (null when none runs),
// for CopyBlockMap.
const BlockMap* CurrentBlockMap();
void SetCurrentBlockMap(const BlockMap* map);

} // namespace vtengine
