#include "vt/screen.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/pcapi.h"
#include "core/status_line.h"
#include "core/tones.h"
#include "core/user_memory.h"
#include "display/scroll_back.h"
#include "display/video.h"
#include "pc/bios_data_area.h"
#include "pc/host.h"
#include "pc/machine.h"
#include "tek/tek_drawing.h"
#include "vt/terminal_modes.h"

namespace orvex {

namespace {

constexpr uint8_t statusRow = 24;
constexpr uint8_t lastEmulatedRow = 23;

// DEC special graphics 60h..7Fh as code page 437 display codes.
constexpr std::array<uint8_t, 32> SpecialGraphicsMap = {
    0x04, 0xDB, 0x1A, 0x1E, 0x1B, 0x18, 0xF8, 0xF1,  // 60h-67h
    0x19, 0x17, 0xD9, 0xBF, 0xDA, 0xC0, 0xC5, 0xC4,  // 68h-6Fh
    0xC4, 0xC4, 0xC4, 0xC4, 0xC3, 0xB4, 0xC1, 0xC2,  // 70h-77h
    0xB3, 0xF3, 0xF2, 0x14, 0xF7, 0x9C, 0xFA, 0x20,  // 78h-7Fh
};

constexpr uint8_t usAscii = 1;
constexpr uint8_t decSpecialGraphics = 2;
constexpr uint8_t ukSet = 3;

// Blank cells (spaces in the attribute) over the given bytes of video memory, 32 bytes (16
// cells) at a copy, then eight (four cells) at a store.
void fillCells(uint8_t* cells, std::size_t bytes, uint8_t attr) {
    const uint64_t four = 0x0001000100010001ull * static_cast<uint64_t>(' ' | attr << 8);
    const std::array<uint64_t, 4> sixteen = {four, four, four, four};
    std::size_t k = 0;
    for (; k + sizeof sixteen <= bytes; k += sizeof sixteen)
        std::memcpy(cells + k, sixteen.data(), sizeof sixteen);
    for (; k + 8 <= bytes; k += 8) std::memcpy(cells + k, &four, 8);
    for (; k < bytes; k += 2) {
        cells[k] = ' ';
        cells[k + 1] = attr;
    }
}

// Foreground and background change places; intensity and blink stay.
uint8_t invertedAttr(uint8_t a) {
    return static_cast<uint8_t>((a & 0x88) | ((a & 0x07) << 4) | ((a & 0x70) >> 4));
}

}  // namespace

Screen::Screen(pc::Machine& machine, Bios& bios, UserMemory& um, TerminalModes& modes,
               ScreenModel& screenModel, const uint16_t& textSegment, Tones& tones, Video& video,
               StatusLine& statusLine, std::function<void(uint8_t)> autoPrintEcho)
    : model(screenModel),
      machine_(machine),
      bios_(bios),
      um_(um),
      modes_(modes),
      textSegment_(textSegment),
      tones_(tones),
      video_(video),
      statusLine_(statusLine),
      autoPrintEcho_(std::move(autoPrintEcho)),
      fastRuns_(machine.config().fastPaths) {}

Screen::Position Screen::getCursor() {
    // The BIOS keeps page 0's cursor in its data area, where it is read without a call.
    if (fastRuns_) return biosCursor();
    const CursorInfo info = bios_.getCursor(0);
    return {info.row, info.column};
}

void Screen::setCursor(uint8_t row, uint8_t column) {
    bios_.setCursor(row, column, 0);
}

std::pair<uint8_t, uint8_t> Screen::readCell() {
    return bios_.readCharAttr(0);
}

uint8_t Screen::blankAttr() const {
    return static_cast<uint8_t>(um_.normalAttr & 0x77);
}

uint16_t Screen::cellOffset(uint8_t row, uint8_t column) const {
    // row x 160 (or x 264) as two shifts; a cell is two bytes.
    return static_cast<uint16_t>((row << model.rowShiftHigh) + (row << model.rowShiftLow) +
                                 column * 2);
}

uint8_t* Screen::videoCell(uint8_t row, uint8_t column) {
    return machine_.memory(textSegment_, cellOffset(row, column));
}

void Screen::writeBlank(uint8_t row, uint8_t left, uint8_t right, uint8_t fill) {
    for (int c = left; c <= right; ++c) {
        uint8_t* cell = videoCell(row, static_cast<uint8_t>(c));
        cell[0] = ' ';
        cell[1] = fill;
    }
}

uint8_t Screen::translateChar(uint8_t c) const {
    if (c >= 0x80) return c;  // shown only with show256Chars, never translated
    switch (activeSet == 0 ? g0Set : g1Set) {
        case ukSet:
            return c == '#' ? uint8_t{0x9C} : c;
        case decSpecialGraphics:
            return c >= 0x60 ? SpecialGraphicsMap[c - 0x60] : c;
        case usAscii:
        default:
            return c;
    }
}

void Screen::displayChar(uint8_t c) {
    if (um_.emulationMode == EmulationMode::graphics) {
        if (graphicsText) graphicsText->tekAlphaOutput(c);
        return;
    }
    if (modes_.printerController) return;
    const Position at = getCursor();
    // Auto print gets the character as received, before any translation (and nothing while
    // the cursor is on the status line).
    if (modes_.autoPrint) autoPrintEcho_(c);
    if (c < 0x20) {
        switch (c) {
            case '\r':
                setCursor(at.row, model.leftColumn);
                break;
            case '\n':
                lineFeed();
                break;
            case '\b':
                if (at.column > model.leftColumn)
                    setCursor(at.row, static_cast<uint8_t>(at.column - 1));
                break;
            case 0x07:
                tones_.errorBeep();
                break;
            default:
                break;
        }
        return;
    }
    const uint8_t shown = translateChar(c);
    // Insert mode always goes through the BIOS, cell by cell.
    if (model.insertMode && at.column < model.lastColumn) {
        for (int k = model.lastColumn - 1; k >= at.column; --k) {
            setCursor(at.row, static_cast<uint8_t>(k));
            const auto [ch, attr] = readCell();
            setCursor(at.row, static_cast<uint8_t>(k + 1));
            bios_.writeCharAttr(ch, attr, 1, 0);
        }
        setCursor(at.row, at.column);
        bios_.writeCharAttr(' ', readCell().second, 1, 0);
    }
    if (um_.fastScreen == OnOff::on) {
        uint8_t* cell = videoCell(at.row, at.column);
        cell[0] = shown;
        cell[1] = um_.currentAttr;
    } else {
        if (model.insertMode) setCursor(at.row, at.column);
        bios_.writeCharAttr(shown, um_.currentAttr, 1, 0);
    }
    const auto next = static_cast<uint8_t>(at.column + 1);
    if (um_.marginBell == OnOff::on && next == model.bellColumn) tones_.errorBeep();
    if (next != model.columnLimit) {
        setCursor(at.row, next);
    } else if (um_.autoWrap == OnOff::off) {
        setCursor(at.row, model.lastColumn);  // the next character overwrites this one
    } else {
        // No deferred wrap: the cursor leaves the last column at once, and the printer gets
        // the CR LF of the new line.
        if (modes_.autoPrint) {
            autoPrintEcho_('\r');
            autoPrintEcho_('\n');
        }
        setCursor(at.row, model.leftColumn);
        lineFeed();
    }
}

Screen::Position Screen::biosCursor() const {
    return {machine_.peek(pc::bda::segment, pc::bda::cursorPos + 1),
            machine_.peek(pc::bda::segment, pc::bda::cursorPos)};
}

bool Screen::runsAllowed() const {
    if (!fastRuns_ || um_.emulationMode == EmulationMode::graphics || modes_.printerController ||
        modes_.autoPrint || model.insertMode || um_.marginBell == OnOff::on)
        return false;
    const uint8_t set = activeSet == 0 ? g0Set : g1Set;
    if (set == decSpecialGraphics || set == ukSet) return false;
    return (machine_.peek(pc::bda::segment, pc::bda::shiftState) & host::shift::scrollLock) == 0;
}

int Screen::runRoom() const {
    if (!runsAllowed()) return 0;
    // The run stops before the last column; a cursor beyond it takes characters one by one.
    return std::max(0, model.columnLimit - 1 - biosCursor().column);
}

void Screen::writeRunCells(uint8_t row, uint8_t column, const uint8_t* chars, int n) {
    uint8_t* cell = videoCell(row, column);
    const uint8_t attr = um_.currentAttr;
    int k = 0;
#if defined(__SSE2__)
    // Eight cells at a store: the characters interleaved with the attribute.
    const __m128i attrs = _mm_set1_epi8(static_cast<char>(attr));
    for (; k + 8 <= n; k += 8) {
        const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(chars + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + 2 * k), _mm_unpacklo_epi8(c, attrs));
    }
#endif
    // Four cells at a store: the characters spread to the even bytes, the attribute in the
    // odd ones.
    const uint64_t attrWord = 0x0100010001000100ull * attr;
    for (; k + 4 <= n; k += 4) {
        uint32_t four = 0;
        std::memcpy(&four, chars + k, 4);
        const uint64_t c = four;
        const uint64_t spread =
            (c & 0xFF) | (c & 0xFF00) << 8 | (c & 0xFF0000) << 16 | (c & 0xFF000000) << 24;
        const uint64_t cells = spread | attrWord;
        std::memcpy(cell + 2 * k, &cells, 8);
    }
    for (; k < n; ++k) {
        cell[2 * k] = chars[k];
        cell[2 * k + 1] = attr;
    }
}

void Screen::displayRun(const uint8_t* chars, int n) {
    const Position at = biosCursor();
    if (um_.fastScreen != OnOff::on) {
        // Through the BIOS as displayChar writes, without reading the cursor each time.
        const uint8_t attr = um_.currentAttr;
        for (int k = 0; k < n; ++k) {
            bios_.writeCharAttr(chars[k], attr, 1, 0);
            setCursor(at.row, static_cast<uint8_t>(at.column + k + 1));
        }
        return;
    }
    writeRunCells(at.row, at.column, chars, n);
    setCursor(at.row, static_cast<uint8_t>(at.column + n));
}

void Screen::lineFeed() {
    const Position at = getCursor();
    if (at.row >= model.topMargin && at.row <= model.bottomMargin) {
        if (at.row == model.bottomMargin) {
            scrollWindow(ScrollDirection::up, 1, model.topMargin, model.leftColumn,
                         model.bottomMargin, model.lastColumn, blankAttr());
        } else {
            setCursor(static_cast<uint8_t>(at.row + 1), at.column);
        }
    } else if (at.row < lastEmulatedRow) {
        // Outside the region a line feed never scrolls and never reaches the status line.
        setCursor(static_cast<uint8_t>(at.row + 1), at.column);
    }
}

void Screen::scrollWindow(ScrollDirection direction, uint8_t n, uint8_t top, uint8_t left,
                          uint8_t bottom, uint8_t right, uint8_t fill) {
    const int height = bottom - top + 1;
    // A count of the whole height (or more, which would reach outside the window) blanks it.
    if (n >= height) n = 0;
    if (scrollBack) scrollBack->storeScrolledLine(direction, n, top, left, bottom, right);
    if (um_.fastScreen != OnOff::on) {
        if (direction == ScrollDirection::up)
            bios_.scrollUp(n, top, left, bottom, right, fill);
        else
            bios_.scrollDown(n, top, left, bottom, right, fill);
        return;
    }
    const int count = n == 0 ? height : n;
    video_.videoOff();
    if (fastRuns_)
        moveRows(direction, count, top, left, bottom, right, fill);
    else
        moveRowsOneByOne(direction, count, top, left, bottom, right, fill);
    video_.videoOn();
}

// The cells of one row of the window lie side by side in video memory, and a window as wide
// as a video row is one run of memory: it moves in one copy and its new rows are one fill.
// A narrower window moves row by row, each row one copy.
void Screen::moveRows(ScrollDirection direction, int count, uint8_t top, uint8_t left,
                      uint8_t bottom, uint8_t right, uint8_t fill) {
    if (right < left || bottom < top) return;
    const std::size_t stride = cellOffset(1, 0);
    const auto rowBytes = static_cast<std::size_t>(right - left + 1) * 2;
    const int kept = bottom - top + 1 - count;
    uint8_t* first = videoCell(top, left);
    uint8_t* blank = first;
    if (direction == ScrollDirection::up) {
        if (rowBytes == stride) {
            if (kept > 0) std::memmove(first, first + count * stride, kept * stride);
        } else {
            for (int r = 0; r < kept; ++r)
                std::memcpy(first + r * stride, first + (r + count) * stride, rowBytes);
        }
        blank = first + kept * stride;
    } else {
        if (rowBytes == stride) {
            if (kept > 0) std::memmove(first + count * stride, first, kept * stride);
        } else {
            for (int r = kept - 1; r >= 0; --r)
                std::memcpy(first + (r + count) * stride, first + r * stride, rowBytes);
        }
    }
    if (rowBytes == stride) {
        fillCells(blank, count * stride, fill);
    } else {
        for (int r = 0; r < count; ++r) fillCells(blank + r * stride, rowBytes, fill);
    }
}

// The same, a row at a time, each cell of the new rows written on its own.
void Screen::moveRowsOneByOne(ScrollDirection direction, int count, uint8_t top, uint8_t left,
                              uint8_t bottom, uint8_t right, uint8_t fill) {
    const auto rowBytes = right < left ? 0 : static_cast<std::size_t>(right - left + 1) * 2;
    if (direction == ScrollDirection::up) {
        for (int r = top; r + count <= bottom; ++r)
            std::memmove(videoCell(static_cast<uint8_t>(r), left),
                         videoCell(static_cast<uint8_t>(r + count), left), rowBytes);
        for (int r = bottom - count + 1; r <= bottom; ++r)
            writeBlank(static_cast<uint8_t>(r), left, right, fill);
    } else {
        for (int r = bottom; r - count >= top; --r)
            std::memmove(videoCell(static_cast<uint8_t>(r), left),
                         videoCell(static_cast<uint8_t>(r - count), left), rowBytes);
        for (int r = top; r < top + count; ++r)
            writeBlank(static_cast<uint8_t>(r), left, right, fill);
    }
}

void Screen::clearWindow(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
    scrollWindow(ScrollDirection::up, 0, top, left, bottom, right, blankAttr());
}

void Screen::clearScreen() {
    clearWindow(0, 0, lastEmulatedRow, model.lastColumn);
    video_.setCursorShape();
}

void Screen::clearOriginRegion() {
    clearWindow(model.originTop, 0, model.originBottom, model.lastColumn);
    video_.setCursorShape();
}

void Screen::homeCursor() {
    setCursor(model.originTop, 0);
}

void Screen::clearStatusLine() {
    scrollWindow(ScrollDirection::up, 0, statusRow, 0, statusRow, model.lastColumn, um_.statusAttr);
}

void Screen::invertScreen() {
    const Position at = getCursor();
    if (um_.directVideo == DirectVideo::videoMemory) {
        // One run over the whole display, status line included.
        uint8_t* cells = machine_.memory(textSegment_, 0);
        const int total = (statusRow + 1) * model.columnLimit;
        for (int i = 0; i < total; ++i) cells[i * 2 + 1] = invertedAttr(cells[i * 2 + 1]);
    } else {
        for (int r = 0; r <= statusRow; ++r) {
            for (int c = 0; c < model.columnLimit; ++c) {
                setCursor(static_cast<uint8_t>(r), static_cast<uint8_t>(c));
                const auto [ch, attr] = readCell();
                bios_.writeCharAttr(ch, invertedAttr(attr), 1, 0);
            }
        }
    }
    setCursor(at.row, at.column);
}

void Screen::fillScreen(uint8_t c) {
    const Position at = getCursor();
    if (um_.directVideo == DirectVideo::videoMemory) {
        uint8_t* cells = machine_.memory(textSegment_, 0);
        const int total = (lastEmulatedRow + 1) * model.columnLimit;
        for (int i = 0; i < total; ++i) cells[i * 2] = c;
    } else {
        for (int r = 0; r <= lastEmulatedRow; ++r) {
            for (int col = 0; col < model.columnLimit; ++col) {
                setCursor(static_cast<uint8_t>(r), static_cast<uint8_t>(col));
                bios_.writeCharAttr(c, readCell().second, 1, 0);
            }
        }
    }
    setCursor(at.row, at.column);
}

void Screen::writeStatusText(std::string_view text) {
    Position at = getCursor();
    for (const char ch : text) {
        const auto c = static_cast<uint8_t>(ch);
        if (c == '$' || c == 0) break;
        if (c == '\r' || c == '\n') continue;
        bios_.writeCharAttr(c, um_.statusAttr, 1, 0);
        ++at.column;
        setCursor(at.row, at.column);
    }
}

void Screen::showStatusMessage(std::string_view text) {
    const Position at = getCursor();
    tones_.errorBeep();
    setCursor(statusRow, 0);
    writeStatusText(text);
    tones_.waitHundredths(100);
    tones_.click();
    tones_.waitHundredths(100);
    tones_.click();
    statusLine_.drawStatusLine();
    setCursor(at.row, at.column);
}

}  // namespace orvex
