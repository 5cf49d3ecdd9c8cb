/*
 * Checks command-line handling: FindCmdLineSwitch, which finds a named switch in the argument
 * list, and CheckCmdLine, which sorts the arguments into run, help, version or a usage error
 * naming the offending argument. UsageText is checked for its first words and for the switches it
 * lists.
 */
#include "core/uCmdLine.h"

#include <gtest/gtest.h>

// The cases show that a switch needs "/", "-" or "--" before an exact, case-insensitive name,
// anywhere in the list. A bare word, "---ot", a lone "/" or "--", and a longer name such as "/ott"
// do not count.
TEST(CmdLine, SwitchesNeedAPrefixAndIgnoreCase)
{
    struct Case {
        std::vector<std::string> args;
        const char* name;
        bool found;
    } cases[] = {
        {{"/ot"}, "ot", true},
        {{"-OT"}, "ot", true},
        {{"/Ot"}, "ot", true},
        {{"ot"}, "ot", false},
        {{"/ot"}, "as", false},
        {{"/ot", "-as"}, "as", true},
        {{"/ott"}, "ot", false},
        {{"/"}, "ot", false},
        {{"--ot"}, "ot", true},
        {{"--AS"}, "as", true},
        {{"---ot"}, "ot", false},
        {{"--"}, "ot", false},
        {{}, "ot", false},
        {{"C:/x", "-aS"}, "as", true},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (auto& a : c.args) joined += a + " ";
        EXPECT_EQ(FindCmdLineSwitch(c.args, c.name), c.found) << joined << "for " << c.name;
    }
}

// Help wins even after an unknown switch, but version does not ("--version -x" is a usage error).
// Words without a prefix are ignored. A "/" argument that is no known switch, such as a path, is
// unknown, and the first unknown one is the one named.
TEST(CmdLine, HelpVersionAndUnknownSwitches)
{
    using K = TCmdLineRequest;
    const struct {
        std::vector<std::string> args;
        K::Kind kind;
        const char* unknown;
    } cases[] = {
        {{}, K::Run, ""},
        {{"/ot", "--as", "-OT"}, K::Run, ""},
        {{"ot", "plain words", ""}, K::Run, ""},
        {{"--help"}, K::Help, ""},
        {{"-h"}, K::Help, ""},
        {{"/?"}, K::Help, ""},
        {{"--bogus", "--help"}, K::Help, ""},
        {{"--version"}, K::Version, ""},
        {{"/ot", "--Version"}, K::Version, ""},
        {{"--version", "-x"}, K::UsageError, "-x"},
        {{"--otx"}, K::UsageError, "--otx"},
        {{"/ot", "-", "/x"}, K::UsageError, "-"},
        {{"/home/user/file"}, K::UsageError, "/home/user/file"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (auto& a : c.args) joined += a + " ";
        const TCmdLineRequest r = CheckCmdLine(c.args);
        EXPECT_EQ(r.kind, c.kind) << joined;
        EXPECT_EQ(r.unknown, c.unknown) << joined;
    }
    const std::string usage = UsageText("vantorel");
    EXPECT_EQ(usage.rfind("Usage: vantorel ", 0), 0u) << usage;
    EXPECT_NE(usage.find("--ot"), std::string::npos);
    EXPECT_NE(usage.find("--as"), std::string::npos);
}
