#pragma once
// The Linux registry: each hive is one ".reg" text file, re-read whenever a
// key is opened and replaced atomically on every change.
//   HKEY_CURRENT_USER  -> <config>/vantorel/HKEY_CURRENT_USER.reg
//   HKEY_LOCAL_MACHINE -> /etc/vantorel/HKEY_LOCAL_MACHINE.reg, read only
// <config> is $XDG_CONFIG_HOME or ~/.config, looked up at each call; root
// running for a user (pkexec, sudo) uses that user's and writes as them.
// A user's hive file that exists but cannot be read raises EOSError when a
// key is opened; a hive file that is a symbolic link is written through to
// its target.

#include "platform/Registry.h"

namespace platform::linux_backend {

class LinuxRegistry : public IRegistry {
public:
    std::unique_ptr<IRegKey> OpenKey(Hive hive, const std::string& path, RegAccess access,
                                     bool create) override;

    static std::string HiveFile(Hive hive);
};

} // namespace platform::linux_backend
