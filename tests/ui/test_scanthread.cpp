// The scan thread and the engine's callbacks, with a scripted fake engine;
// the worker shows its pass through the main window's progress view over
// real controls, and, where the order of its calls matters, through a
// recording view.

#include "controls/cm_LSVGauges.h"
#include "core/uDebugLog.h"
#include "scan/uDriveInsight.h"
#include "scan/uScanThread.h"
#include "fakes/FakeEngine.h"
#include "fakes/EventLoop.h"
#include "fakes/RecordingProgressView.h"
#include "fakes/TempHome.h"
#include "net/uServices.h"
#include "toolkit/Grids.h"
#include "toolkit/StdCtrls.h"
#include "ui/uWorkerViews.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads the debug log at DebugLogPath(), which follows the folder that SetUp or the test last gave
// SetDebugLogFolder.
std::string ReadLog() { return TempHome::Read(DebugLogPath()); }

// The display name is "Disk " plus the root. For example, Drive("/data", true) shows as "Disk
// /data", which the caption check after an analysis expects as "Disk /data in progress:".
TDriveListItem Drive(const char* root, bool selected)
{
    TDriveListItem d;
    d.RootPath = root;
    d.DisplayName = std::string("Disk ") + root;
    d.Selected = selected;
    return d;
}

// One fragmented item (3 fragments) in the finished tree.
void FinishWithOneFragmentedItem(FakeEngineCall& c)
{
    // Static, so every call of this script points PathText and NameText at one buffer that
    // outlives the call.
    static const std::u16string path = u"/x/file";
    EngineItem item{};
    item.PathText = path.c_str();
    item.NameText = path.c_str();
    item.Fragments = 3;
    item.ClusterCount = 9;
    // 36864 bytes are the 9 clusters at the 4096-byte cluster size that the finished status gives
    // below.
    item.ByteSize = 36864;
    EngineStatus s{};
    s.PhaseCode = kPhaseAnalyze;
    // The status callback with the analyze phase is what puts the " Analyze" line into the log,
    // which the analysis test looks for.
    c.status(&s);
    // The pre-pass keeps this as the drive's AnalysisTotal, which the analysis test expects to be
    // 100.
    s.WorkTotal = 100;
    // Four steps of 25 bring WorkDone to the total of 100. The loop checks Stopped() before each
    // step, so a terminated thread cuts the pass short.
    for (int i = 1; i <= 4 && !c.Stopped(); ++i) {
        s.WorkDone = i * 25;
        s.FragmentedItemCount = 1;
        s.FileCount = i;
        c.progress(&s);
        c.analyze(&s, &item);
    }
    // A stopped pass returns before the finished status, so no report is written for it.
    if (c.Stopped())
        return;
    s.PhaseCode = kPhaseFinished;
    // The finished status hands over the tree root with the one item. The report's "These items
    // are still fragmented:" section comes from it.
    s.ItemRoot = &item;
    s.ClusterBytes = 4096;
    s.VolumeClusters = 1000;
    c.status(&s);
}

// Each test runs against a page progress view built over a real grid, two labels and a gauge. The
// log goes into a temporary home, and the statistics sends are recorded instead of going out.
class ScanThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test logs into its own temporary home, so ReadLog sees only this test's lines.
        SetDebugLogFolder(home.Path());
        // The fake engine's state is global, so the calls and script left by an earlier test are
        // cleared here.
        fakeengine::Calls.clear();
        fakeengine::Script = nullptr;
        statsSent.clear();
        // Statistics land in statsSent, and TearDown puts the real sender back through
        // SendUsageStatisticsDefault.
        UsageStatisticsSender = [this](int32_t count, const TSettings&) { statsSent.push_back(count); };
        grid = std::make_unique<TStringGrid>(nullptr);
        grid->SetColCount(2);
        caption = std::make_unique<TLabel>(nullptr);
        detail = std::make_unique<TLabel>(nullptr);
        // Auto-size is off and the label is fixed at 690 pixels, so text fitted to the detail line
        // has a stable width to fit into.
        detail->SetAutoSize(false);
        detail->SetBounds(0, 0, 690, 16);
        gauge = std::make_unique<TLSVGauge>(nullptr);
        pageView = std::make_unique<TScanProgressView>(grid.get(), caption.get(), detail.get(), gauge.get());
        // Tests that need the order of calls point view at a RecordingProgressView before calling
        // Run.
        view = pageView.get();
    }
    void TearDown() override
    {
        SetDebugLogFolder("");
        fakeengine::Script = nullptr;
        // Restores the real sender, so later tests that set no sender of their own do not push
        // into a freed fixture's vector.
        UsageStatisticsSender = SendUsageStatisticsDefault;
    }
    // Runs one pass and waits for its completion handler.
    void Run(const std::string& mode, const std::function<void(TScanThread&)>& during = nullptr)
    {
        // FreeOnTerminate means the thread deletes itself. The test must not touch t after the
        // completion handler, and anything it wants from the thread is read inside OnTerminate.
        auto* t = new TScanThread;
        t->Mode = mode;
        t->View = view;
        t->DriveList = &drives;
        t->Settings = &settings;
        t->FreeOnTerminate = true;
        bool done = false;
        // The handler captures done by reference, and PumpUntil runs the event loop until the
        // handler has set it.
        t->OnTerminate = [&](QObject*) { done = true; };
        // current lets a script call Terminate on the running thread. It is reset afterwards
        // because the thread has freed itself by then.
        current = t;
        // The hook sees the thread before Start, while its fields can still be changed.
        if (during)
            during(*t);
        t->Start();
        ASSERT_TRUE(PumpUntil([&] { return done; })) << "the completion handler ran";
        current = nullptr;
    }
    // A function with the sender's signature that forwards to SendUsageStatistics, so TearDown can
    // restore the real sender.
    static void SendUsageStatisticsDefault(int32_t count, const TSettings& s) { SendUsageStatistics(count, s); }

    TempHome home;
    TDriveList drives;
    TSettings settings;
    std::vector<int32_t> statsSent;
    std::unique_ptr<TStringGrid> grid;
    std::unique_ptr<TLabel> caption, detail;
    std::unique_ptr<TLSVGauge> gauge;
    std::unique_ptr<TScanProgressView> pageView;
    // The view the next run shows through: the page's, unless a test records.
    IProgressView* view = nullptr;
    TScanThread* current = nullptr;
};

} // namespace

TEST(Callbacks, Texts)
{
    // With no running thread, the callbacks are called directly and their text is read back from
    // the shared ScanState.
    RunningScanThread = nullptr;
    // One cluster gives the singular "cluster", and eight give "clusters".
    MoveCallback(nullptr, 1, 100, 200);
    EXPECT_EQ(ScanState.ActivityText, "Moving 1 cluster from 100 to 200.");
    MoveCallback(nullptr, 8, 100, 200);
    EXPECT_EQ(ScanState.ActivityText, "Moving 8 clusters from 100 to 200.");
    EngineStatus s{};
    s.FileCount = 12;
    s.FolderCount = 3;
    s.ItemClusters = 4567;
    AnalyzeCallback(&s, nullptr);
    EXPECT_EQ(ScanState.ActivityText, "Files 12, Directories 3, Clusters 4567");
    // A null status gives the mask-applying text. A status with zero files, below, gives the same
    // text.
    AnalyzeCallback(nullptr, nullptr);
    EXPECT_EQ(ScanState.ActivityText, "Applying Exclude and SpaceHogs masks");
    s.FileCount = 0;
    AnalyzeCallback(&s, nullptr);
    EXPECT_EQ(ScanState.ActivityText, "Applying Exclude and SpaceHogs masks");
    // The second argument picks the zone: 0 gives "Zone 1" and 2 gives "Zone 3". The unknown phase
    // code 9 gives an empty name.
    EXPECT_EQ(PhaseNameOf(4, 0), "Zone 1: Sort");
    EXPECT_EQ(PhaseNameOf(5, 2), "Zone 3: Fast Optimize");
    EXPECT_EQ(PhaseNameOf(9, 0), "");
    // Every callback tolerates null arguments.
    StatusCallback(nullptr);
    ProgressCallback(nullptr);
    // Nothing is asserted for these calls: the test passes if none of them crashes.
    DebugCallback(0, nullptr, nullptr);
    TextCallback(nullptr);
}

TEST(Callbacks, DebugLevelsAndEngineTexts)
{
    TempHome home;
    SetDebugLogFolder(home.Path());
    const std::u16string path = u"/data/file";
    EngineItem item{};
    item.PathText = path.c_str();
    // Level 2 messages do not reach the log. Levels 1 and 0 do, as the finds below check.
    DebugCallback(2, &item, u"dropped");
    // The "%d" has no argument behind it, and the log is expected to hold it unchanged.
    DebugCallback(1, &item, u"kept %d");
    DebugCallback(0, nullptr, u"zero");
    TextCallback(u"100% done");
    EngineStatus s{};
    s.PhaseCode = 9;
    // Phase 9 has no name, so the status line holds only the time and a blank.
    StatusCallback(&s);
    const std::string log = ReadLog();
    EXPECT_EQ(log.find("dropped"), std::string::npos);
    EXPECT_NE(log.find(" /data/file\\n  \r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" kept %d\r\n"), std::string::npos);
    EXPECT_NE(log.find(" zero\r\n"), std::string::npos);
    EXPECT_NE(log.find(" 100% done\r\n"), std::string::npos);
    EXPECT_NE(log.find(std::string(" \r\n")), std::string::npos) << "an empty phase name: the time and a blank";
    SetDebugLogFolder("");
}

TEST(Callbacks, RefreshAtMostEvery50Milliseconds)
{
    uint32_t now = 1000;
    // A controllable clock. The test sets TickCount back to a constant 0 at its end, so later
    // tests start from a fixed tick.
    TickCount = [&] { return now; };
    RunningScanThread = nullptr;
    ScanState = TScanState();
    // LastRefreshTick of 0 makes the callback at tick 1000 the first of the run, so it refreshes.
    ScanState.LastRefreshTick = 0;
    MoveCallback(nullptr, 1, 1, 2);
    EXPECT_EQ(ScanState.LastRefreshTick, 1000u) << "the first callback of a run refreshes";
    // 1010 minus 1000 is 10 ms, which is under 50 ms, so there is no refresh.
    now += 10;
    MoveCallback(nullptr, 1, 1, 2);
    EXPECT_EQ(ScanState.LastRefreshTick, 1000u) << "10 ms later: no refresh";
    // 1050 minus 1000 is exactly 50 ms, and this counts as due: the gap is inclusive.
    now += 40;
    MoveCallback(nullptr, 1, 1, 2);
    EXPECT_EQ(ScanState.LastRefreshTick, 1050u);
    // The phase percentage is not clamped.
    ScanState.PhaseTotal = 200;
    // 250 of 200 gives 125 percent.
    ScanState.PhaseProgress = 250;
    MoveCallback(nullptr, 1, 1, 2);
    EXPECT_EQ(ScanState.PhasePercent, 125);
    // A zero phase total yields 0 percent rather than a division by zero.
    ScanState.PhaseTotal = 0;
    MoveCallback(nullptr, 1, 1, 2);
    EXPECT_EQ(ScanState.PhasePercent, 0);
    TickCount = [] { return uint32_t(0); };
}

TEST(Callbacks, PrePassAnalyzeCallbacksLeaveTheTotalsAlone)
{
    RunningScanThread = nullptr;
    ScanState = TScanState();
    // CountingPass marks the pre-pass, which only learns the work total.
    ScanState.CountingPass = true;
    ScanState.PhaseProgress = 40;
    ScanState.LastRefreshTick = 0;
    TickCount = [] { return uint32_t(5000); };
    // During the pre-pass, PhaseProgress of 40 is not added to OverallDone and the tick is not
    // stored.
    AnalyzeCallback(nullptr, nullptr);
    EXPECT_EQ(ScanState.OverallDone, 0);
    EXPECT_EQ(ScanState.PhaseCounted, 0);
    EXPECT_EQ(ScanState.LastRefreshTick, 0u) << "no refresh during the pre-pass";
    ScanState.CountingPass = false;
    // Once counting ends, the same call adds the 40 to OverallDone.
    AnalyzeCallback(nullptr, nullptr);
    EXPECT_EQ(ScanState.OverallDone, 40);
    TickCount = [] { return uint32_t(0); };
}

TEST(Shorten, KeepsBothEndsAndEndsOnNarrowLabels)
{
    // Seven pixels per character, so a width of 140 holds at most 20 characters, the three dots
    // included.
    auto measure = [](const QString& t) { return int(t.size()) * 7; };
    EXPECT_EQ(ShortenToWidth("short", 100, measure), "short");
    const QString longText = "/home/user/a/very/long/path/to/some/file.txt";
    const QString s = ShortenToWidth(longText, 140, measure);
    EXPECT_LE(measure(s), 140);
    EXPECT_TRUE(s.contains("..."));
    // Whatever stands before the dots is a prefix of the text, and whatever stands after them is a
    // suffix.
    EXPECT_TRUE(longText.startsWith(s.section("...", 0, 0)));
    EXPECT_TRUE(longText.endsWith(s.section("...", 1)));
    // Width 5 is narrower than the 21 pixels of "...", and the result is the dots alone.
    EXPECT_EQ(ShortenToWidth(longText, 5, measure), "...") << "narrower than the dots: stops with nothing left";
}

TEST_F(ScanThreadTest, AnalysisRunsThePrePassThenEveryTickedDrive)
{
    // Only the ticked drives reach the engine. The expected calls are mode 0 for "/" and "/data"
    // in the pre-pass, then the same pair again in the analysis itself.
    drives = {Drive("/", true), Drive("/skip", false), Drive("/data", true)};
    // The count left from an earlier analysis. The analysis must replace it, not add to it.
    drives[2].Fragments = 40; // from an earlier analysis
    fakeengine::Script = FinishWithOneFragmentedItem;
    // Each tick is 100 ms after the last, more than the 50 ms gap, so every callback refreshes.
    TickCount = [] { static uint32_t t = 0; return t += 100; };
    Run("a");
    EXPECT_EQ(fakeengine::Calls, (std::vector<std::string>{"0 /", "0 /data", "0 /", "0 /data"}));
    EXPECT_EQ(drives[0].AnalysisTotal.Load(), 100);
    EXPECT_EQ(drives[0].FragmentedFiles.Load(), 1);
    EXPECT_EQ(drives[2].Fragments.Load(), 3) << "counted afresh, not added to the earlier 40";
    // 6 is the 3 fragments of each of the two analysed drives.
    EXPECT_EQ(statsSent, (std::vector<int32_t>{6}));
    // Tag counts the rows added: one for each ticked drive.
    EXPECT_EQ(grid->Tag, 2);
    // Row 1 belongs to drive index 2.
    EXPECT_EQ(grid->Object(0, 1), 2);
    EXPECT_EQ(grid->Cell(1, 1), "1");
    EXPECT_EQ(grid->Row(), 1) << "the new row is selected";
    // The overall total of 200 is fully done, so the gauge stands at 100.
    EXPECT_EQ(gauge->Progress(), 100);
    EXPECT_EQ(caption->Caption(), "Disk /data in progress:");
    const std::string log = ReadLog();
    EXPECT_NE(log.find(" Analyze\r\n"), std::string::npos);
    EXPECT_NE(log.find(" Finished\r\n"), std::string::npos);
    EXPECT_NE(log.find("These items are still fragmented:"), std::string::npos);

    // A second analysis shows the same counts, not doubled ones.
    Run("a");
    EXPECT_EQ(drives[2].Fragments.Load(), 3);
    EXPECT_EQ(statsSent.back(), 6);
    TickCount = [] { return uint32_t(0); };
}

// What a fix shows, in order: the emptied view, the drive's row, and per
// refresh the item fitted to its line, the drive's count, the phase line and
// the gauge only when its value changes; the fixed count when the drive is
// done.
TEST_F(ScanThreadTest, AFixShowsItsStepsInOrder)
{
    RecordingProgressView recorder;
    // The detail line is narrow, so the long path gets shortened with dots.
    recorder.DetailPixels = 140;
    view = &recorder;
    drives = {Drive("/", true)};
    // The seven fragmented files are the earlier analysis's finding. A fix reports how many of
    // them are gone.
    drives[0].FragmentedFiles = 7;
    fakeengine::Script = [](FakeEngineCall& c) {
        static const std::u16string path = u"/home/user/a/very/long/path/to/some/file.txt";
        EngineItem item{};
        item.PathText = path.c_str();
        EngineStatus s{};
        s.PhaseCode = kPhaseDefragment;
        c.status(&s);
        s.WorkTotal = 4;
        s.WorkDone = 1;
        // 7 found minus 2 left gives the "cell 2 5" shown at the end.
        s.FragmentedItemCount = 2; // still fragmented
        // The same progress twice.
        for (int i = 0; i < 2; ++i) {
            c.progress(&s);
            c.move(&item, 1, 10, 20);
        }
        s.PhaseCode = kPhaseFinished;
        c.status(&s);
    };
    // 100 ms between ticks, so each of the two progress calls refreshes.
    TickCount = [] { static uint32_t t = 0; return t += 100; };
    Run("d");
    const std::string item = "detail /home/us...file.txt";
    const std::string phase = "detail Defragmentation - Moving 1 cluster from 10 to 20. - /home/us...file.txt";
    EXPECT_EQ(recorder.Calls, (std::vector<std::string>{
                                  // ResetProgressView
                                  "clear rows", "repaint", "caption Current operation:", "detail Initializing...",
                                  "gauge 0", "gauge max 100",
                                  // AddDriveRow
                                  "add row 0", "cell 1 0", "select last row", "repaint",
                                  "caption Disk / in progress:",
                                  // RefreshProgress, twice
                                  item, "cell 1 7", phase, "gauge 25", "repaint",
                                  item, "cell 1 7", phase, "repaint",
                                  // the drive's pass is done: 7 found, 2 left
                                  "cell 2 5"}));
    TickCount = [] { return uint32_t(0); };
}

TEST_F(ScanThreadTest, AFixOnSolidStateDrivesShowsTheTrimInsteadOfFilesFixed)
{
    RecordingProgressView recorder;
    view = &recorder;
    // Each drive starts with 4 fragmented files from an analysis.
    drives = {Drive("/ssd", true), Drive("/old-ssd", true), Drive("/hdd", true)};
    for (TDriveListItem& d : drives)
        d.FragmentedFiles = 4;
    // The engine trims the first, finds that the second takes no discards,
    // and defragments the third.
    fakeengine::Script = [](FakeEngineCall& c) {
        EngineStatus s{};
        s.PhaseCode = kPhaseAnalyze;
        c.status(&s);
        s.FragmentedItemCount = 4;
        c.progress(&s);
        if (c.root == "/ssd") {
            s.TrimOutcome = kTrimDone;
            // 3 << 20 is 3145728 bytes, which the row shows as "3 MB".
            s.TrimmedBytes = 3 << 20;
            c.debug(0, nullptr, u"Trimmed 3145728 bytes of free space on /ssd.");
        } else if (c.root == "/old-ssd") {
            s.TrimOutcome = kTrimNotSupported;
            c.debug(1, nullptr, u"TRIM not supported: the device of /old-ssd accepts no discards; nothing was changed.");
        } else {
            // The third drive is left with 1 of its 4, so 3 count as fixed.
            s.FragmentedItemCount = 1;
            c.progress(&s);
        }
        s.PhaseCode = kPhaseFinished;
        c.status(&s);
    };
    Run("d");
    std::vector<std::string> results;
    // Only the calls that set the second cell, one per drive, are kept.
    for (const std::string& call : recorder.Calls)
        if (call.rfind("cell 2 ", 0) == 0)
            results.push_back(call);
    EXPECT_EQ(results, (std::vector<std::string>{"cell 2 0, trimmed 3 MB", "cell 2 TRIM not supported", "cell 2 3"}));
    EXPECT_EQ(drives[0].TrimOutcome, kTrimDone);
    EXPECT_EQ(drives[0].TrimmedBytes.Load(), 3 << 20);
    EXPECT_EQ(FilesFixed(drives[0]), 0);
    EXPECT_EQ(FilesFixed(drives[1]), 0);
    EXPECT_EQ(FilesFixed(drives[2]), 3);
    const std::string log = ReadLog();
    EXPECT_NE(log.find("Trimmed 3145728 bytes of free space on /ssd."), std::string::npos) << log;
    EXPECT_NE(log.find("TRIM not supported"), std::string::npos) << log;
    // A trimmed drive is no defragmentation that failed.
    EXPECT_EQ(log.find("not defragmented"), std::string::npos) << log;

    // The next Fix starts from nothing: a drive now defragmented shows files.
    fakeengine::Script = [](FakeEngineCall& c) {
        EngineStatus s{};
        s.PhaseCode = kPhaseFinished;
        c.status(&s);
    };
    Run("d");
    EXPECT_EQ(drives[0].TrimOutcome, kTrimNone);
    EXPECT_EQ(FixResultText(drives[0]), "4");
}

TEST_F(ScanThreadTest, AZeroOverallTotalKeepsTheGaugeAtZero)
{
    drives = {Drive("/", true)};
    // The engine never reports a work total: nothing to measure progress by.
    fakeengine::Script = [](FakeEngineCall& c) {
        // WorkDone is set but WorkTotal stays 0. AnalysisTotal remains 0 and the gauge is not
        // moved, rather than divided by zero.
        EngineStatus s{};
        s.WorkDone = 5;
        s.FileCount = 1;
        c.progress(&s);
        c.analyze(&s, nullptr);
    };
    TickCount = [] { static uint32_t t = 0; return t += 100; };
    Run("a");
    EXPECT_EQ(drives[0].AnalysisTotal.Load(), 0);
    EXPECT_EQ(gauge->Progress(), 0);
    TickCount = [] { return uint32_t(0); };
}

TEST_F(ScanThreadTest, NoTickedDriveStillSendsTheStatistics)
{
    // With no drive ticked, the engine is never called. A statistics count of 0 is still sent, no
    // row is added, and the detail line keeps "Initializing...".
    drives = {Drive("/", false)};
    Run("a");
    EXPECT_TRUE(fakeengine::Calls.empty());
    EXPECT_EQ(statsSent, (std::vector<int32_t>{0}));
    EXPECT_EQ(grid->Tag, 0);
    EXPECT_EQ(detail->Caption(), "Initializing...");
}

TEST_F(ScanThreadTest, StopDuringThePrePassEndsTheRun)
{
    drives = {Drive("/", true), Drive("/data", true)};
    // The first engine call stops the thread, and the run makes no second call.
    fakeengine::Script = [this](FakeEngineCall&) { current->Terminate(); };
    Run("a");
    EXPECT_EQ(fakeengine::Calls.size(), 1u);
    EXPECT_EQ(grid->Tag, 0) << "no rows";
    EXPECT_TRUE(statsSent.empty()) << "no statistics";
}

TEST_F(ScanThreadTest, StopDuringAMainPassGivesTheNextDriveItsRow)
{
    drives = {Drive("/", true), Drive("/data", true), Drive("/more", true)};
    // Only a defragmenting call stops the thread.
    fakeengine::Script = [this](FakeEngineCall& c) {
        if (c.mode == kModeDefragment) {
            current->Terminate();
            EngineStatus s{};
            c.progress(&s); // the engine learns of the stop here
            EXPECT_TRUE(c.Stopped());
        }
    };
    Run("d");
    // The one expected call is mode 2 for "/", with no analysis calls before it.
    EXPECT_EQ(fakeengine::Calls, (std::vector<std::string>{"2 /"}));
    // Tag 2 is the stopped drive's row plus the next drive's. The second row's count cell reads
    // "0".
    EXPECT_EQ(grid->Tag, 2) << "the next drive got its row";
    EXPECT_EQ(grid->Cell(1, 1), "0");
    EXPECT_TRUE(statsSent.empty());
}

TEST_F(ScanThreadTest, AnAnalysisStoppedDuringItsLastDriveSendsNoStatistics)
{
    drives = {Drive("/", true)};
    fakeengine::Script = [this](FakeEngineCall& c) {
        // Stop only in the main pass, after the pre-pass has counted the drive.
        if (!ScanState.CountingPass)
            current->Terminate();
        FinishWithOneFragmentedItem(c);
    };
    Run("a");
    EXPECT_EQ(fakeengine::Calls.size(), 2u) << "the last drive's pass ran to its end";
    EXPECT_TRUE(statsSent.empty());
}

// A log that cannot be written costs only the log: the drives' counts, the
// grid and the statistics are those of a run whose log works, nothing is
// written through what sits at the log's name, and the run's failure names
// the path.
TEST_F(ScanThreadTest, AnUnwritableLogChangesNoCount)
{
    drives = {Drive("/", true), Drive("/skip", false), Drive("/data", true)};
    fakeengine::Script = FinishWithOneFragmentedItem;
    TickCount = [] { static uint32_t t = 0; return t += 100; };
    // What the user sees of a run: per drive its fragments and fragmented
    // files, then the statistics count and the grid's last count.
    auto counts = [&] {
        std::string c;
        for (const TDriveListItem& d : drives)
            c += std::to_string(d.Fragments.Load()) + "/" + std::to_string(d.FragmentedFiles.Load()) + " ";
        return c + "statistics " + (statsSent.empty() ? "none" : std::to_string(statsSent.back())) + " grid " +
               grid->Cell(1, grid->RowCount() - 1).toStdString();
    };
    Run("a");
    ASSERT_NE(ReadLog().find("These items are still fragmented:"), std::string::npos) << "the log works";
    ASSERT_EQ(DebugLogFailure(), "");
    const std::string withLog = counts();
    // Per drive: "/" 3/1, the unticked "/skip" 0/0, and "/data" 3/1. Statistics 6 is 3 plus 3, and
    // the last row reads 1.
    ASSERT_EQ(withLog, "3/1 0/0 3/1 statistics 6 grid 1");

    // The log sits in its own subfolder, so each case can plant something at its name or remove
    // the folder.
    const std::string folder = home.Path() + "/log", log = folder + "/debug.log", victim = home.Path() + "/victim";
    const struct {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a symbolic link to a file", [&] { ASSERT_EQ(symlink(victim.c_str(), log.c_str()), 0); }},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(log.c_str(), 0600), 0); }},
        {"a missing folder", [&] { std::filesystem::remove(folder); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Victim is rewritten and the folder recreated each time, so every case starts from the
        // same files.
        TempHome::Write(victim, "precious\n");
        std::filesystem::create_directories(folder);
        SetDebugLogFolder(folder);
        c.plant();
        // Cleared so that matching counts come from this run and not from the last one.
        for (TDriveListItem& d : drives)
            d.FragmentedFiles = 0;
        Run("a");
        EXPECT_EQ(counts(), withLog);
        // The failure starts with the fixed text and the log's full path. The reason after it is
        // not compared.
        EXPECT_EQ(DebugLogFailure().rfind("The debug log could not be written: " + log + ": ", 0), 0u)
            << DebugLogFailure();
        EXPECT_EQ(TempHome::Read(victim), "precious\n");
        // Logging goes back to the home, and the folder with whatever was planted is removed
        // before the next case.
        SetDebugLogFolder(home.Path());
        std::filesystem::remove_all(folder);
    }
    TickCount = [] { return uint32_t(0); };
}

TEST_F(ScanThreadTest, AWatchedDrivesMapFollowsTheMovesAtMostFourTimesASecondAndStopsWithThePass)
{
    drives = {Drive("/mnt/watched", true)};
    // As the engine keeps them: a name and its folder, no path text.
    static EngineItem folder{}, item{};
    folder.RawName = "/mnt/watched";
    folder.IsDirectory = 1;
    item.Folder = &folder;
    item.RawName = "big";
    item.ClusterCount = 40;
    // Four buckets of 10 clusters, every one fragmented, each naming item as its largest.
    fakeengine::Map.assign(4, EngineMapCell{});
    for (int i = 0; i < 4; ++i) {
        fakeengine::Map[size_t(i)].FirstCluster = i * 10;
        fakeengine::Map[size_t(i)].Clusters = 10;
        fakeengine::Map[size_t(i)].Kinds[kMapFragmented] = 10;
        fakeengine::Map[size_t(i)].State = kMapFragmented;
        fakeengine::Map[size_t(i)].Largest = &item;
    }
    // Static, so the capture-less TickCount lambda can read it.
    static uint32_t now = 0;
    TickCount = [] { return now; };
    std::vector<uint64_t> generations;
    std::vector<bool> live;
    fakeengine::Script = [&](FakeEngineCall& c) {
        EngineStatus s{};
        s.PhaseCode = kPhaseDefragment;
        s.ClusterBytes = 4096;
        c.status(&s); // the map as the moves begin
        // 20 moves 50 ms apart: one second, so at most four copies more.
        for (int i = 0; i < 20; ++i) {
            now += 50;
            // Each move turns one bucket from fragmented to contiguous.
            fakeengine::Map[size_t(i % 4)].Kinds[kMapFragmented] = 0;
            fakeengine::Map[size_t(i % 4)].Kinds[kMapContiguous] = 10;
            c.move(&item, 10, 0, 100);
            TDriveInsight d;
            // Snapshot is false until something has been published for the root. Live is recorded
            // once for each new generation.
            if (DriveInsights().Snapshot("/mnt/watched", d)) {
                if (generations.empty() || generations.back() != d.Generation)
                    live.push_back(d.Live);
                generations.push_back(d.Generation);
            }
        }
    };
    // The watch is taken before the run and given back after it, bracketing the pass that the test
    // observes.
    DriveInsights().Watch("/mnt/watched", 1);
    Run("d");
    DriveInsights().Watch("/mnt/watched", -1);
    TickCount = [] { return uint32_t(0); };
    // One snapshot was taken after each of the 20 moves.
    ASSERT_EQ(generations.size(), 20u);
    std::set<uint64_t> distinct(generations.begin(), generations.end());
    EXPECT_GE(distinct.size(), 4u); // the first map and the updates
    EXPECT_LE(distinct.size(), 5u);
    for (bool l : live)
        EXPECT_TRUE(l);
    TDriveInsight after;
    ASSERT_TRUE(DriveInsights().Snapshot("/mnt/watched", after));
    EXPECT_FALSE(after.Live); // the pass has ended
    // The pass's end published one more copy, this one no longer live.
    EXPECT_GT(after.Generation, generations.back());
    ASSERT_EQ(after.Buckets.size(), 4u);
    EXPECT_EQ(after.Buckets[0].State, kMapFragmented); // the state the engine gave
    ASSERT_GE(after.Buckets[0].Largest, 0);
    // The name joins the folder's raw name and the item's: "/mnt/watched" and "big".
    EXPECT_EQ(after.Names[size_t(after.Buckets[0].Largest)], "/mnt/watched/big");
    // Not watched: no copies during the moves.
    const uint64_t before = DriveInsights().Generation("/mnt/watched");
    fakeengine::Script = [](FakeEngineCall& c) {
        EngineItem i{};
        for (int k = 0; k < 5; ++k)
            c.move(&i, 1, 0, 1);
    };
    Run("d");
    EXPECT_EQ(DriveInsights().Generation("/mnt/watched"), before);
    fakeengine::Map.clear();
}

// Each copy names every bucket's largest file, also when that file changes
// from one copy to the next or a new pass brings other files, and a
// record put in its place (a test's, a tool's) starts the names afresh.
TEST(DriveInsights, EveryCopyNamesEachBucketsLargestFile)
{
    // Items as the engine keeps them: no path text, a name (here the
    // whole path, as the root item's is).
    static const char* const paths[] = {"/mnt/n/a", "/mnt/n/b", "/mnt/n/c"};
    // Static, with RawName pointing at static strings, so the published buckets never point at
    // freed items.
    static EngineItem items[3]{};
    for (int i = 0; i < 3; ++i)
        items[i].RawName = paths[i];
    // The names of the buckets' largest files in the drive's last copy.
    const auto named = [](std::initializer_list<const EngineItem*> largest) {
        std::vector<EngineMapCell> cells;
        for (const EngineItem* item : largest) {
            EngineMapCell c{};
            c.Clusters = 1;
            // The cell keeps a non-const pointer, while the list hands const ones.
            c.Largest = const_cast<EngineItem*>(item);
            cells.push_back(c);
        }
        DriveInsights().PublishBuckets("/mnt/n", cells, nullptr, true);
        TDriveInsight d;
        DriveInsights().Snapshot("/mnt/n", d);
        std::vector<std::string> names;
        for (const TMapCell& b : d.Buckets)
            names.push_back(b.Largest < 0 ? "-" : std::string(d.Names[size_t(b.Largest)]));
        return names;
    };
    using N = std::vector<std::string>;
    // Starts from a new pass, so no name kept by an earlier test is reused.
    DriveInsights().BeginPass();
    // One item that is largest in two buckets is named in both. A null pointer leaves its bucket
    // without a name.
    EXPECT_EQ(named({&items[0], &items[0], nullptr}), (N{"/mnt/n/a", "/mnt/n/a", "-"}));
    EXPECT_EQ(named({&items[1], &items[0], &items[2]}), (N{"/mnt/n/b", "/mnt/n/a", "/mnt/n/c"}));
    EXPECT_EQ(named({&items[0], nullptr, &items[2], &items[1]}), (N{"/mnt/n/a", "-", "/mnt/n/c", "/mnt/n/b"}));
    // A new pass: the same addresses may now be other files.
    DriveInsights().BeginPass();
    // Same address, new name. After BeginPass the new name must be read rather than the old one
    // kept.
    items[0].RawName = paths[2];
    EXPECT_EQ(named({&items[0], &items[1]}), (N{"/mnt/n/c", "/mnt/n/b"}));
    // A record put in place of the published one.
    DriveInsights().Put("/mnt/n", TDriveInsight{});
    EXPECT_EQ(named({&items[1], &items[0]}), (N{"/mnt/n/b", "/mnt/n/c"}));
    // Restores the name and begins a fresh pass for whatever runs next.
    items[0].RawName = paths[0];
    DriveInsights().BeginPass();
}

TEST_F(ScanThreadTest, DefragmentingChosenFilesGivesEachItsOutcome)
{
    // Neither drive is ticked. FilesDrive picks the second drive for the chosen files.
    drives = {Drive("/mnt/d", false), Drive("/mnt/e", false)};
    drives[1].FragmentedFiles = 3;
    std::vector<std::string> named;
    fakeengine::Script = [&](FakeEngineCall& c) {
        // Keeps the list of files the engine was handed.
        named = c.files;
        static const std::u16string a = u"/mnt/e/a", b = u"/mnt/e/b";
        static const std::string rawA = "/mnt/e/a", rawB = "/mnt/e/b";
        EngineItem ia{}, ib{};
        ia.PathText = a.c_str();
        ia.RawPath = rawA.c_str();
        ib.PathText = b.c_str();
        ib.RawPath = rawB.c_str();
        EngineStatus s{};
        s.PhaseCode = kPhaseDefragment;
        c.status(&s);
        // A file the engine moved counts as "Defragmented".
        c.move(&ia, 5, 1, 2);
        // A level 1 message about a file gives that file "Skipped:" and the rest of the text.
        c.debug(1, &ib, u"skipped: the file is in use: another program has it open for writing");
        // Here no item is given. The expected outcome puts this message under "/mnt/e/gone" and
        // keeps only the text after the path.
        c.debug(1, nullptr, u"not defragmented: /mnt/e/gone: No such file or directory");
        s.FragmentedItemCount = 2;
        c.progress(&s);
        s.PhaseCode = kPhaseFinished;
        c.status(&s);
    };
    std::map<std::string, std::string> outcomes;
    auto* t = new TScanThread;
    t->Mode = "f";
    t->Files = {"/mnt/e/a", "/mnt/e/b", "/mnt/e/gone"};
    t->FilesDrive = 1;
    t->View = view;
    t->DriveList = &drives;
    t->FreeOnTerminate = true;
    bool done = false;
    t->OnTerminate = [&](QObject*) {
        // The thread frees itself, so its outcomes are copied inside the completion handler.
        outcomes = t->FileOutcomes;
        done = true;
    };
    t->Start();
    ASSERT_TRUE(PumpUntil([&] { return done; }));
    // One engine call, for the chosen drive's root.
    EXPECT_EQ(fakeengine::Calls, (std::vector<std::string>{"files /mnt/e"}));
    EXPECT_EQ(named, (std::vector<std::string>{"/mnt/e/a", "/mnt/e/b", "/mnt/e/gone"}));
    EXPECT_EQ(outcomes, (std::map<std::string, std::string>{
                            {"/mnt/e/a", "Defragmented"},
                            {"/mnt/e/b", "Skipped: the file is in use: another program has it open for writing"},
                            {"/mnt/e/gone", "Not defragmented: No such file or directory"}}));
    EXPECT_EQ(drives[1].FragmentedFiles.Load(), 2); // the fresh analysis's count
    EXPECT_EQ(grid->Tag, 1);                        // one row, the drive's
    EXPECT_NE(ReadLog().find("/mnt/e/b: Skipped: the file is in use"), std::string::npos);
}
