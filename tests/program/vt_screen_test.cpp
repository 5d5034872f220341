// The screen model: how received characters land in video memory, wrap, scroll and beep, the
// character sets, and the whole-screen operations, on both the BIOS and the direct paths.
#include <gtest/gtest.h>

#include "vt_fixture.h"

namespace orvex::test {
namespace {

constexpr uint32_t errorBeepHz = 440;

TEST(ScreenOutput, TheLastColumnWrapsAtOnceOrIsOverwritten) {
    struct Case {
        const char* name;
        uint8_t autoWrap;
        int row, column;
        // Without wrap, "abc" from column 78 puts a in 78 and b in 79; the cursor stays there, so
        // c replaces b and the row ends in "ac".
        std::string input;
        // Row first, then column, both counted from 0, as Rig::cursor returns them.
        std::pair<int, int> cursor;
        // The row to read afterwards, which need not be the one written to. In the scrolling case
        // z lands in column 79 of row 23, the scroll carries it up to row 22, and the cursor ends
        // at the start of row 23.
        int checkRow;
        std::string rowText;
    };
    // Blanks in front of a text are kept in the row text, so the expected rows have to spell out
    // columns 0 to 77.
    const std::string pad(78, ' ');
    const Case cases[] = {
        {"wrap moves on at once", 1, 5, 78, "ab", {6, 0}, 5, pad + "ab"},
        {"the next character starts the next row", 1, 5, 78, "abc", {6, 1}, 6, "c"},
        {"no deferred wrap: CR LF after a full row leaves an empty row",
         1,
         5,
         0,
         std::string(80, 'x') + "\r\ny",
         {7, 1},
         6,
         ""},
        {"wrap on the bottom margin scrolls", 1, 23, 79, "z", {23, 0}, 22, pad + " z"},
        {"without wrap the last column is overwritten", 0, 5, 78, "abc", {5, 79}, 5, pad + "ac"},
    };
    // One terminal serves all the cases, so each sets wrap and clears the screen before it sends
    // anything.
    Terminal t;
    for (const Case& c : cases) {
        t.um().autoWrap = c.autoWrap;
        t.clearAt(c.row, c.column);
        t.send(c.input);
        EXPECT_EQ(t.cursor(), c.cursor) << c.name;
        EXPECT_EQ(t.row(c.checkRow), c.rowText) << c.name;
    }
}

TEST(ScreenOutput, LineFeedScrollsOnlyFromTheBottomMarginOfTheRegion) {
    struct Case {
        int row;
        int cursorRow;
        bool regionScrolled;
    };
    const Case cases[] = {
        {23, 23, false},  // below the region: never scrolls, never reaches row 24
        {12, 13, false}, {10, 10, true}, {7, 8, false}, {2, 3, false},  // above the region
    };
    Terminal t;
    for (const Case& c : cases) {
        SCOPED_TRACE("LF on row " + std::to_string(c.row));
        t.clearAt(0, 0);
        for (int r = 0; r < 24; ++r) {
            // Each label is placed by setting the cursor, not by line feeds, so filling the screen
            // cannot scroll it.
            t.screen().setCursor(static_cast<uint8_t>(r), 0);
            t.send("row" + std::to_string(r));
        }
        // Margins are row numbers from 0 and belong to the region themselves: rows 5 to 10 are six
        // rows.
        t.screen().model.topMargin = 5;
        t.screen().model.bottomMargin = 10;
        t.screen().setCursor(static_cast<uint8_t>(c.row), 4);
        t.send("\n");
        EXPECT_EQ(t.cursor(), std::make_pair(c.cursorRow, 4)) << "the column stays";
        EXPECT_EQ(t.row(4), "row4");
        // When the region scrolls, row 6 moves to row 5 and row 10 becomes blank. Rows 4 and 11
        // lie just outside and show that the movement stops at both margins.
        EXPECT_EQ(t.row(5), c.regionScrolled ? "row6" : "row5");
        EXPECT_EQ(t.row(10), c.regionScrolled ? "" : "row10");
        EXPECT_EQ(t.row(11), "row11");
        EXPECT_EQ(t.row(23), "row23");
        EXPECT_NE(t.row(24), "") << "the status line is left alone";
        // The terminal is shared by the cases, so the margins are put back to the whole screen
        // before the next one.
        t.screen().model.topMargin = 0;
        t.screen().model.bottomMargin = 23;
    }
}

TEST(ScreenOutput, BackspaceAndCarriageReturnStopAtTheLeftColumn) {
    Terminal t;
    t.clearAt(3, 0);
    // The first BS has no column to go back to and does nothing. Then a and b fill columns 0 and
    // 1, two BS return to column 0 and c replaces a, which gives "cb" with the cursor in column 1.
    t.send("\bab\b\bc");
    EXPECT_EQ(t.row(3), "cb");
    EXPECT_EQ(t.cursor(), std::make_pair(3, 1));
    t.screen().model.insertMode = 1;
    // The three characters go in before the b in column 1, pushing it to column 4. The CR moves
    // only the cursor; it is not inserted and shifts nothing.
    t.send("xyz\r");
    EXPECT_EQ(t.cursor(), std::make_pair(3, 0));
    EXPECT_EQ(t.row(3), "cxyzb");
}

TEST(ScreenOutput, InsertModeShiftsTheRestOfTheRowWithItsAttributes) {
    Terminal t;
    t.clearAt(6, 0);
    t.um().currentAttr = 0x1E;
    t.send("ab");
    t.um().currentAttr = 0x07;
    t.screen().setCursor(6, 78);
    // Y lands in column 78 and Z in column 79. Inserting one character at the start of the row
    // then moves Y into the last column and pushes Z out.
    t.send("YZ");
    t.screen().setCursor(6, 0);
    t.screen().model.insertMode = 1;
    t.um().currentAttr = 0x4F;
    t.send("*");
    EXPECT_EQ(t.rig().rowBytes(6), "*ab" + std::string(76, ' ') + "Y");  // Z fell off the end
    EXPECT_EQ(t.rig().attr(6, 0), 0x4F);
    // The attribute 1Eh of "ab" has moved along from columns 0 and 1 to columns 1 and 2, while the
    // inserted character has its own 4Fh.
    EXPECT_EQ(t.rig().attr(6, 1), 0x1E);
    EXPECT_EQ(t.rig().attr(6, 2), 0x1E);
    EXPECT_EQ(t.cursor(), std::make_pair(6, 1));

    // In the last column a character replaces what is there and shifts nothing.
    t.um().autoWrap = 0;
    t.screen().setCursor(6, 79);
    t.send("!");
    EXPECT_EQ(t.rig().rowBytes(6), "*ab" + std::string(76, ' ') + "!");
}

TEST(ScreenOutput, CharacterSetsTranslateOnlyTheirOwnCodes) {
    struct Case {
        uint8_t g1Set;
        std::string input;
        std::string shown;  // display codes
    };
    const Case cases[] = {
        {1, "#q`~\x7f", "#q`~\x7f"},
        {3, "#q\x7f", "\x9cq\x7f"},                   // UK: only # becomes the pound sign
        {2, "#q`jx~\x7f", "#\xc4\x04\xd9\xb3\xfa "},  // DEC special graphics: 60h-7Fh
    };
    Terminal t([](UserMemory& um) { um.keepNulDel = 1; });  // let DEL through to the screen
    for (const Case& c : cases) {
        t.clearAt(8, 0);
        t.screen().g1Set = c.g1Set;
        // SO (0Eh) switches to G1 and SI (0Fh) back to G0. The last q must show as a plain q in
        // each case; under the graphics set it would turn into C4h, so it proves that SI took
        // effect.
        t.send("\x0e" + c.input + "\x0f" + "q");  // through G1, then q back in G0
        // Compares the raw display codes, because the row text is trimmed and converted to UTF-8.
        // The blank that DEL becomes in the graphics set also has to be seen.
        EXPECT_EQ(t.rig().rowBytes(8).substr(0, c.shown.size() + 1), c.shown + "q")
            << "g1Set " << int(c.g1Set);
    }
}

TEST(ScreenOutput, TheMarginBellSoundsOnceOnReachingItsColumn) {
    for (const uint8_t marginBell : {uint8_t{0}, uint8_t{1}}) {
        Terminal t([&](UserMemory& um) {
            um.marginBell = marginBell;
            um.autoWrap = 0;
        });
        // Ten characters from column 60 on fill columns 60 to 69 and leave the cursor in 70. The b
        // moves it to 71 without a tone, and the c moves it to 72, where the bell sounds.
        t.clearAt(2, 60);
        t.send(std::string(10, 'a'));  // up to column 69: no bell yet
        const int before = t.tones();
        t.send("b");  // column 70
        EXPECT_EQ(t.tones(), before);
        t.send("c");  // column 71: the next column is the bell column
        // The setting is 0 or 1 and so doubles as the number of tones expected.
        EXPECT_EQ(t.tones(), before + marginBell);
        // Eight of the twenty characters fill columns 72 to 79, and the other twelve overwrite
        // column 79 because wrap is off. None of them may sound the bell again.
        t.send(std::string(20, 'd'));  // on to column 79 and over it
        EXPECT_EQ(t.tones(), before + marginBell);
        if (marginBell) {
            EXPECT_EQ(t.rig().lastToneHz(), errorBeepHz);
        }
    }
}

TEST(ScreenOutput, TheBiosAndTheDirectPathsGiveTheSameScreen) {
    struct Step {
        const char* name;
        std::function<void(Terminal&)> run;
    };
    // The steps build on each other: each starts from the screen the previous one left. A step
    // that changes margins or insert mode therefore has to put them back itself.
    const Step steps[] = {
        {"text with attributes and a wrap",
         [](Terminal& t) {
             // Ten digits fill columns 70 to 79 of row 3, and the letters wrap to the start of row
             // 4, so the paths are compared across a row boundary.
             t.clearAt(3, 70);
             t.um().currentAttr = 0x1F;
             t.send("0123456789abcdef");
             t.um().currentAttr = 0x70;
             t.send("\r\n\tx\b\by");
         }},
        {"scrolling the whole screen",
         [](Terminal& t) {
             t.um().currentAttr = 0x07;
             for (int i = 0; i < 30; ++i) t.send("line " + std::to_string(i) + "\r\n");
         }},
        {"scrolling a region with a coloured blank",
         [](Terminal& t) {
             t.um().normalAttr = 0x9E;  // blanks get 1Eh: no blink, no intensity
             t.screen().model.topMargin = 4;
             t.screen().model.bottomMargin = 9;
             t.screen().setCursor(9, 5);
             t.send("A\nB\nC\n");
             t.screen().model.topMargin = 0;
             t.screen().model.bottomMargin = 23;
             t.um().normalAttr = 0x07;
         }},
        {"window scrolls both ways, and a count of the whole height",
         [](Terminal& t) {
             Screen& s = t.screen();
             // The arguments are direction, count, top, left, bottom, right and the attribute for
             // the blanked cells. The third call moves rows 0 to 4 by 5, exactly their number, and
             // the last moves three rows by 9; both leave the window blank.
             s.scrollWindow(ScrollDirection::down, 2, 2, 10, 12, 40, 0x2A);
             s.scrollWindow(ScrollDirection::up, 3, 14, 0, 20, 79, 0x31);
             s.scrollWindow(ScrollDirection::down, 5, 0, 60, 4, 79, 0x45);
             s.scrollWindow(ScrollDirection::up, 9, 5, 0, 7, 79, 0x07);  // too many: blank
         }},
        {"insert mode",
         [](Terminal& t) {
             t.screen().setCursor(15, 2);
             t.screen().model.insertMode = 1;
             t.send("INSERTED");
             t.screen().model.insertMode = 0;
         }},
        {"erasing",
         [](Terminal& t) {
             t.screen().clearWindow(1, 5, 6, 30);
             t.screen().clearStatusLine();
         }},
        {"whole-row windows both ways, by one, by many and blanked",
         [](Terminal& t) {
             Screen& s = t.screen();
             t.clearAt(0, 0);
             for (int r = 0; r < 24; ++r) {
                 // Row r gets its text at column r and in attribute 10h + r, so a row that ends up
                 // in the wrong place shows in its text, its indent and its colour.
                 s.setCursor(static_cast<uint8_t>(r), static_cast<uint8_t>(r));
                 t.um().currentAttr = static_cast<uint8_t>(0x10 + r);
                 t.send("row " + std::to_string(r));
             }
             s.scrollWindow(ScrollDirection::down, 1, 0, 0, 23, 79, 0x1E);
             s.scrollWindow(ScrollDirection::up, 4, 2, 0, 21, 79, 0x2C);
             s.scrollWindow(ScrollDirection::down, 17, 3, 0, 20, 79, 0x3B);
             // A count of 0 blanks the window instead of moving it, which is what the checks on
             // row 22 at the end look at.
             s.scrollWindow(ScrollDirection::up, 0, 22, 0, 23, 79, 0x4A);
         }},
    };
    // Each path also with the machine's shortcuts off, where whole rows move one by one.
    RigOptions noShortcuts;
    noShortcuts.machine.fastPaths = false;
    Terminal bios([](UserMemory& um) { um.fastScreen = 0; });
    Terminal direct([](UserMemory& um) { um.fastScreen = 1; });
    Terminal biosSlow([](UserMemory& um) { um.fastScreen = 0; }, noShortcuts);
    Terminal directSlow([](UserMemory& um) { um.fastScreen = 1; }, noShortcuts);
    // The BIOS terminal is the reference and the other three are held against it, so the index k
    // in a message counts from the direct one.
    Terminal* const others[] = {&direct, &biosSlow, &directSlow};
    for (Terminal* t : {&bios, &direct, &biosSlow, &directSlow}) t->clearAt(0, 0);
    for (const Step& step : steps) {
        for (Terminal* t : {&bios, &direct, &biosSlow, &directSlow}) step.run(*t);
        for (std::size_t k = 0; k < std::size(others); ++k) {
            Terminal& other = *others[k];
            for (int r = 0; r < 25; ++r) {
                // The first difference ends the test, because later steps would work on screens
                // that already differ. All 25 rows are compared, including the status line.
                ASSERT_EQ(bios.rig().rowBytes(r), other.rig().rowBytes(r))
                    << step.name << ", terminal " << k << ", row " << r;
                for (int c = 0; c < 80; ++c)
                    ASSERT_EQ(bios.rig().attr(r, c), other.rig().attr(r, c))
                        << step.name << ", terminal " << k << ", row " << r << " column " << c;
            }
            EXPECT_EQ(bios.cursor(), other.cursor()) << step.name << ", terminal " << k;
        }
    }
    EXPECT_EQ(bios.row(22), "");  // the steps did run: the last one blanked rows 22 and 23
    EXPECT_EQ(bios.rig().attr(22, 0), 0x4A);
    // Row 5 goes down to row 6 with the first scroll and up to row 2 with the second. The third
    // scroll starts at row 3 and no longer touches it, so it keeps its indent of 5 and its
    // attribute 15h.
    EXPECT_EQ(bios.row(2), "     row 5");  // down by one, then up by four
    EXPECT_EQ(bios.rig().attr(2, 5), 0x15);
}

TEST(ScreenWhole, InvertAndFillTouchEveryCellTheSameWayOnBothPaths) {
    for (const uint8_t directVideo : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE("directVideo " + std::to_string(directVideo));
        Terminal t([&](UserMemory& um) { um.directVideo = directVideo; });
        t.clearAt(0, 0);
        const uint8_t attrs[] = {0x07, 0x1F, 0x8C, 0x70, 0xF1};
        // The three background bits (4 to 6) and the three foreground bits (0 to 2) change places,
        // while blink (80h) and intensity (08h) stay. 1Fh is 0 001 1 111 and becomes 0 111 1 001,
        // or 79h; 8Ch becomes C8h.
        const uint8_t inverted[] = {0x70, 0x79, 0xC8, 0x07, 0x97};  // colours swap
        for (uint8_t a : attrs) {
            t.um().currentAttr = a;
            t.send("x");
        }
        const uint8_t statusBefore = t.rig().attr(24, 0);
        t.screen().setCursor(12, 34);
        t.screen().invertScreen();
        for (int i = 0; i < 5; ++i) EXPECT_EQ(t.rig().attr(0, i), inverted[i]) << i;
        EXPECT_EQ(t.rig().attr(23, 79), 0x70);  // a blank cell
        EXPECT_NE(t.rig().attr(24, 0), statusBefore) << "the status line is inverted too";
        EXPECT_EQ(t.cursor(), std::make_pair(12, 34));

        // Filling comes after inverting, so the attributes it must keep are the inverted ones:
        // column 1 still has the 79h made from 1Fh.
        t.screen().fillScreen('E');
        EXPECT_EQ(t.row(0), std::string(80, 'E'));
        EXPECT_EQ(t.row(23), std::string(80, 'E'));
        EXPECT_EQ(t.rig().attr(0, 1), 0x79) << "attributes are kept";
        EXPECT_NE(t.rig().cellChar(24, 0), 'E') << "the status line is not filled";
        EXPECT_EQ(t.cursor(), std::make_pair(12, 34));
    }
}

TEST(ScreenWhole, ClearScreenBlanksTheEmulatedRowsInTheBlankAttribute) {
    Terminal t;
    t.clearAt(5, 5);
    t.send("text");
    const std::string status = t.row(24);
    // Changed only after the text is on the screen, so the new colour can come from clearing
    // alone. Without its blink bit (80h) and its intensity bit (08h), CFh is 47h.
    t.um().normalAttr = 0xCF;
    t.screen().clearScreen();
    EXPECT_EQ(t.row(5), "");
    EXPECT_EQ(t.rig().attr(5, 5), 0x47);  // intensity and blink cleared
    EXPECT_EQ(t.rig().attr(23, 79), 0x47);
    EXPECT_EQ(t.row(24), status);
    // The four characters of "text" moved the cursor from column 5 to column 9 before the
    // clearing.
    EXPECT_EQ(t.cursor(), std::make_pair(5, 9)) << "the cursor does not move";
}

}  // namespace
}  // namespace orvex::test
