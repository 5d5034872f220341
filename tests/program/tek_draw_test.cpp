// The graphics mode's drawing through the whole program: addresses to pixels, vectors and
// their line styles on each adapter, points, incremental plots and the alpha text.
#include <gtest/gtest.h>

#include "program/tek_fixture.h"
#include "tek/tek_fonts.h"

namespace orvex::test {
namespace {

// Drives the booted program with bytes on its COM1 line and checks two results: the drawing state
// (address, beam, pen) and the pixels read back from the emulated display. Pixel rows count upward
// from the bottom. Modes, line styles and the pen outlast a send, so the tests erase the page
// before counting lit pixels and choose the style or mode again where it matters. The font metrics
// test is the exception: it reads the glyph tables directly, without booting a program.
constexpr char esc = 0x1B;
constexpr char fs = 0x1C;
constexpr char gs = 0x1D;
constexpr char rs = 0x1E;

// After GS the first address is a dark move and each later one draws, so one address here
// positions the pen and two make one vector.
std::string gsThen(const std::string& bytes) {
    return std::string(1, gs) + bytes;
}

TEST(TekAddress, ByteSequencesDecodeToAddressesAndBeamPositions) {
    const struct {
        const char* name;
        // Worked example, 2F 6D 74 27 5A: HiY 15 gives 1920, the extra byte adds 3 to Y and 1 to
        // X, LoY 20 adds 80, HiX 7 gives 896 and LoX 26 adds 104. The result is X 1001, Y 2003.
        std::string bytes;  // after GS, on a page just erased (Extra 0)
        uint8_t loyAsDel;   // "4014 LOY"
        // The beam is the address scaled to CGA pixels, rounded down: 1000 * 639 / 4095 = 156 and
        // 2000 * 261 / 4095 = 127.
        int x, y, beamX, beamY;
    } cases[] = {
        {"five bytes", tekAddress(1000, 2000), 0, 1000, 2000, 156, 127},
        {"extra byte's low bits", tekAddress(1001, 2003), 0, 1001, 2003, 156, 127},
        {"low-X alone: new X on the same Y", tekAddress(1000, 2000) + "\x5B", 0, 1004, 2000, 156,
         127},
        {"low-Y and low-X keep HiY and HiX", tekAddress(1000, 2000) + "\x75\x5A", 0, 1000, 2004,
         156, 127},
        {"HiY, low-Y, low-X keep HiX", tekAddress(1000, 2000) + "\x30\x75\x5A", 0, 1000, 2132, 156,
         135},
        {"two high bytes in a row: LoY 0", "\x2F\x27\x5A", 0, 1000, 1920, 156, 122},
        {"two low-Y bytes: the first is the extra byte", "\x2F\x6D\x74\x27\x5A", 0, 1001, 2003, 156,
         127},
        {"DEL is low-Y 7Fh with 4014 LOY", "\x2F\x7F\x27\x5A", 1, 1000, 2044, 156, 130},
        {"DEL is dropped without it", "\x2F\x74\x7F\x27\x5A", 0, 1000, 2000, 156, 127},
        {"ESC ? is low-Y 7Fh either way", "\x2F\x1B?\x27\x5A", 0, 1000, 2044, 156, 130},
        {"X 4095 is the last column", tekAddress(4095, 0), 0, 4095, 0, 639, 0},
        {"Y 3119 is row 198 from the bottom", tekAddress(0, 3119), 0, 0, 3119, 0, 198},
    };
    Graphics g;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g.program().um.tekLoy = c.loyAsDel;
        // The erase keeps a case from inheriting the extra bits of the one before. The DEL case
        // follows one that sent 6Dh and would otherwise read 1001, 2047 instead of 1000, 2044.
        g.clearPage();
        g.send(gsThen(c.bytes));
        EXPECT_EQ(g.state().x, c.x);
        EXPECT_EQ(g.state().y, c.y);
        EXPECT_EQ(g.state().beamX, c.beamX);
        EXPECT_EQ(g.state().beamY, c.beamY);
    }
}

TEST(TekAddress, TheTopOfThe4014ScreenOnEachAdapter) {
    const struct {
        Adapter adapter;
        // Address Y 3119 lands one row below the display's last row, which is 199, 347 or 349.
        int maxX, topRow;
    } cases[] = {{Adapter::cga, 639, 198}, {Adapter::hercules, 719, 346}, {Adapter::ega, 639, 348}};
    for (const auto& c : cases) {
        SCOPED_TRACE(adapterName(c.adapter));
        Graphics g(c.adapter);
        g.clearPage();
        g.send(gsThen(tekAddress(4095, 3119)));
        EXPECT_EQ(g.state().beamX, c.maxX);
        EXPECT_EQ(g.state().beamY, c.topRow);
        // A point above the top row is accepted and not drawn.
        g.send(std::string(1, fs) + tekAddress(100, 4000));
        // On the CGA, Y 4000 scales to row 254, beyond row 199. The zero also shows that the GS
        // move before it lit nothing.
        EXPECT_EQ(g.litAll(), 0);
    }
}

// A horizontal vector of 24 points from (0, 50) in each line style, on each adapter.
TEST(TekVectors, LineStylesArePixelExactOnEveryAdapter) {
    // The patterns repeat after 4 points for a, 10 for b, 6 for c and 12 for d, so 24 points show
    // at least two whole periods of each.
    const struct {
        char style;
        const char* pattern;
    } styles[] = {
        {'`', "111111111111111111111111"}, {'a', "110011001100110011001100"},
        {'b', "111100110011110011001111"}, {'c', "111100111100111100111100"},
        {'d', "111111000111111000111111"}, {'e', "111111111111111111111111"},
    };
    for (const Adapter a : {Adapter::cga, Adapter::hercules, Adapter::ega}) {
        Graphics g(a);
        for (const auto& s : styles) {
            SCOPED_TRACE(std::string(adapterName(a)) + " style " + s.style);
            g.clearPage();
            g.send(std::string(1, esc) + s.style +
                   gsThen(pixelAddress(g.geometry(), 0, 50) + pixelAddress(g.geometry(), 23, 50)));
            EXPECT_EQ(g.row(0, 23, 50), s.pattern);
            // The vector must stop at its end point, column 23.
            EXPECT_EQ(g.row(24, 30, 50), "0000000");
            // The whole page holds just the pattern's ones (12 for style a), so no stray pixel was
            // set on another row.
            EXPECT_EQ(g.litAll(), static_cast<int>(std::count(s.pattern, s.pattern + 24, '1')));
        }
    }
}

TEST(TekVectors, DiagonalsAndTheWholeScreen) {
    Graphics g;
    g.clearPage();
    // 45 degrees: one step in x and y at every point.
    g.send(gsThen(pixelAddress(g.geometry(), 5, 5) + pixelAddress(g.geometry(), 12, 12)));
    for (int i = 5; i <= 12; ++i) EXPECT_EQ(g.pixel(i, i), 1) << i;
    // Eight points for columns 5 to 12: both ends are drawn, and no step adds a second pixel.
    EXPECT_EQ(g.litAll(), 8);
    g.clearPage();
    g.send(gsThen(tekAddress(0, 0) + tekAddress(4095, 3070)));
    // 3070 * 261 / 4095 = 195.67, rounded down.
    EXPECT_EQ(g.state().beamY, 195);
    g.clearPage();
    g.send(gsThen(tekAddress(0, 0) + pixelAddress(g.geometry(), 639, 199)));
    // X is the longer axis, so the line sets one pixel in each of the 640 columns, although it
    // climbs through 200 rows.
    EXPECT_EQ(g.litAll(), 640);
    EXPECT_EQ(g.pixel(0, 0), 1);
    EXPECT_EQ(g.pixel(639, 199), 1);
    EXPECT_EQ(g.state().penX, 639);
    EXPECT_EQ(g.state().penY, 199);
}

TEST(TekVectors, ReplaceLeavesGapsAndWriteThroughTwiceLeavesThePicture) {
    for (const Adapter a : {Adapter::cga, Adapter::hercules, Adapter::ega}) {
        SCOPED_TRACE(adapterName(a));
        Graphics g(a);
        g.clearPage();
        const GraphicsGeometry geo = g.geometry();
        std::string fill;
        // Each row starts with its own GS, which keeps the move from the end of one row to the
        // start of the next dark.
        for (int y = 40; y <= 44; ++y)
            fill += gsThen(pixelAddress(geo, 0, y) + pixelAddress(geo, 31, y));
        g.send(fill);
        // Five rows of 32 pixels. The last check of the loop subtracts from this number, so the
        // test stops here if the fill is wrong.
        ASSERT_EQ(g.lit(0, 40, 31, 44), 160);
        // A dotted vector in replace mode clears the pixels under its gaps.
        g.send(std::string("\x1b") + "a" +
               gsThen(pixelAddress(geo, 0, 42) + pixelAddress(geo, 31, 42)));
        EXPECT_EQ(g.row(0, 31, 42), "11001100110011001100110011001100");
        // Write-through (ESC p: solid, exclusive-or) drawn twice restores what was there.
        const std::string before = g.row(0, 40, 42) + g.row(0, 40, 43);
        const std::string cross =
            std::string("\x1bp") + gsThen(pixelAddress(geo, 0, 41) + pixelAddress(geo, 40, 43));
        g.send(cross);
        // Without this check a cross that drew nothing would pass the restore check below.
        EXPECT_NE(g.row(0, 40, 42) + g.row(0, 40, 43), before);
        g.send(cross);
        EXPECT_EQ(g.row(0, 40, 42) + g.row(0, 40, 43), before);
        // Only the 16 gap pixels of row 42 are missing. The count also takes in row 41, where the
        // cross starts and which the string comparisons leave out.
        EXPECT_EQ(g.lit(0, 40, 31, 44), 160 - 16);
    }
}

TEST(TekVectors, DarkMovesBellAndPoints) {
    Graphics g;
    const GraphicsGeometry geo = g.geometry();
    const struct {
        const char* name;
        std::string bytes;
        // A point shared by two vectors counts once: (0, 0) to (10, 10) sets 11 pixels, and going
        // on to (20, 10) adds 10.
        int lit;
    } cases[] = {
        {"GS: the first address only moves", gsThen(pixelAddress(geo, 10, 10)), 0},
        {"then low-X alone draws on the same Y",
         gsThen(pixelAddress(geo, 10, 10) + pixelAddress(geo, 20, 10).substr(4)), 11},
        {"BEL after GS makes the first vector visible",
         std::string(1, gs) + tekAddress(0, 0) + "\x07" + pixelAddress(geo, 10, 10) +
             pixelAddress(geo, 20, 10),
         11 + 10},
        {"a vector to the pen sets one point",
         gsThen(pixelAddress(geo, 10, 10) + pixelAddress(geo, 10, 10)), 1},
        {"FS plots points", std::string(1, fs) + pixelAddress(geo, 3, 3) + pixelAddress(geo, 9, 9),
         2},
        {"FS then GS: points, the first dark",
         std::string(1, fs) + "\x1d" + pixelAddress(geo, 3, 3) + pixelAddress(geo, 9, 9), 1},
        {"ESC FS with intensity 0 plots", std::string("\x1b\x1c") + "0" + pixelAddress(geo, 3, 3),
         1},
        {"ESC FS with intensity 40h does not",
         std::string("\x1b\x1c") + "@" + pixelAddress(geo, 3, 3), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g.clearPage();
        // Every case opens with GS, FS or ESC FS, so the mode left by the previous case does not
        // matter.
        g.send(c.bytes);
        EXPECT_EQ(g.litAll(), c.lit);
    }
    // A point leaves the pen where it was.
    g.clearPage();
    g.send(gsThen(pixelAddress(geo, 1, 1)) + "\x1c" + pixelAddress(geo, 50, 50));
    // The next vector would therefore still start at (1, 1), not at the plotted point.
    EXPECT_EQ(g.state().penX, 1);
}

TEST(TekVectors, IncrementalPlotSetsThePixelsReached) {
    Graphics g;
    g.clearPage();
    // P lowers the pen and each A adds 1 to X. Address steps are finer than pixels: X 0 to 6 fall
    // in column 0, X 7 and 8 in column 1, so nine positions light two pixels.
    g.send(gsThen(tekAddress(0, 0)) + rs + "P" + std::string(8, 'A'));
    EXPECT_EQ(g.state().x, 8);
    EXPECT_EQ(g.state().beamX, 1);
    EXPECT_EQ(g.pixel(0, 0), 1);
    EXPECT_EQ(g.pixel(1, 0), 1);
    EXPECT_EQ(g.litAll(), 2);
    // Pen up moves without drawing; a step below 0 wraps and is not drawn.
    g.send(" " + std::string(40, 'D') + "P" + std::string(9, 'B'));
    EXPECT_EQ(g.state().x, 0xFFFF);
    // The 40 D steps raise Y to 40, which is row 2. With the pen down again, X runs from 8 to 0
    // and lights columns 1 and 0 there, two more pixels. A pen that drew on the way up would also
    // light row 1 and give 5.
    EXPECT_EQ(g.litAll(), 4);
}

// ---- Alpha text. ----

TEST(TekAlpha, GlyphsStandAtTheBeamInBothFonts) {
    Graphics g;
    g.clearPage();
    g.send("A");
    // 8 by 8: bottom row first.
    const uint8_t large[] = {0x00, 0x82, 0x82, 0xFE, 0x82, 0x82, 0x44, 0x38};
    for (int i = 0; i < 8; ++i) {
        std::string expected;
        for (int k = 0; k < 8; ++k) expected += (large[i] & (0x80 >> k)) ? '1' : '0';
        // The home cell covers rows 192 to 199, so entry 0, the descender row, is at 192. Bit 7 is
        // the leftmost pixel.
        EXPECT_EQ(g.row(0, 7, 192 + i), expected) << "row " << i;
    }
    EXPECT_EQ(g.state().beamX, 8);
    // 6 by 6 (ESC :): top row first, bits 6..1.
    g.send("\x1b:");
    g.clearPage();
    g.send("a");
    EXPECT_EQ(g.state().beamY, 194);
    const uint8_t small[] = {0x3E, 0x22, 0x3E, 0x22, 0x22, 0x00};
    for (int i = 0; i < 6; ++i) {
        std::string expected;
        for (int k = 0; k < 6; ++k) expected += (small[i] & (0x40 >> k)) ? '1' : '0';
        // This font is stored from the top, so entry 0 belongs on row 199. 3Eh reads as 011111:
        // the blank column is on the left.
        EXPECT_EQ(g.row(0, 5, 199 - i), expected) << "row " << i;
    }
}

TEST(TekAlpha, FontsKeepTheirMetrics) {
    auto has = [](std::string_view set, int code) { return set.find(char(code)) != set.npos; };
    for (int code = 0x20; code <= 0x7F; ++code) {
        SCOPED_TRACE(code);
        const auto& big = largeFont[static_cast<std::size_t>(code - 0x20)];
        const bool wide = code == '_' || code == 0x7F;
        // Bit 0 is the gap between neighbouring characters; underscore and DEL may fill it.
        for (int i = 0; i < 8; ++i) EXPECT_EQ((big[i] & 1) != 0 && !wide, false);
        // The comparison works both ways: g must use the descender row and a must not.
        EXPECT_EQ(big[0] != 0, has(",;gjpqy_", code)) << "descender row";
        const auto& small = smallFont[static_cast<std::size_t>(code - 0x20)];
        // The small font is stored top first, so its last entry is the bottom row. Both Q and q
        // are listed because they share a glyph.
        EXPECT_EQ(small[5] != 0, has(",;Qq_", code)) << "bottom row";
        for (int i = 0; i < 6; ++i) EXPECT_EQ(small[i] & 0x81, 0) << "bits 7 and 0";
        if (code >= 'a' && code <= 'z') {
            // Of the 40h subtracted, 20h is the table's first code and 20h the distance from a
            // small letter to its capital.
            EXPECT_EQ(small, smallFont[static_cast<std::size_t>(code - 0x40)]);
        }
        if (code > 0x20 && code < 0x7F) {
            EXPECT_TRUE(big != largeFont[0]) << "a printable code has a glyph";
        }
    }
    EXPECT_EQ(smallFont[0x7F - 0x20], (std::array<uint8_t, 6>{})) << "DEL is blank";
}

TEST(TekAlpha, LinesWrapAndTheLastLineFillsThePage) {
    Graphics g;
    g.clearPage();
    g.send(std::string(79, 'x'));
    // 79 cells of 8 pixels leave the beam at the 80th and last cell.
    EXPECT_EQ(g.state().beamX, 632);
    g.send("H");
    EXPECT_GT(g.lit(632, 192, 639, 199), 0);
    // The wrap comes as soon as the last cell is filled, without waiting for another character.
    EXPECT_EQ(g.state().beamX, 0);
    EXPECT_EQ(g.state().beamY, 184);
    // 25 lines fit; the LF after the last one takes the beam back to the top line, and the
    // page stays.
    g.clearPage();
    for (int i = 0; i < 24; ++i) g.send("L\r\n");
    g.send("L");
    // 24 line feeds of 8 rows bring the beam from 192 down to 0.
    EXPECT_EQ(g.state().beamY, 0);
    EXPECT_GT(g.lit(0, 0, 7, 7), 0);
    const int lit = g.litAll();
    g.send("\n");
    EXPECT_EQ(g.litAll(), lit);
    EXPECT_EQ(g.state().beamY, 192);
    // The L had moved the beam to 8, so the LF that passes the bottom also returns it to the left
    // edge.
    EXPECT_EQ(g.state().beamX, 0);
    // BS at the left edge does nothing in the output; the received BS goes to the line's end.
    g.send("\b");
    EXPECT_EQ(g.state().beamX, 632);
    g.send("\x1b;");
    g.clearPage();
    // 106 cells of 6 pixels end at 636. The spaces light nothing, so the pixels found there belong
    // to the M.
    g.send(std::string(106, ' ') + "M");
    EXPECT_EQ(g.state().beamX, 0) << "the 107th small cell at x = 636 loses its last columns";
    EXPECT_GT(g.lit(636, 194, 639, 199), 0);
}

TEST(TekAlpha, PageFullWaitsForThePageKeyWhenAsked) {
    Graphics g(Adapter::cga, [](UserMemory& um) { um.tekPageFull = 1; });
    g.clearPage();
    g.send(std::string(24, '\n') + "Z\n");
    // Read after the LF past the bottom line has started the wait, so the count below covers just
    // the horn for the letter.
    const int horns = g.rig().toneCount();
    EXPECT_GT(g.lit(0, 0, 7, 7), 0) << "the page is kept while the horn waits";
    g.key('q');
    EXPECT_EQ(g.rig().toneCount(), horns + 1) << "a letter only sounds the horn again";
    EXPECT_GT(g.litAll(), 0);
    g.key(0x3C00);  // F2
    EXPECT_EQ(g.litAll(), 0);
    EXPECT_EQ(g.state().beamY, 192);
    EXPECT_EQ(g.program().um.emulationMode, 1) << "F2 was used up by the wait";
    // F1 clears the page and then, from the keyboard buffer, leaves the graphics mode.
    g.send(std::string(25, '\n'));
    // The 25th LF started a new wait. Unlike F2, this key both ends the wait and acts as a
    // command.
    g.key(0x3B00);
    EXPECT_EQ(g.program().um.emulationMode, 0);
}

}  // namespace
}  // namespace orvex::test
