/*
 * Chooses the terminal type name for a line and looks up whether its terminfo entry is installed.
 * lineTerminalType asks terminfoEntryInstalled, which walks the list built by terminfoDirectories.
 * The environment is read only through the EnvLookup passed in, and an empty variable counts as
 * unset.
 */
#include "host/terminal_type.h"

#include <cstdio>
#include <system_error>

namespace orvex::host {

namespace {

constexpr const char* systemDirectories[] = {"/etc/terminfo", "/lib/terminfo",
                                             "/usr/share/terminfo"};

// A variable's value, empty when it is unset.
std::string valueOf(const EnvLookup& env, const std::string& name) {
    auto value = env(name);
    return value ? *value : std::string();
}

}  // namespace

std::vector<std::filesystem::path> terminfoDirectories(const EnvLookup& env) {
    std::vector<std::filesystem::path> dirs;
    if (std::string own = valueOf(env, "TERMINFO"); !own.empty()) dirs.emplace_back(own);
    if (std::string home = valueOf(env, "HOME"); !home.empty())
        dirs.push_back(std::filesystem::path(home) / ".terminfo");
    bool systemListed = false;
    if (std::string list = valueOf(env, "TERMINFO_DIRS"); !list.empty()) {
        std::size_t start = 0;
        // The <= lets a trailing colon yield a last, empty entry: "/a:" gives "/a", then the
        // system directories.
        while (start <= list.size()) {
            std::size_t colon = list.find(':', start);
            if (colon == std::string::npos) colon = list.size();
            std::string dir = list.substr(start, colon - start);
            if (dir.empty()) {
                for (const char* d : systemDirectories) dirs.emplace_back(d);
                systemListed = true;
            } else {
                dirs.emplace_back(dir);
            }
            start = colon + 1;
        }
    }
    // A list without an empty entry still gets the system directories, at its end.
    if (!systemListed)
        for (const char* d : systemDirectories) dirs.emplace_back(d);
    return dirs;
}

bool terminfoEntryInstalled(std::string_view name, const EnvLookup& env) {
    if (name.empty()) return false;
    char hex[3];
    // An entry lies under its first letter or that letter's hex code: v/vt102 or 76/vt102. The
    // cast keeps a byte above 7Fh from being sign-extended.
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
    for (const auto& dir : terminfoDirectories(env)) {
        for (const std::string& sub : {std::string(1, name[0]), std::string(hex)}) {
            std::error_code ec;
            // With ec, a missing or unreadable directory counts as not found instead of throwing.
            if (std::filesystem::is_regular_file(dir / sub / name, ec)) return true;
        }
    }
    return false;
}

std::string lineTerminalType(bool autoWrap, const EnvLookup& env) {
    // A type set here is taken as it is, without checking that its entry exists.
    if (std::string chosen = valueOf(env, "ORVEX_TERM"); !chosen.empty()) return chosen;
    const char* own = autoWrap ? "orvex" : "orvex-nam";
    return terminfoEntryInstalled(own, env) ? own : "vt102";
}

}  // namespace orvex::host
