/*
 * Splash window whose timer runs the start-up sequence once. The sequence fills the main form's
 * system folders, executable paths, settings, system type and drive list, then shows the first
 * page. Each step runs inside Step, so a failure is reported and the later steps still run.
 * Setting Tag to 1 and closing with mrOk end the modal showing that the main window's FormShow
 * began.
 */
#include "app/uSplashForm.h"

#include "app/uResources.h"
#include "app/uSingleRun.h"
#include "core/uCmdLine.h"
#include "core/uOSInfo.h"
#include "core/uSettings.h"
#include "scan/uDriveList.h"
#include "platform/SystemInfo.h"
#include "toolkit/Application.h"
#include "toolkit/Grids.h"
#include "toolkit/Image.h"
#include "toolkit/Timer.h"
#include "ui/uMainForm.h"

TSplashForm* SplashForm = nullptr;

TSplashForm::TSplashForm()
{
    SetClientSize(315, 170);
    SetCaption("Vantorel");
    CenterOnScreen();
    ImSplashBg = new TImage(this);
    ImSplashBg->SetBounds(0, 0, 315, 170);
    LoadPngResource("bg_splash", ImSplashBg);
    Timer1 = new TTimer(this, 1000, true);
    Timer1->OnTimer = [this](QObject* s) { Timer1Timer(s); };
    OnCreate = [this](QObject* s) { FormCreate(s); };
    DoCreate();
}

void TSplashForm::FormCreate(QObject*) { SetRegion(RoundRectRegion(0, 0, 315, 170, 6, 6)); }

namespace {
// A failing step shows its error and the sequence goes on with the
// defaults of that step, so that the program stays usable.
template <class F>
void Step(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        Application->ShowException(e);
    } catch (...) {
        Application->ShowException(QStringLiteral("Unknown error"));
    }
}
} // namespace

void TSplashForm::Timer1Timer(QObject*)
{
    // Disabled first so the sequence runs only once.
    Timer1->SetEnabled(false);
    // FormShow checks Tag and does not open the splash again once it is nonzero.
    Tag = 1;
    // MainForm must already exist; ProgramMain creates it before the splash.
    TMainForm& m = *MainForm;
    Step([&] { m.SysVars.TempDir = GetSysFolder(kSysFolderTemp); });
    // SignalDir may stay empty; the main window's show poll then skips until it is set.
    Step([&] { m.SysVars.SignalDir = ShowSignalFolder(); });
    Step([&] { m.SysVars.WinRootDir = GetSysFolder(kSysFolderWindows); });
    Step([&] { m.SysVars.WinSysDir = GetSysFolder(kSysFolderSystem); });
    Step([&] {
        m.SysVars.ExeName = platform::System().ExecutablePath();
        auto slash = m.SysVars.ExeName.find_last_of(platform::kPathDelim);
        // ExeDir keeps the trailing delimiter, e.g. "/opt/v/vantorel" gives "/opt/v/"; a bare name
        // gives an empty folder.
        m.SysVars.ExeDir = slash == std::string::npos ? std::string()
                                                       : m.SysVars.ExeName.substr(0, slash + 1);
    });
    Step([&] { ReadSettings(m.Settings, &m.SettingsOrigin); });
    Step([&] { QueryWindowsType(m.WindowsType); });
    Step([&] {
        BuildDriveList(m.DriveList, m.DriveCount, &m.ilDriveIcons32, &m.ilDriveIcons48);
        m.ts4SGDriveList->SetRowCount(m.DriveCount);
        for (int row = 0; row < m.DriveCount; ++row)
            m.ts4SGDriveList->SetCell(0, row, m.DriveRowName(row));
    });
    m.ActivePage = 1;
    // The "as" switch starts in state 2, otherwise 1.
    m.DefragState = FindCmdLineSwitch("as") ? 2 : 1;
    Step([&] { m.ShowPage(m.ActivePage, m.DefragState, true); });
    // Ends the modal loop, returning control to the main window.
    SetModalResult(mrOk);
}
