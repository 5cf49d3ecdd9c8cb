/*
 * Tests the operating-system queries against FakeSystem, whose public fields supply the answers
 * the platform layer would get. It also tests the real temporary, configuration and runtime
 * folders against a TempHome and redirected environment variables. Some answers are recorded by
 * TOSInfo::Initialize, so those tests change the fake first and call Initialize after; others,
 * such as the platform family, read the fake at each call. The folder tests check the path text,
 * which ends in one '/'. The temporary folder is kept at 0700 or replaced when a link sits at its
 * name, and the runtime folder is refused when it is a link, a file, open to others or another
 * user's.
 */
#include "core/uOSInfo.h"
#include "fakes/FakePlatform.h"
#include "fakes/TempHome.h"
#include "platform/SystemInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

TEST(OSInfo, ArchitectureText)
{
    // Each native code maps to a Windows-style name: both IA64-named codes give IA64, and codes
    // with no name of their own here, ARM64 and unknown included, fall back to x86.
    const std::pair<std::optional<uint16_t>, const char*> cases[] = {
        {kArchitectureAmd64, "x64"}, {kArchitectureIa64, "IA64"}, {kArchitectureIa32OnWin64, "IA64"},
        {kArchitectureIntel, "x86"}, {kArchitectureArm64, "x86"}, {kArchitectureUnknown, "x86"},
    };
    FakeSystem system;
    for (auto [code, text] : cases) {
        // Setting the fake's field is enough here, since QueryWindowsType reads the native answer
        // at each call without Initialize.
        system.native = code;
        TWindowsTypeEx t;
        QueryWindowsType(t);
        EXPECT_EQ(t.Architecture, text) << *code;
    }
    // Without a native query the architecture recorded at start stands in.
    system.native = std::nullopt;
    system.processArchitecture = kArchitectureAmd64;
    // Initialize must run after the fake is set, because it records the process architecture that
    // QueryWindowsType falls back on when the native query gives nothing.
    TOSInfo::Initialize();
    TWindowsTypeEx t;
    QueryWindowsType(t);
    EXPECT_EQ(t.Architecture, "x64");
}

TEST(OSInfo, NativeArchitectureChecks)
{
    FakeSystem system;
    system.native = kArchitectureIntel;
    // Each change of the fake's native value needs a new Initialize before the checks see it.
    TOSInfo::Initialize();
    EXPECT_TRUE(TOSInfo::IsNativeX86());
    // The expected value depends on the architecture this test was built for, so the check holds
    // on any build.
    EXPECT_EQ(TOSInfo::IsNativeBuildArchitecture(), BuildArchitecture() == kArchitectureIntel);

    system.native = kArchitectureAmd64; // a 64-bit machine
    TOSInfo::Initialize();
    EXPECT_FALSE(TOSInfo::IsNativeX86());
    EXPECT_EQ(TOSInfo::IsNativeBuildArchitecture(), BuildArchitecture() == kArchitectureAmd64);

    system.native = BuildArchitecture(); // a build on its own platform always runs
    TOSInfo::Initialize();
    EXPECT_TRUE(TOSInfo::IsNativeBuildArchitecture());
}

TEST(OSInfo, PlatformFamily)
{
    FakeSystem system;
    system.platformId = kPlatformWin32Nt;
    // The platform family is read from the fake at each call, with no Initialize needed.
    EXPECT_TRUE(TOSInfo::IsNTPlatform());
    system.platformId = kPlatformWin32Windows;
    EXPECT_FALSE(TOSInfo::IsNTPlatform());
    system.platformId = kPlatformWin32s;
    EXPECT_FALSE(TOSInfo::IsNTPlatform());
    // This id matches none of the three known ones, so IsNTPlatform raises ESysInfo instead of
    // answering false. FAIL() catches a call that returns.
    system.platformId = 3;
    try {
        TOSInfo::IsNTPlatform();
        FAIL();
    } catch (const ESysInfo& e) {
        EXPECT_STREQ(e.what(), "Unrecognized operating system platform");
    }
}

TEST(OSInfo, MachineNames)
{
    // Both 32-bit x86 names give the same code, and a name missing from the table gives 0xFFFF.
    const std::pair<const char*, uint16_t> cases[] = {
        {"i386", 0}, {"i686", 0}, {"x86_64", 9}, {"ia64", 6}, {"aarch64", 12}, {"armv7l", 5}, {"riscv64", 0xFFFF}};
    for (auto [name, code] : cases)
        EXPECT_EQ(ArchitectureFromMachineName(name), code) << name;
}

TEST(OSInfo, FoldersEndWithOneSeparator)
{
    FakeSystem system;
    // Each case sets one fake answer through a pointer to member, so one loop covers all three
    // folder kinds.
    const struct {
        int kind;
        std::string FakeSystem::*answer;
        const char* given;
        const char* expected;
    } cases[] = {
        {kSysFolderTemp, &FakeSystem::tempPath, "/tmp/t/", "/tmp/t/"},
        {kSysFolderTemp, &FakeSystem::tempPath, "/tmp/t", "/tmp/t/"},
        {kSysFolderTemp, &FakeSystem::tempPath, "", ""},
        {kSysFolderWindows, &FakeSystem::windowsDir, "/plain/win", "/plain/win/"},
        {kSysFolderWindows, &FakeSystem::windowsDir, "", ""},
        {kSysFolderSystem, &FakeSystem::systemDir, "/plain/sys/", "/plain/sys/"},
        {kSysFolderSystem, &FakeSystem::systemDir, "/plain/sys", "/plain/sys/"},
    };
    for (const auto& c : cases) {
        system.*c.answer = c.given;
        EXPECT_EQ(GetSysFolder(c.kind), c.expected) << c.kind << " " << c.given;
    }
    // A kind outside the three gives an empty text, not an error.
    EXPECT_EQ(GetSysFolder(5), "");
}

TEST(OSInfo, RealTempFolderIsPrivate)
{
    // TMPDIR is pointed into a fresh folder so that the test makes and changes only its own files.
    // Its old value is kept and restored at the end.
    TempHome base; // a TMPDIR of our own
    const char* old = std::getenv("TMPDIR");
    std::string saved = old ? old : "";
    setenv("TMPDIR", base.Path().c_str(), 1);
    // The private folder is named after the effective uid, so two users sharing a TMPDIR get
    // different folders.
    const std::string expected = base.Path() + "/vantorel-" + std::to_string(geteuid()) + "/";

    // Created with mode 0700; loose permissions on our own folder are tightened.
    EXPECT_EQ(GetSysFolder(kSysFolderTemp), expected);
    struct stat st;
    ASSERT_EQ(stat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The folder is opened to everyone and asked for again, which shows that the call resets the
    // mode of a folder that already exists, not only at creation.
    chmod(expected.c_str(), 0777);
    EXPECT_EQ(GetSysFolder(kSysFolderTemp), expected);
    stat(expected.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A symbolic link planted under that name is never used.
    std::filesystem::remove(expected.substr(0, expected.size() - 1));
    std::filesystem::create_directory(base.Path() + "/elsewhere");
    std::filesystem::create_directory_symlink(base.Path() + "/elsewhere",
                                              expected.substr(0, expected.size() - 1));
    const std::string got = GetSysFolder(kSysFolderTemp);
    // With a link at the expected name the call returns another path instead of following the
    // link. The lstat below confirms that this path is a real, private folder and not a link.
    EXPECT_NE(got, expected);
    EXPECT_EQ(got.back(), '/');
    ASSERT_EQ(lstat(got.substr(0, got.size() - 1).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
}

namespace {

// Sets an environment variable (null: unsets it) for one scope.
class ScopedEnv {
public:
    // Saves any current value before the first Set, so the destructor can restore it. An unset
    // variable leaves old_ empty and is unset again, which keeps unset apart from set-to-empty.
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        Set(value);
    }
    ~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }
    void Set(const char* value)
    {
        if (value)
            setenv(name_, value, 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object, as string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

// Owner given to planted folders to make them another user's; chown to it needs root, so those
// cases are skipped otherwise.
constexpr uid_t kSomeoneElse = 65534;

} // namespace

TEST(OSInfo, ConfigFolderFromXdgConfigHomeWhenAbsolute)
{
    TempHome home; // sets HOME
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    // Only an absolute value is used, with one '/' added; a relative, empty or unset value falls
    // back to HOME's .config.
    const struct {
        const char* value; // null: unset
        std::string expected;
    } cases[] = {
        {"/srv/config", "/srv/config/"},
        {"/srv/config/", "/srv/config/"},
        {"relative/config", home.Path() + "/.config/"},
        {"", home.Path() + "/.config/"},
        {nullptr, home.Path() + "/.config/"},
    };
    for (const auto& c : cases) {
        config.Set(c.value);
        // A null pointer cannot be streamed, so 'unset' names that case in the message.
        EXPECT_EQ(System().ConfigFolder(), c.expected) << (c.value ? c.value : "unset");
    }
}

// The runtime folder: the session's $XDG_RUNTIME_DIR, else one made for
// this user; used only when it is a folder of this user with mode 0700.
TEST(OSInfo, RuntimeFolderIsPrivateOrRefused)
{
    TempHome home;
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    // TMPDIR points into the temporary home, so standIn, the folder made when there is no session
    // folder, lands there.
    ScopedEnv tmpdir("TMPDIR", home.Path().c_str());
    const std::string session = home.Path() + "/run-user";
    const std::string standIn = home.Path() + "/vantorel-runtime-" + std::to_string(geteuid());
    // Makes the folder and sets its mode exactly with chmod, so the umask does not change it. It
    // returns false on failure, which stops the case through the ASSERT below.
    auto folder = [](const std::string& p, mode_t mode) {
        std::filesystem::create_directories(p);
        return chmod(p.c_str(), mode) == 0;
    };
    struct Case {
        const char* what;
        const char* xdgRuntimeDir; // null: unset
        std::string path;          // the folder expected
        // Prepares what sits at the path before the call, returning false when it cannot.
        std::function<bool(const std::string&)> plant;
        bool needsRoot;
        std::string refusal; // empty: accepted
    };
    // A relative XDG_RUNTIME_DIR is treated as unset. A missing session folder is refused, while a
    // missing folder of our own is made.
    const Case cases[] = {
        {"the session's folder", session.c_str(), session, [&](auto& p) { return folder(p, 0700); }, false, ""},
        {"the session's folder open to others", session.c_str(), session,
         [&](auto& p) { return folder(p, 0755); }, false, "its mode is 0755, not 0700"},
        {"the session's folder open to the group", session.c_str(), session,
         [&](auto& p) { return folder(p, 0770); }, false, "its mode is 0770, not 0700"},
        {"the session's folder missing is not made", session.c_str(), session, [](auto&) { return true; },
         false, "No such file or directory"},
        {"a link in the session's folder's place", session.c_str(), session,
         [&](auto& p) { return folder(p + "-real", 0700) && symlink((p + "-real").c_str(), p.c_str()) == 0; },
         false, "it is a symbolic link"},
        {"a file in the session's folder's place", session.c_str(), session,
         [](auto& p) { TempHome::Write(p, "x"); return true; }, false, "it is not a folder"},
        {"another user's session folder", session.c_str(), session,
         [&](auto& p) { return folder(p, 0700) && chown(p.c_str(), kSomeoneElse, kSomeoneElse) == 0; }, true,
         "it belongs to another user"},
        {"no session folder: one of our own is made", nullptr, standIn, [](auto&) { return true; }, false, ""},
        {"a relative session folder is no session folder", "run/user", standIn, [](auto&) { return true; },
         false, ""},
        {"our own folder, already there", nullptr, standIn, [&](auto& p) { return folder(p, 0700); }, false,
         ""},
        {"our own folder's name, open to others", nullptr, standIn, [&](auto& p) { return folder(p, 0777); },
         false, "its mode is 0777, not 0700"},
        {"our own folder's name, another user's", nullptr, standIn,
         [&](auto& p) { return folder(p, 0700) && chown(p.c_str(), kSomeoneElse, kSomeoneElse) == 0; }, true,
         "it belongs to another user"},
        {"our own folder's name, a link", nullptr, standIn,
         [&](auto& p) { return folder(p + "-real", 0700) && symlink((p + "-real").c_str(), p.c_str()) == 0; },
         false, "it is a symbolic link"},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases that chown to another user need root. Without root they are listed, and the test
        // is marked skipped only after every other case has run.
        if (c.needsRoot && geteuid() != 0) {
            skipped += std::string(" ") + c.what + ";";
            continue;
        }
        // Clears both the path and the '-real' target that a link case makes, so no case sees
        // another's leftovers.
        for (const std::string& p : {c.path, c.path + "-real"})
            std::filesystem::remove_all(p);
        runtime.Set(c.xdgRuntimeDir);
        ASSERT_TRUE(c.plant(c.path));
        if (c.refusal.empty()) {
            // An accepted folder comes back with a trailing '/'. It must be a real folder with
            // exactly 0700 and no special bits, hence the mask 07777.
            EXPECT_EQ(System().RuntimeFolder(), c.path + "/");
            struct stat st;
            ASSERT_EQ(lstat(c.path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        } else {
            // Zero-initialised so that a missing path compares equal before and after.
            struct stat before {}, after {};
            const bool existed = lstat(c.path.c_str(), &before) == 0;
            try {
                System().RuntimeFolder();
                ADD_FAILURE() << "accepted";
            } catch (const EOSError& e) {
                // The message is the folder path with its '/', then the reason.
                EXPECT_EQ(std::string(e.what()), c.path + "/: " + c.refusal);
            }
            // A refused folder is left as it was: not made, not tightened.
            ASSERT_EQ(lstat(c.path.c_str(), &after) == 0, existed);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_uid, before.st_uid);
        }
    }
    // Made with mode 0700 whatever the process's file mode mask.
    std::filesystem::remove_all(standIn);
    runtime.Set(nullptr);
    // A mask of 0277 would strip owner write and search from a plain mkdir, yet the folder must
    // still end up 0700. The old mask is put back before any check can return early.
    const mode_t mask = umask(0277);
    const std::string made = System().RuntimeFolder();
    umask(mask);
    EXPECT_EQ(made, standIn + "/");
    struct stat st;
    ASSERT_EQ(lstat(standIn.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    if (!skipped.empty())
        GTEST_SKIP() << "needs root to give a folder to another user:" << skipped;
}
