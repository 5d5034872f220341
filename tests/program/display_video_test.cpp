/*
 * These tests boot the whole program on an emulated PC and check the picture it leaves from
 * several sides: the screen model, the BIOS data area at segment 40h, the start-up state and the
 * view the emulated adapter hands to the host. RigOptions choose the adapter, the starting video
 * mode and the command line; writeParams then stores the settings, which has to happen before boot
 * for start-up to find them. After that, keys and received bytes are only queued, and runFor lets
 * emulated time pass so that the program acts on them before the checks read the result.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/startup.h"
#include "display/video.h"
#include "program/core_test_support.h"
#include "vt/screen.h"

namespace orvex::test {
namespace {

// Mode 7 is monochrome text, which is why the tests using these options expect the display at
// B000h and the CRTC at port 3B4h.
RigOptions everexOptions() {
    RigOptions options;
    options.machine.adapter = pc::VideoAdapter::everex;
    options.machine.startVideoMode = 7;
    return options;
}

TEST(VideoModes, ColumnsFollowTheSettingOnlyOnTheEverexCard) {
    // The last row asks for 132 columns without the card: the width must stay 80 and the stored
    // setting must itself go from 1 back to 0.
    const struct {
        const char* name;
        bool everexCard;
        uint8_t columns132;
        int columns;
        uint8_t storedAfter;
    } cases[] = {
        {"Everex 132", true, 1, 132, 1},
        {"Everex 80", true, 0, 80, 0},
        {"VGA refuses 132", false, 1, 80, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.everexCard ? everexOptions() : RigOptions{});
        writeParams(rig, [&](UserMemory& um) {
            um.everexEdge = c.everexCard ? 1 : 0;
            um.columns132 = c.columns132;
        });
        rig.boot();
        ASSERT_FALSE(rig.exited());
        const ScreenModel& model = rig.program().screen().model;
        EXPECT_EQ(rig.columns(), c.columns);
        EXPECT_EQ(model.screenWidth, c.columns);
        EXPECT_EQ(model.columnLimit, c.columns);
        // Columns count from 0, so 132 columns give a last column of 131 and a bell column of 124.
        // The cell count takes in all 25 rows, the status line too: 3300 cells at 132 columns,
        // 2000 at 80.
        EXPECT_EQ(model.lastColumn, c.columns - 1);
        EXPECT_EQ(model.bellColumn, c.columns - 8);
        EXPECT_EQ(model.cellCount, c.columns * 25);
        EXPECT_EQ(rig.program().um.columns132, c.storedAfter);
        // The status line spans the width; the box is written at the home position.
        EXPECT_EQ(cells(rig, 24, 0, 20), "ON LINE  V10.1 ORVEX");
        // The text check covers only the first 20 cells, so this one looks at the last cell of the
        // row, column 131 or 79, to show that the reverse attribute reaches the edge.
        EXPECT_EQ(rig.attr(24, c.columns - 1), 0x70);
        EXPECT_NE(rig.rowText(1).find("Press CTRL-F8 to Exit"), std::string::npos);
    }
}

TEST(VideoModes, AltISwitchesTo132ColumnsAndTheExitReturnsTo80) {
    Rig rig(everexOptions());
    writeParams(rig, [](UserMemory& um) { um.everexEdge = 1; });
    rig.boot();
    ASSERT_EQ(rig.columns(), 80);
    // Key words carry the BIOS scan code in the high byte and the ASCII code in the low byte,
    // which is 0 for ALT and function keys.
    rig.key(0x1700);  // ALT-I
    rig.runFor(1.0);
    EXPECT_EQ(rig.columns(), 132);
    EXPECT_EQ(rig.program().startupState.blockCursorShape, 0x0007);
    EXPECT_EQ(rig.rowText(0), "") << "the scrolling area was cleared";
    // The 131 x's fill columns 0 to 130, so the y lands in column 131 only if the line really
    // takes 132 characters before wrapping.
    rig.receive(std::string(131, 'x') + "y");
    rig.runFor(1.0);
    EXPECT_EQ(rig.cellChar(0, 131), 'y');
    rig.key(0x6500);  // CTRL-F8
    rig.runFor(1.0);
    ASSERT_TRUE(rig.exited());
    EXPECT_EQ(rig.columns(), 80);
    EXPECT_EQ(rig.machine().peek(0x40, 0x49), 7) << "the card's monochrome text mode";
}

TEST(VideoModes, MonochromeText80ProgramsTheCardAndTheBiosData) {
    Rig rig(everexOptions());
    writeParams(rig, [](UserMemory& um) { um.everexEdge = 1; });
    rig.boot();
    pc::Machine& m = rig.machine();
    // Three BIOS fields must agree on a monochrome display: 40:49 holds the current mode, 40:63
    // the CRTC port, and bits 4 and 5 of the equipment word at 40:10 are both set for a monochrome
    // adapter.
    EXPECT_EQ(m.peek(0x40, 0x49), 7);
    EXPECT_EQ(m.peekWord(0x40, 0x63), 0x3B4);
    EXPECT_EQ(m.peekWord(0x40, 0x10) & 0x30, 0x30);
    EXPECT_EQ(rig.program().startupState.textSegment, 0xB000);
    EXPECT_EQ(rig.program().startupState.underlineCursorShape, 0x0B0C);
    EXPECT_EQ(rig.cursorShape(), 0x0B0C);
}

// With a colour initial type the Everex card leaves 132 columns for its colour emulation, and
// the monitor shows that: colour text at B800h, 80 columns, the cursor anywhere on the line.
TEST(VideoModes, EverexColourEmulationShowsColourTextWithTheCursorAcrossTheLine) {
    RigOptions options;
    options.machine.adapter = pc::VideoAdapter::everex;
    options.machine.startVideoMode = 3;
    options.machine.initialVideoType = 2;
    Rig rig(options);
    writeParams(rig, [](UserMemory& um) { um.everexEdge = 1; });
    rig.boot();
    rig.key(0x1700);  // ALT-I
    rig.runFor(1.0);
    ASSERT_EQ(rig.columns(), 132);
    Program& p = rig.program();
    // Changing the setting alone does not touch the display; the call after it carries the change
    // out.
    p.um.columns132 = 0;  // as the column-mode sequences and SETUP do
    p.video().selectTextMode();
    pc::Machine& m = rig.machine();
    EXPECT_EQ(p.startupState.textSegment, 0xB800);
    EXPECT_EQ(m.peek(0x40, 0x49), 3);
    EXPECT_EQ(m.peekWord(0x40, 0x63), 0x3D4) << "the BIOS mode set moved the CRTC port";
    EXPECT_EQ(rig.cursorShape(), 0x0607);
    // Sixty characters from column 0 leave the cursor in column 60, well into the right half of
    // the line.
    rig.receive(std::string(60, 'c'));
    rig.runFor(1.0);
    const host::VideoView v = m.videoView();
    ASSERT_EQ(v.kind, host::VideoView::Kind::text);
    EXPECT_EQ(v.cells, m.memory(0xB800, 0));
    EXPECT_EQ(v.columns, 80);
    EXPECT_FALSE(v.monochrome);
    EXPECT_EQ(v.cursorColumn, 60);
    EXPECT_TRUE(v.cursorVisible);
}

// With /a on an EGA or VGA the cursor shapes are the 14-line ones; both must show.
TEST(VideoModes, EgaShapesOfTheASwitchShowOnTheColourText) {
    for (const uint8_t style : {uint8_t{0}, uint8_t{1}}) {
        RigOptions options;
        options.commandTail = "/a";
        Rig rig(options);
        writeParams(rig, [&](UserMemory& um) { um.cursorStyle = style; });
        rig.boot();
        ASSERT_EQ(rig.cursorShape(), style ? 0x000C : 0x0B0C);
        const host::VideoView v = rig.machine().videoView();
        // The cast prints the style as a number; a uint8_t would go to the stream as a character.
        EXPECT_TRUE(v.cursorVisible) << int(style);
        // Both the start and the end line belong to the cursor, hence the 1 added.
        const int lines = v.cursorEnd - v.cursorStart + 1;
        // More than half the cell counts as a block, so the check does not depend on one cell
        // height. Taken unscaled, 000Ch covers 13 lines and 0B0Ch covers 2, so 26 or 4 is compared
        // with the height.
        EXPECT_EQ(2 * lines > v.cellHeight, style == 1) << "block or underline";
    }
}

TEST(VideoModes, CursorShapeFollowsTheCursorSetting) {
    for (const uint8_t style : {uint8_t{0}, uint8_t{1}}) {
        Rig rig;
        writeParams(rig, [&](UserMemory& um) { um.cursorStyle = style; });
        rig.boot();
        EXPECT_EQ(rig.cursorShape(), style ? 0x0007 : 0x0607);
    }
}

// 202 clock steps of 16 ticks without a key or a received byte blank the screen.
TEST(ScreenBlanking, BlanksAfterAboutThreeIdleMinutesAndWakesOnActivity) {
    Rig rig;
    writeParams(rig, [](UserMemory& um) { um.screenBlanking = 1; });
    rig.boot();
    Video& video = rig.program().video();
    // 202 steps of 16 ticks are 3232 ticks, about 177.5 seconds at 18.2 ticks a second. The checks
    // at 170 and 185 seconds lie on either side of that.
    rig.runFor(170);
    EXPECT_TRUE(video.screenOn);
    rig.runFor(15);
    EXPECT_FALSE(video.screenOn);
    // Blanking also replaces the cursor shape, so waking has to put 0607h back as well as the
    // picture.
    EXPECT_EQ(rig.cursorShape(), 0x0F0F);
    EXPECT_EQ(rig.machine().videoView().kind, host::VideoView::Kind::blank);
    rig.type("k");
    rig.runFor(1.0);
    EXPECT_TRUE(video.screenOn);
    EXPECT_EQ(rig.cursorShape(), 0x0607);
    EXPECT_NE(rig.machine().videoView().kind, host::VideoView::Kind::blank);
    EXPECT_EQ(rig.takeSent(), "k") << "the waking key is not lost";
    // A received byte also counts as activity.
    rig.runFor(100);
    rig.receive("r");
    // The two stretches add up to 200 idle seconds, more than the limit of about 177.5, so the
    // screen is still on only if the byte between them restarted the count.
    rig.runFor(100);
    EXPECT_TRUE(video.screenOn);
}

TEST(ScreenBlanking, IsOffByDefaultAndStopsInTheGraphicsMode) {
    {
        Rig rig;
        rig.boot();
        // 200 seconds is past the point where blanking would have struck had it been on.
        rig.runFor(200);
        EXPECT_TRUE(rig.program().video().screenOn);
    }
    Rig rig;
    writeParams(rig, [](UserMemory& um) { um.screenBlanking = 1; });
    rig.boot();
    rig.program().um.emulationMode = 1;
    // The count is kept to show that it stands still in this mode; a screen that is merely still
    // on would not tell a stopped count from one that was reset.
    const uint16_t count = rig.program().video().idleCount;
    rig.runFor(200);
    EXPECT_TRUE(rig.program().video().screenOn);
    EXPECT_EQ(rig.program().video().idleCount, count);
}

// Both monitors: the colour one is readied in mode 6 and the BIOS left on the monochrome one,
// which shows the text; the BIOS is back on it at the end even from the colour side.
TEST(DualMonitor, TextStaysOnTheMonochromeMonitorAndTheEndPointsTheBiosBackAtIt) {
    RigOptions options;
    options.machine.adapter = pc::VideoAdapter::mdaCga;
    options.machine.startVideoMode = 7;
    options.commandTail = "/b";
    Rig rig(options);
    writeParams(rig);
    rig.boot();
    ASSERT_FALSE(rig.exited());
    pc::Machine& m = rig.machine();
    Video& video = rig.program().video();
    EXPECT_EQ(rig.program().um.dualMonitor, 1);
    EXPECT_EQ(m.peek(0x40, 0x49), 7);
    EXPECT_EQ(m.peekWord(0x40, 0x63), 0x3B4);
    EXPECT_EQ(m.peekWord(0x40, 0x10) & 0x30, 0x30);
    // While the BIOS data describes the monochrome adapter, the video object keeps the other set:
    // mode 6 and port 3D4h.
    EXPECT_EQ(video.savedMode, 6) << "the stored copy holds the colour adapter's values";
    EXPECT_EQ(video.savedCrtcPort, 0x3D4);
    host::VideoView v = m.videoView();
    ASSERT_EQ(v.kind, host::VideoView::Kind::text);
    EXPECT_TRUE(v.monochrome);
    EXPECT_EQ(cells(rig, 24, 0, 20), "ON LINE  V10.1 ORVEX");
    // Graphics on the colour monitor, as the graphics mode does it.
    video.useColourAdapter();
    // The mode that was held in savedMode is now the current one in the BIOS data, and the host's
    // view follows to the colour monitor.
    EXPECT_EQ(m.peek(0x40, 0x49), 6);
    EXPECT_EQ(m.videoView().kind, host::VideoView::Kind::graphics);
    rig.key(0x6500);  // CTRL-F8
    rig.runFor(1.0);
    ASSERT_TRUE(rig.exited());
    // The exit was taken with the colour adapter current, so these values are back only if the
    // exit path switched adapters itself.
    EXPECT_EQ(m.peek(0x40, 0x49), 7);
    EXPECT_EQ(m.peekWord(0x40, 0x63), 0x3B4);
    EXPECT_EQ(m.peekWord(0x40, 0x10) & 0x30, 0x30);
    // The earlier view was taken before the switch to graphics, so it is fetched again.
    v = m.videoView();
    EXPECT_TRUE(v.monochrome);
    EXPECT_NE(rig.screenText().find("ORVEX Terminated..."), std::string::npos);
}

// Started from the colour monitor the pair is a colour PC: the text is on the colour monitor.
TEST(DualMonitor, StartedFromTheColourMonitorRunsInColourText) {
    // The same pair of adapters as in the test above, but started in mode 3 and without /b.
    RigOptions options;
    options.machine.adapter = pc::VideoAdapter::mdaCga;
    options.machine.startVideoMode = 3;
    Rig rig(options);
    writeParams(rig);
    rig.boot();
    ASSERT_FALSE(rig.exited());
    EXPECT_EQ(rig.program().startupState.textSegment, 0xB800);
    const host::VideoView v = rig.machine().videoView();
    ASSERT_EQ(v.kind, host::VideoView::Kind::text);
    EXPECT_FALSE(v.monochrome);
    EXPECT_EQ(v.cells, rig.machine().memory(0xB800, 0));
    EXPECT_EQ(cells(rig, 24, 0, 20), "ON LINE  V10.1 ORVEX");
}

TEST(VideoOnOff, TheModeSelectCopyDecidesWhatIsWritten) {
    Rig rig;
    rig.boot();
    pc::Machine& m = rig.machine();
    Video& video = rig.program().video();
    const uint8_t modeSelect = m.peek(0x40, 0x65);
    // Bit 3 of the mode-select copy at 40:65 enables the video signal. It must be set at the
    // start, or the picture returning after videoOn would prove nothing.
    ASSERT_TRUE(modeSelect & 0x08);
    video.videoOff();
    EXPECT_EQ(m.videoView().kind, host::VideoView::Kind::blank);
    video.videoOn();
    EXPECT_EQ(m.videoView().kind, host::VideoView::Kind::text);
    // Had videoOff cleared bit 3 in the copy as well, whoever reads 40:65 later would take the
    // display to be off.
    EXPECT_EQ(m.peek(0x40, 0x65), modeSelect) << "the BIOS copy itself is not changed";
}

}  // namespace
}  // namespace orvex::test
