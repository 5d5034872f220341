// The graphics mode through the whole program: entering and leaving it on each adapter, the
// receive states and escape sequences, GIN and the reports, its keys and the hard copy.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/startup.h"
#include "program/tek_fixture.h"
#include "vt/parser.h"

namespace orvex::test {
namespace {

constexpr char gs = 0x1D;
constexpr uint16_t altT = 0x1400, f1 = 0x3B00;

std::string gsThen(const std::string& bytes) {
    return std::string(1, gs) + bytes;
}

// ---- Entering and leaving. ----

TEST(TekMode, EntersAndLeavesOnEveryAdapterWithItsSettingsRestored) {
    const struct {
        Adapter adapter;
        int width, height;
    } cases[] = {{Adapter::cga, 640, 200},
                 {Adapter::hercules, 720, 348},
                 {Adapter::ega, 640, 350},
                 {Adapter::vga, 640, 200},
                 {Adapter::mdaCga, 640, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(adapterName(c.adapter));
        Graphics g(
            c.adapter,
            [](UserMemory& um) {
                um.autoWrap = 0;
                um.fastScreen = 1;
                um.directVideo = 1;
                um.keepNulDel = 0;
            },
            false);
        g.rig().receive("text before\r\n");
        g.rig().runFor(0.5);
        const std::string textRow = g.rig().rowText(10);
        g.key(altT);
        UserMemory& um = g.program().um;
        EXPECT_EQ(um.emulationMode, 1);
        EXPECT_EQ(um.autoWrap, 1);
        EXPECT_EQ(um.fastScreen, 0);
        EXPECT_EQ(um.directVideo, 0);
        EXPECT_EQ(um.keepNulDel, 1) << "NUL and DEL reach the parser";
        const host::VideoView v = g.view();
        ASSERT_EQ(v.kind, host::VideoView::Kind::graphics);
        EXPECT_EQ(v.width, c.width);
        EXPECT_EQ(v.height, c.height);
        EXPECT_GT(g.lit(0, c.height - 8, 215, c.height - 1), 100) << "the start-up box's top";
        g.key(f1);
        EXPECT_EQ(um.emulationMode, 0);
        EXPECT_EQ(um.autoWrap, 0);
        EXPECT_EQ(um.fastScreen, 1);
        EXPECT_EQ(um.directVideo, 1);
        EXPECT_EQ(um.keepNulDel, 0);
        EXPECT_EQ(g.view().kind, host::VideoView::Kind::text);
        EXPECT_NE(g.rig().rowText(24).find("ON LINE"), std::string::npos);
        if (c.adapter == Adapter::mdaCga) {
            EXPECT_EQ(g.rig().rowText(10), textRow) << "the monochrome screen is untouched";
        }
        // The emulator is back: received text shows.
        g.send("back\r\n");
        EXPECT_NE(g.rig().screenText().find("back"), std::string::npos);
    }
}

TEST(TekMode, RefusedOnAMonochromeOnlyPc) {
    RigOptions options;
    options.machine.adapter = pc::VideoAdapter::mda;
    options.machine.startVideoMode = 7;
    Rig rig(options);
    writeParams(rig.dataDir());
    rig.boot();
    rig.key(altT);
    rig.runFor(0.5);
    EXPECT_EQ(
        rig.rowText(24).rfind("4014 Graphics Emulation Requires the Color Graphics Adapter", 0),
        0u);
    EXPECT_EQ(rig.program().um.emulationMode, 0);
    rig.runFor(3);
    EXPECT_NE(rig.rowText(24).find("ON LINE"), std::string::npos);
}

TEST(TekMode, HostSequenceAndStartSwitchEnterIt) {
    {
        Graphics g(Adapter::cga, {}, false);
        g.send("\x1b[?7;38h");
        EXPECT_EQ(g.program().um.emulationMode, 1);
        EXPECT_EQ(g.view().kind, host::VideoView::Kind::graphics);
    }
    RigOptions options = adapterOptions(Adapter::cga);
    options.commandTail = " /t";
    Rig rig(options);
    writeParams(rig.dataDir());
    rig.boot();
    EXPECT_EQ(rig.program().um.emulationMode, 1);
    EXPECT_EQ(rig.program().um.startInGraphics, 0);
}

TEST(TekMode, TheBoxIsShownOnceAndVt52ComesBack) {
    Graphics g(Adapter::cga, [](UserMemory& um) { um.ansiMode = 0; });
    EXPECT_GT(g.litAll(), 0);
    g.key(f1);
    EXPECT_EQ(g.program().um.emulationMode, 2) << "VT52 again";
    g.key(altT);
    EXPECT_EQ(g.litAll(), 0) << "entering again clears the picture, without the box";
    g.send("\x1b\x0cq");
    g.key(0x7700);  // Ctrl-Home: RESET
    EXPECT_EQ(g.litAll(), 0);
    EXPECT_EQ(g.state().beamY, 192);
}

// ---- Receive states. ----

TEST(TekStates, EscapeSequencesAndTheirEdgeCases) {
    Graphics g;
    g.clearPage();
    g.send("XY");
    ASSERT_GT(g.litAll(), 0);
    g.send(std::string("\x1b\x00\x00\x0c", 4));
    // (the NULs keep the escape state, the FF erases the page)
    EXPECT_EQ(g.litAll(), 0);
    EXPECT_EQ(g.state().beamY, 192);
    // ESC LF: the LF keeps the escape state, "A" ends it unseen, later LFs do nothing...
    g.send("\x1b\nA\n");
    EXPECT_EQ(g.litAll(), 0);
    EXPECT_EQ(g.state().beamY, 192);
    // ...until an ignored control (NUL) clears the suppression.
    g.send(std::string("\0\n", 2));
    EXPECT_EQ(g.state().beamY, 184);
    // ESC CR likewise for carriage returns.
    g.send("ab\x1b\rz\r");
    EXPECT_EQ(g.state().beamX, 16);
    g.send("\x07\r");
    EXPECT_EQ(g.state().beamX, 0);
    // ESC 8 / ESC ; choose the cells; VT moves up, HT and BS move by a cell.
    g.send("\x1b;\t\t\x0b");
    EXPECT_EQ(g.state().beamX, 12);
    EXPECT_EQ(g.state().beamY, 190);
    g.send(
        "\x1b"
        "8\b\b");
    EXPECT_EQ(g.state().beamX, 632) << "a received BS goes round to the line's last cell";
}

TEST(TekStates, BypassHidesTextUntilItEnds) {
    Graphics g;
    g.clearPage();
    g.send("\x1b\x18hidden");
    EXPECT_EQ(g.litAll(), 0);
    EXPECT_EQ(g.state().bypass, 1);
    // A complete escape sequence comes back into the bypass; US ends it.
    g.send(
        "\x1b"
        "aword\x1fshown");
    EXPECT_EQ(g.state().bypass, 0);
    EXPECT_GT(g.litAll(), 0);
    EXPECT_EQ(g.state().beamX, 5 * 8);
    // GS in the bypass state plots with the flag kept; text after US shows again.
    g.clearPage();
    g.send("\x1b`\x1b\x18" + gsThen(tekAddress(0, 0) + tekAddress(400, 0)) +
           "\x1f"
           "A");
    EXPECT_EQ(g.lit(0, 0, 62, 0), 63);
    EXPECT_GT(g.lit(62, 0, 70, 8), 0);
}

TEST(TekStates, StatusReportAnswersWithTheBeamAndTheState) {
    const struct {
        const char* name;
        std::string before;
        uint8_t terminator;
        std::string answer;
    } cases[] = {
        {"alpha at home", "", 1, "!  71\r"},
        {"no terminator", "", 0, "!  71"},
        {"CR and EOT", "", 2, std::string("!  71\r\x04")},
        {"after GS: the last address", gsThen(tekAddress(2048, 1024)), 1, ")0 ( \r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Graphics g(Adapter::cga, [&](UserMemory& um) { um.tekGinTerminator = c.terminator; });
        g.clearPage();
        g.send(c.before);
        g.rig().takeSent();
        g.send("\x1b\x05");
        EXPECT_EQ(g.rig().takeSent(), c.answer);
        // ALT-L asks the same.
        g.send(c.before.empty() ? "\r\x1b\x0c" : c.before);
        g.key(0x2600);
        EXPECT_EQ(g.rig().takeSent(), c.answer);
    }
}

// ---- GIN. ----

TEST(TekGin, AKeyReportsTheCrosshairWithEachTerminator) {
    const struct {
        uint8_t terminator;
        std::string sent;
        bool backToAlpha;
    } cases[] = {
        {0, "A$5$5", false},
        {1, "A$5$5\r", true},
        {2, "A$5$5\r\x04", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.terminator));
        Graphics g(Adapter::cga, [&](UserMemory& um) { um.tekGinTerminator = c.terminator; });
        g.clearPage();
        g.send(gsThen(tekAddress(600, 600)) + "\x1f\x1b\x1a");
        ASSERT_EQ(g.state().gin, 1);
        EXPECT_EQ(g.state().crossShown, 1);
        EXPECT_EQ(g.state().crossX, 600 * 639 / 4095);
        g.rig().takeSent();
        g.key(0x1E41);  // "A"
        // The crosshair at (93, 38) reports the least addresses of that pixel: X = 596 (93 *
        // 4095 / 639 = 595.98, rounded up), Y = 597 (38 * 4095 / 261 = 596.2).
        EXPECT_EQ(g.rig().takeSent(), c.sent);
        EXPECT_EQ(g.state().gin, 0);
        EXPECT_EQ(g.state().crossShown, 0);
        EXPECT_EQ(g.litAll(), 0) << "the crosshair is gone";
        g.send("txt");
        EXPECT_EQ(g.litAll() > 0, c.backToAlpha) << "text after the report";
        g.send(
            "\n"
            "txt");
        EXPECT_GT(g.litAll(), 0) << "an LF ends the bypass";
    }
}

// A crosshair not moved reports where GIN started at the alpha cursor: the cursor's address
// goes to a pixel and back to the same address bytes the status report sends, on every
// adapter.
TEST(TekGin, AnUnmovedCrosshairReportsTheAddressItStartedAt) {
    const struct {
        const char* name;
        std::string before;
    } positions[] = {
        {"home", ""},
        {"after text", "ABC\r\nDEFGH"},
        {"lines down", "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\nxyz"},
        {"the end of a line", "\b"},
        {"a size 3 cell", "\x1b:\n\n\n\n\n\n\n\n\nQRSTU"},
    };
    for (const Adapter a : {Adapter::cga, Adapter::hercules, Adapter::ega}) {
        for (const auto& p : positions) {
            SCOPED_TRACE(std::string(p.name) + " on adapter " + std::to_string(int(a)));
            Graphics g(a, [](UserMemory& um) { um.tekGinTerminator = 1; });
            g.clearPage();
            g.send(p.before);
            g.rig().takeSent();
            g.send("\x1b\x05");
            const std::string status = g.rig().takeSent();
            ASSERT_EQ(status.size(), 6u);
            g.send("\x1b\x1a");
            g.key(0x1E41);  // "A"
            EXPECT_EQ(g.rig().takeSent(), "A" + status.substr(1));
        }
    }
}

TEST(TekGin, CrosshairKeysMoveItAndItLeavesThePictureAsItWas) {
    Graphics g(Adapter::hercules);
    g.clearPage();
    const GraphicsGeometry geo = g.geometry();
    g.send(gsThen(pixelAddress(geo, 0, 100) + pixelAddress(geo, 719, 100)) +
           gsThen(pixelAddress(geo, 100, 0) + pixelAddress(geo, 100, 347)));
    const int before = g.litAll();
    const std::string cross = g.row(80, 120, 100);
    g.send(gsThen(pixelAddress(geo, 100, 100)) + "\x1b\x1a");
    EXPECT_NE(g.litAll(), before);
    const struct {
        uint16_t key;
        int x, y;
    } moves[] = {
        {0x4B00, 99, 100},  {0x4800, 99, 101}, {0x5200, 99, 101},  // Ins: fast
        {0x4D00, 131, 101}, {0x5000, 131, 91}, {0x5200, 131, 91},  // Ins: slow again
        {0x4700, 0, 347},   {0x4B00, 0, 347},  {0x4F00, 0, 0},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.key);
        g.key(m.key);
        EXPECT_EQ(g.state().crossX, m.x);
        EXPECT_EQ(g.state().crossY, m.y);
        EXPECT_EQ(g.pixel(m.x, m.y), 1) << "the centre";
    }
    g.key(0x3920);  // Space: the report
    EXPECT_EQ(g.litAll(), before);
    EXPECT_EQ(g.row(80, 120, 100), cross);
    EXPECT_EQ(g.state().drawingColour, g.program().um.currentAttr & 7);
    // Without a crosshair the keys do nothing and do not beep.
    const int tones = g.rig().toneCount();
    g.key(0x4B00);
    EXPECT_EQ(g.rig().toneCount(), tones);
}

TEST(TekGin, EscEnqEndsAWaitingGinAndDelDoesNot) {
    Graphics g(Adapter::cga, [](UserMemory& um) { um.tekGinTerminator = 1; });
    g.clearPage();
    g.key(0x2200);  // ALT-G at the home position
    EXPECT_EQ(g.state().gin, 1);
    g.rig().takeSent();
    g.key(0x5300);  // Del
    EXPECT_EQ(g.rig().takeSent(), "\x7f");
    EXPECT_EQ(g.state().gin, 1);
    g.send("\x1b\x05");
    // GIN started from the home line reports it, as the status report does.
    EXPECT_EQ(g.rig().takeSent(), "  71\r");
    EXPECT_EQ(g.state().gin, 0);
    // Leaving while the crosshair is up draws nothing into the text screen; a key typed in
    // the emulator goes to the host without a report.
    g.key(0x2200);
    g.key(f1);
    g.rig().takeSent();
    g.key(0x1E61);
    EXPECT_EQ(g.rig().takeSent(), "a");
}

// ---- Keys and the hard copy. ----

TEST(TekKeys, TheGraphicsKeyTable) {
    Graphics g;
    g.clearPage();
    const int tones = g.rig().toneCount();
    g.key(0x3F00);  // F5: not in the table
    EXPECT_EQ(g.rig().toneCount(), tones + 1);
    g.key(0x5500);  // Shift-F2: dotted
    EXPECT_EQ(g.state().vectorMode & 7, 1);
    g.key(0x5800);  // Shift-F5: style 5
    EXPECT_EQ(g.state().vectorMode & 7, 5);
    g.key(0x5B00);  // Shift-F8: size 3
    EXPECT_EQ(g.state().cellWidth, 6);
    g.key(0x1800);  // ALT-O: as GS
    EXPECT_EQ(g.state().currentTable, TekTableId::address);
    g.key(0x3000);  // ALT-B: as RS
    EXPECT_EQ(g.state().currentTable, TekTableId::increment);
    g.key(0x3100);  // ALT-N: as ESC US
    EXPECT_EQ(g.state().currentTable, TekTableId::alpha);
    g.send("W");
    g.key(0x3C00);  // F2: PAGE
    EXPECT_EQ(g.litAll(), 0);
    g.key(0x2F00);  // ALT-V
    EXPECT_EQ(g.program().um.emulationMode, 0);
}

TEST(TekKeys, HelpLeavesTheGraphicsModeAndComesBack) {
    for (const Adapter a : {Adapter::cga, Adapter::mdaCga}) {
        SCOPED_TRACE(adapterName(a));
        Graphics g(a);
        std::filesystem::copy_file(ORVEX_HELP_DAT, g.rig().dataDir() / "help.dat");
        g.clearPage();
        g.send("kept");
        const int lit = g.litAll();
        g.key(0x2300);  // ALT-H
        const bool twoMonitors = a == Adapter::mdaCga;
        // One monitor shows the help in text; the pair shows it on the monochrome monitor.
        EXPECT_EQ(g.view().kind, host::VideoView::Kind::text);
        EXPECT_NE(g.rig().screenText().find("graphics"), std::string::npos) << g.rig().screenText();
        g.key(0x011B);  // Esc
        EXPECT_EQ(g.program().um.emulationMode, 1);
        EXPECT_EQ(g.view().kind, host::VideoView::Kind::graphics);
        // Entering again erased the picture; the colour monitor of a pair kept it.
        EXPECT_EQ(g.litAll(), twoMonitors ? lit : 0);
    }
}

TEST(TekKeys, TheHerculesHardCopyReachesThePrinter) {
    Graphics g(Adapter::hercules);
    ScriptedPrinter& printer = g.rig().printer(0);
    g.clearPage();
    const GraphicsGeometry geo = g.geometry();
    g.send(gsThen(pixelAddress(geo, 0, 0) + pixelAddress(geo, 0, 347)));
    g.send("\x1b\x17");
    const std::string out = printer.out;
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out.substr(0, 3),
              "\x1b"
              "3\x18");
    // Band 0: 348 print columns (696 dots, 02B8h) of the one lit pixel column; 89 empty bands.
    EXPECT_EQ(out.substr(3, 4), "\x1bL\xb8\x02");
    EXPECT_EQ(out.substr(7, 696), std::string(696, '\x80'));
    EXPECT_EQ(out.size(), 3 + 4 + 696 + 2 + 89 * 2 + 9 + 3);
    // CTRL-F5 makes the same copy.
    printer.out.clear();
    g.key(0x6200);
    EXPECT_EQ(printer.out, out);
}

TEST(TekKeys, OtherAdaptersCopyThroughThePrintScreenAndANotReadyPrinterBeeps) {
    Graphics g(Adapter::cga, [](UserMemory& um) { um.printTerminator = 1; });
    ScriptedPrinter& printer = g.rig().printer(0);
    // The BIOS print screen copies the 640 x 200 page turned, in 80 bands of 8 columns, each
    // screen row from the bottom up one print column twice; then the program's FF.
    g.clearPage();
    g.send("\x1b\x17");
    std::string bands;
    for (int band = 0; band < 80; ++band) bands += "\r\n";
    EXPECT_EQ(printer.out, "\x1b\x33\x18" + bands + "\x1b\x33\x24\x0c") << "a blank page";
    printer.out.clear();
    // Only the leftmost pixel column lit, from the bottom row to the top: one full band.
    const GraphicsGeometry geo = g.geometry();
    g.send(gsThen(pixelAddress(geo, 0, 0) + pixelAddress(geo, 0, 199)));
    g.send("\x1b\x17");
    EXPECT_EQ(printer.out, "\x1b\x33\x18\x1bK" + std::string("\x90\x01", 2) +
                               std::string(400, '\x80') + "\r\n" + bands.substr(2) +
                               "\x1b\x33\x24\x0c");
    printer.out.clear();
    printer.online = false;
    const int tones = g.rig().toneCount();
    g.key(0x6200);  // CTRL-F5
    EXPECT_EQ(printer.out, "");
    EXPECT_EQ(g.rig().toneCount(), tones + 1);
}

TEST(TekKeys, ScrollLockHoldsTheDrawing) {
    Graphics g;
    g.clearPage();
    const GraphicsGeometry geo = g.geometry();
    g.rig().setShiftState(0x10);
    g.rig().receive(
        gsThen(pixelAddress(geo, 0, 10) + pixelAddress(geo, 9, 10) + pixelAddress(geo, 9, 19)));
    g.rig().runFor(1.0);
    EXPECT_EQ(g.litAll(), 0) << "nothing is drawn while held";
    g.rig().setShiftState(0);
    g.rig().runFor(1.0);
    EXPECT_EQ(g.litAll(), 19);
    EXPECT_EQ(g.view().kind, host::VideoView::Kind::graphics);
}

}  // namespace
}  // namespace orvex::test
