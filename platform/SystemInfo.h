#pragma once
// Facts about the running system and this process: platform family,
// processor architecture, the executable's path, the system's folders and
// the user's folders.
// One installed instance (System()); tests install their own.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

constexpr uint32_t kPlatformWin32s = 0;
constexpr uint32_t kPlatformWin32Windows = 1;
constexpr uint32_t kPlatformWin32Nt = 2;

constexpr uint16_t kArchitectureIntel = 0;
constexpr uint16_t kArchitectureArm = 5;
constexpr uint16_t kArchitectureIa64 = 6;
constexpr uint16_t kArchitectureAmd64 = 9;
constexpr uint16_t kArchitectureIa32OnWin64 = 10;
constexpr uint16_t kArchitectureArm64 = 12;
constexpr uint16_t kArchitectureUnknown = 0xFFFF;

class ISystemInfo {
public:
    virtual ~ISystemInfo() = default;
    virtual uint32_t PlatformId() = 0;
    // The machine's own processor architecture; nullopt when the system offers
    // no native query.
    virtual std::optional<uint16_t> NativeProcessorArchitecture() = 0;
    // The architecture as seen by this process.
    virtual uint16_t ProcessorArchitecture() = 0;
    virtual std::string ExecutablePath() = 0;

    // Every folder below ends with the directory separator.

    // The operating system's own folder and its folder of system libraries,
    // recorded by the program at start-up (on Linux /usr/ and /usr/lib/);
    // empty when there is none.
    virtual std::string WindowsDirectory() = 0;
    virtual std::string SystemDirectory() = 0;
    // A temporary folder of this user that nobody else may change, made when
    // missing; empty when none can be had.
    virtual std::string TempFolder() = 0;
    // The user's configuration folder, where programs keep settings and the
    // session finds what it starts at login. Not made here.
    virtual std::string ConfigFolder() = 0;
    // The folder where the program keeps what it records about its runs
    // (the debug log); made when missing. Raises EOSError naming the folder
    // when it cannot be made, or when it is not a folder of this user that
    // only this user may change.
    virtual std::string StateFolder() = 0;
    // The user's folder for files that live only while the user is logged
    // in (signals between running programs). Raises EOSError naming the
    // folder when it is not a folder of this user with mode 0700.
    virtual std::string RuntimeFolder() = 0;
    // Where programs are installed, most usual first, each ending with the
    // directory separator.
    virtual std::vector<std::string> ProgramFilesFolders() = 0;
};

// Architecture code of the build itself.
uint16_t BuildArchitecture();
// Architecture code for a kernel machine name (uname -m): "x86_64" gives 9.
uint16_t ArchitectureFromMachineName(const std::string& machine);

constexpr char kPathDelim = '/';
std::string IncludeTrailingPathDelimiter(const std::string& path);

ISystemInfo& System();
void SetSystem(ISystemInfo* system);

} // namespace platform
