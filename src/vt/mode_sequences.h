// Modes (SM, RM), graphic rendition with colour, character-set designation, keypad modes,
// the switches between ANSI and VT52, the LEDs and the reset to initial state.
#pragma once

#include <cstdint>

#include "core/subsystems.h"

namespace orvex {

class ModeSequences {
  public:
    // Twelve collaborators: the modes are one family, but the reset to initial state reaches
    // nearly everything (settings, key tables, video, reports); it could become a subsystem
    // of its own.
    ModeSequences(Bios& bios, UserMemory& um, TerminalModes& modes, const StartupState& state,
                  Screen& screen, StatusLine& statusLine, Video& video, SerialDriver& serial,
                  KeyStrings& keyStrings, Reports& reports, Settings& settings,
                  LocalFunctions& localFunctions);
    void install(Parser& parser);

    // The reset that RIS and SETUP share: line settings, character sets, keypad and origin
    // modes, attributes, margins, printing modes, keyboard lock, answerback and the rest.
    void resetTerminalState();
    // DECKPAM / DECKPNM as ESC = and ESC > do them (the indicator at row 24, column 40
    // included); the keyboard's keypad toggle uses the same two actions.
    void keypadApplicationMode(bool on);

    // The handlers of the final tables.
    void setMode(const Sequence& s, bool set);       // CSI ... h and CSI ... l
    void selectGraphicRendition(const Sequence& s);  // CSI ... m
    void loadLeds(const Sequence& s);                // CSI ... q
    void designateCharacterSet(const Sequence& s,
                               uint8_t set);  // ESC ( and ESC ) with the final A, B or 0
    void resetToInitialState();               // ESC c
    void vt52KeypadNumeric();                 // VT52 ESC >
    void vt52GraphicsSet(bool on);            // VT52 ESC F and ESC G
    void enterAnsiMode();                     // VT52 ESC <

    // The selected host's parameters, recalled by the reset (set by DialingDirectory::install).
    DialingDirectory* dialer = nullptr;

  private:
    // One ANSI or DEC private mode number of SM or RM.
    void setAnsiMode(uint8_t n, bool set);
    void setDecPrivateMode(uint8_t n, bool set);
    void enterVt52Mode();
    void screenMode(bool light);
    void keypadMode(bool on, bool cursorKeysFollow);
    void recallSettings();
    bool monochromeDisplay() const;
    uint8_t defaultSet() const;  // US ASCII, or UK when the "Character Set" setting says UK

    Bios& bios_;
    UserMemory& um_;
    TerminalModes& modes_;
    const StartupState& state_;
    Screen& screen_;
    StatusLine& statusLine_;
    Video& video_;
    SerialDriver& serial_;
    KeyStrings& keyStrings_;
    Reports& reports_;
    Settings& settings_;
    LocalFunctions& localFunctions_;
};

}  // namespace orvex
