#include "core/main_loop.h"

#include "core/program.h"
#include "core/startup.h"
#include "core/status_line.h"
#include "core/tones.h"
#include "display/printer.h"
#include "display/video.h"
#include "serial/serial_driver.h"
#include "vt/key_strings.h"
#include "vt/local_functions.h"
#include "vt/mode_sequences.h"
#include "vt/parser.h"
#include "vt/reports.h"
#include "vt/screen.h"
#include "vt/terminal_modes.h"

namespace orvex {

namespace {
constexpr uint8_t nul = 0x00;
constexpr uint8_t etx = 0x03;
constexpr uint8_t eot = 0x04;
constexpr uint8_t bs = 0x08;
constexpr uint8_t lf = 0x0A;
constexpr uint8_t cr = 0x0D;
constexpr uint8_t del = 0x7F;

constexpr uint8_t ctrlBreakInterrupt = 0x23;

// Scan codes that decide how a character key is sent.
constexpr uint8_t keypadPlus = 0x4E;
constexpr uint8_t keypadMinus = 0x4A;
constexpr uint8_t hKey = 0x23;  // CTRL-H gives 08h with this scan code, Backspace with its own
}  // namespace

MainLoop::MainLoop(Program& p) : p_(p) {
    KeyHandlerTable.fill(&call<&MainLoop::unassignedKey>);
    KeyHandlerTable[0x00] = &call<&MainLoop::ctrlBreakKey>;
    KeyHandlerTable[0x03] = &call<&MainLoop::sendNul>;
    KeyHandlerTable[0x0F] = &call<&MainLoop::sendBackspace>;
    KeyHandlerTable[0x10] = &call<&MainLoop::dtrHangUp>;
    KeyHandlerTable[0x12] = &call<&MainLoop::toggleLocalEcho>;
    KeyHandlerTable[0x13] = &call<&MainLoop::reinitialiseKey>;
    KeyHandlerTable[0x17] = &call<&MainLoop::columns132Key>;
    KeyHandlerTable[0x1F] = &call<&MainLoop::scrollBufferKey>;
    KeyHandlerTable[0x26] = &call<&MainLoop::toggleKeypadMode>;
    KeyHandlerTable[0x2D] = &call<&MainLoop::clearXoff>;
    KeyHandlerTable[0x2E] = &call<&MainLoop::exitKey>;
    KeyHandlerTable[0x31] = &call<&MainLoop::toggleDisplayControls>;
    KeyHandlerTable[0x32] = &call<&MainLoop::toggleKeepNulDel>;
    KeyHandlerTable[0x37] = &call<&MainLoop::sendAsterisk>;
    KeyHandlerTable[0x53] = &call<&MainLoop::sendDel>;
    KeyHandlerTable[0x64] = &call<&MainLoop::breakKey>;
    KeyHandlerTable[0x65] = &call<&MainLoop::exitKey>;
    KeyHandlerTable[0x83] = &call<&MainLoop::sendDel>;
    // Reports and answerback.
    KeyHandlerTable[0x11] = [](MainLoop& m) { m.p_.reports().terminalOkReport(); };
    KeyHandlerTable[0x15] = [](MainLoop& m) { m.p_.printing().printerStatusReport(); };
    KeyHandlerTable[0x16] = [](MainLoop& m) { m.p_.reports().deviceAttributesKey(); };
    KeyHandlerTable[0x30] = [](MainLoop& m) { m.p_.reports().answerback(); };
    // Printing.
    KeyHandlerTable[0x19] = [](MainLoop& m) { m.p_.printing().formFeedKey(); };
    KeyHandlerTable[0x1E] = [](MainLoop& m) { m.p_.printing().printerControllerOn(); };
    KeyHandlerTable[0x20] = [](MainLoop& m) { m.p_.printing().printerControllerOff(); };
    KeyHandlerTable[0x22] = [](MainLoop& m) { m.p_.printing().printCursorLine(); };
    KeyHandlerTable[0x62] = [](MainLoop& m) { m.p_.printing().printScreen(); };
    KeyHandlerTable[0x63] = [](MainLoop& m) { m.p_.printing().toggleAutoPrint(); };
    KeyHandlerTable[0x72] = [](MainLoop& m) { m.p_.printing().toggleAutoPrint(); };
    // The cursor keys send the sequence of the current modes.
    for (const int code : {0x48, 0x4B, 0x4D, 0x50})
        KeyHandlerTable[code] = [](MainLoop& m) { m.p_.keyStrings().cursorKey(m.currentKey_); };
    // Functions of other subsystems, through their one entry point each.
    KeyHandlerTable[0x14] = [](MainLoop& m) { m.p_.localFunctions().enterGraphicsMode(); };
    KeyHandlerTable[0x21] = [](MainLoop& m) { m.p_.localFunctions().dosGateway(false); };
    KeyHandlerTable[0x52] = [](MainLoop& m) { m.p_.localFunctions().dosGateway(false); };
    KeyHandlerTable[0x23] = [](MainLoop& m) { m.p_.localFunctions().emulatorHelp(); };
    KeyHandlerTable[0x4F] = [](MainLoop& m) { m.p_.localFunctions().emulatorHelp(); };
    KeyHandlerTable[0x25] = [](MainLoop& m) { m.p_.localFunctions().runKermit(); };
    KeyHandlerTable[0x51] = [](MainLoop& m) { m.p_.localFunctions().captureToggle(); };
    KeyHandlerTable[0x60] = [](MainLoop& m) { m.p_.localFunctions().captureToggle(); };
    KeyHandlerTable[0x49] = [](MainLoop& m) { m.p_.localFunctions().transmitFile(); };
    KeyHandlerTable[0x61] = [](MainLoop& m) { m.p_.localFunctions().transmitFile(); };
    KeyHandlerTable[0x5F] = [](MainLoop& m) { m.p_.localFunctions().changeDirectory(); };
    // Still to come with their own subsystems, and beeping until then: ALT-O and CTRL-F10
    // (macro editor), ALT-J (time-stamped capture), ALT-Z, ALT-V, F9 and CTRL-F9 (dialer),
    // Home and CTRL-F1 (SETUP), ALT-F1..ALT-F10 (macros).
}

void MainLoop::mainLoop() {
    for (;;) {
        bool received = false;
        for (int i = 0; i < 5; ++i) received = serviceReceive() || received;
        // Nothing arrived and no key waits: let the machine sleep until the next event.
        if (!received && !p_.bios.peekKey()) {
            p_.dos.releaseTimeSlice();
            continue;
        }
        pollKeyboard();
        if (reinitialiseRequested_) {
            reinitialiseRequested_ = false;
            p_.startup().prepareRunning(false);
        }
    }
}

bool MainLoop::serviceReceive() {
    p_.parser().formFeedSeen = false;
    SerialDriver& serial = p_.serial();
    if (serial.ring.empty()) {
        p_.statusLine().idleUpdate();
        // The Scroll Lock hold test joins the idle work with the scroll-back buffer.
        lastReceivedChar = 0;
        return false;
    }
    const uint8_t b = serial.takeRingByte();
    lastReceivedChar = b & 0x7F;
    p_.video().screenActivity();
    // Writing the byte to the capture file comes with capture.
    p_.parser().receive(b);
    return true;
}

void MainLoop::discardWaitingKeys() {
    while (p_.bios.peekKey()) p_.bios.readKey();
}

void MainLoop::pollKeyboard() {
    if (!p_.bios.peekKey()) return;
    p_.video().screenActivity();
    const uint16_t key = p_.bios.readKey();
    uint8_t c = static_cast<uint8_t>(key & 0xFF);
    const uint8_t s = static_cast<uint8_t>(key >> 8);
    if (c == 0) {
        extendedKey(s);
        return;
    }
    if (p_.um.autoRepeat == 0) discardWaitingKeys();
    if (p_.modes().keyboardLocked) {
        p_.tones().click();
        return;
    }
    if (s == keypadPlus || s == keypadMinus) {
        extendedKey(s);
        return;
    }
    if (c == bs && s != hKey && p_.um.backspaceKey == 0) c = del;
    sendKeyChar(c);
}

void MainLoop::extendedKey(uint8_t k) {
    if (p_.um.autoRepeat == 0) discardWaitingKeys();
    if (p_.um.emulationMode == 1) {
        // The graphics mode's own key table comes with the graphics mode.
        p_.tones().errorBeep();
        return;
    }
    if (k >= KeyHandlerTable.size()) {
        p_.tones().errorBeep();
        return;
    }
    const KeyStringEntry& entry = p_.keyStrings().activeKeyStrings()[k];
    switch (entry.kind) {
        case KeyStringEntry::Kind::none:
            currentKey_ = k;
            KeyHandlerTable[k](*this);
            break;
        case KeyStringEntry::Kind::refused:
            p_.tones().errorBeep();
            break;
        case KeyStringEntry::Kind::string:
            if (p_.modes().keyboardLocked) {
                p_.tones().click();
                break;
            }
            // Sent as they are: no LF after a CR and no time stamp.
            for (const char* t = entry.text; t && *t; ++t) {
                p_.serial().transmitByte(static_cast<uint8_t>(*t));
            }
            break;
    }
}

void MainLoop::sendKeyChar(uint8_t c) {
    // The time stamp before a CR comes with capture; the GIN completion with the graphics mode.
    p_.serial().transmitByte(c);
    if (p_.um.newLineMode == 1 && c == cr) p_.serial().transmitByte(lf);
}

// ---- Local commands. ----

void MainLoop::unassignedKey() {
    p_.tones().errorBeep();
}

void MainLoop::ctrlBreakKey() {
    p_.dos.directConsoleInput();  // drains what the break left in DOS's input
    sendKeyChar(etx);
}

void MainLoop::sendNul() {
    sendKeyChar(nul);
}
void MainLoop::sendBackspace() {
    sendKeyChar(bs);
}
void MainLoop::sendAsterisk() {
    sendKeyChar('*');
}
void MainLoop::sendDel() {
    sendKeyChar(del);
}

void MainLoop::dtrHangUp() {
    SerialDriver& serial = p_.serial();
    if (p_.um.disconnectChar == 1) serial.transmitByte(eot);
    p_.tones().click();
    serial.toggleDtr();
    serial.toggleRts();
    p_.tones().waitHundredths(50);
    serial.toggleDtr();
    serial.toggleRts();
    p_.tones().click();
}

void MainLoop::toggleLocalEcho() {
    p_.um.localEcho = p_.um.localEcho ? 0 : 1;
}

// ALT-R: the loop itself runs start-up steps 22 to 27 again once this key is done.
void MainLoop::reinitialiseKey() {
    reinitialiseRequested_ = true;
}

void MainLoop::columns132Key() {
    p_.um.columns132 = 1;
    p_.video().selectTextMode();  // back to 80 columns without the Everex card
}

void MainLoop::scrollBufferKey() {
    p_.um.scrollBuffer = 1;
    p_.tones().toggleTone();
    // Creating the scroll-back buffer comes with the scroll-back buffer.
}

// ALT-L: as ESC = and ESC >.
void MainLoop::toggleKeypadMode() {
    p_.modeSequences().keypadApplicationMode(!p_.modes().keypadApplication);
}

void MainLoop::clearXoff() {
    if (p_.um.flowControl != 1) return;
    p_.serial().xoffReceived = false;
    if (p_.um.emulationMode != 1) p_.statusLine().showXoff(false);
}

void MainLoop::exitKey() {
    p_.machine.raiseInterrupt(ctrlBreakInterrupt);
}

void MainLoop::toggleDisplayControls() {
    UserMemory& um = p_.um;
    p_.tones().toggleTone();
    if (um.displayControls == 1) {
        um.displayControls = 0;
        um.autoWrap = um.savedAutoWrap;
    } else {
        um.displayControls = 1;
        um.savedAutoWrap = um.autoWrap;
        um.autoWrap = 1;
    }
}

void MainLoop::toggleKeepNulDel() {
    p_.tones().toggleTone();
    p_.um.keepNulDel = p_.um.keepNulDel ? 0 : 1;
}

void MainLoop::breakKey() {
    if (p_.um.disconnectChar == 1) p_.serial().transmitByte(eot);
    p_.serial().sendBreak();
}

}  // namespace orvex
