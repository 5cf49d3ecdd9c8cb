#pragma once
// TScanThread: one run over the selected drives, an analysis ("a") or a
// defragmentation ("d"), through the engine; the engine's six callbacks
// write the process-wide scan state below, and three steps show it through
// the page's progress view on the main thread. The owner sets the fields,
// starts the thread and may ask it to stop; with FreeOnTerminate the thread
// frees itself after its completion handler.

#include "core/uSettings.h"
#include "scan/uTypes.h"
#include "defragengine/JkDefrag.h"
#include "thread/Thread.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class IProgressView;

class TScanThread : public TThread {
public:
    // "a" analysis, "d" defragmentation of the ticked drives, "f"
    // defragmentation of the Files of drive FilesDrive alone.
    std::string Mode = "a";
    std::vector<std::string> Files; // raw paths
    int32_t FilesDrive = -1;
    // Mode "f": what became of each named file (raw path -> "Defragmented",
    // or why not), filled by the callbacks; read after the run.
    std::map<std::string, std::string> FileOutcomes;
    // The page's grid, labels and gauge; owned by the page, which outlives
    // the run. Without one the run shows nothing.
    IProgressView* View = nullptr;
    // The drive list of the main window and the settings for the statistics.
    TDriveList* DriveList = nullptr;
    const TSettings* Settings = nullptr;

    // Steps on the main thread (run through Synchronize).
    void ResetProgressView();
    void AddDriveRow();
    void RefreshProgress();
    // RefreshProgress on the main thread, the worker waiting (the callbacks' refresh).
    void RefreshProgressOnMain();

protected:
    void Execute() override;

private:
    void ExecuteFiles();
};

// What the "Files fixed" cell shows, and the log says, for a drive the engine
// only analysed in a defragmentation (EngineStatus.DefragRefused).
std::string RefusalCellText(int32_t refused);
std::string RefusalReason(int32_t refused, const std::string& fileSystem);

// The scan state, written by the worker and read on the main thread only
// while the worker waits in Synchronize.
struct TScanState {
    bool CountingPass = false;
    int32_t CurrentDrive = 0;
    std::string CurrentDriveName;
    int64_t OverallTotal = 0;
    int64_t OverallDone = 0;
    int64_t PhaseTotal = 0;
    int64_t PhaseProgress = 0;
    int64_t PhaseCounted = 0;
    int32_t PhasePercent = 0;
    std::string PhaseName;
    std::string ActivityText;
    std::string ItemText;
    uint32_t LastRefreshTick = 0;
    // The engine reported the phase "Finished" for the current drive.
    bool PhaseFinishedSeen = false;
    // Why the engine left the current drive as it was (kRefused*), from its
    // finished pass.
    int32_t DefragRefused = 0;
};
extern TScanState ScanState;
extern int32_t EngineRunState;
extern int32_t EngineAuxWord;
// The thread of the current (or last) run, which the callbacks consult.
extern TScanThread* RunningScanThread;
// The platform's millisecond tick; tests replace it with a fake clock.
extern std::function<uint32_t()> TickCount;
// Sends the statistics at the end of an analysis; tests may replace it.
extern std::function<void(int32_t count, const TSettings& settings)> UsageStatisticsSender;

constexpr int32_t DebugLevelLimit = 1;

// The engine's callbacks.
void StatusCallback(EngineStatus* Status);
void MoveCallback(EngineItem* Item, int64_t Clusters, int64_t Source, int64_t Target);
void AnalyzeCallback(EngineStatus* Status, EngineItem* Item);
void DebugCallback(int32_t Level, EngineItem* Item, const EngineChar* Text);
void ProgressCallback(EngineStatus* Status);
void TextCallback(const EngineChar* Text);

// The "Files fixed" cell of a drive after its Fix: the files made whole, or
// for a solid-state drive "0, trimmed" with the bytes trimmed, or
// "TRIM not supported".
std::string FixResultText(const TDriveListItem& drive);
// The phase name for a status (empty for unknown codes).
std::string PhaseNameOf(int32_t PhaseCode, int32_t ZoneIndex);
// Text shortened with "..." in the middle to fit width by measure.
QString ShortenToWidth(const QString& text, int width, const std::function<int(const QString&)>& measure);
