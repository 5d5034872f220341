// The display adapters' registers and what the user's monitor shows.
//
// The monochrome side (MDA, Hercules, Everex Edge) answers at 3B4h..3BFh and shows B000h; the
// colour side (CGA, EGA, VGA) answers at 3D4h..3DDh and shows B800h. EGA and VGA pixel modes
// are drawn through the BIOS dot services into a pixel frame of their own.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pc/host.h"
#include "pc/machine.h"

namespace orvex::pc {

inline constexpr uint16_t monoSegment = 0xB000;
inline constexpr uint16_t colourSegment = 0xB800;

struct Crtc {
    std::array<uint8_t, 18> regs{};
    uint8_t index = 0;
    uint8_t read() const { return index < regs.size() ? regs[index] : 0xFF; }
    void write(uint8_t v) {
        if (index < regs.size()) regs[index] = v;
    }
};

class Video {
  public:
    Video(VideoAdapter adapter, const uint8_t* memory);

    VideoAdapter adapter() const { return adapter_; }
    bool hasMono() const;
    bool hasColour() const;
    bool isEga() const { return adapter_ == VideoAdapter::ega || adapter_ == VideoAdapter::vga; }
    bool isVga() const { return adapter_ == VideoAdapter::vga; }
    bool hasHerculesGraphics() const {
        return adapter_ == VideoAdapter::hercules || adapter_ == VideoAdapter::everex;
    }

    // Ports 3B0h..3DFh. False when no adapter answers there (reads float to FFh).
    bool read(uint16_t port, uint8_t& value);
    bool write(uint16_t port, uint8_t value);

    Crtc& monoCrtc() { return mono_; }
    Crtc& colourCrtc() { return colour_; }
    // The CRTC a BIOS port word (3B4h or 3D4h) selects; the Everex card has only one.
    Crtc& crtcAt(uint16_t port) {
        if (adapter_ == VideoAdapter::everex) return mono_;
        return port == 0x3B4 ? mono_ : colour_;
    }
    void setMonoMode(uint8_t v) { monoMode_ = v; }
    void setColourMode(uint8_t v) { colourMode_ = v; }
    uint8_t monoMode() const { return monoMode_; }
    uint8_t colourMode() const { return colourMode_; }
    void setEverexMode(uint8_t v) { everexMode_ = v; }
    uint8_t everexMode() const { return everexMode_; }

    // EGA/VGA pixel modes (0Dh..12h): the frame the dot services read and write.
    void setPixelMode(int width, int height);
    void clearPixelMode() { pixelWidth_ = pixelHeight_ = 0; }
    bool inPixelMode() const { return pixelWidth_ > 0; }
    int pixelWidth() const { return pixelWidth_; }
    int pixelHeight() const { return pixelHeight_; }
    uint8_t* pixelAt(int x, int y) {
        return &pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(pixelWidth_) +
                        static_cast<std::size_t>(x)];
    }

    // What the monitor shows now. Text cells point into the machine's memory.
    host::VideoView view();

  private:
    void viewMonoText(host::VideoView& v, int columns);
    void viewColourText(host::VideoView& v, uint8_t modeRegister);
    void viewHercules(host::VideoView& v);
    void viewCga(host::VideoView& v);
    void viewPixelMode(host::VideoView& v);
    void cursorFromBios(host::VideoView& v, int cellHeight);
    bool monoPort(uint16_t port) const;
    bool colourPort(uint16_t port) const;

    VideoAdapter adapter_;
    const uint8_t* memory_;
    Crtc mono_;
    Crtc colour_;
    uint8_t monoMode_ = 0;
    uint8_t colourMode_ = 0;
    uint8_t colourSelect_ = 0;
    uint8_t herculesConfig_ = 0;
    uint8_t everexMode_ = 0x02;
    uint8_t monoStatus_ = 0;
    uint8_t colourStatus_ = 0;
    int pixelWidth_ = 0;
    int pixelHeight_ = 0;
    std::vector<uint8_t> pixels_;   // EGA/VGA frame
    std::vector<uint8_t> picture_;  // CGA and Hercules pixels unpacked for the view
    // What picture_ was unpacked from: the page's bytes and its layout (-1: nothing yet).
    std::vector<uint8_t> pictureSource_;
    int pictureLayout_ = -1;

    // True when picture_ already shows these bytes in this layout; otherwise notes them as
    // what picture_ is about to be unpacked from. A program that sits waiting shows the same
    // page many times a second, and unpacking it each time is most of what a wait costs.
    bool pictureCurrent(const uint8_t* page, std::size_t bytes, int layout);
};

}  // namespace orvex::pc
