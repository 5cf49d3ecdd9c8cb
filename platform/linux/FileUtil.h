#pragma once
// File helpers of the Linux backend. Errors raise EOSError naming the path.

#include <string>
#include <sys/types.h>

namespace platform::linux_backend {

// Replaces path with content: written to a temporary file in the same folder,
// flushed to disk, then renamed over the target, so that a reader sees either
// the old or the new file, never a partial one.
void WriteFileAtomic(const std::string& path, const std::string& content, mode_t mode = 0600);
// The same for a file that may be a symbolic link (or a chain of them): the
// link stays and its final target is replaced, atomically in the target's
// folder, keeping the target's mode and owner. A target that does not exist
// yet is made with `mode`.
void WriteFileThroughLink(const std::string& path, const std::string& content, mode_t mode = 0600);
// Replaces the file `name` in the open folder `dir` with content, the same way:
// a new file in that folder, flushed, renamed over the name. Whatever is at
// the name (also a symbolic link) is replaced, never written through. `shown`
// is the folder's path for error messages.
void ReplaceFileAt(int dir, const std::string& name, const std::string& content, mode_t mode,
                   const std::string& shown);
// Removes `name` from the open folder `dir` (a symbolic link itself, not its
// target); false when there was nothing. Other errors raise.
bool RemoveFileAt(int dir, const std::string& name, const std::string& shown);
// Creates the folder and its missing parents (mode for the new ones).
void MakeDirs(const std::string& path, mode_t mode = 0700);
// Reads the whole file; false when it does not exist. Other errors raise.
bool ReadWholeFile(const std::string& path, std::string* content);
// Removes a file; false when it did not exist. Other errors raise.
bool RemoveFile(const std::string& path);
// The user's configuration folder ($XDG_CONFIG_HOME or ~/.config; the
// invoking user's ~/.config when root runs on a user's behalf).
std::string ConfigHome();
// The user's state folder ($XDG_STATE_HOME or ~/.local/state).
std::string StateHome();
// Makes the folder (mode; missing parents 0700) unless it exists, then
// checks that it is a folder and not a link, owned by this user and not
// writable by group or others. Returns it with a trailing separator; raises
// EOSError naming the folder and the reason otherwise.
std::string PrivateFolder(const std::string& path, mode_t mode);
// The user's runtime folder: $XDG_RUNTIME_DIR when it is set to an absolute
// path, else <TMPDIR or /tmp>/vantorel-runtime-<uid>, made (mode 0700) when
// missing. Either must be a folder, not a link, owned by this user, with
// mode 0700. Returns it with a trailing separator; raises EOSError naming the
// folder and the reason otherwise.
std::string RuntimeFolder();
[[noreturn]] void RaiseErrno(int err, const std::string& path);

} // namespace platform::linux_backend
