/*
 * Builds the ten default macro lines in memory, leaving each definition to the function that
 * empties a single one.
 */
#include "macros/macro_table.h"

#include <algorithm>
#include <string>

namespace orvex {

namespace {
constexpr uint8_t can = 0x18;
}

void clearMacroDefinition(MacroTable& table, int n) {
    auto& d = table[static_cast<size_t>(n)].definition;
    d.fill(' ');
    // Set after the fill, which would overwrite it.
    d[0] = can;
}

MacroTable defaultMacroTable() {
    MacroTable table{};
    for (int n = 0; n < 10; ++n) {
        MacroEntry& e = table[static_cast<size_t>(n)];
        e.label.fill('-');
        const std::string name = "ALT-F" + std::to_string(n + 1);
        // The name replaces the leading dashes: ALT-F1 leaves 14 of the 20, ALT-F10 leaves 13.
        std::copy(name.begin(), name.end(), e.label.begin());
        clearMacroDefinition(table, n);
        e.lineEnd = {0x0D, 0x0A};
    }
    return table;
}

}  // namespace orvex
