#pragma once
// Command-line switches: an argument whose first character is '/' or '-'
// (or that starts with "--") and whose remainder equals the switch name
// without regard to letter case.

#include <string>
#include <string_view>
#include <vector>

// The program's arguments without the program name, set once by main.
std::vector<std::string>& ParamList();

bool FindCmdLineSwitch(const std::vector<std::string>& args, std::string_view name);
inline bool FindCmdLineSwitch(std::string_view name) { return FindCmdLineSwitch(ParamList(), name); }

// What the command line asks for before anything else runs: the program
// itself, its help or its version, or a usage error naming the first
// switch it does not know. Arguments without a prefix are no switches and
// are left alone.
struct TCmdLineRequest {
    enum Kind { Run, Help, Version, UsageError } kind = Run;
    std::string unknown; // the switch as typed, for UsageError
};
TCmdLineRequest CheckCmdLine(const std::vector<std::string>& args);

// The help text (usage line, switches), ending with a newline.
std::string UsageText(const std::string& programName);
