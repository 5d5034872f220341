// Modes (SM, RM), graphic rendition with colour, character-set designation, keypad modes,
// the switches between ANSI and VT52, the LEDs and the reset to initial state.
#pragma once

#include <cstdint>

namespace orvex {

class Program;
class Parser;

class ModeSequences {
  public:
    explicit ModeSequences(Program& p);
    void install(Parser& parser);

    // The reset that RIS and SETUP share: line settings, character sets, keypad and origin
    // modes, attributes, margins, printing modes, keyboard lock, answerback and the rest.
    void resetTerminalState();
    // DECKPAM / DECKPNM as ESC = and ESC > do them (the indicator at row 24, column 40
    // included); the keyboard's keypad toggle uses the same two actions.
    void keypadApplicationMode(bool on);

  private:
    Program& p_;
};

}  // namespace orvex
