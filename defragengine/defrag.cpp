// libdefrag: the entry of a pass.

#include "defragengine/BlockMap.h"
#include "defragengine/Engine.h"
#include "defragengine/EngineText.h"

#include <algorithm>

namespace {

// Runs a pass with the arguments made and the caller's callbacks; nothing
// crosses the C boundary.
int32_t RunWith(vtengine::PassArgs& args, const EngineChar* RootPath, int32_t* RunState, StatusCallbackFn Status,
                MoveCallbackFn Move, AnalyzeCallbackFn Analyze, DebugCallbackFn Debug, ProgressCallbackFn Progress,
                TextCallbackFn Text, const EngineChar** Messages)
{
    args.runState = RunState;
    args.status = Status;
    args.move = Move;
    args.analyze = Analyze;
    args.debug = Debug;
    args.progress = Progress;
    args.text = Text;
    args.messages = Messages;
    // The mount point arrives as UTF-16 and is kept as bytes; trailing slashes are then dropped,
    // so "/mnt/data//" becomes "/mnt/data" while "/" stays "/".
    args.root = vtengine::BytesFromUtf16(RootPath);
    // The mount point is named without a trailing separator, except "/".
    while (args.root.size() > 1 && args.root.back() == '/')
        args.root.pop_back();
    // The release stores mark the caller's run-state word running before the pass and idle after
    // it; the idle store also runs after a caught exception, because the catch comes first.
    if (RunState)
        __atomic_store_n(RunState, int32_t(kRunStateRunning), __ATOMIC_RELEASE);
    int32_t result = 1;
    // Any exception from the pass becomes result 1 here, so none leaves through the C entry
    // points.
    try {
        result = vtengine::RunPass(args);
    } catch (...) {
        // An allocation failure ends the pass.
        result = 1;
    }
    if (RunState)
        __atomic_store_n(RunState, int32_t(kRunStateIdle), __ATOMIC_RELEASE);
    return result;
}

} // namespace

// Returns the map's full cell count whatever Capacity is, and copies at most Capacity cells: with
// 100 cells and Capacity 64, 64 are copied and 100 is returned. A caller can pass null and 0 to
// learn the size, then call again with a buffer. It returns 0 when no map exists, the map is not
// ready, or anything throws.
extern "C" ENGINE_EXPORT int32_t ENGINE_API CopyBlockMap(EngineMapCell* Cells, int32_t Capacity)
{
    try {
        const vtengine::BlockMap* map = vtengine::CurrentBlockMap();
        if (!map || !map->Ready())
            return 0;
        const std::vector<EngineMapCell> cells = map->Snapshot();
        if (Cells && Capacity > 0)
            std::copy_n(cells.begin(), std::min<size_t>(cells.size(), size_t(Capacity)), Cells);
        return int32_t(cells.size());
    } catch (...) {
        return 0;
    }
}

extern "C" ENGINE_EXPORT int32_t ENGINE_API RunJkDefragFiles(const EngineChar* RootPath, const EngineChar* const* Files,
                                                             int32_t FileCount, int32_t* RunState,
                                                             StatusCallbackFn Status, MoveCallbackFn Move,
                                                             AnalyzeCallbackFn Analyze, DebugCallbackFn Debug,
                                                             ProgressCallbackFn Progress, TextCallbackFn Text,
                                                             const EngineChar** Messages)
{
    // A null Files array is accepted only when FileCount is 0; null entries inside it are skipped.
    if (!RootPath || FileCount < 0 || (FileCount > 0 && !Files))
        return 1;
    vtengine::PassArgs args;
    try {
        for (int32_t i = 0; i < FileCount; ++i)
            if (Files[i])
                args.files.push_back(vtengine::BytesFromUtf16(Files[i]));
    } catch (...) {
        return 1;
    }
    // A per-file pass always runs in the plain defragment mode.
    args.onlyFiles = true;
    args.mode = kModeDefragment;
    return RunWith(args, RootPath, RunState, Status, Move, Analyze, Debug, Progress, Text, Messages);
}

extern "C" ENGINE_EXPORT int32_t ENGINE_API RunJkDefrag2(const EngineChar* RootPath, int32_t Mode, int32_t, double,
                                                         const void*, const void*, int32_t* RunState, int32_t*,
                                                         StatusCallbackFn Status, MoveCallbackFn Move,
                                                         AnalyzeCallbackFn Analyze, DebugCallbackFn Debug,
                                                         ProgressCallbackFn Progress, TextCallbackFn Text,
                                                         const EngineChar** Messages)
{
    // Any mode other than these four returns 1 before a pass starts; the unnamed parameters are
    // ignored.
    if (!RootPath || (Mode != kModeAnalyze && Mode != kModeDefragment && Mode != kModeTrim &&
                      Mode != kModeForceDefragment))
        return 1;
    vtengine::PassArgs args;
    args.mode = Mode;
    return RunWith(args, RootPath, RunState, Status, Move, Analyze, Debug, Progress, Text, Messages);
}
