#include "core/main_loop.h"

#include "core/key_codes.h"
#include "core/program.h"
#include "core/setup_screens.h"
#include "core/startup.h"
#include "core/status_line.h"
#include "core/tones.h"
#include "display/printer.h"
#include "display/scroll_back.h"
#include "display/video.h"
#include "serial/serial_driver.h"
#include "transfer/capture.h"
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

// Scan codes that decide how a character key is sent. CTRL-H gives 08h with the H key's scan
// code (that of ALT-H), Backspace with its own.
constexpr uint8_t hKey = KeyCode::altH;
}  // namespace

MainLoop::MainLoop(Program& p) : p_(p) {
    KeyHandlerTable.fill(&call<&MainLoop::unassignedKey>);
    KeyHandlerTable[KeyCode::ctrlBreak] = &call<&MainLoop::ctrlBreakKey>;
    KeyHandlerTable[KeyCode::ctrl2] = &call<&MainLoop::sendNul>;
    KeyHandlerTable[KeyCode::shiftTab] = &call<&MainLoop::sendBackspace>;
    KeyHandlerTable[KeyCode::altQ] = &call<&MainLoop::dtrHangUp>;
    KeyHandlerTable[KeyCode::altE] = &call<&MainLoop::toggleLocalEcho>;
    KeyHandlerTable[KeyCode::altR] = &call<&MainLoop::reinitialiseKey>;
    KeyHandlerTable[KeyCode::altI] = &call<&MainLoop::columns132Key>;
    KeyHandlerTable[KeyCode::altS] = &call<&MainLoop::scrollBufferKey>;
    KeyHandlerTable[KeyCode::altL] = &call<&MainLoop::toggleKeypadMode>;
    KeyHandlerTable[KeyCode::altX] = &call<&MainLoop::clearXoff>;
    KeyHandlerTable[KeyCode::altC] = &call<&MainLoop::exitKey>;
    KeyHandlerTable[KeyCode::altN] = &call<&MainLoop::toggleDisplayControls>;
    KeyHandlerTable[KeyCode::altM] = &call<&MainLoop::toggleKeepNulDel>;
    KeyHandlerTable[KeyCode::keypadStar] = &call<&MainLoop::sendAsterisk>;
    KeyHandlerTable[KeyCode::del] = &call<&MainLoop::sendDel>;
    KeyHandlerTable[KeyCode::ctrlF7] = &call<&MainLoop::breakKey>;
    KeyHandlerTable[KeyCode::ctrlF8] = &call<&MainLoop::exitKey>;
    KeyHandlerTable[KeyCode::altEquals] = &call<&MainLoop::sendDel>;
    // Reports and answerback.
    KeyHandlerTable[KeyCode::altW] = [](MainLoop& m) { m.p_.reports().terminalOkReport(); };
    KeyHandlerTable[KeyCode::altY] = [](MainLoop& m) { m.p_.printing().printerStatusReport(); };
    KeyHandlerTable[KeyCode::altU] = [](MainLoop& m) { m.p_.reports().deviceAttributesKey(); };
    KeyHandlerTable[KeyCode::altB] = [](MainLoop& m) { m.p_.reports().answerback(); };
    // Printing.
    KeyHandlerTable[KeyCode::altP] = [](MainLoop& m) { m.p_.printing().formFeedKey(); };
    KeyHandlerTable[KeyCode::altA] = [](MainLoop& m) { m.p_.printing().printerControllerOn(); };
    KeyHandlerTable[KeyCode::altD] = [](MainLoop& m) { m.p_.printing().printerControllerOff(); };
    KeyHandlerTable[KeyCode::altG] = [](MainLoop& m) { m.p_.printing().printCursorLine(); };
    KeyHandlerTable[KeyCode::ctrlF5] = [](MainLoop& m) { m.p_.printing().printScreen(); };
    KeyHandlerTable[KeyCode::ctrlF6] = [](MainLoop& m) { m.p_.printing().toggleAutoPrint(); };
    KeyHandlerTable[KeyCode::ctrlPrtSc] = [](MainLoop& m) { m.p_.printing().toggleAutoPrint(); };
    // The cursor keys send the sequence of the current modes.
    for (const uint8_t code : {KeyCode::up, KeyCode::left, KeyCode::right, KeyCode::down})
        KeyHandlerTable[code] = [](MainLoop& m) { m.p_.keyStrings().cursorKey(m.currentKey_); };
    // Functions of other subsystems, through their one entry point each.
    KeyHandlerTable[KeyCode::altT] = [](MainLoop& m) { m.p_.localFunctions().enterGraphicsMode(); };
    KeyHandlerTable[KeyCode::altF] = [](MainLoop& m) { m.p_.localFunctions().dosGateway(false); };
    KeyHandlerTable[KeyCode::ins] = [](MainLoop& m) { m.p_.localFunctions().dosGateway(false); };
    KeyHandlerTable[KeyCode::altH] = [](MainLoop& m) { m.p_.localFunctions().emulatorHelp(); };
    KeyHandlerTable[KeyCode::end] = [](MainLoop& m) { m.p_.localFunctions().emulatorHelp(); };
    KeyHandlerTable[KeyCode::altK] = [](MainLoop& m) { m.p_.localFunctions().runKermit(); };
    KeyHandlerTable[KeyCode::pgDn] = [](MainLoop& m) { m.p_.localFunctions().captureToggle(); };
    KeyHandlerTable[KeyCode::ctrlF3] = [](MainLoop& m) { m.p_.localFunctions().captureToggle(); };
    KeyHandlerTable[KeyCode::pgUp] = [](MainLoop& m) { m.p_.localFunctions().transmitFile(); };
    KeyHandlerTable[KeyCode::ctrlF4] = [](MainLoop& m) { m.p_.localFunctions().transmitFile(); };
    KeyHandlerTable[KeyCode::ctrlF2] = [](MainLoop& m) { m.p_.localFunctions().changeDirectory(); };
    // Beeping until their subsystems arrive: LATER(macros): ALT-O and CTRL-F10 (macro editor),
    // ALT-F1..ALT-F10; LATER(dialer): ALT-Z, ALT-V, F9 and CTRL-F9. ALT-J (the time-stamped
    // log) is the file transfers' own key.
    KeyHandlerTable[KeyCode::ctrlF1] = [](MainLoop& m) { m.p_.setupScreens().runSetup(); };
    KeyHandlerTable[KeyCode::home] = [](MainLoop& m) { m.p_.setupScreens().runSetup(); };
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
        if (scrollBack) scrollBack->holdScreen();
        lastReceivedChar = 0;
        return false;
    }
    const uint8_t b = serial.takeRingByte();
    lastReceivedChar = b & 0x7F;
    p_.video().screenActivity();
    if (capture && p_.modes().captureOn) capture->captureChar(b);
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
    if (p_.um.autoRepeat == OnOff::off) discardWaitingKeys();
    if (p_.modes().keyboardLocked) {
        p_.tones().click();
        return;
    }
    if (s == KeyCode::keypadPlus || s == KeyCode::keypadMinus) {
        extendedKey(s);
        return;
    }
    if (c == bs && s != hKey && p_.um.backspaceKey == BackspaceKey::sendsDel) c = del;
    sendKeyChar(c);
}

void MainLoop::extendedKey(uint8_t k) {
    if (p_.um.autoRepeat == OnOff::off) discardWaitingKeys();
    if (p_.um.emulationMode == EmulationMode::graphics) {
        // LATER(graphics): the graphics mode's own key table.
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
    if (c == cr && capture) capture->stampTime(p_.statusLine().clockText);
    // LATER(graphics): the GIN completion.
    p_.serial().transmitByte(c);
    if (p_.um.newLineMode == OnOff::on && c == cr) p_.serial().transmitByte(lf);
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
    if (p_.um.disconnectChar == DisconnectChar::hangUp) serial.transmitByte(eot);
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
    p_.um.columns132 = Columns132::columns132;
    p_.video().selectTextMode();  // back to 80 columns without the Everex card
}

void MainLoop::scrollBufferKey() {
    p_.um.scrollBuffer = OnOff::on;
    p_.tones().toggleTone();
    if (scrollBack) scrollBack->allocateScrollBuffer();
}

// ALT-L: as ESC = and ESC >.
void MainLoop::toggleKeypadMode() {
    p_.modeSequences().keypadApplicationMode(!p_.modes().keypadApplication);
}

void MainLoop::clearXoff() {
    if (p_.um.flowControl != FlowControl::xonXoff) return;
    p_.serial().xoffReceived = false;
    if (p_.um.emulationMode != EmulationMode::graphics) p_.statusLine().showXoff(false);
}

void MainLoop::exitKey() {
    p_.machine.raiseInterrupt(ctrlBreakInterrupt);
}

void MainLoop::toggleDisplayControls() {
    UserMemory& um = p_.um;
    p_.tones().toggleTone();
    if (um.displayControls == DisplayControls::display) {
        um.displayControls = DisplayControls::interpret;
        um.autoWrap = um.savedAutoWrap;
    } else {
        um.displayControls = DisplayControls::display;
        um.savedAutoWrap = um.autoWrap;
        um.autoWrap = OnOff::on;
    }
}

void MainLoop::toggleKeepNulDel() {
    p_.tones().toggleTone();
    p_.um.keepNulDel = p_.um.keepNulDel ? 0 : 1;
}

void MainLoop::breakKey() {
    if (p_.um.disconnectChar == DisconnectChar::hangUp) p_.serial().transmitByte(eot);
    p_.serial().sendBreak();
}

}  // namespace orvex
