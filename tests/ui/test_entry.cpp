// The process entry's refusals, in their order, with fake tokens and system.

#include "app/uEntry.h"
#include "fakes/FakePlatform.h"
#include "platform/Windows.h"
#include "toolkit/Application.h"

#include <gtest/gtest.h>

namespace {

// Runs the program's entry with the given switches and checks its exit code; it returns the text
// of every message box shown, each answered with OK.
std::vector<QString> RunEntry(std::vector<std::string> args = {}, int exitCode = 0)
{
    std::vector<QString> texts;
    SetMessageBoxHook([&](const MessageBoxRequest& r) {
        texts.push_back(r.text);
        return IDOK;
    });
    // The program name comes first, as argv[0].
    args.insert(args.begin(), "vantorel");
    std::vector<char*> argv;
    // The pointers point into the strings of args, which live until the function returns; the list
    // ends with a null pointer, as a C main expects.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(ProgramMain(int(args.size()), argv.data()), exitCode);
    // The hook is removed before returning because its lambda refers to the local texts.
    SetMessageBoxHook(nullptr);
    return texts;
}

const QString kAdmin = "This program must be run with administrator privileges";
const QString kArch = "This program is not compatible with 64-bit operating systems";
// An architecture that is sure to differ from the one the tests were built for.
const uint16_t kForeign = platform::BuildArchitecture() == platform::kArchitectureIa64
                              ? platform::kArchitectureAmd64
                              : platform::kArchitectureIa64;

} // namespace

TEST(Entry, RefusalsComeInOrder)
{
    struct Case {
        const char* what;
        bool admin, appBuilder;
        uint16_t native;
        std::vector<QString> messages;
    } cases[] = {
        {"no rights on a foreign machine: the rights message only", false, false, kForeign, {kAdmin}},
        {"rights on a foreign machine", true, false, kForeign, {kArch}},
        {"no rights, but the development window exists", false, true, kForeign, {kArch}},
    };
    for (const auto& c : cases) {
        FakeSystem system;
        system.native = c.native;
        FakeAdministrator administrator;
        administrator.administrator = c.admin;
        FakeWindows windows;
        windows.appBuilder = c.appBuilder;
        EXPECT_EQ(RunEntry(), c.messages) << c.what;
    }
}

TEST(Entry, GroupListErrorIsShownAndTheProgramEnds)
{
    FakeSystem system;
    FakeAdministrator administrator;
    // Reading the group list fails with access denied, which the message reports as code 5.
    administrator.failure = platform::kErrorAccessDenied;
    FakeWindows windows;
    auto texts = RunEntry();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].startsWith("System Error.  Code: 5.")) << texts[0].toStdString();
}

// Without rights the program runs again elevated with its own switches;
// only when that is declined or impossible does it show the rights message.
TEST(Entry, WithoutRightsTheProgramAsksForThemFirst)
{
    using platform::ElevatedRun;
    // The elevated run's own exit code becomes the program's exit code; a declined or impossible
    // run falls back to the rights message with exit code 0.
    const struct {
        const char* what;
        ElevatedRun run;
        int exitCode;
        std::vector<QString> messages;
    } cases[] = {
        {"elevated run ended", {ElevatedRun::Ended, 0, ""}, 0, {}},
        {"elevated run's own exit code", {ElevatedRun::Ended, 3, ""}, 3, {}},
        {"user cancelled", {ElevatedRun::Declined, 0, "cancelled"}, 0, {kAdmin}},
        {"no polkit", {ElevatedRun::Unavailable, 0, "no pkexec"}, 0, {kAdmin}},
    };
    for (const auto& c : cases) {
        FakeSystem system;
        system.native = kForeign;
        FakeAdministrator administrator;
        administrator.elevated = c.run;
        FakeWindows windows;
        EXPECT_EQ(RunEntry({"--ot", "/As"}, c.exitCode), c.messages) << c.what;
        // Exactly one elevated run is asked for, with the user's switches but without the program
        // name.
        ASSERT_EQ(administrator.elevatedRuns.size(), 1u) << c.what;
        EXPECT_EQ(administrator.elevatedRuns[0], (std::vector<std::string>{"--ot", "/As"})) << c.what;
    }
}

// Help, version and wrong switches are answered before anything else: no
// window, no rights check, no elevation.
TEST(Entry, HelpVersionAndWrongSwitchesEndAtOnce)
{
    const struct {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {{"--help"}, 0}, {{"/ot", "-h"}, 0}, {{"--version"}, 0}, {{"--bogus"}, 2}, {{"/ot", "-x"}, 2},
    };
    for (const auto& c : cases) {
        FakeSystem system;
        FakeAdministrator administrator;
        FakeWindows windows;
        EXPECT_EQ(RunEntry(c.args, c.exitCode), std::vector<QString>{}) << c.args.back();
        EXPECT_TRUE(administrator.elevatedRuns.empty()) << c.args.back();
    }
}

int main(int argc, char** argv)
{
    // The offscreen platform is chosen before any Qt application object exists, so the tests need
    // no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
