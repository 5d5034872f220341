// The terminal type (TERM) a pty line's command is given when it starts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/config.h"

namespace orvex::host {

// Where the terminfo library looks for a compiled entry, in its order: $TERMINFO,
// ~/.terminfo, each directory of $TERMINFO_DIRS (an empty one standing for the system's),
// then the system's (/etc/terminfo, /lib/terminfo, /usr/share/terminfo).
std::vector<std::filesystem::path> terminfoDirectories(const EnvLookup& env);

// Whether a compiled entry of that name is found there, filed under its first letter ("o/")
// or that letter's hexadecimal code ("6f/", as on file systems that ignore case).
bool terminfoEntryInstalled(std::string_view name, const EnvLookup& env);

// The TERM for a command starting now: ORVEX_TERM when the user set it; otherwise "orvex"
// with "Auto Wrap" on and "orvex-nam" with it off, when that entry is installed; otherwise
// "vt102", the terminal ORVEX answers as.
std::string lineTerminalType(bool autoWrap, const EnvLookup& env);

}  // namespace orvex::host
