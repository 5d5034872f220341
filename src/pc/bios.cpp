// The BIOS: default interrupt handlers and the video, equipment, serial, keyboard, printer and
// time-of-day services, with the register conventions of the PC BIOS.
#include <algorithm>
#include <cstring>

#include "pc/machine_impl.h"
#include "pc/rom_font.h"

namespace orvex::pc {

namespace {

constexpr std::array<uint8_t, 16> crtcMono80{0x61, 0x50, 0x52, 0x0F, 0x19, 0x06, 0x19, 0x19,
                                             0x02, 0x0D, 0x0B, 0x0C, 0x00, 0x00, 0x00, 0x00};
constexpr std::array<uint8_t, 16> crtcColour80{0x71, 0x50, 0x5A, 0x0A, 0x1F, 0x06, 0x19, 0x1C,
                                               0x02, 0x07, 0x06, 0x07, 0x00, 0x00, 0x00, 0x00};
constexpr std::array<uint8_t, 16> crtcColour40{0x38, 0x28, 0x2D, 0x0A, 0x1F, 0x06, 0x19, 0x1C,
                                               0x02, 0x07, 0x06, 0x07, 0x00, 0x00, 0x00, 0x00};
constexpr std::array<uint8_t, 16> crtcGraphics{0x38, 0x28, 0x2D, 0x0A, 0x7F, 0x06, 0x64, 0x70,
                                               0x02, 0x01, 0x06, 0x07, 0x00, 0x00, 0x00, 0x00};
constexpr uint16_t colourCursor = 0x0607;
constexpr uint16_t monoCursor = 0x0B0C;
constexpr int textRows = 25;
constexpr uint64_t beepMicros = 120000;

enum class ModeKind : uint8_t { text, monoText, cga, pixels };

struct ModeInfo {
    ModeKind kind;
    uint8_t columns;
    uint16_t pageSize;
    uint8_t modeSelect;  // CGA mode-select register value (3D8h; 3B8h for mode 7)
    int width, height;   // graphics modes
};

// The modes this BIOS sets; an adapter supports a subset.
bool modeInfo(uint8_t mode, ModeInfo& info) {
    switch (mode) {
        case 0:
            info = {ModeKind::text, 40, 0x0800, 0x2C, 0, 0};
            return true;
        case 1:
            info = {ModeKind::text, 40, 0x0800, 0x28, 0, 0};
            return true;
        case 2:
            info = {ModeKind::text, 80, 0x1000, 0x2D, 0, 0};
            return true;
        case 3:
            info = {ModeKind::text, 80, 0x1000, 0x29, 0, 0};
            return true;
        case 4:
            info = {ModeKind::cga, 40, 0x4000, 0x2A, 320, 200};
            return true;
        case 5:
            info = {ModeKind::cga, 40, 0x4000, 0x2E, 320, 200};
            return true;
        case 6:
            info = {ModeKind::cga, 80, 0x4000, 0x1E, 640, 200};
            return true;
        case 7:
            info = {ModeKind::monoText, 80, 0x1000, 0x29, 0, 0};
            return true;
        case 0x0D:
            info = {ModeKind::pixels, 40, 0x2000, 0x29, 320, 200};
            return true;
        case 0x0E:
            info = {ModeKind::pixels, 80, 0x4000, 0x29, 640, 200};
            return true;
        case 0x0F:
            info = {ModeKind::pixels, 80, 0x8000, 0x29, 640, 350};
            return true;
        case 0x10:
            info = {ModeKind::pixels, 80, 0x8000, 0x29, 640, 350};
            return true;
        case 0x11:
            info = {ModeKind::pixels, 80, 0xA000, 0x29, 640, 480};
            return true;
        case 0x12:
            info = {ModeKind::pixels, 80, 0xA000, 0x29, 640, 480};
            return true;
        default:
            return false;
    }
}

uint8_t bcd(int v) {
    return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10));
}

}  // namespace

// ---- Data area. ----

void MachineImpl::resetBda() {
    static constexpr std::array<uint16_t, 4> comBases{0x3F8, 0x2F8, 0x3E8, 0x2E8};
    static constexpr std::array<uint16_t, 3> lptBases{0x378, 0x278, 0x3BC};
    const int serial = std::clamp(config_.serialPorts, 0, 7);
    const int printers = std::clamp(config_.printers, 0, 3);
    for (int i = 0; i < std::min(serial, 4); ++i)
        setBda16(static_cast<uint16_t>(bda::comBases + 2 * i),
                 comBases[static_cast<std::size_t>(i)]);
    for (int i = 0; i < printers; ++i)
        setBda16(static_cast<uint16_t>(bda::lptBases + 2 * i),
                 lptBases[static_cast<std::size_t>(i)]);

    uint8_t videoType = 2;
    switch (config_.adapter) {
        case VideoAdapter::mda:
        case VideoAdapter::hercules:
            videoType = 3;
            break;
        case VideoAdapter::everex:
        case VideoAdapter::mdaCga:
            // A card (or pair) with both sides: started in colour text, the equipment bits
            // say colour, as the DOS MODE command leaves them.
            videoType = config_.startVideoMode == 7 ? 3 : 2;
            break;
        default:
            break;
    }
    if (config_.initialVideoType) videoType = *config_.initialVideoType & 3;
    const uint16_t equipment =
        static_cast<uint16_t>((printers << 14) | (serial << 9) | (videoType << 4) | 0x0001);
    setBda16(bda::equipment, equipment);
    setBda16(bda::memorySize, 640);
    setBda16(bda::kbdStart, bda::kbdBuffer);
    setBda16(bda::kbdEnd, bda::kbdBuffer + 32);
    setBda16(bda::kbdHead, bda::kbdBuffer);
    setBda16(bda::kbdTail, bda::kbdBuffer);
    setBda8(bda::shiftState, host_.keyboard().shiftState());
    if (video_.isEga()) {
        setBda8(bda::egaInfo, 0x60);  // 256 KB, this adapter active
        setBda8(bda::egaSwitches, 0x09);
        if (video_.isVga()) setBda8(bda::vgaFlags, 0x11);
    }
    updateTicks();
    setBda8(bda::midnight, 0);

    // Both monitors come up in text, the other one first, so the BIOS ends on the one the
    // program starts from. The equipment bits pick the adapter a mode set programs.
    if (config_.adapter == VideoAdapter::mdaCga) {
        const bool startMono = videoType == 3;
        setBda16(bda::equipment,
                 static_cast<uint16_t>((equipment & ~0x30u) | (startMono ? 0x20u : 0x30u)));
        setVideoMode(startMono ? uint8_t{3} : uint8_t{7});
        setBda16(bda::equipment, equipment);
    }
    if (!setVideoMode(config_.startVideoMode))
        setVideoMode(video_.hasColour() ? uint8_t{3} : uint8_t{7});
}

void MachineImpl::updateTicks() {
    const host::LocalTime t = host_.clock().localTime();
    const uint64_t centis =
        ((uint64_t(t.hour) * 60 + uint64_t(t.minute)) * 60 + uint64_t(t.second)) * 100 +
        uint64_t(t.hundredths);
    const auto ticks = static_cast<uint32_t>(centis * 1193180u / 6553600u);
    const uint32_t old = uint32_t{bda16(bda::ticks)} | uint32_t{bda16(bda::ticks + 2)} << 16;
    if (ticks < old) setBda8(bda::midnight, 1);
    setBda16(bda::ticks, static_cast<uint16_t>(ticks));
    setBda16(bda::ticks + 2, static_cast<uint16_t>(ticks >> 16));
}

// ---- Default handlers. ----

void MachineImpl::biosDefault(uint8_t n, Regs& regs) {
    switch (n) {
        case 0x08:
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x0E:
        case 0x0F:
            // An interrupt nobody claimed (or one passed on by its owner): acknowledge it,
            // or the controller would hold every request of lower priority.
            if (pic_.inService()) pic_.endOfInterrupt();
            return;
        case 0x10:
            int10(regs);
            return;
        case 0x11:
            int11(regs);
            return;
        case 0x14:
            int14(regs);
            return;
        case 0x16:
            int16(regs);
            return;
        case 0x17:
            int17(regs);
            return;
        case 0x1A:
            int1a(regs);
            return;
        case 0x1B:
            dos_->ctrlBreakPressed();
            return;
        case 0x21:
            dos_->int21(regs);
            return;
        case 0x23:
            throw ProcessExit{0};  // DOS ends the process on Ctrl-C
        case 0x24:
            regs.al = 3;
            return;  // critical error: fail the call
        case 0x2F:
            int2f(regs);
            return;
        case 0x05:
            printScreen();
            return;
        default:
            return;
    }
}

// ---- INT 5 print screen: the screen to LPT1, its state at 0050:0000. ----

void MachineImpl::printScreen() {
    uint8_t& state = mem_[0x500];
    if (state == 1) return;  // already printing
    state = 1;
    const std::function<bool(uint8_t)> print = [&](uint8_t c) {
        Regs r;
        r.al = c;
        r.dx = 0;
        int17(r);
        return (r.ah & 0x29) == 0;
    };
    if (bda8(bda::videoMode) == 6) {
        state = printCgaGraphics(print) ? 0 : 0xFF;
        return;
    }
    const uint8_t page = bda8(bda::activePage);
    bool ok = print('\r') && print('\n');
    for (int row = 0; ok && row < textRows; ++row) {
        for (int col = 0; ok && col < textColumns(); ++col) {
            // Graphics modes print blanks: the BIOS cannot read their characters back.
            const uint8_t c = textMode() ? *cell(page, row, col) : 0;
            ok = print(c ? c : ' ');
        }
        ok = ok && print('\r') && print('\n');
    }
    state = ok ? 0 : 0xFF;
}

// The 640 x 200 page as a graphics print screen sends it to an Epson-compatible printer:
// turned by 90 degrees clockwise, in 80 bands of 8 pixel columns, the screen's left edge at
// the top of the paper and its bottom row at the left margin. Each screen row's byte of a
// band is one print column of 8 dots (bit 7, the leftmost pixel, on the top pin); every
// column is printed twice in single density (ESC K, 60 to the inch, against 72 dots to the
// inch down the paper), so the picture keeps the monitor's 4:3. A band's trailing blank
// columns are not sent; a blank band is only CR LF.
bool MachineImpl::printCgaGraphics(const std::function<bool(uint8_t)>& print) {
    constexpr int rows = 200, bands = 80;
    constexpr uint8_t esc = 0x1B;
    bool ok = print(esc) && print('3') && print(24);  // 24/216 inch: the bands touch
    for (int band = 0; ok && band < bands; ++band) {
        std::array<uint8_t, rows> columns{};
        int used = 0;
        for (int i = 0; i < rows; ++i) {
            const int row = rows - 1 - i;
            columns[static_cast<std::size_t>(i)] =
                at(colourSegment, 0)[0x2000 * (row & 1) + 80 * (row >> 1) + band];
            if (columns[static_cast<std::size_t>(i)] != 0) used = i + 1;
        }
        if (used > 0) {
            const int dots = 2 * used;
            ok = print(esc) && print('K') && print(static_cast<uint8_t>(dots & 0xFF)) &&
                 print(static_cast<uint8_t>(dots >> 8));
            for (int i = 0; ok && i < used; ++i)
                ok = print(columns[static_cast<std::size_t>(i)]) &&
                     print(columns[static_cast<std::size_t>(i)]);
        }
        ok = ok && print('\r') && print('\n');
    }
    return ok && print(esc) && print('3') && print(36);  // back to 1/6 inch
}

// ---- INT 10h video. ----

inline uint16_t MachineImpl::textSegment() const {
    return bda8(bda::videoMode) == 7 ? monoSegment : colourSegment;
}

inline int MachineImpl::textColumns() const {
    const int c = bda16(bda::columns);
    return c > 0 && c <= 255 ? c : 80;
}

inline bool MachineImpl::textMode() const {
    const uint8_t m = bda8(bda::videoMode);
    return m <= 3 || m == 7;
}

inline uint8_t* MachineImpl::cell(uint8_t page, int row, int column) {
    const uint32_t offset =
        uint32_t{page & 7u} * bda16(bda::pageSize) + uint32_t(row * textColumns() + column) * 2;
    return at(textSegment(), 0) + (offset & 0x7FFF);
}

void MachineImpl::programCrtc(uint16_t port, const std::array<uint8_t, 16>& table) {
    Crtc& c = video_.crtcAt(port);
    std::copy(table.begin(), table.end(), c.regs.begin());
}

inline void MachineImpl::setCursor(uint8_t page, uint8_t row, uint8_t column) {
    page &= 7;
    setBda8(static_cast<uint16_t>(bda::cursorPos + 2 * page), column);
    setBda8(static_cast<uint16_t>(bda::cursorPos + 2 * page + 1), row);
    if (page != bda8(bda::activePage)) return;
    Crtc& c = video_.crtcAt(bda16(bda::crtcPort));
    const auto address =
        static_cast<uint16_t>(bda16(bda::pageStart) / 2 + row * textColumns() + column);
    c.regs[14] = static_cast<uint8_t>(address >> 8);
    c.regs[15] = static_cast<uint8_t>(address);
}

bool MachineImpl::setVideoMode(uint8_t modeByte) {
    const bool keepMemory = (modeByte & 0x80) != 0;
    uint8_t mode = modeByte & 0x7F;
    const VideoAdapter a = config_.adapter;
    // Where both sides exist, the equipment bits say which one is set: with monochrome bits
    // every mode is mode 7; with colour bits the colour side takes the mode asked for.
    const bool monoBits = (bda16(bda::equipment) & 0x30) == 0x30;
    // What each adapter's BIOS can set.
    if (a == VideoAdapter::mda || a == VideoAdapter::hercules) mode = 7;
    if ((a == VideoAdapter::everex || a == VideoAdapter::mdaCga) && monoBits) mode = 7;
    if (a == VideoAdapter::everex && mode != 2 && mode != 3) mode = 7;
    ModeInfo info{};
    if (!modeInfo(mode, info)) return false;
    if (a == VideoAdapter::cga && mode > 6) return false;
    if (a == VideoAdapter::mdaCga && (mode > 7 || (mode == 7 && !monoBits))) return false;
    if (a == VideoAdapter::ega && mode > 0x10) return false;

    const bool monoSide = info.kind == ModeKind::monoText;
    const uint16_t crtcPort = monoSide ? 0x3B4 : 0x3D4;
    setBda8(bda::videoMode, mode);
    setBda16(bda::columns, info.columns);
    setBda16(bda::pageSize, info.pageSize);
    setBda16(bda::pageStart, 0);
    for (int i = 0; i < 16; ++i) setBda8(static_cast<uint16_t>(bda::cursorPos + i), 0);
    setBda8(bda::activePage, 0);
    setBda16(bda::crtcPort, crtcPort);
    setBda8(bda::modeSelect, info.modeSelect);
    const uint8_t palette = mode == 6 ? 0x3F : 0x30;
    setBda8(bda::palette, palette);
    // The colour select register gets it too, as the BIOS writes it at every mode set: the
    // 640-dot mode's foreground white, the 320-dot modes' palette 1 on black.
    if (!monoSide && video_.hasColour()) video_.write(0x3D9, palette);
    const uint16_t shape = monoSide ? monoCursor : colourCursor;
    setBda16(bda::cursorShape, shape);
    setBda8(bda::rowsMinusOne, textRows - 1);
    uint16_t cellHeight = monoSide ? 14 : 8;
    if (video_.isEga() && !monoSide) cellHeight = video_.isVga() ? 16 : 14;
    setBda16(bda::charHeight, cellHeight);
    if (video_.isEga()) {
        setBda8(bda::egaInfo,
                static_cast<uint8_t>((bda8(bda::egaInfo) & 0x7F) | (keepMemory ? 0x80 : 0)));
    }

    switch (info.kind) {
        case ModeKind::monoText:
            programCrtc(crtcPort, crtcMono80);
            if (a == VideoAdapter::everex) video_.setEverexMode(0x02);
            video_.setMonoMode(info.modeSelect);
            if (video_.isEga()) video_.setColourMode(info.modeSelect);
            video_.clearPixelMode();
            break;
        case ModeKind::text:
            programCrtc(crtcPort, info.columns == 80 ? crtcColour80 : crtcColour40);
            if (a == VideoAdapter::everex) {
                video_.setEverexMode(0x00);  // colour emulation
                video_.setMonoMode(info.modeSelect);
            } else {
                video_.setColourMode(info.modeSelect);
            }
            video_.clearPixelMode();
            break;
        case ModeKind::cga:
            programCrtc(crtcPort, crtcGraphics);
            video_.setColourMode(info.modeSelect);
            video_.clearPixelMode();
            break;
        case ModeKind::pixels:
            programCrtc(crtcPort, crtcColour80);
            video_.setColourMode(info.modeSelect);
            if (!keepMemory || !video_.inPixelMode() || video_.pixelWidth() != info.width ||
                video_.pixelHeight() != info.height)
                video_.setPixelMode(info.width, info.height);
            break;
    }
    Crtc& c = video_.crtcAt(crtcPort);
    c.regs[10] = static_cast<uint8_t>(shape >> 8);
    c.regs[11] = static_cast<uint8_t>(shape);

    if (!keepMemory) {
        uint8_t* base = at(monoSide ? monoSegment : colourSegment, 0);
        if (info.kind == ModeKind::text || info.kind == ModeKind::monoText) {
            for (uint32_t i = 0; i < 0x8000; i += 2) {
                base[i] = ' ';
                base[i + 1] = 0x07;
            }
        } else if (info.kind == ModeKind::cga) {
            std::fill(base, base + 0x8000, uint8_t{0});
        }
    }
    return true;
}

void MachineImpl::scroll(bool up, uint8_t lines, uint8_t attr, int top, int left, int bottom,
                         int right) {
    if (!textMode()) return;
    const int columns = textColumns();
    bottom = std::min(bottom, textRows - 1);
    right = std::min(right, columns - 1);
    if (top > bottom || left > right) return;
    const int height = bottom - top + 1;
    const int n = (lines == 0 || lines > height) ? height : lines;
    const uint8_t page = bda8(bda::activePage);
    const auto width = static_cast<std::size_t>(right - left + 1) * 2;
    const auto stride = static_cast<std::size_t>(columns) * 2;
    // A window as wide as the rows is one run of the page's memory, unless the run passes
    // the end of the adapter's 32 KB, where the addresses wrap: it moves in one copy and its
    // new rows are one fill.
    const std::size_t start =
        std::size_t{page & 7u} * bda16(bda::pageSize) + static_cast<std::size_t>(top) * stride;
    if (fastPaths_ && width == stride &&
        start + static_cast<std::size_t>(height) * stride <= 0x8000) {
        uint8_t* first = at(textSegment(), 0) + start;
        const auto kept = static_cast<std::size_t>(height - n) * stride;
        if (up)
            std::memmove(first, first + n * stride, kept);
        else
            std::memmove(first + n * stride, first, kept);
        // Four blank cells at a store.
        uint8_t* blank = up ? first + kept : first;
        const uint64_t four = 0x0001000100010001ull * static_cast<uint64_t>(' ' | attr << 8);
        const std::size_t bytes = n * stride;
        std::size_t k = 0;
        for (; k + 8 <= bytes; k += 8) std::memcpy(blank + k, &four, 8);
        for (; k < bytes; k += 2) {
            blank[k] = ' ';
            blank[k + 1] = attr;
        }
        return;
    }
    if (up) {
        for (int row = top; row + n <= bottom; ++row)
            std::copy_n(cell(page, row + n, left), width, cell(page, row, left));
    } else {
        for (int row = bottom; row - n >= top; --row)
            std::copy_n(cell(page, row - n, left), width, cell(page, row, left));
    }
    const int firstBlank = up ? bottom - n + 1 : top;
    for (int row = firstBlank; row < firstBlank + n; ++row) {
        uint8_t* p = cell(page, row, left);
        for (int col = left; col <= right; ++col, p += 2) {
            p[0] = ' ';
            p[1] = attr;
        }
    }
}

void MachineImpl::beep() {
    beepOn_ = true;
    beepUntil_ = now_ + beepMicros;
    updateSpeaker();
}

void MachineImpl::teletype(uint8_t ch, uint8_t colour) {
    const uint8_t page = bda8(bda::activePage);
    int column = bda8(static_cast<uint16_t>(bda::cursorPos + 2 * page));
    int row = bda8(static_cast<uint16_t>(bda::cursorPos + 2 * page + 1));
    const int columns = textColumns();
    bool lineFeed = false;
    switch (ch) {
        case 0x07:
            beep();
            return;
        case 0x08:
            if (column > 0) --column;
            break;
        case 0x0D:
            column = 0;
            break;
        case 0x0A:
            lineFeed = true;
            break;
        default:
            if (textMode())
                *cell(page, row, column) = ch;
            else
                drawGraphicsChar(ch, colour, row, column);
            if (++column >= columns) {
                column = 0;
                lineFeed = true;
            }
            break;
    }
    TextGrid grid;
    if (lineFeed && !textMode() && graphicsTextGrid(grid)) {
        if (row + 1 >= grid.rows)
            scrollGraphicsUp(grid);
        else
            ++row;
    } else if (lineFeed) {
        if (row + 1 >= textRows) {
            // The new line takes the attribute found under the cursor.
            const uint8_t attr = textMode() ? cell(page, row, column)[1] : 0;
            scroll(true, 1, attr, 0, 0, textRows - 1, columns - 1);
            row = textRows - 1;
        } else {
            ++row;
        }
    }
    setCursor(page, static_cast<uint8_t>(row), static_cast<uint8_t>(column));
}

void MachineImpl::writeDot(int x, int y, uint8_t colour) {
    const uint8_t mode = bda8(bda::videoMode);
    const bool xorMode = (colour & 0x80) != 0;
    if (mode >= 4 && mode <= 6) {
        const bool hiRes = mode == 6;
        if (x < 0 || y < 0 || x >= (hiRes ? 640 : 320) || y >= 200) return;
        uint8_t* row = at(colourSegment, 0) + 0x2000 * (y & 1) + 80 * (y >> 1);
        const int bits = hiRes ? 1 : 2;
        const int perByte = 8 / bits;
        const int shift = (perByte - 1 - x % perByte) * bits;
        const auto mask = static_cast<uint8_t>(((1 << bits) - 1) << shift);
        const auto value = static_cast<uint8_t>(((colour & ((1 << bits) - 1)) << shift));
        uint8_t& b = row[x / perByte];
        b = xorMode ? static_cast<uint8_t>(b ^ value) : static_cast<uint8_t>((b & ~mask) | value);
        return;
    }
    if (!video_.inPixelMode()) return;
    if (x < 0 || y < 0 || x >= video_.pixelWidth() || y >= video_.pixelHeight()) return;
    const uint8_t planes = mode == 0x11 ? 0x01 : 0x0F;
    uint8_t& p = *video_.pixelAt(x, y);
    p = xorMode ? static_cast<uint8_t>((p ^ colour) & planes)
                : static_cast<uint8_t>(colour & planes);
}

// The character cells of the graphics modes: 8 pixels wide, 8 lines high on the CGA modes and
// the EGA's 200-line modes, 14 on its 350-line modes and 16 on the VGA's 480-line modes.
bool MachineImpl::graphicsTextGrid(TextGrid& grid) const {
    switch (bda8(bda::videoMode)) {
        case 4:
        case 5:
        case 0x0D:
            grid = {40, 25, 8};
            return true;
        case 6:
        case 0x0E:
            grid = {80, 25, 8};
            return true;
        case 0x0F:
        case 0x10:
            grid = {80, 25, 14};
            return true;
        case 0x11:
        case 0x12:
            grid = {80, 30, 16};
            return true;
        default:
            return false;
    }
}

// The glyph in the colour, its background in colour 0; with bit 7 of the colour the glyph's
// pixels are exclusive-ored instead and the background is left alone. Taller cells repeat the
// glyph's rows.
void MachineImpl::drawGraphicsChar(uint8_t ch, uint8_t colour, int row, int column) {
    TextGrid grid;
    if (!graphicsTextGrid(grid) || row < 0 || row >= grid.rows || column < 0 ||
        column >= grid.columns)
        return;
    const std::array<uint8_t, 8>& glyph = romGlyph(ch);
    const bool xorMode = (colour & 0x80) != 0;
    for (int line = 0; line < grid.cellHeight; ++line) {
        const uint8_t bits = glyph[static_cast<std::size_t>(line * 8 / grid.cellHeight)];
        for (int k = 0; k < 8; ++k) {
            const bool on = (bits & (0x80 >> k)) != 0;
            if (xorMode && !on) continue;
            writeDot(column * 8 + k, row * grid.cellHeight + line, on ? colour : uint8_t{0});
        }
    }
}

// Teletype output past the last row moves the picture up by one row of cells.
void MachineImpl::scrollGraphicsUp(const TextGrid& grid) {
    const int width = grid.columns * 8;
    const int height = grid.rows * grid.cellHeight;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            writeDot(x, y, y + grid.cellHeight < height ? readDot(x, y + grid.cellHeight) : 0);
}

uint8_t MachineImpl::readDot(int x, int y) {
    const uint8_t mode = bda8(bda::videoMode);
    if (mode >= 4 && mode <= 6) {
        const bool hiRes = mode == 6;
        if (x < 0 || y < 0 || x >= (hiRes ? 640 : 320) || y >= 200) return 0;
        const uint8_t* row = at(colourSegment, 0) + 0x2000 * (y & 1) + 80 * (y >> 1);
        if (hiRes) return (row[x >> 3] >> (7 - (x & 7))) & 1;
        return (row[x >> 2] >> (6 - 2 * (x & 3))) & 3;
    }
    if (!video_.inPixelMode()) return 0;
    if (x < 0 || y < 0 || x >= video_.pixelWidth() || y >= video_.pixelHeight()) return 0;
    return *video_.pixelAt(x, y);
}

// The services a program calls around every character it shows (the cursor, the character
// at it) take the short way here, each reading the data area through one pointer; the rest
// are in int10Others.
void MachineImpl::int10(Regs& r) {
    uint8_t* const data = at(bda::segment, 0);
    const auto word = [data](uint16_t off) {
        return static_cast<unsigned>(data[off] | data[off + 1] << 8);
    };
    switch (r.ah) {
        case 0x02: {
            const unsigned page = r.bh & 7u;
            const uint8_t row = r.dh, column = r.dl;
            data[bda::cursorPos + 2 * page] = column;
            data[bda::cursorPos + 2 * page + 1] = row;
            if (page != data[bda::activePage]) return;
            const unsigned c = word(bda::columns);
            const unsigned columns = c > 0 && c <= 255 ? c : 80;
            const auto address =
                static_cast<uint16_t>(word(bda::pageStart) / 2 + row * columns + column);
            Crtc& crtc = video_.crtcAt(static_cast<uint16_t>(word(bda::crtcPort)));
            crtc.regs[14] = static_cast<uint8_t>(address >> 8);
            crtc.regs[15] = static_cast<uint8_t>(address);
            return;
        }
        case 0x03: {
            const unsigned page = r.bh & 7u;
            r.dl = data[bda::cursorPos + 2 * page];
            r.dh = data[bda::cursorPos + 2 * page + 1];
            r.cx = static_cast<uint16_t>(word(bda::cursorShape));
            return;
        }
        case 0x09:
        case 0x0A: {
            const uint8_t mode = data[bda::videoMode];
            if (mode > 3 && mode != 7) break;  // the graphics modes draw their characters
            const unsigned page = r.bh & 7u;
            const unsigned row = data[bda::cursorPos + 2 * page + 1];
            const unsigned column = data[bda::cursorPos + 2 * page];
            const unsigned c = word(bda::columns);
            const unsigned columns = c > 0 && c <= 255 ? c : 80;
            const unsigned first = row * columns + column;
            const unsigned cells = columns * textRows;
            const unsigned count = first < cells ? std::min<unsigned>(r.cx, cells - first) : 0;
            const uint32_t offset = page * word(bda::pageSize) + first * 2;
            uint8_t* p = at(mode == 7 ? monoSegment : colourSegment, 0) + (offset & 0x7FFF);
            const uint8_t ch = r.al, attr = r.bl;
            if (r.ah == 0x09) {
                for (unsigned i = 0; i < count; ++i, p += 2) {
                    p[0] = ch;
                    p[1] = attr;
                }
            } else {
                for (unsigned i = 0; i < count; ++i, p += 2) p[0] = ch;
            }
            return;
        }
        default:
            break;
    }
    int10Others(r);
}

void MachineImpl::int10Others(Regs& r) {
    switch (r.ah) {
        case 0x00:
            setVideoMode(r.al);
            return;
        case 0x01: {
            setBda16(bda::cursorShape, r.cx);
            Crtc& c = video_.crtcAt(bda16(bda::crtcPort));
            c.regs[10] = r.ch;
            c.regs[11] = r.cl;
            return;
        }
        case 0x05: {
            const uint8_t page = r.al & 7;
            setBda8(bda::activePage, page);
            setBda16(bda::pageStart, static_cast<uint16_t>(page * bda16(bda::pageSize)));
            setCursor(page, bda8(static_cast<uint16_t>(bda::cursorPos + 2 * page + 1)),
                      bda8(static_cast<uint16_t>(bda::cursorPos + 2 * page)));
            return;
        }
        case 0x06:
        case 0x07:
            scroll(r.ah == 0x06, r.al, r.bh, r.ch, r.cl, r.dh, r.dl);
            return;
        case 0x08: {
            if (!textMode()) {
                r.ax = 0;
                return;
            }
            const uint8_t page = r.bh & 7;
            const uint8_t* p =
                cell(page, bda8(static_cast<uint16_t>(bda::cursorPos + 2 * page + 1)),
                     bda8(static_cast<uint16_t>(bda::cursorPos + 2 * page)));
            r.al = p[0];
            r.ah = p[1];
            return;
        }
        case 0x09:
        case 0x0A: {
            // The graphics modes (int10 writes the text modes' cells): drawn from the cursor
            // on, across the row; the colour is BL for both.
            const uint8_t page = r.bh & 7;
            TextGrid grid;
            if (!graphicsTextGrid(grid)) return;
            const int row = bda8(static_cast<uint16_t>(bda::cursorPos + 2 * page + 1));
            const int column = bda8(static_cast<uint16_t>(bda::cursorPos + 2 * page));
            for (int i = 0; i < r.cx && column + i < grid.columns; ++i)
                drawGraphicsChar(r.al, r.bl, row, column + i);
            return;
        }
        case 0x0C:
            writeDot(r.cx, r.dx, r.al);
            return;
        case 0x0D:
            r.al = readDot(r.cx, r.dx);
            return;
        case 0x0E:
            teletype(r.al, r.bl);
            return;
        case 0x0F:
            r.ah = static_cast<uint8_t>(bda16(bda::columns));
            r.al = static_cast<uint8_t>(bda8(bda::videoMode) |
                                        (video_.isEga() ? (bda8(bda::egaInfo) & 0x80) : 0));
            r.bh = bda8(bda::activePage);
            return;
        case 0x12:
            if (r.bl == 0x10 && video_.isEga()) {
                r.bh = bda16(bda::crtcPort) == 0x3B4 ? 1 : 0;
                r.bl = 0x03;  // 256 KB
                r.ch = 0x00;
                r.cl = 0x09;  // switches: enhanced colour display
            }
            return;
        case 0x1A:
            if (r.al == 0x00 && video_.isVga()) {
                r.al = 0x1A;
                r.bx = 0x0008;  // VGA with analogue colour display, no second display
            }
            return;
        default:
            return;  // palette, character generator and the rest: accepted, nothing changes
    }
}

// ---- INT 11h equipment. ----

void MachineImpl::int11(Regs& r) {
    r.ax = bda16(bda::equipment);
}

// ---- INT 14h serial. ----

void MachineImpl::int14(Regs& r) {
    using namespace uart;
    // AH's status: the line status register, with its top bit standing for a time-out.
    constexpr uint8_t timedOut = 0x80;
    if (r.dx > 3 || bda16(static_cast<uint16_t>(bda::comBases + 2 * r.dx)) == 0) {
        r.ah = timedOut;  // no such port
        return;
    }
    const uint16_t base = bda16(static_cast<uint16_t>(bda::comBases + 2 * r.dx));
    uint8_t offset = 0;
    Uart& u = uarts_[static_cast<std::size_t>(uartAt(base, offset))];
    auto status = [&] {
        r.ah = u.read(reg::lineStatus);
        r.al = u.read(reg::modemStatus);
    };
    switch (r.ah) {
        case 0x00: {
            static constexpr std::array<uint16_t, 8> divisors{1047, 768, 384, 192, 96, 48, 24, 12};
            const uint16_t d = divisors[r.al >> 5];
            u.write(reg::lineControl, lcr::divisorLatch);
            u.write(reg::data, static_cast<uint8_t>(d));
            u.write(reg::interruptEnable, static_cast<uint8_t>(d >> 8));
            // AL: baud rate in bits 5-7, parity in 3-4 (01 odd, 11 even), then stop bits and
            // word length in the line control register's own places.
            uint8_t format = r.al & (lcr::wordLengthMask | lcr::twoStopBits);
            if ((r.al & 0x18) == 0x08) format |= lcr::parityEnable;
            if ((r.al & 0x18) == 0x18) format |= lcr::parityEnable | lcr::evenParity;
            u.write(reg::lineControl, format);
            u.write(reg::interruptEnable, 0);
            status();
            break;
        }
        case 0x01: {
            const uint8_t ch = r.al;
            u.write(reg::modemControl,
                    static_cast<uint8_t>(u.modemControl() | mcr::dtr | mcr::rts));
            bool sent = false;
            // The line takes the byte now or after a few pumps; else the port timed out.
            for (int attempt = 0; attempt < 8 && !sent; ++attempt) {
                u.service(true);
                const uint8_t modem = u.read(reg::modemStatus);
                const uint8_t line = u.read(reg::lineStatus);
                if ((modem & (msr::dsr | msr::cts)) == (msr::dsr | msr::cts) &&
                    (line & lsr::thrEmpty)) {
                    u.write(reg::data, ch);
                    sent = true;
                } else {
                    pump();
                }
            }
            r.ah = u.read(reg::lineStatus);
            if (!sent) r.ah |= timedOut;
            r.al = ch;
            break;
        }
        case 0x02: {
            u.write(reg::modemControl, static_cast<uint8_t>(u.modemControl() | mcr::dtr));
            u.service(true);
            const uint8_t line = u.read(reg::lineStatus);
            if (line & lsr::dataReady) {
                r.al = u.read(reg::data);
                r.ah = line & lsr::errors;
            } else {
                r.ah = static_cast<uint8_t>(timedOut | (line & lsr::errors));
            }
            break;
        }
        case 0x03:
            status();
            break;
        default:
            break;
    }
    updateIrqLines();
    planService();
}

// ---- INT 16h keyboard. ----

bool MachineImpl::pushKey(uint16_t code) {
    const uint16_t tail = bda16(bda::kbdTail);
    uint16_t next = static_cast<uint16_t>(tail + 2);
    if (next >= bda16(bda::kbdEnd)) next = bda16(bda::kbdStart);
    if (next == bda16(bda::kbdHead)) return false;  // buffer full
    setBda16(tail, code);
    setBda16(bda::kbdTail, next);
    return true;
}

uint16_t MachineImpl::peekKey() const {
    return bda16(bda16(bda::kbdHead));
}

uint16_t MachineImpl::popKey() {
    const uint16_t head = bda16(bda::kbdHead);
    const uint16_t code = bda16(head);
    uint16_t next = static_cast<uint16_t>(head + 2);
    if (next >= bda16(bda::kbdEnd)) next = bda16(bda::kbdStart);
    setBda16(bda::kbdHead, next);
    return code;
}

void MachineImpl::int16(Regs& r) {
    // The original functions hide the keys of the enhanced keyboard's E0h prefix.
    auto classic = [&](uint16_t code) -> uint16_t {
        if ((code & 0xFF) == 0xE0 && (code >> 8) != 0) return code & 0xFF00;
        return code;
    };
    switch (r.ah) {
        case 0x00:
        case 0x10: {
            const bool extended = r.ah == 0x10;
            while (!keyAvailable()) {
                pumpIfDue();
                if (!keyAvailable()) releaseTimeSlice();
            }
            r.ax = popKey();
            if (!extended) r.ax = classic(r.ax);
            return;
        }
        case 0x01:
        case 0x11: {
            const bool extended = r.ah == 0x11;
            if (!keyAvailable()) pumpIfDue();
            r.zero = !keyAvailable();
            if (!r.zero) r.ax = extended ? peekKey() : classic(peekKey());
            return;
        }
        case 0x02:
            r.al = bda8(bda::shiftState);
            return;
        case 0x12:
            r.al = bda8(bda::shiftState);
            r.ah = bda8(bda::shiftState2);
            return;
        case 0x05:
            r.al = pushKey(r.cx) ? 0 : 1;
            return;
        default:
            return;
    }
}

// ---- INT 17h printer. ----
// Status: 90h ready (not busy, selected); a port with nothing behind it reads 30h (out of
// paper, selected), and a failed print adds the time-out bit; a printer that is not ready
// reads 18h (I/O error, selected).

void MachineImpl::int17(Regs& r) {
    host::Printer* p = r.dx < 4 ? host_.printer(r.dx) : nullptr;
    auto status = [&]() -> uint8_t {
        if (!p) return 0x30;
        return p->ready() ? 0x90 : 0x18;
    };
    switch (r.ah) {
        case 0x00:
            if (!p)
                r.ah = 0x31;
            else
                r.ah = p->write(r.al) ? 0x90 : 0x19;
            return;
        case 0x01:
        case 0x02:
            r.ah = status();
            return;
        default:
            return;
    }
}

// ---- INT 1Ah time of day. ----

void MachineImpl::int1a(Regs& r) {
    switch (r.ah) {
        case 0x00:
            // A program that reads the clock is waiting for something: like an idle one, it
            // gets the next received byte at once.
            grantIntake();
            updateTicks();
            r.cx = bda16(bda::ticks + 2);
            r.dx = bda16(bda::ticks);
            r.al = bda8(bda::midnight);
            setBda8(bda::midnight, 0);
            return;
        case 0x02: {
            const host::LocalTime t = host_.clock().localTime();
            r.ch = bcd(t.hour);
            r.cl = bcd(t.minute);
            r.dh = bcd(t.second);
            r.dl = 0;
            r.carry = false;
            return;
        }
        case 0x04: {
            const host::LocalTime t = host_.clock().localTime();
            r.ch = bcd(t.year / 100);
            r.cl = bcd(t.year % 100);
            r.dh = bcd(t.month);
            r.dl = bcd(t.day);
            r.carry = false;
            return;
        }
        default:
            return;  // setting the clock: the host's clock is not ours to change
    }
}

// ---- INT 2Fh multiplex. ----

void MachineImpl::int2f(Regs& r) {
    if (r.ax == 0x1680) {
        releaseTimeSlice();
        r.al = 0;
    }
}

}  // namespace orvex::pc
