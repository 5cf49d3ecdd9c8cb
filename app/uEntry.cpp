#include "app/uEntry.h"

#include "app/uAdmin.h"
#include "app/uSignals.h"
#include "app/uSingleRun.h"
#include "app/uSplashForm.h"
#include "core/uCmdLine.h"
#include "core/uOSInfo.h"
#include "core/uVersionInfo.h"
#include "platform/Administrator.h"
#include "platform/SystemInfo.h"
#include "platform/Windows.h"
#include "toolkit/Application.h"
#include "ui/uMainForm.h"
#include "ui/uSecondaryForms.h"

#include <cstdio>
#include <memory>
#include <optional>

namespace {
std::string ExeFileName()
{
    std::string path = platform::System().ExecutablePath();
    auto slash = path.find_last_of(platform::kPathDelim);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
// Help, version and usage errors are answered on the terminal before any
// window, display or rights are needed. The exit code when the command
// line is answered so; nullopt when the program runs.
std::optional<int> AnswerCommandLine()
{
    const TCmdLineRequest request = CheckCmdLine(ParamList());
    switch (request.kind) {
    case TCmdLineRequest::Run:
        return std::nullopt;
    case TCmdLineRequest::Help:
        std::fputs(UsageText(ExeFileName()).c_str(), stdout);
        return 0;
    case TCmdLineRequest::Version: {
        TVersionNumber version;
        if (auto info = GetAppVersionInfo(); info->Valid)
            info->GetProductVersion(version);
        std::printf("Vantorel %s\n", VersionText(version).c_str());
        return 0;
    }
    case TCmdLineRequest::UsageError:
        std::fprintf(stderr, "%s: unknown switch '%s'\n%s", ExeFileName().c_str(),
                     request.unknown.c_str(), UsageText(ExeFileName()).c_str());
        return 2;
    }
    return std::nullopt;
}

// Started without administrator rights: the program asks for them and runs
// again elevated on this display. The elevated run's exit code, or nullopt
// when the user cancelled or there is no way to ask.
std::optional<int> RunAsAdministrator()
{
    const platform::ElevatedRun run = platform::Administrator().RunElevated(ParamList());
    if (run.outcome == platform::ElevatedRun::Ended)
        return run.exitCode;
    std::fprintf(stderr, "vantorel: administrator rights not obtained: %s\n", run.reason.c_str());
    return std::nullopt;
}

} // namespace

int ProgramMain(int argc, char** argv)
{
    ParamList().assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (auto answered = AnswerCommandLine())
        return *answered;
    TOSInfo::Initialize();
    auto singleRun = std::make_unique<TSingleRun>(ExeFileName());
    SingleRun = singleRun.get();
    TApplication app(argc, argv);

    try {
        if (SingleRun->ActivateRunningInstance())
            return 0;
        if (!platform::Windows().FindWindow("TAppBuilder", std::nullopt) && !IsAdministrator()) {
            if (auto elevated = RunAsAdministrator())
                return *elevated;
            ShowMessageBox("This program must be run with administrator privileges", app.Title,
                           MB_OK);
            return 0;
        }
        // Refuses a build running under another architecture's emulation,
        // such as a 32-bit build on a 64-bit system.
        if (!TOSInfo::IsNativeBuildArchitecture()) {
            ShowMessageBox("This program is not compatible with 64-bit operating systems",
                           app.Title, MB_OK);
            return 0;
        }
    } catch (const std::exception& e) {
        app.ShowException(e);
        return 0;
    }

    app.Initialize();
    app.MainFormOnTaskBar = true;
    if (FindCmdLineSwitch("ot"))
        app.ShowMainForm = false;
    app.CreateForm(MainForm);
    app.CreateForm(InfoForm);
    app.CreateForm(WaitForm);
    app.CreateForm(AboutForm);
    app.CreateForm(SplashForm);
    InstallTerminationSignals([] {
        if (MainForm)
            MainForm->TrayMenuExitClick(nullptr);
    });
    app.Run();
    MainForm = nullptr;
    SplashForm = nullptr;
    SingleRun = nullptr;
    return 0;
}
