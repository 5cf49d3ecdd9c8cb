#pragma once
// Administrator rights of this process and of the user who runs it.
// One installed instance (Administrator()); tests install their own.
// Any thread may call it.

#include <string>
#include <vector>

namespace platform {

struct ElevatedRun {
    enum Outcome {
        Ended,       // the elevated program ran; exitCode is its exit code
        Declined,    // the user cancelled or was not allowed
        Unavailable, // no way to ask here (no polkit, no display, not installed)
    } outcome;
    int exitCode = 0;
    std::string reason; // why it did not run, for the log
};

class IAdministrator {
public:
    virtual ~IAdministrator() = default;
    // This process runs with administrator rights now (on Linux: its
    // effective user is root). Raises EOSError when that cannot be told.
    virtual bool IsAdministrator() = 0;
    // The user running the program may gain administrator rights by asking
    // for them (on Linux: the real user is a member of sudo, wheel or
    // admin).
    virtual bool CouldBecomeAdministrator() = 0;
    // Starts this program again with administrator rights and `args`, on
    // this user's display, and waits until it has ended (on Linux: pkexec
    // under the program's polkit action). Main thread only.
    virtual ElevatedRun RunElevated(const std::vector<std::string>& args) = 0;
};

IAdministrator& Administrator();
void SetAdministrator(IAdministrator* administrator);

} // namespace platform
