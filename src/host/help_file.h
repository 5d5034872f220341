// The help text the build makes (help.dat), put into the data directory for the program.
//
// The program reads help.dat from its data directory. When that directory has none (in any
// case of the name, since DOS names ignore case), the file shipped with ORVEX is copied
// there; a help.dat the user has written or edited is never replaced.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvex::host {

// Where the shipped help.dat lies, seen from the program's own file: beside it (the build
// tree: build/orvex and build/help.dat), or in share/orvex beside bin/ (installed: bin/orvex
// and share/orvex/help.dat). Nothing when neither exists.
std::optional<std::filesystem::path> shippedHelpFile(const std::filesystem::path& programFile);

enum class HelpInstall {
    installed,   // the shipped file was copied in
    kept,        // the data directory already has a help.dat
    notShipped,  // there is no shipped file to copy
    failed,      // the copy could not be made; error says why
};

// Copies shipped into dataDirectory as help.dat unless one is there. The copy appears whole or
// not at all, and never over a file that appeared meanwhile.
HelpInstall installHelpFile(const std::filesystem::path& dataDirectory,
                            const std::optional<std::filesystem::path>& shipped,
                            std::string& error);

}  // namespace orvex::host
