// The strings that extended keys send to the host, by BIOS key code 00h..84h.
#pragma once

#include <array>
#include <cstdint>

#include "core/key_codes.h"
#include "core/subsystems.h"

namespace orvex {

// One entry of a key-string table: none (the local command applies), refused (errorBeep), or
// a NUL-terminated string to send.
struct KeyStringEntry {
    enum class Kind : uint8_t { none, refused, string };
    Kind kind = Kind::none;
    const char* text = nullptr;
};
using KeyStringTable = std::array<KeyStringEntry, KeyCode::last + 1>;

class KeyStrings {
  public:
    // The seven tables, in the order of their columns in the key chart.
    enum Table : uint8_t {
        AnsiKeys,       // ANSI mode, numeric keypad
        Vt52Keys,       // VT52 mode, numeric keypad
        VmsEdtKeys,     // ANSI keypad application: VMS with EDT
        VmsEveKeys,     // VMS with EVE
        UnixViKeys,     // unix with vi
        UnixEmacsKeys,  // unix with Emacs
        Vt52AltKeys,    // VT52 alternate keypad
        tableCount
    };

    KeyStrings(UserMemory& um, TerminalModes& modes, Tones& tones, SerialDriver& serial);
    // Chooses the table in force from ansiMode, the keypad mode, operatingSystem and
    // editorSupport, and sets emulationMode to 0 or 2 to match.
    void selectKeyTable();
    const KeyStringTable& activeKeyStrings() const { return tables_[active_]; }
    Table activeTable() const { return active_; }

    // The host's key programming: table number 1 AnsiKeys, 2 Vt52Keys, 3 VmsEdtKeys,
    // 4 UnixViKeys, 5 Vt52AltKeys, 6 VmsEveKeys, 7 UnixEmacsKeys; code 00h..84h. The text
    // (NUL-terminated) must live until the program ends. Returns false, changing nothing, for
    // a table number or code out of range or a missing text.
    bool redefine(uint8_t tableNumber, uint8_t code, const char* text);
    // The cursor keys' local function (Up 48h, Down 50h, Right 4Dh, Left 4Bh): the sequence
    // for the current modes, or a click while the keyboard is locked.
    void cursorKey(uint8_t code);

  private:
    UserMemory& um_;
    TerminalModes& modes_;
    Tones& tones_;
    SerialDriver& serial_;
    // This program's own copies: the host's redefinitions last until the program ends.
    std::array<KeyStringTable, tableCount> tables_;
    Table active_ = AnsiKeys;
};

}  // namespace orvex
