#pragma once
// Start at login on Linux: an XDG autostart entry
// <config>/autostart/Vantorel.desktop, <config> being $XDG_CONFIG_HOME or
// ~/.config. The entry keeps the command as given in X-Vantorel-Value and
// runs it through its Exec line.

#include <string>

namespace platform::linux_backend {

// The Exec= text of a desktop entry that runs a command line given as one
// text (program path, a blank, arguments), with the desktop-entry quoting.
std::string DesktopExecLine(const std::string& commandLine);

} // namespace platform::linux_backend
