// The BIOS's character font for the graphics modes: 8 by 8 cells for the codes 20h..7Eh, the
// top row first, bit 7 the leftmost pixel. Characters stand on row 6 with descenders in row 7.
// Other codes show as a hollow box (NUL as a blank).
#pragma once

#include <array>
#include <cstdint>

namespace orvex::pc {

const std::array<uint8_t, 8>& romGlyph(uint8_t code);

}  // namespace orvex::pc
