// Administrator rights on Linux: root is the administrator; members of the
// groups that sudo and polkit let administer the machine (sudo on Debian,
// wheel on Fedora and Arch, admin on older Ubuntu) could become root.

#include "platform/Administrator.h"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace platform {
namespace {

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
};

} // namespace

IAdministrator& DefaultAdministrator()
{
    static LinuxAdministrator administrator;
    return administrator;
}

} // namespace platform
