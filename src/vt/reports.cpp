#include "vt/reports.h"

#include <algorithm>

#include "core/key_codes.h"
#include "core/main_loop.h"
#include "core/startup.h"
#include "core/tones.h"
#include "core/user_memory.h"
#include "display/printer.h"
#include "macros/macro_table.h"
#include "pc/machine.h"
#include "serial/serial_driver.h"
#include "vt/key_strings.h"
#include "vt/local_functions.h"
#include "vt/parser.h"
#include "vt/screen.h"
#include "vt/terminal_modes.h"

namespace orvex {

namespace {

constexpr uint8_t esc = 0x1B;
constexpr uint8_t cr = 0x0D;
constexpr uint8_t xon = 0x11;
constexpr uint8_t can = 0x18;
constexpr uint8_t quote = '"';
constexpr uint8_t ctrlBreakInterrupt = 0x23;

constexpr int answerbackLength = 20;
// The opening quote of a programming sequence is looked for among the first ten characters
// after the ESC, and a text has at most 50 characters before its closing quote.
constexpr int quoteSearchLength = 10;
constexpr int textLength = 50;
constexpr uint8_t lastKeyCode = 132;
constexpr uint8_t lastKeyTable = 7;
constexpr uint8_t macroCount = 10;

// The exit keys always end the program: a host that could redefine them could keep the user
// from ever leaving.
constexpr bool isExitKey(uint8_t code) {
    return code == KeyCode::ctrlF8 || code == KeyCode::altC;
}

constexpr uint8_t sevenBits(uint8_t c) {
    return static_cast<uint8_t>(c & 0x7F);
}

// DECREPTPARM's speed field by the speed code of lineSettings (bits 7-5).
constexpr std::array<uint8_t, 8> ReportedSpeed = {16, 32, 48, 56, 64, 88, 104, 112};

}  // namespace

Reports::Reports(pc::Machine& machine, UserMemory& um, const StartupState& state,
                 TerminalModes& modes, MacroTable& macroTable, Screen& screen, Parser& parser,
                 SerialDriver& serial, KeyStrings& keyStrings, Printing& printing,
                 LocalFunctions& localFunctions, Tones& tones)
    : machine_(machine),
      um_(um),
      state_(state),
      modes_(modes),
      macroTable_(macroTable),
      screen_(screen),
      parser_(parser),
      serial_(serial),
      keyStrings_(keyStrings),
      printing_(printing),
      localFunctions_(localFunctions),
      tones_(tones) {}

void Reports::install(Parser& parser) {
    using S = const Sequence&;
    parser.onCsi('c', *this, [](Reports& r, S s) { r.deviceAttributes(s); });
    parser.onCsi('n', *this, [](Reports& r, S s) { r.deviceStatus(s); });
    parser.onCsi('p', *this, [](Reports& r, S s) { r.programming(s); });
    parser.onCsi('x', *this, [](Reports& r, S s) { r.requestParameters(s); });
    parser.onCsi('y', *this, [](Reports& r, S) { r.confidenceTest(); });
    parser.onAnsiEscape('Z', *this, [](Reports& r, S s) { r.deviceAttributes(s); });
    parser.onAnsiEscape('p', *this, [](Reports& r, S s) { r.programming(s); });
    parser.onEnquiry(*this, [](Reports& r, S) { r.answerback(); });
    parser.onVt52Escape('Z', *this, [](Reports& r, S s) { r.vt52Identify(s); });
    parser.onVt52Escape('p', *this, [](Reports& r, S s) { r.programming(s); });
}

void Reports::send(std::string_view bytes) {
    for (const char c : bytes) serial_.transmitByte(static_cast<uint8_t>(c));
}

void Reports::sendNumber(unsigned value) {
    char digits[3];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < 3);
    while (n > 0) serial_.transmitByte(static_cast<uint8_t>(digits[--n]));
}

// ---- Answerback and the keys' reports. ----

void Reports::answerback() {
    const UserMemory& um = um_;
    for (int i = 0; i < answerbackLength; ++i) {
        const uint8_t c = um.answerbackText[i];
        if (c == um.answerbackDelimiter) break;
        serial_.transmitByte(c);
    }
}

void Reports::terminalOkReport() {
    send("\x1b[0n");
}

void Reports::deviceAttributesKey() {
    deviceAttributes(parser_.lastSequence());
}

// ---- Identification and status. ----

void Reports::deviceAttributes(const Sequence& s) {
    if (um_.ansiMode == AnsiMode::vt52) return;
    if (s.ParamList[0] != 0) return;
    send(um_.terminalType == TerminalType::vt100 ? "\x1b[?1;2c" : "\x1b[?6c");
}

void Reports::vt52Identify(const Sequence& s) {
    // Only ESC Z itself asks. The answer ESC / Z ends in the same final, and with local echo
    // it comes straight back: answering that too would make the terminal ask itself for ever.
    if ((s.IntermediateList[0] & 0x7F) != 'Z') return;
    send("\x1b/Z");
}

void Reports::deviceStatus(const Sequence& s) {
    const uint8_t request = s.ParamList[0];
    if (s.firstIntermediate() == '?') {
        if (request == 15) {
            printing_.printerStatusReport();
        } else if (request == 10 && privateEscapesInForce() != PrivateEscapes::disabled) {
            TerminalModes& modes = modes_;
            send("\x1b[?");
            sendNumber(modes.lastStatusCode);
            send(";");
            sendNumber(modes.lastStatusDetail);
            send("n");
            modes.lastStatusCode = 0;
            modes.lastStatusDetail = 0;
        }
        return;
    }
    if (request == 5) {
        send("\x1b[0n");
    } else if (request == 6) {
        // Absolute and 1-based, whatever the origin mode.
        const Screen::Position at = screen_.getCursor();
        send("\x1b[");
        sendNumber(at.row + 1u);
        send(";");
        sendNumber(at.column + 1u);
        send("R");
    }
}

void Reports::requestParameters(const Sequence& s) {
    const uint8_t request = s.ParamList[0];
    if (request == 0) {
        unsolicitedReports = 1;
        parameterReport(2);
    } else if (request == 1) {
        unsolicitedReports = 0;
        parameterReport(3);
    }
}

void Reports::parameterReport(uint8_t solicitation) {
    const uint8_t line = um_.lineSettings;
    // Parity bits 4-3: x0 none, 01 odd, 11 even. Word length bits 1-0: 11 eight, else seven.
    const uint8_t parityBits = static_cast<uint8_t>((line >> 3) & 0x03);
    const unsigned parity = (parityBits & 0x01) == 0 ? 1 : parityBits == 0x01 ? 4 : 5;
    const unsigned dataBits = (line & 0x03) == 0x03 ? 1 : 2;
    const unsigned speed = ReportedSpeed[line >> 5];
    send("\x1b[");
    sendNumber(solicitation);
    send(";");
    sendNumber(parity);
    send(";");
    sendNumber(dataBits);
    send(";");
    sendNumber(speed);
    send(";");
    sendNumber(speed);
    send(";1;x");
}

void Reports::confidenceTest() {
    // No XON while this side holds the host back because the ring is full: the ring sends
    // its own once it has drained, and an early one would let the host overrun it.
    if (um_.flowControl == FlowControl::xonXoff && !serial_.flowStopped) serial_.transmitByte(xon);
    send("\x1b[0n");
}

// ---- Private modes. ----

uint8_t Reports::privateEscapesInForce() const {
    // A user who refused host programming has the private escapes disabled whatever the
    // stored option says; the option itself is left as stored.
    return state_.hostProgramming ? um_.privateEscapes
                                  : static_cast<uint8_t>(PrivateEscapes::disabled);
}

bool Reports::privateMode(uint8_t n, bool set) {
    if (n < 21 || n > 29) return true;
    const uint8_t escapes = privateEscapesInForce();
    if (escapes == PrivateEscapes::disabled) return true;  // skipped; the next parameter follows
    if (escapes == PrivateEscapes::wpVmsBug && n == 25) return false;
    LocalFunctions& local = localFunctions_;
    switch (n) {
        case 21:
            if (set)
                local.captureToggle();
            else
                local.runKermit();
            return false;
        case 22:
            if (set) {
                local.transmitFile();
            } else {
                tones_.toggleTone();
                um_.keepNulDel = um_.keepNulDel ? 0 : 1;
            }
            return false;
        case 23:
            if (set) {
                serial_.transmitByte(cr);
                return true;
            }
            toggleDisplayControls(um_, tones_);
            return false;
        case 24:
            if (set) {
                modes_.HostTextBuffer[1] = 0;
                parser_.enterHostText();
            } else {
                endHostText();
            }
            return true;
        case 25:
            if (set)
                local.changeDirectory();
            else
                printing_.privateFormFeed();
            return false;
        case 26:
            if (set)
                machine_.raiseInterrupt(ctrlBreakInterrupt);  // ends as the exit key does
            else
                local.emulatorHelp();
            return false;
        case 27:
            local.dosGateway(!set);
            return false;
        case 28:
            um_.editorSupport = set ? 1 : 0;
            keyStrings_.selectKeyTable();
            return true;
        default:  // 29
            um_.operatingSystem = set ? 1 : 0;
            keyStrings_.selectKeyTable();
            return true;
    }
}

// The loading stored everything up to and including the ESC of this very sequence: that
// last character goes, then a CR that ended the text, and the line gets its own CR.
void Reports::endHostText() {
    auto& buffer = modes_.HostTextBuffer;
    uint8_t length = buffer[1];
    if (length < 2) {
        length = 0;
    } else {
        --length;
        if (buffer[2 + length - 1] == cr) --length;
    }
    buffer[1] = length;
    buffer[2 + length] = cr;
    modes_.hostTextReady = true;
    parser_.enterGround();
}

// ---- Key and macro programming. ----

int Reports::openingQuote(const Sequence& s) const {
    // Only the sequence itself is searched: what lies beyond it is left from earlier ones.
    const int end = std::min<int>(quoteSearchLength, s.sequenceLength);
    for (int i = 0; i < end; ++i) {
        if (sevenBits(s.at(static_cast<size_t>(i))) == quote) return i + 1;
    }
    return -1;
}

void Reports::programming(const Sequence& s) {
    const auto& params = s.ParamList;
    const int textStart = openingQuote(s);
    modes_.lastStatusCode = params[0] == 0 ? programMacro(s, params[1], params[3] != 0, textStart)
                                           : programKey(s, params[0], params[1], textStart);
}

uint8_t Reports::programMacro(const Sequence& s, uint8_t number, bool clear, int textStart) {
    // Refused host programming changes no macro, as a number out of range does not.
    if (!state_.hostProgramming) return badMacroNumber;
    if (number < 1 || number > macroCount) return badMacroNumber;
    const int index = number - 1;
    if (clear) {
        clearMacroDefinition(macroTable_, index);
        return programmed;
    }
    if (textStart < 0) return macroTextMissing;
    auto& definition = macroTable_[static_cast<size_t>(index)].definition;
    for (int i = 0; i < textLength; ++i) {
        const int at = textStart + i;
        // A sequence that reached its final always has its closing quote; the bound is only
        // a guard.
        if (at >= s.sequenceLength) return macroTextUnclosed;
        const uint8_t c = sevenBits(s.at(static_cast<size_t>(at)));
        if (c == quote) {
            definition[static_cast<size_t>(i)] = can;
            std::fill(definition.begin() + i + 1, definition.end(), ' ');
            return programmed;
        }
        definition[static_cast<size_t>(i)] = c;
    }
    return macroTextUnclosed;
}

uint8_t Reports::programKey(const Sequence& s, uint8_t table, uint8_t code, int textStart) {
    KeyDefinitionPool& pool = keyDefinitionPool;
    if (pool.full()) return keyPoolFull;
    // Refused host programming and the exit keys are answered as a key that does not exist.
    if (code > lastKeyCode || isExitKey(code) || !state_.hostProgramming) return badKeyCode;
    if (table > lastKeyTable) return badKeyTable;
    if (textStart < 0) return keyTextMissing;
    const uint16_t start = pool.used;
    // The characters copied stay used even when the definition fails.
    for (int i = 0; i < textLength; ++i) {
        const int at = textStart + i;
        if (at >= s.sequenceLength) return keyTextUnclosed;
        const uint8_t c = sevenBits(s.at(static_cast<size_t>(at)));
        if (pool.full()) return keyPoolFull;
        if (c == quote) {
            pool.bytes[pool.used++] = '\0';
            keyStrings_.redefine(table, code, &pool.bytes[start]);
            return programmed;
        }
        pool.bytes[pool.used++] = static_cast<char>(c == '_' ? esc : c);
    }
    return keyTextUnclosed;
}

}  // namespace orvex
