// The PC keyboard as the BIOS reports it: codes of the keys a terminal can send, and the
// names the script uses for them. Shared by the terminal's key decoder and the script, so a
// key named in a script is exactly the key the decoder makes of the terminal's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "pc/host.h"

namespace orvex::host::keys {

// What pressing a key does: put a keystroke in the buffer, or toggle lock bits of the
// shift state (the lock keys put nothing in the buffer).
struct KeyAction {
    enum class Type : uint8_t { stroke, toggleLocks };
    Type type = Type::stroke;
    uint16_t code = 0;  // stroke: scan << 8 | character
    uint8_t locks = 0;  // toggleLocks: shift:: bits
    bool operator==(const KeyAction&) const = default;

    static KeyAction stroke(uint16_t c) { return {Type::stroke, c, 0}; }
    static KeyAction toggle(uint8_t bits) { return {Type::toggleLocks, 0, bits}; }
};

// The keys beyond the typewriter keys, as the terminal reports them.
// clang-format off
enum class Special : uint8_t {
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
    up, down, left, right, home, end, pageUp, pageDown, insert, del, keypadCentre,
    count
};
// clang-format on

// Modifiers held with a key. Alt wins over Ctrl and Ctrl over Shift, as in the BIOS.
struct Modifiers {
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
};

// The action of a special key with modifiers; nullopt where the BIOS gives nothing.
//
// A terminal cannot send the lock keys, Ctrl-Break or PrtSc, so function keys stand in:
//   F12        Scroll Lock
//   Shift-F12  Num Lock
//   Ctrl-F12   Caps Lock
//   F11        Ctrl-Break (keystroke 0000h)
//   Shift-F11  CTRL-PrtSc (7200h)
std::optional<KeyAction> specialKey(Special key, Modifiers mods);

// A typewriter key's keystroke for character c (00h..7Fh, US layout): 'a' 1E61h, 'A' 1E41h,
// Ctrl-A (01h) 1E01h, CR 1C0Dh (Enter), LF 1C0Ah (Ctrl-Enter), 08h 2308h (Ctrl-H), 7Fh 0E08h
// (Backspace), ESC 011Bh, NUL 0300h (Ctrl-2).
uint16_t asciiKey(uint8_t c);
// Alt held with the key of character c: ALT-C 2E00h, ALT-1 7800h, ALT-= 8300h.
std::optional<uint16_t> altKey(uint8_t c);
// The scan code of the key that types c (0 for none).
uint8_t scanOf(uint8_t c);

// Ctrl held with the key of character c (US layout): Ctrl-A 1E01h, Ctrl-2 0300h, Ctrl-6 071Eh,
// Ctrl-- 0C1Fh, Ctrl-[ 1A1Bh, Ctrl-] 1B1Dh, Ctrl-\ 2B1Ch; nullopt where the BIOS gives nothing.
std::optional<uint16_t> ctrlKey(uint8_t c);

// The keys of the numeric keypad, apart from the main keyboard's.
// clang-format off
enum class Keypad : uint8_t {
    d0, d1, d2, d3, d4, d5, d6, d7, d8, d9, period, plus, minus, star, slash, enter,
    count
};
// clang-format on
// A keypad key's keystroke. The digits and the period give their character under Num Lock
// (Shift reverses it), else the editing key printed on them (Home 4700h, Ins 5200h, Del
// 5300h, with Ctrl and Alt as the editing keys give them); + is 4E2Bh, - 4A2Dh, * 372Ah,
// / 352Fh, Enter 1C0Dh (Ctrl 1C0Ah). Alt with a digit builds a character code (see the
// frontends), so it gives nothing here.
std::optional<uint16_t> keypadKey(Keypad key, Modifiers mods, bool numLock);

// F11 and F12 of the enhanced keyboard, where a frontend has them: F11 8500h, Shift 8700h,
// Ctrl 8900h, Alt 8B00h; F12 8600h, 8800h, 8A00h, 8C00h.
uint16_t enhancedFunctionKey(bool f12, Modifiers mods);

// The key a script names: "F1", "S-F1", "C-F8", "A-F10", "Up", "C-Left", "PgDn", "Enter",
// "C-Enter", "Esc", "Tab", "S-Tab", "Backspace", "Space", "A-C", "C-A", "A-=", "KP+",
// "C-PrtSc", "Break", "ScrollLock", "NumLock", "CapsLock", or a code as "0x6500".
// Names are case-insensitive.
std::optional<KeyAction> keyForName(std::string_view name);

}  // namespace orvex::host::keys
