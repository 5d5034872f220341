// The strings that extended keys send to the host, by BIOS key code 00h..84h.
#pragma once

#include <array>
#include <cstdint>

namespace orvex {

class Program;

// One entry of a key-string table: none (the local command applies), refused (errorBeep), or
// a NUL-terminated string to send.
struct KeyStringEntry {
    enum class Kind : uint8_t { none, refused, string };
    Kind kind = Kind::none;
    const char* text = nullptr;
};
using KeyStringTable = std::array<KeyStringEntry, 133>;

class KeyStrings {
  public:
    explicit KeyStrings(Program& p);
    // Chooses the table in force from ansiMode, the keypad mode, operatingSystem and
    // editorSupport, and sets emulationMode to 0 or 2 to match.
    void selectKeyTable();
    const KeyStringTable& activeKeyStrings() const { return *active_; }

  private:
    Program& p_;
    const KeyStringTable* active_;
};

}  // namespace orvex
