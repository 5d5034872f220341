// The PC keyboard from a window's key events: what the window frontend's keys become.
//
// A pure object: key presses, releases and text (SDL's scan codes, key codes and the text a
// layout produces) go in, BIOS keystrokes (scan << 8 | char) come out, and the BIOS shift
// state (0040:0017) is kept as the PC keeps it:
//   Shift, Ctrl, Alt        held (Right and Left Shift apart)
//   Caps, Num, Scroll Lock  toggled by their keys; Insert toggled by Ins
// What the PC gets:
//   typewriter keys         the layout's text: ASCII with its key's scan code ('a' 1E61h),
//                           Caps Lock and Shift deciding the case of letters as the BIOS
//                           does; other characters as their code page 437 code with scan
//                           code 0 ('ä' 0084h), '?' where code page 437 has none
//   Ctrl, Alt + a key       as the BIOS gives them (Ctrl-A 1E01h, ALT-C 2E00h, ALT-1 7800h)
//   F1..F10, editing keys   with Shift, Ctrl, Alt (host/keys_table.h); F12 8600h and its
//                           shifts, and F11 with Shift, Ctrl or Alt, as an enhanced
//                           keyboard gives them
//   the keypad              apart from the main keys: + 4E2Bh (main + 0D2Bh), - 4A2Dh,
//                           * 372Ah, / 352Fh, Enter 1C0Dh, the digits under Num Lock
//   Alt + keypad digits     the character of that code (mod 256) when Alt is let go
//   Ctrl-Break              Ctrl with Pause or Scroll Lock: 0000h
//   CTRL-PrtSc              Ctrl with Print Screen: 7200h
// Keys the window keeps for itself (the program never reads them):
//   F11 (alone)             full screen on and off
//   Shift-Ins               paste (so does the middle mouse button)
//   ALT-F12                 a picture of the window (as the terminal frontend's)
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "pc/host.h"

namespace orvex::host {

// One event of the window's keyboard, in SDL's numbers (SDL_Scancode, SDL_Keycode).
struct WindowKeyEvent {
    enum class Kind : uint8_t { press, release, text };
    Kind kind = Kind::press;
    int scancode = 0;
    int32_t keycode = 0;
    bool repeat = false;  // the key's own repeat while it is held
    std::string text;     // UTF-8, for Kind::text
};

// The keystrokes that type a text (pasted): ASCII with its key's scan code, other characters
// as their code page 437 code with scan code 0, '?' where it has none; a line end (CR, LF or
// CR LF) is Enter, a tab Tab; other control characters are dropped.
std::vector<uint16_t> keystrokesForText(const std::string& utf8);

class WindowKeys {
  public:
    enum class Command : uint8_t { none, fullScreen, paste, picture };

    // Keystrokes go to keys(); a key the window keeps is returned.
    Command feed(const WindowKeyEvent& event);
    // The events of one batch have all been fed: a key held back in case text followed it
    // (Right Alt, which is AltGr on many layouts) is settled now.
    void endOfBatch();
    // The window lost the keyboard: keys held are let go (their releases will not come).
    void releaseAll();

    std::optional<KeyStroke> next();
    bool hasKeys() const { return !keys_.empty(); }
    uint8_t shiftState() const { return static_cast<uint8_t>(held_ | toggles_); }

  private:
    void press(const WindowKeyEvent& event);
    void release(const WindowKeyEvent& event);
    void text(const std::string& utf8);
    void push(uint16_t code) { keys_.push_back(KeyStroke{code}); }
    void updateHeld();

    uint8_t held_ = 0;  // shift::rightShift, leftShift, ctrl, alt
    bool leftCtrl_ = false, rightCtrl_ = false, leftAlt_ = false, rightAlt_ = false;
    uint8_t toggles_ = 0;    // shift::scrollLock, numLock, capsLock, insert
    bool skipText_ = false;  // the text of the last key press is already a keystroke
    std::optional<uint16_t> heldBack_;
    std::optional<int> altCode_;  // the code typed so far with Alt on the keypad
    std::deque<KeyStroke> keys_;
};

}  // namespace orvex::host
