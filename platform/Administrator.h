#pragma once
// Administrator rights of this process and of the user who runs it.
// One installed instance (Administrator()); tests install their own.
// Any thread may call it.

namespace platform {

class IAdministrator {
public:
    virtual ~IAdministrator() = default;
    // This process runs with administrator rights now (on Linux: its
    // effective user is root). Raises EOSError when that cannot be told.
    virtual bool IsAdministrator() = 0;
    // The user running the program may gain administrator rights by asking
    // for them (on Linux: the real user is a member of sudo, wheel or
    // admin). Not asked by the program yet: starting itself elevated will
    // ask it.
    virtual bool CouldBecomeAdministrator() = 0;
};

IAdministrator& Administrator();
void SetAdministrator(IAdministrator* administrator);

} // namespace platform
