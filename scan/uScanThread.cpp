/*
 * Runs the defragmentation engine for one run of the scan thread and turns its callbacks into
 * shared progress state. An analysis first makes a counting pass over each selected drive, which
 * stops as soon as the engine reports a work total, and sums those totals; then every mode makes
 * the main pass over each selected drive, adding a grid row before each. The callbacks run on the
 * worker inside the engine and write ScanState, the drive item and the drive insights; at most
 * every 50 ms they hand RefreshProgress to the main thread through Synchronize. Mode "f" takes
 * ExecuteFiles instead, one pass over named files with an outcome recorded per file.
 */
#include "scan/uScanThread.h"

#include "core/uDebugLog.h"
#include "core/uFormat.h"
#include "scan/uAnalysisReport.h"
#include "scan/uDriveInsight.h"
#include "scan/uProgressView.h"
#include "defragengine/EngineMessages.h"
#include "defragengine/EngineText.h"
#include "net/uServices.h"

#include <chrono>

TScanState ScanState;
int32_t EngineRunState = kRunStateIdle;
int32_t EngineAuxWord = 0;
TScanThread* RunningScanThread = nullptr;
// Steady-clock milliseconds cut to 32 bits, so the value wraps; callers compare ticks by unsigned
// subtraction, which stays right across the wrap.
std::function<uint32_t()> TickCount = [] {
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
};
std::function<void(int32_t, const TSettings&)> UsageStatisticsSender = SendUsageStatistics;

namespace {

// Null when no run is set, it has no drive list, or CurrentDrive lies outside that list; the
// callbacks go through this, so a report with no current drive touches no item.
TDriveListItem* CurrentDriveItem()
{
    TScanThread* t = RunningScanThread;
    if (!t || !t->DriveList || ScanState.CurrentDrive < 0 || size_t(ScanState.CurrentDrive) >= t->DriveList->size())
        return nullptr;
    return &(*t->DriveList)[size_t(ScanState.CurrentDrive)];
}

bool AnalysisMode() { return RunningScanThread && RunningScanThread->Mode == "a"; }
bool FilesMode() { return RunningScanThread && RunningScanThread->Mode == "f"; }

// The live map of a drive being defragmented: copied at most this often.
constexpr uint32_t kMapRefreshMs = 250;
// Tick of the last live map copy; it is set when the defragment phase begins, so MoveCallback
// waits a full interval before the next copy.
uint32_t LastMapTick = 0;

std::string CurrentRoot()
{
    const TDriveListItem* d = CurrentDriveItem();
    return d ? d->RootPath : std::string();
}

// A callback never lets an exception reach the engine.
template <class F>
void Safely(F&& f) noexcept
{
    // Swallows every exception, so a failed log write, text conversion or publication leaves the
    // callback returning normally to the engine.
    try {
        f();
    } catch (...) {
    }
}

// A line that cannot be written is recorded by the log and skipped.
void Log(const std::string& text)
{
    Safely([&] { AppendDebugLog(text); });
}

// The shared tail of the move and analyze callbacks.
void Account(const EngineChar* itemText, bool full)
{
    // Percentage from the phase counters: 37 of 200 units gives 18.5, which rounds half to even to
    // 18; a zero total gives 0.
    ScanState.PhasePercent =
        ScanState.PhaseTotal != 0
            ? int32_t(RoundHalfEven(static_cast<long double>(ScanState.PhaseProgress) / ScanState.PhaseTotal * 100))
            : 0;
    if (itemText)
        ScanState.ItemText = vtengine::Utf8FromUtf16(itemText);
    // Partial accounting updates only the percentage and item text, leaving OverallDone and the
    // refresh alone.
    if (!full)
        return;
    // OverallDone grows only by progress not yet added: PhaseCounted holds what was added already,
    // so progress 120 after 100 adds 20.
    ScanState.OverallDone += ScanState.PhaseProgress - ScanState.PhaseCounted;
    ScanState.PhaseCounted = ScanState.PhaseProgress;
    const uint32_t now = TickCount();
    // Unsigned tick difference keeps the 50 ms throttle right across the wrap; the refresh blocks
    // this worker until the main thread has run it.
    if (uint32_t(now - ScanState.LastRefreshTick) >= 50) {
        ScanState.LastRefreshTick = now;
        if (TScanThread* t = RunningScanThread)
            t->RefreshProgressOnMain();
    }
}

} // namespace

// Zone phases name the zone one-based: zone 0 gives "Zone 1: Sort".
std::string PhaseNameOf(int32_t code, int32_t zone)
{
    switch (code) {
    case 1: return "Analyze";
    case 2: return "Defragmentation";
    case 3: return "ForcedFill";
    case 4: return "Zone " + std::to_string(uint32_t(zone + 1)) + ": Sort";
    case 5: return "Zone " + std::to_string(uint32_t(zone + 1)) + ": Fast Optimize";
    case 6: return "Move Up";
    case 7: return "Finished";
    case 8: return "Fixup";
    default: return std::string();
    }
}

void StatusCallback(EngineStatus* Status)
{
    Safely([&] {
        // Each status starts the phase counters afresh, before the null test, so even a status
        // with no data zeroes them.
        ScanState.PhaseTotal = 0;
        ScanState.PhaseProgress = 0;
        if (!Status)
            return;
        ScanState.PhaseName = PhaseNameOf(Status->PhaseCode, Status->ZoneIndex);
        Log(ScanState.PhaseName);
        // The map is copied at the start of the defragment phase only for a watched drive;
        // LastMapTick then throttles the copies made during moves.
        if (Status->PhaseCode == kPhaseDefragment && DriveInsights().Watched(CurrentRoot())) {
            DriveInsights().PublishMap(CurrentRoot(), Status, true);
            LastMapTick = TickCount();
        }
        // The final map and the fragmented-file list are published only from a real pass, never
        // from the counting pass.
        if (Status->PhaseCode == kPhaseFinished && !ScanState.CountingPass) {
            DriveInsights().PublishMap(CurrentRoot(), Status, false);
            DriveInsights().PublishFiles(CurrentRoot(), Status->ItemRoot);
        }
        if (Status->PhaseCode == kPhaseFinished) {
            ScanState.PhaseFinishedSeen = true;
            ScanState.DefragRefused = Status->DefragRefused;
            // What the pass did in place of moving files (a solid-state drive).
            if (TDriveListItem* drive = CurrentDriveItem(); drive && !AnalysisMode()) {
                drive->TrimOutcome = Status->TrimOutcome;
                drive->TrimmedBytes = Status->TrimmedBytes;
            }
            // The report gets the current drive item, which is null when no drive is current.
            WriteAnalysisReport(Status, AnalysisMode(), CurrentDriveItem());
        }
    });
}

void MoveCallback(EngineItem* Item, int64_t Clusters, int64_t Source, int64_t Target)
{
    Safely([&] {
        // Format fills the placeholders from the list in order; a single cluster takes the
        // singular text.
        ScanState.ActivityText = Clusters == 1 ? Format("Moving 1 cluster from %d to %d.", {Source, Target})
                                               : Format("Moving %d clusters from %d to %d.", {Clusters, Source, Target});
        // In files mode each moved item is marked Defragmented under its raw path; a later debug
        // message about the same path replaces that outcome.
        if (FilesMode() && Item && Item->RawPath)
            RunningScanThread->FileOutcomes[Item->RawPath] = "Defragmented";
        const uint32_t now = TickCount();
        // While moves go on, a watched drive's map is published again at most every 250 ms; the
        // tick test comes before the Watched lookup.
        if (uint32_t(now - LastMapTick) >= kMapRefreshMs && DriveInsights().Watched(CurrentRoot())) {
            LastMapTick = now;
            DriveInsights().PublishMap(CurrentRoot(), nullptr, true);
        }
        // Moves always account fully, so OverallDone also advances during a defragmentation.
        Account(Item ? Item->PathText : nullptr, true);
    });
}

void AnalyzeCallback(EngineStatus* Status, EngineItem* Item)
{
    Safely([&] {
        // Until the engine has counted a file, the line names the mask step instead of showing
        // zero counts.
        ScanState.ActivityText =
            Status && Status->FileCount != 0
                ? Format("Files %d, Directories %d, Clusters %d", {Status->FileCount, Status->FolderCount, Status->ItemClusters})
                : std::string("Applying Exclude and SpaceHogs masks");
        // During the counting pass only the percentage and item name change; OverallDone is left
        // for the main pass to fill.
        Account(Item ? Item->NameText : nullptr, !ScanState.CountingPass);
    });
}

void DebugCallback(int32_t Level, EngineItem* Item, const EngineChar* Text)
{
    Safely([&] {
        // Messages above DebugLevelLimit are dropped whole, outcome parsing included.
        if (Level > DebugLevelLimit)
            return;
        if (FilesMode() && Text) {
            // Each named file's outcome, in the engine's words.
            const std::string message = vtengine::Utf8FromUtf16(Text);
            const std::string notDone = "not defragmented: ";
            // A "skipped: " message names its item, so the reason after the nine-character prefix
            // is stored under that item's raw path.
            if (Item && Item->RawPath && message.rfind("skipped: ", 0) == 0)
                RunningScanThread->FileOutcomes[Item->RawPath] = "Skipped: " + message.substr(9);
            else if (message.rfind(notDone, 0) == 0) {
                // The path sits in the text: "not defragmented: /a/b: in use" has its last ": " at
                // 22, giving path "/a/b" and reason "in use". With no further ": ", rfind finds
                // the prefix's own at 16, and the test skips it, as it does an empty path.
                const size_t colon = message.rfind(": ");
                if (colon > notDone.size())
                    RunningScanThread->FileOutcomes[message.substr(notDone.size(), colon - notDone.size())] =
                        "Not defragmented: " + message.substr(colon + 2);
            }
        }
        // The item's path goes to the log ahead of the message text.
        if (Item && Item->PathText)
            AppendDebugLog("%s\\n  ", {vtengine::Utf8FromUtf16(Item->PathText)});
        if (Text)
            Log(vtengine::Utf8FromUtf16(Text));
    });
}

void TextCallback(const EngineChar* Text)
{
    if (Text)
        Log(vtengine::Utf8FromUtf16(Text));
}

void ProgressCallback(EngineStatus* Status)
{
    Safely([&] {
        TScanThread* t = RunningScanThread;
        // A stop asked of the thread reaches the engine from here, its regular progress report.
        if (t && t->Terminated()) {
            StopJkDefrag(&EngineRunState, 1000);
            return;
        }
        if (!Status)
            return;
        ScanState.PhaseProgress = Status->WorkDone;
        ScanState.PhaseTotal = Status->WorkTotal;
        TDriveListItem* drive = CurrentDriveItem();
        // The counting pass needs only the work total: the first report that has one stores it as
        // AnalysisTotal and stops the engine, and zeroing PhaseTotal keeps the later percentage at
        // 0.
        if (ScanState.CountingPass && ScanState.PhaseTotal > 0) {
            if (drive)
                drive->AnalysisTotal = ScanState.PhaseTotal;
            StopJkDefrag(&EngineRunState, 1000);
            ScanState.PhaseTotal = 0;
        }
        // Analysis and files runs update FragmentedFiles, and a defragmentation updates
        // DefragFragmentedFiles, so the grid's analysis count is kept.
        if (drive) {
            // A per-file pass ends with a fresh analysis of the whole drive.
            if (AnalysisMode() || FilesMode())
                drive->FragmentedFiles = Status->FragmentedItemCount;
            else
                drive->DefragFragmentedFiles = Status->FragmentedItemCount;
        }
    });
}

std::string FixResultText(const TDriveListItem& drive)
{
    // A TRIM outcome replaces the count of files fixed; with none, the cell shows FilesFixed.
    switch (drive.TrimOutcome) {
    case kTrimDone: return "0, trimmed " + FormatSize(drive.TrimmedBytes.Load());
    case kTrimNotSupported: return "TRIM not supported";
    case kTrimFailed: return "0, trim failed";
    default: return std::to_string(FilesFixed(drive));
    }
}

QString ShortenToWidth(const QString& text, int width, const std::function<int(const QString&)>& measure)
{
    const QString dots = QStringLiteral("...");
    // A text that fits together with the dots is returned whole, so a short text never gets dots.
    if (measure(text) + measure(dots) <= width)
        return text;
    // The split falls at half the length rounded half to even: 7 characters give 3.5, so 4,
    // leaving head 4 and tail 3.
    const int headLength = int(RoundHalfEven(text.size() / 2.0L));
    QString head = text.left(headLength), tail = text.mid(headLength);
    // Two characters off each side at a time, until it fits or nothing is left.
    while (measure(head + dots + tail) > width && (!head.isEmpty() || !tail.isEmpty())) {
        // Each side loses at most what it has, so an odd-length side reaches empty; with both
        // empty the result is only the dots, even if they are too wide.
        head.chop(std::min<qsizetype>(2, head.size()));
        tail.remove(0, std::min<qsizetype>(2, tail.size()));
    }
    return head + dots + tail;
}

void TScanThread::RefreshProgressOnMain()
{
    // Synchronize runs RefreshProgress on the main thread while this worker waits, the only time
    // the main thread reads ScanState.
    Synchronize([this] { RefreshProgress(); });
}

void TScanThread::ResetProgressView()
{
    if (!View)
        return;
    // The view starts with one blank row and nothing counted, so RowsAdded stays 0 until the first
    // drive row.
    View->ClearRows();
    View->InvalidateRows();
    View->SetCaption("Current operation:");
    View->SetDetail("Initializing...");
    View->SetGaugeProgress(0);
    View->SetGaugeMax(100);
}

void TScanThread::AddDriveRow()
{
    if (!View)
        return;
    // The row's object is the current drive's index; column 1 starts at 0 fragmented files, and
    // RefreshProgress updates it.
    View->AddRow(ScanState.CurrentDrive);
    View->SetLastRowText(1, "0");
    View->SelectLastRow();
    View->InvalidateRows();
    View->SetCaption(ScanState.CurrentDriveName + " in progress:");
}

void TScanThread::RefreshProgress()
{
    // A requested stop goes to the engine, and nothing is redrawn.
    if (Terminated()) {
        StopJkDefrag(&EngineRunState, 1000);
        return;
    }
    if (View) {
        // The item line shows as much of both ends of the item as fits.
        const QString item = ShortenToWidth(QString::fromStdString(ScanState.ItemText), View->DetailWidth(),
                                            [this](const QString& t) { return View->DetailTextWidth(t.toStdString()); });
        // ItemText keeps the shortened text, so the defragmentation detail line built below reuses
        // it.
        ScanState.ItemText = item.toStdString();
        View->SetDetail(ScanState.ItemText);
    }
    TDriveListItem* drive = CurrentDriveItem();
    // Once a drive row exists, its column 1 tracks the current drive's count of fragmented files.
    if (View && View->RowsAdded() > 0 && drive)
        View->SetLastRowText(1, std::to_string(drive->FragmentedFiles.Load()));
    int percent;
    // An analysis gauge covers all selected drives: OverallDone over the totals summed in the
    // counting pass, e.g. 150 of 600 gives 25. Other modes show the current phase's percentage.
    if (Mode == "a") {
        percent = ScanState.OverallTotal > 0
                      ? int(RoundHalfEven(static_cast<long double>(ScanState.OverallDone) / ScanState.OverallTotal * 100))
                      : 0;
    } else {
        if (View)
            View->SetDetail(ScanState.PhaseName + " - " + ScanState.ActivityText + " - " + ScanState.ItemText);
        percent = ScanState.PhasePercent;
    }
    // The gauge is set only when its value changes.
    if (View && percent != View->GaugeProgress())
        View->SetGaugeProgress(percent);
    if (View)
        View->InvalidateRows();
}

std::string RefusalCellText(int32_t refused)
{
    // Any refusal other than read-only shows as "Analysis only".
    return refused == kRefusedReadOnly ? "Read-only" : "Analysis only";
}

std::string RefusalReason(int32_t refused, const std::string& fileSystem)
{
    if (refused == kRefusedReadOnly)
        return "it is mounted read-only";
    return "its file system (" + (fileSystem.empty() ? std::string("unknown") : fileSystem) +
           ") can only be analysed; files are moved on ext4, xfs and btrfs";
}

namespace {
int32_t RunEngine(const TDriveListItem& drive, int32_t mode, const std::vector<std::string>* files = nullptr)
{
    // Runs one engine pass on the drive's root, converted to UTF-16, and blocks until the engine
    // returns; every callback fires on this thread during the call.
    const std::u16string root = vtengine::Utf16FromBytes(drive.RootPath);
    // The insights drop the last pass's items first, and the map throttle starts over for the new
    // pass.
    DriveInsights().BeginPass();
    LastMapTick = 0;
    int32_t result;
    if (files) {
        // Pointers are taken only once names is complete, since growing names could move the
        // strings' buffers; both vectors live until the engine returns.
        std::vector<std::u16string> names;
        for (const std::string& f : *files)
            names.push_back(vtengine::Utf16FromBytes(f));
        std::vector<const EngineChar*> pointers;
        for (const std::u16string& n : names)
            pointers.push_back(n.c_str());
        result = RunJkDefragFiles(root.c_str(), pointers.data(), int32_t(pointers.size()), &EngineRunState,
                                  StatusCallback, MoveCallback, AnalyzeCallback, DebugCallback, ProgressCallback,
                                  TextCallback, const_cast<const EngineChar**>(kEngineMessagePatterns));
    } else {
        result = RunJkDefrag2(root.c_str(), mode, 100, 1.0, nullptr, nullptr, &EngineRunState, &EngineAuxWord,
                              StatusCallback, MoveCallback, AnalyzeCallback, DebugCallback, ProgressCallback,
                              TextCallback, const_cast<const EngineChar**>(kEngineMessagePatterns));
    }
    // Whatever the result, the drive's map stops counting as live once the engine returns.
    DriveInsights().SetLive(drive.RootPath, false);
    return result;
}
} // namespace

void TScanThread::ExecuteFiles()
{
    TDriveList& drives = *DriveList;
    // An out-of-range FilesDrive ends the run with no row and no outcomes.
    if (FilesDrive < 0 || size_t(FilesDrive) >= drives.size())
        return;
    TDriveListItem& drive = drives[size_t(FilesDrive)];
    ScanState.CurrentDrive = FilesDrive;
    ScanState.CurrentDriveName = drive.DisplayName;
    ScanState.PhaseTotal = ScanState.PhaseCounted = ScanState.PhaseProgress = 0;
    Synchronize([this] { AddDriveRow(); });
    if (Terminated())
        return;
    ScanState.PhaseFinishedSeen = false;
    ScanState.DefragRefused = kRefusedNone;
    // All named files go to the engine together, in one pass on their drive.
    const int32_t result = RunEngine(drive, kModeDefragment, &Files);
    const bool finished = result == 0 && ScanState.PhaseFinishedSeen && !Terminated();
    // Every named file has an outcome: a file the engine said nothing of
    // was not reached (the pass stopped or failed first).
    for (const std::string& f : Files)
        if (!FileOutcomes.count(f))
            FileOutcomes[f] = finished && ScanState.DefragRefused == kRefusedNone
                                  ? "Defragmented"
                                  : ScanState.DefragRefused != kRefusedNone
                                        ? "Not defragmented: " + RefusalReason(ScanState.DefragRefused, drive.FileSystem)
                                        : std::string("Not defragmented: the pass did not finish");
    // Outcomes are logged in the map's order, sorted by raw path; a refused read-only drive, for
    // instance, gives each silent file "Not defragmented: it is mounted read-only".
    for (const auto& [file, outcome] : FileOutcomes)
        Log(file + ": " + outcome);
}

void TScanThread::Execute()
{
    // Set first, so the callbacks of every pass in this run see this thread's mode, drive list and
    // outcomes.
    RunningScanThread = this;
    Synchronize([this] { ResetProgressView(); });
    // Each run starts a fresh debug log.
    DeleteDebugLog();
    ScanState.LastRefreshTick = 0;
    ScanState.OverallTotal = 0;
    ScanState.OverallDone = 0;
    ScanState.CountingPass = false;
    if (Mode == "f") {
        ExecuteFiles();
        return;
    }
    TDriveList& drives = *DriveList;
    const bool analysis = Mode == "a";
    const int32_t engineMode = analysis ? kModeAnalyze : kModeDefragment;
    // Only this run's passes count as finished.
    for (TDriveListItem& d : drives) {
        d.DefragFinished = false;
        d.TrimOutcome = kTrimNone;
        d.TrimmedBytes = 0;
    }
    if (analysis) {
        // The counting pass runs in analyze mode only until ProgressCallback has each drive's work
        // total, so OverallTotal is known before the real analysis starts.
        ScanState.CountingPass = true;
        for (size_t i = 0; i < drives.size(); ++i) {
            ScanState.CurrentDrive = int32_t(i);
            // CurrentDrive is set before the Selected test, so a skipped drive also becomes
            // current for the moment.
            if (!drives[i].Selected)
                continue;
            ScanState.PhaseTotal = ScanState.PhaseCounted = ScanState.PhaseProgress = 0;
            if (Terminated())
                return;
            RunEngine(drives[i], kModeAnalyze);
            // Adds the AnalysisTotal the drive holds, which ProgressCallback sets only when the
            // engine reported a total.
            ScanState.OverallTotal += drives[i].AnalysisTotal.Load();
        }
    }
    ScanState.CountingPass = false;
    for (size_t i = 0; i < drives.size(); ++i) {
        ScanState.CurrentDrive = int32_t(i);
        if (!drives[i].Selected)
            continue;
        ScanState.PhaseTotal = ScanState.PhaseCounted = ScanState.PhaseProgress = 0;
        // The defragmentation's count of fragmented files starts at 0 for each drive;
        // ProgressCallback updates it during the pass.
        drives[i].DefragFragmentedFiles = 0;
        // Each analysis counts the drive's fragments afresh.
        if (analysis)
            drives[i].Fragments = 0;
        ScanState.CurrentDriveName = drives[i].DisplayName;
        // The row is added before the pass, so the refreshes during it write to this drive's row.
        Synchronize([this] { AddDriveRow(); });
        if (Terminated())
            return;
        ScanState.PhaseFinishedSeen = false;
        ScanState.DefragRefused = kRefusedNone;
        const int32_t result = RunEngine(drives[i], engineMode);
        if (!analysis) {
            // A pass counts only when the engine ran it to its end: no error,
            // the phase "Finished" reported, and no stop asked for.
            drives[i].DefragFinished = result == 0 && ScanState.PhaseFinishedSeen && !Terminated();
            const int64_t fixed = FilesFixed(drives[i]);
            // A refusal counts only from a finished pass; an unfinished one shows its result text.
            const int32_t refused = drives[i].DefragFinished ? ScanState.DefragRefused : kRefusedNone;
            std::string cell = FixResultText(drives[i]);
            if (refused != kRefusedNone && drives[i].TrimOutcome == kTrimNone) {
                // The drive was only analysed: the row and the log say why.
                cell = RefusalCellText(refused);
                Log(drives[i].DisplayName + ": not defragmented: " + RefusalReason(refused, drives[i].FileSystem));
            } else if (drives[i].TrimOutcome == kTrimNone && fixed == 0 && drives[i].FragmentedFiles.Load() > 0) {
                Log(drives[i].DisplayName + ": not defragmented, " +
                    std::to_string(drives[i].FragmentedFiles.Load()) + " fragmented files remain" +
                    (drives[i].DefragFinished ? "" : " (the pass did not finish)"));
            }
            // The drive's row is still the last one, so its column 2 takes the result.
            Synchronize([this, cell] {
                if (View)
                    View->SetLastRowText(2, cell);
            });
        }
    }
    // A stopped analysis (the program is ending) reports nothing.
    if (analysis && !Terminated()) {
        // The count: the selected drives' fragments after their main pass.
        int32_t count = 0;
        // Each selected drive's count is cut to its low 32 bits before it is added.
        for (const TDriveListItem& d : drives)
            if (d.Selected)
                count += int32_t(uint32_t(uint64_t(d.Fragments.Load())));
        // Statistics go out only when settings and a sender are both set.
        if (Settings && UsageStatisticsSender)
            UsageStatisticsSender(count, *Settings);
    }
}
