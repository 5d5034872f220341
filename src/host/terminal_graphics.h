// A graphics page on a character terminal: as a sixel image where the terminal can show one,
// otherwise in Unicode Braille characters (2 by 4 dots to a cell).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/picture.h"

namespace orvex::host {

// The largest width x height of square pixels that fits in maxWidth x maxHeight and has the
// 4:3 aspect of a monitor.
struct FitSize {
    int width = 0;
    int height = 0;
};
FitSize fitMonitor(int maxWidth, int maxHeight);

// The frame resampled to width x height (nearest pixel).
Frame resampleFrame(const Frame& frame, int width, int height);

// One terminal cell of Braille: the dots (bit 0 dot 1 .. bit 7 dot 8, the code point is
// U+2800 + dots) and the PC colour (0..15) drawn with.
struct BrailleCell {
    uint8_t dots = 0;
    uint8_t colour = 7;
    bool operator==(const BrailleCell&) const = default;
};
// The page fitted into columns x rows cells at 4:3 (its dots are square: a cell is twice as
// tall as wide), centred; a dot is set where any pixel it covers is not the background (the
// colour of pixel index 0). The cell's colour is the PC colour most of its set pixels have.
// Returns rows * columns cells, row after row.
std::vector<BrailleCell> brailleCells(const VideoView& page, int columns, int rows);

// The Braille dot of the PC's arrangement: dots 1-3 and 7 down the left column, 4-6 and 8
// down the right. Bit for the dot at (x 0..1, y 0..3).
uint8_t brailleBit(int x, int y);

// The frame as a sixel image (DCS q ... ST), its colours as a palette of their own; rows of
// transparent pixels are none (every pixel of the frame is drawn).
std::string encodeSixel(const Frame& frame);

// The PC colour (0..15) nearest to an RGB colour.
uint8_t nearestPcColour(Rgb c);

// What the terminal's answer to DA (CSI c) says: ESC [ ? 6 2 ; 4 ; ... c lists 4 (sixel)
// among its attributes.
bool daAnswerHasSixel(const std::string& answer);

}  // namespace orvex::host
