// The main loop, the receive service and the keyboard dispatch.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "core/key_codes.h"
#include "core/subsystems.h"

namespace orvex {

// ALT-N's action, which the host's CSI ? 23 l shares: displayControls toggles (with the toggle
// tone), autoWrap forced on and restored.
void toggleDisplayControls(UserMemory& um, Tones& tones);

class MainLoop {
  public:
    // The main loop does two jobs: the receive service, which needs the ring, the parser and the
    // status line, and the keyboard dispatch, whose key table reaches every subsystem that has a
    // key. reinitialise runs start-up steps 22 to 27 again (ALT-R); start-up is built on the
    // main loop, so the wiring hands it over as a function.
    MainLoop(pc::Machine& machine, Dos& dos, Bios& bios, UserMemory& um, TerminalModes& modes,
             Tones& tones, SerialDriver& serial, Parser& parser, StatusLine& statusLine,
             Video& video, KeyStrings& keyStrings, ModeSequences& modeSequences, Reports& reports,
             Printing& printing, LocalFunctions& localFunctions, SetupScreens& setupScreens,
             std::function<void()> reinitialise);

    [[noreturn]] void mainLoop();
    // What the ring holds to the parser: a run of plain characters at once where it can, else
    // one byte (always one with oneAtATime: a wait for a host's character must see each of
    // them as the last received); the idle work when the ring is empty. Returns false when it
    // found the ring empty.
    bool serviceReceive(bool oneAtATime = false);
    void pollKeyboard();
    void sendKeyChar(uint8_t c);
    // ALT-N, and the host's CSI ? 23 l: displayControls toggles, autoWrap forced and restored.
    void toggleDisplayControls();

    // The last character received, on seven bits; a command string's handshake waits on it.
    uint8_t lastReceivedChar = 0;
    // The Scroll Lock hold of the idle work, and ALT-S (set by ScrollBack::install).
    ScrollBack* scrollBack = nullptr;
    // ALT-Z, ALT-V, F9 and CTRL-F9 (set by DialingDirectory::install).
    DialingDirectory* dialer = nullptr;
    // The macro keys and the macro editor's two keys (set by MacroKeys::install).
    MacroKeys* macroKeys = nullptr;
    // The capture file of every received byte, ALT-J's log (set by FileTransfer::install).
    Capture* capture = nullptr;
    // The graphics mode's key table and GIN (set by TekTerminal::install).
    TekTerminal* graphics = nullptr;

    // Local commands by BIOS extended key code 00h..84h.
    using KeyHandler = void (*)(MainLoop& m);
    std::array<KeyHandler, KeyCode::last + 1> KeyHandlerTable{};

  private:
    template <void (MainLoop::*F)()>
    static void call(MainLoop& m) {
        (m.*F)();
    }
    void discardWaitingKeys();
    void extendedKey(uint8_t k);

    // Local commands of KeyHandlerTable.
    void unassignedKey();
    void ctrlBreakKey();
    void sendNul();
    void sendBackspace();
    void sendAsterisk();
    void sendDel();
    void dtrHangUp();
    void toggleLocalEcho();
    void reinitialiseKey();
    void columns132Key();
    void scrollBufferKey();
    void toggleKeypadMode();
    void clearXoff();
    void exitKey();
    void toggleKeepNulDel();
    void breakKey();

    pc::Machine& machine_;
    Dos& dos_;
    Bios& bios_;
    UserMemory& um_;
    TerminalModes& modes_;
    Tones& tones_;
    SerialDriver& serial_;
    Parser& parser_;
    StatusLine& statusLine_;
    Video& video_;
    KeyStrings& keyStrings_;
    ModeSequences& modeSequences_;
    Reports& reports_;
    Printing& printing_;
    LocalFunctions& localFunctions_;
    SetupScreens& setupScreens_;
    std::function<void()> reinitialise_;
    bool reinitialiseRequested_ = false;
    uint8_t currentKey_ = 0;  // the extended code of the key whose local command runs
};

}  // namespace orvex
