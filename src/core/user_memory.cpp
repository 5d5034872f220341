#include "core/user_memory.h"

#include <algorithm>
#include <cstring>

namespace orvex {

// Options 0-39 of a new params.dat, in SETUP B order.
const std::array<uint8_t, 40> GeneralDefaults = {
    1, 1, 0, 0, 0, 0,    1, 1, 0, 0,  // privateEscapes .. autoWrap
    0, 0, 1, 1, 0, 0,    0, 0, 1, 1,  // newLineMode .. operatingSystem
    0, 1, 0, 0, 1, 0xFF, 1, 0, 0, 0,  // linePrinter .. displayControls
    0, 0, 0, 1, 0, 1,    0, 0, 0, 4,  // columns132 .. irqNumber
};

// The highest value SETUP B lets each option take; "Reserved" cannot be toggled.
const std::array<uint8_t, 40> OptionLimits = {
    2, 1, 1, 1, 1, 1, 2, 2, 1, 1,  // privateEscapes .. autoWrap
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // newLineMode .. operatingSystem
    7, 1, 1, 5, 1, 0, 1, 1, 1, 1,  // linePrinter .. displayControls
    1, 1, 1, 1, 1, 2, 1, 1, 1, 7,  // columns132 .. irqNumber
};

namespace {
constexpr std::array<uint8_t, 132> makeDefaultTabStops() {
    std::array<uint8_t, 132> t{};
    for (std::size_t c = 8; c <= 128; c += 8) t[c] = 0xFF;
    return t;
}
}  // namespace

const std::array<uint8_t, 132> DefaultTabStops = makeDefaultTabStops();

UserMemory builtInUserMemory() {
    UserMemory um;
    std::memset(um.bytes(), 0, userMemorySize);
    std::copy(GeneralDefaults.begin(), GeneralDefaults.end(), um.bytes());
    um.answerbackDelimiter = '.';
    std::fill(std::begin(um.answerbackText), std::end(um.answerbackText), uint8_t{'.'});
    std::copy(DefaultTabStops.begin(), DefaultTabStops.end(), um.tabStops);
    um.lineSettings = LineSettings::builtIn;  // 2400, no parity, one stop bit, eight bits
    um.emulationMode = EmulationMode::ansi;
    um.recordVersion = RecordVersion::current;
    um.turnaroundChar = '$';
    um.currentAttr = Attr::normal;
    um.currentAltAttr = Attr::reverse;
    um.normalAttr = Attr::normal;
    um.reverseAttr = Attr::reverse;
    um.statusAttr = Attr::reverse;
    um.statusAltAttr = Attr::normal;
    um.herculesConfig = OnOff::on;
    um.selectedEntry = 0;
    return um;
}

}  // namespace orvex
