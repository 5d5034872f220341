#include "vt/screen.h"

#include <cstring>

#include "core/program.h"
#include "core/startup.h"
#include "core/status_line.h"
#include "core/tones.h"
#include "display/printer.h"
#include "display/scroll_back.h"
#include "display/video.h"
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

// Foreground and background change places; intensity and blink stay.
uint8_t invertedAttr(uint8_t a) {
    return static_cast<uint8_t>((a & 0x88) | ((a & 0x07) << 4) | ((a & 0x70) >> 4));
}

}  // namespace

Screen::Screen(Program& p) : p_(p) {}

Screen::Position Screen::getCursor() {
    const CursorInfo info = p_.bios.getCursor(0);
    return {info.row, info.column};
}

void Screen::setCursor(uint8_t row, uint8_t column) {
    p_.bios.setCursor(row, column, 0);
}

std::pair<uint8_t, uint8_t> Screen::readCell() {
    return p_.bios.readCharAttr(0);
}

uint8_t Screen::blankAttr() const {
    return static_cast<uint8_t>(p_.um.normalAttr & 0x77);
}

uint16_t Screen::cellOffset(uint8_t row, uint8_t column) const {
    // row x 160 (or x 264) as two shifts; a cell is two bytes.
    return static_cast<uint16_t>((row << model.rowShiftHigh) + (row << model.rowShiftLow) +
                                 column * 2);
}

uint8_t* Screen::videoCell(uint8_t row, uint8_t column) {
    return p_.machine.memory(p_.startup().textSegment, cellOffset(row, column));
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
    if (p_.um.emulationMode == EmulationMode::graphics) {
        if (graphicsText) graphicsText->tekAlphaOutput(c);
        return;
    }
    if (p_.modes().printerController) return;
    const Position at = getCursor();
    // Auto print gets the character as received, before any translation (and nothing while
    // the cursor is on the status line).
    if (p_.modes().autoPrint) p_.printing().autoPrintEcho(c);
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
                p_.tones().errorBeep();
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
            p_.bios.writeCharAttr(ch, attr, 1, 0);
        }
        setCursor(at.row, at.column);
        p_.bios.writeCharAttr(' ', readCell().second, 1, 0);
    }
    if (p_.um.fastScreen == OnOff::on) {
        uint8_t* cell = videoCell(at.row, at.column);
        cell[0] = shown;
        cell[1] = p_.um.currentAttr;
    } else {
        if (model.insertMode) setCursor(at.row, at.column);
        p_.bios.writeCharAttr(shown, p_.um.currentAttr, 1, 0);
    }
    const auto next = static_cast<uint8_t>(at.column + 1);
    if (p_.um.marginBell == OnOff::on && next == model.bellColumn) p_.tones().errorBeep();
    if (next != model.columnLimit) {
        setCursor(at.row, next);
    } else if (p_.um.autoWrap == OnOff::off) {
        setCursor(at.row, model.lastColumn);  // the next character overwrites this one
    } else {
        // No deferred wrap: the cursor leaves the last column at once, and the printer gets
        // the CR LF of the new line.
        if (p_.modes().autoPrint) {
            p_.printing().autoPrintEcho('\r');
            p_.printing().autoPrintEcho('\n');
        }
        setCursor(at.row, model.leftColumn);
        lineFeed();
    }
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
    if (p_.um.fastScreen != OnOff::on) {
        if (direction == ScrollDirection::up)
            p_.bios.scrollUp(n, top, left, bottom, right, fill);
        else
            p_.bios.scrollDown(n, top, left, bottom, right, fill);
        return;
    }
    const int count = n == 0 ? height : n;
    p_.video().videoOff();
    // The cells of one row of the window lie side by side in video memory: a row moves in one
    // copy, the rows taken in the order that reads each before it is overwritten.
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
    p_.video().videoOn();
}

void Screen::clearWindow(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
    scrollWindow(ScrollDirection::up, 0, top, left, bottom, right, blankAttr());
}

void Screen::clearScreen() {
    clearWindow(0, 0, lastEmulatedRow, model.lastColumn);
    p_.video().setCursorShape();
}

void Screen::clearOriginRegion() {
    clearWindow(model.originTop, 0, model.originBottom, model.lastColumn);
    p_.video().setCursorShape();
}

void Screen::homeCursor() {
    setCursor(model.originTop, 0);
}

void Screen::clearStatusLine() {
    scrollWindow(ScrollDirection::up, 0, statusRow, 0, statusRow, model.lastColumn,
                 p_.um.statusAttr);
}

void Screen::invertScreen() {
    const Position at = getCursor();
    if (p_.um.directVideo == DirectVideo::videoMemory) {
        // One run over the whole display, status line included.
        uint8_t* cells = p_.machine.memory(p_.startup().textSegment, 0);
        const int total = (statusRow + 1) * model.columnLimit;
        for (int i = 0; i < total; ++i) cells[i * 2 + 1] = invertedAttr(cells[i * 2 + 1]);
    } else {
        for (int r = 0; r <= statusRow; ++r) {
            for (int c = 0; c < model.columnLimit; ++c) {
                setCursor(static_cast<uint8_t>(r), static_cast<uint8_t>(c));
                const auto [ch, attr] = readCell();
                p_.bios.writeCharAttr(ch, invertedAttr(attr), 1, 0);
            }
        }
    }
    setCursor(at.row, at.column);
}

void Screen::fillScreen(uint8_t c) {
    const Position at = getCursor();
    if (p_.um.directVideo == DirectVideo::videoMemory) {
        uint8_t* cells = p_.machine.memory(p_.startup().textSegment, 0);
        const int total = (lastEmulatedRow + 1) * model.columnLimit;
        for (int i = 0; i < total; ++i) cells[i * 2] = c;
    } else {
        for (int r = 0; r <= lastEmulatedRow; ++r) {
            for (int col = 0; col < model.columnLimit; ++col) {
                setCursor(static_cast<uint8_t>(r), static_cast<uint8_t>(col));
                p_.bios.writeCharAttr(c, readCell().second, 1, 0);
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
        p_.bios.writeCharAttr(c, p_.um.statusAttr, 1, 0);
        ++at.column;
        setCursor(at.row, at.column);
    }
}

void Screen::showStatusMessage(std::string_view text) {
    const Position at = getCursor();
    p_.tones().errorBeep();
    setCursor(statusRow, 0);
    writeStatusText(text);
    p_.tones().waitHundredths(100);
    p_.tones().click();
    p_.tones().waitHundredths(100);
    p_.tones().click();
    p_.statusLine().drawStatusLine();
    setCursor(at.row, at.column);
}

}  // namespace orvex
