/*
 * Fetches, installs and starts a companion tool. On the main thread, LaunchIfInstalled first tries
 * to raise a running tool's window. Otherwise it finds the install folder from the uninstall
 * registry entry or the Program Files candidates, starts the executable and waits LaunchWaitMs
 * before trying to raise it again. Execute runs on the worker: it waits until the service is
 * reachable, asking the user each time it is not, then downloads the installer into the private
 * temporary folder, runs it silently with elevation and deletes it. Every touch of the view or the
 * user goes through Synchronize, mostly via OnPage, and is skipped once Abandon has set the flag.
 */
#include "net/uDownToolThread.h"

#include "core/uFormat.h"
#include "net/uDownToolView.h"
#include "net/uServices.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"

#include <algorithm>
#include <thread>

namespace {

// Keeps byte counts inside the gauge's int32 range: a negative count becomes 0, and 5,000,000,000
// becomes INT32_MAX.
int32_t Clamp32(int64_t value) { return int32_t(std::clamp<int64_t>(value, 0, INT32_MAX)); }

// A failed delete leaves a file that the next fetch of the tool deletes first.
void DiscardInstaller(const std::string& path)
{
    // Only Exception is swallowed, so a leftover file never stops a download or an install; other
    // exception types still propagate.
    try {
        platform::RemoveFile(path);
    } catch (const Exception&) {
    }
}

} // namespace

TToolConfig& ToolConfig()
{
    // Function-local static, created on first use; every caller and test edits this same object.
    static TToolConfig config;
    return config;
}

std::optional<double> TDownToolThread::TransferSpeed(int64_t doneBytes, int64_t elapsedMs)
{
    // A zero interval would divide by zero, so no speed is returned and the caller keeps its
    // previous Speed.
    if (elapsedMs == 0)
        return std::nullopt;
    const long double perSecond = (long double)doneBytes / 1024.0L / ((long double)elapsedMs / 1000.0L);
    // Example: 51200 bytes in 4000 ms is 50 KB over 4 s, which is 12.5; it is rounded half to even
    // in tenths, giving 125, then divided back to 12.5.
    return double(RoundHalfEven(perSecond * 10.0L)) / 10.0;
}

std::string TDownToolThread::SpeedText(double speed, char decimalSeparator)
{
    // Works in whole tenths so the last digit is exact: 12.5 gives 125, printed as "12", the
    // separator and "5"; 250.0 gives 2500 with no fraction, so "(250 kb/s)".
    const int64_t tenths = RoundHalfEven((long double)speed * 10.0L);
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0)
        text += decimalSeparator + std::to_string(std::abs(tenths % 10));
    return "(" + text + " kb/s)";
}

std::vector<std::string> TDownToolThread::InstallFolderCandidates() const
{
    std::vector<std::string> folders;
    const auto roots = platform::System().ProgramFilesFolders();
    // The maker's subfolder form is tried under every Program Files root before the bare tool name
    // is tried under any of them.
    for (const std::string& below : {"Quorbis Software" + std::string(1, platform::kPathDelim) + ToolName, ToolName})
        for (const std::string& root : roots)
            folders.push_back(platform::IncludeTrailingPathDelimiter(root + below));
    return folders;
}

bool TDownToolThread::ActivateRunningTool()
{
    platform::IWindows& windows = platform::Windows();
    // A result of 0 means no window with that class and title exists, so the tool is not running.
    const platform::WindowHandle tool = windows.FindWindow(std::string("TMainForm"), ToolName);
    if (tool == 0)
        return false;
    windows.RestoreFromMinimised(tool);
    windows.BringToFront(tool);
    // The tool may be hidden in its notification area; the signal brings it
    // out. Without a temporary folder there is nowhere to leave it.
    if (!TempDir.empty() && RaiseShowSignal)
        RaiseShowSignal(TempDir, ToolName);
    // Either rect may be absent, and then the move is skipped; for example, both windows at left
    // 100 puts the tool at left 150 and 50 pixels higher.
    const auto toolRect = windows.GetWindowRect(tool);
    const auto ownRect = windows.GetWindowRect(OwnWindow);
    // Two windows exactly on top of each other would hide one of them.
    if (toolRect && ownRect && (toolRect->left == ownRect->left || toolRect->top == ownRect->top))
        windows.MoveWindow(tool, toolRect->left + 50, toolRect->top - 50);
    return true;
}

bool TDownToolThread::LaunchIfInstalled()
{
    if (ActivateRunningTool())
        return true;
    std::string folder;
    // On x86 the native Uninstall key is read; otherwise the Wow6432node view, where a 32-bit
    // installer registers, is read.
    const std::string key = std::string(IsX86 ? "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                                              : "\\Software\\Wow6432node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") +
                            UninstallKey;
    if (auto entry = platform::Registry().OpenKey(platform::Hive::LocalMachine, key, platform::RegAccess::Read, false)) {
        // Only string-typed InstallLocation values are used, and their bytes are copied as they
        // are.
        if (auto value = entry->QueryValue("InstallLocation");
            value && (value->type == platform::RegType::Sz || value->type == platform::RegType::ExpandSz))
            folder.assign(value->data.begin(), value->data.end());
    }
    // Falls back to the first candidate that exists, in InstallFolderCandidates order.
    if (folder.empty()) {
        for (const std::string& candidate : InstallFolderCandidates())
            if (platform::IsFolder(candidate)) {
                folder = candidate;
                break;
            }
    }
    // Without a folder there is nothing to look in (not the file system's root).
    if (folder.empty())
        return false;
    // A registry value may lack the trailing delimiter; adding it lets ToolExe be appended
    // directly.
    folder = platform::IncludeTrailingPathDelimiter(folder);
    const std::string exe = folder + ToolExe;
    if (!platform::IsFile(exe))
        return false;
    // The start call's result is ignored; success is judged only by whether the window appears
    // after the wait.
    if (ElevatedLaunch)
        RunAsAdmin(exe, "", false);
    else
        platform::Processes().Start(exe, "", folder, false, false);
    // Blocks the main thread for LaunchWaitMs (1000 ms by default) so the new process has time to
    // create its window.
    std::this_thread::sleep_for(std::chrono::milliseconds(ToolConfig().LaunchWaitMs));
    return ActivateRunningTool();
}

bool TDownToolThread::RunAsAdmin(const std::string& file, const std::string& parameters, bool wait)
{
    // The working folder is the file's own folder with its delimiter, and a bare file name gives
    // an empty folder; the fourth argument true asks Start for elevation.
    const size_t cut = file.rfind(platform::kPathDelim);
    const std::string folder = cut == std::string::npos ? std::string() : file.substr(0, cut + 1);
    return platform::Processes().Start(file, parameters, folder, true, wait);
}

void TDownToolThread::Abandon()
{
    // The flag is set first so that any step already queued for the main thread sees it; clearing
    // OnTerminate drops the end callback, and Terminate makes the download's Abort check stop the
    // transfer.
    abandoned_.store(true);
    OnTerminate = nullptr;
    Terminate();
}

void TDownToolThread::OnPage(void (TDownToolThread::*step)())
{
    // Synchronize holds the worker until the step has run on the main thread, so the progress
    // fields are never read while the worker writes them.
    Synchronize([this, step] {
        // Checked on the main thread when the step runs, so a step queued before Abandon still
        // does nothing.
        if (!Abandoned())
            (this->*step)();
    });
}

void TDownToolThread::Execute()
{
    OnPage(&TDownToolThread::StartDownloadUI);
    // AskConnection terminates the thread when the user declines, which ends Execute before any
    // download.
    while (!IsServiceAvailable()) {
        OnPage(&TDownToolThread::AskConnection);
        if (Terminated())
            return;
    }

    // The installer is saved only into the private temporary folder; without
    // it there is no safe place, and nothing elsewhere is ever run or deleted.
    const bool haveFolder = !TempDir.empty() && TargetFile.rfind(TempDir, 0) == 0;
    // rfind(TempDir, 0) == 0 is a prefix test: TargetFile must lie inside TempDir.
    if (haveFolder) {
        // An installer left by an earlier run is never taken for this download.
        DiscardInstaller(TargetFile);
        try {
            std::string body;
            TTransferEvents events;
            // These callbacks run on the worker inside HttpDownload; Abort is polled, so Terminate
            // from Abandon stops the transfer.
            events.Begin = [this](int64_t total) { TransferBegin(total); };
            events.Progress = [this](int64_t done) { TransferProgress(done); };
            events.End = [this] { TransferEnd(); };
            events.Abort = [this] { return Terminated(); };
            // Written in one piece, so that an interrupted save never leaves a
            // partial installer to be run; executable by its owner only.
            if (HttpDownload(Url, ToolConfig().ReadTimeoutMs, body, events) && !Terminated())
                platform::WriteFileAtomic(TargetFile, body, 0700);
        } catch (...) {
            // A failed download ends as a missing installer below.
        }
    }
    // After Abandon the file is removed again, since a write may have finished before the flag was
    // seen; no install is started.
    if (Abandoned()) {
        if (haveFolder)
            DiscardInstaller(TargetFile);
        return;
    }

    StatusText = "Installing " + ToolName + "...";
    OnPage(&TDownToolThread::UpdateProgressUI);
    // A missing file means the download failed or was stopped, or there was no folder; the user is
    // told instead.
    if (haveFolder && platform::IsFile(TargetFile)) {
        // Waits for the silent installer to end, so the file is deleted only after it has run.
        RunAsAdmin(TargetFile, " /s", true);
        DiscardInstaller(TargetFile);
    } else {
        Synchronize([this] {
            if (!Abandoned() && Question)
                Question->Tell("Distr not found");
        });
    }
}

void TDownToolThread::StartDownloadUI()
{
    // Resets the counters so the gauge starts empty on each fetch.
    TotalBytes = 0;
    DoneBytes = 0;
    StatusText = "Downloading " + ToolName + "...";
    if (View)
        View->ShowFetch();
    UpdateProgressUI();
}

void TDownToolThread::UpdateProgressUI()
{
    if (!View)
        return;
    View->SetGauge(TotalBytes, DoneBytes);
    View->SetStatus(StatusText);
    View->SetSpeed(SpeedText(Speed, TFormatSettings::System().DecimalSeparator));
}

void TDownToolThread::AskConnection()
{
    // Without a Question the answer counts as declined, so the worker terminates instead of asking
    // forever.
    const bool accepted = Question && Question->Ask("To continue downloading, you need to have an active Internet "
                                                    "connection. Connect to the Internet and click OK.");
    if (!accepted)
        Terminate();
}

void TDownToolThread::TransferBegin(int64_t total)
{
    // Starts the clock that TransferProgress measures speed from.
    TotalBytes = Clamp32(total);
    StartTime = std::chrono::steady_clock::now();
    OnPage(&TDownToolThread::UpdateProgressUI);
}

void TDownToolThread::TransferProgress(int64_t done)
{
    DoneBytes = Clamp32(done);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - StartTime).count();
    // At 0 ms elapsed the previous Speed is kept.
    if (auto speed = TransferSpeed(DoneBytes, elapsed))
        Speed = *speed;
    OnPage(&TDownToolThread::UpdateProgressUI);
}

void TDownToolThread::TransferEnd() {}
