#pragma once
// The engine's pass over one mounted file system: analysis with FIEMAP and
// GETFSMAP, and defragmentation of ext4 files with EXT4_IOC_MOVE_EXT, of xfs
// and btrfs files by their movers (Movers.h). One Pass runs on the thread
// that calls RunJkDefrag2, which also makes every callback; its analysis
// walks the tree with a few walker threads of its own. It owns every item it
// reports until it is destroyed.

#include "defragengine/JkDefrag.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace vtengine {

// A piece of a file that is contiguous on disk and in the file.
struct ClusterRun {
    int64_t lcn;      // first cluster on disk
    int64_t clusters; // its length
    int64_t vcn;      // first cluster in the file
    // It continues the previous run's fragment: it starts on disk where the
    // previous run ends, or where it would start had the hole between them
    // been allocated.
    bool joins = false;
};

// The number of fragments of a file's runs: the runs that do not join.
int32_t CountFragments(const std::vector<ClusterRun>& runs);

// Why a fragmented file is not moved.
enum class Unmovable : uint8_t { No, Immutable, AppendOnly, SwapFile, NoExtents, Shared, Realtime };

// An item of the pass: the interface's record and nothing more, so that a
// million of them take little room. The engine keeps its own facts in the
// record's reserved words; names live in the pass's arenas, paths are built
// from the folder chain when they are shown.
struct Item : EngineItem {
    Unmovable unmovable() const { return Unmovable(Reserved2[0]); }
    void setUnmovable(Unmovable u) { Reserved2[0] = int32_t(u); }
    // 1 + the index of the file handle kept for a fragmented file; 0: none.
    int32_t handleSlot() const { return Reserved2[1]; }
    void setHandleSlot(int32_t slot) { Reserved2[1] = slot; }
};
static_assert(sizeof(Item) == sizeof(EngineItem), "items carry nothing beyond the record");

struct PassArgs {
    std::string root; // the mount point's bytes
    int32_t mode = kModeAnalyze;
    int32_t* runState = nullptr;
    StatusCallbackFn status = nullptr;
    MoveCallbackFn move = nullptr;
    AnalyzeCallbackFn analyze = nullptr;
    DebugCallbackFn debug = nullptr;
    ProgressCallbackFn progress = nullptr;
    TextCallbackFn text = nullptr;
    const EngineChar** messages = nullptr;
    // Defragment only these files (raw paths), not the whole volume.
    bool onlyFiles = false;
    std::vector<std::string> files;
};

// Runs one pass; returns 0 when it ran (also when stopped), 1 when the
// volume could not be opened or the defragmentation had to stop because the
// file system failed (read-only, I/O errors, device gone).
int RunPass(const PassArgs& args);

// Message indices of the table handed in.
enum Message {
    kMsgProcessing = 14,
    kMsgCouldNotOpen = 15,
    kMsgExtent = 16,
    kMsgAnalyzingItem = 23,
    kMsgOpeningVolume = 29,
    kMsgNotMounted = 31,
    kMsgCannotDefragment = 32,
    kMsgReadOnly = 36,
    kMsgAnalyzingVolume = 37,
    kMsgFinished = 38,
    kMsgDiskFull = 44,
    kMsgLeavingFile = 45,
    kMsgFragmented = 53,
    kMsgNotHardDisk = 57,
    kMessageCount = 58
};

} // namespace vtengine
