// The state of the graphics (Tektronix 4014) emulation and the geometry of the adapter it
// draws on.
#pragma once

#include <cstdint>

namespace orvex {

// The pixel geometry of one graphics adapter. Y scale is 4095 x maxY / 3119, so that the top
// of the 4014 screen (Y = 3119) lands on the last or second-last row.
struct GraphicsGeometry {
    uint16_t videoSegment = 0xB800;
    uint16_t width = 640;
    uint16_t height = 200;
    uint16_t maxX = 639;
    uint16_t maxY = 199;
    uint16_t yScale = 261;
};

inline constexpr GraphicsGeometry cgaGeometry{0xB800, 640, 200, 639, 199, 261};
inline constexpr GraphicsGeometry herculesGeometry{0xB000, 720, 348, 719, 347, 455};
inline constexpr GraphicsGeometry egaGeometry{0xA000, 640, 350, 639, 349, 458};

// Plot sub-modes.
namespace PlotMode {
inline constexpr uint8_t vector = 0;        // GS
inline constexpr uint8_t point = 1;         // FS
inline constexpr uint8_t incremental = 2;   // RS
inline constexpr uint8_t specialPoint = 3;  // ESC FS
}  // namespace PlotMode

// Drawing modes of the vector drawing.
namespace DrawMode {
inline constexpr uint8_t move = 0;
inline constexpr uint8_t draw = 1;
inline constexpr uint8_t exclusiveOr = 4;
}  // namespace DrawMode

inline constexpr uint8_t statusAlpha = 0x21;  // "!"
inline constexpr uint8_t statusGraph = 0x29;  // ")"

// The six receive states; each has its 128-entry table.
enum class TekTableId : uint8_t { alpha, address, increment, intensity, bypass, escape };

struct TekState {
    TekTableId currentTable = TekTableId::alpha;
    TekTableId returnTable = TekTableId::alpha;
    uint8_t bypass = 0;
    uint8_t gin = 0;
    uint8_t dark = 0;
    uint8_t penDown = 0;
    uint8_t suppressCr = 0;
    uint8_t suppressLf = 0;
    // The address bytes as received; each keeps its last value.
    uint8_t hiY = 0, extra = 0, loY = 0, hiX = 0, loX = 0;
    uint8_t loYSeen = 0;
    uint8_t hiYSeen = 0;
    // The 12-bit address.
    uint16_t x = 0, y = 0;
    // Pixels, y counted upward from the bottom row: the beam is the alpha cursor and the end
    // of the last address; the pen is where the next vector starts.
    int16_t beamX = 0, beamY = 0;
    int16_t penX = 0, penY = 0;
    uint8_t plotMode = PlotMode::vector;
    uint8_t status = statusAlpha;
    // Bits 0..2: line style; bits 3..4: normal (0), defocused (1), write-through (2).
    uint8_t vectorMode = 0x60;
    uint8_t intensity = 0x77;
    uint8_t charSize = 1;
    uint16_t cellWidth = 8;
    uint16_t cellHeight = 8;
    uint8_t drawingColour = 7;
    uint8_t drawingMode = DrawMode::move;
    uint8_t startupBoxShown = 0;
    // Taken on entry, given back on leaving.
    uint8_t savedAutoWrap = 0;
    uint8_t savedFastScreen = 0;
    uint8_t savedDirectVideo = 0;
    uint8_t savedKeepNulDel = 0;
    uint8_t savedCursorRow = 0, savedCursorColumn = 0;
    // The GIN crosshair.
    int16_t crossX = 0, crossY = 0;
    uint16_t halfArmWidth = 10, halfArmHeight = 3;
    uint8_t crossShown = 0;
    uint8_t crossFast = 0;
    int16_t crossStep = 0;
    uint16_t savedCentrePixel = 0;
};

}  // namespace orvex
