// The Linux backend's two stores: the registry's .reg text files and the
// autostart entry that starts the program at login.

#include "fakes/TempHome.h"
#include "platform/Exceptions.h"
#include "platform/LoginStart.h"
#include "platform/RegFile.h"
#include "platform/Registry.h"
#include "platform/linux/LinuxLoginStart.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

// Every value type must come back unchanged after being stored as text and read through a second
// key. This includes names with quotes and backslashes, and string data with quotes, control
// bytes, a zero byte and bytes that are not UTF-8. The empty name is the key's default value.
TEST(Registry, ValuesOfEveryTypeSurviveTheTextForm)
{
    TempHome home;
    const std::pair<std::string, RegValue> values[] = {
        {"plain", RegValue::String("hello world")},
        {"quotes and backslashes", RegValue::String("a\"b\\c\\\\\"")},
        {"control characters", RegValue::String("one\ntwo\r\tthree")},
        {"zero inside", RegValue::String(std::string("ab\0cd", 5))},
        {"not utf-8", RegValue::String("\xFF\xC3(\x80")},
        {"unicode", RegValue::String("\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80")},
        {"empty", RegValue::String("")},
        {"expand", RegValue::String("%HOME%/x", RegType::ExpandSz)},
        {"binary", RegValue::Binary({0, 1, 0xFF})},
        {"dword", RegValue::Dword(0xDEADBEEF)},
        {"name \"quoted\" \\ odd", RegValue::Dword(1)},
        {"", RegValue::String("default value")},
    };
    {
        // The last argument creates the missing path. The key lives only inside this block, so the
        // reads below go through a separate read-only key.
        auto key = Registry().OpenKey(Hive::CurrentUser, "Software\\Test\\Deep", RegAccess::ReadWrite, true);
        ASSERT_TRUE(key);
        for (const auto& [name, v] : values)
            key->SetValue(name, v);
    }
    // Differs in case and has leading and trailing backslashes, yet names the same key.
    auto key = Registry().OpenKey(Hive::CurrentUser, "\\SOFTWARE\\test\\deep\\", RegAccess::Read, false);
    ASSERT_TRUE(key) << "paths compare without regard to case";
    for (const auto& [name, v] : values) {
        auto back = key->QueryValue(name);
        ASSERT_TRUE(back) << name;
        EXPECT_EQ(*back, v) << name;
    }
    EXPECT_TRUE(key->QueryValue("PLAIN")) << "names compare without regard to case";
    // Software\Test was made only as a parent of Software\Test\Deep and still opens.
    EXPECT_TRUE(Registry().OpenKey(Hive::CurrentUser, "Software\\Test", RegAccess::Read, false))
        << "a parent of a stored key exists";
    // Opening without create gives an empty result, not an exception, when the path is absent.
    EXPECT_FALSE(Registry().OpenKey(Hive::CurrentUser, "Software\\Missing", RegAccess::Read, false));
}

TEST(Registry, DeleteAndReplace)
{
    TempHome home;
    auto key = Registry().OpenKey(Hive::CurrentUser, "Software\\T", RegAccess::ReadWrite, true);
    // Names compare without regard to case, so 'A' replaces the value of 'a' and leaves one name.
    key->SetValue("a", RegValue::Dword(1));
    key->SetValue("A", RegValue::Dword(2));
    EXPECT_EQ(key->ValueNames().size(), 1u);
    EXPECT_EQ(*key->QueryValue("a"), RegValue::Dword(2));
    // DeleteValue reports whether a value was there: true once, then false.
    EXPECT_TRUE(key->DeleteValue("a"));
    EXPECT_FALSE(key->DeleteValue("a"));
    // A fresh key on the same path sees the deletion.
    auto again = Registry().OpenKey(Hive::CurrentUser, "Software\\T", RegAccess::Read, false);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->QueryValue("a"));
}

TEST(Registry, ReadOnlyKeysAndTheMachineHive)
{
    TempHome home;
    // The machine hive cannot be opened for writing, even with create; the result is empty, not an
    // exception.
    EXPECT_FALSE(Registry().OpenKey(Hive::LocalMachine, "Software", RegAccess::ReadWrite, true));
    auto w = Registry().OpenKey(Hive::CurrentUser, "Software\\T", RegAccess::ReadWrite, true);
    w->SetValue("x", RegValue::Dword(1));
    auto r = Registry().OpenKey(Hive::CurrentUser, "Software\\T", RegAccess::Read, false);
    // A key opened read-only raises EOSError on a write and keeps the old value.
    EXPECT_THROW(r->SetValue("x", RegValue::Dword(2)), EOSError);
    EXPECT_EQ(*r->QueryValue("x"), RegValue::Dword(1));
}

TEST(Registry, FailedWriteLeavesStoreAndNoTemporaryFiles)
{
    TempHome home;
    auto key = Registry().OpenKey(Hive::CurrentUser, "Software\\T", RegAccess::ReadWrite, true);
    key->SetValue("x", RegValue::Dword(1));
    const std::string dir = home.Config() + "/vantorel";
    // A folder in the file's place makes the final rename fail, also for root.
    std::filesystem::remove(dir + "/HKEY_CURRENT_USER.reg");
    std::filesystem::create_directory(dir + "/HKEY_CURRENT_USER.reg");
    // The child makes the folder non-empty, so a rename cannot replace it.
    std::filesystem::create_directory(dir + "/HKEY_CURRENT_USER.reg/keep");
    // The write raises EOSError, and the value in memory stays 1, because the store is not changed
    // when the file cannot be written.
    EXPECT_THROW(key->SetValue("x", RegValue::Dword(2)), EOSError);
    EXPECT_EQ(*key->QueryValue("x"), RegValue::Dword(1)) << "memory unchanged after a failed store";
    // Temporary files carry '.tmp-' in their names, and none may remain after the failure.
    int leftovers = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        leftovers += e.path().filename().string().find(".tmp-") != std::string::npos;
    EXPECT_EQ(leftovers, 0);
}

// A batch is one rewrite of the hive file (one new file renamed into
// place), and a rewrite keeps the file's mode and, for root, its owner.
TEST(Registry, ABatchIsOneWriteKeepingModeAndOwner)
{
    TempHome home;
    const std::string file = home.Config() + "/vantorel/HKEY_CURRENT_USER.reg";
    auto key = Registry().OpenKey(Hive::CurrentUser, "Software\\T", RegAccess::ReadWrite, true);
    key->SetValue("first", RegValue::Dword(1));
    struct stat before {}, after {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    // A new hive file can be read and written by its owner only.
    EXPECT_EQ(before.st_mode & 07777, 0600u) << "a new file is private";
    // The mode and, for root, the owner are changed so that the next rewrite must carry them over.
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(stat(file.c_str(), &before), 0);

    // Three values, one of them an overwrite, go in one call.
    key->SetValues({{"a", RegValue::Dword(2)}, {"b", RegValue::String("two")}, {"first", RegValue::Dword(3)}});
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    // A new inode means a new file was renamed over the old one.
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not written in place";
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(after.st_uid, 65534u);
        EXPECT_EQ(after.st_gid, 65534u);
    }
    auto back = Registry().OpenKey(Hive::CurrentUser, "Software\\T", RegAccess::Read, false);
    EXPECT_EQ(*back->QueryValue("a"), RegValue::Dword(2));
    EXPECT_EQ(*back->QueryValue("b"), RegValue::String("two"));
    EXPECT_EQ(*back->QueryValue("first"), RegValue::Dword(3));
    // 'first' was replaced, not added, so three names remain.
    EXPECT_EQ(back->ValueNames().size(), 3u);
}

TEST(Registry, MalformedFilesAreRefusedWithTheLine)
{
    const std::pair<const char*, int> cases[] = {
        {"no header\n", 1},
        {"Windows Registry Editor Version 5.00\n\"x\"=dword:1\n", 2},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\n", 2},
        {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\X]\n\"x\"=dword:123456789\n", 3},
        {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\X]\n\"x\"=\"open\n", 3},
        {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\X]\n\"x\"=hex:0g\n", 3},
        {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\X\n", 2},
        {"Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\X]\n\"x\" dword:1\n", 4},
    };
    for (auto [text, line] : cases) {
        try {
            // The second argument is the hive the file must hold; the third names the file in
            // messages.
            ParseRegFile(text, "HKEY_CURRENT_USER", "f.reg");
            ADD_FAILURE() << "accepted: " << text;
        } catch (const EOSError& e) {
            EXPECT_NE(std::string(e.what()).find("line " + std::to_string(line) + ":"), std::string::npos)
                << e.what();
        }
    }
    // Continued hex lines, comments, a byte-order mark and CR LF are accepted.
    auto c = ParseRegFile("\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n; comment\r\n"
                          "[HKEY_CURRENT_USER\\X]\r\n\"b\"=hex:01,\\\r\n  02\r\n",
                          "HKEY_CURRENT_USER", "f.reg");
    // Find takes the key path below the hive and gives the key's values as name-value pairs in
    // order.
    ASSERT_TRUE(c.Find("X"));
    EXPECT_EQ(c.Find("X")->values.at(0).second, RegValue::Binary({1, 2}));
}

namespace {

// The command the autostart tests install; it appears on two lines of the entry.
const char* const kCommand = "/usr/bin/vantorel /ot";
// The exact entry text expected, so any change to its lines or their order shows as a failure.
const std::string kEntry = "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=Vantorel\n"
                           "Exec=/usr/bin/vantorel /ot\n"
                           "X-Vantorel-Value=/usr/bin/vantorel /ot\n"
                           "X-GNOME-Autostart-enabled=true\n"
                           "Terminal=false\n";

struct stat Lstat(const std::string& path)
{
    // On failure the check is recorded and a zeroed struct is returned, so the calling test
    // carries on.
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Names in the folder other than the entry: temporary files left behind.
std::vector<std::string> Leftovers(const std::string& folder)
{
    // Any name other than the entry's counts as left behind.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename() != "Vantorel.desktop")
            names.push_back(e.path().filename().string());
    return names;
}

} // namespace

TEST(StartAtLogin, TheEntryIsWrittenAndRemoved)
{
    TempHome home;
    const std::string folder = home.Config() + "/autostart";
    // Turning on writes the entry and makes the autostart folder if it is missing.
    LoginStart().SetStartAtLogin(true, kCommand);
    EXPECT_EQ(TempHome::Read(home.AutostartFile()), kEntry);
    const struct stat st = Lstat(home.AutostartFile());
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The entry is a regular file readable by all, mode 0644, while a folder made for it is 0700.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(Lstat(folder).st_mode & 07777, 0700u) << "a folder made for it is private";

    // Turning off ignores the command.
    LoginStart().SetStartAtLogin(false, "");
    EXPECT_FALSE(TempHome::Exists(home.AutostartFile()));
    // Removing when nothing is there, and later when there is no configuration folder at all, is
    // not an error.
    EXPECT_NO_THROW(LoginStart().SetStartAtLogin(false, "")) << "nothing to remove";
    EXPECT_TRUE(Leftovers(folder).empty());
    std::filesystem::remove_all(home.Config());
    EXPECT_NO_THROW(LoginStart().SetStartAtLogin(false, "")) << "no folder at all";
}

TEST(StartAtLogin, AnEntryIsReplacedWholeNeverRewrittenInPlace)
{
    TempHome home;
    const std::string old = "[Desktop Entry]\nExec=/old/vantorel /ot\n";
    TempHome::Write(home.AutostartFile(), old);
    // A second name for the old entry stands for a reader that has it open.
    const std::string held = home.Path() + "/held";
    // A hard link keeps the old file reachable under another name, so a write in place would show
    // through it.
    ASSERT_EQ(link(home.AutostartFile().c_str(), held.c_str()), 0);
    const ino_t before = Lstat(home.AutostartFile()).st_ino;

    LoginStart().SetStartAtLogin(true, kCommand);
    EXPECT_EQ(TempHome::Read(home.AutostartFile()), kEntry);
    // A new inode shows the entry was replaced by another file.
    EXPECT_NE(Lstat(home.AutostartFile()).st_ino, before);
    EXPECT_EQ(TempHome::Read(held), old) << "the old entry was changed in place";
    EXPECT_TRUE(Leftovers(home.Config() + "/autostart").empty());
}

TEST(StartAtLogin, LinksAreNeverFollowed)
{
    TempHome home;
    const std::string folder = home.Config() + "/autostart";
    const std::string target = home.Path() + "/target", targetFolder = home.Path() + "/elsewhere";
    struct Case {
        const char* what;
        bool on;
        bool dangling;
    } cases[] = {
        {"written over a link", true, false},
        {"written over a dangling link", true, true},
        {"removed when it is a link", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty autostart folder with a link at the entry's name.
        std::filesystem::remove_all(home.Config());
        std::filesystem::remove(target);
        std::filesystem::create_directories(folder);
        // In the dangling case the target is absent, so a followed link would create it.
        if (!c.dangling)
            TempHome::Write(target, "not ours\n");
        ASSERT_EQ(symlink(target.c_str(), home.AutostartFile().c_str()), 0);

        LoginStart().SetStartAtLogin(c.on, kCommand);
        if (c.dangling)
            EXPECT_FALSE(TempHome::Exists(target)) << "the link's target was made";
        else
            EXPECT_EQ(TempHome::Read(target), "not ours\n");
        // When turning on, the link itself is replaced by a regular file holding the entry; when
        // turning off, the link is removed and its target left alone.
        if (c.on) {
            EXPECT_TRUE(S_ISREG(Lstat(home.AutostartFile()).st_mode));
            EXPECT_EQ(TempHome::Read(home.AutostartFile()), kEntry);
        } else {
            struct stat st;
            EXPECT_NE(lstat(home.AutostartFile().c_str(), &st), 0) << "the link is still there";
        }
    }

    // A link in the autostart folder's place is refused, both ways.
    for (bool on : {true, false}) {
        // The autostart folder itself is a link to another folder that holds a file of the entry's
        // name. Turning on and turning off must both raise and leave that file and folder as they
        // were.
        std::filesystem::remove_all(home.Config());
        std::filesystem::remove_all(targetFolder);
        std::filesystem::create_directories(home.Config());
        std::filesystem::create_directories(targetFolder);
        TempHome::Write(targetFolder + "/Vantorel.desktop", "not ours\n");
        std::filesystem::create_directory_symlink(targetFolder, folder);
        EXPECT_THROW(LoginStart().SetStartAtLogin(on, kCommand), EOSError) << on;
        EXPECT_EQ(TempHome::Read(targetFolder + "/Vantorel.desktop"), "not ours\n") << on;
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(targetFolder))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"Vantorel.desktop"}) << on;
    }
}

TEST(StartAtLogin, AChangeThatFailsLeavesWhatWasThere)
{
    TempHome home;
    const std::string folder = home.Config() + "/autostart";
    // A non-empty folder at the entry's name can be neither replaced nor
    // removed, also by root.
    for (bool on : {true, false}) {
        std::filesystem::remove_all(home.Config());
        // A folder with a child at the entry's name can be neither renamed over nor removed as a
        // file.
        std::filesystem::create_directories(home.AutostartFile() + "/keep");
        try {
            LoginStart().SetStartAtLogin(on, kCommand);
            ADD_FAILURE() << on << ": no error";
        } catch (const EOSError& e) {
            // The error names the entry's path.
            EXPECT_NE(std::string(e.what()).find(home.AutostartFile()), std::string::npos) << e.what();
        }
        EXPECT_TRUE(TempHome::Exists(home.AutostartFile() + "/keep")) << on;
        // No temporary files remain after the failure.
        EXPECT_TRUE(Leftovers(folder).empty()) << on;
    }
}

TEST(StartAtLogin, CommandLinesAreQuotedForTheDesktop)
{
    TempHome home;
    // The path contains a space; the file is created before the call.
    const std::string spaced = home.Path() + "/My Programs/vantorel";
    TempHome::Write(spaced, "");
    // A plain path stays as it is, and a path with a space is put in double quotes. A '%' is
    // doubled. A '$' causes the path to be quoted, with the '$' escaped by a backslash.
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/vantorel /ot", "/usr/bin/vantorel /ot"},
        {spaced + " /ot", "\"" + spaced + "\" /ot"},
        {"/opt/100%/x /ot", "/opt/100%%/x /ot"},
        {"/opt/a$b/x /ot", "\"/opt/a\\$b/x\" /ot"},
    };
    for (const auto& [command, exec] : cases)
        EXPECT_EQ(linux_backend::DesktopExecLine(command), exec) << command;
}
