#include "tek/tek_drawing.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/bios_data.h"
#include "core/key_codes.h"
#include "core/pcapi.h"
#include "core/tones.h"
#include "core/user_memory.h"
#include "display/printer.h"
#include "pc/machine.h"
#include "tek/tek_fonts.h"

namespace orvex {

namespace {

constexpr uint8_t exclusiveOrFlag = 0x80;
constexpr uint8_t egaMode = 0x10;
constexpr uint16_t cgaBytes = 0x4000;
constexpr uint16_t herculesBytes = 0x8000;
constexpr uint8_t f2Key = 0x3C;

// One element per plotted point; the sequence repeats along the vector.
struct LineStyle {
    std::array<uint8_t, 10> elements;
    int length;
};
constexpr std::array<LineStyle, 8> lineStyles{{
    {{1}, 1},                              // solid
    {{1, 1, 0, 0}, 4},                     // dotted
    {{1, 1, 1, 1, 0, 0, 1, 1, 0, 0}, 10},  // dot-dashed
    {{1, 1, 1, 1, 0, 0}, 6},               // short-dashed
    {{1, 1, 1, 1, 1, 1, 0, 0, 0}, 9},      // long-dashed
    {{1}, 1},
    {{1}, 1},
    {{1}, 1},
}};

}  // namespace

TekDrawing::TekDrawing(pc::Machine& machine, Bios& bios, Dos& dos, UserMemory& um, Tones& tones,
                       Printing& printing)
    : machine_(machine), bios_(bios), dos_(dos), um_(um), tones_(tones), printing_(printing) {}

void TekDrawing::useSurface(GraphicsSurface surface) {
    surface_ = surface;
    switch (surface) {
        case GraphicsSurface::cga:
            geometry = cgaGeometry;
            break;
        case GraphicsSurface::hercules:
            geometry = herculesGeometry;
            break;
        case GraphicsSurface::ega:
            geometry = egaGeometry;
            break;
    }
    cachedRow_ = 0xFFFF;
}

// 32-bit products, quotients truncated.
void TekDrawing::tekToPixel() {
    state.beamX = static_cast<int16_t>(uint32_t{state.x} * geometry.maxX / 4095u);
    state.beamY = static_cast<int16_t>(uint32_t{state.y} * geometry.yScale / 4095u);
}

// Rounded up: a truncated quotient is an address whose own pixel is one lower whenever the
// division is not exact, so a GIN started at the alpha cursor would report the row below it
// (from the home line on CGA, Y 2996 instead of 3013).
void TekDrawing::pixelToTek(int x, int y, uint16_t& tekX, uint16_t& tekY) const {
    const auto up = [](int32_t pixel, int32_t scale) {
        return static_cast<uint16_t>(pixel >= 0 ? (pixel * 4095 + scale - 1) / scale
                                                : pixel * 4095 / scale);
    };
    tekX = up(x, geometry.maxX);
    tekY = up(y, geometry.yScale);
}

void TekDrawing::pixelToTek() {
    pixelToTek(state.beamX, state.beamY, state.x, state.y);
}

// CGA rows interleave in two banks of 2000h, Hercules rows in four.
uint8_t* TekDrawing::rowStart(int row) {
    if (row != cachedRow_) {
        cachedRow_ = static_cast<uint16_t>(row);
        cachedOffset_ = surface_ == GraphicsSurface::hercules
                            ? static_cast<uint16_t>((row / 4) * 90 + 0x2000 * (row % 4))
                            : static_cast<uint16_t>((row / 2) * 80 + 0x2000 * (row % 2));
    }
    return machine_.memory(geometry.videoSegment, cachedOffset_);
}

void TekDrawing::writePixel(int x, int y, uint8_t value) {
    if (x < 0 || y < 0 || x > geometry.maxX || y > geometry.maxY) return;
    const int row = geometry.maxY - y;
    if (surface_ == GraphicsSurface::ega) {
        // The pixel takes the drawing colour, or colour 0 for an off element; exclusive-or
        // inverts the drawing colour's planes, so a second pass restores the pixel.
        const auto colour = static_cast<uint8_t>(state.drawingColour & 7);
        if (value & exclusiveOrFlag) {
            if (value & 1)
                bios_.writeDot(static_cast<uint16_t>(x), static_cast<uint16_t>(row),
                               static_cast<uint8_t>(colour | exclusiveOrFlag));
            return;
        }
        bios_.writeDot(static_cast<uint16_t>(x), static_cast<uint16_t>(row), value ? colour : 0);
        return;
    }
    uint8_t& b = rowStart(row)[x / 8];
    const auto mask = static_cast<uint8_t>(0x80 >> (x % 8));
    if (value & exclusiveOrFlag) {
        if (value & 1) b ^= mask;
    } else if (value & 1) {
        b |= mask;
    } else {
        b = static_cast<uint8_t>(b & ~mask);
    }
}

uint8_t TekDrawing::readPixel(int x, int y) {
    if (x < 0 || y < 0 || x > geometry.maxX || y > geometry.maxY) return 0;
    const int row = geometry.maxY - y;
    if (surface_ == GraphicsSurface::ega)
        return bios_.readDot(static_cast<uint16_t>(x), static_cast<uint16_t>(row));
    return (rowStart(row)[x / 8] >> (7 - x % 8)) & 1;
}

void TekDrawing::restorePixel(int x, int y, uint8_t saved) {
    if (surface_ != GraphicsSurface::ega) {
        writePixel(x, y, saved);
        return;
    }
    if (x < 0 || y < 0 || x > geometry.maxX || y > geometry.maxY) return;
    bios_.writeDot(static_cast<uint16_t>(x), static_cast<uint16_t>(geometry.maxY - y), saved);
}

void TekDrawing::plotVectorPoint(int x, int y, const uint8_t* pattern, int length, int& element) {
    uint8_t value = state.drawingColour ? pattern[element] : 0;
    element = (element + 1) % length;
    if (state.drawingMode == DrawMode::exclusiveOr) value |= exclusiveOrFlag;
    writePixel(x, y, value);
}

void TekDrawing::drawVector(int x1, int y1) {
    const LineStyle& style = lineStyles[state.vectorMode & 7];
    int element = 0;
    if (state.drawingMode == DrawMode::move) {
        state.penX = static_cast<int16_t>(x1);
        state.penY = static_cast<int16_t>(y1);
        holdWhileScrollLock();
        return;
    }
    int x = state.penX;
    int y = state.penY;
    const int stepX = x1 >= x ? 1 : -1;
    const int stepY = y1 >= y ? 1 : -1;
    const auto deltaX = static_cast<uint16_t>(std::abs(x1 - x));
    const auto deltaY = static_cast<uint16_t>(std::abs(y1 - y));
    if (deltaX > deltaY) {
        auto error = static_cast<uint16_t>(deltaX / 2);
        plotVectorPoint(x, y, style.elements.data(), style.length, element);
        for (int i = 0; i < deltaX; ++i) {
            error = static_cast<uint16_t>(error + deltaY);
            if (error >= deltaX) {
                y += stepY;
                error = static_cast<uint16_t>(error - deltaX);
            }
            x += stepX;
            plotVectorPoint(x, y, style.elements.data(), style.length, element);
        }
    } else {
        if (deltaY == 0) {
            holdWhileScrollLock();  // zero length: nothing drawn, the pen stays
            return;
        }
        auto error = static_cast<uint16_t>(deltaY / 2);
        plotVectorPoint(x, y, style.elements.data(), style.length, element);
        for (int i = 0; i < deltaY; ++i) {
            error = static_cast<uint16_t>(error + deltaX);
            if (error >= deltaY) {
                x += stepX;
                error = static_cast<uint16_t>(error - deltaY);
            }
            y += stepY;
            plotVectorPoint(x, y, style.elements.data(), style.length, element);
        }
    }
    state.penX = static_cast<int16_t>(x);
    state.penY = static_cast<int16_t>(y);
    holdWhileScrollLock();
}

// Scroll Lock stops a drawing between two vectors.
void TekDrawing::holdWhileScrollLock() {
    while (bios_.shiftState() & host::shift::scrollLock) dos_.releaseTimeSlice();
}

void TekDrawing::setPoint() {
    writePixel(state.beamX, state.beamY, 1);
}

void TekDrawing::clearGraphicsScreen() {
    switch (surface_) {
        case GraphicsSurface::ega:
            bios_.setVideoMode(egaMode);
            break;
        case GraphicsSurface::cga:
            std::fill_n(machine_.memory(geometry.videoSegment, 0), cgaBytes, uint8_t{0});
            break;
        case GraphicsSurface::hercules:
            std::fill_n(machine_.memory(geometry.videoSegment, 0), herculesBytes, uint8_t{0});
            break;
    }
}

void TekDrawing::homeAlphaCursor() {
    state.beamX = 0;
    state.beamY = static_cast<int16_t>(geometry.height - state.cellHeight);
    pixelToTek();
}

void TekDrawing::glyphPixel(int x, int y) {
    if (x < 0 || y < 0 || x > geometry.maxX || y > geometry.maxY) return;
    if (surface_ == GraphicsSurface::ega) {
        bios_.writeDot(static_cast<uint16_t>(x), static_cast<uint16_t>(geometry.maxY - y),
                       static_cast<uint8_t>(state.drawingColour & 7));
        return;
    }
    writePixel(x, y, state.drawingColour ? 1 : 0);
}

void TekDrawing::drawGlyph(uint8_t c) {
    const int index = (c >= 0x20 && c <= 0x7F) ? c - 0x20 : unknownGlyph;
    if (state.charSize <= 2) {
        const auto& glyph = largeFont[static_cast<std::size_t>(index)];
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 8; ++k)
                if (glyph[static_cast<std::size_t>(i)] & (0x80 >> k))
                    glyphPixel(state.beamX + k, state.beamY + i);
        return;
    }
    const auto& glyph = smallFont[static_cast<std::size_t>(index)];
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 6; ++k)
            if (glyph[static_cast<std::size_t>(5 - i)] & (0x40 >> k))
                glyphPixel(state.beamX + k, state.beamY + i);
}

void TekDrawing::tekAlphaOutput(uint8_t c) {
    auto lineFeed = [&] {
        state.beamY = static_cast<int16_t>(state.beamY - state.cellHeight);
        if (state.beamY < 0) pageFull();
    };
    if (c >= 0x20) {
        drawGlyph(c);
        state.beamX = static_cast<int16_t>(state.beamX + state.cellWidth);
        if (state.beamX > geometry.maxX) {
            state.beamX = 0;
            lineFeed();
        }
    } else if (c == '\r') {
        state.beamX = 0;
    } else if (c == '\n') {
        lineFeed();
    } else if (c == '\b') {
        if (state.beamX <= 0) return;
        state.beamX = static_cast<int16_t>(std::max(0, state.beamX - state.cellWidth));
    } else if (c == 0x07) {
        tones_.errorBeep();
        return;
    }
    pixelToTek();
}

// The beam went below the bottom line. With "4014 Page Full" off the beam goes back to the
// top line and the picture stays, as on the storage tube: plotting programs end their labels
// with a line feed, and one at the bottom must not erase the plot. Otherwise the page is
// printed or the horn waits for the PAGE key, and the page is erased. Nothing else runs while
// the horn waits: received characters stay in the ring.
void TekDrawing::pageFull() {
    if (um_.tekPageFull != OnOff::on) {
        homeAlphaCursor();
        return;
    }
    if (um_.tekAutoprint == OnOff::on) {
        printing_.makeCopy();
    } else {
        tones_.toggleTone();
        for (;;) {
            const std::optional<uint16_t> key = bios_.peekKey();
            if (!key) {
                dos_.releaseTimeSlice();
                continue;
            }
            if ((*key & 0xFF) != 0) {
                bios_.readKey();  // a character key only sounds the horn again
                tones_.toggleTone();
                continue;
            }
            // F2 (PAGE) is used up here; any other such key acts after the erase.
            if ((*key >> 8) == f2Key) bios_.readKey();
            break;
        }
    }
    clearGraphicsScreen();
    homeAlphaCursor();
}

}  // namespace orvex
