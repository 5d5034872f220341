/*
 * Plays a fixed 50-position command string out to the serial line, obeying its control codes on
 * the way. One loop walks the positions, and whatever the host has answered goes to the screen
 * after each byte sent and during the waits. A waiting key is read and discarded after a position
 * and ends the string there. The waits for a modem line or a character take that key themselves,
 * so it ends just the wait and the string goes on.
 */
#include "dialer/command_string.h"

#include "core/main_loop.h"
#include "core/pcapi.h"
#include "core/tones.h"
#include "pc/uart_registers.h"
#include "serial/serial_driver.h"

namespace orvex {

namespace {
constexpr uint8_t cr = 0x0D;
constexpr uint8_t esc = 0x1B;
constexpr uint8_t space = 0x20;
constexpr uint16_t waitStepHundredths = 100;
constexpr int longPauseSteps = 5;
}  // namespace

CommandStrings::CommandStrings(Dos& dos, Bios& bios, SerialDriver& serial, MainLoop& mainLoop,
                               Tones& tones)
    : dos_(dos), bios_(bios), serial_(serial), mainLoop_(mainLoop), tones_(tones) {}

void CommandStrings::send(uint8_t b) {
    serial_.transmitByte(b);
    while (mainLoop_.serviceReceive()) {
    }
}

void CommandStrings::waitStep() {
    tones_.click();
    // The flag is shared with other users of the tones, so the value found here goes back
    // afterwards. The click above still runs under that earlier value.
    const bool kept = tones_.processWhileWaiting;
    tones_.processWhileWaiting = true;
    tones_.waitHundredths(waitStepHundredths);
    tones_.processWhileWaiting = kept;
}

bool CommandStrings::takeKey() {
    if (!bios_.peekKey()) return false;
    bios_.readKey();
    return true;
}

// There is no timeout, and at least one wait step passes even when the line is already up.
void CommandStrings::waitForModemLine(uint8_t bit) {
    do {
        waitStep();
        if (takeKey()) return;
    } while ((serial_.readModemStatus() & bit) == 0);
}

void CommandStrings::waitForCharacter(uint8_t c) {
    for (;;) {
        const bool received = mainLoop_.serviceReceive();
        // Without the test of `received`, a character left over from before the wait could match
        // at once.
        if (received && mainLoop_.lastReceivedChar == c) return;
        if (takeKey()) return;
        // Nothing came: the machine sleeps until a byte or a key arrives, or the next tick.
        if (!received) dos_.releaseTimeSlice();
    }
}

void CommandStrings::sendCommandString(const CommandString& field, Flavour flavour) {
    const bool dial = flavour == Flavour::dial;
    // An unused dial entry sends nothing at all, not even the closing CR.
    if (dial && (field[0] == space || field[0] == CommandCode::end)) return;
    bool literal = false;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const uint8_t c = field[i];
        // "ATDT555-1234" goes out as "ATDT5551234" and a CR.
        if (dial && !literal && (c == space || c == '-')) {
            // skipped: spaces and dashes make a number readable
        } else if (c == CommandCode::escape) {
            // '_' and '~' are printable, so they must be tested before the range check below;
            // CTRL-Q sends them as themselves.
            send(esc);
        } else if (c == CommandCode::carriageReturn) {
            send(cr);
            if (dial) literal = true;
        } else if (c >= space) {
            send(c);
        } else {
            switch (c) {
                case CommandCode::pause:
                    waitStep();
                    break;
                case CommandCode::waitCarrier:
                    waitForModemLine(pc::uart::msr::dcd);
                    break;
                case CommandCode::waitDsr:
                    waitForModemLine(pc::uart::msr::dsr);
                    break;
                case CommandCode::quote:
                    // The quoted character is a position of its own; in the last position there
                    // is none, and the string ends.
                    if (++i == field.size()) break;
                    send(field[i]);
                    break;
                case CommandCode::dollar:
                    send('$');
                    break;
                case CommandCode::handshake:
                    if (++i == field.size()) break;
                    waitForCharacter(field[i]);
                    break;
                case CommandCode::breakSignal:
                    serial_.sendBreak();
                    send(CommandCode::breakSignal);
                    break;
                case CommandCode::longPause:
                    for (int step = 0; step < longPauseSteps; ++step) waitStep();
                    break;
                case CommandCode::end:
                    // A break here leaves just the switch; moving i to the end makes the test
                    // below it leave the loop.
                    i = field.size();
                    break;
                case CommandCode::dtrPulse:
                    serial_.toggleDtr();
                    waitStep();
                    serial_.toggleDtr();
                    break;
                default:
                    send(c);
            }
            if (i >= field.size()) break;
        }
        if (takeKey()) break;
    }
    // This CR also follows a dial string that a key cut short.
    if (dial) send(cr);
}

}  // namespace orvex
