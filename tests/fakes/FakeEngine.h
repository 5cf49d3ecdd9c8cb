#pragma once
// A scripted engine in place of libdefrag and libJkDefragLib: each
// RunJkDefrag2 call runs the test's script with the callbacks it was given.

#include "defragengine/JkDefrag.h"

#include <functional>
#include <string>
#include <vector>

struct FakeEngineCall {
    std::string root;
    int32_t mode;
    int32_t* runState;
    StatusCallbackFn status;
    MoveCallbackFn move;
    AnalyzeCallbackFn analyze;
    DebugCallbackFn debug;
    ProgressCallbackFn progress;
    TextCallbackFn text;
    // RunJkDefragFiles: the files named (raw paths).
    std::vector<std::string> files = {};
    // What RunJkDefrag2 returns (non-zero: the pass failed).
    int32_t result = 0;
    bool Stopped() const { return *runState == kRunStateStopRequested; }
};

namespace fakeengine {
extern std::function<void(FakeEngineCall&)> Script;
extern std::vector<std::string> Calls; // "mode root" of every call
// What CopyBlockMap copies while a script runs.
extern std::vector<EngineMapCell> Map;
} // namespace fakeengine
