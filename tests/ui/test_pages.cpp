// The main window's page flow: Scan Now, the results, Fix, Cancel, Back and
// the settings page, with the worker running a scripted engine; the health
// block and the painting of the progress and results grids.

#include "controls/cm_LSVGauges.h"
#include "core/uDebugLog.h"
#include "core/uFormat.h"
#include "scan/uScanThread.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeEngine.h"
#include "fakes/TempHome.h"
#include "app/uResources.h"
#include "app/uSplashForm.h"
#include "platform/Drives.h"
#include "toolkit/Application.h"
#include "toolkit/Timer.h"
#include "toolkit/ComCtrls.h"
#include "toolkit/Grids.h"
#include "toolkit/Image.h"
#include "toolkit/StdCtrls.h"
#include "ui/uMainForm.h"
#include "ui/uSecondaryForms.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QFontMetrics>
#include <QAccessible>
#include <QKeyEvent>
#include <QPainter>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <optional>

#include <gtest/gtest.h>

struct TMainFormTestAccess {
    // Every accessor dereferences the global MainForm, so a form must exist whenever one is
    // called.
    static TSettings& Settings() { return MainForm->Settings; }
    static TDriveList& DriveList() { return MainForm->DriveList; }
    static int ActivePage() { return MainForm->ActivePage; }
    static int DefragState() { return MainForm->DefragState; }
    static bool Busy() { return MainForm->Busy; }
    static bool Running() { return MainForm->ScanThread != nullptr; }
    static void StartAt(int page, int state)
    {
        // The form's own page and state fields are set first, so they agree with what ShowPage
        // then shows.
        MainForm->ActivePage = page;
        MainForm->DefragState = state;
        MainForm->ShowPage(page, state, true);
    }
    static int32_t& DriveCount() { return MainForm->DriveCount; }
    // Reloads the form's settings, and where they came from, from the settings store.
    static void ReadStoredSettings() { ReadSettings(MainForm->Settings, &MainForm->SettingsOrigin); }
};
using Access = TMainFormTestAccess;

namespace {


QImage Resource(const char* name)
{
    // Pictures are compared in ARGB32, so a resource is converted to that format after loading.
    QImage image(QStringLiteral(":/art/") + QString::fromLatin1(name));
    return image.convertToFormat(QImage::Format_ARGB32);
}

void PressKey(QWidget* target, int key)
{
    // Only a key press is sent, without a release; sendEvent delivers it at once rather than
    // queueing it.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
}

bool Shows(const TImage* image, const char* name)
{
    // Pixel-for-pixel equality with the resource once both are in the same format.
    return image->Picture().convertToFormat(QImage::Format_ARGB32) == Resource(name);
}

TDriveListItem Drive(const char* root, bool selected, int64_t fragmentedFiles = 0)
{
    TDriveListItem d;
    d.RootPath = root;
    d.DisplayName = std::string("Disk ") + root;
    d.TotalSizeText = "1.00 GB";
    d.Selected = selected;
    d.FragmentedFiles = fragmentedFiles;
    d.CheckState = kCheckStateNormal;
    return d;
}

// The engine's script: an analysis reports `found` fragmented files per
// drive; a defragmentation runs until it is stopped, then lingers for
// `linger` ms, as an engine finishing its current move would.
std::atomic<int> gFound{0};
std::atomic<int> gLingerMs{0};
std::atomic<int> gRemaining{0};
std::atomic<int> gResult{0};
void Script(FakeEngineCall& c)
{
    // Every call reports the analysis phase first; the work total of 10 lets an analysis report
    // itself complete with 10 done.
    EngineStatus s{};
    s.PhaseCode = kPhaseAnalyze;
    c.status(&s);
    s.WorkTotal = 10;
    if (c.mode == kModeAnalyze) {
        s.WorkDone = 10;
        s.FragmentedItemCount = gFound;
        c.progress(&s);
        c.analyze(&s, nullptr);
        return;
    }
    s.PhaseCode = kPhaseDefragment;
    c.status(&s);
    QElapsedTimer clock;
    clock.start();
    // The 20-second cap ends a defragmentation that is never stopped, so a test cannot hang on it.
    while (!c.Stopped() && clock.elapsed() < 20000) {
        c.move(nullptr, 1, 10, 20);
        QThread::msleep(10);
    }
    // The delay after the stop keeps the worker alive for that long, so tests can act while the
    // pass is still winding down.
    QThread::msleep(gLingerMs);
}

class Pages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The debug log goes into the test's temporary home, so runs never touch the user's
        // folders.
        SetDebugLogFolder(home.Path());
        fakeengine::Calls.clear();
        // The globals the script reads are reset here, because the worker reads them from another
        // thread during each test.
        fakeengine::Script = Script;
        gFound = 0;
        gLingerMs = 0;
        gRemaining = 0;
        gResult = 0;
        MainForm = new TMainForm;
        // /a and /c are ticked; /b is unticked but already carries 7 fragmented files, which
        // appear in the totals below.
        Access::DriveList() = {Drive("/a", true), Drive("/b", false, 7), Drive("/c", true)};
        Access::ReadStoredSettings();
        Access::StartAt(1, 1);
    }
    void TearDown() override
    {
        // A test may already have destroyed the form and cleared the pointer.
        if (MainForm)
            MainForm->Destroy();
        MainForm = nullptr;
        // Later code cannot run this fixture's script once the fixture is gone.
        fakeengine::Script = nullptr;
        SetDebugLogFolder("");
    }
    static void ScanNow() { Fire(MainForm->ts1ImBtnScanNow->OnClick, MainForm->ts1ImBtnScanNow); }
    static void Fix() { Fire(MainForm->ts7ImBtnFix->OnClick, MainForm->ts7ImBtnFix); }
    // The page and state numbers are one more than the control indexes, so page 1 is index 0.
    static int Page() { return MainForm->PgControl->ActivePageIndex() + 1; }
    static int State() { return MainForm->CleanPgControl->ActivePageIndex() + 1; }
    static void AnalyseAndWait()
    {
        ScanNow();
        // State 3 is the results page; the wait also requires the worker thread to have ended.
        ASSERT_TRUE(PumpUntil([] { return Access::DefragState() == 3 && !Access::Running(); }));
    }

    // A member, so HOME points into a fresh folder before SetUp reads or writes any settings.
    TempHome home;
};

// A log that cannot be written is told once per run, with the results up
// and counted as with a working log.
TEST_F(Pages, AnUnwritableLogIsToldOncePerRunOverTheResults)
{
    std::vector<MessageBoxRequest> boxes;
    std::vector<int> statesAtBox;
    SetMessageBoxHook([&](const MessageBoxRequest& r) {
        boxes.push_back(r);
        // The page state is recorded at the moment each box appears, to show that it appears over
        // the results.
        statesAtBox.push_back(State());
        return IDOK;
    });
    // The folder does not exist, so every write of the log fails.
    SetDebugLogFolder(home.Path() + "/missing");
    gFound = 60;
    // The form has not been shown yet, so the failure is not shown in a box.
    AnalyseAndWait(); // hidden in the notification area: standard error only
    ASSERT_TRUE(boxes.empty());
    MainForm->Show();
    AnalyseAndWait();
    AnalyseAndWait();
    // The recording hook is replaced before its captured vectors are read, because it refers to
    // them.
    SetMessageBoxHook([](const MessageBoxRequest&) { return IDOK; });
    ASSERT_EQ(boxes.size(), 2u) << "one per run";
    EXPECT_EQ(boxes[0].text.toStdString(),
              "The debug log could not be written: " + home.Path() + "/missing/debug.log: No such file or directory");
    EXPECT_EQ(boxes[0].flags, MB_OK | MB_ICONWARNING);
    EXPECT_EQ(statesAtBox, (std::vector<int>{3, 3})) << "over the results";
    // 127 = 60 for /a + 7 for the unticked /b + 60 for /c, from the last run only; the runs do not
    // add up.
    EXPECT_EQ(Access::Settings().ErrFound, 60 + 7 + 60);
}

// An error that ends a pass early is shown to nobody: the pages move on as
// after any pass, with what the pass got to.
TEST_F(Pages, APassThatAnErrorEndsShowsNoErrorAndThePagesMoveOn)
{
    std::vector<std::string> boxes;
    SetMessageBoxHook([&](const MessageBoxRequest& r) {
        boxes.push_back(r.text.toStdString());
        return IDOK;
    });
    MainForm->Show();
    // Every engine call throws, so the first analysis call fails.
    fakeengine::Script = [](FakeEngineCall&) { throw std::runtime_error("engine gone"); };
    AnalyseAndWait();
    SetMessageBoxHook([](const MessageBoxRequest&) { return IDOK; });
    // The message, and with it front(), is built only when the check fails, that is when the
    // vector has an entry.
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    // Each call is recorded as a mode number and a drive root; only the first analysis of /a was
    // made.
    EXPECT_EQ(fakeengine::Calls, (std::vector<std::string>{"0 /a"})) << "the run ended at the error";
    EXPECT_EQ(State(), 3);
    EXPECT_FALSE(Access::Busy());
    // Only /b's preset count is left, because no pass delivered any counts.
    EXPECT_EQ(Access::Settings().ErrFound, 7) << "the counts the drives had";
}

TEST_F(Pages, AnalysisRunsThenTheResultsListTheTickedDrives)
{
    gFound = 60;
    ScanNow();
    // The analysis page, locked while the pass runs.
    EXPECT_EQ(Access::DefragState(), 2);
    EXPECT_EQ(State(), 2);
    EXPECT_TRUE(Access::Busy());
    EXPECT_FALSE(MainForm->ImBtnSettings->Visible()) << "the grey settings button shows";
    EXPECT_TRUE(MainForm->ImBtnSettingsGray->Visible());
    EXPECT_FALSE(MainForm->ts5ImBtnCancel->Visible()) << "an analysis cannot be cancelled";
    EXPECT_TRUE(Shows(MainForm->ImPageHead, "BtnPg_Defrag_na.png"));
    // The total progress gauge's foreground texture is 690 x 20 pixels.
    EXPECT_EQ(MainForm->ts5ggTotProg->TextureOnFore().size(), QSize(690, 20));

    ASSERT_TRUE(PumpUntil([] { return Access::DefragState() == 3; }));
    EXPECT_EQ(State(), 3);
    EXPECT_FALSE(Access::Busy());
    EXPECT_TRUE(MainForm->ImBtnSettings->Visible());
    EXPECT_TRUE(MainForm->ts6ImBtnBack->Visible());
    // Both passes visit /a and then /c; the unticked /b is skipped each time.
    EXPECT_EQ(fakeengine::Calls,
              (std::vector<std::string>{"0 /a", "0 /c", "0 /a", "0 /c"}))
        << "pre-pass and main pass over the ticked drives";

    // The total counts every drive, also the unticked one; only ticked
    // drives are listed, in drive-list order.
    const TSettings& s = Access::Settings();
    EXPECT_EQ(s.ErrFound, 60 + 7 + 60);
    EXPECT_EQ(s.ErrFixed, 0);
    // The scan date is stored in a form the system's regional format can read back.
    EXPECT_NO_THROW(StrToDateTime(s.LastScanDate, TFormatSettings::System()));
    TStringGrid* grid = MainForm->ts6sgScanResult;
    EXPECT_EQ(grid->Tag, 2);
    EXPECT_EQ(grid->RowCount(), 2);
    EXPECT_EQ(grid->Object(0, 0), 0);
    // The results grid holds one row per ticked drive; its objects are the drives' indexes in the
    // drive list, 0 for /a and 2 for /c.
    EXPECT_EQ(grid->Object(0, 1), 2);
    EXPECT_EQ(MainForm->ts6lbTotErrCnt->text(), "127");
    // 127 lies between 100 and 199, which the health test below rates as Medium.
    EXPECT_EQ(MainForm->Label8->text(), "Medium");
    EXPECT_TRUE(MainForm->ts7ImBtnFix->Enabled());
    EXPECT_TRUE(Shows(MainForm->ts7ImBtnFix, "Btn_FixDrives_NA.png"));

    Fire(MainForm->ts6ImBtnBack->OnClick, MainForm->ts6ImBtnBack);
    EXPECT_EQ(State(), 1);
    EXPECT_FALSE(MainForm->ts6ImBtnBack->Visible());
}

TEST_F(Pages, HealthOfTheResultsAndTheFixButton)
{
    struct Case {
        int found;
        const char* word;
        QColor colour;
        bool fixEnabled;
    } cases[] = {
        {0, "High", QColor(0, 160, 0), false},
        {99, "High", QColor(0, 160, 0), true},
        {100, "Medium", QColor(255, 106, 0), true},
        {199, "Medium", QColor(255, 106, 0), true},
        {200, "Low", QColor(215, 0, 0), true},
    };
    // With a single drive, the total equals gFound.
    Access::DriveList() = {Drive("/a", true)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.found);
        gFound = c.found;
        AnalyseAndWait();
        EXPECT_EQ(MainForm->Label8->text(), c.word);
        EXPECT_EQ(MainForm->Label8->palette().color(QPalette::WindowText), c.colour);
        EXPECT_EQ(MainForm->ts6lbTotErrCnt->palette().color(QPalette::WindowText), c.colour);
        EXPECT_EQ(MainForm->ts7ImBtnFix->Enabled(), c.fixEnabled);
        EXPECT_TRUE(Shows(MainForm->ts7ImBtnFix, c.fixEnabled ? "Btn_FixDrives_NA.png" : "Btn_FixDrives_GRAY.png"));
        // A disabled Fix ignores the click.
        Fix();
        // An enabled Fix starts the defragmentation, which is state 4.
        EXPECT_EQ(Access::DefragState(), c.fixEnabled ? 4 : 3);
        if (c.fixEnabled) {
            // The defragmentation is stopped and the worker awaited, so the next case starts with
            // no pass running.
            Fire(MainForm->ts7ImBtnCancel->OnClick, MainForm->ts7ImBtnCancel);
            ASSERT_TRUE(PumpUntil([] { return !Access::Running(); }));
        }
        // Back to the start state, so the next case's ScanNow is accepted.
        Fire(MainForm->ts6ImBtnBack->OnClick, MainForm->ts6ImBtnBack);
    }
    // A negative count is given level 3.
    EXPECT_EQ(HealthLevel(-5), 3);
}

TEST_F(Pages, CancelShowsTheResultsAtOnceAndTheSummaryWhenTheWorkerHasEnded)
{
    gFound = 3;
    AnalyseAndWait();
    // The worker stays alive 400 ms after the stop, which leaves time to act during the wind-down.
    gLingerMs = 400;
    Fix();
    EXPECT_EQ(State(), 4);
    EXPECT_TRUE(MainForm->ts7ImBtnCancel->Visible());
    EXPECT_TRUE(Access::Busy());
    // Five calls are the four analysis calls and the defragmentation of /a.
    ASSERT_TRUE(PumpUntil([] { return fakeengine::Calls.size() == 5; }));

    Fire(MainForm->ts7ImBtnCancel->OnClick, MainForm->ts7ImBtnCancel);
    EXPECT_EQ(State(), 3) << "the results page at once";
    EXPECT_TRUE(Access::Running()) << "the worker is still winding down";

    // Back and Scan Now while the cancelled pass winds down start nothing.
    Fire(MainForm->ts6ImBtnBack->OnClick, MainForm->ts6ImBtnBack);
    ScanNow();
    EXPECT_EQ(State(), 1);
    // No new engine call was made, so the fifth call is still the last.
    EXPECT_EQ(fakeengine::Calls.size(), 5u);

    ASSERT_TRUE(PumpUntil([] { return !Access::Running(); }));
    EXPECT_EQ(Access::DefragState(), 1) << "the defragmentation's end shows the summary";
    EXPECT_EQ(State(), 1);
    EXPECT_FALSE(Access::Busy()) << "with no pass running the window is free again";
    EXPECT_TRUE(MainForm->ImBtnSettings->Visible());
    // Mode 2 on /a is still the last call: /c was never started.
    EXPECT_EQ(fakeengine::Calls.back(), "2 /a") << "the stopped pass went on to no further drive";
}

// A defragmentation that runs to its end: each drive is left with `remaining`
// fragmented files, and the engine returns `result`; a non-zero result is a
// pass the engine gave up (no "Finished" phase).
void FinishingScript(FakeEngineCall& c)
{
    // Analyses behave as in Script; only the defragmentation differs.
    if (c.mode == kModeAnalyze)
        return Script(c);
    EngineStatus s{};
    s.PhaseCode = kPhaseDefragment;
    c.status(&s);
    s.WorkTotal = 10;
    s.WorkDone = 10;
    // The pass reports all work done and leaves gRemaining fragmented files on the drive.
    s.FragmentedItemCount = gRemaining;
    c.progress(&s);
    c.result = gResult;
    // A failed pass never reaches the Finished phase.
    if (gResult != 0)
        return;
    s.PhaseCode = kPhaseFinished;
    c.status(&s);
}

// The summary's dates and counts as the user reads them.
struct SummaryText {
    QString lastDefrag, fixed, health;
    // The defaulted comparison compares all three texts.
    bool operator==(const SummaryText&) const = default;
};
SummaryText ShownSummary()
{
    return {MainForm->ts4Label6->text(), MainForm->ts4Label10->text(), MainForm->ts4Label14->text()};
}
// Lets gtest print a mismatch as the three texts.
void PrintTo(const SummaryText& t, std::ostream* os)
{
    *os << '{' << t.lastDefrag.toStdString() << ", " << t.fixed.toStdString() << ", " << t.health.toStdString()
        << '}';
}

// A new main window over the settings the last one stored at its exit.
void Restart()
{
    // Destroying the form stores its settings, and the new form reads them back, as the closing
    // test below checks.
    MainForm->Destroy();
    MainForm = new TMainForm;
    // The new form gets the same drive list as SetUp gives.
    Access::DriveList() = {Drive("/a", true), Drive("/b", false, 7), Drive("/c", true)};
    Access::ReadStoredSettings();
    Access::StartAt(1, 1);
}

// Ticked /a and /c each report 60 fragmented files, unticked /b 7: 127 in
// all. A Fix that ends normally records its date and the files it fixed
// (per drive 60 less those left, within [0, 60]); one that fails records
// nothing. Either way the record survives a restart.
TEST_F(Pages, AFinishedFixIsRecordedAndAFailedOneIsNot)
{
    const TFormatSettings& fs = TFormatSettings::System();
    // Date-time values count days, so subtracting 3 gives three days ago.
    const std::string earlier = DateTimeToStr(Now() - 3, fs);
    struct Case {
        const char* what;
        int remaining, result;
        bool recorded;
        int fixedPerDrive;
        const char* health; // of 127 - fixed, the defragmentation being recent
    } cases[] = {
        {"fixed all but 10 per drive", 10, 0, true, 50, "High"},
        {"fixed 10 per drive", 50, 0, true, 10, "Medium"},
        {"nothing could be moved", 60, 0, true, 0, "Medium"},
        {"more left than found", 80, 0, true, 0, "Medium"},
        {"the engine failed", 10, 1, false, 0, "Medium"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fakeengine::Script = FinishingScript;
        gFound = 60;
        gRemaining = c.remaining;
        gResult = c.result;
        Access::Settings().LastDefragDate = earlier;
        AnalyseAndWait();
        Fix();
        ASSERT_TRUE(PumpUntil([] { return !Access::Running(); }));
        ASSERT_EQ(State(), 1) << "the summary follows the defragmentation";

        // The results grid tells what each drive really had fixed.
        TStringGrid* grid = MainForm->ts7sgGuidList;
        // Both ticked drives, /a and /c, are checked, in column 2 of the defragmentation grid.
        for (int row : {0, 1})
            EXPECT_EQ(grid->Cell(2, row).toStdString(), std::to_string(c.fixedPerDrive)) << "row " << row;

        const TSettings s = Access::Settings(); // a copy: the window is replaced below
        EXPECT_EQ(s.ErrFixed, 2 * c.fixedPerDrive);
        if (c.recorded) {
            ASSERT_NE(s.LastDefragDate, earlier);
            // 60 / 86400 of a day is one minute of tolerance.
            EXPECT_NEAR(double(StrToDateTime(s.LastDefragDate, fs)), double(Now()), 60.0 / 86400) << "stamped now";
        } else {
            EXPECT_EQ(s.LastDefragDate, earlier);
        }
        const SummaryText shown = ShownSummary();
        EXPECT_EQ(shown, (SummaryText{QString::fromStdString(FormatDateText(s.LastDefragDate, fs)),
                                      QString::number(2 * c.fixedPerDrive), QString::fromLatin1(c.health)}));
        // The date label stays within 190 pixels.
        EXPECT_LE(MainForm->ts4Label6->width(), 190);

        Restart();
        EXPECT_EQ(Access::Settings().LastDefragDate, s.LastDefragDate);
        EXPECT_EQ(Access::Settings().ErrFixed, 2 * c.fixedPerDrive);
        EXPECT_EQ(ShownSummary(), shown) << "after a restart";
    }
}

// A Fix stopped by Cancel or by the program ending records nothing, also
// when the engine would have reported every file fixed.
TEST_F(Pages, AStoppedFixRecordsNothing)
{
    const TFormatSettings& fs = TFormatSettings::System();
    const std::string earlier = DateTimeToStr(Now() - 3, fs);
    for (bool byCancel : {true, false}) {
        SCOPED_TRACE(byCancel ? "Cancel" : "exit");
        // This defragmentation waits for the stop, calling progress meanwhile, and would then
        // report every file fixed and the Finished phase.
        fakeengine::Script = [](FakeEngineCall& c) {
            if (c.mode == kModeAnalyze)
                return Script(c);
            // The progress callback passes a stop request on to the engine.
            while (!c.Stopped()) {
                c.progress(nullptr);
                QThread::msleep(5);
            }
            gRemaining = 0;
            FinishingScript(c);
        };
        gFound = 60;
        Access::Settings().LastDefragDate = earlier;
        AnalyseAndWait();
        Fix();
        // The fifth call is the defragmentation of /a, so the pass is running.
        ASSERT_TRUE(PumpUntil([] { return fakeengine::Calls.size() == 5; }));
        if (byCancel) {
            Fire(MainForm->ts7ImBtnCancel->OnClick, MainForm->ts7ImBtnCancel);
            ASSERT_TRUE(PumpUntil([] { return !Access::Running(); }));
            EXPECT_EQ(State(), 1);
            EXPECT_EQ(Access::Settings().LastDefragDate, earlier);
            EXPECT_EQ(Access::Settings().ErrFixed, 0);
            EXPECT_EQ(MainForm->ts4Label10->text(), "0");
        }
        // In the exit case the pass is still running, and destroying the form stops it; in the
        // Cancel case it has already ended.
        Restart(); // an exit during the pass stops it first
        EXPECT_EQ(Access::Settings().LastDefragDate, earlier);
        EXPECT_EQ(Access::Settings().ErrFixed, 0);
        EXPECT_EQ(MainForm->ts4Label6->text().toStdString(), FormatDateText(earlier, fs));
        // Cleared, so the next round's wait for five calls counts afresh.
        fakeengine::Calls.clear();
    }
}

TEST_F(Pages, SettingsPageReturnsToTheStateItCameFrom)
{
    gFound = 3;
    AnalyseAndWait();
    Fire(MainForm->ImBtnSettings->OnClick, MainForm->ImBtnSettings);
    EXPECT_EQ(Page(), 3);
    EXPECT_FALSE(MainForm->ImPageHead->Visible());
    EXPECT_TRUE(MainForm->ts8ImBtnOK->Visible());
    EXPECT_TRUE(MainForm->ts8ImBtnCancel->Visible());
    Fire(MainForm->ts8ImBtnCancel->OnClick, MainForm->ts8ImBtnCancel);
    EXPECT_EQ(Page(), 1);
    // Cancel on the settings page returns to the results state it came from.
    EXPECT_EQ(State(), 3);

    // A cancelled defragmentation that ends while the settings page is up
    // leaves the page alone; OK then returns to the summary.
    gLingerMs = 300;
    Fix();
    ASSERT_TRUE(PumpUntil([] { return fakeengine::Calls.size() == 5; }));
    Fire(MainForm->ts7ImBtnCancel->OnClick, MainForm->ts7ImBtnCancel);
    // Settings are opened while the cancelled pass is still lingering (300 ms).
    Fire(MainForm->ImBtnSettings->OnClick, MainForm->ImBtnSettings);
    ASSERT_EQ(Page(), 3);
    ASSERT_TRUE(PumpUntil([] { return !Access::Running(); }));
    // The pass ending does not change the page while the settings are up.
    EXPECT_EQ(Page(), 3);
    Fire(MainForm->ts8ImBtnOK->OnClick, MainForm->ts8ImBtnOK);
    EXPECT_EQ(Page(), 1);
    // OK lands on the summary, the state left by the ended defragmentation.
    EXPECT_EQ(State(), 1);
}

TEST_F(Pages, ClosingTheWindowStopsARunningPassFirst)
{
    gFound = 3;
    AnalyseAndWait();
    Fix();
    ASSERT_TRUE(PumpUntil([] { return fakeengine::Calls.size() == 5; }));
    QElapsedTimer clock;
    clock.start();
    // Destroying the form during a defragmentation must stop the worker; without the stop, the
    // script's loop would run up to its 20-second cap.
    MainForm->Destroy();
    MainForm = nullptr;
    EXPECT_LT(clock.elapsed(), 5000) << "the engine was told to stop";
    EXPECT_EQ(fakeengine::Calls.back(), "2 /a") << "no further drive was started";
    EXPECT_TRUE(TempHome::Exists(home.HiveFile())) << "the settings were written after the stop";
}

// Where the text of a cell starts, in pixels from the cell's left edge.
int TextLeft(TStringGrid* grid, int col, const TDrawCellEvent& draw)
{
    // The cell is drawn alone into an image of its own size, filled red first, as row 0.
    const QRect r(0, 0, grid->ColWidth(col), grid->DefaultRowHeight());
    QImage image(r.size(), QImage::Format_RGB32);
    image.fill(Qt::red);
    QPainter p(&image);
    draw(grid, col, 0, r, 0, p);
    p.end();
    int left = -1;
    // Columns are scanned from the left; the break ends the inner loop, and the condition on left
    // ends the outer one.
    for (int x = 0; x < image.width() && left < 0; ++x)
        for (int y = 0; y < image.height(); ++y)
            if (qGray(image.pixel(x, y)) < 128) {
                left = x;
                break;
            }
    return left;
}

TEST_F(Pages, GridCellsCentreTheirCounts)
{
    Access::DriveList()[0].FragmentedFiles = 42;
    Access::DriveList()[0].Fragments = 42;
    TStringGrid* progress = MainForm->ts5sgGuidList;
    const auto drawProgress = [](QObject* s, int c, int r, const QRect& rc, TGridDrawState st, QPainter& cv) {
        MainForm->ts5sgGuidListDrawCell(s, c, r, rc, st, cv);
    };
    const auto drawResults = [](QObject* s, int c, int r, const QRect& rc, TGridDrawState st, QPainter& cv) {
        MainForm->ts6sgScanResultDrawCell(s, c, r, rc, st, cv);
    };

    // Before the worker has added a drive the row is plain white.
    MainForm->ShowPage(1, 3, false);
    // A pass that waits for the stop keeps the progress page up while its grid is checked.
    fakeengine::Script = [](FakeEngineCall& c) {
        while (!c.Stopped())
            QThread::msleep(5);
    };
    ScanNow();
    // The count column takes what is left of 687 pixels after 466, less the scroll bar.
    EXPECT_EQ(progress->ColWidth(1), 687 - 466 - TStringGrid::VerticalScrollBarWidth());
    EXPECT_EQ(TextLeft(progress, 0, drawProgress), -1);
    // The worker is stopped before the cells are drawn by hand.
    MainForm->StopScanThread();

    progress->Tag = 1;
    // Row 0 now stands for drive 0 with the text "42"; Tag holds the number of rows in use.
    progress->SetObject(0, 0, 0);
    progress->SetCell(1, 0, "42");
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(10);
    const int textWidth = QFontMetrics(font).horizontalAdvance("42");
    // Halves are rounded half to even.
    const auto half = [](int v) { return int(RoundHalfEven(v / 2.0L)); };
    // Centred: half the column minus half the text, moved right by the scroll bar's width less 9
    // pixels; 2 pixels of tolerance.
    const int expected = half(progress->ColWidth(1)) - half(textWidth) + TStringGrid::VerticalScrollBarWidth() - 9;
    EXPECT_NEAR(TextLeft(progress, 1, drawProgress), expected, 2) << "the count column is shifted by the scroll bar";

    TStringGrid* results = MainForm->ts6sgScanResult;
    EXPECT_EQ(results->Object(0, 0), 0);
    // The results grid's count column is taken as 100 wide, with no shift.
    EXPECT_NEAR(TextLeft(results, 3, drawResults), half(100) - half(textWidth), 2) << "no shift in the results";
}

// One drive-list row painted as the grid paints it.
QImage PaintDriveRow(int row)
{
    // A full 326 x 61 row filled red first, so any part the handler leaves unpainted stays red.
    QImage image(326, 61, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QPainter p(&image);
    MainForm->ts4SGDriveListDrawCell(MainForm->ts4SGDriveList, 0, row, QRect(0, 0, 326, 61), 0, p);
    p.end();
    return image;
}

QImage Gif(const char* name) { return Resource(name); }

void SetDrives(int count)
{
    // Every drive is a ticked copy of /d.
    Access::DriveList().clear();
    for (int i = 0; i < count; ++i)
        Access::DriveList().push_back(Drive("/d", true));
    Access::DriveCount() = count;
    // The grid keeps at least one row, even with no drives.
    MainForm->ts4SGDriveList->SetRowCount(std::max(1, count));
}

TEST_F(Pages, DriveRowsShowTheFreeShareOnTheBarForTheirWidth)
{
    for (int count : {4, 5}) {
        SCOPED_TRACE(count);
        SetDrives(count);
        const bool narrow = count == 5;
        // Four 61-pixel rows fit and five do not, so only five drives bring the scroll bar and the
        // small pictures.
        EXPECT_EQ(MainForm->ts4SGDriveList->HasVerticalScrollBar(), narrow);
        const QImage back = Gif(narrow ? "ts_prog_bg_small.gif" : "ts_prog_bg_large.gif");
        const QImage fill = Gif(narrow ? "ts_prog_main_small.gif" : "ts_prog_main_large.gif");
        const QImage row = Gif(narrow ? "bg_drive_small.gif" : "bg_drive_large.gif");
        for (int percent : {0, 50, 100}) {
            SCOPED_TRACE(percent);
            Access::DriveList()[0].FreePercent = uint8_t(percent);
            const QImage drawn = PaintDriveRow(0);
            // A pixel near the right edge, at y = 58, is taken from the row background.
            EXPECT_EQ(drawn.pixel(row.width() - 2, 58), row.pixel(row.width() - 2, 58)) << "the row background";
            // The filled part of the bar is the fill picture's width times the free percentage,
            // rounded half to even; at 50% on the wide bar this gives 112.
            const int n = int(RoundHalfEven(fill.width() / 100.0L * percent));
            if (percent == 50 && !narrow) {
                EXPECT_EQ(n, 112);
            }
            for (int x = 0; x < fill.width(); ++x) {
                const QRgb want = x < n ? fill.pixel(x, 6) : back.pixel(x, 6);
                ASSERT_EQ(drawn.pixel(89 + x, 23 + 6), want) << "bar column " << x;
            }
        }
    }
    // Rows beyond the drives are left alone.
    SetDrives(0);
    // With no drives, row 0 keeps its red fill: the handler draws nothing.
    EXPECT_EQ(PaintDriveRow(0).pixel(5, 5), qRgb(255, 0, 0));
}

// A long name gives way in the middle of its mount path, so that the file
// system after it stays in view.
TEST_F(Pages, LongDriveNamesAreShortenedInTheMountPath)
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(9);
    const QFontMetrics fm(font);
    // The name gets the 224-pixel column less 4 pixels and the width of the " - ext4" that follows
    // it.
    const int width = 224 - 4 - fm.horizontalAdvance(QStringLiteral(" - ext4"));
    const std::string longPath = "/media/someone/a-rather-long-folder-name/and-deeper/still-deeper/data";
    struct Case {
        const char* what;
        std::string root, name;
        QString begins, ends; // of the shown name
        bool shortened;
    } cases[] = {
        {"short: as it is", "/data/", "Backup (/data)", "Backup (/data)", "Backup (/data)", false},
        {"long path: its middle goes", longPath + "/", "Archive (" + longPath + ")", "Archive (/", "data)", true},
        {"long label too: its end goes", longPath + "/",
         "An extremely long volume label that never ends (" + longPath + ")", "An extremely", QStringLiteral("\u2026)"),
         true},
        {"not the usual form: the middle goes", "/x/", std::string(80, 'n'), "nnn", "nnn", true},
    };
    for (const Case& c : cases) {
        TDriveListItem d = Drive("/", true);
        d.RootPath = c.root;
        d.DisplayName = c.name;
        const QString shown = FittedDriveName(d, fm, width);
        EXPECT_LE(fm.horizontalAdvance(shown), width) << c.what;
        EXPECT_TRUE(shown.startsWith(c.begins)) << c.what << ": " << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(c.ends)) << c.what << ": " << shown.toStdString();
        EXPECT_EQ(shown.contains(QChar(0x2026)), c.shortened) << c.what << ": " << shown.toStdString();
    }

    // Painted: the file system's grey text lies within the row.
    SetDrives(1);
    Access::DriveList()[0].RootPath = longPath + "/";
    Access::DriveList()[0].DisplayName = "Archive (" + longPath + ")";
    Access::DriveList()[0].FileSystem = "ext4";
    const QImage drawn = PaintDriveRow(0);
    // The painted row is saved only when the environment asks for it.
    if (const char* out = std::getenv("VANTOREL_SCREENSHOT_DIR"))
        drawn.save(QString::fromLocal8Bit(out) + QStringLiteral("/drive-row-long-name.png"));
    int greyRight = -1;
    for (int x = 89; x < drawn.width(); ++x)
        for (int y = 8; y < 8 + fm.height(); ++y) {
            const QColor c = drawn.pixelColor(x, y);
            // A grey pixel has red, green and blue within 8 of each other and red between 61 and
            // 199, which leaves out black text and the light background.
            if (c.red() < 200 && std::abs(c.red() - c.green()) < 8 && std::abs(c.red() - c.blue()) < 8 &&
                c.red() > 60)
                greyRight = x;
        }
    // The file system's grey text must reach beyond 89 + 112 = 201 pixels.
    EXPECT_GT(greyRight, 89 + 224 / 2) << "the file system is drawn after the shortened name";
    EXPECT_LE(greyRight, 326 - 4) << "and ends within the row";
}

// A machine of `count` fixed ext4 drives, "Disk 1" to "Disk <count>".
class FakeMachineDrives : public platform::IDrives {
public:
    // The fake installs itself for the platform layer on construction and removes itself on
    // destruction, so it must outlive every use.
    explicit FakeMachineDrives(int count) : count_(count) { platform::SetDrives(this); }
    ~FakeMachineDrives() override { platform::SetDrives(nullptr); }
    std::vector<std::string> MountedRoots() override
    {
        std::vector<std::string> roots;
        for (int i = 1; i <= count_; ++i)
            roots.push_back("/disk" + std::to_string(i) + "/");
        return roots;
    }
    uint32_t DriveKind(const std::string&) override { return platform::kDriveFixed; }
    // substr(5, size - 6) drops "/disk" and the final "/", so "/disk12/" gives "Disk 12".
    bool ShownName(const std::string& root, std::string* name, int* icon) override
    {
        *name = "Disk " + root.substr(5, root.size() - 6);
        *icon = 0;
        return true;
    }
    bool FileSystemOf(const std::string&, std::string* label, std::string* fileSystem) override
    {
        *label = "";
        *fileSystem = "ext4";
        return true;
    }
    bool Space(const std::string&, uint64_t* freeAvailable, uint64_t* total, uint64_t* totalFree) override
    {
        *total = 100ull << 30;
        *freeAvailable = *totalFree = 40ull << 30;
        return true;
    }
    const platform::SystemImageList* IconList(int) override { return nullptr; }

private:
    int count_;
};

// Whether a band of the image holds text: a pixel darker than any of the
// row's pictures.
bool HasDarkPixel(const QImage& image, const QRect& band)
{
    // The band is clipped to the image, so a band partly outside it is checked only where it lies
    // inside.
    const QRect r = band.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(image.pixel(x, y)) < 64)
                return true;
    return false;
}

// The start-up fills a drive grid that has already been shown empty; each
// drive's row then shows its name, and nothing is drawn below the last.
TEST_F(Pages, TheStartUpShowsEveryDriveInTheDriveList)
{
    for (int count : {1, 2, 9}) {
        SCOPED_TRACE(count);
        FakeMachineDrives machine(count);
        // A new form is made once the fake drives are installed.
        MainForm->Destroy();
        MainForm = new TMainForm;
        TStringGrid* grid = MainForm->ts4SGDriveList;
        grid->grab(); // painted before the drives are known, as behind the splash
        TSplashForm splash;
        // Calling the splash's timer handler directly runs the start-up, which fills the drive
        // list.
        splash.Timer1Timer(&splash);
        ASSERT_EQ(Access::DriveCount(), count);

        const QImage shown = grid->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const int rowHeight = grid->DefaultRowHeight();
        // A row counts if its text band (4 to 22 pixels into the row) ends within the view: r * h
        // + 22 <= height gives (height - 22) / h + 1 rows, at most count.
        const int visibleRows = std::min(count, (grid->viewport()->height() - 22) / rowHeight + 1);
        for (int row = 0; row < visibleRows; ++row)
            EXPECT_TRUE(HasDarkPixel(shown, QRect(89, row * rowHeight + 4, 200, 18))) << "row " << row;
        const QColor base = grid->palette().color(QPalette::Base);
        // With 9 drives the rows run past the view, so this rectangle is empty and nothing is
        // checked.
        const QRect below = QRect(0, count * rowHeight, grid->viewport()->width(), grid->viewport()->height())
                                .intersected(shown.rect());
        for (int y = below.top(); y <= below.bottom(); ++y)
            for (int x = below.left(); x <= below.right(); ++x)
                ASSERT_EQ(QColor(shown.pixel(x, y)), base) << "nothing below the last drive, at " << x << "," << y;
    }
}

// Two drives told apart by their media: the solid-state one is drawn with
// its own icon, and each row's accessible name says which it is.
class FakeMediaDrives : public FakeMachineDrives {
public:
    FakeMediaDrives() : FakeMachineDrives(2) {}
    bool ShownName(const std::string& root, std::string* name, int* icon) override
    {
        FakeMachineDrives::ShownName(root, name, icon);
        *icon = root == "/disk1/" ? 4 : 0;
        return true;
    }
    platform::DriveMedia MediaOf(const std::string& root) override
    {
        platform::DriveMedia m;
        m.solidState = root == "/disk1/";
        // The solid-state drive reports a 1 GiB discard limit; the hard disk reports none.
        m.discardMaxBytes = m.solidState ? 1 << 30 : 0;
        return m;
    }
    const platform::SystemImageList* IconList(int sizeClass) override
    {
        static const std::vector<std::string> names = {"drive-harddisk", "drive-removable-media", "drive-optical",
                                                       "folder-remote", "drive-harddisk-solidstate"};
        // Static lists, so the returned pointers stay valid; size class 0 gives 32-pixel icons, 2
        // gives 48-pixel icons, and any other gives none.
        static const platform::SystemImageList large{32, names}, extraLarge{48, names};
        return sizeClass == 0 ? &large : sizeClass == 2 ? &extraLarge : nullptr;
    }
};

TEST_F(Pages, SolidStateAndHardDiskDrivesShowTheirOwnIconAndName)
{
    FakeMediaDrives machine;
    MainForm->Destroy();
    MainForm = new TMainForm;
    TSplashForm splash;
    splash.Timer1Timer(&splash);
    ASSERT_EQ(Access::DriveCount(), 2);
    EXPECT_TRUE(Access::DriveList()[0].SolidState);
    // The first drive reports a discard limit and is expected to count as supporting trim.
    EXPECT_TRUE(Access::DriveList()[0].TrimSupported);
    EXPECT_FALSE(Access::DriveList()[1].SolidState);
    TStringGrid* grid = MainForm->ts4SGDriveList;
    const std::string space = Access::DriveList()[0].FreeSizeText + " free of " + Access::DriveList()[0].TotalSizeText;
    EXPECT_EQ(grid->Cell(0, 0).toStdString(), "Disk 1, solid-state drive, ext4, " + space);
    EXPECT_EQ(grid->Cell(0, 1).toStdString(), "Disk 2, hard disk drive, ext4, " + space);

    const QImage shown = grid->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (const char* out = std::getenv("VANTOREL_SCREENSHOT_DIR"))
        shown.save(QString::fromLocal8Bit(out) + QStringLiteral("/drive-list-media.png"));
    const int rowHeight = grid->DefaultRowHeight();
    // The 48 x 48 icon of each row is cut out at x = 33.
    const QImage ssdIcon = shown.copy(33, 0, 48, 48), hddIcon = shown.copy(33, rowHeight, 48, 48);
    EXPECT_NE(ssdIcon, hddIcon) << "both drives show the same icon";
    const QImage artSsd = QImage(QStringLiteral(":/art/icon_drive-harddisk-solidstate_48.png"));
    ASSERT_FALSE(artSsd.isNull());
    // The form's 48-pixel icon for the solid-state drive is the solid-state art itself.
    EXPECT_EQ(MainForm->ilDriveIcons48.Icon(Access::DriveList()[0].IconIndex).toImage().convertToFormat(QImage::Format_ARGB32),
              artSsd.convertToFormat(QImage::Format_ARGB32));
}

TEST_F(Pages, CheckBoxesFlipOnAReleaseInsideTheRememberedRow)
{
    SetDrives(2);
    TMainForm& m = *MainForm;
    const int row1 = 61;
    struct Step {
        bool down;
        int x, y;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        bool tick0, tick1;
    } cases[] = {
        {"press and release inside", {{true, 15, 30}, {false, 15, 30}}, false, true},
        {"bounds are inclusive", {{true, 10, 23}, {false, 23, 36}}, false, true},
        {"dragged off the box", {{true, 15, 30}, {false, 40, 30}}, true, true},
        {"release acts on the remembered row",
         {{true, 15, row1 + 30}, {false, 15, row1 + 30}, {true, 100, 30}, {false, 15, row1 + 30}},
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts with both drives ticked.
        for (auto& d : Access::DriveList())
            d.Selected = true;
        for (const Step& s : c.steps) {
            if (s.down)
                m.ts4SGDriveListMouseDown(m.ts4SGDriveList, TMouseButton::mbLeft, s.x, s.y);
            else
                m.ts4SGDriveListMouseUp(m.ts4SGDriveList, TMouseButton::mbLeft, s.x, s.y);
        }
        EXPECT_EQ(Access::DriveList()[0].Selected, c.tick0);
        EXPECT_EQ(Access::DriveList()[1].Selected, c.tick1);
        EXPECT_EQ(Access::DriveList()[0].CheckState, kCheckStateNormal);
        EXPECT_EQ(Access::DriveList()[1].CheckState, kCheckStateNormal);
    }

    // A press shows the pressed box; a move does not change the state.
    const QImage normal = PaintDriveRow(0).copy(10, 23, 13, 13);
    m.ts4SGDriveListMouseDown(m.ts4SGDriveList, TMouseButton::mbLeft, 15, 30);
    m.ts4SGDriveListMouseMove(m.ts4SGDriveList, 16, 31);
    // The move leaves the pressed state as it was.
    EXPECT_EQ(Access::DriveList()[0].CheckState, kCheckStatePressed);
    EXPECT_NE(PaintDriveRow(0).copy(10, 23, 13, 13), normal);
    m.ts4SGDriveListMouseUp(m.ts4SGDriveList, TMouseButton::mbLeft, 15, 30);
    EXPECT_FALSE(Access::DriveList()[0].Selected);

    // With no drive at all a release does nothing.
    SetDrives(0);
    // With no drive, this release must simply return.
    m.ts4SGDriveListMouseUp(m.ts4SGDriveList, TMouseButton::mbLeft, 15, 30);
}

TEST_F(Pages, SummaryRatesTheDrivesByTheLastDefragmentation)
{
    TMainForm& m = *MainForm;
    // First run: the blank panel only.
    m.ShowPage(1, 1, true);
    EXPECT_FALSE(m.ts4Label2->isVisibleTo(m.TabSheet4));
    EXPECT_FALSE(m.ts4Label14->isVisibleTo(m.TabSheet4));
    EXPECT_TRUE(Shows(m.ts1ImScanSumm, "bg_scansumm_ts4_blank.gif"));

    const TFormatSettings& fs = TFormatSettings::System();
    struct Case {
        std::optional<double> defragDaysAgo;
        int32_t found;
        const char* word;
        const char* picture;
    } cases[] = {
        {std::nullopt, 0, "Low", "term1_red.png"},
        {3, 150, "Medium", "term1_orange.png"},
        {3, 99, "High", "term1_green.png"},
        {3, 200, "Low", "term1_red.png"},
        {7.5, 0, "High", "term1_green.png"},
        {8, 0, "Low", "term1_red.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        TSettings& s = Access::Settings();
        // A fixed scan time, so the recommended next scan can be checked below.
        s.LastScanDate = DateTimeToStr(EncodeDateTime(2026, 12, 14, 10, 15, 30), fs);
        // An empty date stands for no defragmentation yet.
        s.LastDefragDate = c.defragDaysAgo ? DateTimeToStr(Now() - *c.defragDaysAgo, fs) : std::string();
        s.ErrFound = c.found;
        m.ShowPage(1, 1, true);
        EXPECT_TRUE(m.ts4Label14->isVisibleTo(m.TabSheet4));
        EXPECT_EQ(m.ts4Label14->text(), c.word);
        EXPECT_TRUE(Shows(m.ts4ImageTerm, c.picture));
        EXPECT_TRUE(Shows(m.ts1ImScanSumm, "bg_scansumm_ts4.gif"));
        EXPECT_EQ(m.ts4Label8->text(), QString::number(c.found));
    }
    // A Monday at 10:15:30 recommends the next Monday at the same time.
    EXPECT_EQ(m.ts4Label12->text().toStdString(),
              FormatDateText(DateTimeToStr(EncodeDateTime(2026, 12, 21, 10, 15, 30), fs), fs));
    EXPECT_LE(m.ts4Label2->width(), 190);

    // A date the regional settings no longer read shows as unknown.
    Access::Settings().LastScanDate = "not a date";
    Access::Settings().LastDefragDate = "neither";
    // Dates that cannot be read must not throw; they show as unknown and the health falls to Low.
    EXPECT_NO_THROW(m.ShowPage(1, 1, true));
    EXPECT_EQ(m.ts4Label2->text(), "Undefined");
    EXPECT_EQ(m.ts4Label14->text(), "Low");
}

TEST_F(Pages, LongDatesShrinkTheirLabelForGood)
{
    TMainForm& m = *MainForm;
    const TFormatSettings& fs = TFormatSettings::System();
    const int designSize = QFontInfo(m.ts4Label2->font()).pixelSize();
    Access::Settings().LastScanDate = DateTimeToStr(EncodeDateTime(2026, 9, 30, 22, 15, 30), fs);
    m.ShowPage(1, 1, true);
    // The font size the date label took on for this long date.
    const int shrunk = QFontInfo(m.ts4Label2->font()).pixelSize();
    EXPECT_LE(m.ts4Label2->width(), 190);
    // In a locale whose date fits at the design size, no shrinking can be expected.
    if (QFontMetrics(MakeFont("Arial", 13)).horizontalAdvance(
            QString::fromStdString(FormatDateText(Access::Settings().LastScanDate, fs))) <= 190)
        GTEST_SKIP() << "this locale's long date fits at the design size";
    EXPECT_LT(shrunk, designSize);
    Access::Settings().LastScanDate = DateTimeToStr(EncodeDateTime(2026, 5, 1), fs);
    m.ShowPage(1, 1, true);
    // A later, shorter date leaves the label at the smaller size.
    EXPECT_EQ(QFontInfo(m.ts4Label2->font()).pixelSize(), shrunk) << "the size is never raised again";
}

TEST_F(Pages, SettingsPageEditsTheRecordOnlyOnOk)
{
    TMainForm& m = *MainForm;
    TSettings& s = Access::Settings();
    s.ProxyHost = "proxy.example";
    s.ProxyPassw = "s3cret";
    const auto open = [&] { Fire(m.ImBtnSettings->OnClick, m.ImBtnSettings); };
    open();
    // The stored values, the first two boxes ticked by default.
    EXPECT_EQ(m.ts8ProxyHostEdit->text(), "proxy.example");
    EXPECT_EQ(m.ts8ProxyPasswEdit->text(), "s3cret");
    EXPECT_EQ(m.ts8ProxyPasswEdit->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(Shows(m.ts8ImCheckBox1, "CHECKBOX_1_NA.png"));
    EXPECT_TRUE(Shows(m.ts8ImCheckBox2, "CHECKBOX_1_NA.png"));
    EXPECT_TRUE(Shows(m.ts8ImCheckBox3, "CHECKBOX_0_NA.png"));

    // Hover, press, click, release on the proxy box.
    TImage* box = m.ts8ImCheckBox3;
    // Entering, pressing and releasing each change the picture; the click in between flips the
    // box's Tag from 0 to 1.
    Fire(box->OnMouseEnter, box);
    EXPECT_TRUE(Shows(box, "CHECKBOX_0_A.png"));
    box->OnMouseDown(box, TMouseButton::mbLeft, 5, 5);
    EXPECT_TRUE(Shows(box, "CHECKBOX_0_DN.png"));
    Fire(box->OnClick, box);
    box->OnMouseUp(box, TMouseButton::mbLeft, 5, 5);
    EXPECT_EQ(box->Tag, 1);
    EXPECT_TRUE(Shows(box, "CHECKBOX_1_NA.png")) << "the normal look of the new state under the pointer";
    Fire(box->OnMouseLeave, box);
    EXPECT_TRUE(Shows(box, "CHECKBOX_1_NA.png"));

    // Cancel forgets the change; reopening shows the stored state.
    Fire(m.ts8ImBtnCancel->OnClick, m.ts8ImBtnCancel);
    // Cancel drops the ticked proxy box, so the setting stays off.
    EXPECT_FALSE(s.UseProxy);
    open();
    EXPECT_EQ(m.ts8ImCheckBox3->Tag, 0);
    EXPECT_TRUE(Shows(m.ts8ImCheckBox3, "CHECKBOX_0_NA.png"));

    // OK takes every control as it stands, any text included.
    Fire(m.ts8ImCheckBox1->OnClick, m.ts8ImCheckBox1);
    Fire(m.ts8ImCheckBox3->OnClick, m.ts8ImCheckBox3);
    // The port is stored as text, unchecked, and the login with its spaces and non-ASCII bytes
    // unchanged.
    m.ts8ProxyPortEdit->SetText("abc");
    m.ts8ProxyLoginEdit->SetText(QString::fromUtf8(" j\xc3\xb6rg "));
    Fire(m.ts8ImBtnOK->OnClick, m.ts8ImBtnOK);
    EXPECT_FALSE(s.AutoRun);
    EXPECT_TRUE(s.CloseToTray);
    EXPECT_TRUE(s.UseProxy);
    EXPECT_EQ(s.ProxyPort, "abc");
    EXPECT_EQ(s.ProxyLogin, " j\xc3\xb6rg ");
    // The untouched host keeps its stored value.
    EXPECT_EQ(s.ProxyHost, "proxy.example");
    EXPECT_EQ(Page(), 1);
}

TEST_F(Pages, FadeInRisesInThirteenTicksAndASecondIsIgnored)
{
    TMainForm& m = *MainForm;
    TForm first, second;
    m.FadeIn(&first);
    EXPECT_TRUE(first.AlphaBlend());
    m.FadeIn(&second);
    EXPECT_FALSE(second.AlphaBlend()) << "shown at once while another fades in";
    std::vector<int> values{first.AlphaBlendValue()};
    // The timer is stepped by hand, at most 20 times, until the fade turns it off.
    for (int tick = 0; tick < 20 && m.AnimFormTimer->Enabled(); ++tick) {
        m.AnimFormTimerTimer(m.AnimFormTimer);
        values.push_back(first.AlphaBlendValue());
    }
    // 20 per tick from 0, and the last step stops at 255: 12 steps to 240 and one to 255 make the
    // 13 ticks.
    EXPECT_EQ(values, (std::vector<int>{0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200, 220, 240, 255}));
    EXPECT_FALSE(m.AnimFormTimer->Enabled());
}

// A point of the header inside the region, or (-1, -1).
QPoint InsideOf(const QRegion& region)
{
    // The first point in the bounding box, row by row, that lies in the region.
    const QRect box = region.boundingRect();
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (region.contains(QPoint(x, y)))
                return {x, y};
    return {-1, -1};
}

TEST_F(Pages, PageHeaderLightsTheOtherTabAndSwitchesToIt)
{
    TMainForm& m = *MainForm;
    m.ShowPage(1, 1, true);
    const QRegion freeScansTab = [] {
        QRegion r;
        // The region of the other tab in the header picture.
        LoadRegionResource(r, "BtnPg_Defrag_r2");
        return r;
    }();
    const QPoint in = InsideOf(freeScansTab);
    ASSERT_GE(in.x(), 0);
    QPoint out(-1, -1);
    for (int x = 0; x < 236 && out.x() < 0; ++x)
        if (!freeScansTab.contains(QPoint(x, 12)))
            out = QPoint(x, 12);
    ASSERT_GE(out.x(), 0);

    m.ImPageHeadMouseMove(m.ImPageHead, in.x(), in.y());
    EXPECT_TRUE(Shows(m.ImPageHead, "BtnPg_Defrag_a2.png"));
    // The cache key is the same only when the same picture object stays loaded.
    const qint64 hovered = m.ImPageHead->Picture().cacheKey();
    m.ImPageHeadMouseMove(m.ImPageHead, in.x(), in.y());
    EXPECT_EQ(m.ImPageHead->Picture().cacheKey(), hovered) << "moving within the tab loads nothing";
    m.ImPageHeadMouseLeave(m.ImPageHead);
    EXPECT_TRUE(Shows(m.ImPageHead, "BtnPg_Defrag.png"));
    m.ImPageHeadClick(m.ImPageHead);
    EXPECT_EQ(Page(), 1) << "a click off the other tab does nothing";

    // Leaving the tab and entering it again lights it again, and now the click switches.
    m.ImPageHeadMouseMove(m.ImPageHead, out.x(), out.y());
    m.ImPageHeadMouseMove(m.ImPageHead, in.x(), in.y());
    m.ImPageHeadClick(m.ImPageHead);
    EXPECT_EQ(Page(), 2);
    EXPECT_EQ(Access::ActivePage(), 2);
    EXPECT_TRUE(Shows(m.ImPageHead, "BtnPg_FreeScans.png"));

    // While a pass runs the header neither lights up nor reacts.
    m.ShowPage(1, 1, true);
    fakeengine::Script = [](FakeEngineCall& c) {
        while (!c.Stopped())
            QThread::msleep(5);
    };
    ScanNow();
    m.ImPageHeadMouseMove(m.ImPageHead, in.x(), in.y());
    EXPECT_TRUE(Shows(m.ImPageHead, "BtnPg_Defrag_na.png"));
    m.ImPageHeadClick(m.ImPageHead);
    EXPECT_EQ(Page(), 1);
    // The waiting worker is stopped before teardown.
    m.StopScanThread();
}

// The page from the keyboard, as a screen reader sees it: the drive rows
// ticked with Space, Scan Now pressed through its accessible action, Esc
// stopping a running Fix.
TEST_F(Pages, KeyboardAndScreenReaderReachThePage)
{
    MainForm->ts4SGDriveList->SetRowCount(3);
    Access::DriveCount() = 3;
    Access::DriveList()[1].FileSystem = "ext4";
    Access::DriveList()[1].FreeSizeText = "300 MB";
    gFound = 5;
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(MainForm->ts4SGDriveList);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), "Drives");
    ASSERT_EQ(list->childCount(), 3);
    // Each row's accessible name joins the drive's name, media kind, file system, free space and
    // total size.
    EXPECT_EQ(list->child(1)->text(QAccessible::Name), "Disk /b, hard disk drive, ext4, 300 MB free of 1.00 GB");
    EXPECT_EQ(list->child(1)->role(), QAccessible::CheckBox);
    EXPECT_FALSE(list->child(1)->state().checked);

    // Down moves the selection to row 1; Space then toggles that row's tick.
    PressKey(MainForm->ts4SGDriveList, Qt::Key_Down);
    PressKey(MainForm->ts4SGDriveList, Qt::Key_Space);
    EXPECT_TRUE(Access::DriveList()[1].Selected) << "Space ticks the selected row";
    EXPECT_TRUE(list->child(1)->state().checked);
    PressKey(MainForm->ts4SGDriveList, Qt::Key_Return);
    EXPECT_FALSE(Access::DriveList()[1].Selected) << "Enter unticks it";
    PressKey(MainForm->ts4SGDriveList, Qt::Key_End);
    EXPECT_EQ(MainForm->ts4SGDriveList->Row(), 2);

    struct Named {
        QWidget* control;
        const char* name;
        QAccessible::Role role;
    } named[] = {
        {MainForm->ts1ImBtnScanNow, "Scan Now", QAccessible::Button},
        {MainForm->ts7ImBtnFix, "Fix", QAccessible::Button},
        {MainForm->ts7ImBtnCancel, "Cancel", QAccessible::Button},
        {MainForm->ts8ImCheckBox2, "Close to system tray icon", QAccessible::CheckBox},
        {MainForm->ts5ggTotProg, "Scan progress", QAccessible::ProgressBar},
        {MainForm->ts7ggTotProg, "Fix progress", QAccessible::ProgressBar},
    };
    for (const Named& n : named) {
        SCOPED_TRACE(n.name);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(n.control);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->text(QAccessible::Name), n.name);
        EXPECT_EQ(a->role(), n.role);
        // Tab reaches what can be pressed; a progress bar is only read.
        EXPECT_EQ((n.control->focusPolicy() & Qt::TabFocus) != 0, n.role != QAccessible::ProgressBar);
    }
    QAccessibleValueInterface* value = QAccessible::queryAccessibleInterface(MainForm->ts5ggTotProg)->valueInterface();
    ASSERT_TRUE(value);
    // The gauge's accessible value follows its progress.
    MainForm->ts5ggTotProg->SetProgress(MainForm->ts5ggTotProg->MaxValue() / 2);
    EXPECT_EQ(value->currentValue().toInt(), MainForm->ts5ggTotProg->MaxValue() / 2);

    // Scan Now through the screen reader's press action, then Fix from the
    // keyboard, stopped by Esc: the results come back at once.
    QAccessible::queryAccessibleInterface(MainForm->ts1ImBtnScanNow)->actionInterface()->doAction(
        QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(PumpUntil([] { return Access::DefragState() == 3 && !Access::Running(); }));
    fakeengine::Script = [](FakeEngineCall& c) {
        while (!c.Stopped())
            QThread::msleep(5);
    };
    // Space on the focused Fix button starts the defragmentation (state 4) with the waiting
    // script.
    PressKey(MainForm->ts7ImBtnFix, Qt::Key_Space);
    EXPECT_EQ(Access::DefragState(), 4);
    EXPECT_TRUE(MainForm->ts7ImBtnCancel->isVisibleTo(MainForm));
    // Esc sent to the main window acts as Cancel while the defragmentation runs.
    PressKey(MainForm, Qt::Key_Escape);
    EXPECT_EQ(State(), 3) << "Esc pressed Cancel";
    // Stops the waiting worker before teardown.
    MainForm->StopScanThread();
}

TEST_F(Pages, MessageWindowAnswers)
{
    // One window is reused, shown once for each case.
    TInfoForm info;
    info.MessageText = "Please connect to the Internet and try again.";
    struct Case {
        const char* what;
        std::function<void()> act;
        int answer;
    } cases[] = {
        {"OK", [&] { Fire(info.ImBtnOk->OnClick, info.ImBtnOk); }, mrOk},
        {"Retry", [&] { Fire(info.ImBtnRetry->OnClick, info.ImBtnRetry); }, mrOk},
        {"Cancel", [&] { Fire(info.ImBtnCancel->OnClick, info.ImBtnCancel); }, mrCancel},
        {"close button", [&] { Fire(info.ImBtnClose->OnClick, info.ImBtnClose); }, mrCancel},
        {"closed by the system", [&] { info.Close(); }, mrCancel},
        {"Space on OK", [&] { PressKey(info.ImBtnOk, Qt::Key_Space); }, mrOk},
        {"Enter on Retry", [&] { PressKey(info.ImBtnRetry, Qt::Key_Return); }, mrOk},
        {"Enter on Cancel", [&] { PressKey(info.ImBtnCancel, Qt::Key_Return); }, mrCancel},
        {"Esc", [&] { PressKey(&info, Qt::Key_Escape); }, mrCancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString shown;
        // The timer fires inside ShowModal's own event loop: it reads the text shown and then
        // acts.
        QTimer::singleShot(20, [&] {
            shown = info.Label6->text();
            c.act();
        });
        EXPECT_EQ(info.ShowModal(), c.answer);
        EXPECT_EQ(shown, info.MessageText);
    }
}

TEST_F(Pages, OverlayCoversTheWindowFadesAndClosesOnlyThroughHideWait)
{
    TWaitForm wait;
    TForm target;
    target.SetClientSize(700, 500);
    target.move(100, 50);
    // The fade timer is turned off before and again after ShowWait, which is expected to turn it
    // on, so the test steps it alone.
    wait.Timer2->SetEnabled(false);
    wait.ShowWait(&target, true);
    wait.Timer2->SetEnabled(false); // stepped by hand below
    EXPECT_EQ(wait.pos(), QPoint(100, 50));
    EXPECT_EQ(wait.size(), QSize(700, 500));
    // The overlay takes the target's position and size, and its picture is centred: 350 - 18 and
    // 250 - 18 for a 36-pixel picture.
    EXPECT_EQ(wait.Image1->pos(), QPoint(350 - 18, 250 - 18));
    EXPECT_TRUE(wait.Image1->Visible());
    std::vector<int> opacity{wait.AlphaBlendValue()};
    wait.Timer2->SetEnabled(true);
    // Opacity rises by 10 from 0 to 130 in 13 ticks, giving 14 values; the fourteenth tick then
    // stops the timer, adding one more value.
    for (int i = 0; i < 20 && wait.Timer2->Enabled(); ++i) {
        wait.Timer2Timer(wait.Timer2);
        opacity.push_back(wait.AlphaBlendValue());
    }
    EXPECT_EQ(opacity.front(), 0);
    EXPECT_EQ(opacity.back(), 130);
    EXPECT_EQ(opacity.size(), 15u) << "0, 10, ..., 130, then the timer stops";

    // Twelve frames, starting with the first at each showing.
    std::vector<int> frames;
    for (int i = 0; i < 14; ++i) {
        // Each tick moves on one frame; frame 12 is followed by 1, so after 14 ticks frame 2 is
        // up.
        wait.Timer1Timer(wait.Timer1);
        frames.push_back(wait.Frame());
    }
    EXPECT_EQ(frames, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 2}));
    EXPECT_TRUE(Shows(wait.Image1, "WAIT2.png"));

    wait.Close();
    EXPECT_TRUE(wait.isVisible()) << "a system close is refused";
    wait.HideWait();
    EXPECT_FALSE(wait.isVisible());
    EXPECT_FALSE(wait.Timer1->Enabled());
    // Without the animation, frame 0 is kept and the picture is hidden.
    wait.ShowWait(&target, false);
    EXPECT_EQ(wait.Frame(), 0);
    EXPECT_FALSE(wait.Image1->Visible()) << "a plain dark layer";
    wait.HideWait(); // waits for the fade-in to end
    EXPECT_GE(wait.AlphaBlendValue(), wait.MaxOpacity());
}

TEST_F(Pages, AboutWindowShowsTheVersionAndClosesOnAnyRelease)
{
    TAboutForm about;
    QString version;
    QTimer::singleShot(20, [&] {
        version = about.Label3->text();
        // A release of the right button closes it too.
        about.ImBtnClose->OnMouseUp(about.ImBtnClose, TMouseButton::mbRight, 3, 3);
    });
    about.ShowModal();
    // This test program carries no version resource.
    EXPECT_EQ(version, "1.00");
    EXPECT_FALSE(about.isVisible());
    // Esc closes it as well, and so do Space and Enter on its close button.
    for (auto [target, key] : {std::pair<QWidget*, int>{&about, Qt::Key_Escape},
                               {about.ImBtnClose, Qt::Key_Space}, {about.ImBtnClose, Qt::Key_Return}}) {
        // The key arrives 20 ms later, inside the modal loop.
        QTimer::singleShot(20, [target, key] { PressKey(target, key); });
        about.ShowModal();
        EXPECT_FALSE(about.isVisible()) << key;
    }
    EXPECT_EQ(about.Label2->text().toStdString(), kMakerSite);
}

} // namespace

int main(int argc, char** argv)
{
    // The offscreen platform is chosen before the application object is made, so no display is
    // needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    // The application is made after gtest has taken its own switches from argc and argv.
    TApplication app(argc, argv);
    // The usage statistics sender does nothing, so tests send no statistics.
    UsageStatisticsSender = [](int32_t, const TSettings&) {};
    // A default hook answers every message box with OK, so no box waits for a user.
    SetMessageBoxHook([](const MessageBoxRequest&) { return IDOK; });
    return RUN_ALL_TESTS();
}
