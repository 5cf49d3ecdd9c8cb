// Root running on a user's behalf (pkexec, sudo): the user's own settings
// and autostart entry are kept in that user's configuration folder, made
// and owned by that user, and written with that user's access only.

#include "core/uSettings.h"
#include "fakes/TempHome.h"
#include "platform/SystemInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const uid_t kUser = 65534; // nobody: a user of every system
const std::string kExe = "/usr/bin/vantorel";

// Sets the invoking-user variables for one test and clears them after.
struct Invoker {
    Invoker(const char* name, const std::string& uid)
    {
        unsetenv("SUDO_UID");
        unsetenv("PKEXEC_UID");
        setenv(name, uid.c_str(), 1);
    }
    ~Invoker()
    {
        unsetenv("SUDO_UID");
        unsetenv("PKEXEC_UID");
    }
};

uid_t Owner(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_uid : uid_t(-1);
}

std::string HomeOf(uid_t uid)
{
    passwd* pw = getpwuid(uid);
    return pw ? pw->pw_dir : "";
}

bool CanRun() { return geteuid() == 0 && getpwuid(kUser); }

} // namespace

TEST(InvokingUser, ConfigFolderIsTheInvokingUsersHome)
{
    if (!CanRun())
        GTEST_SKIP() << "needs root and the user nobody (65534)";
    TempHome home; // clears the variables; XDG_CONFIG_HOME is unset below
    unsetenv("XDG_CONFIG_HOME");
    const std::string own = home.Path() + "/.config/";
    const std::string users = HomeOf(kUser) + "/.config/";
    const struct {
        const char* what;
        const char* variable;
        std::string value;
        std::string folder;
    } cases[] = {
        {"pkexec", "PKEXEC_UID", std::to_string(kUser), users},
        {"sudo", "SUDO_UID", std::to_string(kUser), users},
        {"root invoked by root", "SUDO_UID", "0", own},
        {"not a number", "SUDO_UID", "65534x", own},
        {"a uid nobody has", "PKEXEC_UID", "4000000000", own},
    };
    for (const auto& c : cases) {
        Invoker invoker(c.variable, c.value);
        EXPECT_EQ(platform::System().ConfigFolder(), c.folder) << c.what;
    }
    // pkexec started from a sudo shell: the pkexec caller counts.
    Invoker sudo("SUDO_UID", "0");
    setenv("PKEXEC_UID", std::to_string(kUser).c_str(), 1);
    EXPECT_EQ(platform::System().ConfigFolder(), users);
}

TEST(InvokingUser, SettingsAndAutostartAreWrittenAsTheUser)
{
    if (!CanRun())
        GTEST_SKIP() << "needs root and the user nobody (65534)";
    TempHome home;
    ASSERT_EQ(chown(home.Path().c_str(), kUser, kUser), 0);
    Invoker invoker("PKEXEC_UID", std::to_string(kUser));

    // A window's size comes first, as when a window is closed before the
    // program ends: it makes the user's settings file, as the user.
    WriteWindowSize("DriveMap", {700, 500});
    TSettings s;
    ReadSettings(s);
    s.ProxyHost = "proxy.example";
    WriteSettings(s, kExe);

    for (const std::string& path : {home.Config(), home.Config() + "/vantorel", home.HiveFile(),
                                    home.Config() + "/autostart", home.AutostartFile()})
        EXPECT_EQ(Owner(path), kUser) << path;
    EXPECT_NE(TempHome::Read(home.AutostartFile()).find("Exec=" + kExe + " /ot"), std::string::npos);
    TSettings back;
    ReadSettings(back);
    EXPECT_EQ(back.ProxyHost, "proxy.example");
    EXPECT_EQ(ReadWindowSize("DriveMap"), (TWindowSize{700, 500}));

    // Switching autostart off removes the user's entry.
    back.AutoRun = false;
    WriteSettings(back, kExe);
    EXPECT_FALSE(TempHome::Exists(home.AutostartFile()));
}

// A link the user planted toward a folder only root may write is followed
// with the user's rights, so nothing lands there.
TEST(InvokingUser, ALinkToRootsFolderGivesNoAccess)
{
    if (!CanRun())
        GTEST_SKIP() << "needs root and the user nobody (65534)";
    TempHome home;
    const std::string rootOnly = home.Path() + "/root-only";
    std::filesystem::create_directories(rootOnly);
    ASSERT_EQ(chmod(rootOnly.c_str(), 0700), 0);
    std::filesystem::create_directories(home.Config());
    std::filesystem::create_symlink(rootOnly, home.Config() + "/vantorel");
    std::filesystem::create_symlink(rootOnly, home.Config() + "/autostart");
    ASSERT_EQ(chown(home.Path().c_str(), kUser, kUser), 0);
    ASSERT_EQ(chown(home.Config().c_str(), kUser, kUser), 0);
    Invoker invoker("SUDO_UID", std::to_string(kUser));

    TSettings s;
    TSettingsOrigin origin;
    EXPECT_THROW(ReadSettings(s, &origin), std::exception) << "the user cannot read there";
    EXPECT_NO_THROW(WriteSettings(s, kExe, &origin)) << "a run that could not read its settings writes none";
    EXPECT_THROW(WriteSettings(s, kExe), std::exception) << "nor can it write there";
    EXPECT_TRUE(std::filesystem::is_empty(rootOnly));
}
