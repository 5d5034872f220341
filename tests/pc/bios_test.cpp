// The BIOS services as a PC program calls them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "machine_fixture.h"
#include "pc/rom_font.h"

namespace orvex::pc {
namespace {

// Helpers for reading and filling text screens. A cell is two bytes, the character and then its
// attribute, at (row x columns + column) x 2 from the start of the segment. The tests set config
// first and then do their work inside inProgram, where call issues a software interrupt with AX,
// BX, CX and DX and gives back the registers.
class Bios : public test::MachineTest {
  protected:
    // Every row of the text screen filled with its own letter in attribute 1Fh.
    static void fillRows(Machine& m, uint16_t segment, int columns) {
        // The rows get the letters A to Y, so after a scroll the letter in a cell tells which row
        // it came from.
        for (int row = 0; row < 25; ++row)
            for (int col = 0; col < columns; ++col) {
                const auto off = static_cast<uint16_t>((row * columns + col) * 2);
                m.poke(segment, off, static_cast<uint8_t>('A' + row));
                m.poke(segment, static_cast<uint16_t>(off + 1), 0x1F);
            }
    }
    // The caller passes the column count because it is the stride: row 1 starts at byte 160 with
    // 80 columns and at byte 264 with 132.
    static uint8_t charAt(Machine& m, uint16_t segment, int columns, int row, int col) {
        return m.peek(segment, static_cast<uint16_t>((row * columns + col) * 2));
    }
    static uint8_t attrAt(Machine& m, uint16_t segment, int columns, int row, int col) {
        return m.peek(segment, static_cast<uint16_t>((row * columns + col) * 2 + 1));
    }
};

// ---- Scrolling: the BIOS column count is the row stride. ----

struct ScrollCase {
    const char* name;
    int columns;
    // Picks function 06h (up) or 07h (down).
    bool up;
    uint8_t lines;
    // The window includes its last row and column, as the BIOS takes them in CX and DX.
    int top, left, bottom, right;
    // Expected letter (or ' ' for a blank line) on rows top..bottom inside the window.
    std::string rows;
};

// The cases run with the machine's shortcuts on and off against the same expected letters, so
// neither way of scrolling can drift from the other.
TEST_F(Bios, ScrollMovesOnlyTheWindowWithTheColumnCountAsStride) {
    const ScrollCase cases[] = {
        {"up one, 80", 80, true, 1, 2, 10, 5, 20, "DEF "},
        {"down two, 80", 80, false, 2, 2, 10, 5, 20, "  CD"},
        {"clear with 0, 80", 80, true, 0, 2, 10, 5, 20, "    "},
        {"more lines than the window clears it", 80, false, 9, 2, 10, 5, 20, "    "},
        {"up one, 132 beyond column 80", 132, true, 1, 20, 100, 24, 131, "VWXY "},
        {"down one, 132", 132, false, 1, 0, 0, 3, 131, " ABC"},
        // Windows as wide as the rows, which move as one run of memory.
        {"up three, the whole screen of 80", 80, true, 3, 0, 0, 24, 79,
         "DEFGHIJKLMNOPQRSTUVWXY   "},
        {"up five of six, whole rows of 80", 80, true, 5, 4, 0, 9, 79, "J     "},
        {"down all but one, whole rows of 80", 80, false, 23, 1, 0, 24, 79,
         std::string(23, ' ') + "B"},
        {"up one, whole rows of 132", 132, true, 1, 10, 0, 14, 131, "LMNO "},
        {"clear with 0, whole rows of 132", 132, false, 0, 20, 0, 24, 131, "     "},
    };
    for (const bool shortcuts : {true, false})
        for (const ScrollCase& c : cases) {
            SCOPED_TRACE(shortcuts ? "machine shortcuts on" : "machine shortcuts off");
            config.fastPaths = shortcuts;
            config.adapter = VideoAdapter::everex;
            config.startVideoMode = 7;
            inProgram([&](Machine& m) {
                // The scroll has to take its stride from this word. With 132 columns row 20 starts
                // at byte 5280; with a fixed 80 it would be byte 3200, in the middle of another
                // row.
                m.pokeWord(0x40, 0x4A, static_cast<uint16_t>(c.columns));  // as the 132 mode does
                fillRows(m, 0xB000, c.columns);
                // AL holds the number of lines, BH the attribute 70h for blanked cells, CX the top
                // left corner and DX the bottom right. The first case calls with AX 0601h, CX
                // 020Ah and DX 0514h.
                call(m, 0x10, static_cast<uint16_t>((c.up ? 0x0600 : 0x0700) | c.lines), 0x7000,
                     static_cast<uint16_t>(c.top << 8 | c.left),
                     static_cast<uint16_t>(c.bottom << 8 | c.right));
                for (int row = c.top; row <= c.bottom; ++row) {
                    // In the first case rows 2 to 5 held C, D, E and F. Moved up by one they read
                    // D, E, F and a blank, hence "DEF ".
                    const char want = c.rows[static_cast<std::size_t>(row - c.top)];
                    // The two edge columns are enough to show a window that is too narrow, and the
                    // checks below catch one that is too wide.
                    for (int col : {c.left, c.right}) {
                        EXPECT_EQ(charAt(m, 0xB000, c.columns, row, col), want == ' ' ? ' ' : want)
                            << c.name << " row " << row << " col " << col;
                        // A moved cell brings its attribute 1Fh along, while a blanked one takes
                        // 70h from BH.
                        EXPECT_EQ(attrAt(m, 0xB000, c.columns, row, col), want == ' ' ? 0x70 : 0x1F)
                            << c.name << " row " << row;
                    }
                    if (c.left > 0) {  // just outside the window nothing moved
                        EXPECT_EQ(charAt(m, 0xB000, c.columns, row, c.left - 1), 'A' + row)
                            << c.name;
                    }
                    if (c.right < c.columns - 1) {
                        EXPECT_EQ(charAt(m, 0xB000, c.columns, row, c.right + 1), 'A' + row)
                            << c.name;
                    }
                }
                // A window that ends on row 24 has no row below it to look at.
                if (c.bottom < 24) {
                    EXPECT_EQ(charAt(m, 0xB000, c.columns, c.bottom + 1, c.left),
                              'A' + c.bottom + 1)
                        << c.name;
                }
            });
        }
}

// A window as wide as the rows on any page, in 80, 90 and 132 columns, ends the same with the
// machine's shortcuts on and off. A row of 90 columns is not a whole number of 8-byte stores;
// page 7 of 90 or 132 columns runs past the end of the adapter's 32 KB, where the addresses
// wrap to its start.
TEST_F(Bios, WholeRowScrollsOnEveryPageAreTheSameWithAndWithoutShortcuts) {
    struct Call {
        bool up;
        uint8_t lines;
        int top, bottom;
    };
    // The calls run one after the other on the same memory, so the later ones move what the
    // earlier ones left. The last has 0 lines and clears rows 0 to 5.
    const Call calls[] = {{true, 1, 0, 24}, {false, 2, 3, 24}, {true, 4, 10, 20}, {false, 0, 0, 5}};
    for (const int columns : {80, 90, 132}) {
        for (const uint8_t page : {uint8_t{0}, uint8_t{3}, uint8_t{7}}) {
            SCOPED_TRACE(std::to_string(columns) + " columns, page " + std::to_string(page));
            // Index 1 keeps the memory of the run with shortcuts and index 0 that of the run
            // without.
            std::string memory[2];
            for (const bool shortcuts : {true, false}) {
                config.fastPaths = shortcuts;
                config.adapter = VideoAdapter::everex;
                config.startVideoMode = 7;
                inProgram([&](Machine& m) {
                    m.pokeWord(0x40, 0x4A, static_cast<uint16_t>(columns));
                    // The scroll functions take no page number, as BH holds the attribute, so the
                    // page has to be made the active one first.
                    call(m, 0x10, static_cast<uint16_t>(0x0500 | page));
                    // The quotient shifts the pattern from one 256-byte block to the next: byte 0
                    // gets 0 and byte 256 gets 1, as 256 x 7 is 0 in a byte. Data moved to a wrong
                    // place therefore shows up.
                    for (uint32_t i = 0; i < 0x8000; ++i)
                        m.poke(0xB000, static_cast<uint16_t>(i),
                               static_cast<uint8_t>(i * 7 + i / 251));
                    // The blank attribute depends on the line count, 11h, 12h, 14h and 10h in
                    // turn, so the rows blanked by different calls can be told apart.
                    for (const Call& c : calls)
                        call(m, 0x10, static_cast<uint16_t>((c.up ? 0x0600 : 0x0700) | c.lines),
                             static_cast<uint16_t>(0x1000 + c.lines * 0x100),
                             static_cast<uint16_t>(c.top << 8),
                             static_cast<uint16_t>(c.bottom << 8 | (columns - 1)));
                    // The whole 32 KB is copied, not just the page, so a stray write elsewhere in
                    // the adapter's memory also makes the runs differ.
                    memory[shortcuts ? 1 : 0].assign(
                        reinterpret_cast<const char*>(m.memory(0xB000, 0)), 0x8000);
                });
            }
            // Comparing first and passing a bool keeps a failure from printing two strings of 32
            // KB.
            EXPECT_TRUE(memory[0] == memory[1]);
            // Two runs that did nothing would also be equal, so this looks for three blank cells
            // with the last call's attribute 10h.
            EXPECT_NE(memory[1].find(" \x10 \x10 \x10"), std::string::npos)
                << "the last call blanked its rows";
        }
    }
}

// ---- Cursor and characters. ----

TEST_F(Bios, CursorPositionAndShapeLiveInTheDataArea) {
    inProgram([&](Machine& m) {
        // DH is the row and DL the column, so 0507h is row 5, column 7.
        call(m, 0x10, 0x0200, 0, 0, 0x0507);
        call(m, 0x10, 0x0100, 0, 0x000C);
        const Regs r = call(m, 0x10, 0x0300);
        EXPECT_EQ(r.dh, 5);
        EXPECT_EQ(r.dl, 7);
        EXPECT_EQ(r.cx, 0x000C);
        // The data area keeps the column first and the row in the byte after it, two bytes for
        // each page.
        EXPECT_EQ(m.peek(0x40, 0x50), 7);
        EXPECT_EQ(m.peek(0x40, 0x51), 5);
        EXPECT_EQ(m.peekWord(0x40, 0x60), 0x000C);
    });
}

TEST_F(Bios, WriteCharAttrRepeatsWithoutMovingTheCursorAndReadsBack) {
    inProgram([&](Machine& m) {
        call(m, 0x10, 0x0200, 0, 0, 0x0A4E);     // row 10, column 78
        // The three cells are row 10, columns 78 and 79, and row 11, column 0.
        call(m, 0x10, 0x0900 | 'x', 0x004E, 3);  // runs on into the next row
        call(m, 0x10, 0x0A00 | 'y', 0x0000, 1);  // character only
        EXPECT_EQ(charAt(m, 0xB800, 80, 10, 78), 'y');
        // Function 0Ah leaves the attribute alone, so the 4Eh written with the "x" is still there
        // under the "y".
        EXPECT_EQ(attrAt(m, 0xB800, 80, 10, 78), 0x4E);
        EXPECT_EQ(charAt(m, 0xB800, 80, 11, 0), 'x');
        EXPECT_EQ(attrAt(m, 0xB800, 80, 11, 0), 0x4E);
        const Regs r = call(m, 0x10, 0x0800);
        // The read gives the attribute in AH and the character in AL, from the cell under the
        // cursor, which is still the first one written.
        EXPECT_EQ(r.ax, 0x4E00 | 'y');
        EXPECT_EQ(call(m, 0x10, 0x0300).dx, 0x0A4E);
    });
}

// The cursor of the page on show is the adapter's cursor address (the page's start plus
// row x columns + column); another page's cursor is only kept in the data area.
TEST_F(Bios, SetCursorMovesTheAdaptersCursorOnlyForThePageOnShow) {
    struct Case {
        const char* name;
        VideoAdapter adapter;
        uint8_t mode, shownPage, page, row, column;
        uint16_t crtcPort;
        // Counted in cells, not bytes. Row 5, column 7 is 5 x 80 + 7 = 407 = 0197h; page 2 starts
        // 1000h cells in, which makes 1197h. With 40 columns page 1 starts at 0400h, and 3 x 40 +
        // 39 = 9Fh is added.
        uint16_t address;  // the adapter's cursor address afterwards
    };
    const Case cases[] = {
        {"80 columns, page 0", VideoAdapter::cga, 3, 0, 0, 5, 7, 0x3D4, 0x0197},
        {"80 columns, page 2 on show", VideoAdapter::cga, 3, 2, 2, 5, 7, 0x3D4, 0x1197},
        {"80 columns, page 2 set, page 0 on show", VideoAdapter::cga, 3, 0, 2, 5, 7, 0x3D4, 0},
        {"40 columns, page 1 on show", VideoAdapter::cga, 1, 1, 1, 3, 39, 0x3D4, 0x049F},
        {"monochrome, last cell", VideoAdapter::mda, 7, 0, 0, 24, 79, 0x3B4, 0x07CF},
    };
    for (const Case& c : cases) {
        config.adapter = c.adapter;
        config.startVideoMode = c.mode;
        inProgram([&](Machine& m) {
            call(m, 0x10, static_cast<uint16_t>(0x0500 | c.shownPage));  // cursor there: 0, 0
            // When this page is not the one on show, the address read below stays at 0, where the
            // selected page put it.
            call(m, 0x10, 0x0200, static_cast<uint16_t>(c.page << 8), 0,
                 static_cast<uint16_t>(c.row << 8 | c.column));
            // Registers 14 and 15 of the display controller hold the high and low byte of the
            // cursor address. The number goes to the port itself and the value is read from the
            // port after it.
            m.out(c.crtcPort, 14);
            const uint8_t high = m.in(static_cast<uint16_t>(c.crtcPort + 1));
            m.out(c.crtcPort, 15);
            const uint8_t low = m.in(static_cast<uint16_t>(c.crtcPort + 1));
            EXPECT_EQ(high << 8 | low, c.address) << c.name;
            // This pair is written for a hidden page too; for page 2 it lies at 54h and 55h.
            EXPECT_EQ(m.peek(0x40, static_cast<uint16_t>(0x50 + 2 * c.page)), c.column) << c.name;
            EXPECT_EQ(m.peek(0x40, static_cast<uint16_t>(0x51 + 2 * c.page)), c.row) << c.name;
        });
    }
}

// A repeated character stops at the end of its page's 25 rows.
TEST_F(Bios, WriteCharAttrStopsAtTheEndOfThePage) {
    for (const uint8_t page : {uint8_t{0}, uint8_t{2}}) {
        inProgram([&](Machine& m) {
            // A page takes 1000h bytes, of which 80 x 25 cells use 4000, so 96 bytes lie unused
            // before the next page.
            const auto base = static_cast<uint16_t>(page * 0x1000);
            call(m, 0x10, static_cast<uint16_t>(0x0500 | page));
            call(m, 0x10, 0x0200, static_cast<uint16_t>(page << 8), 0, 0x184E);  // 24, 78
            // Five characters are asked for, but just two cells are left, at bytes 3996 and 3998
            // of the page.
            call(m, 0x10, 0x0900 | 'Q', static_cast<uint16_t>(page << 8 | 0x2F), 5);
            EXPECT_EQ(m.peek(0xB800, static_cast<uint16_t>(base + 3996)), 'Q') << int{page};
            EXPECT_EQ(m.peek(0xB800, static_cast<uint16_t>(base + 3999)), 0x2F) << int{page};
            // The first cell past the 25 rows keeps the blank and the attribute 07h it had before.
            EXPECT_EQ(m.peek(0xB800, static_cast<uint16_t>(base + 4000)), ' ') << int{page};
            EXPECT_EQ(m.peek(0xB800, static_cast<uint16_t>(base + 4001)), 0x07) << int{page};
        });
    }
}

TEST_F(Bios, TeletypeWrapsAndScrollsTheWholeScreenAtTheBottom) {
    inProgram([&](Machine& m) {
        fillRows(m, 0xB800, 80);
        call(m, 0x10, 0x0200, 0, 0, 0x184E);  // row 24, column 78
        // "p" goes to column 78 and "q" to column 79. Filling the last cell scrolls at once,
        // without waiting for another character, which is why both are looked for on row 23.
        for (char c : std::string("pq")) call(m, 0x10, static_cast<uint16_t>(0x0E00 | c));
        // 'q' filled column 79: the screen scrolled and the cursor is on row 24, column 0.
        EXPECT_EQ(call(m, 0x10, 0x0300).dx, 0x1800);
        EXPECT_EQ(charAt(m, 0xB800, 80, 23, 78), 'p');
        EXPECT_EQ(charAt(m, 0xB800, 80, 23, 79), 'q');
        EXPECT_EQ(charAt(m, 0xB800, 80, 0, 0), 'B');
        EXPECT_EQ(charAt(m, 0xB800, 80, 24, 0), ' ');
        EXPECT_EQ(attrAt(m, 0xB800, 80, 24, 0), 0x1F);  // the attribute under the cursor
        // Backspace moves back over the "b" without erasing it, and CR goes to column 0, where "c"
        // replaces "a". LF on the last row then scrolls, so "cb" ends up on row 23.
        for (char c : std::string("ab\b\rc\n")) call(m, 0x10, static_cast<uint16_t>(0x0E00 | c));
        EXPECT_EQ(charAt(m, 0xB800, 80, 23, 0), 'c');
        EXPECT_EQ(charAt(m, 0xB800, 80, 23, 1), 'b');
        EXPECT_EQ(call(m, 0x10, 0x0300).dx, 0x1801);  // LF keeps the column
    });
}

TEST_F(Bios, TeletypeBellBeepsBriefly) {
    inProgram([&](Machine& m) {
        call(m, 0x10, 0x0E07);
        // The call returns while the tone still sounds: its start is logged, its end is not.
        ASSERT_EQ(host.speakerLog.size(), 1u);
        EXPECT_GT(host.speakerLog[0], 0u);
        EXPECT_EQ(charAt(m, 0xB800, 80, 0, 0), ' ');
        // The tone ends as time passes. The limit of ten slices keeps the loop from running on if
        // it never does.
        for (int i = 0; i < 10 && host.speakerLog.size() < 2; ++i) m.releaseTimeSlice();
        // A 0 in the log is silence. The pitch is compared with itself, so the test does not fix
        // its value.
        EXPECT_EQ(host.speakerLog, (std::vector<uint32_t>{host.speakerLog[0], 0}));
    });
}

// ---- Modes. ----

TEST_F(Bios, SetModeFillsTheDataAreaForTheAdapter) {
    struct Case {
        VideoAdapter adapter;
        uint8_t mode;
        uint8_t wantMode;
        // The shape holds the cursor's first line in the high byte and its last line in the low
        // one.
        uint16_t columns, crtc, shape;
    };
    const Case cases[] = {
        {VideoAdapter::mda, 7, 7, 80, 0x3B4, 0x0B0C},
        {VideoAdapter::mda, 3, 7, 80, 0x3B4, 0x0B0C},  // a monochrome BIOS has only mode 7
        {VideoAdapter::cga, 3, 3, 80, 0x3D4, 0x0607},
        {VideoAdapter::cga, 1, 1, 40, 0x3D4, 0x0607},
        {VideoAdapter::cga, 6, 6, 80, 0x3D4, 0x0607},
        {VideoAdapter::vga, 0x12, 0x12, 80, 0x3D4, 0x0607},
        {VideoAdapter::ega, 0x10, 0x10, 80, 0x3D4, 0x0607},
        {VideoAdapter::hercules, 7, 7, 80, 0x3B4, 0x0B0C},
    };
    for (const Case& c : cases) {
        config.adapter = c.adapter;
        inProgram([&](Machine& m) {
            // Both segments are marked, as the one to be cleared depends on the adapter; the
            // controller port picks it below.
            m.poke(0xB800, 0, 'z');
            m.poke(0xB000, 0, 'z');
            call(m, 0x10, c.mode);
            EXPECT_EQ(m.peek(0x40, 0x49), c.wantMode) << int(c.mode);
            EXPECT_EQ(m.peekWord(0x40, 0x4A), c.columns) << int(c.mode);
            EXPECT_EQ(m.peekWord(0x40, 0x63), c.crtc) << int(c.mode);
            EXPECT_EQ(m.peekWord(0x40, 0x60), c.shape) << int(c.mode);
            const uint16_t seg = c.crtc == 0x3B4 ? 0xB000 : 0xB800;
            if (c.mode < 0x0D) {  // EGA and VGA pixel modes draw elsewhere
                EXPECT_NE(m.peek(seg, 0), 'z') << "memory cleared, mode " << int(c.mode);
            }
            // Function 0Fh has to agree with the data area: the mode in AL and the column count in
            // AH.
            const Regs r = call(m, 0x10, 0x0F00);
            EXPECT_EQ(r.al, c.wantMode);
            EXPECT_EQ(r.ah, c.columns);
        });
    }
}

// A card or pair with both sides: the equipment bits, not the mode number, pick the side.
TEST_F(Bios, SetModeOnBothSidesFollowsTheEquipmentBits) {
    struct Case {
        const char* name;
        VideoAdapter adapter;
        // Bits 4 and 5 of the equipment word: 30h stands for monochrome and 20h for colour with 80
        // columns.
        uint16_t videoBits;
        uint8_t mode;
        uint8_t wantMode;  // FFh: refused, nothing changes
        uint16_t crtc;
    };
    const Case cases[] = {
        {"pair, mono bits, 6", VideoAdapter::mdaCga, 0x30, 6, 7, 0x3B4},
        {"pair, colour bits, 6", VideoAdapter::mdaCga, 0x20, 6, 6, 0x3D4},
        {"pair, colour bits, 7", VideoAdapter::mdaCga, 0x20, 7, 0xFF, 0x3B4},
        {"Everex, mono bits, 3", VideoAdapter::everex, 0x30, 3, 7, 0x3B4},
        {"Everex, colour bits, 3", VideoAdapter::everex, 0x20, 3, 3, 0x3D4},
    };
    for (const Case& c : cases) {
        config.adapter = c.adapter;
        // A refused mode therefore leaves mode 7 and port 3B4h in the data area, which is what the
        // refused case expects.
        config.startVideoMode = 7;
        inProgram([&](Machine& m) {
            const uint16_t equipment = m.peekWord(0x40, 0x10);
            // Only the two video bits change; the printer, serial and other bits stay as they
            // were.
            m.pokeWord(0x40, 0x10, static_cast<uint16_t>((equipment & ~0x30) | c.videoBits));
            m.poke(0xB000, 0, 'm');
            m.poke(0xB800, 0, 'c');
            call(m, 0x10, c.mode);
            const bool refused = c.wantMode == 0xFF;
            EXPECT_EQ(m.peek(0x40, 0x49), refused ? 7 : c.wantMode) << c.name;
            EXPECT_EQ(m.peekWord(0x40, 0x63), c.crtc) << c.name;
            // Only the side that was set is cleared (the Everex has one memory for both).
            if (c.adapter == VideoAdapter::mdaCga) {
                // Both sides are conditions: the mark has to survive exactly when the mode was
                // refused or the other side was set. With colour bits and mode 6 the "m" stays and
                // the "c" goes.
                EXPECT_EQ(m.peek(0xB000, 0) == 'm', refused || c.crtc != 0x3B4) << c.name;
                EXPECT_EQ(m.peek(0xB800, 0) == 'c', refused || c.crtc != 0x3D4) << c.name;
            }
        });
    }
}

TEST_F(Bios, UnsupportedModesLeaveTheScreenAlone) {
    config.adapter = VideoAdapter::cga;
    inProgram([&](Machine& m) {
        m.poke(0xB800, 0, 'z');
        // The mark and the mode number together show that the refused call touched neither the
        // memory nor the data area.
        call(m, 0x10, 0x10);  // EGA mode on a CGA
        EXPECT_EQ(m.peek(0x40, 0x49), 3);
        EXPECT_EQ(m.peek(0xB800, 0), 'z');
    });
}

TEST_F(Bios, ModeWithBit7KeepsVideoMemory) {
    inProgram([&](Machine& m) {
        m.poke(0xB800, 0, 'k');
        // 83h is mode 3 with bit 7 set. The same mode without the bit, just below, fills the
        // memory with blanks in attribute 07h.
        call(m, 0x10, 0x83);
        EXPECT_EQ(m.peek(0xB800, 0), 'k');
        call(m, 0x10, 0x03);
        EXPECT_EQ(m.peek(0xB800, 0), ' ');
        EXPECT_EQ(m.peek(0xB800, 1), 0x07);
    });
}

TEST_F(Bios, EgaInformationAnswersOnlyOnEgaAndVga) {
    for (VideoAdapter a :
         {VideoAdapter::ega, VideoAdapter::vga, VideoAdapter::cga, VideoAdapter::hercules}) {
        config.adapter = a;
        config.startVideoMode = (a == VideoAdapter::hercules) ? 7 : 3;
        inProgram([&](Machine& m) {
            // BL 10h asks for the EGA information. A BIOS without this function leaves BL as it
            // was, and programs tell the adapters apart by that.
            const Regs r = call(m, 0x10, 0x1200, 0x0010);
            const bool ega = a == VideoAdapter::ega || a == VideoAdapter::vga;
            EXPECT_EQ(r.bl != 0x10, ega) << int(a);
            EXPECT_EQ(m.peek(0x40, 0x87) != 0, ega) << int(a);
            if (ega) {
                EXPECT_EQ(r.bh, 0);  // colour
            }
        });
    }
}

TEST_F(Bios, DotsInCgaAndVgaModesWithExclusiveOr) {
    struct Case {
        uint8_t mode;
        uint16_t x, y;
        uint8_t colour;
    };
    // The dots lie at awkward places: the last dot of the screen in modes 6 and 12h, and in mode 4
    // the last of the four dots in a byte, on an odd line.
    for (const Case& c : {Case{6, 639, 199, 1}, Case{4, 3, 1, 2}, Case{0x12, 639, 479, 9}}) {
        inProgram([&](Machine& m) {
            call(m, 0x10, c.mode);
            call(m, 0x10, static_cast<uint16_t>(0x0C00 | c.colour), 0, c.x, c.y);
            EXPECT_EQ(call(m, 0x10, 0x0D00, 0, c.x, c.y).al, c.colour) << int(c.mode);
            // The dot to the left is still 0, so the write did not spill over its neighbour.
            EXPECT_EQ(call(m, 0x10, 0x0D00, 0, static_cast<uint16_t>(c.x - 1), c.y).al, 0);
            // Bit 7 of the colour asks for exclusive-or, so drawing the same colour again gives 0,
            // as 9 xor 9 does.
            call(m, 0x10, static_cast<uint16_t>(0x0C80 | c.colour), 0, c.x, c.y);
            EXPECT_EQ(call(m, 0x10, 0x0D00, 0, c.x, c.y).al, 0) << int(c.mode);
        });
    }
}

// Characters in the graphics modes are drawn from the ROM font into the cell's pixels.
TEST_F(Bios, CharactersInGraphicsModesDrawTheirGlyphInTheCell) {
    struct Case {
        VideoAdapter adapter;
        uint8_t mode;
        int cellHeight;
        uint8_t colour;
    };
    for (const Case& c : {Case{VideoAdapter::cga, 6, 8, 1}, Case{VideoAdapter::cga, 4, 8, 3},
                          Case{VideoAdapter::ega, 0x10, 14, 5}}) {
        SCOPED_TRACE(int(c.mode));
        config.adapter = c.adapter;
        inProgram([&](Machine& m) {
            call(m, 0x10, c.mode);
            call(m, 0x10, 0x0200, 0, 0, 0x0102);  // row 1, column 2
            call(m, 0x10, 0x0941, c.colour, 2);   // "A" twice, the cursor stays
            const std::array<uint8_t, 8>& glyph = romGlyph('A');
            // Dots are read back through function 0Dh, so the checks need not know how a mode lays
            // out its memory.
            auto dot = [&](int x, int y) {
                return call(m, 0x10, 0x0D00, 0, static_cast<uint16_t>(x), static_cast<uint16_t>(y))
                    .al;
            };
            for (int line = 0; line < c.cellHeight; ++line)
                for (int k = 0; k < 8; ++k) {
                    const bool on = glyph[line * 8 / c.cellHeight] & (0x80 >> k);
                    // Cell row 1 starts one cell height down; column 2 starts at dot 16 and the
                    // second "A" at dot 24.
                    const int y = c.cellHeight + line;
                    ASSERT_EQ(dot(16 + k, y), on ? c.colour : 0) << line << " " << k;
                    ASSERT_EQ(dot(24 + k, y), on ? c.colour : 0) << "the second";
                }
            EXPECT_EQ(dot(32, c.cellHeight + 3), 0);
            EXPECT_EQ(m.peek(0x40, 0x50), 2) << "the cursor did not move";
            // Exclusive-or takes the glyph away again.
            call(m, 0x10, 0x0941, 0x80 | c.colour, 1);
            // Just the first "A" is taken away. The second has to stay, as the scroll below is
            // checked by it.
            for (int line = 0; line < c.cellHeight; ++line)
                for (int k = 0; k < 8; ++k) ASSERT_EQ(dot(16 + k, c.cellHeight + line), 0);
            // Teletype output on the last row moves the picture up by a row of cells.
            call(m, 0x10, 0x0200, 0, 0, 0x1800);
            call(m, 0x10, 0x0E48, c.colour);  // "H"
            // The line feed on row 24 scrolls the picture, and the cursor stays on that row.
            call(m, 0x10, 0x0E0A, c.colour);
            EXPECT_EQ(m.peek(0x40, 0x51), 24);
            const int crossBar = (3 * c.cellHeight + 7) / 8;  // a line of the glyph's row 3
            EXPECT_EQ(dot(24, crossBar), c.colour) << "the second A went up a row";
            // Row 1 now holds what was on row 2, where nothing was drawn.
            EXPECT_EQ(dot(24, c.cellHeight + crossBar), 0);
            EXPECT_EQ(dot(0, 23 * c.cellHeight + crossBar), c.colour) << "the H on row 23 now";
        });
    }
}

// The font's shapes: every printable code has a glyph of its own that keeps column 7 blank
// (but for "_"), and only the descenders reach row 7; a blank for space and NUL, one box for
// the codes it has no glyph for.
TEST(RomFont, EachCodeHasItsOwnGlyphStandingOnRowSix) {
    const std::array<uint8_t, 8> blank{};
    const std::array<uint8_t, 8>& box = romGlyph(0x7F);
    EXPECT_EQ(romGlyph(' '), blank);
    EXPECT_EQ(romGlyph(0), blank);
    EXPECT_NE(box, blank);
    // These are the first and last codes of the two ranges outside the printable ones.
    for (const int code : {0x01, 0x1F, 0x80, 0xFF})
        EXPECT_EQ(romGlyph(static_cast<uint8_t>(code)), box) << code;
    const std::string descenders = ",gjpqy_";
    std::set<std::array<uint8_t, 8>> seen;
    for (int code = 0x21; code <= 0x7E; ++code) {
        const char c = static_cast<char>(code);
        SCOPED_TRACE(std::string(1, c));
        const std::array<uint8_t, 8>& glyph = romGlyph(static_cast<uint8_t>(code));
        EXPECT_NE(glyph, blank);
        EXPECT_NE(glyph, box);
        // insert reports false when an equal glyph is already in the set.
        EXPECT_TRUE(seen.insert(glyph).second) << "another code has the same glyph";
        // This checks both ways: the listed characters must reach row 7, and the others must not.
        EXPECT_EQ(glyph[7] != 0, descenders.find(c) != std::string::npos);
        // The underscore may use column 7, so the check below does not hold for it.
        if (c == '_') continue;
        for (int row = 0; row < 8; ++row)
            EXPECT_EQ(glyph[static_cast<std::size_t>(row)] & 0x01, 0) << row;
    }
}

// ---- Equipment, keyboard, time, printer. ----

TEST_F(Bios, EquipmentWordFromTheConfiguration) {
    struct Case {
        VideoAdapter adapter;
        int printers, serial;
        // Without a value the video bits follow from the adapter; a value replaces them, so 1
        // gives 10h.
        std::optional<uint8_t> videoType;
        // Printers sit in bits 14 and 15, serial ports in bits 9 to 11 and the video type in bits
        // 4 and 5. The first row adds up to 4000h + 0800h + 20h + 1 = 4821h.
        uint16_t want;
    };
    const Case cases[] = {
        {VideoAdapter::vga, 1, 4, std::nullopt, 0x4821},
        {VideoAdapter::mda, 0, 2, std::nullopt, 0x0431},
        {VideoAdapter::mdaCga, 3, 1, std::nullopt, 0xC231},
        {VideoAdapter::ega, 2, 0, uint8_t{0}, 0x8001},
        {VideoAdapter::cga, 1, 7, uint8_t{1}, 0x4E11},
    };
    for (const Case& c : cases) {
        config.adapter = c.adapter;
        config.startVideoMode =
            (c.adapter == VideoAdapter::mda || c.adapter == VideoAdapter::mdaCga) ? 7 : 3;
        config.printers = c.printers;
        config.serialPorts = c.serial;
        config.initialVideoType = c.videoType;
        inProgram([&](Machine& m) { EXPECT_EQ(call(m, 0x11, 0).ax, c.want) << int(c.adapter); });
    }
}

TEST_F(Bios, KeyboardBufferHoldsFifteenKeysAndTheRestWaitWithTheHost) {
    inProgram([&](Machine& m) {
        for (uint16_t k = 1; k <= 20; ++k) host.keys.push_back(static_cast<uint16_t>(0x1E00 + k));
        // Giving up time lets the machine fetch keys from the host until its buffer is full. Of 20
        // keys it takes 15, and 5 stay behind.
        m.releaseTimeSlice();
        EXPECT_EQ(host.keys.size(), 5u);
        EXPECT_EQ(call(m, 0x16, 0x0500, 0, 0x3920).al, 1);  // no room for a stuffed key
        // Reading makes room, so the five waiting keys follow in their order. The stuffed 3920h
        // does not turn up among them, as it was refused.
        for (uint16_t k = 1; k <= 20; ++k) EXPECT_EQ(call(m, 0x16, 0x0000).ax, 0x1E00 + k);
        EXPECT_TRUE(call(m, 0x16, 0x0100).zero);
    });
}

TEST_F(Bios, KeyTestLeavesTheKeyAndShiftStateComesFromTheHost) {
    inProgram([&](Machine& m) {
        host.shift = host::shift::capsLock | host::shift::leftShift;
        m.busyLoop(500);
        // Function 05h puts the key from CX into the buffer, and AL 0 reports that there was room.
        EXPECT_EQ(call(m, 0x16, 0x0500, 0, 0x48E0).al, 0);  // enhanced Up key
        Regs r = call(m, 0x16, 0x0100);
        EXPECT_FALSE(r.zero);
        EXPECT_EQ(r.ax, 0x4800);  // the classic function hides the E0h prefix
        r = call(m, 0x16, 0x1100);
        EXPECT_EQ(r.ax, 0x48E0);
        // Functions 01h and 11h just looked at the key; this read takes it out, so the next test
        // finds the buffer empty.
        EXPECT_EQ(call(m, 0x16, 0x1000).ax, 0x48E0);
        EXPECT_TRUE(call(m, 0x16, 0x0100).zero);
        // Caps Lock is 40h and the left Shift 02h, together 42h.
        EXPECT_EQ(call(m, 0x16, 0x0200).al, 0x42);
    });
}

TEST_F(Bios, TickCountSinceMidnightFromTheClock) {
    struct Case {
        int h, m, s, hundredths;
        // A day has 1573040 ticks, so noon is half of that, 786520. Fractions are cut off: one
        // second is 18.2 ticks and gives 18.
        uint32_t ticks;
    };
    for (const Case& c : {Case{0, 0, 0, 0, 0}, Case{12, 0, 0, 0, 786520},
                          Case{23, 59, 59, 99, 1573039}, Case{0, 0, 1, 0, 18}}) {
        inProgram([&](Machine& m) {
            host.setLocalTime({2026, 1, 1, 4, c.h, c.m, c.s, c.hundredths});
            const Regs r = call(m, 0x1A, 0x0000);
            // The count comes back in two halves, the high one in CX: 786520 is CX 000Ch and DX
            // 0058h.
            EXPECT_EQ(uint32_t{r.cx} << 16 | r.dx, c.ticks) << c.h << ":" << c.m;
        });
    }
}

TEST_F(Bios, MidnightFlagIsReportedOnce) {
    host.setLocalTime({2026, 1, 1, 4, 23, 59, 59, 0});
    inProgram([&](Machine& m) {
        EXPECT_EQ(call(m, 0x1A, 0x0000).al, 0);
        // The clock moves on to the next day between two calls. The first call after that reports
        // midnight in AL and clears the flag, so the second gives 0.
        host.setLocalTime({2026, 1, 2, 5, 0, 0, 1, 0});
        EXPECT_NE(call(m, 0x1A, 0x0000).al, 0);
        EXPECT_EQ(call(m, 0x1A, 0x0000).al, 0);
    });
}

TEST_F(Bios, PrinterStatusAndOutput) {
    test::ScriptedPrinter lpt1;
    host.printers[0] = &lpt1;
    inProgram([&](Machine& m) {
        // 90h is bit 7, not busy, and bit 4, selected.
        EXPECT_EQ(call(m, 0x17, 0x0200, 0, 0, 0).ah, 0x90);
        EXPECT_EQ(call(m, 0x17, 0x0000 | 'P', 0, 0, 0).ah, 0x90);
        EXPECT_EQ(lpt1.out, "P");
        lpt1.online = false;
        // The mask keeps the bits for time-out (01h), error (08h) and no paper (20h). Asking an
        // offline printer for its status gives the error alone; sending to it adds the time-out.
        EXPECT_EQ(call(m, 0x17, 0x0200, 0, 0, 0).ah & 0x29, 0x08);
        EXPECT_EQ(call(m, 0x17, 0x0000 | 'Q', 0, 0, 0).ah & 0x29, 0x09);
        // LPT2 has nothing behind it.
        EXPECT_NE(call(m, 0x17, 0x0200, 0, 0, 1).ah & 0x29, 0);
        EXPECT_EQ(call(m, 0x17, 0x0000 | 'R', 0, 0, 1).ah & 0x01, 0x01);
        // Neither the "Q" sent while the printer was offline nor the "R" for LPT2 reached this
        // printer.
        EXPECT_EQ(lpt1.out, "P");
    });
}

TEST_F(Bios, PrintScreenSendsTheTextScreenToTheFirstPrinter) {
    test::ScriptedPrinter lpt1;
    host.printers[0] = &lpt1;
    inProgram([&](Machine& m) {
        for (char c : std::string("Hi")) call(m, 0x10, static_cast<uint16_t>(0x0E00 | c));
        m.raiseInterrupt(0x05);
        // One line end comes first, and then 25 rows of 80 characters follow, each with its own
        // line end: 2 + 25 x 82 = 2052.
        ASSERT_EQ(lpt1.out.size(), 2u + 25u * 82u);
        EXPECT_EQ(lpt1.out.substr(0, 6), "\r\nHi  ");
        // Byte 82 is where the first row ends, after 2 + 80 bytes.
        EXPECT_EQ(lpt1.out.substr(82, 4), "\r\n  ");
        // The byte at 50:00 gives the outcome: 0 when the screen was printed and FFh after an
        // error.
        EXPECT_EQ(m.peek(0x50, 0), 0);
        lpt1.online = false;
        m.raiseInterrupt(0x05);
        EXPECT_EQ(m.peek(0x50, 0), 0xFF);
    });
}

TEST_F(Bios, SerialServicesForASerialPrinter) {
    test::ScriptedLine com2;
    host.lines[1] = &com2;
    inProgram([&](Machine& m) {
        // E3h is 111 for 9600 baud, 00 for no parity, 0 for one stop bit and 11 for 8 data bits.
        // DX 1 selects the second port, which is host.lines[1].
        call(m, 0x14, 0x00E3, 0, 0, 1);  // 9600 8N1
        ASSERT_EQ(com2.configured.size(), 1u);
        EXPECT_EQ(com2.configured[0], (host::LineSettings{9600, 8, 'N', 1}));
        EXPECT_NE(call(m, 0x14, 0x0100 | 'S', 0, 0, 1).ah & 0x80, 0);  // no DSR/CTS: time-out
        com2.lines = {true, true, false, false};
        EXPECT_EQ(call(m, 0x14, 0x0100 | 'S', 0, 0, 1).ah & 0x80, 0);
        // A single "S" arrived, so the one that timed out was not sent later.
        EXPECT_EQ(com2.sent, "S");
        // Bits 4 and 5 of the modem status are CTS and DSR.
        EXPECT_EQ(call(m, 0x14, 0x0300, 0, 0, 1).al & 0x30, 0x30);
        com2.feed("r");
        const Regs r = call(m, 0x14, 0x0200, 0, 0, 1);
        EXPECT_EQ(r.ah & 0x80, 0);
        EXPECT_EQ(r.al, 'r');
    });
}

TEST_F(Bios, IdleMultiplexCallWaitsAndAnswersZero) {
    inProgram([&](Machine& m) {
        const Regs r = call(m, 0x2F, 0x1680);
        EXPECT_EQ(r.al, 0);
        // The host was asked to wait once, so a program that polls with this call does not keep
        // the processor busy.
        EXPECT_EQ(host.idleDeadlines.size(), 1u);
    });
}

// ---- Speaker. ----

TEST_F(Bios, SpeakerSoundsTheTimerFrequencyWhileGateAndDataAreOn) {
    inProgram([&](Machine& m) {
        // B6h sets timer channel 2 to a square wave and announces a divisor sent as low byte, then
        // high byte.
        m.out(0x43, 0xB6);
        m.out(0x42, 0x98);
        m.out(0x42, 0x0A);  // 0A98h = 2712
        // Port 61h has other bits as well, so they are read first and written back unchanged.
        const uint8_t kept = m.in(0x61);
        m.out(0x61, kept | 0x03);
        // Writing the same value again changes nothing, and the log below shows no second 440.
        m.out(0x61, kept | 0x03);
        m.out(0x43, 0xB6);
        m.out(0x42, 0x9B);
        m.out(0x42, 0x2E);         // 2E9Bh: the tone changes while sounding
        m.out(0x61, kept | 0x01);  // gate alone is silent
        m.out(0x61, kept);
        // The timer runs at 1193182 Hz: divided by 2712 that is 440, and by 11931 it is 100. The
        // half-written divisor leaves no entry, and the two silent writes at the end give a single
        // 0.
        EXPECT_EQ(host.speakerLog, (std::vector<uint32_t>{440, 100, 0}));
    });
}

}  // namespace
}  // namespace orvex::pc
