// The ten macro definitions of ALT-F1 to ALT-F10, held for the whole run in the layout of
// macro.dat (one 72-byte line per key).
#pragma once

#include <array>
#include <cstdint>

namespace orvex {

struct MacroEntry {
    std::array<uint8_t, 20> label;       // "ALT-F1--------------" .. "ALT-F10-------------"
    std::array<uint8_t, 50> definition;  // a new definition is CAN followed by 49 spaces
    std::array<uint8_t, 2> lineEnd;      // CR LF
};
static_assert(sizeof(MacroEntry) == 72);

using MacroTable = std::array<MacroEntry, 10>;

// The table of a new macro.dat: the labels, empty definitions, CR LF.
MacroTable defaultMacroTable();
// Makes definition n (0..9) empty: CAN and 49 spaces.
void clearMacroDefinition(MacroTable& table, int n);

}  // namespace orvex
