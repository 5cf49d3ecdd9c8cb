// The settings store over the real registry and start-at-login backends in a
// temporary home.

#include "core/uSettings.h"
#include "fakes/TempHome.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace {

// The program path WriteSettings puts into the start-at-login entry, where it is expected as
// "Exec=/opt/vantorel/vantorel /ot".
const std::string kExe = "/opt/vantorel/vantorel";

// Builds a settings file: the export header, a blank line, the program's key line, then the given
// value lines, each of which must end in a newline.
std::string Hive(const std::string& values)
{
    return "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Quorbis\\Vantorel]\n" +
           values;
}

int CountValues(const std::string& file)
{
    // Counts value lines as the newlines minus the three belonging to the header, the blank line
    // and the key line.
    return int(std::count(file.begin(), file.end(), '\n')) - 3; // header, blank, key line
}

// Runs ReadSettings and returns the exception's message, or an empty string when the read did not
// throw; whatever s received before a throw stays in it.
std::string ReadError(TSettings& s, TSettingsOrigin* origin = nullptr)
{
    try {
        ReadSettings(s, origin);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(Settings, FirstRunDefaultsThenExitStoresEverything)
{
    TempHome home;
    TSettings s;
    // A value set before reading is replaced: a missing store gives exactly the default TSettings.
    s.ErrFound = 99;
    TSettingsOrigin origin;
    ReadSettings(s, &origin);
    EXPECT_EQ(s, TSettings{});
    EXPECT_TRUE(s.AutoRun);
    EXPECT_TRUE(s.CloseToTray);
    EXPECT_FALSE(s.UseProxy);

    // Passing the origin from the read tells WriteSettings the read happened; it then stores all
    // 12 values and, because AutoRun is on, writes the start-at-login entry.
    WriteSettings(s, kExe, &origin);
    const std::string hive = TempHome::Read(home.HiveFile());
    EXPECT_EQ(CountValues(hive), 12) << hive;
    EXPECT_NE(hive.find("\"CloseToTray\"=dword:00000001"), std::string::npos);
    EXPECT_NE(hive.find("\"ProxyPort\"=\"\""), std::string::npos) << "empty port stored as empty text";
    EXPECT_NE(hive.find("\"ErrFixed\"=dword:00000000"), std::string::npos);
    const std::string entry = TempHome::Read(home.AutostartFile());
    EXPECT_NE(entry.find("\nExec=/opt/vantorel/vantorel /ot\n"), std::string::npos) << entry;
}

TEST(Settings, RoundTripKeepsEveryFieldIncludingOddText)
{
    TempHome home;
    // The values cover quotes, backslashes, a newline, a tab, UTF-8, bytes that are not UTF-8,
    // separator characters, a negative number and the largest 32-bit int.
    TSettings s;
    s.AutoRun = false;
    s.CloseToTray = false;
    s.UseProxy = true;
    s.LastScanDate = "3/4/2011 2:05:07 PM";
    s.LastDefragDate = "written \"elsewhere\" \\ kept";
    s.LastDefragRes = "line1\nline2\ttab";
    s.ProxyHost = "pr\xC3\xB6xy.example";
    s.ProxyPort = "";
    s.ProxyLogin = "bad utf8 \xFF\xFE";
    s.ProxyPassw = "p@ss;w=rd,";
    s.ErrFound = -7;
    s.ErrFixed = 2147483647;
    WriteSettings(s, kExe);
    // The first write has no origin; each later write passes the origin from the read just before
    // it.
    for (int run = 0; run < 3; ++run) { // values survive repeated runs unchanged
        TSettings back;
        TSettingsOrigin origin;
        ReadSettings(back, &origin);
        EXPECT_EQ(back, s) << "run " << run;
        WriteSettings(back, kExe, &origin);
    }
}

TEST(Settings, BooleansAreTrueOnlyForExactlyOne)
{
    TempHome home;
    // Only dword 1 reads as true: 2, all bits set and 0x101, whose low byte is 1, all read as
    // false.
    const std::pair<const char*, bool> cases[] = {
        {"00000001", true}, {"00000000", false}, {"00000002", false}, {"ffffffff", false}, {"00000101", false}};
    for (auto [stored, expected] : cases) {
        TempHome::Write(home.HiveFile(), Hive(std::string("\"UseProxy\"=dword:") + stored + "\n"));
        TSettings s;
        ReadSettings(s);
        EXPECT_EQ(s.UseProxy, expected) << stored;
    }
}

TEST(Settings, WrongTypesStopReadingAtThatValue)
{
    TempHome home;
    // Each case stores CloseToTray first and then a value of the wrong kind; a five-byte binary or
    // a five-character text under a number fails as "Failed to get data", while text under a
    // boolean, a number under text or binary under text fails as "Invalid data type".
    struct Case {
        const char* what;
        std::string values;
        std::string error;
    } cases[] = {
        {"AutoRun as text", "\"CloseToTray\"=dword:00000000\n\"AutoRun\"=\"1\"\n\"ErrFound\"=dword:00000005\n",
         "Invalid data type for 'AutoRun'"},
        {"ProxyHost as number", "\"CloseToTray\"=dword:00000000\n\"ProxyHost\"=dword:00000001\n\"ErrFound\"=dword:00000005\n",
         "Invalid data type for 'ProxyHost'"},
        {"number too long for 4 bytes", "\"CloseToTray\"=dword:00000000\n\"AutoRun\"=hex:01,00,00,00,00\n",
         "Failed to get data for 'AutoRun'"},
        {"long text under a number", "\"CloseToTray\"=dword:00000000\n\"ErrFound\"=\"12345\"\n",
         "Failed to get data for 'ErrFound'"},
        {"binary under a text", "\"CloseToTray\"=dword:00000000\n\"LastScanDate\"=hex:41,42\n",
         "Invalid data type for 'LastScanDate'"},
    };
    for (const auto& c : cases) {
        TempHome::Write(home.HiveFile(), Hive(c.values));
        TSettings s;
        TSettingsOrigin origin;
        EXPECT_EQ(ReadError(s, &origin), c.error) << c.what;
        EXPECT_FALSE(s.CloseToTray) << c.what << ": read before the error";
        EXPECT_EQ(s.ErrFound, 0) << c.what << ": after the error keeps its default";
        // In every case the origin records the first slot as read and the last of the twelve as
        // not read.
        EXPECT_TRUE(origin.Known[0]);
        EXPECT_FALSE(origin.Known[11]);
    }
}

TEST(Settings, TextValuesEmptyOrWithZeroCharacters)
{
    TempHome home;
    // An empty binary value reads as empty text; text ends at its first zero;
    // REG_EXPAND_SZ is text too.
    TempHome::Write(home.HiveFile(), Hive("\"LastScanDate\"=hex:\n\"ProxyHost\"=hex(1):61,62,00,63\n"
                                          "\"ProxyLogin\"=hex(2):75,73,65,72\n"));
    TSettings s;
    ReadSettings(s);
    EXPECT_EQ(s.LastScanDate, "");
    EXPECT_EQ(s.ProxyHost, "ab");
    EXPECT_EQ(s.ProxyLogin, "user");
}

TEST(Settings, AutoRunStoredAsTwoRemovesTheAutostartEntry)
{
    TempHome home;
    // Dword 2 reads as false, so writing stores 0 and deletes the entry file that already exists.
    TempHome::Write(home.HiveFile(), Hive("\"AutoRun\"=dword:00000002\n"));
    TempHome::Write(home.AutostartFile(), "[Desktop Entry]\nExec=/old /ot\n");
    TSettings s;
    TSettingsOrigin origin;
    ReadSettings(s, &origin);
    EXPECT_FALSE(s.AutoRun);
    WriteSettings(s, kExe, &origin);
    EXPECT_NE(TempHome::Read(home.HiveFile()).find("\"AutoRun\"=dword:00000000"), std::string::npos);
    EXPECT_FALSE(TempHome::Exists(home.AutostartFile()));
    // Off with no entry present is no error.
    EXPECT_NO_THROW(WriteSettings(s, kExe, &origin));
}

TEST(Settings, ExitBeforeReadingWritesNothing)
{
    TempHome home;
    const std::string stored = Hive("\"AutoRun\"=dword:00000000\n\"ErrFound\"=dword:00000009\n");
    TempHome::Write(home.HiveFile(), stored);
    TempHome::Write(home.AutostartFile(), "[Desktop Entry]\nExec=/keep\n");
    TSettings unread;
    TSettingsOrigin neverRead;
    // An origin that no read has filled tells WriteSettings nothing is known, so neither the store
    // nor the entry changes by a single byte.
    WriteSettings(unread, kExe, &neverRead);
    EXPECT_EQ(TempHome::Read(home.HiveFile()), stored);
    EXPECT_EQ(TempHome::Read(home.AutostartFile()), "[Desktop Entry]\nExec=/keep\n");
}

TEST(Settings, PartialReadKeepsUnreadValuesButWritesChanges)
{
    TempHome home;
    // Reading stops at AutoRun stored as text: CloseToTray comes before it and is read, while
    // LastDefragDate and ErrFound come after it and are not.
    TempHome::Write(home.HiveFile(),
                    Hive("\"CloseToTray\"=dword:00000000\n\"AutoRun\"=\"1\"\n"
                         "\"LastDefragDate\"=\"1/2/2010\"\n\"ErrFound\"=dword:00000007\n"));
    TempHome::Write(home.AutostartFile(), "[Desktop Entry]\nExec=/keep\n");
    TSettings s;
    TSettingsOrigin origin;
    EXPECT_EQ(ReadError(s, &origin), "Invalid data type for 'AutoRun'");
    s.ProxyHost = "typed.after.start"; // changed by the user during the run
    // Values the read never reached are written back as they were stored, the text AutoRun
    // included, while the changed ProxyHost is stored; with AutoRun unknown, the entry file is
    // left alone.
    WriteSettings(s, kExe, &origin);

    const std::string hive = TempHome::Read(home.HiveFile());
    EXPECT_NE(hive.find("\"AutoRun\"=\"1\""), std::string::npos) << hive;
    EXPECT_NE(hive.find("\"LastDefragDate\"=\"1/2/2010\""), std::string::npos) << hive;
    EXPECT_NE(hive.find("\"ErrFound\"=dword:00000007"), std::string::npos) << hive;
    EXPECT_NE(hive.find("\"ProxyHost\"=\"typed.after.start\""), std::string::npos) << hive;
    EXPECT_NE(hive.find("\"CloseToTray\"=dword:00000000"), std::string::npos) << hive;
    EXPECT_EQ(TempHome::Read(home.AutostartFile()), "[Desktop Entry]\nExec=/keep\n");
}

TEST(Settings, DamagedStoreIsReportedAndNeverOverwritten)
{
    TempHome home;
    const std::string damaged = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Quorbis\\Vantorel]\n"
                                "\"AutoRun\"=dword:0000000\x01zz\n";
    TempHome::Write(home.HiveFile(), damaged);
    TSettings s;
    TSettingsOrigin origin;
    const std::string error = ReadError(s, &origin);
    EXPECT_NE(error.find(home.HiveFile()), std::string::npos) << error;
    EXPECT_NE(error.find("line 4"), std::string::npos) << error;
    EXPECT_EQ(s, TSettings{});

    WriteSettings(s, kExe, &origin); // nothing read, nothing changed
    EXPECT_EQ(TempHome::Read(home.HiveFile()), damaged);
    s.ErrFound = 3;                  // a change is not stored over it, and not reported again
    EXPECT_NO_THROW(WriteSettings(s, kExe, &origin));
    EXPECT_EQ(TempHome::Read(home.HiveFile()), damaged);
    EXPECT_FALSE(TempHome::Exists(home.AutostartFile())) << "no start at login from the defaults";
}

TEST(Settings, ValueThatCannotBeWrittenNamesTheValue)
{
    TempHome home;
    // A configuration folder that cannot be created, also not by root.
    setenv("XDG_CONFIG_HOME", "/proc/vantorel-no-such-folder", 1);
    TSettings s;
    try {
        // CloseToTray is the first value written, so its name is in the message; any exception
        // other than ERegistryException escapes and fails the test.
        WriteSettings(s, kExe);
        FAIL() << "no error";
    } catch (const ERegistryException& e) {
        EXPECT_STREQ(e.what(), "Failed to set data for 'CloseToTray'");
    }
}

TEST(Settings, StartAtLoginThatCannotBeChanged)
{
    // Each case puts something in the entry's way before writing: a plain file where the autostart
    // folder belongs, or a non-empty folder where the entry file has to be removed.
    struct Case {
        const char* what;
        bool autoRun;
        std::function<void(const TempHome&)> plant;
        std::string error; // empty: the platform's own error
    } cases[] = {
        {"on, a file where the autostart folder belongs", true,
         [](const TempHome& h) { TempHome::Write(h.Config() + "/autostart", "x"); },
         "Failed to set data for 'Vantorel'"},
        {"off, a folder with content at the entry's name", false,
         [](const TempHome& h) { std::filesystem::create_directories(h.AutostartFile() + "/keep"); }, ""},
    };
    for (const auto& c : cases) {
        TempHome home;
        c.plant(home);
        TSettings s;
        s.AutoRun = c.autoRun;
        s.ErrFound = 4;
        try {
            // A registry failure must carry the case's message, which names the entry's value
            // 'Vantorel'; a platform EOSError is accepted only for the case with no message and
            // must name the entry's path.
            WriteSettings(s, kExe);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const ERegistryException& e) {
            EXPECT_EQ(e.what(), c.error) << c.what;
        } catch (const EOSError& e) {
            EXPECT_EQ(c.error, "") << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(home.AutostartFile()), std::string::npos) << e.what();
        }
        EXPECT_NE(TempHome::Read(home.HiveFile()).find("\"ErrFound\"=dword:00000004"), std::string::npos)
            << c.what << ": the settings are stored first";
    }
}

namespace {
// Takes away root's power to read any file for as long as it lives, so that
// a file of mode 000 is unreadable also when the tests run as root.
class NoReadOverride {
public:
    NoReadOverride()
    {
        // capget fills saved_ with both 32-bit words of the version 3 layout for the calling
        // thread (pid 0); if it fails, nothing changes and active_ stays false.
        if (syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        // Both capabilities are numbered below 32, so they sit in word 0; only the effective set
        // is cleared and the permitted set stays, which lets the destructor raise them again.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~NoReadOverride()
    {
        // Restores the saved sets only when the reduction took effect.
        if (active_)
            syscall(SYS_capset, &header_, saved_);
    }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

// lstat does not follow links, so a symbolic link is reported as itself; a failed call counts as a
// test failure and returns a zeroed stat.
struct stat StatOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}
} // namespace

// A settings file that cannot be read is reported, left as it is, and no
// start-at-login entry, date or counter of the defaults is written in that run.
TEST(Settings, UnreadableStoreIsReportedAndNothingIsWritten)
{
    TempHome home;
    const std::string stored = Hive("\"AutoRun\"=dword:00000000\n\"ErrFound\"=dword:00000009\n");
    TempHome::Write(home.HiveFile(), stored);
    // Mode 000; root could still read the file unless NoReadOverride drops its override
    // capabilities.
    ASSERT_EQ(chmod(home.HiveFile().c_str(), 0), 0);
    TSettings s;
    TSettingsOrigin origin;
    std::string error;
    {
        NoReadOverride noOverride;
        // Probes the file directly while the capabilities are reduced; if it still opens, the test
        // is skipped, and the end of the scope restores the capabilities.
        const int fd = open(home.HiveFile().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            GTEST_SKIP() << "this process can read a file of mode 000";
        }
        // The read runs inside the scope, while the capabilities are still reduced.
        error = ReadError(s, &origin);
    }
    EXPECT_NE(error.find(home.HiveFile()), std::string::npos) << error;
    // StoreFailed marks the store as unreadable for the rest of the run.
    EXPECT_TRUE(origin.StoreFailed);
    EXPECT_TRUE(s.AutoRun) << "the defaults, for this run";
    s.LastScanDate = "1/2/2026 3:04:05 PM";
    s.ErrFound = 1;
    // Even with changed values, the write neither throws nor creates the entry; the file keeps
    // mode 000 and, once made readable again, its original bytes.
    EXPECT_NO_THROW(WriteSettings(s, kExe, &origin));
    EXPECT_FALSE(TempHome::Exists(home.AutostartFile())) << "the entry the user removed stays removed";
    EXPECT_EQ(StatOf(home.HiveFile()).st_mode & 07777, 0u);
    ASSERT_EQ(chmod(home.HiveFile().c_str(), 0600), 0);
    EXPECT_EQ(TempHome::Read(home.HiveFile()), stored);
}

// A settings file that is a symbolic link (a dotfiles manager's) stays a
// link; the file it leads to gets the new settings, its mode and owner kept.
TEST(Settings, LinkedStoreIsWrittenThroughToItsTarget)
{
    struct Case {
        const char* what;
        bool relative;
        bool chain;    // a link to a link
        bool dangling; // the target does not exist yet
    } cases[] = {
        {"relative link", true, false, false},
        {"absolute link", false, false, false},
        {"link to a link", true, true, false},
        {"link to a file not made yet", true, false, true},
    };
    for (const Case& c : cases) {
        TempHome home;
        // In every case the settings file leads, through one or two links, to
        // dotfiles/vantorel.reg under the temporary home.
        const std::string dots = home.Path() + "/dotfiles", target = dots + "/vantorel.reg";
        std::filesystem::create_directories(dots);
        std::filesystem::create_directories(home.Config() + "/vantorel");
        if (!c.dangling) {
            TempHome::Write(target, Hive("\"ErrFound\"=dword:00000002\n\"ProxyHost\"=\"kept\"\n"));
            // Mode 0640 and, when running as root, another owner, so the test can see whether the
            // write keeps them.
            ASSERT_EQ(chmod(target.c_str(), 0640), 0);
            if (geteuid() == 0) {
                ASSERT_EQ(chown(target.c_str(), 4321, 4322), 0);
            }
        }
        // Relative link text is resolved against the folder that holds the settings file.
        std::string linkText = c.relative ? "../../dotfiles/vantorel.reg" : target;
        if (c.chain) {
            // The chain case adds current.reg, a link to vantorel.reg in the same folder, and
            // points the settings file at it instead.
            ASSERT_EQ(symlink("vantorel.reg", (dots + "/current.reg").c_str()), 0);
            linkText = "../../dotfiles/current.reg";
        }
        ASSERT_EQ(symlink(linkText.c_str(), home.HiveFile().c_str()), 0);

        TSettings s;
        TSettingsOrigin origin;
        EXPECT_EQ(ReadError(s, &origin), "") << c.what;
        // A dangling link reads like a missing store: the defaults, with ErrFound 0.
        EXPECT_EQ(s.ErrFound, c.dangling ? 0 : 2) << c.what;
        s.ErrFound = 7;
        WriteSettings(s, kExe, &origin);

        std::error_code ec;
        // The settings path stays a link holding exactly the text it was made with, while the data
        // lands in the final target.
        EXPECT_TRUE(std::filesystem::is_symlink(home.HiveFile())) << c.what;
        EXPECT_EQ(std::filesystem::read_symlink(home.HiveFile(), ec).string(), linkText) << c.what;
        const std::string written = TempHome::Read(target);
        EXPECT_NE(written.find("\"ErrFound\"=dword:00000007"), std::string::npos) << c.what << "\n" << written;
        const struct stat st = StatOf(target);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
        // A newly made target gets mode 0600; an existing one keeps 0640, its other values and,
        // under root, its owner.
        EXPECT_EQ(st.st_mode & 07777, c.dangling ? 0600u : 0640u) << c.what;
        if (!c.dangling) {
            EXPECT_NE(written.find("\"ProxyHost\"=\"kept\""), std::string::npos) << c.what;
            if (geteuid() == 0) {
                EXPECT_EQ(std::make_pair(st.st_uid, st.st_gid), std::make_pair(uid_t(4321), gid_t(4322))) << c.what;
            }
        }
        // Nothing left beside the target but what the test made.
        int entries = 0;
        // Counts what is left in dotfiles, the target plus current.reg in the chain case, so any
        // extra file the write left there fails the test.
        for (const auto& e : std::filesystem::directory_iterator(dots)) {
            (void)e;
            ++entries;
        }
        EXPECT_EQ(entries, c.chain ? 2 : 1) << c.what;
    }
}

// Window sizes live in the same file as the settings, under keys of their
// own, and neither kind of write loses the other.
TEST(Settings, WindowSizesRoundTripBesideTheSettings)
{
    TempHome home;
    EXPECT_EQ(ReadWindowSize("DriveMap"), std::nullopt) << "first run: the default size";
    TSettings s;
    TSettingsOrigin origin;
    ReadSettings(s, &origin);
    // Window sizes are written at once, each under its own key below the program's key.
    WriteWindowSize("DriveMap", {812, 517});
    WriteWindowSize("FragmentedFiles", {kMaxWindowSide, 1});
    s.ErrFound = 5;
    WriteSettings(s, kExe, &origin); // the settings written at exit keep the sizes
    // Written after the settings, so the last DriveMap size stored is 900 by 600.
    WriteWindowSize("DriveMap", {900, 600});

    EXPECT_EQ(ReadWindowSize("DriveMap"), (TWindowSize{900, 600}));
    EXPECT_EQ(ReadWindowSize("drivemap"), (TWindowSize{900, 600})) << "names compare without case";
    EXPECT_EQ(ReadWindowSize("FragmentedFiles"), (TWindowSize{kMaxWindowSide, 1}));
    TSettings back;
    ReadSettings(back);
    EXPECT_EQ(back.ErrFound, 5);
    const std::string hive = TempHome::Read(home.HiveFile());
    // 0x384 is 900 and 0x258 is 600, stored as Width and then Height under Windows\DriveMap.
    EXPECT_NE(hive.find("[HKEY_CURRENT_USER\\Software\\Quorbis\\Vantorel\\Windows\\DriveMap]\n"
                        "\"Width\"=dword:00000384\n\"Height\"=dword:00000258\n"),
              std::string::npos)
        << hive;

    // A size no window can have is not stored over the last good one.
    WriteWindowSize("DriveMap", {0, 600});
    // Both writes are ignored without an exception: one has width 0, the other a height one past
    // kMaxWindowSide.
    WriteWindowSize("DriveMap", {900, kMaxWindowSide + 1});
    EXPECT_EQ(ReadWindowSize("DriveMap"), (TWindowSize{900, 600}));
}

TEST(Settings, MalformedWindowSizeGivesTheDefault)
{
    // Each case is a file holding only a DriveMap key; a missing value, text, a three-byte value,
    // width 0, height -600 (0xfffffda8) and width 65536 all give no size.
    const struct {
        const char* what;
        std::string values;
    } cases[] = {
        {"width only", "\"Width\"=dword:00000320\n"},
        {"width as text", "\"Width\"=\"800\"\n\"Height\"=dword:00000258\n"},
        {"height of three bytes", "\"Width\"=dword:00000320\n\"Height\"=hex(4):58,02,00\n"},
        {"zero width", "\"Width\"=dword:00000000\n\"Height\"=dword:00000258\n"},
        {"negative height", "\"Width\"=dword:00000320\n\"Height\"=dword:fffffda8\n"},
        {"too large", "\"Width\"=dword:00010000\n\"Height\"=dword:00000258\n"},
    };
    for (const auto& c : cases) {
        TempHome home;
        TempHome::Write(home.HiveFile(),
                        "Windows Registry Editor Version 5.00\n\n"
                        "[HKEY_CURRENT_USER\\Software\\Quorbis\\Vantorel\\Windows\\DriveMap]\n" +
                            c.values);
        EXPECT_EQ(ReadWindowSize("DriveMap"), std::nullopt) << c.what;
        // Storing a good size replaces the bad one.
        WriteWindowSize("DriveMap", {640, 440});
        EXPECT_EQ(ReadWindowSize("DriveMap"), (TWindowSize{640, 440})) << c.what;
    }
    // A damaged file gives the default size and is not written over.
    TempHome home;
    // The value data zz cannot be parsed, so the whole file counts as damaged.
    const std::string damaged = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software]\n\"x\"=zz\n";
    TempHome::Write(home.HiveFile(), damaged);
    EXPECT_EQ(ReadWindowSize("DriveMap"), std::nullopt);
    // Unlike WriteSettings after a failed read, this write throws; either way the damaged bytes
    // stay as they were.
    EXPECT_THROW(WriteWindowSize("DriveMap", {640, 440}), std::exception);
    EXPECT_EQ(TempHome::Read(home.HiveFile()), damaged);
}
