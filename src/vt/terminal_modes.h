// Terminal modes that several subsystems read: keyboard lock, keypad mode, LEDs, printing
// flags and the last status code reported to the host.
#pragma once

#include <array>
#include <cstdint>

namespace orvex {

class TerminalModes {
  public:
    bool keyboardLocked = false;
    bool keypadApplication = false;     // DECKPAM
    bool cursorKeyApplication = false;  // DECCKM
    uint8_t ledState = 0;               // bits 0-3: L1..L4
    bool autoPrint = false;
    bool printerController = false;
    // A received FF made the last line feed: auto print sends the FF itself instead.
    bool formFeedSeen = false;
    bool captureOn = false;  // a capture file is open (file-transfer subsystem)
    uint8_t lastStatusCode = 0;
    uint8_t lastStatusDetail = 0;
    // A DOS buffered-input line: capacity (80), length, then the text and its CR.
    std::array<uint8_t, 82> HostTextBuffer{80};
    bool hostTextReady = false;
};

}  // namespace orvex
