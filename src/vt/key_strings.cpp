#include "vt/key_strings.h"

#include "core/program.h"

namespace orvex {

namespace {

constexpr uint8_t vt52 = 0;
constexpr uint8_t graphicsMode = 1;

// Every entry "none": each extended key runs its local command. The seven built-in tables of
// the key encodings replace it with the next work.
const KeyStringTable NoStrings{};

}  // namespace

KeyStrings::KeyStrings(Program& p) : p_(p), active_(&NoStrings) {}

void KeyStrings::selectKeyTable() {
    // The graphics mode keeps its own emulationMode; it returns through this call afterwards.
    if (p_.um.emulationMode != graphicsMode) p_.um.emulationMode = p_.um.ansiMode == vt52 ? 2 : 0;
    active_ = &NoStrings;
}

void KeyStrings::redefine(uint8_t, uint8_t, const char*) {}

void KeyStrings::cursorKey(uint8_t) {}

}  // namespace orvex
