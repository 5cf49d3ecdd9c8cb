#pragma once
// What the last pass saw inside each drive: its block map (the engine's
// buckets, with the largest file of each) and its fragmented files. The
// scan worker publishes them from the engine's callbacks, the map again
// while a defragmentation moves files (only while a window watches the
// drive, and at most four times a second); the windows copy them on the
// main thread, never reading the disk there. Thread-safe.

#include "defragengine/JkDefrag.h"

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct TMapCell {
    int64_t First = 0;
    int64_t Clusters = 0;
    int64_t Kinds[kMapKinds] = {};
    int32_t State = kMapFree;
    int32_t Largest = -1; // index into TDriveInsight::Names, -1: none
    int64_t LargestClusters = 0;
};

struct TFragmentedFile {
    std::string Path; // UTF-8 (raw bytes as U+FFFD where they are not)
    std::string RawPath;
    int64_t Bytes = 0;
    int32_t Fragments = 0;
    bool Unmovable = false;
};

// Texts kept end to end in one buffer, so that a copy is two block copies
// however many there are (the map window copies the names of a drive's
// largest files several times a second during a Fix).
class TNameList {
public:
    TNameList() = default;
    TNameList(std::initializer_list<std::string_view> names)
    {
        for (std::string_view n : names)
            push_back(n);
    }
    size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view operator[](size_t i) const
    {
        const size_t from = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(text_).substr(from, ends_[i] - from);
    }
    void push_back(std::string_view name)
    {
        text_.append(name);
        ends_.push_back(text_.size());
    }
    void clear()
    {
        text_.clear();
        ends_.clear();
    }

private:
    std::string text_;
    std::vector<size_t> ends_;
};

struct TDriveInsight {
    uint64_t Generation = 0; // grows with every change
    int64_t ClusterBytes = 0;
    bool FreeSpaceListed = true;
    bool Live = false;       // a defragmentation is moving the drive's files
    bool FilesKnown = false; // an analysis has listed its fragmented files
    std::vector<TMapCell> Buckets;
    TNameList Names;
    std::vector<TFragmentedFile> Files;
};

// The buckets gathered into `cells` cells (at most as many as there are
// buckets): each the sum of consecutive buckets, its state what most of its
// clusters hold, its largest file the largest of theirs.
std::vector<TMapCell> AggregateCells(const std::vector<TMapCell>& buckets, int cells);

class TDriveInsights {
public:
    // 0 when nothing is known of the drive.
    uint64_t Generation(const std::string& root) const;
    bool Snapshot(const std::string& root, TDriveInsight& out) const;
    // The same without the list of fragmented files (left empty): what the
    // map window needs, copied several times a second during a Fix.
    bool SnapshotMap(const std::string& root, TDriveInsight& out) const;

    // Windows showing a drive's map say so, so that the worker copies the
    // map during a defragmentation only for a drive someone watches.
    void Watch(const std::string& root, int delta);
    bool Watched(const std::string& root) const;

    // The worker's side: a new pass of the engine begins (the items of the
    // last one are gone); then, from inside its callbacks, the map and the
    // fragmented files.
    void BeginPass();
    void PublishMap(const std::string& root, const EngineStatus* status, bool live);
    // The same from buckets already copied (PublishMap's second half; the
    // items they name must live until the next BeginPass).
    void PublishBuckets(const std::string& root, const std::vector<EngineMapCell>& cells,
                        const EngineStatus* status, bool live);
    void PublishFiles(const std::string& root, EngineItem* itemRoot);
    void SetLive(const std::string& root, bool live);
    // Tests and tools: a ready-made record.
    void Put(const std::string& root, TDriveInsight insight);

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, TDriveInsight> drives_;
    std::unordered_map<std::string, int> watchers_;
    uint64_t generation_ = 0;
    // Names already made for the engine's items during the current pass.
    std::unordered_map<const EngineItem*, int32_t> nameIndex_;
    std::string nameRoot_;
    // Per bucket of the last copy: its largest item and that name's index.
    std::vector<std::pair<const EngineItem*, int32_t>> lastLargest_;
};

TDriveInsights& DriveInsights();
