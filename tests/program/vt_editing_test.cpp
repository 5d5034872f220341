// Cursor movement, erasing, insert and delete of lines and characters, the scrolling region,
// tab stops, cursor save and restore, line size and the alignment pattern, received from the
// host and read back from video memory, on the BIOS and the direct video paths.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "display/video.h"
#include "vt/editing.h"
#include "vt_fixture.h"

namespace orvex::test {
namespace {

using Cursor = std::pair<int, int>;

constexpr uint8_t blank = 0x07;  // blankAttr with the default normalAttr

// A terminal in 80 or 132 columns (132 needs the Everex card) whose screen operations go
// through the BIOS (direct 0) or straight into video memory (direct 1).
std::unique_ptr<Terminal> makeTerminal(uint8_t direct, int columns = 80) {
    // A 132-column terminal needs both halves of the setup: the adapter and start mode of the
    // machine chosen here, and the two 132-column settings written to the parameters before boot.
    RigOptions options;
    if (columns == 132) {
        options.machine.adapter = pc::VideoAdapter::everex;
        options.machine.startVideoMode = 7;
    }
    auto t = std::make_unique<Terminal>(
        [&](UserMemory& um) {
            um.fastScreen = direct;
            um.directVideo = direct;
            if (columns == 132) {
                um.everexEdge = 1;
                um.columns132 = 1;
            }
        },
        options);
    // These checks guard the tests themselves: if the boot came up in another width or changed the
    // screen path, later failures would be blamed on the wrong thing.
    EXPECT_EQ(t->rig().columns(), columns);
    EXPECT_EQ(t->um().fastScreen, direct);
    return t;
}

// ESC and what follows it (a hex digit could not follow "\x1b" in one literal).
std::string esc(const std::string& rest) {
    return "\x1b" + rest;
}

std::string pathName(uint8_t direct) {
    return direct ? "direct video" : "BIOS";
}

// Writes the model directly instead of sending a margin sequence, so the cursor does not move and
// regions can be set that have nothing to do with the case. Rows count from 0 and both margins are
// inside the region. The origin limits must agree with the mode: 5 to 10 with origin mode gives
// limits 5 and 10, without it 0 and 23.
void setRegion(Terminal& t, int top, int bottom, bool originMode) {
    ScreenModel& m = t.screen().model;
    m.topMargin = static_cast<uint8_t>(top);
    m.bottomMargin = static_cast<uint8_t>(bottom);
    m.originMode = originMode ? 1 : 0;
    m.originTop = originMode ? m.topMargin : 0;
    m.originBottom = originMode ? m.bottomMargin : 23;
}

// Paints one cell through the BIOS whichever path the terminal uses, so the setup does not depend
// on the code under test. It moves the cursor, so a test places its own cursor after painting.
void put(Terminal& t, int row, int column, uint8_t ch, uint8_t attr) {
    t.program().bios.setCursor(static_cast<uint8_t>(row), static_cast<uint8_t>(column));
    t.program().bios.writeCharAttr(ch, attr);
}

// Places each character by its own column, with no wrapping: the text has to fit between the
// starting column and the end of the row.
void put(Terminal& t, int row, int column, const std::string& text, uint8_t attr) {
    for (std::size_t i = 0; i < text.size(); ++i)
        put(t, row, column + static_cast<int>(i), static_cast<uint8_t>(text[i]), attr);
}

void setCursor(Terminal& t, Cursor at) {
    t.screen().setCursor(static_cast<uint8_t>(at.first), static_cast<uint8_t>(at.second));
}

// Rows labelled "rowN" at column 0 with "|" in the last column, in attribute 40h + N.
std::string labelledRow(int n, int columns = 80) {
    // Padding to one less than the width leaves room for the bar: in 80 columns the label and its
    // spaces take 79 cells and the bar is the last.
    std::string s = "row" + std::to_string(n);
    s.resize(static_cast<std::size_t>(columns - 1), ' ');
    return s + "|";
}

// Each row gets its own attribute, 40h for row 0 up to 57h for row 23, so a row that moved without
// its attributes is noticed.
uint8_t labelAttr(int n) {
    return static_cast<uint8_t>(0x40 + n);
}

// Only the label and the bar get the row's attribute; the cells between keep what clearing gave
// them. The bar is fixed at column 79, so this serves 80-column terminals only.
void paintLabelledRows(Terminal& t) {
    t.screen().clearScreen();
    for (int r = 0; r < 24; ++r) {
        put(t, r, 0, "row" + std::to_string(r), labelAttr(r));
        put(t, r, 79, '|', labelAttr(r));
    }
}

// Every expected row: a label, or -1 for a blank row.
void expectLabelledRows(Terminal& t, const std::vector<int>& labels, uint8_t fill,
                        const std::string& what) {
    // The list needs 24 entries, one for each screen row. A blank row is checked for the fill at
    // both ends, which catches a fill that stops short; a labelled row is checked for its
    // attribute at column 0 only, because its middle was never painted in it.
    for (int r = 0; r < 24; ++r) {
        const int n = labels[static_cast<std::size_t>(r)];
        if (n < 0) {
            EXPECT_EQ(t.rig().rowBytes(r), std::string(80, ' ')) << what << ", row " << r;
            EXPECT_EQ(t.rig().attr(r, 0), fill) << what << ", row " << r;
            EXPECT_EQ(t.rig().attr(r, 79), fill) << what << ", row " << r;
        } else {
            EXPECT_EQ(t.rig().rowBytes(r), labelledRow(n)) << what << ", row " << r;
            EXPECT_EQ(t.rig().attr(r, 0), labelAttr(n)) << what << ", row " << r;
        }
    }
}

std::vector<int> unchangedRows() {
    std::vector<int> labels(24);
    for (int r = 0; r < 24; ++r) labels[static_cast<std::size_t>(r)] = r;
    return labels;
}

// Rows 5..10 replaced by `region`.
std::vector<int> withRegion(const std::vector<int>& region) {
    // The copy is not limited here, so a region must have exactly six entries: fewer would leave
    // old labels at its end, more would overwrite the rows below it.
    std::vector<int> labels = unchangedRows();
    std::copy(region.begin(), region.end(), labels.begin() + 5);
    return labels;
}

TEST(EditingCursor, MovesStopAtTheMarginsAndTheLastColumn) {
    struct Case {
        const char* name;
        int top, bottom;
        bool originMode;
        Cursor from;
        std::string input;
        Cursor to;
    };
    // Expected positions count from 0 while parameters count from 1, so 5;10 gives {4, 9}. In
    // origin mode the top margin is added: row 2 with a top margin of 5 gives 5 + 2 - 1 = 6, and
    // row 20 would give 24 and is held at the bottom margin, 10.
    const Case cases[] = {
        {"CUU counts rows", 0, 23, false, {10, 5}, "\x1b[3A", {7, 5}},
        {"CUU 0 counts as 1", 0, 23, false, {10, 5}, "\x1b[0A", {9, 5}},
        {"CUU from above the region comes down to it", 5, 10, false, {2, 7}, "\x1b[A", {5, 7}},
        {"CUU stops at the top margin", 5, 10, false, {8, 7}, "\x1b[50A", {5, 7}},
        {"CUD from below the region comes up to it", 5, 10, false, {20, 7}, "\x1b[B", {10, 7}},
        {"CUD 250 stops on the last row", 0, 23, false, {0, 0}, "\x1b[250B", {23, 0}},
        {"CUF 250 stops on the last column", 0, 23, false, {4, 10}, "\x1b[250C", {4, 79}},
        {"CUF uses only the first parameter", 0, 23, false, {4, 10}, "\x1b[2;9C", {4, 12}},
        {"CUB stops at column 0", 0, 23, false, {4, 3}, "\x1b[5D", {4, 0}},
        {"CUP counts from 1", 0, 23, false, {9, 9}, "\x1b[5;10H", {4, 9}},
        {"CUP without parameters homes", 0, 23, false, {9, 9}, "\x1b[H", {0, 0}},
        {"CUP with a column only", 0, 23, false, {9, 9}, "\x1b[;5H", {0, 4}},
        {"CUP limits both coordinates", 0, 23, false, {0, 0}, "\x1b[30;200H", {23, 79}},
        {"HVP is CUP", 0, 23, false, {0, 0}, "\x1b[2;3f", {1, 2}},
        {"CUP ignores the region without origin mode", 5, 10, false, {0, 0}, "\x1b[20H", {19, 0}},
        {"CUP in origin mode counts from the top margin", 5, 10, true, {0, 0}, "\x1b[2;1H", {6, 0}},
        {"CUP in origin mode stops at the bottom margin",
         5,
         10,
         true,
         {0, 0},
         "\x1b[20;4H",
         {10, 3}},
    };
    Terminal t;
    // All cases share one terminal, so each sets the region and the cursor again and none depends
    // on where the one before it ended.
    for (const Case& c : cases) {
        setRegion(t, c.top, c.bottom, c.originMode);
        setCursor(t, c.from);
        t.send(c.input);
        EXPECT_EQ(t.cursor(), c.to) << c.name;
    }
}

TEST(EditingWidth, LimitsFollowTheColumnMode) {
    struct Case {
        const char* name;
        Cursor from;
        std::string input;
        Cursor to80, to132;
    };
    // The tab case has to stay in this table, because the check of the stop at column 88 after the
    // loop relies on TBC 3 having been sent. With no stops left, HT runs to the last column of the
    // current width.
    const Case cases[] = {
        {"CUF 250", {4, 10}, "\x1b[250C", {4, 79}, {4, 131}},
        {"CUP to column 100", {0, 0}, "\x1b[1;100H", {0, 79}, {0, 99}},
        {"CUP to column 200", {0, 0}, "\x1b[1;200H", {0, 79}, {0, 131}},
        {"HT after TBC 3", {2, 0}, "\x1b[3g\t", {2, 79}, {2, 131}},
    };
    for (const int columns : {80, 132}) {
        SCOPED_TRACE(std::to_string(columns) + " columns");
        // Both widths run on the BIOS path only; what changes here is the column limit, not the
        // way cells are written.
        auto t = makeTerminal(0, columns);
        const int last = columns - 1;
        for (const Case& c : cases) {
            setCursor(*t, c.from);
            t->send(c.input);
            EXPECT_EQ(t->cursor(), columns == 80 ? c.to80 : c.to132) << c.name;
        }
        // TBC 3 clears the stops of the columns in use only.
        EXPECT_EQ(t->um().tabStops[88], columns == 80 ? 0xFF : 0x00);

        // The character insert and delete and double width reach the last column.
        t->clearAt(6, 0);
        // The two letters fill the last two cells, columns 78 and 79 in 80 columns, 130 and 131 in
        // 132.
        put(*t, 6, last - 1, "yz", 0x1E);
        setCursor(*t, {6, last - 1});
        t->send("\x1b[3@");  // beyond the last column: an erase to the end of the row
        EXPECT_EQ(t->rig().rowBytes(6), std::string(static_cast<std::size_t>(columns), ' '));
        // The blank attribute tells an erase from an insert: inserted spaces would have taken 1Eh
        // from the cell under the cursor.
        EXPECT_EQ(t->rig().attr(6, last), blank);

        // The row is empty after the erase, so the single letter in the last column shows whether
        // the delete reaches that far: it has to arrive one column to the left.
        put(*t, 6, last, 'z', 0x1E);
        setCursor(*t, {6, 0});
        t->send("\x1b[P");
        EXPECT_EQ(t->rig().cellChar(6, last - 1), 'z');
        EXPECT_EQ(t->rig().attr(6, last), 0x1E) << "the last column's attribute";

        t->clearAt(7, 0);
        // The last character of the left half lands on twice its column: 39 goes to 78 in 80
        // columns, 65 to 130 in 132, each time the last column but one. Painting leaves the cursor
        // on row 7, the row the sequence acts on.
        put(*t, 7, columns / 2 - 1, 'm', 0x2A);
        t->send("\x1b#6");
        EXPECT_EQ(t->rig().cellChar(7, last - 1), 'm');
        // The spread also gives a character's attribute to the cell on its left, hence the check
        // one column before the letter.
        EXPECT_EQ(t->rig().attr(7, last - 2), 0x2A);
        EXPECT_EQ(t->rig().cellChar(7, last), ' ');
    }
}

TEST(EditingIndex, IndexReverseIndexAndNextLineScrollOnlyAtTheMargins) {
    enum Scroll { none, up, down };
    // Every case runs with the region 5 to 10; `scroll` says which way those six rows move, and
    // the rows outside must stay as painted in all cases.
    struct Case {
        const char* name;
        std::string input;
        Cursor from, to;
        Scroll scroll;
    };
    const Case cases[] = {
        {"IND on the bottom margin scrolls", esc("D"), {10, 4}, {10, 4}, up},
        {"IND inside the region", esc("D"), {7, 4}, {8, 4}, none},
        {"IND above the region", esc("D"), {2, 4}, {3, 4}, none},
        {"IND below the region", esc("D"), {15, 4}, {16, 4}, none},
        {"IND on row 23 below the region", esc("D"), {23, 4}, {23, 4}, none},
        {"RI on the top margin scrolls back", "\x1bM", {5, 4}, {5, 4}, down},
        {"RI inside the region", "\x1bM", {8, 4}, {7, 4}, none},
        {"RI above the region", "\x1bM", {3, 4}, {2, 4}, none},
        {"RI on row 0 above the region", "\x1bM", {0, 4}, {0, 4}, none},
        {"RI below the region", "\x1bM", {15, 4}, {14, 4}, none},
        {"NEL on the bottom margin scrolls", esc("E"), {10, 4}, {10, 0}, up},
        {"NEL inside the region", esc("E"), {7, 4}, {8, 0}, none},
        {"NEL above the region", esc("E"), {2, 4}, {3, 0}, none},
        {"NEL below the region scrolls the region", esc("E"), {20, 4}, {20, 0}, up},
    };
    for (const uint8_t direct : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(pathName(direct));
        auto t = makeTerminal(direct);
        // Clearing bits 7 and 3 of 9Eh leaves 16h. A value with both bits set is needed here: with
        // the default 07h the masked and unmasked results would be equal.
        t->um().normalAttr = 0x9E;  // scrolled-in lines take 16h: no blink, no intensity
        for (const Case& c : cases) {
            // Painting comes before the cursor is placed, because it clears the screen and moves
            // the cursor with each cell it writes.
            paintLabelledRows(*t);
            setRegion(*t, 5, 10, false);
            setCursor(*t, c.from);
            t->send(c.input);
            EXPECT_EQ(t->cursor(), c.to) << c.name;
            // Scrolling up drops row 5, moves rows 6 to 10 one up and blanks row 10; scrolling
            // down drops row 10 and blanks row 5.
            const std::vector<int> expected = c.scroll == up     ? withRegion({6, 7, 8, 9, 10, -1})
                                              : c.scroll == down ? withRegion({-1, 5, 6, 7, 8, 9})
                                                                 : unchangedRows();
            expectLabelledRows(*t, expected, 0x16, c.name);
        }
    }
}

TEST(EditingErase, ErasesFromOrToTheCursorInTheBlankAttribute) {
    struct Case {
        std::string input;
        bool above;    // rows 0-9 erased
        int from, to;  // columns erased on the cursor row
        bool below;    // rows 11-23 erased
    };
    // Parameters above 2 act like 2, for the screen as for the line, and of several parameters
    // only the first counts, so 1;0K erases to the cursor. The cursor's own cell belongs to both
    // directions: column 20 is in 0 to 20 and in 20 to 79.
    const Case cases[] = {
        {"\x1b[J", false, 20, 79, true},  {"\x1b[0J", false, 20, 79, true},
        {"\x1b[1J", true, 0, 20, false},  {"\x1b[2J", true, 0, 79, true},
        {"\x1b[5J", true, 0, 79, true},   {"\x1b[K", false, 20, 79, false},
        {"\x1b[1K", false, 0, 20, false}, {"\x1b[2K", false, 0, 79, false},
        {"\x1b[9K", false, 0, 79, false}, {"\x1b[1;0K", false, 0, 20, false},
    };
    for (const uint8_t direct : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(pathName(direct));
        auto t = makeTerminal(direct);
        // The status line's fixed fields (the clock to their right keeps running).
        const std::string status = t->rig().rowBytes(24).substr(0, 40);
        for (const Case& c : cases) {
            // The trace leaves out the leading ESC to stay readable.
            SCOPED_TRACE(c.input.substr(1));
            for (int r = 0; r < 24; ++r)
                put(*t, r, 0, std::string(80, static_cast<char>('A' + r)), 0x1F);
            // The size is set on the cursor row, which every case erases at least in part, so the
            // check after the sequence shows that erasing text leaves it alone.
            t->screen().lineAttributes[10] = 4;
            setCursor(*t, {10, 20});
            t->send(c.input);
            EXPECT_EQ(t->cursor(), Cursor(10, 20));
            for (int r = 0; r < 24; ++r) {
                std::string expected(80, static_cast<char>('A' + r));
                // Row 10 always gives false here, because its erased columns are cut out
                // separately below.
                const bool erased = r < 10 ? c.above : r > 10 && c.below;
                if (erased) expected.assign(80, ' ');
                if (r == 10) {
                    // Both column limits are included, hence the + 1: from 20 to 79 is 60 cells,
                    // from 0 to 20 is 21.
                    expected.replace(static_cast<std::size_t>(c.from),
                                     static_cast<std::size_t>(c.to - c.from + 1),
                                     static_cast<std::size_t>(c.to - c.from + 1), ' ');
                }
                ASSERT_EQ(t->rig().rowBytes(r), expected) << "row " << r;
                // The probe has to fall on a cell the case erases: on the cursor row that is the
                // first erased column, on other rows column 0 will do, since they are erased whole
                // or not at all.
                const int probe = r == 10 ? c.from : 0;
                EXPECT_EQ(t->rig().attr(r, probe), erased || r == 10 ? blank : 0x1F) << "row " << r;
            }
            EXPECT_EQ(t->screen().lineAttributes[10], 4) << "line size stays with the row";
            // Row 24 lies below the 24 emulated rows, so even an erase of the whole screen must
            // not reach it.
            EXPECT_EQ(t->rig().rowBytes(24).substr(0, 40), status);
        }
    }
}

TEST(EditingLines, InsertAndDeleteLinesWorkInsideTheRegionOnly) {
    struct Case {
        const char* name;
        std::string input;
        int row;
        std::vector<int> region;  // rows 5-10 afterwards
        // Chooses the expected fill: inserted lines copy the attribute under the cursor, while
        // lines opened by a delete get the blank attribute.
        bool insert;
    };
    // Reading a case: IL 2 on row 5 moves rows 5 to 8 down to 7 to 10, and the old rows 9 and 10
    // are lost at the bottom margin. A count of 50 from row 8 leaves only the three rows from 8 to
    // 10 to blank. Outside the region nothing moves.
    const Case cases[] = {
        {"IL 1 in the middle", "\x1b[L", 7, {5, 6, -1, 7, 8, 9}, true},
        {"IL 2 on the top margin", "\x1b[2L", 5, {-1, -1, 5, 6, 7, 8}, true},
        {"IL 50 is limited to the region", "\x1b[50L", 8, {5, 6, 7, -1, -1, -1}, true},
        {"IL below the region", "\x1b[L", 20, {5, 6, 7, 8, 9, 10}, true},
        {"IL above the region", "\x1b[L", 2, {5, 6, 7, 8, 9, 10}, true},
        {"DL 2 in the middle", "\x1b[2M", 6, {5, 8, 9, 10, -1, -1}, false},
        {"DL on the bottom margin", "\x1b[M", 10, {5, 6, 7, 8, 9, -1}, false},
        {"DL 50 is limited to the region", "\x1b[50M", 8, {5, 6, 7, -1, -1, -1}, false},
        {"DL below the region", "\x1b[M", 20, {5, 6, 7, 8, 9, 10}, false},
    };
    for (const uint8_t direct : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(pathName(direct));
        auto t = makeTerminal(direct);
        for (const Case& c : cases) {
            paintLabelledRows(*t);
            // The cell already holds a space, so only its attribute changes and the row still
            // matches its label if it moves. It must come after painting, which would clear it.
            put(*t, c.row, 40, ' ', 0x2C);  // inserted lines take the cursor cell's attribute
            setRegion(*t, 5, 10, false);
            setCursor(*t, {c.row, 40});
            t->send(c.input);
            EXPECT_EQ(t->cursor(), Cursor(c.row, 40)) << c.name;
            std::vector<int> expected = withRegion(c.region);
            if (c.row < 5 || c.row > 10) {
                // Nothing happened: the painted cell is still there.
                EXPECT_EQ(t->rig().attr(c.row, 40), 0x2C) << c.name;
            }
            // The fill is compared on blank rows only, so it has no effect in the cases that leave
            // every row in place.
            expectLabelledRows(*t, expected, c.insert ? 0x2C : blank, c.name);
        }
    }
}

TEST(EditingCharacters, InsertAndDeleteCharactersMoveCellsWithTheirAttributes) {
    // Each column's source column after the sequence; -1 is a space in `fill`.
    using Sources = std::vector<int>;
    // Both ends are included, so range(0, 1) is two columns; the column counts in the table depend
    // on that.
    const auto range = [](int from, int to) {
        Sources s;
        for (int k = from; k <= to; ++k) s.push_back(k);
        return s;
    };
    const auto join = [](std::initializer_list<Sources> parts) {
        Sources s;
        for (const Sources& p : parts) s.insert(s.end(), p.begin(), p.end());
        return s;
    };
    const auto spaces = [](int n) { return Sources(static_cast<std::size_t>(n), -1); };
    // Digits in attributes 10h-17h by tens of columns; the last column stands out.
    const auto charOf = [](int column) { return column == 79 ? '*' : char('0' + column % 10); };
    // Columns 0 to 9 take 10h and 70 to 78 take 17h. The last column has 5Bh of its own, so a fill
    // taken from it cannot be confused with one taken from a neighbour.
    const auto attrOf = [](int column) {
        return column == 79 ? uint8_t{0x5B} : static_cast<uint8_t>(0x10 + column / 10);
    };
    struct Case {
        const char* name;
        std::string input;
        int column;
        Sources sources;
        uint8_t fill;
    };
    // Cells shift while the cursor column plus the count still lies on the row; otherwise the rest
    // is erased in the blank attribute. Inserting 2 at column 77 reaches 79 and one character
    // survives, inserting 3 at 78 would reach 81 and erases. The fill differs by direction: an
    // insert copies the cursor cell's attribute, a delete that of the last column before the move.
    const Case cases[] = {
        {"ICH 3", "\x1b[3@", 2, join({range(0, 1), spaces(3), range(2, 76)}), attrOf(2)},
        {"ICH 0 inserts one", "\x1b[0@", 10, join({range(0, 9), spaces(1), range(10, 78)}),
         attrOf(10)},
        {"ICH reaching the last column exactly", "\x1b[2@", 77,
         join({range(0, 76), spaces(2), range(77, 77)}), attrOf(77)},
        {"ICH beyond the last column erases", "\x1b[3@", 78, join({range(0, 77), spaces(2)}),
         blank},
        {"DCH 2", "\x1b[2P", 3, join({range(0, 2), range(5, 79), spaces(2)}), attrOf(79)},
        {"DCH 0 deletes one", "\x1b[P", 0, join({range(1, 79), spaces(1)}), attrOf(79)},
        {"DCH beyond the last column erases", "\x1b[5P", 77, join({range(0, 76), spaces(3)}),
         blank},
        {"DCH in the last column erases it", "\x1b[P", 79, join({range(0, 78), spaces(1)}), blank},
    };
    for (const uint8_t direct : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(pathName(direct));
        auto t = makeTerminal(direct);
        for (const Case& c : cases) {
            // Every cell of the row is written again, so no clearing is needed between cases.
            for (int k = 0; k < 80; ++k) put(*t, 6, k, static_cast<uint8_t>(charOf(k)), attrOf(k));
            setCursor(*t, {6, c.column});
            t->send(c.input);
            EXPECT_EQ(t->cursor(), Cursor(6, c.column)) << c.name;
            // Checks the table rather than the terminal: the pieces of a case must add up to 80
            // columns, and the loop below would read past the end of a shorter list.
            ASSERT_EQ(c.sources.size(), 80u) << c.name;
            for (int k = 0; k < 80; ++k) {
                const int from = c.sources[static_cast<std::size_t>(k)];
                EXPECT_EQ(t->rig().cellChar(6, k), from < 0 ? ' ' : charOf(from))
                    << c.name << ", column " << k;
                EXPECT_EQ(t->rig().attr(6, k), from < 0 ? c.fill : attrOf(from))
                    << c.name << ", column " << k;
            }
        }
    }
}

TEST(EditingMargins, SetMarginsAcceptsRegionsOfTwoLinesAndHomesTheCursor) {
    struct Case {
        const char* name;
        std::string input;
        bool originMode;
        int top, bottom;
        Cursor cursor;
    };
    // Each case starts from the region 2-20 and the cursor on (15, 15).
    const Case cases[] = {
        {"a region", "\x1b[5;10r", false, 4, 9, {0, 0}},
        {"one line is refused", "\x1b[10;10r", false, 2, 20, {0, 0}},
        {"top below bottom is refused", "\x1b[12;5r", false, 2, 20, {0, 0}},
        {"no parameters: the whole screen", "\x1b[r", false, 0, 23, {0, 0}},
        {"zeros: the whole screen", "\x1b[0;0r", false, 0, 23, {0, 0}},
        {"two lines at the bottom", "\x1b[23;24r", false, 22, 23, {0, 0}},
        {"a bottom beyond the screen stops on row 23", "\x1b[5;99r", false, 4, 23, {0, 0}},
        {"a top on the last row is refused", "\x1b[24;30r", false, 2, 20, {0, 0}},
        {"origin mode follows the new region", "\x1b[5;10r", true, 4, 9, {4, 0}},
        {"origin mode keeps a refused region", "\x1b[9;9r", true, 2, 20, {2, 0}},
    };
    Terminal t;
    for (const Case& c : cases) {
        // Puts the old region back each time, so that a refused sequence can be recognised by
        // margins still at 2 and 20. The cursor starts away from home because homing is expected
        // even when the region is refused.
        setRegion(t, 2, 20, c.originMode);
        setCursor(t, {15, 15});
        t.send(c.input);
        const ScreenModel& m = t.screen().model;
        EXPECT_EQ(m.topMargin, c.top) << c.name;
        EXPECT_EQ(m.bottomMargin, c.bottom) << c.name;
        // With origin mode on, the origin limits must follow whichever region is in force
        // afterwards; with it off they cover the whole screen.
        EXPECT_EQ(m.originTop, c.originMode ? c.top : 0) << c.name;
        EXPECT_EQ(m.originBottom, c.originMode ? c.bottom : 23) << c.name;
        EXPECT_EQ(t.cursor(), c.cursor) << c.name;
    }
}

TEST(EditingTabs, TabStopsAreSetAndClearedAtTheCursor) {
    struct Case {
        const char* name;
        int from;
        std::string input;
        int column;
    };
    // Most cases end in CR and HT: back at column 0, the tab then shows which stop comes first.
    // With the stop at 8 cleared it lands on 16, and with no stop left on the last column, 79.
    const Case cases[] = {
        {"the default stops", 0, "\t\t", 16},
        {"HT on the last column stays", 79, "\t", 79},
        {"HTS sets a stop", 5, "\x1bH\r\t", 5},
        {"TBC clears the stop under the cursor", 8, "\x1b[g\r\t", 16},
        {"TBC 1 and 2 clear nothing", 8, "\x1b[1g\x1b[2g\r\t", 8},
        {"TBC 3 clears them all", 8, "\x1b[3g\r\t", 79},
    };
    Terminal t;
    for (const Case& c : cases) {
        // Cases change the stops, so all 132 are put back first: 8, 16 and so on up to 128, with
        // none at column 0.
        for (int k = 0; k < 132; ++k) t.um().tabStops[k] = (k > 0 && k % 8 == 0) ? 0xFF : 0;
        setCursor(t, {3, c.from});
        t.send(c.input);
        EXPECT_EQ(t.cursor(), Cursor(3, c.column)) << c.name;
    }
}

TEST(EditingSaveRestore, RestorePutsBackEverythingSavedButNotTheMargins) {
    Terminal t;
    Screen& s = t.screen();
    // The values saved here all differ from those set before the restore, and the two character
    // sets differ from each other, so a field that is skipped or swapped shows up.
    t.um().autoWrap = 0;
    setRegion(t, 3, 12, true);
    setCursor(t, {7, 30});
    t.um().currentAttr = 0x1E;
    s.g0Set = 2;
    s.g1Set = 3;
    s.activeSet = 1;
    t.send(esc("7"));

    // Everything is changed between save and restore, margins included. The origin limits must
    // then come back as 3 and 12 from the saved state, since the margins in force by that time are
    // 0 and 23.
    setRegion(t, 0, 23, false);
    t.um().currentAttr = 0x70;
    t.um().autoWrap = 1;
    s.g0Set = 1;
    s.g1Set = 1;
    s.activeSet = 0;
    setCursor(t, {0, 0});
    t.send(esc("8"));

    EXPECT_EQ(t.cursor(), Cursor(7, 30));
    EXPECT_EQ(t.um().currentAttr, 0x1E);
    EXPECT_EQ(t.um().autoWrap, 0);
    EXPECT_EQ(s.g0Set, 2);
    EXPECT_EQ(s.g1Set, 3);
    EXPECT_EQ(s.activeSet, 1);
    EXPECT_EQ(s.model.originMode, 1);
    EXPECT_EQ(s.model.originTop, 3);
    EXPECT_EQ(s.model.originBottom, 12);
    EXPECT_EQ(s.model.topMargin, 0) << "the margins are not saved";
    EXPECT_EQ(s.model.bottomMargin, 23);

    // What was saved stays saved: a second restore gives the same cursor.
    setCursor(t, {20, 1});
    t.send(esc("8"));
    EXPECT_EQ(t.cursor(), Cursor(7, 30));
}

TEST(EditingSaveRestore, RestoreBeforeAnySaveLeavesOriginModeAndHomes) {
    Terminal t;
    // The attribute field doubles as the mark that nothing was saved; the rest of the test means
    // something only if the mark is still there after boot.
    EXPECT_EQ(t.program().editing().savedCursor.currentAttr, SavedCursor::nothingSaved);
    Screen& s = t.screen();
    setRegion(t, 5, 10, true);
    s.activeSet = 1;
    setCursor(t, {8, 20});
    t.send(esc("8"));
    // The cursor homes to the top margin, row 5, and not to row 0, although origin mode and its
    // limits read as reset afterwards.
    EXPECT_EQ(t.cursor(), Cursor(5, 0));
    EXPECT_EQ(s.model.originMode, 0);
    EXPECT_EQ(s.model.originTop, 0);
    EXPECT_EQ(s.model.originBottom, 23);
    EXPECT_EQ(s.activeSet, 0);
    EXPECT_EQ(s.model.topMargin, 5) << "the margins stay";
    EXPECT_EQ(s.model.bottomMargin, 10);
}

TEST(EditingSaveRestore, AColumnSavedIn132ColumnsIsKeptOnTheRowIn80) {
    auto t = makeTerminal(0, 132);
    setCursor(*t, {3, 120});
    t->send(esc("7"));
    // The setting is changed before the mode is selected; the check of the width then has to pass,
    // because the expected columns below hold only for an 80-column row.
    t->um().columns132 = 0;
    t->program().video().selectTextMode();
    ASSERT_EQ(t->rig().columns(), 80);
    t->send(esc("8"));
    EXPECT_EQ(t->cursor(), Cursor(3, 79));
    // The first letter goes into column 79 and the second, with auto wrap on from the fixture,
    // into column 0 of row 4, which leaves the cursor on column 1.
    t->send("ab");  // wraps at the row's end instead of running past it
    EXPECT_EQ(t->cursor(), Cursor(4, 1));
}

TEST(EditingLineSize, DoubleWidthSpreadsTheRowAndSingleWidthPacksItBack) {
    for (const uint8_t direct : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(pathName(direct));
        auto t = makeTerminal(direct);
        Screen& s = t->screen();
        t->clearAt(4, 0);
        for (int k = 0; k < 7; ++k)
            put(*t, 4, k, static_cast<uint8_t>('A' + k), static_cast<uint8_t>(0x11 + k));
        // Column 39 is the end of the left half: doubled it becomes 78, and the space after it
        // fills 79.
        put(*t, 4, 39, 'M', 0x5A);     // the last character that moves
        put(*t, 4, 60, "lost", 0x07);  // the right half is given up
        s.lineAttributes[4] = 1 | 2;
        setCursor(*t, {4, 3});
        t->send("\x1b#6");
        const std::string spread = "A B C D E F G";
        // The spread letters take 13 cells, 65 spaces bring that to 78, and the moved letter with
        // its space completes the 80.
        EXPECT_EQ(t->rig().rowBytes(4), spread + std::string(78 - spread.size(), ' ') + "M ");
        // Column k's attribute goes to columns 2k and 2k - 1. Column 0 has no cell to its left, so
        // only its own is checked.
        for (int k = 0; k < 7; ++k) {
            EXPECT_EQ(t->rig().attr(4, 2 * k), 0x11 + k) << k;
            if (k > 0) {
                EXPECT_EQ(t->rig().attr(4, 2 * k - 1), 0x11 + k) << k;
            }
        }
        EXPECT_EQ(t->rig().attr(4, 77), 0x5A);
        // The spread ends on column 1, whose attribute the last column then gets.
        EXPECT_EQ(t->rig().attr(4, 79), 0x12);
        EXPECT_EQ(s.lineAttributes[4], 4) << "double height is dropped";
        EXPECT_EQ(t->cursor(), Cursor(4, 6));

        // A repeat must change nothing: spreading again would pull the letters further apart and
        // move the cursor from 6 to 12.
        t->send("\x1b#6");  // already double width
        EXPECT_EQ(t->rig().rowBytes(4), spread + std::string(78 - spread.size(), ' ') + "M ");
        EXPECT_EQ(t->cursor(), Cursor(4, 6));

        t->send("\x1b#5");
        // Packing takes every second cell, so 78 returns to 39. What stood in the right half
        // before the spread does not come back; those 40 cells are spaces.
        EXPECT_EQ(t->rig().rowBytes(4),
                  "ABCDEFG" + std::string(32, ' ') + "M" + std::string(40, ' '));
        for (int k = 0; k < 7; ++k) EXPECT_EQ(t->rig().attr(4, k), 0x11 + k) << k;
        EXPECT_EQ(t->rig().attr(4, 40), 0x5A) << "the right half takes the last attribute";
        EXPECT_EQ(t->rig().attr(4, 79), 0x5A);
        EXPECT_EQ(s.lineAttributes[4], 0);
        EXPECT_EQ(t->cursor(), Cursor(4, 3));

        // From the right half the cursor goes to the last column.
        setCursor(*t, {4, 50});
        // Twice 50 would be 100, beyond the row, so the cursor stops at 79. Halving that gives 39,
        // which is why the way back does not return to 50.
        t->send("\x1b#6");
        EXPECT_EQ(t->cursor(), Cursor(4, 79));
        t->send("\x1b#5");
        EXPECT_EQ(t->cursor(), Cursor(4, 39));
    }
}

TEST(EditingLineSize, DoubleHeightActsOnAnyIntermediateAndWidthOnlyAfterHash) {
    struct Case {
        std::string input;
        uint8_t before, after;
        bool erased;
    };
    // Double height keeps the width bit, so 4 becomes 5 or 6, while single width clears the height
    // bits too, 3 to 0. Only the sequences ending in 3 erase the row's text. Without the hash, 5
    // and 6 leave the size as it was.
    const Case cases[] = {
        {"\x1b#3", 0, 1, true},  {esc("3"), 4, 5, true},  {"\x1b(3", 0, 1, true},
        {"\x1b#4", 0, 2, false}, {esc("4"), 4, 6, false}, {"\x1b#5", 3, 0, false},
        {esc("5"), 3, 3, false}, {"\x1b(5", 3, 3, false}, {esc("6"), 0, 0, false},
        {"\x1b(6", 0, 0, false},
    };
    Terminal t;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.substr(1));
        t.clearAt(9, 0);
        put(t, 9, 0, "ABCDEF", 0x1F);
        // Set after the screen is cleared and painted, so the case starts from exactly this size.
        t.screen().lineAttributes[9] = c.before;
        setCursor(t, {9, 2});
        t.send(c.input);
        EXPECT_EQ(t.screen().lineAttributes[9], c.after);
        EXPECT_EQ(t.row(9), c.erased ? "" : "ABCDEF");
        EXPECT_EQ(t.rig().attr(9, 0), c.erased ? blank : 0x1F);
        EXPECT_EQ(t.cursor(), Cursor(9, 2));
    }
}

TEST(EditingLineSize, AlignmentFillsTheScreenWithEOnlyAfterHash) {
    // The "#" also counts when it arrives with bit 7 set, as the final does.
    for (const std::string input : {"\x1b#8",
                                    "\x1b\xa3"
                                    "8"}) {
        SCOPED_TRACE(input.substr(1));
        // A new terminal for each input: a screen still full of E from the first would let the
        // second pass without doing anything.
        Terminal t;
        t.clearAt(0, 0);
        // The letter is overwritten by the pattern but its attribute must stay, so the fill writes
        // characters only.
        put(t, 3, 3, 'x', 0x1E);
        // The region and the cursor are set to unusual values to show that the pattern changes
        // neither, and that it also fills rows 0 and 23, outside the margins.
        setRegion(t, 4, 9, false);
        setCursor(t, {12, 34});
        t.send(input);
        EXPECT_EQ(t.row(0), std::string(80, 'E'));
        EXPECT_EQ(t.row(23), std::string(80, 'E'));
        EXPECT_EQ(t.rig().attr(3, 3), 0x1E);
        EXPECT_EQ(t.cursor(), Cursor(12, 34));
        EXPECT_EQ(t.screen().model.topMargin, 4);
        EXPECT_EQ(t.screen().model.bottomMargin, 9);
    }
}

TEST(EditingVt52, CursorAndEraseCommands) {
    struct Case {
        const char* name;
        std::string input;
        Cursor to;
        std::string row0, row1, row10, row11;
    };
    // Rows are filled with one letter each, A for row 0, so rows 10 and 11 hold K and L. Direct
    // addressing sends each coordinate plus 20h: % is 25h for row 5 and ( is 28h for column 8.
    const std::string a(80, 'A'), b(80, 'B'), k(80, 'K'), l(80, 'L');
    const Case cases[] = {
        {"up", esc("A"), {9, 20}, a, b, k, l},
        {"down", esc("B"), {11, 20}, a, b, k, l},
        {"right", esc("C"), {10, 21}, a, b, k, l},
        {"left", esc("D"), {10, 19}, a, b, k, l},
        {"home", esc("H"), {0, 0}, a, b, k, l},
        {"erase to end of screen", "\x1bJ", {10, 20}, a, b, k.substr(0, 20), ""},
        {"erase to end of line", "\x1bK", {10, 20}, a, b, k.substr(0, 20), l},
        {"direct address", "\x1bY%(", {5, 8}, a, b, k, l},
        {"reverse line feed on the top line scrolls",
         esc("H\x1bI"),
         {0, 0},
         "",
         a,
         std::string(80, 'J'),
         k},
    };
    // ANSI mode is off from boot, so the same finals get their VT52 meaning: ESC D moves left
    // here, where in the index test it moves down.
    Terminal t([](UserMemory& um) { um.ansiMode = 0; });
    for (const Case& c : cases) {
        for (int r = 0; r < 24; ++r)
            put(t, r, 0, std::string(80, static_cast<char>('A' + r)), 0x07);
        // The cursor starts inside the screen, so each of the four moves has room to go one step,
        // and it is set after painting, which moves it.
        setCursor(t, {10, 20});
        t.send(c.input);
        EXPECT_EQ(t.cursor(), c.to) << c.name;
        EXPECT_EQ(t.row(0), c.row0) << c.name;
        EXPECT_EQ(t.row(1), c.row1) << c.name;
        EXPECT_EQ(t.row(10), c.row10) << c.name;
        EXPECT_EQ(t.row(11), c.row11) << c.name;
    }
}

}  // namespace
}  // namespace orvex::test
