#pragma once
// Starting the program when the user logs in. One installed instance
// (LoginStart()); tests install their own. Main thread only.

#include <string>

namespace platform {

class ILoginStart {
public:
    virtual ~ILoginStart() = default;
    // on: the user's session runs `command` (the program's path, a blank,
    // its arguments) at every login from now on, replacing an earlier
    // command. off: nothing is started at login any more; nothing to remove
    // is no error. The change is complete and durable when the call returns;
    // a change that cannot be made raises EOSError and leaves the earlier
    // state as it was.
    virtual void SetStartAtLogin(bool on, const std::string& command) = 0;
};

ILoginStart& LoginStart();
void SetLoginStart(ILoginStart* loginStart);

} // namespace platform
