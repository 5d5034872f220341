// The two alpha fonts of the graphics mode, for the codes 20h..7Fh in code order, and a
// hollow box (unknownGlyph) for codes outside them.
//
// The 8 by 8 font (character sizes 1 and 2): 8 bytes a glyph, the bottom row first, bit 7 the
// leftmost column. Glyphs stand on row 1 and use columns 0..6; descenders use row 0.
// The 6 by 6 font (sizes 3 and 4): 6 bytes a glyph, the top row first, bits 6..1 the six
// columns from the left. Lower case shows as the capitals.
#pragma once

#include <array>
#include <cstdint>

namespace orvex {

inline constexpr int fontGlyphs = 96;
inline constexpr int unknownGlyph = fontGlyphs;

extern const std::array<std::array<uint8_t, 8>, fontGlyphs + 1> largeFont;
extern const std::array<std::array<uint8_t, 6>, fontGlyphs + 1> smallFont;

}  // namespace orvex
