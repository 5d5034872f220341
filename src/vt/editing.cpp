/*
 * Carries out the escape sequences that move the cursor, erase, insert, delete, scroll, set
 * margins and tab stops, save and restore the cursor, and change the line size. install registers
 * them with the parser, separately for CSI, ANSI and VT52 sequences; a handler turns the
 * parameters into plain arguments and calls a method. The methods that depend on the cursor read
 * it from the Screen, work within the limits kept in its model, and act through the Screen or,
 * cell by cell, through the BIOS. Rows and columns are zero-based here, while position parameters
 * count from 1.
 */
#include "vt/editing.h"

#include <algorithm>

#include "core/pcapi.h"
#include "core/user_memory.h"
#include "vt/parser.h"
#include "vt/screen.h"

namespace orvex {

namespace {

constexpr uint8_t lastEmulatedRow = 23;

// lineAttributes flags.
constexpr uint8_t doubleHeightTopHalf = 1;
constexpr uint8_t doubleHeightBottomHalf = 2;
constexpr uint8_t doubleWidth = 4;

// Narrows int arithmetic back to a cell coordinate, line count or flag mask. It does not clamp: a
// row of -1 would become 255, so callers limit the value first.
constexpr uint8_t byte(int value) {
    return static_cast<uint8_t>(value);
}

// A count parameter: 0, which is also an omitted one, counts as 1.
int count(uint8_t parameter) {
    return parameter == 0 ? 1 : parameter;
}

// The intermediates are kept as received; like the final, "#" counts on its low seven bits.
bool afterHash(const Sequence& s) {
    return (s.firstIntermediate() & 0x7F) == '#';
}

}  // namespace

Editing::Editing(Screen& screen, Bios& bios, UserMemory& um)
    : screen_(screen), bios_(bios), um_(um) {}

void Editing::install(Parser& parser) {
    using S = const Sequence&;
    parser.onCsi('A', *this, [](Editing& e, S s) { e.cursorUp(count(s.param(0))); });
    parser.onCsi('B', *this, [](Editing& e, S s) { e.cursorDown(count(s.param(0))); });
    parser.onCsi('C', *this, [](Editing& e, S s) { e.cursorForward(count(s.param(0))); });
    parser.onCsi('D', *this, [](Editing& e, S s) { e.cursorBackward(count(s.param(0))); });
    // Row and column go in raw because cursorPosition applies count itself. J, K and g below pass
    // their parameter raw because 0 is a mode of its own there.
    parser.onCsi('H', *this, [](Editing& e, S s) { e.cursorPosition(s.param(0), s.param(1)); });
    parser.onCsi('f', *this, [](Editing& e, S s) { e.cursorPosition(s.param(0), s.param(1)); });
    parser.onCsi('J', *this, [](Editing& e, S s) { e.eraseInDisplay(s.param(0)); });
    parser.onCsi('K', *this, [](Editing& e, S s) { e.eraseInLine(s.param(0)); });
    parser.onCsi('L', *this, [](Editing& e, S s) { e.insertLines(count(s.param(0))); });
    parser.onCsi('M', *this, [](Editing& e, S s) { e.deleteLines(count(s.param(0))); });
    parser.onCsi('@', *this, [](Editing& e, S s) { e.insertCharacters(count(s.param(0))); });
    parser.onCsi('P', *this, [](Editing& e, S s) { e.deleteCharacters(count(s.param(0))); });
    parser.onCsi('r', *this, [](Editing& e, S s) { e.setMargins(s.param(0), s.param(1)); });
    parser.onCsi('g', *this, [](Editing& e, S s) { e.clearTabStops(s.param(0)); });

    parser.onAnsiEscape('D', *this, [](Editing& e, S) { e.index(); });
    parser.onAnsiEscape('M', *this, [](Editing& e, S) { e.reverseIndex(); });
    parser.onAnsiEscape('E', *this, [](Editing& e, S) { e.nextLine(); });
    parser.onAnsiEscape('H', *this, [](Editing& e, S) { e.setTabStop(); });
    parser.onAnsiEscape('7', *this, [](Editing& e, S) { e.saveCursor(); });
    // ESC 8 and ESC # 8 share a final; the intermediate alone separates restoring the cursor from
    // filling the screen.
    parser.onAnsiEscape('8', *this, [](Editing& e, S s) {
        if (afterHash(s))
            e.alignmentPattern();
        else
            e.restoreCursor();
    });
    // The double-height finals act whatever intermediates came before them; the width finals
    // only after "#".
    parser.onAnsiEscape('3', *this, [](Editing& e, S) { e.doubleHeightTop(); });
    parser.onAnsiEscape('4', *this, [](Editing& e, S) { e.doubleHeightBottom(); });
    parser.onAnsiEscape('5', *this, [](Editing& e, S s) {
        if (afterHash(s)) e.singleWidthLine();
    });
    parser.onAnsiEscape('6', *this, [](Editing& e, S s) {
        if (afterHash(s)) e.doubleWidthLine();
    });

    // The same letters can differ between the modes: ESC D is cursor left here and index in the
    // ANSI set. These handlers use no parameters, so steps are 1 and J and K erase from the cursor
    // on.
    parser.onVt52Escape('A', *this, [](Editing& e, S) { e.cursorUp(1); });
    parser.onVt52Escape('B', *this, [](Editing& e, S) { e.cursorDown(1); });
    parser.onVt52Escape('C', *this, [](Editing& e, S) { e.cursorForward(1); });
    parser.onVt52Escape('D', *this, [](Editing& e, S) { e.cursorBackward(1); });
    parser.onVt52Escape('H', *this, [](Editing& e, S) { e.cursorPosition(0, 0); });
    parser.onVt52Escape('I', *this, [](Editing& e, S) { e.reverseIndex(); });
    parser.onVt52Escape('J', *this, [](Editing& e, S) { e.eraseInDisplay(0); });
    parser.onVt52Escape('K', *this, [](Editing& e, S) { e.eraseInLine(0); });
}

// The character and attribute of a cell, and writing one, through the BIOS: the character
// insert and delete and the line-size rearrangements work cell by cell whatever the
// video-memory settings. Both leave the cursor on the cell.
std::pair<uint8_t, uint8_t> Editing::readCellAt(int row, int column) {
    screen_.setCursor(byte(row), byte(column));
    return screen_.readCell();
}

void Editing::writeCellAt(int row, int column, uint8_t ch, uint8_t attr) {
    screen_.setCursor(byte(row), byte(column));
    bios_.writeCharAttr(ch, attr, 1, 0);
}

// ---- Cursor movement. ----

void Editing::cursorUp(int n) {
    Screen& s = screen_;
    const Screen::Position at = s.getCursor();
    // The limit is the top margin wherever the cursor is, so a cursor above the region comes
    // down to it.
    s.setCursor(byte(std::max(at.row - n, int{s.model.topMargin})), at.column);
}

void Editing::cursorDown(int n) {
    Screen& s = screen_;
    const Screen::Position at = s.getCursor();
    // The mirror of cursorUp: with the bottom margin at row 9, a cursor at row 20 moved by 1 gives
    // min(21, 9) and lands on row 9.
    s.setCursor(byte(std::min(at.row + n, int{s.model.bottomMargin})), at.column);
}

void Editing::cursorForward(int n) {
    Screen& s = screen_;
    const Screen::Position at = s.getCursor();
    s.setCursor(at.row, byte(std::min(at.column + n, int{s.model.lastColumn})));
}

void Editing::cursorBackward(int n) {
    Screen& s = screen_;
    const Screen::Position at = s.getCursor();
    s.setCursor(at.row, byte(std::max(at.column - n, 0)));
}

void Editing::cursorPosition(uint8_t row, uint8_t column) {
    Screen& s = screen_;
    // Rows count from originTop: with the origin at row 4, parameter 3 gives 4 + 3 - 1 = 6, and
    // originBottom caps the result. A 0 counts as 1, so two zeros give row originTop, column 0.
    const int r = std::min(s.model.originTop + count(row) - 1, int{s.model.originBottom});
    const int c = std::min(count(column) - 1, int{s.model.lastColumn});
    s.setCursor(byte(r), byte(c));
}

// ---- Index and line feed family. ----

void Editing::index() {
    Screen& s = screen_;
    const Screen::Position at = s.getCursor();
    // The region scrolls when the cursor is exactly on the bottom margin. Elsewhere the cursor
    // moves down, except on originBottom or row 23, where it stays and nothing scrolls.
    if (at.row == s.model.bottomMargin) {
        s.scrollWindow(ScrollDirection::up, 1, s.model.topMargin, 0, s.model.bottomMargin,
                       s.model.lastColumn, s.blankAttr());
    } else if (at.row != s.model.originBottom && at.row < lastEmulatedRow) {
        s.setCursor(byte(at.row + 1), at.column);
    }
}

void Editing::reverseIndex() {
    Screen& s = screen_;
    const Screen::Position at = s.getCursor();
    // Works as index does, upwards: the top margin scrolls the region, and a cursor on originTop
    // or row 0 outside it stays put.
    if (at.row == s.model.topMargin) {
        s.scrollWindow(ScrollDirection::down, 1, s.model.topMargin, 0, s.model.bottomMargin,
                       s.model.lastColumn, s.blankAttr());
    } else if (at.row != s.model.originTop && at.row > 0) {
        s.setCursor(byte(at.row - 1), at.column);
    }
}

void Editing::nextLine() {
    Screen& s = screen_;
    const Screen::Position at = s.getCursor();
    // Wider than the test in index: on the bottom margin or anywhere below it the region scrolls.
    if (at.row + 1 > s.model.bottomMargin) {
        // Also below the region: the cursor keeps its row and the region scrolls.
        s.setCursor(at.row, 0);
        s.scrollWindow(ScrollDirection::up, 1, s.model.topMargin, 0, s.model.bottomMargin,
                       s.model.lastColumn, s.blankAttr());
    } else {
        s.setCursor(byte(at.row + 1), 0);
    }
}

// ---- Erasing. The cursor stays; lineAttributes are not touched. ----

void Editing::eraseInDisplay(uint8_t mode) {
    Screen& s = screen_;
    const Screen::Position at = s.getCursor();
    const uint8_t last = s.model.lastColumn;
    switch (mode) {
        case 0:
            s.clearWindow(at.row, at.column, at.row, last);
            // On row 23 nothing lies below; without the test the window would start at row 24,
            // past the emulated rows.
            if (at.row < lastEmulatedRow) s.clearWindow(byte(at.row + 1), 0, lastEmulatedRow, last);
            break;
        case 1:
            // On row 0 the row above would be -1, which byte turns into 255. The cursor's own cell
            // is part of what mode 1 erases.
            if (at.row > 0) s.clearWindow(0, 0, byte(at.row - 1), last);
            s.clearWindow(at.row, 0, at.row, at.column);
            break;
        default:
            s.clearScreen();
            break;
    }
}

void Editing::eraseInLine(uint8_t mode) {
    Screen& s = screen_;
    const Screen::Position at = s.getCursor();
    switch (mode) {
        case 0:
            s.clearWindow(at.row, at.column, at.row, s.model.lastColumn);
            break;
        case 1:
            s.clearWindow(at.row, 0, at.row, at.column);
            break;
        default:
            s.clearWindow(at.row, 0, at.row, s.model.lastColumn);
            break;
    }
}

// ---- Inserting and deleting. The cursor never moves. ----

void Editing::insertLines(int n) {
    Screen& s = screen_;
    const Screen::Position at = s.getCursor();
    if (at.row < s.model.topMargin || at.row > s.model.bottomMargin) return;
    // Limited to the lines from the cursor to the bottom margin: on row 20 with the margin at 23
    // the most is 4.
    n = std::min(n, s.model.bottomMargin - at.row + 1);
    const uint8_t fill = s.readCell().second;  // the cursor cell's, before the scroll
    s.scrollWindow(ScrollDirection::down, byte(n), at.row, 0, s.model.bottomMargin,
                   s.model.lastColumn, fill);
}

void Editing::deleteLines(int n) {
    Screen& s = screen_;
    const Screen::Position at = s.getCursor();
    if (at.row < s.model.topMargin || at.row > s.model.bottomMargin) return;
    n = std::min(n, s.model.bottomMargin - at.row + 1);
    // The lines freed at the bottom margin take blankAttr, not the cursor cell's attribute as in
    // insertLines.
    s.scrollWindow(ScrollDirection::up, byte(n), at.row, 0, s.model.bottomMargin,
                   s.model.lastColumn, s.blankAttr());
}

void Editing::insertCharacters(int n) {
    Screen& s = screen_;
    const Screen::Position at = s.getCursor();
    const int last = s.model.lastColumn;
    // With the last column at 79 and the cursor at 70, 10 characters push out the whole rest of
    // the line, so it is erased; 9 still leave one cell to move, from 70 to 79.
    if (at.column + n > last) {
        eraseInLine(0);
        return;
    }
    const uint8_t fill = s.readCell().second;
    // From the right, so that no cell is overwritten before it has moved.
    for (int k = last - n; k >= at.column; --k) {
        const auto [ch, attr] = readCellAt(at.row, k);
        writeCellAt(at.row, k + n, ch, attr);
    }
    for (int k = at.column; k < at.column + n; ++k) writeCellAt(at.row, k, ' ', fill);
    s.setCursor(at.row, at.column);
}

void Editing::deleteCharacters(int n) {
    Screen& s = screen_;
    const Screen::Position at = s.getCursor();
    const int last = s.model.lastColumn;
    if (at.column + n > last) {
        eraseInLine(0);
        return;
    }
    // The blanks brought in at the right take the attribute of the last cell, read before the
    // shift.
    const uint8_t fill = readCellAt(at.row, last).second;
    // From the left, so a cell is read before it is overwritten: at column 70 with n = 3, cells 73
    // to 79 go to 70 to 76 and 77 to 79 become blanks.
    for (int k = at.column + n; k <= last; ++k) {
        const auto [ch, attr] = readCellAt(at.row, k);
        writeCellAt(at.row, k - n, ch, attr);
    }
    for (int k = last - n + 1; k <= last; ++k) writeCellAt(at.row, k, ' ', fill);
    s.setCursor(at.row, at.column);
}

// ---- Scrolling region. ----

void Editing::setMargins(uint8_t top, uint8_t bottom) {
    Screen& s = screen_;
    const int t = count(top) - 1;
    // The screen has 24 lines: a larger bottom is taken as the last line, so the region can
    // never take the cursor onto the status line.
    const int b = std::min((bottom == 0 ? 24 : bottom) - 1, int{lastEmulatedRow});
    // A region needs at least two lines. Parameters 5 and 20 give rows 4 to 19; 10 and 10 give a
    // difference of 0 and leave the old margins, though the cursor still goes home.
    if (b - t >= 1) {
        s.model.topMargin = byte(t);
        s.model.bottomMargin = byte(b);
        // Outside origin mode the addressing limits stay as they are, so new margins do not change
        // which rows cursorPosition can reach.
        if (s.model.originMode) {
            s.model.originTop = s.model.topMargin;
            s.model.originBottom = s.model.bottomMargin;
        }
    }
    s.homeCursor();
}

// ---- Tab stops. ----

void Editing::setTabStop() {
    um_.tabStops[screen_.getCursor().column] = 0xFF;
}

void Editing::clearTabStops(uint8_t mode) {
    if (mode == 0) {
        um_.tabStops[screen_.getCursor().column] = 0;
    } else if (mode == 3) {
        // Only the columns in use: in 80 columns the stops of 80-131 stay.
        std::fill_n(um_.tabStops, screen_.model.columnLimit, uint8_t{0});
    }
}

// ---- Save and restore. ----

void Editing::saveCursor() {
    Screen& s = screen_;
    const Screen::Position at = s.getCursor();
    // There is one slot, and a new save replaces the last. topMargin and bottomMargin are not in
    // it, so a restore brings back the origin limits but leaves the scrolling region as it is.
    savedCursor = SavedCursor{
        .row = at.row,
        .column = at.column,
        .currentAttr = um_.currentAttr,
        .activeSet = s.activeSet,
        .g0Set = s.g0Set,
        .g1Set = s.g1Set,
        .originTop = s.model.originTop,
        .originBottom = s.model.originBottom,
        .originMode = s.model.originMode,
        .autoWrap = um_.autoWrap,
    };
}

void Editing::restoreCursor() {
    Screen& s = screen_;
    // nothingSaved in the attribute field marks an empty slot. The origin limits then go back to
    // the full screen and origin mode is switched off, while the attribute, g0Set, g1Set and
    // autoWrap stay.
    if (savedCursor.currentAttr == SavedCursor::nothingSaved) {
        s.homeCursor();
        s.model.originTop = 0;
        s.model.originBottom = lastEmulatedRow;
        s.model.originMode = 0;
        s.activeSet = 0;
        return;
    }
    um_.currentAttr = savedCursor.currentAttr;
    s.activeSet = savedCursor.activeSet;
    s.g0Set = savedCursor.g0Set;
    s.g1Set = savedCursor.g1Set;
    s.model.originTop = savedCursor.originTop;
    s.model.originBottom = savedCursor.originBottom;
    s.model.originMode = savedCursor.originMode;
    um_.autoWrap = savedCursor.autoWrap;
    // A column saved in 132 columns may lie beyond the row after a switch to 80.
    s.setCursor(savedCursor.row, std::min(savedCursor.column, s.model.lastColumn));
}

// ---- Line size and alignment. ----

void Editing::doubleHeightTop() {
    Screen& s = screen_;
    const uint8_t row = s.getCursor().row;
    s.lineAttributes[row] |= doubleHeightTopHalf;
    eraseInLine(2);  // the top half of a double-height line shows blank
}

void Editing::doubleHeightBottom() {
    Screen& s = screen_;
    s.lineAttributes[s.getCursor().row] |= doubleHeightBottomHalf;
}

void Editing::singleWidthLine() {
    Screen& s = screen_;
    const Screen::Position at = s.getCursor();
    uint8_t& flags = s.lineAttributes[at.row];
    flags &= byte(~(doubleHeightTopHalf | doubleHeightBottomHalf));
    // Without the double-width flag the cells are already packed; halving them again would drop
    // every second character.
    if ((flags & doubleWidth) == 0) return;
    flags &= byte(~doubleWidth);
    const int half = s.model.columnLimit / 2;
    uint8_t attr = 0;
    // In 80 columns cells 0, 2, 4 up to 78 go to 0, 1, 2 up to 39, and 40 to 79 become blanks.
    // Target k is never right of source 2k, so going left to right overwrites nothing still
    // unread.
    for (int k = 0; k < half; ++k) {
        const auto cell = readCellAt(at.row, 2 * k);
        attr = cell.second;
        writeCellAt(at.row, k, cell.first, attr);
    }
    for (int k = half; k < s.model.columnLimit; ++k) writeCellAt(at.row, k, ' ', attr);
    s.setCursor(at.row, byte(at.column / 2));
}

void Editing::doubleWidthLine() {
    Screen& s = screen_;
    const Screen::Position at = s.getCursor();
    uint8_t& flags = s.lineAttributes[at.row];
    flags &= byte(~(doubleHeightTopHalf | doubleHeightBottomHalf));
    // A line already spread must not be spread again, or its characters would move further apart
    // and its right half be lost.
    if (flags & doubleWidth) return;
    flags |= doubleWidth;
    const int half = s.model.columnLimit / 2;
    // From the middle leftwards, so that each character is read before its cell is written;
    // column 0 stays where it is.
    uint8_t attr = readCellAt(at.row, 0).second;
    // In 80 columns cell 39 goes to 78 with a blank at 77, and so on down to cell 1, which goes to
    // 2 with a blank at 1; column 79 is blanked after the loop. Characters from column 40 on have
    // no room and are lost.
    for (int k = half - 1; k >= 1; --k) {
        const auto cell = readCellAt(at.row, k);
        attr = cell.second;
        writeCellAt(at.row, 2 * k, cell.first, attr);
        writeCellAt(at.row, 2 * k - 1, ' ', attr);
    }
    writeCellAt(at.row, s.model.lastColumn, ' ', attr);
    // The cursor follows its character: column 10 becomes 20, while a column in the lost half goes
    // to the last column.
    const int column = at.column >= half ? s.model.lastColumn : 2 * at.column;
    s.setCursor(at.row, byte(column));
}

void Editing::alignmentPattern() {
    screen_.fillScreen('E');
}

}  // namespace orvex
