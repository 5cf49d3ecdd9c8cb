#pragma once
// Fake platform services for tests: each installs itself on construction and
// restores the real one on destruction.

#include "platform/Administrator.h"
#include "platform/Exceptions.h"
#include "platform/Process.h"
#include "platform/SystemInfo.h"
#include "platform/Windows.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Administrator rights as the test sets them; `failure` (a system error
// code) makes IsAdministrator raise.
class FakeAdministrator : public platform::IAdministrator {
public:
    FakeAdministrator() { platform::SetAdministrator(this); }
    ~FakeAdministrator() override { platform::SetAdministrator(nullptr); }
    bool administrator = false;
    bool couldBecome = false;
    uint32_t failure = 0;
    bool asked = false;

    platform::ElevatedRun elevated{platform::ElevatedRun::Unavailable, 0, "fake"};
    std::vector<std::vector<std::string>> elevatedRuns; // the arguments of each run

    bool IsAdministrator() override;
    bool CouldBecomeAdministrator() override { return couldBecome; }
    platform::ElevatedRun RunElevated(const std::vector<std::string>& args) override
    {
        elevatedRuns.push_back(args);
        return elevated;
    }
};

class FakeSystem : public platform::ISystemInfo {
public:
    FakeSystem();
    ~FakeSystem() override;

    uint32_t platformId = platform::kPlatformWin32Nt;
    std::optional<uint16_t> native = platform::kArchitectureIntel;
    uint16_t processArchitecture = platform::kArchitectureIntel;
    std::string tempPath = "/tmp/fake-temp/";
    std::string windowsDir = "/fake/windows/", systemDir = "/fake/system/";
    std::string configFolder = "/fake/config/";
    std::string exePath = "/opt/vantorel/vantorel";
    std::vector<std::string> programFolders{"/fake/programs1/", "/fake/programs2/"};
    // Empty: there is no such folder (StateFolder, RuntimeFolder raise).
    std::string stateFolder, runtimeFolder;

    uint32_t PlatformId() override { return platformId; }
    std::optional<uint16_t> NativeProcessorArchitecture() override { return native; }
    uint16_t ProcessorArchitecture() override { return processArchitecture; }
    std::string ExecutablePath() override { return exePath; }
    std::string WindowsDirectory() override { return windowsDir; }
    std::string SystemDirectory() override { return systemDir; }
    std::string TempFolder() override { return tempPath; }
    std::string ConfigFolder() override { return configFolder; }
    std::string StateFolder() override;
    std::string RuntimeFolder() override;
    std::vector<std::string> ProgramFilesFolders() override { return programFolders; }
};

// Windows of other programs: which exist (with class, title and place),
// which are minimised, and what was asked of them ("normal 7", "front 7",
// "move 7 to 150,50"). Any thread may use it.
class FakeWindows : public platform::IWindows {
public:
    struct Window {
        std::string cls, title;
        platform::WindowRect rect;
    };
    FakeWindows() { platform::SetWindows(this); }
    ~FakeWindows() override { platform::SetWindows(nullptr); }
    bool appBuilder = false;
    std::set<platform::WindowHandle> existing, iconic;

    void Add(platform::WindowHandle w, const std::string& cls, const std::string& title,
             platform::WindowRect rect);
    std::vector<std::string> Calls();
    void ClearCalls();

    platform::WindowHandle FindWindow(const std::optional<std::string>& cls,
                                      const std::optional<std::string>& title) override;
    bool IsWindow(platform::WindowHandle w) override;
    bool IsMinimised(platform::WindowHandle w) override;
    void RestoreFromMinimised(platform::WindowHandle w) override;
    void BringToFront(platform::WindowHandle w) override;
    std::optional<platform::WindowRect> GetWindowRect(platform::WindowHandle w) override;
    void MoveWindow(platform::WindowHandle w, int left, int top) override;

private:
    std::mutex mutex_;
    std::map<platform::WindowHandle, Window> windows_;
    std::vector<std::string> calls_;
};

// Program starts: records each one; `onStart` (if set) acts as the started
// program and answers whether it could be started. Any thread may use it.
class FakeProcesses : public platform::IProcesses {
public:
    struct Launch {
        std::string file, parameters, folder;
        bool elevated = false, wait = false;
    };
    FakeProcesses() { platform::SetProcesses(this); }
    ~FakeProcesses() override { platform::SetProcesses(nullptr); }
    std::function<bool(const Launch&)> onStart;
    std::vector<Launch> Starts();

    bool Start(const std::string& file, const std::string& parameters, const std::string& folder,
               bool elevated, bool wait) override;

private:
    std::mutex mutex_;
    std::vector<Launch> starts_;
};
