// The graphics mode's drawing: 4014 addresses to pixels, vectors with the line styles and
// write-through, single points, pixels on CGA, Hercules and EGA, the screen clear and the
// alpha text with its two fonts, line wrap and page full.
#pragma once

#include <cstdint>

#include "core/subsystems.h"
#include "tek/tek_state.h"

namespace orvex {

// Where the pixels go: straight into CGA or Hercules memory, or through the EGA's BIOS.
enum class GraphicsSurface : uint8_t { cga, hercules, ega };

class TekDrawing {
  public:
    TekDrawing(pc::Machine& machine, Bios& bios, Dos& dos, UserMemory& um, Tones& tones,
               Printing& printing);

    // Chooses the adapter the pixels go to, with its geometry.
    void useSurface(GraphicsSurface surface);
    GraphicsSurface surface() const { return surface_; }

    void tekToPixel();
    // X and Y of the beam: the least address whose pixel is the beam's, so that tekToPixel
    // brings the beam back to the same pixel.
    void pixelToTek();
    // The same for any pixel: the crosshair's, for its report.
    void pixelToTek(int x, int y, uint16_t& tekX, uint16_t& tekY) const;
    // Bit 0 of value is the pixel; bit 7 asks for exclusive-or instead of replace.
    void writePixel(int x, int y, uint8_t value);
    uint8_t readPixel(int x, int y);
    // Writes back a value readPixel returned (the EGA's colour number as it was).
    void restorePixel(int x, int y, uint8_t saved);
    void drawVector(int x, int y);
    void setPoint();  // one pixel at the beam, whatever the style and mode
    void clearGraphicsScreen();
    void tekAlphaOutput(uint8_t c);
    void drawGlyph(uint8_t c);
    void homeAlphaCursor();

    TekState state;
    GraphicsGeometry geometry = cgaGeometry;

  private:
    uint8_t* rowStart(int row);
    void plotVectorPoint(int x, int y, const uint8_t* pattern, int length, int& element);
    void glyphPixel(int x, int y);
    void pageFull();
    void holdWhileScrollLock();

    pc::Machine& machine_;
    Bios& bios_;
    Dos& dos_;
    UserMemory& um_;
    Tones& tones_;
    Printing& printing_;
    GraphicsSurface surface_ = GraphicsSurface::cga;
    // The adapter row last addressed and the offset of its first byte.
    uint16_t cachedRow_ = 0xFFFF;
    uint16_t cachedOffset_ = 0;
};

}  // namespace orvex
