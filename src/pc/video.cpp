/*
 * Models the display cards' I/O ports and works out from them what the monitor shows. Port
 * accesses mostly just store or return register values; view() later combines the mode registers,
 * the BIOS data area and video memory into a description for the host. Text views point straight
 * into the machine's memory, while Hercules and CGA graphics are unpacked into picture_, one byte
 * per pixel, and reused as long as the source bytes and layout stay the same. The pointers in a
 * view therefore refer to storage that later writes or later views can change.
 */
#include "pc/video.h"

#include <cstring>

namespace orvex::pc {

namespace {
// A real-mode segment counts 16-byte units, so 0xB800 becomes 0xB8000.
constexpr uint32_t linear(uint16_t segment) {
    return uint32_t{segment} << 4;
}
constexpr uint8_t modeGraphics = 0x02;
constexpr uint8_t modeEnable = 0x08;
constexpr uint8_t modeHiRes640 = 0x10;  // CGA 640 by 200
constexpr uint8_t modeBlink = 0x20;
constexpr uint8_t herculesPage1 = 0x80;
constexpr uint8_t everexMono132 = 0x06;
constexpr uint8_t everexColour = 0x00;
}  // namespace

Video::Video(VideoAdapter adapter, const uint8_t* memory) : adapter_(adapter), memory_(memory) {}

bool Video::hasMono() const {
    return adapter_ == VideoAdapter::mda || adapter_ == VideoAdapter::hercules ||
           adapter_ == VideoAdapter::everex || adapter_ == VideoAdapter::mdaCga;
}

// The Everex card is left out although it answers at the colour ports; colourPort() admits it
// separately. With mdaCga both this and hasMono() hold, and view() has to pick a side.
bool Video::hasColour() const {
    return adapter_ == VideoAdapter::cga || adapter_ == VideoAdapter::mdaCga || isEga();
}

// EGA and VGA move their CRTC to 3B4h in the monochrome mode; the Everex card answers at both
// places with its one set of registers.
bool Video::monoPort(uint16_t port) const {
    return port >= 0x3B0 && port <= 0x3BF && (hasMono() || isEga());
}

bool Video::colourPort(uint16_t port) const {
    return port >= 0x3D0 && port <= 0x3DF && (hasColour() || adapter_ == VideoAdapter::everex);
}

// Returns false, leaving value untouched, when the port belongs to no range the adapter claims.
// Within a claimed range, ports that have no readable register give 0xFF. In the CRTC block even
// ports return the index and odd ports the register it selects, so the pairs repeat through the
// first eight ports.
bool Video::read(uint16_t port, uint8_t& value) {
    const bool everex = adapter_ == VideoAdapter::everex;
    if (monoPort(port)) {
        if (port <= 0x3B7) {
            value = (port & 1) ? mono_.read() : mono_.index;
        } else if (port == 0x3BA) {
            monoStatus_ ^= 0x89;  // retrace and sync bits change between reads
            value = monoStatus_;
        } else if (port == 0x3B8) {
            value = monoMode_;
        } else if (port == 0x3BD && everex) {
            value = everexMode_;
        } else {
            value = 0xFF;
        }
        return true;
    }
    if (colourPort(port)) {
        // The Everex card's single CRTC lives in mono_, so an index set at 3B4h is also the one
        // used at 3D5h.
        Crtc& crtc = everex ? mono_ : colour_;
        if (port <= 0x3D7) {
            value = (port & 1) ? crtc.read() : crtc.index;
        } else if (port == 0x3DA) {
            colourStatus_ ^= 0x09;  // vertical retrace (bit 3) and display enable (bit 0)
            value = colourStatus_;
        } else if (port == 0x3D8) {
            value = everex ? monoMode_ : colourMode_;
        } else if (port == 0x3D9) {
            value = colourSelect_;
        } else if (port == 0x3DD && everex) {
            value = everexMode_;
        } else {
            value = 0xFF;
        }
        return true;
    }
    if (isEga() && port >= 0x3C0 && port <= 0x3CF) {
        value = 0;
        return true;
    }
    return false;
}

// The result says whether the adapter claims the port, not whether anything was stored: a write to
// the status port 3BAh, for instance, is dropped but still returns true.
bool Video::write(uint16_t port, uint8_t value) {
    const bool everex = adapter_ == VideoAdapter::everex;
    if (monoPort(port)) {
        if (port <= 0x3B7) {
            if (port & 1)
                mono_.write(value);
            else
                mono_.index = value;
        } else if (port == 0x3B8) {
            monoMode_ = value;
        } else if (port == 0x3BF) {
            herculesConfig_ = value;
        } else if (port == 0x3BD && everex) {
            everexMode_ = value;
        }
        return true;
    }
    if (colourPort(port)) {
        Crtc& crtc = everex ? mono_ : colour_;
        if (port <= 0x3D7) {
            if (port & 1)
                crtc.write(value);
            else
                crtc.index = value;
        } else if (port == 0x3D8) {
            (everex ? monoMode_ : colourMode_) = value;
        } else if (port == 0x3D9) {
            colourSelect_ = value;
        } else if (port == 0x3DD && everex) {
            everexMode_ = value;
        }
        return true;
    }
    return isEga() && port >= 0x3C0 && port <= 0x3CF;  // palette and sequencer: accepted
}

// Clears the picture even when the size is unchanged. The buffer may be reallocated, so a pixel
// pointer from an earlier view must not be used afterwards.
void Video::setPixelMode(int width, int height) {
    pixelWidth_ = width;
    pixelHeight_ = height;
    pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
}

host::VideoView Video::view() {
    host::VideoView v;
    // The BIOS data area starts at 0x400 and keeps the current video mode at offset 49h.
    const uint8_t biosMode = memory_[0x449];
    const bool monoEnabled = (monoMode_ & modeEnable) != 0;
    const bool colourEnabled = (colourMode_ & modeEnable) != 0;
    auto monoSide = [&] {
        if (!monoEnabled) {
            v.kind = host::VideoView::Kind::blank;
        } else if (hasHerculesGraphics() && (monoMode_ & modeGraphics)) {
            viewHercules(v);
        } else {
            viewMonoText(v, 80);
        }
    };
    auto colourSide = [&] {
        if (!colourEnabled) {
            v.kind = host::VideoView::Kind::blank;
        } else if (colourMode_ & modeGraphics) {
            viewCga(v);
        } else {
            viewColourText(v, colourMode_);
        }
    };
    using Card = host::VideoView::Card;
    switch (adapter_) {
        case VideoAdapter::mda:
            v.card = Card::mda;
            break;
        case VideoAdapter::hercules:
            v.card = Card::hercules;
            break;
        case VideoAdapter::everex:
            v.card = Card::everex;
            break;
        case VideoAdapter::cga:
            v.card = Card::cga;
            break;
        case VideoAdapter::ega:
            v.card = Card::ega;
            break;
        case VideoAdapter::vga:
            v.card = Card::vga;
            break;
        case VideoAdapter::mdaCga:
            // Bits 4 and 5 of the BIOS equipment byte give the initial display, where 3 means
            // monochrome: 0x30 selects the MDA and 0x20 the CGA. The same test picks the side to
            // draw below, so the two must agree.
            v.card = ((memory_[0x410] >> 4) & 3) != 3 ? Card::cga : Card::mda;
            break;
    }
    // Graphics pixels hold colour numbers rather than colours, so the host gets this register
    // along with them.
    v.colourSelect = colourSelect_;
    switch (adapter_) {
        case VideoAdapter::mda:
        case VideoAdapter::hercules:
            monoSide();
            break;
        case VideoAdapter::everex:
            // The enable bit comes first, then graphics, and only then the card's own mode
            // register: 0x00 is colour text, 0x06 is 132 columns, and other values fall back to
            // 80-column monochrome text.
            if (!monoEnabled) {
                v.kind = host::VideoView::Kind::blank;
            } else if (monoMode_ & modeGraphics) {
                viewHercules(v);
            } else if (everexMode_ == everexColour) {
                viewColourText(v, monoMode_);  // the card's one mode register, seen at 3D8h too
            } else {
                viewMonoText(v, everexMode_ == everexMono132 ? 132 : 80);
            }
            break;
        case VideoAdapter::cga:
            colourSide();
            break;
        case VideoAdapter::ega:
        case VideoAdapter::vga:
            // BIOS mode 7 is monochrome text, so the monochrome enable bit decides about blanking.
            // The other modes go by the colour side's enable bit, and pixel modes must be caught
            // before colourSide(), which would decode CGA memory instead.
            if (biosMode == 7) {
                if (monoEnabled)
                    viewMonoText(v, 80);
                else
                    v.kind = host::VideoView::Kind::blank;
            } else if (inPixelMode()) {
                if (colourEnabled)
                    viewPixelMode(v);
                else
                    v.kind = host::VideoView::Kind::blank;
            } else {
                colourSide();
            }
            break;
        case VideoAdapter::mdaCga: {
            // One monitor to show: the one the BIOS is pointed at. The program points it at
            // the colour one only to draw graphics there, or when it was started from it.
            const bool biosOnColour = ((memory_[0x410] >> 4) & 3) != 3;
            if (biosOnColour)
                colourSide();
            else
                monoSide();
            break;
        }
    }
    return v;
}

void Video::viewMonoText(host::VideoView& v, int columns) {
    v.kind = host::VideoView::Kind::text;
    v.cells = memory_ + linear(monoSegment);
    v.columns = columns;
    v.rows = 25;
    v.monochrome = true;
    v.blinkEnabled = (monoMode_ & modeBlink) != 0;
    // Must follow the assignments of columns and rows, since the cursor's visibility is tested
    // against them.
    cursorFromBios(v, 14);
}

void Video::viewColourText(host::VideoView& v, uint8_t modeRegister) {
    v.kind = host::VideoView::Kind::text;
    v.cells = memory_ + linear(colourSegment);
    // Bit 0 of the CGA mode register selects 80 columns.
    v.columns = (modeRegister & 0x01) ? 80 : 40;
    v.rows = 25;
    v.monochrome = false;
    v.blinkEnabled = (modeRegister & modeBlink) != 0;
    // An EGA or VGA draws its text in taller cells. A shape set in the CGA's 8 lines is
    // stretched over the cell by the BIOS, so it keeps its place in an 8-line cell; a taller
    // one is an EGA shape (000Ch, 0B0Ch) and counts in the EGA's 14 lines, below which
    // 0F0Fh still hides the cursor.
    const bool egaShape = isEga() && (memory_[0x460] & 0x1F) > 7;
    cursorFromBios(v, egaShape ? 14 : 8);
}

// Takes the position from the first page's entry in the BIOS data area and the shape from the word
// at 0x460, low byte first. Shape 0607h thus reads as end 7 and start 6, visible in an 8-line
// cell, while 2000h has bit 5 set in its start byte and is hidden. Start and end are reported even
// when the cursor is not visible.
void Video::cursorFromBios(host::VideoView& v, int cellHeight) {
    v.cursorColumn = memory_[0x450];
    v.cursorRow = memory_[0x451];
    const uint8_t end = memory_[0x460];
    const uint8_t start = memory_[0x461];
    v.cellHeight = cellHeight;
    v.cursorStart = start & 0x1F;
    v.cursorEnd = end & 0x1F;
    // Bit 5 of the start line turns the cursor off; so does a start past the end or below
    // the cell (0F0Fh on an 8-line cell).
    v.cursorVisible = !(start & 0x20) && v.cursorStart <= v.cursorEnd &&
                      v.cursorStart < cellHeight && v.cursorRow < v.rows &&
                      v.cursorColumn < v.columns;
}

// A false result has already recorded the new source, so the caller must redraw picture_ at once;
// otherwise the next call would report a stale picture as current. The layout number is part of
// the comparison because the same bytes unpack differently at 320 and 640 pixels.
bool Video::pictureCurrent(const uint8_t* page, std::size_t bytes, int layout) {
    if (layout == pictureLayout_ && pictureSource_.size() == bytes &&
        std::memcmp(pictureSource_.data(), page, bytes) == 0)
        return true;
    pictureLayout_ = layout;
    pictureSource_.assign(page, page + bytes);
    return false;
}

void Video::viewHercules(host::VideoView& v) {
    v.kind = host::VideoView::Kind::graphics;
    v.width = 720;
    v.height = 348;
    const bool page1 = (monoMode_ & herculesPage1) != 0;
    const uint8_t* page = memory_ + linear(page1 ? colourSegment : monoSegment);
    // 0x8000 bytes span the four 0x2000-byte banks. Layouts 0 and 1 are the two Hercules pages;
    // viewCga() uses 2 and 3.
    if (!pictureCurrent(page, 0x8000, page1 ? 1 : 0)) {
        picture_.assign(720u * 348u, 0);
        for (int y = 0; y < 348; ++y) {
            const uint8_t* row = page + 0x2000 * (y & 3) + 90 * (y >> 2);
            uint8_t* out = &picture_[static_cast<std::size_t>(y) * 720];
            // The leftmost pixel is the top bit: x = 10 reads byte 1 with a shift of 5.
            for (int x = 0; x < 720; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
        }
    }
    v.pixels = picture_.data();
}

void Video::viewCga(host::VideoView& v) {
    v.kind = host::VideoView::Kind::graphics;
    const bool hiRes = (colourMode_ & modeHiRes640) != 0;
    v.width = hiRes ? 640 : 320;
    v.height = 200;
    const uint8_t* base = memory_ + linear(colourSegment);
    if (!pictureCurrent(base, 0x4000, hiRes ? 3 : 2)) {
        picture_.assign(static_cast<std::size_t>(v.width) * 200u, 0);
        for (int y = 0; y < 200; ++y) {
            const uint8_t* row = base + 0x2000 * (y & 1) + 80 * (y >> 1);
            uint8_t* out =
                &picture_[static_cast<std::size_t>(y) * static_cast<std::size_t>(v.width)];
            // In 640 mode a byte holds eight one-bit pixels, in 320 mode four two-bit ones. At
            // 320, x = 5 reads byte 1 with a shift of 4, giving a value from 0 to 3.
            for (int x = 0; x < v.width; ++x) {
                if (hiRes)
                    out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
                else
                    out[x] = (row[x >> 2] >> (6 - 2 * (x & 3))) & 3;
            }
        }
    }
    v.pixels = picture_.data();
}

// No unpacking or comparison is needed here, because pixels_ already holds one byte per pixel in
// the size given to setPixelMode().
void Video::viewPixelMode(host::VideoView& v) {
    v.kind = host::VideoView::Kind::graphics;
    v.width = pixelWidth_;
    v.height = pixelHeight_;
    v.pixels = pixels_.data();
}

}  // namespace orvex::pc
