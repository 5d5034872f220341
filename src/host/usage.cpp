/*
 * Answers a command line made up of exactly --help or --version with a ready text and leaves any
 * other one unanswered. The texts are constants; only the last line of the help is put together at
 * run time, from the place where the README is found. Nothing is printed here: the caller gets the
 * string, or an empty optional that tells it to go on with the arguments.
 */
#include "host/usage.h"

#include <filesystem>
#include <string_view>

namespace orvex::host {

namespace {

constexpr std::string_view kVersion = "orvex 10.1\n";

constexpr std::string_view kUsage =
    R"(Usage: orvex [/a] [/b] [/c] [/d<n>] [/e] [/g] [/h] [/i] [/j] [/l<n>] [/m] [/t]
       orvex --help | --version

A VT102/VT100/VT52 and ANSI.SYS terminal on a virtual PC, COM1 connected to your shell.
The command line is the program's DOS command tail, passed on unchanged:

  /a      EGA display                 /h      Hercules graphics card
  /b      a monochrome and a CGA      /i      ignore the stored display selection
          monitor                     /j      PCjr
  /c      exchange COM1 and COM2      /l<n>   load dialing-directory entry n
  /d<n>   dial directory entry n      /m      colour off
  /e      Everex Edge (132 columns)   /t      start in Tektronix graphics mode
  /g      no start-up box

Environment:
  ORVEX_COM1..ORVEX_COM6   pty, pty:COMMAND, serial:DEVICE[,lock=no], tcp:HOST:PORT,
                           telnet:HOST:PORT or none (COM1 default: pty, your shell)
  ORVEX_LOCALE             the locale of a pty line's command (default C)
  ORVEX_LPT1..ORVEX_LPT4   file:PATH, png:DIR, cmd:COMMAND or none (LPT1 default:
                           printer.txt)
  ORVEX                    the data directory (default ~/.local/share/orvex)
  ORVEX_FRONTEND           terminal, window or headless (default: terminal on a
                           terminal, else window where there is a display); ORVEX_SCRIPT
                           drives a headless run
  ORVEX_SIXEL              on or off: graphics as sixel images or Braille (default: ask)
  ORVEX_VIDEO, ORVEX_VIDEO_MODE, ORVEX_DOS, ORVEX_MODEL, ORVEX_PRINTERS,
  ORVEX_SERIAL_PORTS       the virtual PC's equipment

Keys: CTRL-F8 or ALT-C exits, CTRL-F7 sends a break, ALT-Q hangs up.
In the window: F11 full screen, Shift-Ins or the middle button pastes, ALT-F12 a picture.
)";

// The README of the tree this program was built from, when it is still there.
std::string readmePlace() {
    // The compiler may have been given a relative path, which would be looked up from the user's
    // current directory, so only an absolute one is tried. Three parents up from
    // /x/src/host/usage.cpp is /x.
    std::filesystem::path here(__FILE__);
    if (here.is_absolute()) {
        auto readme = here.parent_path().parent_path().parent_path() / "README.md";
        std::error_code ec;
        // With the error code given, a failed lookup does not throw; it counts as no README and
        // the general wording below is returned.
        if (std::filesystem::exists(readme, ec)) return readme.string();
    }
    return "README.md at the top of the ORVEX sources";
}

}  // namespace

std::optional<std::string> linuxOptionAnswer(const std::vector<std::string>& args) {
    // This check comes before args[0] is read, so an empty list is fine, and "--help /a" stays a
    // command tail.
    if (args.size() != 1) return std::nullopt;
    if (args[0] == "--version") return std::string(kVersion);
    if (args[0] == "--help")
        return std::string(kUsage) + "\nEverything in full: " + readmePlace() + "\n";
    return std::nullopt;
}

}  // namespace orvex::host
