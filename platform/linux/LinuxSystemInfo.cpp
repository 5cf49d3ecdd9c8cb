// System facts on Linux. The platform reports the NT family (a multi-user
// system where administrator rights are checked); the native architecture comes from the kernel's
// machine name, which a 32-bit process on a 64-bit kernel sees as the 64-bit one.

#include "platform/SystemInfo.h"

#include "platform/linux/FileUtil.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace platform {
namespace {

// A folder of our own, mode 0700, owned by us and not a symbolic link.
bool IsPrivateDir(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0)
        return false;
    return true;
}

// The per-user temporary folder: <TMPDIR or /tmp>/vantorel-<uid>. The
// program creates and trusts files there, so a folder of that name that is
// not ours is never used. Then the same few other names are tried in
// order, so that every run of the program finds the same folder again
// instead of making one more; only when all are taken is a fresh one made.
std::string PrivateTempDir()
{
    const char* env = std::getenv("TMPDIR");
    std::string base = env && *env == '/' ? env : "/tmp";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string dir = base + "/vantorel-" + std::to_string(geteuid());
    for (int n = 0; n < 10; ++n) {
        const std::string candidate = n == 0 ? dir : dir + "-" + std::to_string(n);
        if ((mkdir(candidate.c_str(), 0700) == 0 || errno == EEXIST) && IsPrivateDir(candidate))
            return candidate;
    }
    static std::string fallback;
    if (fallback.empty()) {
        std::string tmpl = dir + "-XXXXXX";
        if (mkdtemp(tmpl.data()))
            fallback = tmpl;
    }
    return fallback;
}

class LinuxSystemInfo : public ISystemInfo {
public:
    uint32_t PlatformId() override { return kPlatformWin32Nt; }

    std::optional<uint16_t> NativeProcessorArchitecture() override
    {
        utsname u;
        if (uname(&u) != 0)
            return std::nullopt;
        return ArchitectureFromMachineName(u.machine);
    }

    uint16_t ProcessorArchitecture() override { return BuildArchitecture(); }

    std::string TempFolder() override
    {
        std::string dir = PrivateTempDir();
        return dir.empty() ? "" : IncludeTrailingPathDelimiter(dir);
    }

    // The system's installed software and its libraries.
    std::string WindowsDirectory() override { return "/usr/"; }
    std::string SystemDirectory() override { return "/usr/lib/"; }

    std::string ConfigFolder() override
    {
        return IncludeTrailingPathDelimiter(linux_backend::ConfigHome());
    }

    std::string RuntimeFolder() override { return linux_backend::RuntimeFolder(); }

    // Software of other makers goes below /opt, or below /usr/local when the
    // administrator installs it by hand.
    std::vector<std::string> ProgramFilesFolders() override { return {"/opt/", "/usr/local/"}; }

    std::string ExecutablePath() override
    {
        char buf[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0)
            return "";
        return std::string(buf, size_t(n));
    }

    // Root keeps its records with the system's logs; a user in the XDG
    // state folder.
    std::string StateFolder() override
    {
        if (geteuid() == 0)
            return linux_backend::PrivateFolder("/var/log/vantorel", 0750);
        return linux_backend::PrivateFolder(linux_backend::StateHome() + "/vantorel", 0700);
    }
};

} // namespace

ISystemInfo& DefaultSystem()
{
    static LinuxSystemInfo system;
    return system;
}

} // namespace platform
