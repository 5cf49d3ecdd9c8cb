// The administrator check: the program's decision over the platform's
// answer, and the Linux backend against the process's real credentials.

#include "app/uAdmin.h"
#include "fakes/FakePlatform.h"
#include "fakes/TempHome.h"
#include "platform/Administrator.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

TEST(IsAdministrator, OnlyRightsHeldNowCount)
{
    const struct {
        const char* what;
        bool administrator, couldBecome, expected;
    } cases[] = {
        {"administrator", true, false, true},
        {"administrator who could also ask", true, true, true},
        {"could ask for rights but has none now", false, true, false},
        {"no rights and none to ask for", false, false, false},
    };
    FakeSystem system;
    for (const auto& c : cases) {
        FakeAdministrator admin;
        admin.administrator = c.administrator;
        admin.couldBecome = c.couldBecome;
        EXPECT_EQ(IsAdministrator(), c.expected) << c.what;
    }
}

TEST(IsAdministrator, AFailureToTellIsRaisedWithItsCode)
{
    FakeSystem system;
    FakeAdministrator admin;
    admin.administrator = true;
    admin.failure = kErrorAccessDenied;
    try {
        IsAdministrator();
        FAIL() << "no error raised";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), kErrorAccessDenied);
        EXPECT_EQ(std::string(e.what()).rfind("System Error.  Code: 5.", 0), 0u) << e.what();
    }
}

TEST(IsAdministrator, OutsideTheNtFamilyEveryoneIsAdministrator)
{
    FakeSystem system;
    system.platformId = kPlatformWin32Windows;
    FakeAdministrator admin;
    EXPECT_TRUE(IsAdministrator());
    EXPECT_FALSE(admin.asked);
}

TEST(IsAdministrator, RealProcessCredentials)
{
    // The Linux backend: root is the administrator, nobody else.
    EXPECT_EQ(IsAdministrator(), geteuid() == 0);
}

namespace {

// The groups of a user as `id` reports them (its own reading of the user
// database), or nullopt when it cannot be run.
std::optional<std::vector<std::string>> GroupsById(const std::string& user)
{
    FILE* p = popen(("id -Gn '" + user + "' 2>/dev/null").c_str(), "r");
    if (!p)
        return std::nullopt;
    std::string out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    if (pclose(p) != 0)
        return std::nullopt;
    std::vector<std::string> groups;
    std::istringstream words(out);
    for (std::string g; words >> g;)
        groups.push_back(g);
    return groups;
}

bool AnAdminGroup(const std::vector<std::string>& groups)
{
    for (const auto& g : groups)
        if (g == "sudo" || g == "wheel" || g == "admin")
            return true;
    return false;
}

} // namespace

TEST(CouldBecomeAdministrator, TheRealUsersGroupsDecide)
{
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    const auto groups = GroupsById(pw->pw_name);
    if (!groups)
        GTEST_SKIP() << "id cannot be run";
    EXPECT_EQ(Administrator().CouldBecomeAdministrator(), AnAdminGroup(*groups));
}

// The effective user decides the rights held now; the real user's groups in
// the user database decide what could be asked for, not the groups this
// process carries. Each case runs in a child process with a group file of
// its own, mounted over /etc/group in a private mount namespace; needs root.
TEST(CouldBecomeAdministrator, EffectiveUserAndRealUsersGroups)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to change users and mount a group file";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no user nobody";
    const uid_t user = nobody->pw_uid;
    const gid_t primary = nobody->pw_gid;
    const std::string member = nobody->pw_name, primaryId = std::to_string(primary);
    const struct {
        const char* what;
        std::string groupFile;
        uid_t real, effective;
        std::vector<gid_t> carried; // the process's own groups
        bool administrator, couldBecome;
    } cases[] = {
        {"a sudo member made root", "sudo:x:27:" + member + "\n", user, 0, {}, true, true},
        {"root acting as a sudo member", "sudo:x:27:" + member + "\n", 0, user, {}, false, false},
        {"a wheel member", "wheel:x:10:root," + member + "\n", user, user, {}, false, true},
        {"an admin member", "admin:x:115:" + member + "\n", user, user, {}, false, true},
        {"the primary group", "wheel:x:" + primaryId + ":\n", user, user, {}, false, true},
        {"similar names", "adm:x:4:" + member + "\nsudoers:x:500:" + member + "\n", user, user, {}, false, false},
        {"no member", "sudo:x:27:root\n", user, user, {}, false, false},
        {"carried by the process only", "sudo:x:27:\n", user, user, {27}, false, false},
    };
    TempHome home;
    const std::string file = home.Path() + "/group";
    std::string skipped;
    for (const auto& c : cases) {
        TempHome::Write(file, "root:x:0:\n" + c.groupFile);
        chmod(file.c_str(), 0644);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(file.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
                _exit(101);
            // Groups first, while still allowed to change them.
            if (setgroups(c.carried.size(), c.carried.data()) != 0 ||
                setresgid(primary, primary, 0) != 0 || setresuid(c.real, c.effective, 0) != 0)
                _exit(100);
            IAdministrator& admin = Administrator();
            _exit((admin.IsAdministrator() ? 1 : 0) | (admin.CouldBecomeAdministrator() ? 2 : 0));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << c.what;
        if (WEXITSTATUS(status) == 101) {
            skipped = "no private mount namespace here";
            break;
        }
        ASSERT_NE(WEXITSTATUS(status), 100) << c.what << ": the users could not be changed";
        EXPECT_EQ((WEXITSTATUS(status) & 1) != 0, c.administrator) << c.what;
        EXPECT_EQ((WEXITSTATUS(status) & 2) != 0, c.couldBecome) << c.what;
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}
