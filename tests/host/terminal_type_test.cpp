/*
 * Checks which terminal type name is chosen and in what order the terminfo folders are searched.
 * Each case brings its own environment as a lookup function, and the installed entries are small
 * text files in a temporary folder, so their place and name decide the outcome, not their content.
 */
#include "host/terminal_type.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/temp_drive.h"

namespace orvex::host {
namespace {

namespace fs = std::filesystem;

// The map is captured by value, so the lookup can outlive the call. An unset name gives nullopt,
// one set to nothing an empty string.
EnvLookup environmentOf(std::map<std::string, std::string> vars) {
    return [vars](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// sub is the first letter of the name or that letter's code in hex: o is 6f.
void compiledEntry(const fs::path& dir, const std::string& sub, const std::string& name) {
    fs::create_directories(dir / sub);
    std::ofstream(dir / sub / name) << "compiled";
}

TEST(TerminalType, FollowsAutoWrapWhenTheEntriesAreInstalledElseStaysVt102) {
    test::TempDrive drive("terminfo");
    const fs::path home = drive.path() / "home";
    const fs::path own = drive.path() / "own";
    const fs::path listed = drive.path() / "listed";
    compiledEntry(home / ".terminfo", "o", "orvex");
    compiledEntry(home / ".terminfo", "o", "orvex-nam");
    compiledEntry(own, "6f", "orvex");  // the layout of file systems that ignore case
    compiledEntry(listed, "o", "orvex-nam");
    // The own folder holds orvex alone, so with wrap off the answer drops to vt102 and not to the
    // entry that is there.
    const struct {
        const char* what;
        std::map<std::string, std::string> env;
        bool autoWrap;
        std::string term;
    } cases[] = {
        {"in ~/.terminfo, wrap on", {{"HOME", home.string()}}, true, "orvex"},
        {"in ~/.terminfo, wrap off", {{"HOME", home.string()}}, false, "orvex-nam"},
        {"not installed", {{"HOME", (drive.path() / "nobody").string()}}, true, "vt102"},
        {"no HOME at all", {}, false, "vt102"},
        {"TERMINFO, hashed folder", {{"TERMINFO", own.string()}}, true, "orvex"},
        {"TERMINFO has only the other one", {{"TERMINFO", own.string()}}, false, "vt102"},
        {"TERMINFO_DIRS", {{"TERMINFO_DIRS", "/nowhere:" + listed.string()}}, false, "orvex-nam"},
        {"the user's own choice wins",
         {{"HOME", home.string()}, {"ORVEX_TERM", "xterm"}},
         true,
         "xterm"},
        {"an empty choice is none",
         {{"HOME", home.string()}, {"ORVEX_TERM", ""}},
         false,
         "orvex-nam"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lineTerminalType(c.autoWrap, environmentOf(c.env)), c.term) << c.what;
}

TEST(TerminalType, SearchesInTheTerminfoLibrarysOrder) {
    // The empty item in /a::/b stands for the system folders, which therefore come between /a and
    // /b.
    const auto dirs = terminfoDirectories(
        environmentOf({{"TERMINFO", "/own"}, {"HOME", "/home/me"}, {"TERMINFO_DIRS", "/a::/b"}}));
    const std::vector<fs::path> expected = {
        "/own",          "/home/me/.terminfo",  "/a", "/etc/terminfo",
        "/lib/terminfo", "/usr/share/terminfo", "/b"};
    EXPECT_EQ(dirs, expected);
}

}  // namespace
}  // namespace orvex::host
