// The main loop, the receive service and the keyboard dispatch.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "core/key_codes.h"

namespace orvex {

class Program;
class ScrollBack;
class Capture;

class MainLoop {
  public:
    explicit MainLoop(Program& p);

    [[noreturn]] void mainLoop();
    // One byte from the ring to the parser, or the idle work when the ring is empty.
    // Returns false when it found the ring empty.
    bool serviceReceive();
    void pollKeyboard();
    void sendKeyChar(uint8_t c);
    // ALT-N, and the host's CSI ? 23 l: displayControls toggles, autoWrap forced and restored.
    void toggleDisplayControls();

    // The last character received, on seven bits. LATER(macros): read by the command strings.
    uint8_t lastReceivedChar = 0;
    // The Scroll Lock hold of the idle work, and ALT-S (set by ScrollBack::install).
    ScrollBack* scrollBack = nullptr;
    // The capture file of every received byte, ALT-J's log (set by FileTransfer::install).
    Capture* capture = nullptr;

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

    Program& p_;
    bool reinitialiseRequested_ = false;
    uint8_t currentKey_ = 0;  // the extended code of the key whose local command runs
};

}  // namespace orvex
