// The formatter, the debug log, where the log lives and what it refuses
// to write through.

#include "core/uDebugLog.h"
#include "fakes/FakePlatform.h"
#include "fakes/TempHome.h"
#include "platform/linux/FileUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Files and folders are chowned to this id to make them belong to another user; chown to it works
// only as root, so those cases skip otherwise.
constexpr uid_t kSomeoneElse = 4242;
// DebugLogFailure is expected to start with this, and the failing cases count how often it reaches
// stderr.
const char* const kFailure = "The debug log could not be written: ";

// The mode is set after creation so the umask cannot change it. A failing ASSERT here returns only
// from this helper, not from the calling test.
void MakeFolder(const std::string& path, mode_t mode)
{
    fs::create_directories(path);
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// Makes folder read-only for everybody, root included: a read-only bind
// mount in a mount namespace of this test process (root), or the mode
// (anybody else). Returns why it could not, or "".
std::string MakeReadOnly(const std::string& folder)
{
    // Root ignores mode bits, so chmod makes a folder read-only only for other users.
    if (geteuid() != 0)
        return chmod(folder.c_str(), 0555) == 0 ? "" : "chmod failed";
    // Static, so the whole test process enters one new mount namespace once. Making "/"
    // recursively private keeps the bind mounts below from propagating outside it.
    static const bool ownNamespace =
        unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!ownNamespace)
        return "no private mount namespace for a read-only mount";
    // A bind mount cannot be made read-only when it is created, so it is bound onto itself first
    // and then remounted read-only.
    if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return "the read-only bind mount failed";
    return "";
}

// What sits at a name: its type and, for a file or a link, its content.
std::string Describe(const std::string& path)
{
    // lstat describes a link itself rather than its target.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return "nothing";
    // Mode and owner in decimal. Comparing the result before and after shows any change of type,
    // mode, owner, link target or file content.
    std::string d = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid);
    if (S_ISLNK(st.st_mode))
        d += " -> " + fs::read_symlink(path).string();
    else if (S_ISREG(st.st_mode))
        d += " " + TempHome::Read(path);
    return d;
}

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    // Searching again from at + 1 also counts occurrences that overlap.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

// The cases cover %d, %u, %s and %f with width, precision and left alignment, plus %%. A missing
// argument, or one of the wrong kind, leaves its directive as written. The decimal separator comes
// from the settings.
TEST(Format, Directives)
{
    TFormatSettings comma = TFormatSettings::UsEnglish();
    comma.DecimalSeparator = ',';
    struct Case {
        const char* pattern;
        std::vector<TFormatArg> args;
        bool useComma;
        std::string text;
    };
    // In the width case the pattern's two spaces come first, then %9d pads 3 to nine characters,
    // giving ten spaces before the 3. With the comma settings, %.4f turns 12.5 into "12,5000".
    const Case cases[] = {
        {"- Total disk space: %d bytes (%.2f gigabytes), %d clusters",
         {int64_t(4294967296), 4.0, int64_t(1048576)}, false,
         "- Total disk space: 4294967296 bytes (4.00 gigabytes), 1048576 clusters"},
        {"%.2f and %.4f", {4.0, 12.5}, true, "4,00 and 12,5000"},
        {"  %9d %12d %9d %s", {int64_t(3), int64_t(81920), int64_t(20), std::string("/a b")}, false,
         "          3        81920        20 /a b"},
        {"%u of %d%%", {uint64_t(7), int64_t(-2)}, false, "7 of -2%"},
        {"%d and %s", {int64_t(1)}, false, "1 and %s"}, // missing argument
        {"%s", {int64_t(5)}, false, "%s"},              // wrong kind
        {"%-5s|", {std::string("ab")}, false, "ab   |"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Format(c.pattern, c.args, c.useComma ? comma : TFormatSettings::UsEnglish()), c.text) << c.pattern;
}

TEST(DebugLog, LinesCarryTheTimeAndAreCompleteOnDisk)
{
    TempHome home;
    SetDebugLogFolder(home.Path());
    // Deleting first leaves only this test's lines in the log.
    DeleteDebugLog();
    // The time separator shapes each line's timestamp, and the decimal separator shapes %f.
    TFormatSettings dots = TFormatSettings::UsEnglish();
    dots.TimeSeparator = '.';
    dots.DecimalSeparator = ',';
    // The expected text shows each line as a time of two-digit fields and three-digit milliseconds
    // joined by '.', then a space, the text, and CRLF, even for an empty message.
    WriteDebugLog("Analyze", {}, dots);
    WriteDebugLog("", {}, dots);
    WriteDebugLog("Files %d kept as %d", {}, dots); // no arguments: written unchanged
    // 12.345 with two decimals may come out as 12,34 or 12,35 depending on its binary value, so
    // the pattern accepts both; %% becomes a single %.
    WriteDebugLog("%.2f%%", {12.345}, dots);
    const std::string log = TempHome::Read(home.Path() + "/debug.log");
    const std::regex expected(
        "\\d\\d\\.\\d\\d\\.\\d\\d\\.\\d{3} Analyze\r\n"
        "\\d\\d\\.\\d\\d\\.\\d\\d\\.\\d{3} \r\n"
        "\\d\\d\\.\\d\\d\\.\\d\\d\\.\\d{3} Files %d kept as %d\r\n"
        "\\d\\d\\.\\d\\d\\.\\d\\d\\.\\d{3} 12,3[45]%\r\n");
    EXPECT_TRUE(std::regex_match(log, expected)) << log;

    // A new run starts with an empty log.
    DeleteDebugLog();
    WriteDebugLog("second run");
    EXPECT_NE(TempHome::Read(home.Path() + "/debug.log").find("second run"), std::string::npos);
    EXPECT_EQ(TempHome::Read(home.Path() + "/debug.log").find("Analyze"), std::string::npos);
    DeleteDebugLog();
    DeleteDebugLog(); // a missing file is no error

    // Here WriteDebugLog throws EOSError, whereas AppendDebugLog reports a failure by returning
    // false.
    SetDebugLogFolder(home.Path() + "/no/such/folder");
    EXPECT_THROW(WriteDebugLog("x"), EOSError);
    // An empty folder restores the default placement that the next test relies on.
    SetDebugLogFolder("");
}

// Where the log goes when no test names the folder: beside the executable
// only when nobody else may change that folder and it is not where the
// system keeps programs; otherwise in the state folder.
TEST(DebugLog, BesideTheExecutableOnlyInAFolderNobodyElseMayChange)
{
    struct Case {
        const char* what;
        const char* exeFolder; // below the temporary home
        mode_t mode;
        bool givenAway; // owned by someone else (needs root)
        bool readOnly;
        bool beside;
    };
    const Case cases[] = {
        {"a folder of ours", "bin", 0755, false, false, true},
        {"a private folder of ours", "bin", 0700, false, false, true},
        {"group members may write", "bin", 0775, false, false, false},
        {"everybody may write", "bin", 0757, false, false, false},
        {"everybody may write, sticky", "bin", 01777, false, false, false},
        {"installed with the system's programs", "opt/vantorel", 0755, false, false, false},
        {"another user's folder", "bin", 0755, true, false, false},
        {"a read-only folder", "bin", 0755, false, true, false},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Skipped cases are collected and reported once at the end, so the other cases still run.
        if (c.givenAway && geteuid() != 0) {
            skipped += std::string(" ") + c.what + " (needs root);";
            continue;
        }
        TempHome home;
        // The fake supplies the executable path, the system's program folders and the state folder
        // that the default placement is checked against.
        FakeSystem system;
        const std::string exeFolder = home.Path() + "/" + c.exeFolder;
        MakeFolder(exeFolder, c.mode);
        if (c.givenAway) {
            ASSERT_EQ(chown(exeFolder.c_str(), kSomeoneElse, kSomeoneElse), 0);
        }
        if (c.readOnly) {
            if (const std::string why = MakeReadOnly(exeFolder); !why.empty()) {
                skipped += std::string(" ") + c.what + " (" + why + ");";
                continue;
            }
        }
        system.exePath = exeFolder + "/vantorel";
        // "opt/vantorel" lies below this folder, which is why that case counts as installed with
        // the system's programs.
        system.programFolders = {home.Path() + "/opt/"};
        system.stateFolder = home.Path() + "/state/";
        MakeFolder(system.stateFolder, 0700);

        SetDebugLogFolder("");
        DeleteDebugLog();
        // On failure, DebugLogFailure gives the reason, shown in the message.
        EXPECT_TRUE(AppendDebugLog("placed")) << DebugLogFailure();
        // stateFolder already ends in '/', so only the executable's folder needs one added.
        const std::string expected = (c.beside ? exeFolder + "/" : system.stateFolder) + "debug.log";
        EXPECT_EQ(DebugLogPath(), expected);
        EXPECT_NE(TempHome::Read(expected).find(" placed\r\n"), std::string::npos);
        if (!c.beside) {
            EXPECT_FALSE(TempHome::Exists(exeFolder + "/debug.log"));
        }
        SetDebugLogFolder(""); // closes the log before the folder goes
        // The read-only mount is detached so TempHome can remove the folder.
        if (c.readOnly)
            umount2(exeFolder.c_str(), MNT_DETACH);
    }
    if (!skipped.empty())
        GTEST_SKIP() << "skipped:" << skipped;
}

// Whatever sits at the log's name that is not a plain file of ours is
// refused and left as it is; nothing is written through it, nothing blocks,
// and the failure is told once, naming the path.
TEST(DebugLog, OnlyAPlainFileOfThisUserIsWritten)
{
    struct Case {
        const char* what;
        // The hard-link cases differ only here.
        bool newRun; // DeleteDebugLog first, as every scan run does
        // Puts something at log (in folder); returns why it cannot, or "".
        std::function<std::string(const std::string& folder, const std::string& log)> plant;
        bool written;
    };
    TempHome home;
    const std::string victim = home.Path() + "/victim", missing = home.Path() + "/created-through-a-link";
    // The FIFO case opens a reader here; it is checked, closed and reset to -1 after that case.
    int reader = -1;
    // Returns the skip reason: "needs root" when not root, "could not" when the step fails, or ""
    // on success.
    const auto asRoot = [](const char* why, const std::function<bool()>& f) -> std::string {
        if (geteuid() != 0)
            return std::string("needs root to ") + why;
        return f() ? "" : std::string("could not ") + why;
    };
    const Case cases[] = {
        {"nothing: a new log", true, [](auto&, auto&) { return ""; }, true},
        {"a symbolic link to a file", true,
         [&](auto&, auto& log) { return symlink(victim.c_str(), log.c_str()) == 0 ? "" : "symlink"; }, false},
        {"a symbolic link to a missing file", true,
         [&](auto&, auto& log) { return symlink(missing.c_str(), log.c_str()) == 0 ? "" : "symlink"; }, false},
        {"a FIFO with a reader", true,
         [&](auto&, auto& log) {
             // The reader opens non-blocking so open does not wait for a writer. Because a reader
             // is present, opening for write would succeed, so the log has to refuse the FIFO by
             // its type.
             if (mkfifo(log.c_str(), 0600) != 0)
                 return "mkfifo";
             reader = open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             return reader >= 0 ? "" : "open the FIFO";
         },
         false},
        {"a FIFO with no reader", true,
         [&](auto&, auto& log) { return mkfifo(log.c_str(), 0600) == 0 ? "" : "mkfifo"; }, false},
        {"a folder", true, [&](auto&, auto& log) { return mkdir(log.c_str(), 0700) == 0 ? "" : "mkdir"; }, false},
        {"a second name of a file of ours, within a run", false,
         [&](auto&, auto& log) { return link(victim.c_str(), log.c_str()) == 0 ? "" : "link"; }, false},
        {"a second name of a file of ours, at a new run", true,
         [&](auto&, auto& log) { return link(victim.c_str(), log.c_str()) == 0 ? "" : "link"; }, true},
        {"a device", true,
         [&](auto&, auto& log) {
             return asRoot("make a device node", [&] { return mknod(log.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; });
         },
         false},
        {"another user's file", true,
         [&](auto&, auto& log) {
             return asRoot("give a file to another user", [&] {
                 TempHome::Write(log, "theirs\n");
                 return chown(log.c_str(), kSomeoneElse, kSomeoneElse) == 0;
             });
         },
         false},
        {"a missing folder", true, [](auto& folder, auto&) { return rmdir(folder.c_str()) == 0 ? "" : "rmdir"; }, false},
        {"a read-only folder", true, [](auto& folder, auto&) { return MakeReadOnly(folder); }, false},
    };
    // A FIFO that blocked the writer would hang the test; end it instead.
    alarm(60);
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rewritten each case, so a write through a link or a second name shows up as changed
        // content.
        TempHome::Write(victim, "precious\n");
        const std::string folder = home.Path() + "/log", log = folder + "/debug.log";
        MakeFolder(folder, 0700);
        SetDebugLogFolder(folder);
        if (const std::string why = c.plant(folder, log); !why.empty()) {
            skipped += std::string(" ") + c.what + " (" + why + ");";
        } else {
            // The snapshot is taken after planting and before any log call, so "left as it was"
            // compares against what was planted.
            const std::string before = Describe(log);
            // stderr is captured to count the failure notices.
            testing::internal::CaptureStderr();
            // Within a run, the hard link is refused. After DeleteDebugLog, the case expects a
            // fresh log to be written, while the victim keeps its content.
            if (c.newRun)
                DeleteDebugLog();
            const bool first = AppendDebugLog("first");
            // The second append checks that the outcome holds and that the notice is not repeated.
            const bool second = AppendDebugLog("second");
            const std::string stderrText = testing::internal::GetCapturedStderr();
            EXPECT_EQ(first, c.written);
            EXPECT_EQ(second, c.written);
            if (c.written) {
                EXPECT_TRUE(std::regex_match(TempHome::Read(log), std::regex(".* first\r\n.* second\r\n")))
                    << TempHome::Read(log);
                EXPECT_EQ(DebugLogFailure(), "");
                EXPECT_EQ(stderrText, "");
            } else {
                EXPECT_EQ(Describe(log), before) << "left as it was";
                // The reason starts with the prefix, the log's path and ": ".
                EXPECT_EQ(DebugLogFailure().rfind(kFailure + log + ": ", 0), 0u) << DebugLogFailure();
                EXPECT_EQ(Occurrences(stderrText, kFailure), 1u) << "told once per run: " << stderrText;
                EXPECT_THROW(WriteDebugLog("third"), EOSError);
            }
            EXPECT_EQ(TempHome::Read(victim), "precious\n");
            EXPECT_FALSE(TempHome::Exists(missing));
            if (reader >= 0) {
                char buf[16];
                // A non-blocking read with no writer returns 0 or -1, so any result of zero or
                // less means no bytes arrived.
                EXPECT_LE(read(reader, buf, sizeof buf), 0) << "nothing reached the FIFO";
                close(reader);
                reader = -1;
            }
        }
        // The log is closed, any read-only mount is dropped and write permission is restored
        // before removal; errors from these steps are ignored.
        SetDebugLogFolder("");
        umount2(folder.c_str(), MNT_DETACH);
        chmod(folder.c_str(), 0700);
        fs::remove_all(folder);
    }
    alarm(0);
    if (!skipped.empty())
        GTEST_SKIP() << "skipped:" << skipped;
}

// The state folder: made for this user alone, or refused when it is not a
// folder of this user that only this user may change.
TEST(StateFolder, MadePrivateOrRefused)
{
    using platform::linux_backend::PrivateFolder;
    TempHome home;
    const std::string elsewhere = home.Path() + "/elsewhere";
    auto folder = [](const std::string& p, mode_t mode) {
        fs::create_directories(p);
        return chmod(p.c_str(), mode) == 0;
    };
    struct Case {
        const char* what;
        std::function<bool(const std::string& path)> plant;
        bool needsRoot;
        const char* refusal; // null: accepted
    };
    // Each refusal is the exact reason expected after the path in the error text.
    const Case cases[] = {
        {"missing, with its parents", [](auto&) { return true; }, false, nullptr},
        {"an existing private folder", [&](auto& p) { return folder(p, 0700); }, false, nullptr},
        {"group members may write", [&](auto& p) { return folder(p, 0770); }, false, "other users may change it"},
        {"a symbolic link to a private folder",
         [&](auto& p) { return folder(elsewhere, 0700) && folder(fs::path(p).parent_path(), 0700) &&
                               symlink(elsewhere.c_str(), p.c_str()) == 0; },
         false, "it is a symbolic link"},
        {"a file", [](auto& p) { TempHome::Write(p, "x"); return true; }, false, "it is not a folder"},
        {"another user's folder",
         [&](auto& p) { return folder(p, 0700) && chown(p.c_str(), kSomeoneElse, kSomeoneElse) == 0; }, true,
         "it belongs to another user"},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) {
            skipped += std::string(" ") + c.what + ";";
            continue;
        }
        // The path is two levels below base, so the missing case also checks that parents are
        // created.
        const std::string base = home.Path() + "/state", path = base + "/deeper/vantorel";
        ASSERT_TRUE(c.plant(path));
        if (!c.refusal) {
            // An accepted folder is returned with a trailing slash and must end up a real folder
            // with mode exactly 0700.
            EXPECT_EQ(PrivateFolder(path, 0700), path + "/");
            struct stat st;
            ASSERT_EQ(lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        } else {
            try {
                PrivateFolder(path, 0700);
                ADD_FAILURE() << "accepted";
            } catch (const EOSError& e) {
                // The expected message is the path with its slash, ": " and the reason.
                EXPECT_EQ(std::string(e.what()), path + "/: " + c.refusal);
            }
        }
        fs::remove_all(base);
        fs::remove_all(elsewhere);
    }
    if (!skipped.empty())
        GTEST_SKIP() << "needs root to give a folder to another user:" << skipped;
}

// StateHome uses XDG_STATE_HOME only when it is absolute; otherwise it falls back to .local/state
// in TempHome's folder.
TEST(StateFolder, XdgStateHomeWhenAbsolute)
{
    TempHome home;
    const char* old = std::getenv("XDG_STATE_HOME");
    // Copied, because setenv and unsetenv may invalidate the pointer getenv returned.
    const std::string saved = old ? old : "";
    const struct {
        const char* value; // null: unset
        std::string expected;
    } cases[] = {
        {"/srv/state", "/srv/state"},
        {"relative/state", home.Path() + "/.local/state"},
        {nullptr, home.Path() + "/.local/state"},
    };
    for (const auto& c : cases) {
        if (c.value)
            setenv("XDG_STATE_HOME", c.value, 1);
        else
            unsetenv("XDG_STATE_HOME");
        EXPECT_EQ(platform::linux_backend::StateHome(), c.expected) << (c.value ? c.value : "unset");
    }
    // The variable is put back as it was, or unset again.
    if (old)
        setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
}
