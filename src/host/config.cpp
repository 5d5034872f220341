/*
 * Builds one HostConfig out of environment variables, the command-line arguments and the current
 * directory, down to the machine's drives and DOS environment. Loading runs from top to bottom and
 * returns nothing at the first setting it rejects. The order matters: the adapter is settled
 * before the default video mode, the data directory before the printers and the ORVEX variable,
 * and drive C: is listed before another letter is sought. Line specs are stored as text, while
 * printer specs are parsed on the way.
 */
#include "host/config.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>

namespace orvex::host {

std::string dosPathOf(const std::filesystem::path& hostPath) {
    std::string p = hostPath.lexically_normal().string();
    std::replace(p.begin(), p.end(), '/', '\\');
    while (p.size() > 1 && p.back() == '\\') p.pop_back();
    if (p.empty() || p[0] != '\\') p = "\\" + p;
    return "C:" + p;
}

namespace {

// The longest data directory the program takes from its environment (it may append a '\').
constexpr std::size_t dataDirectoryLimit = 62;

std::string lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 7Fh can be.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Matches the whole name in any case. out is written only on a match, so a failure leaves the
// caller's adapter as it was.
bool parseVideo(const std::string& text, pc::VideoAdapter& out) {
    static const std::pair<const char*, pc::VideoAdapter> names[] = {
        {"vga", pc::VideoAdapter::vga},           {"ega", pc::VideoAdapter::ega},
        {"cga", pc::VideoAdapter::cga},           {"mda", pc::VideoAdapter::mda},
        {"hercules", pc::VideoAdapter::hercules}, {"everex", pc::VideoAdapter::everex},
        {"mda+cga", pc::VideoAdapter::mdaCga},
    };
    for (const auto& [name, adapter] : names)
        if (lower(text) == name) {
            out = adapter;
            return true;
        }
    return false;
}

// The mda+cga pair counts as monochrome too, so it starts in mode 7 rather than 3.
bool monochromeCard(pc::VideoAdapter a) {
    return a == pc::VideoAdapter::mda || a == pc::VideoAdapter::hercules ||
           a == pc::VideoAdapter::everex || a == pc::VideoAdapter::mdaCga;
}

template <class T>
bool parseNumber(const std::string& text, T& out, int base = 10) {
    // from_chars takes no leading blanks, no plus sign and no "0x" prefix, and reports a value too
    // large for T through ec.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    // The whole text must be used up: "3x" stops after the 3 and fails. out may hold that 3
    // already, so it counts only when the result is true.
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The host's PATH as a DOS search list: "/usr/bin:/bin" -> "C:\usr\bin;C:\bin".
std::string dosSearchPath(const std::string& hostPath) {
    std::string out;
    std::stringstream ss(hostPath);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        // Empty and relative entries have no fixed place on drive C: and are dropped: ":/bin:lib"
        // gives just "C:\bin".
        if (dir.empty() || dir[0] != '/') continue;
        // Testing out rather than the position keeps a skipped entry from leaving a stray ';'.
        if (!out.empty()) out += ';';
        out += dosPathOf(dir);
    }
    return out;
}

// The data directory as the program is to name it. The program keeps at most 62 characters
// of it, and on drive C: a host name holding a backslash would read as two DOS names; such a
// directory becomes the root of a drive letter of its own, so that any host path works.
std::string dataDirectoryOnDrive(const std::filesystem::path& directory,
                                 std::vector<std::pair<char, std::string>>& drives) {
    const std::string onC = dosPathOf(directory);
    const std::string host = directory.lexically_normal().string();
    // The length includes the "C:\" in front: a DOS name of 62 characters stays on C:, one of 63
    // gets a drive.
    if (onC.size() <= dataDirectoryLimit && host.find('\\') == std::string::npos) return onC;
    char letter = 'D';
    while (
        std::any_of(drives.begin(), drives.end(), [&](const auto& d) { return d.first == letter; }))
        ++letter;
    // The caller's drive list grows here, so it must already hold the drives whose letters are
    // taken; with only C: in it, the new one is D:.
    drives.emplace_back(letter, host);
    return std::string{letter, ':', '\\'};
}

}  // namespace

// An empty ORVEX or ORVEX_SIXEL counts as unset, but an empty ORVEX_FRONTEND, ORVEX_VIDEO or
// ORVEX_DOS is parsed and refused.
std::optional<HostConfig> loadHostConfig(const EnvLookup& env, const std::vector<std::string>& args,
                                         bool stdoutIsTerminal, const std::filesystem::path& cwd,
                                         std::string& error) {
    HostConfig cfg;
    for (int i = 0; i < 6; ++i) {
        std::string name = "ORVEX_COM" + std::to_string(i + 1);
        auto v = env(name);
        // A variable that is set but empty is stored as an empty spec, not replaced by the
        // default.
        cfg.lineSpecs[static_cast<std::size_t>(i)] = v ? *v : (i == 0 ? "pty" : "none");
    }

    // Started from a desktop (a launcher, no terminal), the PC opens a window of its own.
    auto set = [&](const char* name) {
        auto v = env(name);
        return v && !v->empty();
    };
    const bool display = set("DISPLAY") || set("WAYLAND_DISPLAY");
    // A terminal on standard output wins over a display and a script; the script only keeps the
    // window from being chosen.
    cfg.frontend = stdoutIsTerminal                  ? FrontendKind::terminal
                   : display && !set("ORVEX_SCRIPT") ? FrontendKind::window
                                                     : FrontendKind::headless;
    if (auto v = env("ORVEX_FRONTEND")) {
        if (lower(*v) == "terminal")
            cfg.frontend = FrontendKind::terminal;
        else if (lower(*v) == "headless")
            cfg.frontend = FrontendKind::headless;
        else if (lower(*v) == "window")
            cfg.frontend = FrontendKind::window;
        else {
            error =
                "ORVEX_FRONTEND: unknown frontend '" + *v + "' (use terminal, headless or window)";
            return std::nullopt;
        }
    }
    // Only an explicit ORVEX_FRONTEND can lead here, since the default picks the terminal only
    // when there is one.
    if (cfg.frontend == FrontendKind::terminal && !stdoutIsTerminal) {
        error = "ORVEX_FRONTEND=terminal: standard output is not a terminal (use headless)";
        return std::nullopt;
    }
    if (auto v = env("ORVEX_SCRIPT")) cfg.scriptPath = *v;
    if (auto v = env("ORVEX_SIXEL"); v && !v->empty()) {
        if (lower(*v) == "on") {
            cfg.sixel = true;
        } else if (lower(*v) == "off") {
            cfg.sixel = false;
        } else {
            error = "ORVEX_SIXEL: '" + *v + "' is neither on nor off";
            return std::nullopt;
        }
    }

    pc::MachineConfig& m = cfg.machine;
    if (auto v = env("ORVEX_VIDEO")) {
        if (!parseVideo(*v, m.adapter)) {
            error = "ORVEX_VIDEO: unknown adapter '" + *v +
                    "' (use vga, ega, cga, mda, hercules, everex or mda+cga)";
            return std::nullopt;
        }
    }
    // Must follow ORVEX_VIDEO, as the default mode depends on the final adapter; ORVEX_VIDEO_MODE
    // then replaces it.
    m.startVideoMode = monochromeCard(m.adapter) ? 7 : 3;
    if (auto v = env("ORVEX_VIDEO_MODE")) {
        unsigned mode = 0;
        // The number is read as decimal: mode 13h is written 19, while "13" selects mode 0Dh.
        if (!parseNumber(*v, mode) || mode > 0x13) {
            error = "ORVEX_VIDEO_MODE: '" + *v + "' is not a BIOS video mode (0 to 19)";
            return std::nullopt;
        }
        m.startVideoMode = static_cast<uint8_t>(mode);
    }
    if (auto v = env("ORVEX_DOS")) {
        unsigned major = 0, minor = 0;
        auto dot = v->find('.');
        // "6.22" splits into 6 and 22. Without a dot the whole text is the major number and the
        // minor stays 0; "6." is refused because its minor part is empty. "6.2" means minor 2, not
        // 20.
        if (!parseNumber(v->substr(0, dot), major) || major > 255 ||
            (dot != std::string::npos && (!parseNumber(v->substr(dot + 1), minor) || minor > 99))) {
            error = "ORVEX_DOS: '" + *v + "' is not a DOS version such as 6.22";
            return std::nullopt;
        }
        m.dosMajor = static_cast<uint8_t>(major);
        m.dosMinor = static_cast<uint8_t>(minor);
    }
    if (auto v = env("ORVEX_MODEL")) {
        unsigned model = 0;
        // Hex digits without a prefix: "FC" gives 252, but "0xFC" stops at the x and is refused.
        if (!parseNumber(*v, model, 16) || model > 0xFF) {
            error = "ORVEX_MODEL: '" + *v + "' is not a machine-model byte in hex (such as FC)";
            return std::nullopt;
        }
        m.modelByte = static_cast<uint8_t>(model);
    }
    // Counts in the equipment word: parallel printers (2 bits), serial ports (3 bits).
    auto count = [&](const char* name, const char* what, int highest, int& out) {
        auto v = env(name);
        // Unset is no error: out keeps what it held, be it a default or a count worked out
        // earlier.
        if (!v) return true;
        int n = 0;
        // Parsed into a local, so a refused value never reaches out. The test for negatives is
        // needed because a signed parse accepts "-1".
        if (parseNumber(*v, n) && n >= 0 && n <= highest) {
            out = n;
            return true;
        }
        error = std::string(name) + ": '" + *v + "' is not a " + what + " count from 0 to " +
                std::to_string(highest);
        return false;
    };
    if (!count("ORVEX_SERIAL_PORTS", "serial port", 7, m.serialPorts)) return std::nullopt;

    // Drive C: is the host's whole file system; the program starts in the current directory.
    m.drives = {{'C', "/"}};
    m.currentDrive = 'C';
    std::string here = dosPathOf(cwd);
    // Kept without drive and leading backslash: "C:\home\me" becomes "home\me". The root, "C:\",
    // is exactly 3 characters and becomes empty.
    m.currentDirectory = here.size() > 3 ? here.substr(3) : "";

    if (auto v = env("ORVEX"); v && !v->empty()) {
        cfg.dataDirectory = std::filesystem::absolute(*v);
    } else {
        std::filesystem::path base;
        if (auto x = env("XDG_DATA_HOME"); x && !x->empty())
            base = *x;
        else if (auto h = env("HOME"); h && !h->empty())
            base = std::filesystem::path(*h) / ".local" / "share";
        else
            base = cwd;
        cfg.dataDirectory = base / "orvex";
    }

    // The printer sinks; LPT1 prints into the data directory unless told otherwise, so that
    // printing works out of the box.
    std::string home;
    if (auto h = env("HOME")) home = *h;
    m.printers = 0;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "ORVEX_LPT" + std::to_string(i + 1);
        std::string text = i == 0 ? "file:" + (cfg.dataDirectory / "printer.txt").string() : "none";
        if (auto v = env(name)) text = *v;
        auto printer = parsePrinterSpec(text, name, cwd, home, error);
        if (!printer) return std::nullopt;
        cfg.printers[static_cast<std::size_t>(i)] = *printer;
        // i only rises, so the last configured port decides: LPT2 alone gives 2, and LPT4 gives
        // min(4, 3) = 3.
        if (printer->kind != PrinterSpec::Kind::none) m.printers = std::min(i + 1, 3);
    }
    // Must come after the loop, or the derived count would overwrite the one given.
    if (!count("ORVEX_PRINTERS", "printer", 3, m.printers)) return std::nullopt;

    std::string shell = "/bin/sh";
    if (auto s = env("SHELL"); s && !s->empty()) shell = *s;
    m.environment.push_back("COMSPEC=" + dosPathOf(shell));
    m.commandInterpreter = shell;
    if (auto p = env("PATH")) m.environment.push_back("PATH=" + dosSearchPath(*p));
    // May add a drive to m.drives as well as yielding the name.
    m.environment.push_back("ORVEX=" + dataDirectoryOnDrive(cfg.dataDirectory, m.drives));
    // The program reads the refusal of host programming from its environment.
    if (auto v = env("ORVEX_HOST_PROGRAMMING")) {
        // Only "off" is passed on to the program; "on" adds no variable.
        if (lower(*v) == "off") {
            m.environment.push_back("ORVEX_HOST_PROGRAMMING=OFF");
        } else if (lower(*v) != "on") {
            error = "ORVEX_HOST_PROGRAMMING: '" + *v + "' is neither on nor off";
            return std::nullopt;
        }
    }

    std::string tail;
    // Each argument brings its own leading space: "/a" and "/t" give " /a /t", and no arguments
    // give an empty tail.
    for (const auto& a : args) tail += " " + a;
    m.commandTail = tail;
    return cfg;
}

}  // namespace orvex::host
