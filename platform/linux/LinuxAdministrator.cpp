// Administrator rights on Linux: root is the administrator; members of the
// groups that sudo and polkit let administer the machine (sudo on Debian,
// wheel on Fedora and Arch, admin on older Ubuntu) could become root.
//
// Elevation goes through polkit: pkexec runs the installed program as root
// under its action io.vantorel.Vantorel.run, whose policy lets it keep
// DISPLAY and XAUTHORITY (allow_gui). Under Wayland the root client reaches
// the desktop through Xwayland, which admits it only when the user allows
// root's local connections; that grant is given for this run and taken back
// when the elevated program has ended.

#include "platform/Administrator.h"

#include "platform/linux/FileUtil.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace platform {
namespace {

const char* const kPolicyFile = "/usr/share/polkit-1/actions/io.vantorel.Vantorel.policy";
const char* const kRootGrant = "SI:localuser:root";

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The program of that name in $PATH (or the usual system folders); empty
// when there is none.
std::string FindProgram(const std::string& name)
{
    std::string path = Env("PATH");
    path += (path.empty() ? "" : ":") + std::string("/usr/bin:/bin:/usr/sbin:/sbin");
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string dir = path.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/') {
            const std::string file = dir + "/" + name;
            if (access(file.c_str(), X_OK) == 0)
                return file;
        }
        start = end + 1;
    }
    return "";
}

// Runs argv with the environment env (nullptr: this process's) and the
// signal mask emptied; returns its wait status, or -1 when it could not be
// started. Its standard output goes to *out when given. Waits through
// interruptions.
int RunAndWait(const std::vector<std::string>& argv, char* const* env, std::string* out)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int pipeFd[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out) {
        if (pipe2(pipeFd, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return -1;
        }
        posix_spawn_file_actions_adddup2(&actions, pipeFd[1], STDOUT_FILENO);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int err = posix_spawn(&pid, args[0], &actions, &attr, args.data(), env ? env : environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (out) {
        close(pipeFd[1]);
        if (err == 0) {
            char buf[4096];
            for (;;) {
                ssize_t n = read(pipeFd[0], buf, sizeof buf);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                out->append(buf, size_t(n));
            }
        }
        close(pipeFd[0]);
    }
    if (err != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

bool Succeeded(int status) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// The installed policy names this executable as the program pkexec may run
// with the display: elevation brings this very program up on the desktop.
bool PolicyNames(const std::string& exe)
{
    std::string text;
    try {
        if (!linux_backend::ReadWholeFile(kPolicyFile, &text))
            return false;
    } catch (const std::exception&) {
        return false;
    }
    return text.find("\"org.freedesktop.policykit.exec.path\">" + exe + "</annotate>") !=
           std::string::npos;
}

std::string ExecutablePath()
{
    std::vector<char> buf(4096);
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    return n > 0 ? std::string(buf.data(), size_t(n)) : "";
}

bool IsAdminGroup(gid_t gid)
{
    std::vector<char> buf(4096);
    group g{};
    group* found = nullptr;
    while (getgrgid_r(gid, &g, buf.data(), buf.size(), &found) == ERANGE)
        buf.resize(buf.size() * 2);
    if (!found)
        return false;
    const std::string name = found->gr_name;
    return name == "sudo" || name == "wheel" || name == "admin";
}

class LinuxAdministrator : public IAdministrator {
public:
    bool IsAdministrator() override { return geteuid() == 0; }

    // The user database decides, not this process's groups: an elevated or
    // otherwise changed process carries other groups than its user.
    bool CouldBecomeAdministrator() override
    {
        std::vector<char> buf(4096);
        passwd pw{};
        passwd* found = nullptr;
        while (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE)
            buf.resize(buf.size() * 2);
        if (!found)
            return false;
        std::vector<gid_t> groups(32);
        int count = int(groups.size());
        while (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
            groups.resize(size_t(count) > groups.size() ? size_t(count) : groups.size() * 2);
            count = int(groups.size());
        }
        groups.resize(size_t(count));
        for (gid_t gid : groups)
            if (IsAdminGroup(gid))
                return true;
        return false;
    }

    ElevatedRun RunElevated(const std::vector<std::string>& args) override
    {
        const std::string exe = ExecutablePath();
        const std::string pkexec = FindProgram("pkexec");
        if (pkexec.empty())
            return {ElevatedRun::Unavailable, 0, "pkexec (polkit) is not installed"};
        if (exe.empty() || !PolicyNames(exe))
            return {ElevatedRun::Unavailable, 0,
                    "no polkit action names " + (exe.empty() ? std::string("this program") : exe) +
                        " (" + kPolicyFile + ")"};
        if (Env("DISPLAY").empty())
            return {ElevatedRun::Unavailable, 0, "no X display (DISPLAY) to bring the program up on"};

        // pkexec keeps XAUTHORITY only when it is set; root's default
        // would be its own file.
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e)
            envText.push_back(*e);
        if (Env("XAUTHORITY").empty()) {
            const char* home = std::getenv("HOME");
            const std::string cookie = std::string(home ? home : "") + "/.Xauthority";
            struct stat st;
            if (home && *home && stat(cookie.c_str(), &st) == 0)
                envText.push_back("XAUTHORITY=" + cookie);
        }
        std::vector<char*> env;
        for (auto& e : envText)
            env.push_back(e.data());
        env.push_back(nullptr);

        // Wayland: admit root's local client to Xwayland for this run,
        // unless the user already does.
        std::string xhost;
        if (!Env("WAYLAND_DISPLAY").empty() || Env("XDG_SESSION_TYPE") == "wayland") {
            xhost = FindProgram("xhost");
            std::string list;
            if (xhost.empty() || !Succeeded(RunAndWait({xhost}, nullptr, &list)))
                xhost.clear();
            else if (list.find(kRootGrant) != std::string::npos)
                xhost.clear();
            else if (!Succeeded(RunAndWait({xhost, std::string("+") + kRootGrant}, nullptr, nullptr)))
                xhost.clear();
        }

        // The user's stop signals wait until the elevated program has
        // ended and the grant is taken back (they are then delivered).
        sigset_t stops, old;
        sigemptyset(&stops);
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&stops, sig);
        pthread_sigmask(SIG_BLOCK, &stops, &old);
        std::vector<std::string> argv{pkexec, exe};
        argv.insert(argv.end(), args.begin(), args.end());
        const int status = RunAndWait(argv, env.data(), nullptr);
        if (!xhost.empty())
            RunAndWait({xhost, std::string("-") + kRootGrant}, nullptr, nullptr);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);

        if (status < 0)
            return {ElevatedRun::Unavailable, 0, "pkexec could not be started"};
        if (WIFSIGNALED(status))
            return {ElevatedRun::Ended, 128 + WTERMSIG(status), ""};
        // pkexec: 126 the user dismissed the dialog, 127 not authorised or
        // polkit could not be asked; anything else is the program's own.
        switch (WEXITSTATUS(status)) {
        case 126: return {ElevatedRun::Declined, 0, "the request was cancelled"};
        case 127: return {ElevatedRun::Declined, 0, "polkit did not grant administrator rights"};
        default: return {ElevatedRun::Ended, WEXITSTATUS(status), ""};
        }
    }
};

} // namespace

IAdministrator& DefaultAdministrator()
{
    static LinuxAdministrator administrator;
    return administrator;
}

} // namespace platform
