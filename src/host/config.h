// The host side of a run, read from the environment before anything else happens: what each
// COM port is connected to, the frontend, the data directory and the PC's identity.
//
//   ORVEX_COM1 .. ORVEX_COM6  the line of each port (see line_spec.h); COM1 defaults to "pty"
//                             (your shell), the others to "none". COM5 is the UART at 2E8h,
//                             the same one as COM4: it is used only when COM4 has no line.
//   ORVEX                     data directory (params.dat and the other files); default
//                             ~/.local/share/orvex, created when missing. Its DOS name is on
//                             drive C:, or D: of its own when that would be too long
//   ORVEX_FRONTEND            "terminal" (default when standard output is a terminal),
//                             "window" (default when it is not, a display is there: $DISPLAY
//                             or $WAYLAND_DISPLAY, and no script is given) or "headless"
//                             (default otherwise)
//   ORVEX_SCRIPT              a script that drives the run (see script.h)
//   ORVEX_SIXEL               "on" or "off": the terminal frontend shows a graphics page as a
//                             sixel image, or in Braille characters; by default it asks the
//                             terminal (its answer to DA) whether it shows sixel images
//   ORVEX_VIDEO               vga (default), ega, cga, mda, hercules, everex, mda+cga
//   ORVEX_VIDEO_MODE          BIOS video mode at start (default 3, or 7 on monochrome cards)
//   ORVEX_DOS                 DOS version, e.g. 6.22 (default) or 1.0
//   ORVEX_MODEL               BIOS machine-model byte in hex (default FC; FD is a PCjr)
//   ORVEX_LPT1 .. ORVEX_LPT4  what stands behind each parallel printer port (see
//                             printer_sink.h): "file:PATH", "cmd:COMMAND" or "none". LPT1
//                             defaults to "file:" the data directory's printer.txt, the
//                             others to "none".
//   ORVEX_PRINTERS            parallel printers in the equipment word, 0..3. By default the
//                             number of the highest configured port (LPT4 counts as 3, all
//                             the word holds; the program only asks whether there is one).
//                             Given, it overrides that: 0 makes a PC without a printer while
//                             the sinks stay configured.
//   ORVEX_SERIAL_PORTS        serial ports in the equipment word, 0..7 (default 4)
//   ORVEX_HOST_PROGRAMMING    "on" (default) or "off": off refuses the host's key and macro
//                             programming and the private escapes that start local functions
//
// The command line is the program's own DOS command tail (/a /t /d3 ...), passed unchanged.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/printer_sink.h"
#include "pc/machine.h"

namespace orvex::host {

enum class FrontendKind { terminal, headless, window };

struct HostConfig {
    std::array<std::string, 6> lineSpecs;  // raw, validated by the line parser
    std::array<PrinterSpec, 4> printers;   // LPT1..LPT4
    FrontendKind frontend = FrontendKind::terminal;
    std::string scriptPath;
    std::optional<bool> sixel;  // unset: ask the terminal
    std::filesystem::path dataDirectory;
    pc::MachineConfig machine;
};

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// Reads the configuration. stdoutIsTerminal (and the display's variables) decide the default
// frontend; cwd is where the
// program starts (its current DOS directory). Returns nothing, with a message naming the
// setting and what is wrong, when a setting is malformed.
std::optional<HostConfig> loadHostConfig(const EnvLookup& env, const std::vector<std::string>& args,
                                         bool stdoutIsTerminal, const std::filesystem::path& cwd,
                                         std::string& error);

// "/home/me/x" -> "C:\home\me\x" (drive C: is the host's root directory).
std::string dosPathOf(const std::filesystem::path& hostPath);

}  // namespace orvex::host
