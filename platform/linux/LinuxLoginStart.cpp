/*
 * SetStartAtLogin writes or removes an XDG autostart desktop entry while acting as the invoking
 * user. The entry goes in through ReplaceFileAt relative to a descriptor from OpenEntryFolder,
 * which refuses a symbolic link in the autostart folder's place. Its Exec value comes from
 * DesktopExecLine, which picks out the program, quotes each word with ExecQuote and doubles '%';
 * DesktopEscape then applies the desktop file's string escapes on top.
 */
#include "platform/linux/LinuxLoginStart.h"

#include "platform/Files.h"
#include "platform/LoginStart.h"
#include "platform/TextUtil.h"
#include "platform/linux/FileUtil.h"
#include "platform/linux/InvokingUser.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace linux_backend {
namespace {

const char* const kEntryName = "Vantorel";
const char* const kEntryFile = "Vantorel.desktop";
const char* const kFolder = "autostart";

// Backslashes and control characters become desktop-entry escapes, so a quoting backslash from
// ExecQuote is doubled again here: a\b becomes a\\b.
std::string DesktopEscape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

std::string ExecQuote(const std::string& arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") == std::string::npos)
        return arg;
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

class LinuxLoginStart : public ILoginStart {
public:
    void SetStartAtLogin(bool on, const std::string& command) override
    {
        // asUser lasts the whole call, so looking up the folder and writing or removing the entry
        // both happen under AsInvokingUser.
        AsInvokingUser asUser;
        const std::string config = ConfigHome();
        const std::string folder = config + "/" + kFolder;
        if (!on) {
            // A missing folder yields -1 and there is nothing to remove.
            Fd dir{OpenEntryFolder(config, false)};
            if (dir.fd >= 0)
                RemoveFileAt(dir.fd, kEntryFile, folder);
            return;
        }
        // Only the text up to the first NUL is used.
        const std::string text = command.substr(0, command.find('\0'));
        const std::string entry = std::string("[Desktop Entry]\n"
                                              "Type=Application\n"
                                              "Name=") + DesktopEscape(kEntryName) + "\n"
                                  "Exec=" + DesktopEscape(DesktopExecLine(text)) + "\n"
                                  "X-Vantorel-Value=" + DesktopEscape(text) + "\n"
                                  "X-GNOME-Autostart-enabled=true\n"
                                  "Terminal=false\n";
        // With create set, OpenEntryFolder either returns a descriptor or raises.
        Fd dir{OpenEntryFolder(config, true)};
        ReplaceFileAt(dir.fd, kEntryFile, entry, 0644, folder);
    }

private:
    // The autostart folder below the configuration folder, made (mode 0700)
    // when create is set. A symbolic link in the folder's place is refused.
    // -1 when it does not exist and create is not set.
    static int OpenEntryFolder(const std::string& config, bool create)
    {
        if (create)
            MakeDirs(config, 0700);
        Fd parent{open(config.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        if (parent.fd < 0) {
            if (errno == ENOENT && !create)
                return -1;
            RaiseErrno(errno, config);
        }
        const std::string folder = config + "/" + kFolder;
        // EEXIST is accepted; O_NOFOLLOW on the next open then rejects a symbolic link standing in
        // the folder's place.
        if (create && mkdirat(parent.fd, kFolder, 0700) != 0 && errno != EEXIST)
            RaiseErrno(errno, folder);
        const int fd = openat(parent.fd, kFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT && !create)
                return -1;
            RaiseErrno(errno, folder);
        }
        return fd;
    }
};

} // namespace

std::string DesktopExecLine(const std::string& commandLine)
{
    // The program is the longest leading part, ending at a blank, that names
    // an existing file (paths may contain blanks); else the first word.
    size_t progEnd = commandLine.find(' ');
    // E.g. "/opt/My App/run --x" with that file existing stops at i = 15, making "/opt/My App/run"
    // the program and "--x" its argument.
    for (size_t i = commandLine.size(); i > 0; --i) {
        if ((i == commandLine.size() || commandLine[i] == ' ') &&
            IsFile(commandLine.substr(0, i))) {
            progEnd = i;
            break;
        }
    }
    std::string program = commandLine.substr(0, progEnd);
    std::string line = ExecQuote(program);
    // With no blank and no matching file, progEnd is npos and the whole line is the program.
    if (progEnd != std::string::npos)
        for (const std::string& arg : SplitWords(commandLine.substr(progEnd)))
            line += " " + ExecQuote(arg);
    // '%' introduces field codes in Exec lines.
    std::string out;
    for (char c : line)
        out += c == '%' ? std::string("%%") : std::string(1, c);
    return out;
}

} // namespace linux_backend

ILoginStart& DefaultLoginStart()
{
    // One shared instance, built on first use.
    static linux_backend::LinuxLoginStart loginStart;
    return loginStart;
}

} // namespace platform
