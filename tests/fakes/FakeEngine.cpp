/*
 * Replaces the engine's C entry points for tests. RunJkDefrag2 and RunJkDefragFiles each log the
 * call in Calls, set the caller's run state to Running and the running flag, and hand the script a
 * FakeEngineCall that carries the callbacks. Afterwards they reset both and return the result the
 * script left in the call. CopyBlockMap serves Map only while a script runs. StopJkDefrag turns
 * Running into StopRequested, which a script can poll through Stopped(). The tree helpers forward
 * to EngineTree.
 */
#include "fakes/FakeEngine.h"

#include "defragengine/EngineText.h"
#include "defragengine/EngineTree.h"

namespace fakeengine {
std::function<void(FakeEngineCall&)> Script;
std::vector<std::string> Calls;
std::vector<EngineMapCell> Map;
// Raised only for the length of a Script call, so CopyBlockMap has a map to copy only mid-pass.
bool running = false;
} // namespace fakeengine

extern "C" {

// The unnamed parameters are ignored. Calls gets the mode as a number, a space and the root.
int32_t RunJkDefrag2(const EngineChar* RootPath, int32_t Mode, int32_t, double, const void*, const void*,
                     int32_t* RunState, int32_t*, StatusCallbackFn Status, MoveCallbackFn Move,
                     AnalyzeCallbackFn Analyze, DebugCallbackFn Debug, ProgressCallbackFn Progress,
                     TextCallbackFn Text, const EngineChar**)
{
    // The root is turned back into raw bytes, so scripts compare it with byte paths as the real
    // file system gives them.
    FakeEngineCall call{vtengine::BytesFromUtf16(RootPath), Mode, RunState, Status, Move, Analyze, Debug, Progress, Text};
    fakeengine::Calls.push_back(std::to_string(Mode) + " " + call.root);
    *RunState = kRunStateRunning;
    fakeengine::running = true;
    // With no script the pass does nothing and returns the default result of 0.
    if (fakeengine::Script)
        fakeengine::Script(call);
    fakeengine::running = false;
    *RunState = kRunStateIdle;
    return call.result;
}

// Logged as "files root" rather than a mode, and always presented to the script as a
// defragmentation.
int32_t RunJkDefragFiles(const EngineChar* RootPath, const EngineChar* const* Files, int32_t FileCount,
                         int32_t* RunState, StatusCallbackFn Status, MoveCallbackFn Move, AnalyzeCallbackFn Analyze,
                         DebugCallbackFn Debug, ProgressCallbackFn Progress, TextCallbackFn Text, const EngineChar**)
{
    FakeEngineCall call{vtengine::BytesFromUtf16(RootPath), kModeDefragment, RunState, Status, Move, Analyze, Debug,
                        Progress, Text};
    for (int32_t i = 0; i < FileCount; ++i)
        call.files.push_back(vtengine::BytesFromUtf16(Files[i]));
    fakeengine::Calls.push_back("files " + call.root);
    *RunState = kRunStateRunning;
    fakeengine::running = true;
    if (fakeengine::Script)
        fakeengine::Script(call);
    fakeengine::running = false;
    *RunState = kRunStateIdle;
    return call.result;
}

// Copies at most Capacity cells but returns the whole map size, so a caller can tell its buffer
// was too small. With 10 cells and Capacity 4, four are copied and 10 is returned. Outside a pass
// it returns 0.
int32_t CopyBlockMap(EngineMapCell* Cells, int32_t Capacity)
{
    if (!fakeengine::running)
        return 0;
    for (int32_t i = 0; i < Capacity && size_t(i) < fakeengine::Map.size(); ++i)
        Cells[i] = fakeengine::Map[size_t(i)];
    return int32_t(fakeengine::Map.size());
}

// Only a running pass is moved to StopRequested, and the wait argument is ignored.
void StopJkDefrag(int32_t* RunState, int32_t)
{
    if (*RunState == kRunStateRunning)
        *RunState = kRunStateStopRequested;
}

EngineItem* TreeSmallest(EngineItem* Root) { return EngineTreeSmallest(Root); }
EngineItem* TreeNext(EngineItem* Item) { return EngineTreeNext(Item); }
// A null item counts as 0 fragments, matching the real engine's behaviour in TreeWalkAndStopWord.
int32_t FragmentCount(EngineItem* Item) { return Item ? Item->Fragments : 0; }
int64_t GetItemLcn(EngineItem* Item) { return Item ? Item->Lcn : 0; }
}
