// The process start: windows, the splash and its start-up sequence, hidden
// start, failing steps and the handler guard, on Qt's offscreen platform.

#include "app/uSplashForm.h"
#include "fakes/FakePlatform.h"
#include "fakes/TempHome.h"
#include "core/uCmdLine.h"
#include "scan/uScanThread.h"
#include "fakes/FakeEngine.h"
#include "platform/Drives.h"
#include "toolkit/Application.h"
#include "toolkit/Grids.h"
#include "toolkit/Image.h"
#include "toolkit/Menus.h"
#include "toolkit/Timer.h"
#include "toolkit/TrayIcon.h"
#include "ui/uMainForm.h"
#include "ui/uSecondaryForms.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

// Tests the whole process start on Qt's offscreen platform: RunProgram creates the forms as the
// program does, runs the message loop and asks a probe every 20 ms what it sees until the probe or
// a time limit ends the program. TMainFormTestAccess lets the probes read the main form's private
// state. Every message box goes through the hook installed in main into gBoxes, and SetUp clears
// it along with the command line. FakeSystem and TempHome give each test its own paths. main must
// set the offscreen platform before the TApplication is built.
struct TMainFormTestAccess {
    static const TSysVars& SysVars() { return MainForm->SysVars; }
    static const TSettings& Settings() { return MainForm->Settings; }
    static const TWindowsTypeEx& WindowsType() { return MainForm->WindowsType; }
    static int ActivePage() { return MainForm->ActivePage; }
    static int DefragState() { return MainForm->DefragState; }
    static const TDriveList& DriveList() { return MainForm->DriveList; }
    static int DriveCount() { return MainForm->DriveCount; }
    static TSettings& MutableSettings() { return MainForm->Settings; }
};
using Access = TMainFormTestAccess;

namespace {

// Each message box the program asked for, in order, as recorded by the hook in main; each test
// sees only its own because SetUp clears it.
std::vector<MessageBoxRequest> gBoxes;

// Runs the program's windows in the message loop; probe is called every
// 20 ms with the elapsed time and returns true to end the program.
void RunProgram(bool hidden, const std::function<bool(int)>& probe, int limitMs = 10000)
{
    Application->Initialize();
    // A hidden start keeps the main form from being shown by Run; the probes then check whether
    // anything comes up by itself.
    Application->ShowMainForm = !hidden;
    Application->CreateForm(MainForm);
    Application->CreateForm(InfoForm);
    Application->CreateForm(WaitForm);
    Application->CreateForm(AboutForm);
    Application->CreateForm(SplashForm);
    QElapsedTimer clock;
    clock.start();
    // Fires every 20 ms and is enabled from the start.
    TTimer probeTimer(nullptr, 20, true);
    // Once the probe has seen enough it is not asked again: closing the
    // program runs nested event loops while the forms go away.
    bool done = false;
    probeTimer.OnTimer = [&](QObject*) {
        if (done)
            return;
        // The limit ends a program that never satisfies its probe, so a hang costs at most 10 s;
        // the test's own checks afterwards decide whether it failed.
        if (probe(int(clock.elapsed())) || clock.elapsed() > limitMs) {
            done = true;
            probeTimer.SetEnabled(false);
            Application->Terminate();
        }
    };
    Application->Run();
    // The globals are cleared so that no later test reaches this run's forms through them.
    MainForm = nullptr;
    SplashForm = nullptr;
}

class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        gBoxes.clear();
        ParamList().clear();
        system.tempPath = home.Path() + "/tmp/";
        system.exePath = "/opt/vantorel/vantorel";
        // The fake reports an amd64 machine, which the sequence is expected to report as "x64".
        system.native = platform::kArchitectureAmd64;
    }
    TempHome home;
    FakeSystem system;
};

} // namespace

TEST_F(Startup, SplashThenMainWindowWithTheSequenceDone)
{
    bool splashSeenModal = false, mainSeenBehind = false, sequenceBeforeTimer = false;
    int splashClosedAt = -1;
    RunProgram(false, [&](int ms) {
        // Until the sequence has run (Tag still 0), the splash should be up and modal with the
        // main window already visible behind it.
        if (SplashForm->Tag == 0) {
            splashSeenModal |= SplashForm->isVisible() && SplashForm->InModal();
            mainSeenBehind |= MainForm->isVisible();
            return false;
        }
        // Any tick with the sequence done earlier than 900 ms means it did not wait for its timer.
        sequenceBeforeTimer |= ms < 900;
        if (!SplashForm->isVisible() && splashClosedAt < 0)
            splashClosedAt = ms;
        // Ends at the first tick the splash is no longer visible.
        return splashClosedAt >= 0;
    });
    EXPECT_TRUE(splashSeenModal);
    EXPECT_TRUE(mainSeenBehind);
    EXPECT_FALSE(sequenceBeforeTimer) << "the sequence waits for the one-second timer";
    EXPECT_GE(splashClosedAt, 900);
    EXPECT_TRUE(gBoxes.empty());
    // The settings were read, so the exit stored them and the autostart entry.
    EXPECT_NE(TempHome::Read(home.AutostartFile()).find("Exec=/opt/vantorel/vantorel /ot"), std::string::npos);
    EXPECT_TRUE(TempHome::Exists(home.HiveFile()));
}

TEST_F(Startup, SequenceFillsTheMainWindow)
{
    // A hidden start with the -As switch; the probe reads the state once the sequence is done.
    ParamList() = {"-As"};
    RunProgram(true, [&](int) {
        if (SplashForm->Tag != 1)
            return false;
        EXPECT_EQ(Access::SysVars().TempDir, home.Path() + "/tmp/");
        EXPECT_EQ(Access::SysVars().ExeName, "/opt/vantorel/vantorel");
        EXPECT_EQ(Access::SysVars().ExeDir, "/opt/vantorel/");
        EXPECT_EQ(Access::SysVars().WinRootDir, "/fake/windows/");
        EXPECT_EQ(Access::SysVars().WinSysDir, "/fake/system/");
        EXPECT_EQ(Access::WindowsType().Architecture, "x64");
        EXPECT_TRUE(Access::Settings().AutoRun);
        EXPECT_EQ(Access::ActivePage(), 1);
        EXPECT_NE(Access::DefragState(), 1) << "the switch as starts an analysis";
        EXPECT_EQ(size_t(Access::DriveCount()), Access::DriveList().size());
        // At least one row even with no drives: 0 drives gives 1 row, 3 drives 3 rows.
        EXPECT_EQ(MainForm->ts4SGDriveList->RowCount(), std::max(1, Access::DriveCount()))
            << "one grid row per drive";
        // Only checked where the test machine's root counts as a fixed drive.
        if (platform::Drives().DriveKind("/") == platform::kDriveFixed) {
            EXPECT_GE(Access::DriveCount(), 1);
            EXPECT_EQ(Access::DriveList()[0].RootPath, "/");
            EXPECT_FALSE(MainForm->ilDriveIcons48.Icon(Access::DriveList()[0].IconIndex).isNull());
        }
        EXPECT_EQ(MainForm->width(), 750);
        EXPECT_EQ(MainForm->height(), 550);
        EXPECT_EQ(MainForm->Caption(), "Vantorel");
        // The window's shape leaves out the corner pixel (0,0) but covers (5,5) and a right-edge
        // point at mid-height (x 749 of 750, y 275 of 550).
        EXPECT_FALSE(MainForm->Region().contains(QPoint(0, 0)));
        EXPECT_TRUE(MainForm->Region().contains(QPoint(5, 5)));
        EXPECT_TRUE(MainForm->Region().contains(QPoint(749, 275)));
        EXPECT_EQ(SplashForm->width(), 315);
        // On the same row 169, the splash's last column (314 of 315) is left out while its middle
        // (157) is covered.
        EXPECT_FALSE(SplashForm->Region().contains(QPoint(314, 169)));
        EXPECT_TRUE(SplashForm->Region().contains(QPoint(157, 169)));
        return true;
    });
}

TEST_F(Startup, HiddenStartShowsNothingAndLaterShowsNoSplash)
{
    bool anythingShown = false, shownLater = false, splashLater = false;
    int shownAt = -1;
    RunProgram(true, [&](int ms) {
        // Once the sequence is done, the test itself shows the main window and records when, then
        // watches for 300 ms more.
        if (SplashForm->Tag == 0 || shownAt < 0) {
            anythingShown |= MainForm->isVisible() || SplashForm->isVisible();
            if (SplashForm->Tag == 1) {
                MainForm->ShowMainWindow();
                shownAt = ms;
            }
            return false;
        }
        shownLater |= MainForm->isVisible();
        splashLater |= SplashForm->isVisible();
        return ms > shownAt + 300;
    });
    EXPECT_FALSE(anythingShown);
    EXPECT_TRUE(shownLater);
    EXPECT_FALSE(splashLater);
}

TEST_F(Startup, ExitBeforeTheSequenceWritesNothing)
{
    // Ends at 200 ms, before the sequence's one-second timer could have run.
    RunProgram(false, [&](int ms) { return ms > 200; });
    EXPECT_EQ(SplashForm, nullptr);
    EXPECT_FALSE(TempHome::Exists(home.HiveFile()));
    EXPECT_FALSE(TempHome::Exists(home.AutostartFile()));
}

TEST_F(Startup, FailingStepIsShownAndTheProgramCarriesOn)
{
    const std::string damaged = "garbage\n";
    // A settings store the program cannot read, to make one start-up step fail.
    TempHome::Write(home.HiveFile(), damaged);
    bool closed = false;
    RunProgram(false, [&](int) {
        // Stays false until the sequence is done and the splash has closed; the run otherwise ends
        // only at the time limit.
        closed = SplashForm->Tag == 1 && !SplashForm->isVisible();
        if (!closed)
            return false;
        EXPECT_EQ(Access::ActivePage(), 1) << "later steps ran";
        EXPECT_EQ(Access::WindowsType().Architecture, "x64");
        EXPECT_EQ(Access::Settings(), TSettings{}) << "defaults in use";
        return true;
    });
    EXPECT_TRUE(closed);
    ASSERT_EQ(gBoxes.size(), 1u);
    EXPECT_EQ(gBoxes[0].flags, MB_OK | MB_ICONERROR);
    // The error box names the damaged file.
    EXPECT_TRUE(gBoxes[0].text.contains(QString::fromStdString(home.HiveFile())));
    EXPECT_EQ(TempHome::Read(home.HiveFile()), damaged) << "the damaged store is not overwritten";
}

TEST_F(Startup, HiddenAnalysisComesUpByItselfWhenItFindsFragmentedFiles)
{
    // One run where the analysis finds nothing and one where it finds 5 fragmented items; each
    // engine call reports its single unit of work as done.
    for (int found : {0, 5}) {
        SCOPED_TRACE(found);
        ParamList() = {"/ot", "/as"};
        fakeengine::Script = [found](FakeEngineCall& c) {
            EngineStatus s{};
            s.WorkTotal = 1;
            s.WorkDone = 1;
            s.FragmentedItemCount = found;
            c.progress(&s);
        };
        bool shownEarly = false, results = false, shownAtResults = false;
        int drives = 0;
        RunProgram(true, [&](int) {
            // Until DefragState reaches 3, any visible main window counts as shown too early.
            if (Access::DefragState() != 3) {
                shownEarly |= MainForm->isVisible();
                return false;
            }
            results = true;
            shownAtResults = MainForm->isVisible();
            drives = Access::DriveCount();
            return true;
        });
        fakeengine::Script = nullptr;
        EXPECT_TRUE(results);
        EXPECT_FALSE(shownEarly) << "the analysis runs with no window on screen";
        // Expected up only when something was found and there was a drive: found 0 gives false,
        // found 5 with 0 drives also false.
        EXPECT_EQ(shownAtResults, found > 0 && drives > 0) << "fragmented files bring the window up";
    }
}

TEST_F(Startup, CloseMinimiseAndTheNotificationAreaIcon)
{
    // The notification area is reported as present for this test.
    TTrayIcon::SetAvailabilityProbe([] { return true; });
    // Each probe tick takes the next step once the start-up has finished.
    std::vector<std::function<void()>> steps = {
        [] {
            EXPECT_TRUE(MainForm->TrayIcon->Visible());
            EXPECT_EQ(MainForm->TrayIcon->Hint(), "Quorbis - Vantorel");
            Fire(MainForm->ImBtnClose->OnClick, MainForm->ImBtnClose);
        },
        [] {
            EXPECT_FALSE(MainForm->isVisible()) << "closed to the notification area";
            EXPECT_TRUE(MainForm->TrayIcon->Visible());
            Fire(MainForm->TrayIcon->OnDblClick, MainForm->TrayIcon);
        },
        [] {
            EXPECT_TRUE(MainForm->isVisible());
            Fire(MainForm->ImBtnMin->OnClick, MainForm->ImBtnMin);
        },
        [] {
            EXPECT_TRUE(MainForm->isMinimized());
            ASSERT_EQ(MainForm->TrayMenu->Count(), 4);
            EXPECT_EQ(MainForm->TrayMenu->Item(0)->Caption(), "Show Vantorel");
            EXPECT_EQ(MainForm->TrayMenu->Item(1)->Caption(), "About...");
            EXPECT_TRUE(MainForm->TrayMenu->Item(2)->Action()->isSeparator());
            EXPECT_EQ(MainForm->TrayMenu->Item(3)->Caption(), "Exit");
            MainForm->TrayMenuShowForm->Click();
        },
        [] {
            EXPECT_FALSE(MainForm->isMinimized()) << "back in the normal state";
            EXPECT_TRUE(MainForm->isVisible());
            // Without close-to-tray the close button ends the program.
            Access::MutableSettings().CloseToTray = false;
            Fire(MainForm->ImBtnClose->OnClick, MainForm->ImBtnClose);
        },
    };
    size_t next = 0;
    RunProgram(false, [&](int) {
        // Steps start after the sequence and the splash's close; one step per tick lets each
        // step's effect show by the next tick.
        if (SplashForm->Tag != 1 || SplashForm->isVisible())
            return false;
        if (next < steps.size())
            steps[next++]();
        // next stops at steps.size(), so this never holds: only the last step's close button, or
        // the time limit, ends the run.
        return next > steps.size() + 50; // the close button must end it first
    });
    EXPECT_EQ(next, steps.size());
    // The last step turned close-to-tray off, and that value reached the store.
    EXPECT_NE(TempHome::Read(home.HiveFile()).find("\"CloseToTray\"=dword:00000000"), std::string::npos)
        << "the settings were written at the end";
    TTrayIcon::SetAvailabilityProbe(nullptr);
}

// Without a notification area nothing hides for good: a hidden start comes
// up minimised once a panel has had its time to appear, and the close
// button ends the program (saving the settings) even with close-to-tray on.
TEST_F(Startup, WithoutANotificationAreaTheWindowStaysReachable)
{
    // No notification area, so a hidden start must not stay hidden.
    TTrayIcon::SetAvailabilityProbe([] { return false; });
    int shownAt = -1, lastTick = 0;
    bool closed = false;
    RunProgram(true, [&](int ms) {
        // Kept on every tick so that the gap after the close shows how quickly the program ended.
        lastTick = ms;
        if (SplashForm->Tag != 1)
            return false;
        if (shownAt < 0 && MainForm->isVisible()) {
            shownAt = ms;
            EXPECT_TRUE(MainForm->isMinimized()) << "brought back minimised";
            EXPECT_TRUE(Access::Settings().CloseToTray);
            closed = true;
            Fire(MainForm->ImBtnClose->OnClick, MainForm->ImBtnClose);
        }
        return false; // only the close button may end it
    });
    EXPECT_TRUE(closed) << "the hidden window never came back";
    // The window comes back no sooner than the grace period the main form allows a panel.
    EXPECT_GE(shownAt, TMainForm::kTrayGraceMs) << "a panel gets its time to appear first";
    EXPECT_LT(lastTick - shownAt, 500) << "the close button did not end the program";
    EXPECT_TRUE(TempHome::Exists(home.HiveFile())) << "the settings were written at the end";
    TTrayIcon::SetAvailabilityProbe(nullptr);
}

TEST_F(Startup, HandlerErrorsAreShownAndTheLoopGoesOn)
{
    int ticksAfterError = 0;
    // A 10 ms timer whose handler throws once, after disabling itself.
    TTimer failing(nullptr, 10, true);
    failing.OnTimer = [&](QObject*) {
        failing.SetEnabled(false);
        throw std::runtime_error("Disk went away");
    };
    // Ends after the one error box and more than three further ticks, proving the loop kept
    // running.
    RunProgram(true, [&](int) { return gBoxes.size() == 1 && ++ticksAfterError > 3; });
    ASSERT_EQ(gBoxes.size(), 1u);
    // The box shows the exception's message with a full stop added, under the program's name.
    EXPECT_EQ(gBoxes[0].text, "Disk went away.");
    EXPECT_EQ(gBoxes[0].caption, "Vantorel");
    EXPECT_GT(ticksAfterError, 3);
}

int main(int argc, char** argv)
{
    // Must be set before the TApplication below is created.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    TApplication app(argc, argv);
    // A sender that does nothing, so no statistics leave the test.
    UsageStatisticsSender = [](int32_t, const TSettings&) {};
    // Records each box and answers OK at once, so no dialog waits for a user.
    SetMessageBoxHook([](const MessageBoxRequest& r) {
        gBoxes.push_back(r);
        return IDOK;
    });
    return RUN_ALL_TESTS();
}
