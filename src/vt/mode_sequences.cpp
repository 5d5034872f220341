#include "vt/mode_sequences.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/pcapi.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/status_line.h"
#include "core/user_memory.h"
#include "dialer/dialing_directory.h"
#include "display/video.h"
#include "serial/serial_driver.h"
#include "vt/key_strings.h"
#include "vt/local_functions.h"
#include "vt/parser.h"
#include "vt/reports.h"
#include "vt/screen.h"
#include "vt/terminal_modes.h"

namespace orvex {

namespace {

// Character sets of g0Set and g1Set.
constexpr uint8_t usAscii = 1;
constexpr uint8_t specialGraphics = 2;
constexpr uint8_t ukSet = 3;

constexpr uint8_t graphicsModeNumber = 38;
constexpr uint8_t intensityBit = 0x08;
constexpr uint8_t blinkBit = 0x80;
constexpr uint16_t monoSegment = 0xB000;
constexpr uint8_t xon = 0x11;
constexpr uint8_t dtrRtsOut2 = 0x0B;

// ANSI colour number to the PC's: the red and blue bits change places (so do yellow and cyan).
constexpr std::array<uint8_t, 8> PcColour = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr uint8_t seven(uint8_t c) {
    return static_cast<uint8_t>(c & 0x7F);
}

}  // namespace

ModeSequences::ModeSequences(Bios& bios, UserMemory& um, TerminalModes& modes,
                             const StartupState& state, Screen& screen, StatusLine& statusLine,
                             Video& video, SerialDriver& serial, KeyStrings& keyStrings,
                             Reports& reports, Settings& settings, LocalFunctions& localFunctions)
    : bios_(bios),
      um_(um),
      modes_(modes),
      state_(state),
      screen_(screen),
      statusLine_(statusLine),
      video_(video),
      serial_(serial),
      keyStrings_(keyStrings),
      reports_(reports),
      settings_(settings),
      localFunctions_(localFunctions) {}

void ModeSequences::install(Parser& parser) {
    using S = const Sequence&;
    using M = ModeSequences&;
    parser.onCsi('h', *this, [](M m, S s) { m.setMode(s, true); });
    parser.onCsi('l', *this, [](M m, S s) { m.setMode(s, false); });
    parser.onCsi('m', *this, [](M m, S s) { m.selectGraphicRendition(s); });
    parser.onCsi('q', *this, [](M m, S s) { m.loadLeds(s); });

    parser.onAnsiEscape('B', *this, [](M m, S s) { m.designateCharacterSet(s, usAscii); });
    parser.onAnsiEscape('A', *this, [](M m, S s) { m.designateCharacterSet(s, ukSet); });
    parser.onAnsiEscape('0', *this, [](M m, S s) { m.designateCharacterSet(s, specialGraphics); });
    parser.onAnsiEscape('=', *this, [](M m, S) { m.keypadApplicationMode(true); });
    parser.onAnsiEscape('>', *this, [](M m, S) { m.keypadApplicationMode(false); });
    parser.onAnsiEscape('c', *this, [](M m, S) { m.resetToInitialState(); });

    parser.onVt52Escape('F', *this, [](M m, S) { m.vt52GraphicsSet(true); });
    parser.onVt52Escape('G', *this, [](M m, S) { m.vt52GraphicsSet(false); });
    parser.onVt52Escape('=', *this, [](M m, S) { m.keypadApplicationMode(true); });
    parser.onVt52Escape('>', *this, [](M m, S) { m.vt52KeypadNumeric(); });
    parser.onVt52Escape('<', *this, [](M m, S) { m.enterAnsiMode(); });
}

// ---- SM and RM. ----

void ModeSequences::setMode(const Sequence& s, bool set) {
    const bool decPrivate = s.firstIntermediate() == '?';
    for (uint16_t i = 0; i < s.paramCount && i < s.ParamList.size(); ++i) {
        const uint8_t n = s.ParamList[i];
        if (n == graphicsModeNumber) {
            // SM 38 leaves the VT emulation at once; the rest of the sequence is not read.
            if (set) {
                localFunctions_.enterGraphicsMode();
                return;
            }
            continue;
        }
        if (!decPrivate) {
            setAnsiMode(n, set);
        } else if (n >= 21 && n <= 29) {
            if (!reports_.privateMode(n, set)) return;
        } else {
            setDecPrivateMode(n, set);
        }
    }
}

void ModeSequences::setAnsiMode(uint8_t n, bool set) {
    UserMemory& um = um_;
    switch (n) {
        case 2:  // KAM
            modes_.keyboardLocked = set;
            statusLine_.showKeyboardLocked(set);
            break;
        case 4:  // IRM
            screen_.model.insertMode = set ? 1 : 0;
            break;
        case 12:  // SRM: set means no local echo
            um.localEcho = set ? 0 : 1;
            break;
        case 20:  // LNM
            um.newLineMode = set ? 1 : 0;
            break;
        default:
            break;
    }
}

void ModeSequences::setDecPrivateMode(uint8_t n, bool set) {
    UserMemory& um = um_;
    TerminalModes& modes = modes_;
    ScreenModel& model = screen_.model;
    switch (n) {
        case 1:  // DECCKM; a VT102 takes it only with the keypad in application mode
            if (um.terminalType == TerminalType::vt100 ||
                (um.terminalType == TerminalType::vt102 && modes.keypadApplication))
                modes.cursorKeyApplication = set;
            break;
        case 2:  // DECANM: only the reset does something
            if (!set) enterVt52Mode();
            break;
        case 3:  // DECCOLM
            um.columns132 = set ? 1 : 0;
            video_.selectTextMode();
            break;
        case 5:  // DECSCNM
            screenMode(set);
            break;
        case 6:  // DECOM
            model.originMode = set ? 1 : 0;
            model.originTop = set ? model.topMargin : 0;
            model.originBottom = set ? model.bottomMargin : 23;
            screen_.homeCursor();
            break;
        case 7:  // DECAWM
            um.autoWrap = set ? 1 : 0;
            break;
        case 8:  // DECARM: the keys typed ahead would repeat, so they go
            if (!set) {
                while (bios_.peekKey()) bios_.readKey();
            }
            um.autoRepeat = set ? 1 : 0;
            break;
        case 18:  // DECPFF
            um.printTerminator = set ? 1 : 0;
            break;
        case 19:  // DECPEX
            um.printExtent = set ? 1 : 0;
            break;
        default:  // smooth scroll, interlace and the rest are accepted and ignored
            break;
    }
}

void ModeSequences::enterVt52Mode() {
    Screen& screen = screen_;
    screen.activeSet = 0;
    screen.g0Set = defaultSet();
    screen.g1Set = defaultSet();
    um_.emulationMode = EmulationMode::vt52;
    um_.ansiMode = AnsiMode::vt52;
    keyStrings_.selectKeyTable();
}

// The light background exchanges the attribute pairs; asking for the background already in
// force changes nothing, so the screen is inverted only once.
void ModeSequences::screenMode(bool light) {
    UserMemory& um = um_;
    const uint8_t wanted = light ? 1 : 0;
    if (um.screenBackground == wanted) return;
    um.screenBackground = wanted;
    std::swap(um.normalAttr, um.reverseAttr);
    um.currentAttr = um.normalAttr;
    um.currentAltAttr = um.reverseAttr;
    screen_.invertScreen();
    std::swap(um.statusAttr, um.statusAltAttr);
}

// ---- SGR. ----

bool ModeSequences::monochromeDisplay() const {
    return state_.textSegment == monoSegment;
}

void ModeSequences::selectGraphicRendition(const Sequence& s) {
    UserMemory& um = um_;
    // The four attributes are worked on here and stored once at the end; the erase of
    // ANSI.SYS's 2 stores them before it and reads them again after.
    uint8_t attr = um.currentAttr;
    uint8_t alt = um.currentAltAttr;
    uint8_t normal = um.normalAttr;
    uint8_t reverse = um.reverseAttr;
    const bool colours =
        um.privateEscapes != PrivateEscapes::disabled && um.colourOff == OnOff::off;
    const int count = std::min<int>(s.paramCount, static_cast<int>(s.ParamList.size()));
    // A colour as the foreground of one attribute and the background of the other (the
    // reverse one); the colours become those of erased cells too, and survive SGR 0.
    const auto paint = [&](uint8_t& asForeground, uint8_t& asBackground, uint8_t pc) {
        asForeground = static_cast<uint8_t>((asForeground & 0xF8) | pc);
        asBackground = static_cast<uint8_t>((asBackground & 0x8F) | (pc << 4));
        normal = static_cast<uint8_t>(attr & 0x77);
        reverse = static_cast<uint8_t>(alt & 0x77);
    };
    for (int i = 0; i < count; ++i) {
        const uint8_t v = s.ParamList[static_cast<std::size_t>(i)];
        switch (v) {
            case 0:
                attr = normal;
                alt = reverse;
                break;
            case 1:
                attr |= intensityBit;
                alt |= intensityBit;
                break;
            case 2:  // ANSI.SYS reads it as an erase
                if (um.ansiMode == AnsiMode::ansiSys) {
                    um.currentAttr = attr;
                    um.currentAltAttr = alt;
                    um.normalAttr = normal;
                    um.reverseAttr = reverse;
                    screen_.clearOriginRegion();
                    screen_.homeCursor();
                    attr = um.currentAttr;
                    alt = um.currentAltAttr;
                    normal = um.normalAttr;
                    reverse = um.reverseAttr;
                }
                break;
            case 4:
                if (monochromeDisplay()) {
                    attr = static_cast<uint8_t>((attr & 0xF8) | 0x01);
                } else {
                    // A colour display has no underline: bold, or bold and blinking.
                    uint8_t bits = intensityBit;
                    if (um.cgaUnderline == OnOff::on) bits |= blinkBit;
                    attr |= bits;
                    alt |= bits;
                }
                break;
            case 5:
                attr |= blinkBit;
                alt |= blinkBit;
                break;
            case 7:
                std::swap(attr, alt);
                break;
            case 8:  // foreground as the background: invisible
                attr = static_cast<uint8_t>((normal & 0x8F) | (reverse & 0x70));
                break;
            case 30:
            case 31:
            case 32:
            case 33:
            case 34:
            case 35:
            case 36:
            case 37:
                if (colours) paint(attr, alt, PcColour[v - 30]);
                break;
            case 40:
            case 41:
            case 42:
            case 43:
            case 44:
            case 45:
            case 46:
            case 47:
                if (colours) paint(alt, attr, PcColour[v - 40]);
                break;
            default:
                break;
        }
    }
    um.currentAttr = attr;
    um.currentAltAttr = alt;
    um.normalAttr = normal;
    um.reverseAttr = reverse;
}

// ---- DECLL. ----

void ModeSequences::loadLeds(const Sequence& s) {
    TerminalModes& modes = modes_;
    for (uint16_t i = 0; i < s.paramCount && i < s.ParamList.size(); ++i) {
        const uint8_t v = s.ParamList[i];
        if (v == 0) {
            modes.ledState = 0;
        } else if (v <= 4) {
            modes.ledState = static_cast<uint8_t>(modes.ledState | (1u << (v - 1)));
        } else {
            continue;
        }
        statusLine_.showLeds(modes.ledState);
    }
}

// ---- Character sets. ----

uint8_t ModeSequences::defaultSet() const {
    return um_.characterSet == CharacterSet::uk ? ukSet : usAscii;
}

void ModeSequences::designateCharacterSet(const Sequence& s, uint8_t set) {
    // A designation names its target; the final alone does nothing, and activeSet stays.
    switch (seven(s.firstIntermediate())) {
        case '(':
            screen_.g0Set = set;
            break;
        case ')':
            screen_.g1Set = set;
            break;
        default:
            break;
    }
}

void ModeSequences::vt52GraphicsSet(bool on) {
    screen_.g0Set = on ? specialGraphics : defaultSet();
}

// ---- Keypad modes and VT52. ----

void ModeSequences::keypadApplicationMode(bool on) {
    keypadMode(on, true);
}

void ModeSequences::vt52KeypadNumeric() {
    keypadMode(false, false);
}

void ModeSequences::keypadMode(bool on, bool cursorKeysFollow) {
    TerminalModes& modes = modes_;
    modes.keypadApplication = on;
    // On a VT102 the cursor keys leave application mode with the keypad.
    if (!on && cursorKeysFollow && um_.terminalType == TerminalType::vt102)
        modes.cursorKeyApplication = false;
    keyStrings_.selectKeyTable();
    statusLine_.showKeypadMode(on);
}

void ModeSequences::enterAnsiMode() {
    um_.ansiMode = AnsiMode::ansi;
    um_.emulationMode = EmulationMode::ansi;
    keyStrings_.selectKeyTable();
}

// ---- Reset. ----

void ModeSequences::resetTerminalState() {
    UserMemory& um = um_;
    Screen& screen = screen_;
    TerminalModes& modes = modes_;
    um.lineSettings = LineSettings::builtIn;
    screen.g0Set = usAscii;
    screen.g1Set = usAscii;
    screen.activeSet = 0;
    modes.keypadApplication = false;
    modes.cursorKeyApplication = false;
    screen.model.originMode = 0;
    keyStrings_.selectKeyTable();
    um.currentAttr = um.normalAttr;
    um.currentAltAttr = um.reverseAttr;
    screen.model.topMargin = 0;
    screen.model.bottomMargin = 23;
    screen.model.originTop = 0;
    screen.model.originBottom = 23;
    modes.autoPrint = false;
    modes.printerController = false;
    modes.keyboardLocked = false;
    // The delimiter alone: an empty answerback message.
    um.answerbackDelimiter = '.';
    um.answerbackText[0] = '.';
    um.turnaroundChar = '$';
    um.displayControls = DisplayControls::interpret;
    um.cgaUnderline = OnOff::off;
    um.keepNulDel = KeepNulDel::dropped;
    reports_.unsolicitedReports = 0;
}

// The selected host's parameters; with no entry selected, or when they cannot be read,
// params.dat again.
void ModeSequences::recallSettings() {
    if (dialer && um_.selectedEntry != SelectedEntry::none && dialer->loadHostParameters()) return;
    settings_.reloadUserMemory();
}

void ModeSequences::resetToInitialState() {
    resetTerminalState();
    recallSettings();
    // The recalled record may name another ANSI/VT52 mode than the one just reset.
    keyStrings_.selectKeyTable();
    // The host is told to go on, unless this side holds it back because the ring is full:
    // then releasing it would overflow the ring, and the ring's own XON (or RTS) follows
    // once it has drained.
    SerialDriver& serial = serial_;
    if (!serial.flowStopped) {
        if (um_.flowControl == FlowControl::xonXoff) {
            serial.transmitByte(xon);
        } else if (um_.flowControl == FlowControl::ctsRts) {
            serial.writeModemControl(dtrRtsOut2);
        }
    }
    statusLine_.drawStatusLine();
}

}  // namespace orvex
