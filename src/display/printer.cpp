#include "display/printer.h"

#include <array>
#include <string_view>

#include "core/pcapi.h"
#include "core/startup.h"
#include "core/status_line.h"
#include "core/tones.h"
#include "core/user_memory.h"
#include "pc/machine.h"
#include "serial/serial_driver.h"
#include "vt/screen.h"
#include "vt/terminal_modes.h"

namespace orvex {

namespace {

constexpr uint8_t esc = 0x1B;
constexpr uint8_t lf = 0x0A;
constexpr uint8_t cr = 0x0D;
constexpr uint8_t ff = 0x0C;

// Time-out (01h), I/O error (08h) and out of paper (20h): any of them makes the printer not
// ready. 90h is a ready printer (not busy, selected).
constexpr uint8_t failureBits = 0x29;
constexpr uint8_t readyStatus = 0x90;
constexpr uint8_t serialTimeOut = 0x80;       // INT 14h send: bit 7 of AH
constexpr uint8_t serialThrEmpty = 0x20;      // line status: transmit holding register empty
constexpr uint32_t serialWaitTicks = 2 * 18;  // about two seconds of BIOS ticks
constexpr uint8_t firstSerialPrinter = 4;     // "Line Printer" 4..7 are COM1..COM4

constexpr uint8_t statusRow = 24;
constexpr uint8_t lastEmulatedRow = 23;

// The Hercules graphics page: 720 by 348 pixels, 90 bytes a row in four banks of 2000h.
constexpr uint16_t herculesSegment = 0xB000;
constexpr int herculesRows = 348;
constexpr int herculesBytesPerRow = 90;
constexpr uint8_t printScreenInterrupt = 0x05;

uint8_t failure(uint8_t status) {
    return static_cast<uint8_t>(status & failureBits);
}

}  // namespace

Printing::Printing(pc::Machine& machine, Dos& dos, Bios& bios, UserMemory& um, TerminalModes& modes,
                   const StartupState& state, Screen& screen, StatusLine& statusLine,
                   SerialDriver& serial, Tones& tones)
    : machine_(machine),
      dos_(dos),
      bios_(bios),
      um_(um),
      modes_(modes),
      state_(state),
      screen_(screen),
      statusLine_(statusLine),
      serial_(serial),
      tones_(tones) {}

uint8_t Printing::printerIo(bool send, uint8_t byte) {
    const uint8_t n = um_.linePrinter;
    if (n < firstSerialPrinter) return send ? bios_.printChar(n, byte) : bios_.printerStatus(n);
    // A serial printer: no status to ask for, and a send waits for the transmitter. A port
    // whose transmitter never empties is given up after about two seconds, as a time-out.
    if (!send) return readyStatus;
    const auto port = static_cast<uint8_t>((n - firstSerialPrinter) & 3);
    const uint32_t start = bios_.tickCount();
    while (!((bios_.serialStatus(port) >> 8) & serialThrEmpty)) {
        const uint32_t now = bios_.tickCount();
        // After midnight the count starts again from 0: that also ends the wait.
        if (now < start || now - start > serialWaitTicks) return failureBits;
        dos_.releaseTimeSlice();
    }
    const uint16_t result = bios_.serialSend(port, byte);
    return ((result >> 8) & serialTimeOut) ? failureBits : readyStatus;
}

bool Printing::installed() const {
    return state_.printerCount != 0;
}

uint8_t Printing::notReady() {
    return failure(printerIo(false));
}

void Printing::recordFailure(uint8_t status, bool beep) {
    modes_.lastStatusCode = failure(status);
    if (beep) tones_.errorBeep();
}

uint8_t Printing::printLine(uint8_t row) {
    if (!installed()) return 0;
    if (const uint8_t status = notReady()) return status;
    Screen& s = screen_;
    for (int column = 0; column < s.model.screenWidth; ++column) {
        s.setCursor(row, static_cast<uint8_t>(column));
        if (const uint8_t status = failure(printerIo(true, s.readCell().first))) return status;
    }
    printerIo(true, lf);
    printerIo(true, cr);
    return 0;
}

void Printing::printScreen() {
    if (!installed()) return;
    Screen& s = screen_;
    const Screen::Position at = s.getCursor();
    const bool fullScreen = um_.printExtent == PrintExtent::fullScreen;
    const uint8_t top = fullScreen ? uint8_t{0} : s.model.topMargin;
    const uint8_t bottom = fullScreen ? lastEmulatedRow : s.model.bottomMargin;
    bool printed = true;
    for (int row = top; row <= bottom; ++row) {
        if (const uint8_t status = printLine(static_cast<uint8_t>(row))) {
            recordFailure(status, true);
            printed = false;
            break;
        }
    }
    if (printed && um_.printTerminator == PrintTerminator::formFeed) printerIo(true, ff);
    s.setCursor(at.row, at.column);
}

void Printing::printCursorLine() {
    if (!installed()) return;
    Screen& s = screen_;
    const Screen::Position at = s.getCursor();
    if (const uint8_t status = printLine(at.row)) recordFailure(status, true);
    s.setCursor(at.row, at.column);
}

void Printing::autoPrintOn() {
    if (!installed()) return;
    if (const uint8_t status = notReady()) {
        recordFailure(status, true);
        return;
    }
    modes_.autoPrint = true;
    modes_.formFeedSeen = false;
    statusLine_.showAutoPrint(true);
}

void Printing::autoPrintOff() {
    modes_.autoPrint = false;
    statusLine_.showAutoPrint(false);
}

void Printing::toggleAutoPrint() {
    if (modes_.autoPrint)
        autoPrintOff();
    else
        autoPrintOn();
}

void Printing::printerControllerOn() {
    if (!installed()) {
        printerControllerOff();
        return;
    }
    if (const uint8_t status = notReady()) {
        recordFailure(status, true);
        return;
    }
    modes_.printerController = true;
    modes_.formFeedSeen = false;
}

void Printing::printerControllerOff() {
    modes_.printerController = false;
    printerIo(true, cr);  // whatever the count and the status say
}

void Printing::printHostText() {
    TerminalModes& modes = modes_;
    if (!modes.hostTextReady || !installed() || notReady()) return;
    const uint8_t length = modes.HostTextBuffer[1];
    for (int i = 0; i < length; ++i) {
        const uint8_t c = modes.HostTextBuffer[static_cast<std::size_t>(2 + i)];
        // Failures are not reported; the rest of a string that fails is not sent.
        if (failure(printerIo(true, c == '_' ? esc : c))) return;
    }
}

void Printing::formFeedKey() {
    if (!installed()) return;
    uint8_t status = notReady();
    if (status == 0) status = failure(printerIo(true, ff));
    if (status) recordFailure(status, false);  // silently: the key is often pressed idly
}

void Printing::printerStatusReport() {
    std::string_view reply = "\x1b[?13n";
    if (installed()) {
        if (const uint8_t status = notReady()) {
            modes_.lastStatusCode = status;
            reply = "\x1b[?11n";
        } else {
            reply = "\x1b[?10n";
        }
    }
    for (const char c : reply) serial_.transmitByte(static_cast<uint8_t>(c));
}

void Printing::privateFormFeed() {
    if (!installed()) return;
    if (const uint8_t status = notReady())
        modes_.lastStatusCode = status;
    else
        printerIo(true, ff);
}

void Printing::controllerOutput(uint8_t c) {
    TerminalModes& modes = modes_;
    // After a failure the rest of a passed-on sequence is lost, not retried.
    if (!modes.printerController) return;
    if (const uint8_t status = failure(printerIo(true, c))) {
        modes.printerController = false;
        recordFailure(status, true);
    }
}

void Printing::autoPrintEcho(uint8_t c) {
    TerminalModes& modes = modes_;
    if (!modes.autoPrint) return;
    if (screen_.getCursor().row == statusRow) return;
    if (modes.formFeedSeen) {
        // The line feed that a received FF makes reaches the printer as the FF itself.
        modes.formFeedSeen = false;
        c = ff;
    }
    if (const uint8_t status = failure(printerIo(true, c))) {
        modes.autoPrint = false;
        recordFailure(status, true);
        statusLine_.showAutoPrint(false);
    }
}

// The graphics hard copy, for ESC ETB, CTRL-F5 and the page-full autoprint of the graphics
// mode. The status is read from the BIOS printer
// service with the setting's number as it stands, so with a serial printer selected (4..7,
// no parallel printer of that number) the copy is refused with the bell.
void Printing::makeCopy() {
    const uint8_t n = um_.linePrinter;
    if (failure(bios_.printerStatus(n))) {
        tones_.errorBeep();
        return;
    }
    if (um_.herculesGraphics == OnOff::on) {
        herculesHardCopy();
        return;
    }
    // Equipment video type 0: neither a colour card nor a monochrome one, so an EGA or VGA,
    // whose graphics the BIOS print screen cannot copy.
    if (state_.initialVideoType == 0) {
        tones_.errorBeep();
        return;
    }
    pc::Regs regs;
    machine_.interrupt(printScreenInterrupt, regs);
    if (um_.printTerminator == PrintTerminator::formFeed) bios_.printChar(n, ff);
}

// The Hercules page rotated by 90 degrees clockwise for an Epson-compatible printer: 90 bands
// of 8 pixel columns, the screen's left edge at the top of the paper and its bottom row at the
// left margin. Each screen row's byte of the band is one print column of 8 dots (bit 7, the
// leftmost pixel, on the top pin), every column printed twice in double density.
void Printing::herculesHardCopy() {
    const uint8_t n = um_.linePrinter;
    auto put = [&](uint8_t b) { bios_.printChar(n, b); };
    put(esc);  // line spacing 24/216 inch: bands of 8 dots touch
    put('3');
    put(0x18);
    std::array<uint8_t, herculesRows> columns{};
    for (int band = 0; band < herculesBytesPerRow; ++band) {
        int used = 0;
        for (int i = 0; i < herculesRows; ++i) {
            const int row = herculesRows - 1 - i;  // from the bottom row up
            const auto offset =
                static_cast<uint16_t>((row / 4) * herculesBytesPerRow + 0x2000 * (row % 4) + band);
            columns[static_cast<std::size_t>(i)] = machine_.peek(herculesSegment, offset);
            if (columns[static_cast<std::size_t>(i)] != 0) used = i + 1;
        }
        if (used > 0) {
            const int count = 2 * used;
            put(esc);
            put('L');
            put(static_cast<uint8_t>(count & 0xFF));
            put(static_cast<uint8_t>(count >> 8));
            for (int i = 0; i < used; ++i) {
                put(columns[static_cast<std::size_t>(i)]);
                put(columns[static_cast<std::size_t>(i)]);
            }
        }
        put(cr);
        put(lf);
    }
    for (int i = 0; i < 9; ++i) put(lf);
    put(esc);  // back to 36/216 inch, the usual sixth of an inch
    put('3');
    put(0x24);
}

}  // namespace orvex
