#include "vt/parser.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "core/status_line.h"
#include "core/tones.h"
#include "core/user_memory.h"
#include "display/printer.h"
#include "display/scroll_back.h"
#include "serial/serial_driver.h"
#include "transfer/capture.h"
#include "vt/screen.h"
#include "vt/terminal_modes.h"

namespace orvex {

namespace {

constexpr uint8_t esc = 0x1B;
constexpr uint8_t can = 0x18;
constexpr uint8_t sub = 0x1A;
constexpr uint8_t invertedQuestionMark = 0xA8;  // shown for a dropped sequence
constexpr uint16_t sequenceCapacity = 256;
constexpr int maxParameters = 14;
constexpr int intermediatePlaces = 14;

constexpr uint8_t sevenBits(uint8_t c) {
    return static_cast<uint8_t>(c & 0x7F);
}

// What a character does inside a control sequence taken whole from the ring: refused (a
// control, the quote or an 8-bit character: those go one by one), a final, a digit, the
// parameter separator, a private marker, or skipped (intermediates and ':').
enum class CsiChar : uint8_t { refused, final, digit, separator, marker, skipped };
constexpr std::array<CsiChar, 256> CsiCharClass = [] {
    std::array<CsiChar, 256> t{};
    for (int c = 0x20; c <= 0x7E; ++c) {
        CsiChar k = CsiChar::skipped;
        if (c >= 0x40)
            k = CsiChar::final;
        else if (c >= '0' && c <= '9')
            k = CsiChar::digit;
        else if (c == ';')
            k = CsiChar::separator;
        else if (c >= '<' && c <= '?')
            k = CsiChar::marker;
        else if (c == '"')
            k = CsiChar::refused;
        t[static_cast<std::size_t>(c)] = k;
    }
    return t;
}();

}  // namespace

// The VT table: printable characters and the controls without a function of their own go to
// displayChar (which shows nothing for the latter).
const std::array<Parser::Handler, 128> Parser::VtReceiveDispatchTable = [] {
    std::array<Handler, 128> t{};
    t.fill(&Parser::displayHandler);
    t[0x04] = &Parser::endOfTransmission;
    t[0x05] = &Parser::enquiry;
    t[0x09] = &Parser::horizontalTab;
    t[0x0B] = &Parser::verticalTab;
    t[0x0C] = &Parser::formFeed;
    t[0x0E] = &Parser::shiftOut;
    t[0x0F] = &Parser::shiftIn;
    t[0x11] = &Parser::deviceControl1;
    t[0x13] = &Parser::deviceControl3;
    t[0x1A] = &Parser::substitute;
    t[0x1B] = &Parser::escape;
    return t;
}();

const std::array<Parser::Handler, 128> Parser::GraphicsDispatchTable = [] {
    std::array<Handler, 128> t{};
    t.fill(&Parser::graphicsHandler);
    return t;
}();

Parser::Parser(UserMemory& um, TerminalModes& modes, Screen& screen, Printing& printing,
               SerialDriver& serial, StatusLine& statusLine, Tones& tones)
    : ReceiveDispatchTable(&VtReceiveDispatchTable),
      um_(um),
      modes_(modes),
      screen_(screen),
      printing_(printing),
      serial_(serial),
      statusLine_(statusLine),
      tones_(tones) {
    seq_.SequenceBuffer = &SequenceBuffer;
    onVt52Escape('Y', *this, [](Parser& parser, const Sequence&) { parser.directCursorAddress(); });
}

// Every state handler returns through this one exit.
void Parser::receive(uint8_t c) {
    (this->*ParserState)(c);
    if (scrollBack) scrollBack->holdScreen();
}

uint8_t Parser::receiveRun() {
    if (ParserState != &Parser::groundState || ReceiveDispatchTable != &VtReceiveDispatchTable ||
        modes_.printerController)
        return 0;
    // A control or a sequence next: nothing to look at further.
    const ReceiveRing& ring = serial_.ring;
    if (ring.empty() || ring.buffer[ring.tail] < 0x20 || ring.buffer[ring.tail] > 0x7E) return 0;
    const int room = screen_.runRoom();
    if (room < 2) return 0;
    std::array<uint8_t, 256> run;
    const int n = serial_.takeRingRun(run.data(), std::min<int>(room, run.size()));
    if (n == 0) return 0;
    screen_.displayRun(run.data(), n);
    if (scrollBack) scrollBack->holdScreen();
    return run[static_cast<std::size_t>(n - 1)];
}

uint8_t Parser::receiveText() {
    const ReceiveRing& ring = serial_.ring;
    constexpr int ringSize = static_cast<int>(std::tuple_size_v<decltype(ring.buffer)>);
    constexpr int ringMask = ringSize - 1;
    uint8_t last = 0;
    int budget = textTurnLimit;
    // Each pass looks at the ring and the cursor afresh: the first, and one after each
    // sequence whose handler may have done anything (moved the cursor, changed a mode).
    while (budget > 0) {
        // A capture takes every byte on its own, and a handler before may have started one.
        if (ParserState != &Parser::groundState ||
            ReceiveDispatchTable != &VtReceiveDispatchTable || modes_.printerController ||
            um_.displayControls == DisplayControls::display || um_.fastScreen != OnOff::on ||
            serial_.flowStopped || !serial_.takesSeveral() || (capture && modes_.captureOn) ||
            !screen_.runsAllowed())
            return last;
        // Nothing in the window below reaches the machine (video memory and the program's
        // own state only), so no interrupt adds to the ring and nothing looks at the cursor
        // until the bytes are taken and the cursor set at its end.
        const int held = ring.ringCount;
        const Screen::Position at = screen_.getCursor();
        const int lastColumn = screen_.model.columnLimit - 1;
        int column = at.column;
        int taken = 0;
        int pos = ring.tail;
        // A sequence read whole whose handler is not only an attribute change: run after the
        // window, as receiveSequence runs it.
        bool runAfter = false;
        while (taken < held && taken < budget) {
            const uint8_t c = ring.buffer[static_cast<std::size_t>(pos)];
            if (plainCharacter(c)) {
                // Never the last column, where the wrap rules apply.
                const int want = std::min(lastColumn - column, held - taken);
                if (want <= 0) break;
                const int toEnd = ringSize - pos;
                const uint8_t* from = ring.buffer.data() + pos;
                int n = plainPrefix(from, std::min(want, toEnd), toEnd);
                if (n == toEnd && n < want)
                    n += plainPrefix(ring.buffer.data(), want - n, ringSize);
                const int first = std::min(n, toEnd);
                screen_.writeRunCells(at.row, static_cast<uint8_t>(column), from, first);
                if (n > first)
                    screen_.writeRunCells(at.row, static_cast<uint8_t>(column + first),
                                          ring.buffer.data(), n - first);
                column += n;
                taken += n;
                pos = (pos + n) & ringMask;
                last = ring.buffer[static_cast<std::size_t>((pos - 1) & ringMask)];
                continue;
            }
            if (c != esc) break;
            // A control sequence of digits and separators only, its final in the ring: as
            // receiveSequence and decodeControlSequence read it.
            const int limit = std::min(held - taken - 1, static_cast<int>(sequenceCapacity) - 1);
            if (limit < 2 || ring.buffer[static_cast<std::size_t>((pos + 1) & ringMask)] != '[')
                break;
            // The characters go where escapeState would put them; a sequence declined here is
            // read again from its ESC by the way that takes it, which writes the same.
            uint8_t* const chars = SequenceBuffer.data();
            chars[0] = '[';
            // One spare place, so that a separator may open it before the count is checked.
            std::array<uint8_t, maxParameters + 2> params{};
            int field = 0;
            int n = 1;
            bool whole = false;
            // The characters after the ESC, the i-th at byteAt(i).
            const auto parse = [&](auto byteAt) {
                while (n < limit) {
                    const uint8_t ch = byteAt(n);
                    chars[n++] = ch;
                    const CsiChar kind = CsiCharClass[ch];
                    if (kind != CsiChar::digit && kind != CsiChar::separator) {
                        // A marker, an intermediate or anything else goes through
                        // receiveSequence.
                        whole = kind == CsiChar::final;
                        break;
                    }
                    // A digit adds to the value (which lives in a byte and wraps: 300 reads as
                    // 44), a separator opens the next: chosen without a branch, as the two
                    // alternate from character to character.
                    const int separator = kind == CsiChar::separator ? 1 : 0;
                    const auto keep = static_cast<uint8_t>(-separator);
                    auto& p = params[static_cast<std::size_t>(field)];
                    const auto value = static_cast<uint8_t>(p * 10 + (ch - '0'));
                    p = static_cast<uint8_t>((p & keep) | (value & ~keep));
                    field += separator;
                    // Too many parameters: the long way beeps.
                    if (field == maxParameters) break;
                }
            };
            const int start = pos + 1;
            if (start + limit <= ringSize) {
                // Where nothing wraps, the characters are read where they lie.
                const uint8_t* const from = ring.buffer.data() + start;
                parse([from](int i) { return from[i]; });
            } else {
                parse([&ring, start](int i) {
                    return ring.buffer[static_cast<std::size_t>((start + i) & ringMask)];
                });
            }
            if (!whole) break;
            const uint8_t final = chars[n - 1];
            // As escape() clears the first four and the separators open the rest.
            std::memcpy(seq_.ParamList.data(), params.data(), 4);
            if (field >= 4)
                std::copy_n(params.begin() + 4, field + 1 - 4, seq_.ParamList.begin() + 4);
            seq_.IntermediateList[0] = 0;
            seq_.IntermediateList[1] = 0;
            chars[n] = 0;
            seq_.sequenceLength = static_cast<uint16_t>(n);
            seq_.paramCount = static_cast<uint16_t>(field + 1);
            csiSeen = true;
            inQuotes = false;
            taken += 1 + n;
            pos = (pos + 1 + n) & ringMask;
            last = final;
            // An attribute change touches only the program's attributes, except ANSI.SYS's
            // 2, an erase.
            bool attributesOnly = final == 'm';
            if (attributesOnly && um_.ansiMode == AnsiMode::ansiSys)
                for (int i = 0; i <= field; ++i)
                    if (params[static_cast<std::size_t>(i)] == 2) attributesOnly = false;
            if (!attributesOnly) {
                runAfter = true;
                break;
            }
            runHandler(CsiFinalTable[final - 0x40]);
        }
        if (taken == 0) return last;
        serial_.takeRingBytes(taken);
        budget -= taken;
        if (column != at.column) screen_.setCursor(at.row, static_cast<uint8_t>(column));
        if (!runAfter) {
            if (scrollBack) scrollBack->holdScreen();
            return last;
        }
        runHandler(CsiFinalTable[last - 0x40]);
        if (scrollBack) scrollBack->holdScreen();
    }
    return last;
}

uint8_t Parser::receiveSequence() {
    const ReceiveRing& ring = serial_.ring;
    if (ring.empty()) return 0;
    // A sequence from its ESC, or the rest of one begun (its ESC and what came with it taken
    // before the ring held more).
    const bool fresh = ParserState == &Parser::groundState;
    if (fresh ? ring.buffer[ring.tail] != esc : ParserState != &Parser::escapeState || inQuotes)
        return 0;
    if (ReceiveDispatchTable != &VtReceiveDispatchTable || modes_.printerController ||
        um_.displayControls == DisplayControls::display || !serial_.takesSeveral())
        return 0;
    // The characters up to the final, as escapeState would take them: only characters
    // 20h-7Eh other than the quote, which change nothing but the sequence itself. The
    // interrupt only adds behind head, so what lies between tail and head stays as it is read.
    // A control sequence from its ESC has its parameters read on the way, as
    // decodeControlSequence reads them.
    const int skip = fresh ? 1 : 0;
    const int before = fresh ? 0 : seq_.sequenceLength;
    constexpr uint16_t ringMask =
        static_cast<uint16_t>(std::tuple_size_v<decltype(ring.buffer)> - 1);
    uint16_t at = static_cast<uint16_t>((ring.tail + skip) & ringMask);
    bool csi = !fresh && csiSeen;
    // The characters go where escapeState would put them; nothing reads the buffer beyond
    // sequenceLength, so a sequence declined half-way leaves nothing that counts.
    uint8_t* const chars = SequenceBuffer.data() + before;
    std::array<uint8_t, maxParameters> params;
    std::fill_n(params.begin(), 4, uint8_t{0});
    int field = 0;
    uint8_t marker = 0;
    bool decoded = fresh && ring.buffer[at] == '[';
    int n = 0;
    // The final still to come, or the character that would overfill the buffer next.
    const int limit = std::min<int>(ring.ringCount - skip, sequenceCapacity - 1 - before);
    // Up to '[' (or the final of an escape sequence), then the control sequence's characters.
    while (!csi) {
        if (n == limit) return 0;
        const uint8_t c = ring.buffer[at];
        at = static_cast<uint16_t>((at + 1) & ringMask);
        chars[n++] = c;
        if (CsiCharClass[c] == CsiChar::refused) return 0;
        if (c == '[')
            csi = true;
        else if (c >= 0x30)
            break;
    }
    while (csi) {
        if (n == limit) return 0;
        const uint8_t c = ring.buffer[at];
        at = static_cast<uint16_t>((at + 1) & ringMask);
        chars[n++] = c;
        const CsiChar kind = CsiCharClass[c];
        if (kind == CsiChar::digit) {
            // Values live in a byte and wrap: 300 reads as 44.
            auto& p = params[static_cast<std::size_t>(field)];
            p = static_cast<uint8_t>(p * 10 + (c - '0'));
        } else if (kind == CsiChar::final) {
            break;
        } else if (kind == CsiChar::separator) {
            // Too many parameters: decodeControlSequence says so.
            if (field + 1 == maxParameters) decoded = false;
            if (decoded) params[static_cast<std::size_t>(++field)] = 0;
        } else if (kind == CsiChar::marker) {
            marker = c;
        } else if (kind == CsiChar::refused) {
            return 0;
        }
    }
    serial_.takeRingBytes(skip + n);
    if (fresh) {
        // As escape() clears them, and as far as the decoding went.
        if (decoded)
            std::copy_n(params.begin(), std::max(field + 1, 4), seq_.ParamList.begin());
        else
            std::fill_n(seq_.ParamList.begin(), 4, uint8_t{0});
        seq_.IntermediateList[0] = 0;
        seq_.IntermediateList[1] = 0;
    }
    seq_.sequenceLength = static_cast<uint16_t>(before + n);
    csiSeen = csi;
    inQuotes = false;
    const uint8_t final = chars[n - 1];
    if (decoded) {
        SequenceBuffer[seq_.sequenceLength] = 0;
        seq_.IntermediateList[0] = marker;
        seq_.paramCount = static_cast<uint16_t>(field + 1);
        runHandler(CsiFinalTable[final - 0x40]);
    } else {
        finishSequence();
    }
    if (scrollBack) scrollBack->holdScreen();
    return final;
}

uint8_t Parser::receiveLineEnd() {
    const ReceiveRing& ring = serial_.ring;
    constexpr uint16_t ringMask =
        static_cast<uint16_t>(std::tuple_size_v<decltype(ring.buffer)> - 1);
    if (ring.ringCount < 2 || ring.buffer[ring.tail] != '\r' ||
        ring.buffer[(ring.tail + 1) & ringMask] != '\n')
        return 0;
    if (ParserState != &Parser::groundState || ReceiveDispatchTable != &VtReceiveDispatchTable ||
        modes_.printerController || serial_.flowStopped || !serial_.takesSeveral())
        return 0;
    serial_.takeRingBytes(2);
    receive('\r');
    receive('\n');
    return '\n';
}

void Parser::groundState(uint8_t c) {
    if (modes_.printerController && sevenBits(c) != esc) {
        printerOutput(sevenBits(c));  // the controller prints instead of displaying
        return;
    }
    if (c & 0x80) {
        if (um_.show256Chars == OnOff::on) {
            screen_.displayChar(c);  // the display code itself, no control meaning
            return;
        }
        c = sevenBits(c);
    }
    dispatch(c);
}

void Parser::displayHandler(uint8_t c) {
    screen_.displayChar(c);
}

void Parser::endOfTransmission(uint8_t) {
    if (um_.operatingSystem == OperatingSystem::unixViEmacs && modes_.captureOn) {
        if (capture) capture->endByHost();
        return;
    }
    if (um_.disconnectChar == DisconnectChar::hangUp) serial_.sendBreak();
}

void Parser::enquiry(uint8_t) {
    runHandler(enquiryHandler_);
}

void Parser::horizontalTab(uint8_t) {
    Screen& s = screen_;
    const Screen::Position at = s.getCursor();
    if (at.column >= s.model.lastColumn) return;
    int column = at.column + 1;
    while (column < s.model.lastColumn && um_.tabStops[column] != 0xFF) ++column;
    // Under auto print each column passed over is printed as a space, so that the printed
    // line keeps the alignment of the screen's.
    if (modes_.autoPrint)
        for (int k = at.column; k < column; ++k) printing_.autoPrintEcho(' ');
    s.setCursor(at.row, static_cast<uint8_t>(column));
}

void Parser::verticalTab(uint8_t) {
    screen_.displayChar('\n');
}

void Parser::formFeed(uint8_t) {
    modes_.formFeedSeen = true;
    if (um_.ansiMode == AnsiMode::ansiSys) {
        screen_.clearScreen();
        screen_.homeCursor();
    } else {
        screen_.displayChar('\n');
    }
}

void Parser::shiftOut(uint8_t) {
    screen_.activeSet = 1;
}

void Parser::shiftIn(uint8_t) {
    screen_.activeSet = 0;
}

void Parser::deviceControl1(uint8_t) {
    if (um_.flowControl != FlowControl::xonXoff) return;
    serial_.xoffReceived = false;
    statusLine_.showXoff(false);
}

void Parser::deviceControl3(uint8_t) {
    if (um_.flowControl != FlowControl::xonXoff) return;
    serial_.xoffReceived = true;
    statusLine_.showXoff(true);
}

void Parser::substitute(uint8_t) {
    // Nothing is displayed. With a capture in progress and displayControls 0 the capture ends.
    if (capture && modes_.captureOn && um_.displayControls == DisplayControls::interpret)
        capture->endByHost();
}

void Parser::escape(uint8_t) {
    if (um_.displayControls == DisplayControls::display) {
        for (const char ch : std::string_view("<ESC>"))
            screen_.displayChar(static_cast<uint8_t>(ch));
        return;
    }
    seq_.sequenceLength = 0;
    csiSeen = false;
    inQuotes = false;
    std::fill_n(seq_.ParamList.begin(), 4, uint8_t{0});
    seq_.IntermediateList[0] = 0;
    seq_.IntermediateList[1] = 0;
    if (modes_.printerController) {
        printerEscapeStep = 1;
        ParserState = &Parser::printerEscapeState;
    } else {
        ParserState = &Parser::escapeState;
    }
}

void Parser::escapeState(uint8_t c) {
    SequenceBuffer[seq_.sequenceLength++] = c;
    if (seq_.sequenceLength == sequenceCapacity) {
        // At most 255 characters may follow the ESC.
        screen_.displayChar(invertedQuestionMark);
        dropSequence();
        return;
    }
    const uint8_t c7 = sevenBits(c);
    if (c7 == can) {
        dropSequence();
        return;
    }
    if (c7 == sub) {
        screen_.displayChar(invertedQuestionMark);
        dropSequence();
        return;
    }
    if (c7 == esc) {
        dropSequence();  // this ESC does not begin a new sequence
        return;
    }
    if (c7 < 0x20) {
        // Executed at once; it stays in the buffer, where decoding skips it.
        dispatch(c7);
        return;
    }
    if (!csiSeen) {
        if (c7 == '[') {
            csiSeen = true;
        } else if (c7 >= 0x30) {
            finishSequence();
        }
        return;
    }
    if (c7 == '"') {
        inQuotes = !inQuotes;
    } else if (!inQuotes && c7 >= 0x40) {
        finishSequence();
    }
}

void Parser::finishSequence() {
    ParserState = &Parser::groundState;  // first, so that a handler may choose another state
    SequenceBuffer[seq_.sequenceLength] = 0;
    if (sevenBits(SequenceBuffer[0]) == '[')
        decodeControlSequence();
    else
        decodeEscapeSequence();
}

void Parser::decodeControlSequence() {
    int field = 0;
    uint8_t final = 0;
    seq_.IntermediateList[0] = 0;
    for (uint16_t i = 1; i < seq_.sequenceLength; ++i) {
        const uint8_t ch = sevenBits(SequenceBuffer[i]);
        if (ch == '"') {
            while (++i < seq_.sequenceLength && sevenBits(SequenceBuffer[i]) != '"') {
            }
        } else if (ch >= 0x40) {
            final = ch;
            break;
        } else if (ch >= '0' && ch <= '9') {
            // Values live in a byte and wrap: 300 reads as 44.
            seq_.ParamList[field] = static_cast<uint8_t>(seq_.ParamList[field] * 10 + (ch - '0'));
        } else if (ch == ';') {
            if (++field == maxParameters) {
                tones_.errorBeep();
                return;
            }
            seq_.ParamList[field] = 0;
        } else if (ch >= '<' && ch <= '?') {
            seq_.IntermediateList[0] = ch;  // the private marker
        }
        // ':' and everything below 30h (intermediates, executed controls) are skipped.
    }
    seq_.paramCount = static_cast<uint16_t>(field + 1);
    if (final != 0) runHandler(CsiFinalTable[final - 0x40]);
}

void Parser::decodeEscapeSequence() {
    int places = 0;
    for (uint16_t i = 0; i < seq_.sequenceLength; ++i) {
        if (places == intermediatePlaces) {
            tones_.errorBeep();  // more than 13 intermediates
            return;
        }
        const uint8_t ch = SequenceBuffer[i];
        seq_.IntermediateList[places++] = ch;
        if (sevenBits(ch) >= 0x30) {
            const int index = sevenBits(ch) - 0x30;
            runHandler(um_.ansiMode == AnsiMode::vt52 ? Vt52EscapeTable[index]
                                                      : AnsiEscapeTable[index]);
            return;
        }
    }
}

void Parser::printerEscapeState(uint8_t c) {
    static constexpr std::array<uint8_t, 4> endSequence = {0, '[', '4', 'i'};
    SequenceBuffer[seq_.sequenceLength++] = c;
    if (seq_.sequenceLength < sequenceCapacity && sevenBits(c) == endSequence[printerEscapeStep]) {
        if (printerEscapeStep < 3) {
            ++printerEscapeStep;
            return;
        }
        printerEscapeStep = 0;
        ParserState = &Parser::groundState;
        endPrinterController();
        return;
    }
    // Not the end sequence: it goes to the printer as received, ESC first.
    printerEscapeStep = 0;
    printerOutput(esc);
    for (uint16_t i = 0; i < seq_.sequenceLength; ++i) printerOutput(SequenceBuffer[i]);
    ParserState = &Parser::groundState;
}

void Parser::endPrinterController() {
    printing_.printerControllerOff();  // and CR to the printer
}

void Parser::printerOutput(uint8_t c) {
    printing_.controllerOutput(c);
}

void Parser::hostTextState(uint8_t c) {
    auto& text = modes_.HostTextBuffer;
    const uint8_t capacity = 80;
    if (text[1] < capacity) {
        text[2 + text[1]] = sevenBits(c);
        ++text[1];
    }
    // Only ESC is acted on, even with the buffer full: it ends the loading.
    if (sevenBits(c) == esc) groundState(esc);
}

void Parser::directCursorAddress() {
    seq_.ParamList[0] = 1;
    seq_.ParamList[1] = 1;
    ParserState = &Parser::dcaRowState;
}

void Parser::dcaRowState(uint8_t c) {
    const uint8_t c7 = sevenBits(c);
    if (c7 >= 0x1F) seq_.ParamList[0] = std::min<uint8_t>(static_cast<uint8_t>(c7 - 0x1F), 24);
    ParserState = &Parser::dcaColumnState;
}

void Parser::dcaColumnState(uint8_t c) {
    const uint8_t c7 = sevenBits(c);
    if (c7 >= 0x1F)
        seq_.ParamList[1] =
            std::min<uint8_t>(static_cast<uint8_t>(c7 - 0x1F), screen_.model.columnLimit);
    ParserState = &Parser::groundState;
    seq_.paramCount = 2;
    // Positioned exactly as by CUP, through its handler.
    runHandler(CsiFinalTable['H' - 0x40]);
}

}  // namespace orvex
