#include "core/startup.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bios_data.h"
#include "core/main_loop.h"
#include "core/pcapi.h"
#include "core/settings.h"
#include "core/status_line.h"
#include "core/tones.h"
#include "core/user_memory.h"
#include "dialer/dialing_directory.h"
#include "display/scroll_back.h"
#include "display/video.h"
#include "macros/macro_keys.h"
#include "pc/machine.h"
#include "serial/serial_driver.h"
#include "tek/tek_terminal.h"
#include "transfer/capture.h"
#include "vt/key_strings.h"
#include "vt/screen.h"

namespace orvex {

namespace {
constexpr uint16_t biosRomSegment = 0xF000;
constexpr uint16_t machineIdOffset = 0xFFFE;
constexpr uint8_t pcjrId = 0xFD;

constexpr uint8_t ctrlBreakVector = 0x23;
constexpr uint8_t criticalErrorVector = 0x24;

constexpr uint8_t monochromeType = 3;

// Fields of 64 bytes with their NUL; the data directory may still get a '\' appended.
constexpr std::size_t pathFieldLimit = 63;
constexpr std::size_t dataDirectoryLimit = 62;
// A string that does not match is skipped by looking this far for its NUL.
constexpr uint16_t environmentSkip = 100;
constexpr uint16_t environmentBlockLimit = 0x8000;

constexpr std::string_view dos1Message = "ORVEX Requires DOS 2.0 or later.\r\n$";
constexpr std::string_view columnsMessage = "\n\rORVEX Requires an 80 Column Display.\n\r$";
constexpr std::string_view bothMonitorsMessage =
    "\r\nWhen using both monitors, start ORVEX from the Monochrome monitor\r\n$";
constexpr std::string_view oldVersionMessage =
    "\n\rFound old versions of PARAMS.DAT and DIALER.DAT files.\n\r"
    "Delete them and restart ORVEX\n\r$";
constexpr std::string_view terminatedMessage = "\n\rORVEX Terminated...\n\r$";

constexpr std::string_view diskErrorPrompt =
    "Disk not ready or Fixed Disk error. Abort or Retry (Press a or r) ?";
constexpr std::string_view fatErrorPrompt = "Fatal FAT Error. ORVEX Terminating. Press any key.";

// Ten lines of 27 characters in the single-line box characters of the PC character set.
constexpr std::string_view startupBox =
    "\xDA\xC4  VT Emulator Running  \xC4\xBF\r\n"
    "\xB3 Press CTRL-F8 to Exit   \xB3\r\n"
    "\xB3 Press ALT-T for 4014    \xB3\r\n"
    "\xB3 Press ALT-Z to Hangup   \xB3\r\n"
    "\xB3 Press ALT-X to Clear \"X\"\xB3\r\n"
    "\xB3 Press CTRL-F1 for SETUP \xB3\r\n"
    "\xB3 Press CTRL-F7 for Break \xB3\r\n"
    "\xB3 Press CTRL-F9 for DIALER\xB3\r\n"
    "\xB3 Press ALT-H for HELP    \xB3\r\n"
    "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xD9\r\n";

// A user who reaches hosts they do not trust sets this to OFF: the host may then neither
// program keys and macros nor start local functions with the private escapes.
constexpr std::string_view hostProgrammingName = "ORVEX_HOST_PROGRAMMING=";

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool endsWithSeparator(std::string_view s) {
    return !s.empty() && (s.back() == '\\' || s.back() == '/');
}
}  // namespace

Startup::Startup(pc::Machine& machine, Dos& dos, Bios& bios, UserMemory& um, StartupState& state,
                 Tones& tones, SerialDriver& serial, Screen& screen, StatusLine& statusLine,
                 Video& video, KeyStrings& keyStrings, Settings& settings, ScrollBack& scrollBack,
                 MacroKeys& macroKeys, MainLoop& mainLoop)
    : machine_(machine),
      dos_(dos),
      bios_(bios),
      um_(um),
      state_(state),
      tones_(tones),
      serial_(serial),
      screen_(screen),
      statusLine_(statusLine),
      video_(video),
      keyStrings_(keyStrings),
      settings_(settings),
      scrollBack_(scrollBack),
      macroKeys_(macroKeys),
      mainLoop_(mainLoop) {}

// ---- Early exits. ----

void Startup::printAndEnd(std::string_view textWithDollar, uint8_t status) {
    dos_.printString(textWithDollar);
    dos_.exit(status);
}

// After a failed load only the exit cursor shape is restored, and DOS's flags go back as
// they were found.
void Startup::earlyExit(uint8_t status) {
    bios_.setCursorType(state_.exitCursorShape);
    if (flagsSaved_) {
        dos_.setCtrlBreakChecking(savedCtrlBreak_);
        dos_.setVerify(savedVerify_);
    }
    dos_.exit(status);
}

// ---- Command tail. ----

void Startup::parseSwitches(std::string_view tail) {
    tail = tail.substr(0, tail.find('\r'));  // the tail is scanned up to its CR
    std::size_t i = 0;
    auto isIntroducer = [&](std::size_t k) {
        return k < tail.size() && (tail[k] == '/' || tail[k] == '-');
    };
    auto readNumber = [&]() {
        while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
        uint8_t value = 0;
        while (i < tail.size() && tail[i] >= '0' && tail[i] <= '9') {
            value = static_cast<uint8_t>(value * 10 + (tail[i] - '0'));  // 8 bits, mod 256
            ++i;
        }
        return value;  // the first non-digit is examined next
    };
    StartupState::Switches& sw = state_.switches;
    while (i < tail.size()) {
        if (!isIntroducer(i)) {
            ++i;  // characters outside switches are ignored
            continue;
        }
        while (isIntroducer(i)) ++i;
        if (i >= tail.size()) break;  // an introducer with nothing after it ends the scan
        const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(tail[i])));
        ++i;
        switch (letter) {
            case 'a':
                sw.a = true;
                break;
            case 'b':
                if (state_.startVideoMode != 7)
                    printAndEnd(bothMonitorsMessage, ExitStatus::needsMonochromeStart);
                sw.b = true;
                sw.e = sw.h = false;
                break;
            case 'c':
                sw.c = true;
                break;
            case 'd':
                sw.dial = readNumber();
                continue;
            case 'e':
                sw.e = true;
                sw.h = false;
                break;
            case 'g':
                sw.g = true;
                break;
            case 'h':
                sw.h = true;
                sw.e = false;
                break;
            case 'i':
                sw.i = true;
                sw.e = sw.b = sw.h = sw.t = false;
                break;
            case 'j':
                state_.machineId = pcjrId;
                break;
            case 'l':
                sw.load = readNumber();
                continue;
            case 'm':
                sw.m = true;
                break;
            case 't':
                sw.t = true;
                break;
            default:
                break;
        }
        // Further letters belong to the same switch: /at is only /a.
        while (i < tail.size() && !isIntroducer(i)) ++i;
    }
}

// ---- Equipment, cursor shapes and the EGA check. ----

void Startup::readEquipment() {
    state_.equipmentWord = bios_.equipment();
    state_.printerCount = static_cast<uint8_t>(state_.equipmentWord >> 14);
    state_.serialPortCount = static_cast<uint8_t>((state_.equipmentWord >> 9) & 7);
    state_.initialVideoType = static_cast<uint8_t>((state_.equipmentWord >> 4) & 3);
    switch (state_.initialVideoType) {
        case monochromeType:
            setShapes(0x000C, 0x0B0C, 0x0B0C, 0xB000);
            break;
        case 1:
        case 2:
            setShapes(0x0007, 0x0607, 0x0607, 0xB800);
            break;
        default:
            setShapes(0x0007, 0x0607, 0x0000, 0xB800);
            break;
    }
    if (state_.switches.a && (state_.initialVideoType == 1 || state_.initialVideoType == 2)) {
        state_.switches.e = state_.switches.h = state_.switches.i = false;
        setShapes(0x0007, 0x0607, 0x0000, 0xB800);
        if (machine_.peek(bda::segment, bda::egaInfo) != 0) {
            egaFound_ = true;
            um_.egaGraphics = OnOff::on;
            // The EGA's 14-line cursor shapes; the text stays in the segment of the mode in
            // force, since direct writes to B000h would never show on a colour EGA or VGA.
            setShapes(0x000C, 0x0B0C, 0x0B0C, state_.startVideoMode == 7 ? 0xB000 : 0xB800);
            // The 640 by 350 graphics geometry at A000h is set here with the graphics mode.
        } else if (state_.initialVideoType == 1) {
            um_.herculesGraphics = OnOff::on;
            // The Hercules graphics geometry is set here with the graphics mode.
        }
    }
}

void Startup::setShapes(uint16_t block, uint16_t underline, uint16_t exit, uint16_t segment) {
    state_.blockCursorShape = block;
    state_.underlineCursorShape = underline;
    state_.exitCursorShape = exit;
    state_.textSegment = segment;
}

// ---- Environment. ----

void Startup::scanEnvironment() {
    const uint16_t segment = dos_.environmentSegment();
    auto at = [&](uint16_t offset) { return machine_.peek(segment, offset); };
    // Values that do not fit their field with the terminator are taken as empty.
    auto readValue = [&](uint16_t& offset, std::size_t limit) {
        std::string value;
        while (offset < environmentBlockLimit && at(offset) != 0) {
            value.push_back(static_cast<char>(at(offset)));
            ++offset;
        }
        ++offset;  // past the NUL
        return value.size() > limit ? std::string() : value;
    };
    auto matches = [&](uint16_t offset, std::string_view name) {
        for (std::size_t k = 0; k < name.size(); ++k) {
            if (at(static_cast<uint16_t>(offset + k)) != static_cast<uint8_t>(name[k])) {
                return false;
            }
        }
        return true;
    };

    std::optional<std::string> comspec, path, orvex, hostProgrammingValue;
    uint16_t offset = 0;
    while (offset < environmentBlockLimit && at(offset) != 0) {
        if (matches(offset, "COMSPEC=")) {
            offset = static_cast<uint16_t>(offset + 8);
            comspec = readValue(offset, pathFieldLimit);
        } else if (matches(offset, "PATH=")) {
            offset = static_cast<uint16_t>(offset + 5);
            path = readValue(offset, pathFieldLimit);
        } else if (matches(offset, "ORVEX=")) {
            offset = static_cast<uint16_t>(offset + 6);
            orvex = readValue(offset, dataDirectoryLimit);
        } else if (matches(offset, hostProgrammingName)) {
            offset = static_cast<uint16_t>(offset + hostProgrammingName.size());
            hostProgrammingValue = readValue(offset, pathFieldLimit);
        } else {
            // Skip to the NUL if it lies within the next 100 bytes, else carry on 100 further.
            uint16_t k = 0;
            while (k < environmentSkip && at(static_cast<uint16_t>(offset + k)) != 0) ++k;
            offset = static_cast<uint16_t>(offset + k + (k < environmentSkip ? 1 : 0));
        }
    }

    const char drive = static_cast<char>('a' + dos_.currentDrive());
    const DosResult<std::string> cwd = dos_.currentDirectory(0);
    const std::string here = std::string{drive, ':', '\\'} + (cwd.ok() ? cwd.value : "");

    if (comspec) state_.shellPath = *comspec;
    state_.hostProgramming =
        !(hostProgrammingValue && equalsIgnoringCase(*hostProgrammingValue, "off"));
    state_.searchPath = path ? *path : here;
    if (orvex) {
        state_.dataDirectory = *orvex;
        if (!state_.dataDirectory.empty() && state_.dataDirectory.back() != ':' &&
            state_.dataDirectory.back() != '\\') {
            state_.dataDirectory += '\\';
        }
    } else {
        state_.dataDirectory = here;
        if (state_.dataDirectory.back() != '\\')
            state_.dataDirectory += '\\';  // one '\' at the root
    }
}

// ---- Display switches (after loading). ----

void Startup::applyDisplaySwitches() {
    UserMemory& um = um_;
    StartupState::Switches& sw = state_.switches;
    auto finish = [&] { sw.e = sw.h = sw.b = sw.i = sw.t = false; };
    if (sw.a || sw.m || sw.e || sw.i || sw.b || sw.h) {
        um.everexEdge = um.herculesGraphics = um.dualMonitor = OnOff::off;
    }
    if (sw.i) {
        um.startInGraphics = OnOff::off;
        return finish();
    }
    if (sw.m) um.colourOff = OnOff::on;
    if (sw.a) {
        um.herculesGraphics = um.dualMonitor = um.startInGraphics = um.everexEdge = OnOff::off;
        // Loading replaced the record's EGA byte; an EGA that /a found is used all the same.
        if (egaFound_) um.egaGraphics = OnOff::on;
        return finish();
    }
    if (sw.t) um.startInGraphics = OnOff::on;
    if (sw.b) um.dualMonitor = OnOff::on;
    if (um.dualMonitor) {
        if (state_.startVideoMode != 7) {
            dos_.printString(bothMonitorsMessage);
            earlyExit(ExitStatus::needsMonochromeStart);
        }
        um.everexEdge = um.herculesGraphics = OnOff::off;
        // The graphics state is reset; the user's Auto Wrap, which the reset turns on for the
        // graphics mode, is kept for the text emulator.
        const uint8_t autoWrap = um.autoWrap;
        if (graphics) graphics->resetTekState();
        um.autoWrap = autoWrap;
        // The colour adapter is put into mode 6 once, so that it is ready for graphics.
        video_.useColourAdapter();
        bios_.setVideoMode(6);
        video_.useMonoAdapter();
        bios_.setVideoMode(state_.startVideoMode);
        return finish();
    }
    if (sw.e) um.everexEdge = OnOff::on;
    if (um.everexEdge) um.herculesGraphics = OnOff::on;
    if (sw.h) um.herculesGraphics = OnOff::on;
    if (um.herculesGraphics) {
        um.dualMonitor = OnOff::off;
        // The Hercules graphics geometry is set here with the graphics mode.
    }
    finish();
}

// ---- The start-up itself. ----

void Startup::registerHandlers() {
    if (handlersRegistered_) return;
    breakRoutine_ = machine_.registerRoutine([this] { shutdownProgram(); });
    criticalRoutine_ = machine_.registerRoutine([this] {
        pc::Regs& regs = machine_.currentRegs();
        regs.al = criticalErrorHandler(regs.ah, regs.di);
    });
    handlersRegistered_ = true;
}

void Startup::run() {
    UserMemory& um = um_;
    // 1-3: the machine.
    state_.machineId = machine_.peek(biosRomSegment, machineIdOffset);
    state_.startVideoMode = bios_.getVideoMode().mode;
    const auto [major, minor] = dos_.version();
    state_.dosVersion = static_cast<uint16_t>(major | minor << 8);
    if (major == 0) printAndEnd(dos1Message, ExitStatus::needsDos2);
    video_.recordBiosVideoData();
    // 4-6: switches, equipment, the 80-column check.
    parseSwitches(dos_.commandTail());
    readEquipment();
    if ((state_.startVideoMode == 0 || state_.startVideoMode == 1) && state_.machineId != pcjrId) {
        printAndEnd(columnsMessage, ExitStatus::needs80Columns);
    }
    // 7-11: DOS flags, environment, screen, memory, rows.
    savedCtrlBreak_ = dos_.ctrlBreakChecking();
    dos_.setCtrlBreakChecking(false);
    savedVerify_ = dos_.verify();
    dos_.setVerify(true);
    flagsSaved_ = true;
    scanEnvironment();
    const uint8_t fastScreen = um.fastScreen;
    um.fastScreen = OnOff::off;
    screen_.clearScreen();
    screen_.homeCursor();
    um.fastScreen = fastScreen;
    // The block keeps the PSP and the transfer area; the rest goes back to DOS for the help
    // text, the scroll-back buffer and external programs.
    dos_.resize(machine_.pspSegment(), Dos::residentParagraphs);
    ScreenModel& model = screen_.model;
    model.topMargin = model.originTop = 0;
    model.bottomMargin = model.originBottom = 23;
    // 12-21: the settings record and what depends on it.
    if (!settings_.loadUserMemory()) earlyExit(ExitStatus::settingsUnusable);
    if (um.selectedEntry == SelectedEntry::none) um.selectedEntry = 0;
    applyDisplaySwitches();
    if (um.scrollBuffer == OnOff::on) scrollBack_.allocateScrollBuffer();
    if (um.recordVersion != RecordVersion::current) {
        dos_.printString(oldVersionMessage);
        earlyExit(ExitStatus::oldSettings);
    }
    if (state_.switches.c) um.comPort = static_cast<uint8_t>((um.comPort + 1) % 2);
    serial_.selectSerialPort();
    serial_.setFlowThresholds(um.bufferSize);
    if (state_.switches.dial >= 1 && state_.switches.dial <= 100) {
        um.selectedEntry = static_cast<uint8_t>(state_.switches.dial - 1);
    } else if (state_.switches.load >= 1 && state_.switches.load <= 100) {
        um.selectedEntry = static_cast<uint8_t>(state_.switches.load - 1);
    }
    if (dialer && !dialer->openDialingDirectory()) earlyExit(ExitStatus::directoryUnusable);
    if (!macroKeys_.openMacroFile()) earlyExit(ExitStatus::macrosUnusable);
    prepareRunning(true);
    mainLoop_.mainLoop();
}

void Startup::reinitialise() {
    prepareRunning(false);
    mainLoop_.mainLoop();
}

void Startup::prepareRunning(bool firstPass) {
    UserMemory& um = um_;
    keyStrings_.selectKeyTable();
    registerHandlers();
    dos_.setVector(ctrlBreakVector, breakRoutine_);
    dos_.setVector(criticalErrorVector, criticalRoutine_);
    screen_.model.insertMode = 0;
    serial_.clearReceiveRing();
    // params.dat holds both attribute pairs as on a dark background, so a light one exchanges
    // both, as SETUP and the host's light screen do. Once only: exchanging again on ALT-R would
    // turn a light screen dark.
    if (um.screenBackground == ScreenBackground::light && firstPass) {
        std::swap(um.normalAttr, um.reverseAttr);
        um.currentAttr = um.normalAttr;
        um.currentAltAttr = um.reverseAttr;
        std::swap(um.statusAttr, um.statusAltAttr);
    }
    serial_.clearReceiveRing();
    // The handler goes in after the ring is cleared: what a host sends as soon as it sees DTR
    // stays in the ring.
    serial_.installSerialHandler();
    video_.selectTextMode();
    if (!um.startInGraphics && !state_.switches.g && !state_.startupBoxShown) {
        for (const char c : startupBox) screen_.displayChar(static_cast<uint8_t>(c));
    }
    state_.startupBoxShown = true;
    if (state_.switches.dial >= 1 && state_.switches.dial <= 100) {
        um.selectedEntry = static_cast<uint8_t>(state_.switches.dial - 1);
        if (dialer) dialer->dialSelectedEntry();
        state_.switches.dial = state_.switches.load = 0;
        statusLine_.drawStatusLine();
    } else if (state_.switches.load >= 1 && state_.switches.load <= 100) {
        um.selectedEntry = static_cast<uint8_t>(state_.switches.load - 1);
        settings_.snapshotSettings();
        if (dialer) dialer->loadHostParameters();
        settings_.applySettings();
        state_.switches.load = 0;
        statusLine_.drawStatusLine();
    }
    if (state_.initialVideoType == 2) um.dualMonitor = OnOff::off;
    if (um.startInGraphics) {
        um.startInGraphics = OnOff::off;
        if (graphics) graphics->enterGraphicsMode();
    }
}

// ---- The end. ----

void Startup::shutdownProgram() {
    UserMemory& um = um_;
    machine_.sti();
    serial_.removeSerialHandler();
    video_.restoreDisplayAtExit();
    um.emulationMode = EmulationMode::ansi;
    video_.videoOn();
    if (capture) capture->closeAtExit();
    um.screenBackground = ScreenBackground::dark;
    um.currentAttr = um.normalAttr = um.reverseAttr = Attr::normal;
    ScreenModel& model = screen_.model;
    model.topMargin = model.originTop = 0;
    model.bottomMargin = model.originBottom = 24;
    model.lastColumn = 79;
    bios_.scrollUp(0, 0, 0, 24, 79, 0x07);
    bios_.setCursor(0, 0);
    bios_.setCursorType(state_.exitCursorShape);
    dos_.printString(terminatedMessage);
    dos_.setCtrlBreakChecking(savedCtrlBreak_);
    dos_.setVerify(savedVerify_);
    dos_.exit(ExitStatus::ended);
}

uint8_t Startup::criticalErrorHandler(uint8_t errorInfo, uint16_t /*errorCode*/) {
    const uint8_t width = screen_.model.screenWidth;
    const uint8_t statusAttr = um_.statusAttr;
    const CursorInfo cursor = bios_.getCursor();
    std::vector<std::pair<uint8_t, uint8_t>> row(width);
    for (uint8_t c = 0; c < width; ++c) {
        bios_.setCursor(24, c);
        row[c] = bios_.readCharAttr();
    }
    statusLine_.blankRow24(statusAttr);

    const bool diskError = (errorInfo & 0x80) == 0;
    statusLine_.writeRow24(0, diskError ? diskErrorPrompt : fatErrorPrompt, statusAttr);
    tones_.alarmTone();
    for (;;) {
        const uint8_t c = static_cast<uint8_t>(bios_.readKey() & 0xFF);
        if (!diskError) {
            if (c != 0) shutdownProgram();
            continue;
        }
        if (c == 'a' || c == 'A') shutdownProgram();
        if (c == 'r' || c == 'R') break;
    }
    for (uint8_t c = 0; c < width; ++c) {
        bios_.setCursor(24, c);
        bios_.writeCharAttr(row[c].first, row[c].second);
    }
    bios_.setCursor(cursor.row, cursor.column);
    return 1;  // Retry
}

bool Startup::findProgram(const std::string& name, std::string& result, const std::string& list) {
    if (dos_.getAttributes(name).ok()) {
        result = name;
        return true;
    }
    result = name;
    if (name.find_first_of("/\\") != std::string::npos) return false;
    std::string directories = list;
    if (directories.empty()) {
        const DosResult<std::string> cwd = dos_.currentDirectory(0);
        directories = "\\" + (cwd.ok() ? cwd.value : std::string());
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = directories.find(';', start);
        const std::string element = directories.substr(start, end - start);
        std::string candidate = element;
        if (!endsWithSeparator(element)) candidate += '\\';
        candidate += name;
        if (dos_.getAttributes(candidate).ok()) {
            result = candidate;
            return true;
        }
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

}  // namespace orvex
