/*
 * Reads the program's command-line switches: SwitchName strips one "--", "/" or "-" prefix, and
 * names are compared without regard to ASCII letter case. ParamList holds the arguments,
 * FindCmdLineSwitch tests for a switch, CheckCmdLine decides between run, help, version and a
 * usage error, and UsageText supplies the help.
 */
#include "core/uCmdLine.h"

#include "platform/Registry.h"

namespace {

// The switch name of an argument ("ot" of /ot, -OT, --ot); empty when the
// argument is no switch.
std::string SwitchName(const std::string& a)
{
    // "--" must be followed by at least one character; a bare "--" falls through and yields the
    // name "-".
    if (a.size() >= 3 && a[0] == '-' && a[1] == '-')
        return a.substr(2);
    if (a.size() >= 2 && (a[0] == '/' || a[0] == '-'))
        return a.substr(1);
    return "";
}

bool Is(const std::string& name, const char* wanted) { return platform::SameTextAscii(name, wanted); }

} // namespace

std::vector<std::string>& ParamList()
{
    // A function-local static, created on first use and shared by every caller.
    static std::vector<std::string> params;
    return params;
}

bool FindCmdLineSwitch(const std::vector<std::string>& args, std::string_view name)
{
    for (const auto& a : args) {
        const std::string s = SwitchName(a);
        if (!s.empty() && platform::SameTextAscii(s, std::string(name)))
            return true;
    }
    return false;
}

TCmdLineRequest CheckCmdLine(const std::vector<std::string>& args)
{
    TCmdLineRequest unknown{TCmdLineRequest::Run, ""};
    bool version = false;
    for (const auto& a : args) {
        if (a.empty() || (a[0] != '/' && a[0] != '-'))
            continue;
        const std::string s = SwitchName(a);
        // Help wins at once, even over unknown switches seen earlier.
        if (Is(s, "help") || Is(s, "h") || Is(s, "?"))
            return {TCmdLineRequest::Help, ""};
        if (Is(s, "version"))
            version = true;
        else if (!Is(s, "ot") && !Is(s, "as") && unknown.unknown.empty())
            unknown = {TCmdLineRequest::UsageError, a};
    }
    // A usage error beats --version, and without --version the result is Run.
    if (unknown.kind == TCmdLineRequest::UsageError || !version)
        return unknown;
    return {TCmdLineRequest::Version, ""};
}

std::string UsageText(const std::string& programName)
{
    return "Usage: " + programName + " [/ot] [/as]\n"
           "Analyses the fixed drives for fragmentation and defragments them.\n"
           "\n"
           "  /ot, --ot      start hidden: only the notification-area icon shows\n"
           "  /as, --as      start an analysis of the ticked drives at once\n"
           "  -h, --help     show this help and exit\n"
           "  --version      show the version and exit\n"
           "\n"
           "Switches may be written with /, - or --, in any letter case.\n"
           "The program needs administrator rights: started by another user it asks\n"
           "for them through polkit (pkexec) and comes up on the same display.\n";
}
