// What the user's monitor shows for each adapter, and the registers the program touches.
#include <gtest/gtest.h>

#include "machine_fixture.h"

namespace orvex::pc {
namespace {

using Kind = host::VideoView::Kind;

// Each test picks an adapter and start mode with on, then works inside the callback of inProgram,
// comparing what videoView reports after port writes, BIOS calls or direct pokes.
class Monitor : public test::MachineTest {
  protected:
    // Changes config and nothing else. A Machine receives config when it is constructed, so this
    // has to come first; it does not switch the mode of a machine already running.
    void on(VideoAdapter adapter, uint8_t mode) {
        config.adapter = adapter;
        config.startVideoMode = mode;
    }
};

// The mode matters as well as the adapter: a VGA shows B800h with 8-line cells in mode 3, but
// B000h with 14-line cells in mode 7. With both adapters fitted, mode 7 selects the monochrome
// one.
TEST_F(Monitor, TextViewPointsAtTheAdaptersMemory) {
    struct Case {
        VideoAdapter adapter;
        uint8_t mode;
        uint16_t segment;
        bool monochrome;
        int cellHeight;
    };
    const Case cases[] = {
        {VideoAdapter::mda, 7, 0xB000, true, 14}, {VideoAdapter::hercules, 7, 0xB000, true, 14},
        {VideoAdapter::cga, 3, 0xB800, false, 8}, {VideoAdapter::vga, 3, 0xB800, false, 8},
        {VideoAdapter::vga, 7, 0xB000, true, 14}, {VideoAdapter::mdaCga, 7, 0xB000, true, 14},
    };
    for (const Case& c : cases) {
        on(c.adapter, c.mode);
        inProgram([&](Machine& m) {
            const host::VideoView v = m.videoView();
            EXPECT_EQ(v.kind, Kind::text) << int(c.adapter);
            EXPECT_EQ(v.cells, m.memory(c.segment, 0)) << int(c.adapter);
            EXPECT_EQ(v.columns, 80);
            EXPECT_EQ(v.rows, 25);
            EXPECT_EQ(v.monochrome, c.monochrome) << int(c.adapter);
            EXPECT_EQ(v.cellHeight, c.cellHeight) << int(c.adapter);
            EXPECT_TRUE(v.cursorVisible);
        });
    }
}

TEST_F(Monitor, CursorFollowsTheBiosAndHidesForOutOfCellShapes) {
    struct Case {
        VideoAdapter adapter;
        uint8_t mode;
        uint16_t shape;
        bool visible;
    };
    const Case cases[] = {
        {VideoAdapter::cga, 3, 0x0607, true},  {VideoAdapter::cga, 3, 0x0007, true},
        {VideoAdapter::cga, 3, 0x0F0F, false}, {VideoAdapter::cga, 3, 0x2607, false},
        {VideoAdapter::cga, 3, 0x0706, false}, {VideoAdapter::mda, 7, 0x0B0C, true},
        {VideoAdapter::mda, 7, 0x000C, true},  {VideoAdapter::mda, 7, 0x0F0F, false},
    };
    for (const Case& c : cases) {
        on(c.adapter, c.mode);
        inProgram([&](Machine& m) {
            // DX carries the position: 0C22h is row 12, column 34. It is checked for the hidden
            // shapes too, so hiding the cursor must not lose its place.
            call(m, 0x10, 0x0200, 0, 0, 0x0C22);
            call(m, 0x10, 0x0100, 0, c.shape);
            const host::VideoView v = m.videoView();
            EXPECT_EQ(v.cursorVisible, c.visible) << std::hex << c.shape;
            EXPECT_EQ(v.cursorRow, 12);
            EXPECT_EQ(v.cursorColumn, 0x22);
            if (c.visible) {
                EXPECT_EQ(v.cursorStart, c.shape >> 8);
                EXPECT_EQ(v.cursorEnd, c.shape & 0xFF);
            }
        });
    }
}

// The machine starts in mode 7, and both registers are written at monochrome port addresses; even
// so, the last case must move the view to colour text at B800h.
TEST_F(Monitor, EverexModeRegisterSelects80Or132ColumnsOrColourEmulation) {
    struct Case {
        uint8_t everexMode, modeControl;
        int columns;
        bool monochrome;
        uint16_t segment;
    };
    for (const Case& c : {Case{0x02, 0x2D, 80, true, 0xB000}, Case{0x06, 0x2C, 132, true, 0xB000},
                          Case{0x00, 0x29, 80, false, 0xB800}}) {
        on(VideoAdapter::everex, 7);
        inProgram([&](Machine& m) {
            m.out(0x3BD, c.everexMode);
            m.out(0x3B8, c.modeControl);
            const host::VideoView v = m.videoView();
            EXPECT_EQ(v.kind, Kind::text);
            EXPECT_EQ(v.columns, c.columns) << int(c.everexMode);
            EXPECT_EQ(v.monochrome, c.monochrome);
            EXPECT_EQ(v.cells, m.memory(c.segment, 0));
        });
    }
}

TEST_F(Monitor, VideoEnableBitBlanksTheMonitor) {
    struct Case {
        VideoAdapter adapter;
        uint8_t mode;
        uint16_t port;
    };
    for (const Case& c : {Case{VideoAdapter::cga, 3, 0x3D8}, Case{VideoAdapter::vga, 3, 0x3D8},
                          Case{VideoAdapter::mda, 7, 0x3B8}, Case{VideoAdapter::vga, 7, 0x3B8}}) {
        on(c.adapter, c.mode);
        inProgram([&](Machine& m) {
            // The BIOS data area keeps a copy of the last mode register value at 0040:0065.
            // Starting from it changes the enable bit alone: F7h clears bit 3, and writing the
            // copy back must restore the text.
            const uint8_t copy = m.peek(0x40, 0x65);
            m.out(c.port, copy & 0xF7);
            EXPECT_EQ(m.videoView().kind, Kind::blank) << int(c.adapter);
            m.out(c.port, copy);
            EXPECT_EQ(m.videoView().kind, Kind::text) << int(c.adapter);
        });
    }
}

TEST_F(Monitor, BlinkBitOfTheModeRegister) {
    on(VideoAdapter::cga, 3);
    inProgram([&](Machine& m) {
        EXPECT_TRUE(m.videoView().blinkEnabled);
        // 09h keeps bit 3, so the picture stays enabled, and leaves bit 5, the blink bit, clear.
        m.out(0x3D8, 0x09);
        EXPECT_FALSE(m.videoView().blinkEnabled);
    });
}

// Row y starts at (y mod 4) * 2000h + (y / 4) * 90, with the leftmost pixel in the top bit of each
// byte. Row 7 is therefore in bank 3, second line: 6000h + 90, where 40h lights x = 1.
TEST_F(Monitor, HerculesGraphicsPageIsFourInterleavedBanks) {
    on(VideoAdapter::hercules, 7);
    inProgram([&](Machine& m) {
        m.out(0x3B8, 0x0E);
        m.poke(0xB000, 0x0000, 0x80);       // (0, 0)
        m.poke(0xB000, 0x2000, 0x01);       // (7, 1)
        m.poke(0xB000, 0x6000 + 90, 0x40);  // (1, 7)
        const host::VideoView v = m.videoView();
        // A failed ASSERT leaves the callback at once, so the pixel reads below do not run on a
        // view of another kind or size, or on a null pointer.
        ASSERT_EQ(v.kind, Kind::graphics);
        ASSERT_EQ(v.width, 720);
        ASSERT_EQ(v.height, 348);
        ASSERT_NE(v.pixels, nullptr);
        // The view is unpacked to one element per pixel, with rows following each other without
        // padding.
        auto px = [&](int x, int y) { return v.pixels[y * 720 + x]; };
        EXPECT_EQ(px(0, 0), 1);
        EXPECT_EQ(px(1, 0), 0);
        EXPECT_EQ(px(7, 1), 1);
        EXPECT_EQ(px(1, 7), 1);
        EXPECT_EQ(px(0, 1), 0);
    });
}

TEST_F(Monitor, CgaAndVgaGraphicsModesShowPixels) {
    struct Case {
        VideoAdapter adapter;
        uint8_t mode;
        int width, height;
    };
    for (const Case& c :
         {Case{VideoAdapter::cga, 6, 640, 200}, Case{VideoAdapter::cga, 4, 320, 200},
          Case{VideoAdapter::ega, 0x10, 640, 350}, Case{VideoAdapter::vga, 0x12, 640, 480}}) {
        // The machine starts in text mode, so the switch to graphics goes through the BIOS call
        // below.
        on(c.adapter, 3);
        inProgram([&](Machine& m) {
            call(m, 0x10, c.mode);
            // Function 0Ch draws one pixel: colour 1 in AL, x = 5 in CX, y = 3 in DX. In a
            // 640-pixel mode that is element 3 * 640 + 5 = 1925, and its left neighbour must stay
            // 0.
            call(m, 0x10, 0x0C01, 0, 5, 3);
            const host::VideoView v = m.videoView();
            ASSERT_EQ(v.kind, Kind::graphics) << int(c.mode);
            EXPECT_EQ(v.width, c.width);
            EXPECT_EQ(v.height, c.height);
            ASSERT_NE(v.pixels, nullptr);
            EXPECT_EQ(v.pixels[3 * c.width + 5], 1) << int(c.mode);
            EXPECT_EQ(v.pixels[3 * c.width + 4], 0) << int(c.mode);
        });
    }
}

// A page viewed again shows what was written since, down to its last byte, and the same
// bytes seen in another mode or from the other page are unpacked anew.
TEST_F(Monitor, AGraphicsPageViewedAgainShowsWhatChangedSince) {
    struct Case {
        VideoAdapter adapter;
        uint16_t modePort;
        uint8_t mode, otherMode;  // otherMode shows other pixels or another page
        uint16_t segment, lastByte;
        uint8_t lastBits;
        int width, height;
        uint8_t lastPixel;
    };
    for (const Case& c : {
             Case{VideoAdapter::cga, 0x3D8, 0x1E, 0x0A, 0xB800, 0x2000 + 80 * 99 + 79, 0x03, 640,
                  200, 1},
             Case{VideoAdapter::cga, 0x3D8, 0x0A, 0x1E, 0xB800, 0x2000 + 80 * 99 + 79, 0x03, 320,
                  200, 3},
             Case{VideoAdapter::hercules, 0x3B8, 0x0E, 0x8E, 0xB000, 0x6000 + 90 * 86 + 89, 0x01,
                  720, 348, 1},
             Case{VideoAdapter::hercules, 0x3B8, 0x8E, 0x0E, 0xB800, 0x6000 + 90 * 86 + 89, 0x01,
                  720, 348, 1},
         }) {
        SCOPED_TRACE(int(c.mode));
        on(c.adapter, c.adapter == VideoAdapter::cga ? 6 : 7);
        inProgram([&](Machine& m) {
            m.out(c.modePort, c.mode);
            // Both pages start with a zero last byte, so the Hercules cases find 0 when they turn
            // to the page that was not poked.
            for (const uint16_t page : {uint16_t{0xB000}, uint16_t{0xB800}})
                m.poke(page, c.lastByte, 0);
            // Takes a new view on every call, which is what gives the machine a chance to notice
            // changed bytes.
            auto last = [&] {
                const host::VideoView v = m.videoView();
                EXPECT_EQ(v.width, c.width);
                EXPECT_EQ(v.height, c.height);
                return v.pixels[static_cast<std::size_t>(c.width * c.height - 1)];
            };
            EXPECT_EQ(last(), 0);
            // Only memory changes between these two views. With no port write to announce it, the
            // new byte itself has to be noticed.
            m.poke(c.segment, c.lastByte, c.lastBits);
            EXPECT_EQ(last(), c.lastPixel);
            m.out(c.modePort, c.otherMode);
            const host::VideoView other = m.videoView();
            EXPECT_NE(other.pixels[static_cast<std::size_t>(other.width * other.height - 1)],
                      c.lastPixel);
            m.out(c.modePort, c.mode);
            EXPECT_EQ(last(), c.lastPixel);
            m.poke(c.segment, c.lastByte, 0);
            EXPECT_EQ(last(), 0);
        });
    }
}

TEST_F(Monitor, TwoMonitorsShowColourGraphicsOnlyWhileTheBiosPointsAtThem) {
    on(VideoAdapter::mdaCga, 7);
    inProgram([&](Machine& m) {
        // Bits 4 and 5 of the equipment word tell the BIOS which display to use: 20h is 80-column
        // colour, 30h monochrome. The word must change before the mode call, or mode 6 would not
        // be set on the colour adapter.
        const uint16_t equipment = m.peekWord(0x40, 0x10);
        m.pokeWord(0x40, 0x10, static_cast<uint16_t>((equipment & ~0x30) | 0x20));
        call(m, 0x10, 0x0006);
        EXPECT_EQ(m.videoView().kind, Kind::graphics);
        // Restoring the word is enough to bring back the monochrome text; no mode call is made.
        m.pokeWord(0x40, 0x10, equipment);
        EXPECT_EQ(m.videoView().kind, Kind::text);
        EXPECT_TRUE(m.videoView().monochrome);
    });
}

TEST_F(Monitor, RetraceBitsChangeBetweenReads) {
    struct Case {
        VideoAdapter adapter;
        uint8_t mode;
        uint16_t port;
        uint8_t bit;
    };
    for (const Case& c :
         {Case{VideoAdapter::cga, 3, 0x3DA, 0x08}, Case{VideoAdapter::cga, 3, 0x3DA, 0x01},
          Case{VideoAdapter::hercules, 7, 0x3BA, 0x80}}) {
        on(c.adapter, c.mode);
        inProgram([&](Machine& m) {
            // The wait of a snow-free copy: until clear, then until set.
            int reads = 0;
            while ((m.in(c.port) & c.bit) && reads < 10) ++reads;
            while (!(m.in(c.port) & c.bit) && reads < 10) ++reads;
            // Both loops share one counter. A bit stuck at 1 uses up the ten reads in the first
            // loop, a bit stuck at 0 in the second, so either way reads ends at 10 and the test
            // fails.
            EXPECT_LT(reads, 10) << std::hex << c.port;
        });
    }
}

TEST_F(Monitor, CrtcRegistersAndAbsentPorts) {
    on(VideoAdapter::mda, 7);
    inProgram([&](Machine& m) {
        // 3B4h selects a register and 3B5h reads or writes it. The selection holds across
        // accesses, so the three uses of 3B5h that follow all reach register 1, the displayed
        // columns: 50h is 80.
        m.out(0x3B4, 0x01);
        EXPECT_EQ(m.in(0x3B5), 0x50);  // set by mode 7
        m.out(0x3B5, 0x84);
        EXPECT_EQ(m.in(0x3B5), 0x84);
        EXPECT_EQ(m.in(0x3DA), 0xFF);  // no colour adapter
        call(m, 0x10, 0x0200, 0, 0, 0x0102);
        m.out(0x3B4, 0x0F);
        EXPECT_EQ(m.in(0x3B5), 82);  // cursor address: row 1, column 2
    });
}

// Here the Machine is run directly, because the check comes after run has returned. 21h has bit 3
// clear, so the last view handed to the host must be a blank one.
TEST_F(Monitor, PresentIsCalledWithTheViewWhenTheProgramEnds) {
    on(VideoAdapter::cga, 3);
    Machine m(config, host);
    m.run([&] { m.out(0x3D8, 0x21); });
    EXPECT_EQ(host.lastKind, Kind::blank);
}

}  // namespace
}  // namespace orvex::pc
