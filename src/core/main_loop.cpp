#include "core/main_loop.h"

#include <utility>

#include "core/key_codes.h"
#include "core/pcapi.h"
#include "core/setup_screens.h"
#include "core/status_line.h"
#include "core/tones.h"
#include "core/user_memory.h"
#include "display/printer.h"
#include "display/scroll_back.h"
#include "display/video.h"
#include "pc/bios_data_area.h"
#include "pc/host.h"
#include "pc/machine.h"
#include "serial/serial_driver.h"
#include "tek/tek_terminal.h"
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
constexpr uint8_t esc = 0x1B;
constexpr uint8_t del = 0x7F;

constexpr uint8_t ctrlBreakInterrupt = 0x23;

// Scan codes that decide how a character key is sent. CTRL-H gives 08h with the H key's scan
// code (that of ALT-H), Backspace with its own.
constexpr uint8_t hKey = KeyCode::altH;
}  // namespace

MainLoop::MainLoop(pc::Machine& machine, Dos& dos, Bios& bios, UserMemory& um, TerminalModes& modes,
                   Tones& tones, SerialDriver& serial, Parser& parser, StatusLine& statusLine,
                   Video& video, KeyStrings& keyStrings, ModeSequences& modeSequences,
                   Reports& reports, Printing& printing, LocalFunctions& localFunctions,
                   SetupScreens& setupScreens, std::function<void()> reinitialise)
    : machine_(machine),
      dos_(dos),
      bios_(bios),
      um_(um),
      modes_(modes),
      tones_(tones),
      serial_(serial),
      parser_(parser),
      statusLine_(statusLine),
      video_(video),
      keyStrings_(keyStrings),
      modeSequences_(modeSequences),
      reports_(reports),
      printing_(printing),
      localFunctions_(localFunctions),
      setupScreens_(setupScreens),
      reinitialise_(std::move(reinitialise)) {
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
    KeyHandlerTable[KeyCode::altW] = [](MainLoop& m) { m.reports_.terminalOkReport(); };
    KeyHandlerTable[KeyCode::altY] = [](MainLoop& m) { m.printing_.printerStatusReport(); };
    KeyHandlerTable[KeyCode::altU] = [](MainLoop& m) { m.reports_.deviceAttributesKey(); };
    KeyHandlerTable[KeyCode::altB] = [](MainLoop& m) { m.reports_.answerback(); };
    // Printing.
    KeyHandlerTable[KeyCode::altP] = [](MainLoop& m) { m.printing_.formFeedKey(); };
    KeyHandlerTable[KeyCode::altA] = [](MainLoop& m) { m.printing_.printerControllerOn(); };
    KeyHandlerTable[KeyCode::altD] = [](MainLoop& m) { m.printing_.printerControllerOff(); };
    KeyHandlerTable[KeyCode::altG] = [](MainLoop& m) { m.printing_.printCursorLine(); };
    KeyHandlerTable[KeyCode::ctrlF5] = [](MainLoop& m) { m.printing_.printScreen(); };
    KeyHandlerTable[KeyCode::ctrlF6] = [](MainLoop& m) { m.printing_.toggleAutoPrint(); };
    KeyHandlerTable[KeyCode::ctrlPrtSc] = [](MainLoop& m) { m.printing_.toggleAutoPrint(); };
    // The cursor keys send the sequence of the current modes.
    for (const uint8_t code : {KeyCode::up, KeyCode::left, KeyCode::right, KeyCode::down})
        KeyHandlerTable[code] = [](MainLoop& m) { m.keyStrings_.cursorKey(m.currentKey_); };
    // Functions of other subsystems, through their one entry point each.
    KeyHandlerTable[KeyCode::altT] = [](MainLoop& m) { m.localFunctions_.enterGraphicsMode(); };
    KeyHandlerTable[KeyCode::altF] = [](MainLoop& m) { m.localFunctions_.dosGateway(false); };
    KeyHandlerTable[KeyCode::ins] = [](MainLoop& m) { m.localFunctions_.dosGateway(false); };
    KeyHandlerTable[KeyCode::altH] = [](MainLoop& m) { m.localFunctions_.emulatorHelp(); };
    KeyHandlerTable[KeyCode::end] = [](MainLoop& m) { m.localFunctions_.emulatorHelp(); };
    KeyHandlerTable[KeyCode::altK] = [](MainLoop& m) { m.localFunctions_.runKermit(); };
    KeyHandlerTable[KeyCode::pgDn] = [](MainLoop& m) { m.localFunctions_.captureToggle(); };
    KeyHandlerTable[KeyCode::ctrlF3] = [](MainLoop& m) { m.localFunctions_.captureToggle(); };
    KeyHandlerTable[KeyCode::pgUp] = [](MainLoop& m) { m.localFunctions_.transmitFile(); };
    KeyHandlerTable[KeyCode::ctrlF4] = [](MainLoop& m) { m.localFunctions_.transmitFile(); };
    KeyHandlerTable[KeyCode::ctrlF2] = [](MainLoop& m) { m.localFunctions_.changeDirectory(); };
    // The dialing directory puts in its own keys (ALT-Z, ALT-V, F9 and CTRL-F9), MacroKeys
    // ALT-O, CTRL-F10 and ALT-F1..ALT-F10, and the file transfers ALT-J (the time-stamped log),
    // when they are installed.
    KeyHandlerTable[KeyCode::ctrlF1] = [](MainLoop& m) { m.setupScreens_.runSetup(); };
    KeyHandlerTable[KeyCode::home] = [](MainLoop& m) { m.setupScreens_.runSetup(); };
}

void MainLoop::mainLoop() {
    for (;;) {
        // Up to five turns of the receive service, and the keyboard as soon as the ring is
        // empty: what arrives after that waits for the next pass.
        bool received = false;
        for (int i = 0; i < 5 && serviceReceive(); ++i) received = true;
        // Nothing arrived and no key waits: let the machine sleep until the next event.
        if (!received && !bios_.peekKey()) {
            dos_.releaseTimeSlice();
            continue;
        }
        pollKeyboard();
        if (reinitialiseRequested_) {
            reinitialiseRequested_ = false;
            reinitialise_();
        }
    }
}

bool MainLoop::serviceReceive(bool oneAtATime) {
    modes_.formFeedSeen = false;
    SerialDriver& serial = serial_;
    if (serial.ring.empty()) {
        statusLine_.idleUpdate();
        if (scrollBack) scrollBack->holdScreen();
        lastReceivedChar = 0;
        return false;
    }
    // A capture in progress takes every byte on its own: the run path does not write the file.
    const bool capturing = capture && modes_.captureOn;
    if (!oneAtATime && !capturing) {
        // The first byte tells which of the ways at once may take it: a run only from a plain
        // character, a line end only from CR (nothing is taken when a way declines).
        const uint8_t first = serial.ring.buffer[serial.ring.tail];
        const bool plain = plainCharacter(first);
        // Text and its attribute changes from a plain character or an ESC, written straight
        // into video memory; a run alone where that declines.
        const bool direct = um_.fastScreen == OnOff::on;
        uint8_t last = direct && (plain || first == esc) ? parser_.receiveText() : 0;
        if (last == 0 && plain) last = parser_.receiveRun();
        // A whole sequence or a line end at once, unless Scroll Lock holds the screen after
        // each byte, and the text after it, unless a handler started a capture.
        if (last == 0 &&
            (machine_.peek(pc::bda::segment, pc::bda::shiftState) & host::shift::scrollLock) == 0) {
            last = parser_.receiveSequence();
            if (last == 0 && first == '\r') last = parser_.receiveLineEnd();
            if (last != 0 && !(capture && modes_.captureOn)) {
                uint8_t more = direct ? parser_.receiveText() : 0;
                if (more == 0) more = parser_.receiveRun();
                if (more != 0) last = more;
            }
        }
        if (last != 0) {
            lastReceivedChar = last;
            video_.screenActivity();
            return true;
        }
    }
    const uint8_t b = serial.takeRingByte();
    lastReceivedChar = b & 0x7F;
    video_.screenActivity();
    if (capture && modes_.captureOn) capture->captureChar(b);
    parser_.receive(b);
    return true;
}

void MainLoop::discardWaitingKeys() {
    while (bios_.peekKey()) bios_.readKey();
}

void MainLoop::pollKeyboard() {
    if (!bios_.peekKey()) return;
    video_.screenActivity();
    const uint16_t key = bios_.readKey();
    uint8_t c = static_cast<uint8_t>(key & 0xFF);
    const uint8_t s = static_cast<uint8_t>(key >> 8);
    if (c == 0) {
        extendedKey(s);
        return;
    }
    if (um_.autoRepeat == OnOff::off) discardWaitingKeys();
    if (modes_.keyboardLocked) {
        tones_.click();
        return;
    }
    if (s == KeyCode::keypadPlus || s == KeyCode::keypadMinus) {
        extendedKey(s);
        return;
    }
    if (c == bs && s != hKey && um_.backspaceKey == BackspaceKey::sendsDel) c = del;
    sendKeyChar(c);
}

void MainLoop::extendedKey(uint8_t k) {
    if (um_.autoRepeat == OnOff::off) discardWaitingKeys();
    if (um_.emulationMode == EmulationMode::graphics) {
        if (graphics)
            graphics->graphicsKey(k);
        else
            tones_.errorBeep();
        return;
    }
    if (k >= KeyHandlerTable.size()) {
        tones_.errorBeep();
        return;
    }
    const KeyStringEntry& entry = keyStrings_.activeKeyStrings()[k];
    switch (entry.kind) {
        case KeyStringEntry::Kind::none:
            currentKey_ = k;
            KeyHandlerTable[k](*this);
            break;
        case KeyStringEntry::Kind::refused:
            tones_.errorBeep();
            break;
        case KeyStringEntry::Kind::string:
            if (modes_.keyboardLocked) {
                tones_.click();
                break;
            }
            // Sent as they are: no LF after a CR and no time stamp.
            for (const char* t = entry.text; t && *t; ++t) {
                serial_.transmitByte(static_cast<uint8_t>(*t));
            }
            break;
    }
}

void MainLoop::sendKeyChar(uint8_t c) {
    if (c == cr && capture) capture->stampTime(statusLine_.clockText);
    serial_.transmitByte(c);
    if (um_.newLineMode == OnOff::on && c == cr) serial_.transmitByte(lf);
    // A waiting GIN is completed by a key typed in the graphics mode only: the crosshair is
    // never drawn into a text screen.
    if (graphics && um_.emulationMode == EmulationMode::graphics && graphics->ginWaiting())
        graphics->ginKeyReport();
}

// ---- Local commands. ----

void MainLoop::unassignedKey() {
    tones_.errorBeep();
}

void MainLoop::ctrlBreakKey() {
    dos_.directConsoleInput();  // drains what the break left in DOS's input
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
    SerialDriver& serial = serial_;
    if (um_.disconnectChar == DisconnectChar::hangUp) serial.transmitByte(eot);
    tones_.click();
    serial.toggleDtr();
    serial.toggleRts();
    tones_.waitHundredths(50);
    serial.toggleDtr();
    serial.toggleRts();
    tones_.click();
}

void MainLoop::toggleLocalEcho() {
    um_.localEcho = um_.localEcho ? 0 : 1;
}

// ALT-R: the loop itself runs start-up steps 22 to 27 again once this key is done.
void MainLoop::reinitialiseKey() {
    reinitialiseRequested_ = true;
}

void MainLoop::columns132Key() {
    um_.columns132 = Columns132::columns132;
    video_.selectTextMode();  // back to 80 columns without the Everex card
}

void MainLoop::scrollBufferKey() {
    um_.scrollBuffer = OnOff::on;
    tones_.toggleTone();
    if (scrollBack) scrollBack->allocateScrollBuffer();
}

// ALT-L: as ESC = and ESC >.
void MainLoop::toggleKeypadMode() {
    modeSequences_.keypadApplicationMode(!modes_.keypadApplication);
}

void MainLoop::clearXoff() {
    if (um_.flowControl != FlowControl::xonXoff) return;
    serial_.xoffReceived = false;
    if (um_.emulationMode != EmulationMode::graphics) statusLine_.showXoff(false);
}

void MainLoop::exitKey() {
    machine_.raiseInterrupt(ctrlBreakInterrupt);
}

void MainLoop::toggleDisplayControls() {
    orvex::toggleDisplayControls(um_, tones_);
}

void toggleDisplayControls(UserMemory& um, Tones& tones) {
    tones.toggleTone();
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
    tones_.toggleTone();
    um_.keepNulDel = um_.keepNulDel ? 0 : 1;
}

void MainLoop::breakKey() {
    if (um_.disconnectChar == DisconnectChar::hangUp) serial_.transmitByte(eot);
    serial_.sendBreak();
}

}  // namespace orvex
