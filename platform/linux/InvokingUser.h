#pragma once
// The user who started this process as root: through pkexec (PKEXEC_UID)
// or sudo (SUDO_UID). Their own part of the settings and their autostart
// entry stay theirs: kept in their configuration folder and written with
// their file-system identity, so that what is made there is owned by them
// and nothing they could not reach themselves is read or written.

#include <optional>
#include <string>
#include <sys/types.h>

namespace platform::linux_backend {

struct InvokingUserInfo {
    uid_t uid;
    gid_t gid;
    std::string home; // from the user database
};

// The invoking user when this process runs as root on behalf of another
// user; nullopt when it runs as itself (no such variable, a root invoker, a
// uid the user database does not know, or the process is not root).
std::optional<InvokingUserInfo> InvokingUser();

// While it lives, file-system access of the calling thread is made as the
// invoking user (setfsuid/setfsgid); does nothing when there is none or when
// `active` is false.
class AsInvokingUser {
public:
    explicit AsInvokingUser(bool active = true);
    ~AsInvokingUser();
    AsInvokingUser(const AsInvokingUser&) = delete;
    AsInvokingUser& operator=(const AsInvokingUser&) = delete;

private:
    bool switched_ = false;
    uid_t oldUid_ = 0;
    gid_t oldGid_ = 0;
};

} // namespace platform::linux_backend
