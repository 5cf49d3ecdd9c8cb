#include "platform/linux/InvokingUser.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/fsuid.h>
#include <unistd.h>
#include <vector>

namespace platform::linux_backend {
namespace {

// A decimal uid, nothing else; nullopt otherwise.
std::optional<uid_t> ParseUid(const char* text)
{
    if (!text || !*text)
        return std::nullopt;
    unsigned long long v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return std::nullopt;
        v = v * 10 + unsigned(*p - '0');
        if (v > 0xFFFFFFFEull)
            return std::nullopt;
    }
    return uid_t(v);
}

} // namespace

std::optional<InvokingUserInfo> InvokingUser()
{
    if (geteuid() != 0)
        return std::nullopt;
    // pkexec sets PKEXEC_UID and clears the rest; sudo sets SUDO_UID. A
    // pkexec run from a sudo shell is the pkexec caller's.
    std::optional<uid_t> uid = ParseUid(std::getenv("PKEXEC_UID"));
    if (!uid)
        uid = ParseUid(std::getenv("SUDO_UID"));
    if (!uid || *uid == 0)
        return std::nullopt;
    std::vector<char> buf(4096);
    passwd pw{};
    passwd* found = nullptr;
    while (getpwuid_r(*uid, &pw, buf.data(), buf.size(), &found) == ERANGE)
        buf.resize(buf.size() * 2);
    if (!found || !found->pw_dir || found->pw_dir[0] != '/')
        return std::nullopt;
    return InvokingUserInfo{found->pw_uid, found->pw_gid, found->pw_dir};
}

AsInvokingUser::AsInvokingUser(bool active)
{
    if (!active)
        return;
    const auto user = InvokingUser();
    if (!user)
        return;
    // The group first: changing it needs CAP_SETGID, which stays; a
    // non-root fsuid drops only the file-system capabilities.
    oldGid_ = gid_t(setfsgid(user->gid));
    oldUid_ = uid_t(setfsuid(user->uid));
    switched_ = true;
}

AsInvokingUser::~AsInvokingUser()
{
    if (!switched_)
        return;
    setfsuid(oldUid_);
    setfsgid(oldGid_);
}

} // namespace platform::linux_backend
