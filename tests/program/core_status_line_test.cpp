/*
 * Checks row 24 of the text screen by comparing fixed column ranges with exact text. The tests
 * boot a Rig and read the cells back after the clock, shift state, serial line or mode flags have
 * changed. Some changes reach the screen only when the running program notices them, so those
 * tests let time pass with runFor; others call the StatusLine writers directly and look at once.
 * Expected fields include their padding, so a blank proves that old text was erased.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/status_line.h"
#include "display/video.h"
#include "pc/host.h"
#include "program/core_test_support.h"
#include "serial/serial_driver.h"
#include "vt/terminal_modes.h"

namespace orvex::test {
namespace {

TEST(StatusLine, BannerAndFieldsAreDrawnInTheStatusAttribute) {
    Rig rig;
    rig.boot();
    EXPECT_EQ(cells(rig, 24, 0, 20), "ON LINE  V10.1 ORVEX");
    for (int c = 0; c < 80; ++c) EXPECT_EQ(rig.attr(24, c), 0x70) << "column " << c;
    EXPECT_EQ(cells(rig, 24, 25, 14), std::string(14, ' ')) << "no lock keys on";
    EXPECT_EQ(cells(rig, 24, 59, 11), "DSR CTS CD ") << "the scripted line's DSR, CTS, DCD";
    EXPECT_EQ(rig.cursor(), (std::pair{10, 0})) << "the cursor is not disturbed";
}

TEST(StatusLine, TheClockShowsTheDosTimeAndKeepsTicking) {
    RigOptions options;
    options.startTime = {2026, 12, 20, 0, 23, 59, 50, 0};
    Rig rig(options);
    rig.boot();  // about three seconds
    EXPECT_EQ(cells(rig, 24, 50, 6), "23:59:");
    rig.runFor(20);
    const std::string clock = cells(rig, 24, 50, 8);
    EXPECT_EQ(clock.substr(0, 6), "00:00:") << clock;
    const int seconds = std::stoi(clock.substr(6));
    // Boot takes the clock from 23:59:50 to about 23:59:53, and 20 more seconds give about
    // 00:00:13; the range leaves room for a slightly different boot length.
    EXPECT_GE(seconds, 11);
    EXPECT_LE(seconds, 14);
    EXPECT_EQ(rig.program().statusLine().clockText, clock);
}

TEST(StatusLine, LockKeysAreShownAsTheyChange) {
    // The cases share one rig, so each must also erase what the one before it left: the last sets
    // a shift bit that has no field and expects all three names gone.
    const struct {
        uint8_t shift;
        const char* field;  // columns 25..38
    } cases[] = {
        {host::shift::capsLock, "CAP           "},
        {host::shift::numLock, "     NUM      "},
        {host::shift::scrollLock, "          SCR "},
        {host::shift::capsLock | host::shift::numLock | host::shift::scrollLock, "CAP  NUM  SCR "},
        {host::shift::leftShift, "              "},
    };
    Rig rig;
    rig.boot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        rig.setShiftState(c.shift);
        rig.runFor(0.2);
        EXPECT_EQ(cells(rig, 24, 25, 14), c.field);
        EXPECT_EQ(rig.cursor(), (std::pair{10, 0}));
        // Scroll Lock holds the screen, and the hold hides the cursor.
        const bool held = (c.shift & host::shift::scrollLock) != 0;
        EXPECT_EQ(rig.cursorShape(), held ? 0x0F0F : 0x0607)
            << "the shape of the Cursor setting is back, or the hold's hidden cursor";
    }
}

TEST(StatusLine, ModemLinesFollowTheLineWhileTheClockIsOn) {
    // The initialisers run CTS, DSR, RI, DCD, while the screen shows DSR at column 59, CTS at 63
    // and CD at 67.
    const struct {
        host::ModemLines lines;
        const char* field;  // columns 59..69
    } cases[] = {
        {{false, false, false, false}, "           "}, {{true, false, false, false}, "    CTS    "},
        {{false, true, false, false}, "DSR        "},  {{false, false, false, true}, "        CD "},
        {{false, false, true, false}, "           "},  // RI is not shown
        {{true, true, false, true}, "DSR CTS CD "},
    };
    Rig rig;
    rig.boot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        rig.line().lines = c.lines;
        rig.runFor(0.2);
        EXPECT_EQ(cells(rig, 24, 59, 11), c.field);
    }
}

TEST(StatusLine, WithTheClockOffTheHostFieldShowsAndTheModemLinesNever) {
    Rig rig;
    // The clock is turned off before boot so that it is never drawn; the host text takes the same
    // columns, 50 to 57.
    writeParams(rig, [](UserMemory& um) { um.clockDisplay = 0; });
    rig.program().statusLine().hostField = "VAX 8650";
    rig.boot();
    rig.runFor(5);
    EXPECT_EQ(cells(rig, 24, 50, 8), "VAX 8650");
    EXPECT_EQ(cells(rig, 24, 59, 11), std::string(11, ' '));
    EXPECT_EQ(rig.program().statusLine().clockText, "HH:MM:SS") << "never written";
}

TEST(StatusLine, KeyboardLockRoundTripRestoresTheBannerExactly) {
    Rig rig;
    rig.boot();
    // KBD LOCKED covers columns 14 to 23 and so overwrites ORVEX at 15 to 19; saving 25 columns
    // shows that the name returns and the rest is blank again.
    const std::string before = cells(rig, 24, 0, 25);
    StatusLine& status = rig.program().statusLine();
    status.showKeyboardLocked(true);
    EXPECT_EQ(cells(rig, 24, 14, 10), "KBD LOCKED");
    status.showKeyboardLocked(false);
    EXPECT_EQ(cells(rig, 24, 0, 25), before);
    EXPECT_EQ(rig.cursor(), (std::pair{10, 0}));
}

TEST(StatusLine, FullRedrawShowsEveryModeIndicator) {
    Rig rig;
    rig.boot();
    Program& p = rig.program();
    TerminalModes& modes = p.modes();
    modes.keyboardLocked = true;
    modes.keypadApplication = true;
    modes.autoPrint = true;
    modes.captureOn = true;
    modes.ledState = 0x05;  // L1 and L3
    p.serial().xoffReceived = true;
    // The flags were set directly, without the single-field writers, so the text must come from
    // the redraw reading the state.
    p.statusLine().drawStatusLine();
    EXPECT_EQ(cells(rig, 24, 14, 10), "KBD LOCKED");
    EXPECT_EQ(cells(rig, 24, 40, 3), "\xE0XP");
    EXPECT_EQ(cells(rig, 24, 45, 3), "RCV");
    EXPECT_EQ(cells(rig, 24, 70, 8), "L1  L3  ");
    // The single-field writers put each one back.
    p.statusLine().showXoff(false);
    p.statusLine().showKeypadMode(false);
    p.statusLine().showAutoPrint(false);
    p.statusLine().showCapture(false);
    p.statusLine().showLeds(0);
    EXPECT_EQ(cells(rig, 24, 40, 8), std::string(8, ' '));
    EXPECT_EQ(cells(rig, 24, 70, 8), std::string(8, ' '));
    p.statusLine().showLocalBanner(true);
    EXPECT_EQ(cells(rig, 24, 0, 7), "Local  ");
    p.statusLine().showLocalBanner(false);
    // modes.keyboardLocked is still true, yet ORVEX is back: the banner writer redraws those
    // columns whatever the lock state.
    EXPECT_EQ(cells(rig, 24, 0, 20), "ON LINE  V10.1 ORVEX");
}

TEST(StatusLine, NothingIsWrittenInTheGraphicsMode) {
    Rig rig;
    rig.boot();
    Program& p = rig.program();
    const std::string before = rig.rowBytes(24);
    p.um.emulationMode = 1;
    p.modes().keyboardLocked = true;
    p.statusLine().drawStatusLine();
    p.statusLine().showKeyboardLocked(true);
    p.statusLine().showXoff(true);
    rig.setShiftState(host::shift::capsLock);
    rig.line().lines = {};
    // Three seconds would change the clock several times, so an unchanged row shows that periodic
    // updates are held back as well as direct calls.
    rig.runFor(3);
    EXPECT_EQ(rig.rowBytes(24), before);
}

}  // namespace
}  // namespace orvex::test
