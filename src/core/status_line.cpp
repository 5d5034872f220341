/*
 * Keeps the bottom text row up to date through BIOS calls, with fixed columns for the banner,
 * keyboard, modem, capture and LED fields. A full redraw rebuilds the row from the current state
 * and forgets what was last shown; after that, idle polling compares fresh lock, tick and modem
 * values with the remembered ones and writes only on a change. The show methods overwrite their
 * own columns when a mode changes. In graphics mode field writes are dropped, not queued, so a
 * redraw is what brings the row back.
 */
#include "core/status_line.h"

#include "core/bios_data.h"
#include "core/pcapi.h"
#include "core/user_memory.h"
#include "display/video.h"
#include "pc/host.h"
#include "pc/machine.h"
#include "serial/serial_driver.h"
#include "vt/screen.h"
#include "vt/terminal_modes.h"

namespace orvex {

namespace {
constexpr uint8_t statusRow = 24;
constexpr uint16_t hiddenCursor = 0x0F0F;

// BIOS shift-state bits.
constexpr uint8_t capsLockBit = host::shift::capsLock;
constexpr uint8_t numLockBit = host::shift::numLock;
constexpr uint8_t scrollLockBit = host::shift::scrollLock;
constexpr uint8_t lockBits = capsLockBit | numLockBit | scrollLockBit;
constexpr uint8_t shiftCtrlAltBits =
    host::shift::rightShift | host::shift::leftShift | host::shift::ctrl | host::shift::alt;
// Together the two masks cover the low seven shift-state bits; only 0x80 is left out.
static_assert((lockBits | shiftCtrlAltBits) == 0x7F, "locksUpToDate tests these bits");

// Modem status register bits.
constexpr uint8_t dcdBit = 0x80;
constexpr uint8_t dsrBit = 0x20;
constexpr uint8_t ctsBit = 0x10;

constexpr uint8_t keypadApplicationMark = 0xE0;

// Keeps the last two digits with a leading zero: 7 gives "07", 123 gives "23".
std::string twoDigits(uint8_t v) {
    return {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
}
}  // namespace

StatusLine::StatusLine(pc::Machine& machine, Dos& dos, Bios& bios, UserMemory& um,
                       TerminalModes& modes, const ScreenModel& model, SerialDriver& serial,
                       Video& video)
    : machine_(machine),
      dos_(dos),
      bios_(bios),
      um_(um),
      modes_(modes),
      model_(model),
      serial_(serial),
      video_(video),
      bdaBytes_(machine.memory(bda::segment, 0)) {
    static_assert(bdaTicks == bda::ticks && bdaShiftState == bda::shiftState);
}

bool StatusLine::graphicsMode() const {
    return um_.emulationMode == EmulationMode::graphics;
}

// BIOS writes at the cursor, so the cursor is moved for each character and put back afterwards.
// Nothing clips the text: column plus length must stay within the screen width. Graphics mode is
// not checked here either.
void StatusLine::writeRow24(uint8_t column, std::string_view text, uint8_t attr) {
    const CursorInfo saved = bios_.getCursor();
    for (std::size_t i = 0; i < text.size(); ++i) {
        bios_.setCursor(statusRow, static_cast<uint8_t>(column + i));
        bios_.writeCharAttr(static_cast<uint8_t>(text[i]), attr);
    }
    bios_.setCursor(saved.row, saved.column);
}

// A scroll count of 0 makes BIOS blank the whole window, here row 24 alone.
void StatusLine::blankRow24(uint8_t attr) {
    const uint8_t right = static_cast<uint8_t>(model_.screenWidth - 1);
    bios_.scrollUp(0, statusRow, 0, statusRow, right, attr);
}

void StatusLine::writeField(uint8_t column, std::string_view text) {
    if (graphicsMode()) return;
    writeRow24(column, text, um_.statusAttr);
}

// The lock and clock writers hide the cursor while they write. The lock keys then take the
// shape of the "Cursor" setting; the clock and modem writers put back the shape they found.
void StatusLine::writeFieldHidden(uint8_t column, std::string_view text, bool shapeFromSetting) {
    // The shape must be read before hiding, or the hidden shape would be the one restored. This
    // method has no graphics check, so callers test for it first.
    const uint16_t shape = bios_.getCursor().shape;
    bios_.setCursorType(hiddenCursor);
    writeRow24(column, text, um_.statusAttr);
    if (shapeFromSetting) {
        video_.setCursorShape();
    } else {
        bios_.setCursorType(shape);
    }
}

void StatusLine::drawStatusLine() {
    if (graphicsMode()) return;
    const CursorInfo saved = bios_.getCursor();
    blankRow24(um_.statusAttr);
    writeField(0, banner);
    writeField(50, hostField);
    // 0x100 is outside the range of a byte, so both updates below find a difference and write,
    // even when no lock is on.
    shownModemStatus_ = 0x100;
    shownLocks_ = 0x100;
    shownTick_ = 0x100;
    updateLockIndicators();
    updateClockAndModem();
    const TerminalModes& modes = modes_;
    if (modes.keyboardLocked) writeField(14, "KBD LOCKED");
    if (serial_.xoffReceived) writeField(41, "X");
    if (modes.keypadApplication) writeField(40, std::string(1, char(keypadApplicationMark)));
    if (modes.captureOn) writeField(45, "RCV");
    for (uint8_t n = 0; n < 4; ++n) {
        // Bit n lands at column 70 + 2n: bit 2 writes "L3" at column 74.
        if (modes.ledState & (1u << n)) {
            writeField(static_cast<uint8_t>(70 + 2 * n), std::string{'L', char('1' + n)});
        }
    }
    if (modes.autoPrint) writeField(42, "P");
    bios_.setCursor(saved.row, saved.column);
}

void StatusLine::updateLockIndicators() {
    if (graphicsMode()) return;
    const uint8_t state = bios_.shiftState();
    const uint8_t locks = state & lockBits;
    // With the locks unchanged nothing is redrawn, but a held Shift, Ctrl or Alt still counts as
    // activity.
    if (locks == shownLocks_) {
        if (state & shiftCtrlAltBits) video_.screenActivity();
        return;
    }
    shownLocks_ = locks;
    video_.screenActivity();
    // The field starts blank so that a lock just turned off is erased. Caps and Num without Scroll
    // give "CAP  NUM" followed by blanks.
    std::string field(13, ' ');  // columns 25..37
    if (locks & capsLockBit) field.replace(0, 3, "CAP");
    if (locks & numLockBit) field.replace(5, 3, "NUM");
    if (locks & scrollLockBit) field.replace(10, 3, "SCR");
    field += ' ';  // the fourteenth blank, column 38
    writeFieldHidden(25, field, true);
}

// What idleUpdate does once the BIOS data area shows that a field may change: the services
// are called only then. The modem lines are read once a tick.
void StatusLine::idleWork() {
    pc::Machine& m = machine_;
    const uint16_t tick = m.peekWord(bda::segment, bda::ticks);
    // Testing for inequality rather than a larger value keeps this working when the count wraps or
    // restarts at midnight.
    if (tick != idleTick_) {
        idleTick_ = tick;
        updateClockAndModem();
    }
    refreshLockIndicators();
}

void StatusLine::refreshLockIndicators() {
    const uint8_t state = machine_.peek(bda::segment, bda::shiftState);
    if ((state & lockBits) != shownLocks_ || (state & shiftCtrlAltBits)) updateLockIndicators();
}

void StatusLine::updateClockAndModem() {
    // Dropping the low four bits makes this value change once every 16 ticks, about 0.9 seconds at
    // 18.2 ticks a second: 0x2F gives 0x20, 0x30 gives 0x30.
    const uint8_t tick = static_cast<uint8_t>(bios_.tickCount() & 0xF0);
    const bool clockShown = !graphicsMode() && um_.clockDisplay == OnOff::on;
    if (tick != shownTick_) {
        shownTick_ = tick;
        // Runs before the clock test, so blanking advances even with the clock switched off.
        if (um_.screenBlanking == OnOff::on && !graphicsMode()) video_.blankingTick();
        if (clockShown) {
            const DosTime t = dos_.time();
            clockText = twoDigits(t.hour) + ":" + twoDigits(t.minute) + ":" + twoDigits(t.second);
            writeFieldHidden(50, clockText, false);
        }
    }
    // The modem fields depend on the clock setting too: with the clock off, the lines are not even
    // read.
    if (!clockShown) return;
    const uint8_t status = serial_.readModemStatus();
    if (status == shownModemStatus_) return;
    shownModemStatus_ = status;
    std::string field(10, ' ');  // columns 59..68; "CD " covers 67..69
    if (status & dsrBit) field.replace(0, 3, "DSR");
    if (status & ctsBit) field.replace(4, 3, "CTS");
    if (status & dcdBit) {
        // Cutting to 8 characters before appending puts CD at column 67; with all three lines up
        // the field reads "DSR CTS CD ".
        field.resize(8);
        field += "CD ";
    }
    writeFieldHidden(59, field, false);
}

// The banner must have at least 14 characters, since substr throws when the start lies past the
// end.
void StatusLine::showKeyboardLocked(bool locked) {
    // Unlocked, columns 14-23 are the banner's tail and four blanks, as drawStatusLine left them.
    writeField(14, locked ? std::string("KBD LOCKED") : std::string(banner.substr(14)) + "    ");
}

void StatusLine::showXoff(bool on) {
    writeField(41, on ? "X" : " ");
}

void StatusLine::showKeypadMode(bool application) {
    writeField(40, std::string(1, application ? char(keypadApplicationMark) : ' '));
}

void StatusLine::showAutoPrint(bool on) {
    writeField(42, on ? "P" : " ");
}

void StatusLine::showCapture(bool on) {
    writeField(45, on ? "RCV" : "   ");
}

void StatusLine::showLeds(uint8_t ledState) {
    // All eight columns are rewritten, so an LED that went off is erased: 0x05 gives "L1  L3  ".
    std::string field(8, ' ');
    for (uint8_t n = 0; n < 4; ++n) {
        if (ledState & (1u << n)) field.replace(2 * n, 2, std::string{'L', char('1' + n)});
    }
    writeField(70, field);
}

void StatusLine::showLocalBanner(bool local) {
    // The local text covers just the first seven columns; the rest of the banner stays on the row.
    writeField(0, local ? std::string_view("Local  ") : banner);
}

}  // namespace orvex
