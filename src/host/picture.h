// The PC's display as pixels: what every frontend that draws pixels (the pictures, a window)
// shows, so that they can never disagree.
//
// Text modes are drawn in the adapter's character cell with the PC font (host/pc_font.h):
//   monochrome (MDA, Hercules, Everex, an EGA in mode 7)  9x14; the ninth column repeats the
//                                                          eighth for C0h..DFh, else it is
//                                                          background (8x14 at 132 columns)
//   CGA and the Everex's colour emulation                  8x8
//   EGA                                                    8x14
//   VGA                                                    8x16
// with the 16 colours, the monochrome attributes (underline, bright, invisible, reverse),
// blink and the cursor in its shape. Graphics pages are drawn at their own resolution: CGA
// 640x200 in the colour select register's foreground, 320x200 in its palette, Hercules
// 720x348, EGA 640x350 in the 16 colours.
//
// The monitor shows every mode at 4:3: aspectFactors() gives the integer factors in each
// direction that bring a mode's picture within 5 % of it (the smallest such pair).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/pc_font.h"
#include "pc/host.h"

namespace orvex::host {

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

// The 16 colours of the CGA, EGA and VGA text modes.
const std::array<Rgb, 16>& pcColours();
// The colour of each pixel value of a graphics view.
std::array<Rgb, 256> graphicsColours(const VideoView& view);
// A monochrome monitor's three levels.
inline constexpr Rgb kMonoOff{0, 0, 0};
inline constexpr Rgb kMonoNormal{0xAA, 0xAA, 0xAA};
inline constexpr Rgb kMonoBright{0xFF, 0xFF, 0xFF};

// Where the display's two blinks are at a moment: blinking characters shown or not, the
// cursor shown or not. The cursor blinks every 8 frames of 60 Hz, characters every 16.
struct BlinkPhase {
    bool characters = true;
    bool cursor = true;
    static BlinkPhase at(uint64_t monotonicMicros);
};

// An RGB picture, row after row from the top.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3
    Rgb at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(x)) *
                              3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

struct CellSize {
    int width = 8;
    int height = 8;
    bool ninthColumn = false;  // the 9-dot cell of the monochrome adapters
};
CellSize cellSize(const VideoView& view);

struct Aspect {
    int x = 1;
    int y = 1;
    bool operator==(const Aspect&) const = default;
};
// For a picture of width x height that a monitor shows at 4:3.
Aspect aspectFactors(int width, int height);
// For the view's mode (a text mode at its full 25 rows).
Aspect aspectFactors(const VideoView& view);

// The view at its own resolution. A blank display is a black picture of its mode's size.
Frame renderView(const VideoView& view, const BlinkPhase& phase, const PcFonts& fonts);
// A graphics view's page at its own resolution (needs no font).
Frame renderPage(const VideoView& view);
// Each pixel repeated a.x times across and a.y times down.
Frame scaleFrame(const Frame& frame, Aspect a);

// The view as the monitor shows it: rendered at its own resolution, then scaled to its aspect.
// The window shows this frame at scale 1, and the pictures are written from it.
Frame monitorFrame(const VideoView& view, const BlinkPhase& phase, const PcFonts& fonts);

// The view as the monitor shows it (monitorFrame), into a PNG file.
// False with the file and the reason (also when the PC fonts cannot be read).
bool writePicture(const std::filesystem::path& path, const VideoView& view, const BlinkPhase& phase,
                  std::string& error);

// Writes the view into a new orvex-YYYYMMDD-HHMMSS.png in dir (the current directory when
// empty; -2, -3 ... added where the name is taken) and returns what to tell the user:
// "Picture written: PATH" or "No picture: REASON".
std::string writeStampedPicture(const std::filesystem::path& dir, const VideoView& view,
                                const BlinkPhase& phase);

}  // namespace orvex::host
