#include "core/uDebugLog.h"

#include "platform/Exceptions.h"
#include "platform/SystemInfo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kLogName = "debug.log";

// The log's place, its open file and the run's failure; guarded by lock.
struct TLogState {
    std::mutex lock;
    bool chosen = false;    // a test named the folder
    bool placed = false;    // folder or placeError is known
    std::string folder;     // ends with the separator; empty when there is none
    std::string placeError; // why there is no folder
    int fd = -1;
    std::string failure;    // the run's first failure, as shown to the user
    uint32_t failureCode = 0;

    ~TLogState() { Close(); }
    void Close()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

TLogState& LogState()
{
    static TLogState state;
    return state;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The executable's folder may hold the log when it belongs to this user or
// to root, nobody else may change it, this user may write there, and it is
// none of the system's folders or program folders (a program installed
// for everybody logs to the state folder).
bool LogMayLiveBesideExe(const std::string& folder)
{
    platform::ISystemInfo& system = platform::System();
    std::vector<std::string> systemFolders = system.ProgramFilesFolders();
    systemFolders.push_back(system.WindowsDirectory());
    systemFolders.push_back(system.SystemDirectory());
    for (const std::string& f : systemFolders)
        if (!f.empty() && StartsWith(folder, platform::IncludeTrailingPathDelimiter(f)))
            return false;
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

void Place(TLogState& s)
{
    if (s.chosen || s.placed)
        return;
    s.placed = true;
    s.folder.clear();
    s.placeError.clear();
    const std::string exe = platform::System().ExecutablePath();
    const size_t slash = exe.rfind(platform::kPathDelim);
    if (slash != std::string::npos && LogMayLiveBesideExe(exe.substr(0, slash + 1))) {
        s.folder = exe.substr(0, slash + 1);
        return;
    }
    try {
        const std::string state = platform::System().StateFolder();
        if (state.empty())
            s.placeError = "there is no folder for it";
        else
            s.folder = platform::IncludeTrailingPathDelimiter(state);
    } catch (const std::exception& e) {
        s.placeError = e.what();
    }
}

int OpenFolder(const std::string& folder)
{
    std::string dir = folder;
    while (dir.size() > 1 && dir.back() == platform::kPathDelim)
        dir.pop_back();
    return open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Why the log may not be written to the file st describes; null when it may.
const char* Refusal(const struct stat& st)
{
    if (S_ISLNK(st.st_mode))
        return "it is a symbolic link";
    if (!S_ISREG(st.st_mode))
        return "it is not a regular file";
    if (st.st_uid != geteuid())
        return "it belongs to another user";
    if (st.st_nlink != 1)
        return "it has other names (hard links)";
    return nullptr;
}

// Opens the log in folder for appending, creating it when there is nothing
// at the name. -1 with the reason (and an errno value) when it may not be
// written. Nothing is written before the open file itself has been checked.
int OpenLog(const std::string& folder, std::string* reason, int* err)
{
    const int dir = OpenFolder(folder);
    if (dir < 0) {
        *err = errno;
        *reason = *err == ELOOP ? "the folder is a symbolic link" : std::strerror(*err);
        return -1;
    }
    // Non-blocking, so that a FIFO put in place meanwhile cannot hang the run.
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    struct stat st;
    int fd = -1;
    if (fstatat(dir, kLogName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Exclusive: whatever appears at the name meanwhile is not opened.
        fd = errno == ENOENT ? openat(dir, kLogName, flags | O_CREAT | O_EXCL, 0600) : -1;
    } else if (const char* why = Refusal(st)) {
        close(dir);
        *err = EACCES;
        *reason = why;
        return -1;
    } else {
        fd = openat(dir, kLogName, flags);
    }
    *err = errno;
    close(dir);
    if (fd < 0) {
        *reason = *err == ELOOP ? "it is a symbolic link" : std::strerror(*err);
        return -1;
    }
    const char* why = fstat(fd, &st) != 0 ? std::strerror(errno) : Refusal(st);
    if (why) {
        close(fd);
        *err = EACCES;
        *reason = why;
        return -1;
    }
    return fd;
}

bool WriteWhole(int fd, const std::string& line, int* err)
{
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *err = n < 0 ? errno : EIO;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// Gives the log up for the rest of the run and says so once.
void Fail(TLogState& s, const std::string& detail, int err)
{
    s.Close();
    s.failureCode = err == ENOENT || err == ENOTDIR ? platform::kErrorFileNotFound : platform::kErrorAccessDenied;
    s.failure = "The debug log could not be written: " + detail;
    std::fprintf(stderr, "vantorel: %s\n", s.failure.c_str());
}

} // namespace

void SetDebugLogFolder(const std::string& folder)
{
    TLogState& s = LogState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.Close();
    s.failure.clear();
    s.chosen = !folder.empty();
    s.placed = s.chosen;
    s.folder = s.chosen ? platform::IncludeTrailingPathDelimiter(folder) : std::string();
    s.placeError.clear();
}

std::string DebugLogPath()
{
    TLogState& s = LogState();
    std::lock_guard<std::mutex> guard(s.lock);
    Place(s);
    return s.folder.empty() ? std::string() : s.folder + kLogName;
}

bool AppendDebugLog(const std::string& pattern, const std::vector<TFormatArg>& args, const TFormatSettings& fs)
{
    TLogState& s = LogState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.failure.empty())
        return false;
    Place(s);
    if (s.folder.empty()) {
        Fail(s, s.placeError, ENOENT);
        return false;
    }
    const std::string path = s.folder + kLogName;
    int err = 0;
    if (s.fd < 0) {
        std::string reason;
        s.fd = OpenLog(s.folder, &reason, &err);
        if (s.fd < 0) {
            Fail(s, path + ": " + reason, err);
            return false;
        }
    }
    const std::string text = args.empty() ? pattern : Format(pattern, args, fs);
    const std::string line = FormatDateTime("hh:nn:ss:zzz", Now(), fs) + " " + text + "\r\n";
    if (!WriteWhole(s.fd, line, &err)) {
        Fail(s, path + ": " + std::strerror(err), err);
        return false;
    }
    return true;
}

void WriteDebugLog(const std::string& pattern, const std::vector<TFormatArg>& args, const TFormatSettings& fs)
{
    if (AppendDebugLog(pattern, args, fs))
        return;
    TLogState& s = LogState();
    std::lock_guard<std::mutex> guard(s.lock);
    throw EOSError(s.failureCode, s.failure);
}

void DeleteDebugLog()
{
    TLogState& s = LogState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.Close();
    s.failure.clear();
    s.placed = false; // each run looks for its place afresh
    Place(s);
    if (s.folder.empty())
        return;
    const int dir = OpenFolder(s.folder);
    if (dir < 0)
        return;
    // Only a file of this user goes; anything else at the name is left as
    // it is, and the run's first line refuses it.
    struct stat st;
    if (fstatat(dir, kLogName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
        unlinkat(dir, kLogName, 0);
    close(dir);
}

std::string DebugLogFailure()
{
    TLogState& s = LogState();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.failure;
}
