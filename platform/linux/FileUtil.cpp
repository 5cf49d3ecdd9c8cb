/*
 * File helpers of the Linux backend: they turn errno failures into EOSError and replace files by
 * writing a fresh temporary file in the same folder, flushing it and renaming it over the name.
 * WriteFileAtomic and WriteFileThroughLink first settle the target path, then go through
 * WriteInFolder, which makes and opens the folder and hands its descriptor to ReplaceFileOwnedAt;
 * ReplaceFileAt enters that step with a folder the caller already holds open. An Owner value says
 * whether the replacement must get a recorded uid and gid, which is set only when an existing file
 * is reached through links. The rest reads or removes whole files and finds the user's
 * configuration, state and runtime folders, checking that private folders belong to this user.
 */
#include "platform/linux/FileUtil.h"

#include "platform/Exceptions.h"
#include "platform/linux/InvokingUser.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::linux_backend {

// ENOENT maps to file not found; EACCES, EPERM and EROFS map to access denied; any other errno
// gets the fallback code. The message ends with the path and strerror's text for the original
// errno.
void RaiseErrno(int err, const std::string& path)
{
    uint32_t code;
    switch (err) {
    case ENOENT: code = kErrorFileNotFound; break;
    case EACCES:
    case EPERM:
    case EROFS: code = kErrorAccessDenied; break;
    default: code = 31; // a device attached to the system is not functioning
    }
    throw EOSError(code, "System Error.  Code: " + std::to_string(code) + ".\n" +
                             SysErrorMessage(code) + " (" + path + ": " + std::strerror(err) + ")");
}

namespace {
std::string DirName(const std::string& path)
{
    // "a" gives ".", "/a" gives "/", "/a/b" gives "/a"; "." and "/" map to themselves, which ends
    // MakeDirs' recursion.
    auto pos = path.find_last_of('/');
    if (pos == std::string::npos)
        return ".";
    return pos == 0 ? "/" : path.substr(0, pos);
}
} // namespace

void MakeDirs(const std::string& path, mode_t mode)
{
    if (path.empty())
        return;
    struct stat st;
    // Something at the path that is not a folder raises ENOTDIR's error rather than counting as
    // done.
    if (stat(path.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            RaiseErrno(ENOTDIR, path);
        return;
    }
    std::string parent = DirName(path);
    if (parent != path)
        MakeDirs(parent, mode);
    // EEXIST is tolerated because the folder may have been made between the stat and here; every
    // missing parent gets the same mode.
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        RaiseErrno(errno, path);
}

namespace {
// The owner a replacement file is given; none: the writer's.
struct Owner {
    bool keep = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

void ReplaceFileOwnedAt(int dir, const std::string& name, const std::string& content, mode_t mode,
                        const Owner& owner, const std::string& shown);

void WriteInFolder(const std::string& path, const std::string& content, mode_t mode, const Owner& owner)
{
    const std::string dir = DirName(path);
    MakeDirs(dir);
    // The temporary file and the rename both work relative to this one descriptor, so both land in
    // the same folder.
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        RaiseErrno(errno, path);
    // The last component: "/a/b.txt" gives "b.txt"; a path without a slash is used whole, with
    // DirName having given ".".
    const size_t slash = path.rfind('/');
    try {
        ReplaceFileOwnedAt(dfd, slash == std::string::npos ? path : path.substr(slash + 1), content, mode, owner,
                           dir);
    } catch (...) {
        close(dfd);
        throw;
    }
    close(dfd);
}
} // namespace

void WriteFileAtomic(const std::string& path, const std::string& content, mode_t mode)
{
    // A default Owner has keep false, so the new file belongs to whoever writes it.
    WriteInFolder(path, content, mode, Owner());
}

void WriteFileThroughLink(const std::string& path, const std::string& content, mode_t mode)
{
    std::string target = path;
    Owner owner;
    // The chain is followed by hand, with lstat and readlink, so that the final target is replaced
    // while each link stays a link.
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (lstat(target.c_str(), &st) != 0) {
            if (errno != ENOENT)
                RaiseErrno(errno, target);
            break; // made at the link's target
        }
        if (!S_ISLNK(st.st_mode)) {
            // An existing target lends its permission bits, set-id and sticky included, and its
            // uid and gid.
            mode = st.st_mode & 07777;
            owner = {true, st.st_uid, st.st_gid};
            break;
        }
        // After 40 links the error is ELOOP, naming the path first given.
        if (hops >= 40)
            RaiseErrno(ELOOP, path);
        // A link's st_size is the length of its target; 255 is assumed when it reports zero, and
        // the buffer is one byte larger.
        std::string link(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = readlink(target.c_str(), link.data(), link.size());
        if (n < 0)
            RaiseErrno(errno, target);
        link.resize(size_t(n));
        // A relative target is taken from the link's folder: "/etc/x" pointing to "y/z" becomes
        // "/etc/y/z".
        target = !link.empty() && link[0] == '/' ? link : DirName(target) + "/" + link;
    }
    WriteInFolder(target, content, mode, owner);
}

void ReplaceFileAt(int dir, const std::string& name, const std::string& content, mode_t mode,
                   const std::string& shown)
{
    ReplaceFileOwnedAt(dir, name, content, mode, Owner(), shown);
}

namespace {
void ReplaceFileOwnedAt(int dir, const std::string& name, const std::string& content, mode_t mode,
                        const Owner& owner, const std::string& shown)
{
    const std::string path = shown + "/" + name;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::string tmp;
    int fd = -1;
    // Six letters from the 62 are drawn; on EEXIST a new name is tried, up to 101 tries in all,
    // while any other error raises at once.
    for (int attempt = 0; fd < 0; ++attempt) {
        tmp = name + ".tmp-";
        for (int i = 0; i < 6; ++i)
            tmp += kLetters[random() % (sizeof kLetters - 1)];
        // O_EXCL: nothing already at the name is opened, a link included.
        fd = openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && (errno != EEXIST || attempt >= 100))
            RaiseErrno(errno, path);
    }
    // fail closes the descriptor while it is still open and removes the temporary file, so the
    // target stays untouched until the rename.
    auto fail = [&](int err) {
        if (fd >= 0)
            close(fd);
        unlinkat(dir, tmp.c_str(), 0);
        RaiseErrno(err, path);
    };
    // The owner first: changing it may clear set-id bits the mode then sets.
    struct stat made {};
    // fchown runs only when an owner must be kept and the new file's owner or group differ from
    // it.
    if (owner.keep && (fstat(fd, &made) != 0 || made.st_uid != owner.uid || made.st_gid != owner.gid) &&
        fchown(fd, owner.uid, owner.gid) != 0)
        fail(errno);
    // fchmod sets the mode exactly, past the umask and the 0600 used at creation.
    if (fchmod(fd, mode) != 0)
        fail(errno);
    size_t done = 0;
    // Short writes continue from where they stopped, and EINTR retries.
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        done += size_t(n);
    }
    // The data reaches the disk before the rename, so the name never refers to unflushed content.
    if (fsync(fd) != 0)
        fail(errno);
    const int closed = close(fd);
    // The descriptor is marked closed before the check, so fail does not close it twice.
    fd = -1;
    if (closed != 0)
        fail(errno);
    if (renameat(dir, tmp.c_str(), dir, name.c_str()) != 0)
        fail(errno);
    // Flushing the folder makes the rename itself durable.
    fsync(dir);
}
} // namespace

bool RemoveFileAt(int dir, const std::string& name, const std::string& shown)
{
    // Flags 0 remove a symbolic link itself, never a folder.
    if (unlinkat(dir, name.c_str(), 0) != 0) {
        if (errno == ENOENT)
            return false;
        RaiseErrno(errno, shown + "/" + name);
    }
    fsync(dir);
    return true;
}

bool ReadWholeFile(const std::string& path, std::string* content)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        RaiseErrno(errno, path);
    }
    // content is cleared only once the file is open, so a missing file leaves it unchanged.
    content->clear();
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // errno is saved because close may change it.
            int err = errno;
            close(fd);
            RaiseErrno(err, path);
        }
        if (n == 0)
            break;
        content->append(buf, size_t(n));
    }
    close(fd);
    return true;
}

bool RemoveFile(const std::string& path)
{
    if (unlink(path.c_str()) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    // RaiseErrno never returns, so no value follows.
    RaiseErrno(errno, path);
}

namespace {
// $HOME, else the user database's home of the effective user.
std::string UserHome()
{
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset.
    std::string h = home && *home ? home : "";
    if (h.empty()) {
        if (passwd* pw = getpwuid(geteuid()))
            h = pw->pw_dir;
    }
    return h;
}
} // namespace

std::string ConfigHome()
{
    // Only an absolute value is used; it wins even when root runs on a user's behalf.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
        return x;
    // Root on behalf of a user (pkexec, sudo) keeps that user's settings.
    if (const auto user = InvokingUser())
        return user->home + "/.config";
    return UserHome() + "/.config";
}

std::string StateHome()
{
    // A relative value is invalid and ignored.
    if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x == '/')
        return x;
    return UserHome() + "/.local/state";
}

// The folder at dir, which must be a real folder (not a link: lstat, as a
// link could point anywhere) of this user; raises naming `shown` otherwise.
static struct stat OwnFolder(const std::string& dir, const std::string& shown)
{
    // Every refusal here is access denied, whatever the cause, with the reason in the message.
    auto refuse = [&](const std::string& reason) { throw EOSError(kErrorAccessDenied, shown + ": " + reason); };
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0)
        refuse(std::strerror(errno));
    if (S_ISLNK(st.st_mode))
        refuse("it is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        refuse("it is not a folder");
    if (st.st_uid != geteuid())
        refuse("it belongs to another user");
    return st;
}

std::string PrivateFolder(const std::string& path, mode_t mode)
{
    std::string dir = path;
    // Trailing slashes go, but "/" stays: "/x//" gives "/x", shown as "/x/".
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    const std::string shown = dir + '/';
    auto refuse = [&](const char* reason) {
        throw EOSError(kErrorAccessDenied, shown + ": " + reason);
    };
    // Missing parents get 0700 and the folder itself gets mode; an existing folder keeps its mode
    // and is only checked.
    MakeDirs(DirName(dir), 0700);
    if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST)
        refuse(std::strerror(errno));
    const struct stat st = OwnFolder(dir, shown);
    // Write bits for group or others are refused; read bits are allowed.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        refuse("other users may change it");
    return shown;
}

std::string RuntimeFolder()
{
    std::string dir;
    bool ours = false;
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x == '/') {
        dir = x;
    } else {
        const char* tmp = std::getenv("TMPDIR");
        // The fallback name carries the effective uid, so users sharing the temporary folder get
        // separate folders.
        dir = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/vantorel-runtime-" +
              std::to_string(geteuid());
        ours = true;
    }
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    const std::string shown = dir + '/';
    auto refuse = [&](const std::string& reason) {
        throw EOSError(kErrorAccessDenied, shown + ": " + reason);
    };
    // The session makes $XDG_RUNTIME_DIR; only our own stand-in is made here.
    if (ours && mkdir(dir.c_str(), 0700) == 0 && chmod(dir.c_str(), 0700) != 0)
        refuse(std::strerror(errno));
    const struct stat st = OwnFolder(dir, shown);
    // The mode must be exactly 0700: 0755, say, raises "its mode is 0755, not 0700".
    if ((st.st_mode & 07777) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        refuse(std::string("its mode is ") + mode + ", not 0700");
    }
    return shown;
}

} // namespace platform::linux_backend

namespace platform {

// stat follows links, so a link to a regular file counts as a file.
bool IsFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void WriteFileAtomic(const std::string& path, const std::string& content, unsigned mode)
{
    linux_backend::WriteFileAtomic(path, content, mode_t(mode));
}

bool RemoveFile(const std::string& path) { return linux_backend::RemoveFile(path); }

} // namespace platform
