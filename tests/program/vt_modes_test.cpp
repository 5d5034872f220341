// Modes, graphic rendition, character sets, keypad modes, VT52 switching, LEDs and the reset,
// as a host drives them: bytes in on COM1, then the settings record, video memory, the status
// line and what the terminal sends back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/status_line.h"
#include "vt/key_strings.h"
#include "vt/reports.h"
#include "vt_fixture.h"

namespace orvex::test {
namespace {

// Key codes are in the form INT 16h returns: the scan code in the high byte and the character in
// the low byte, which is 0 for keys such as these that have no character.
constexpr uint16_t upKey = 0x4800;
constexpr uint16_t f1Key = 0x3B00;
// Kept as a char, like the elements of the strings rowBytes returns. Compared with an int 0xE0 it
// would fail wherever plain char is signed.
constexpr char statusRowKeypadMark = '\xE0';

// A setting of the record and the value it should have.
struct Field {
    // A pointer to member, so a table row can name a setting and the loop can both write and read
    // it with .* on the terminal's record. It fits settings of type uint8_t.
    uint8_t UserMemory::*field;
    uint8_t value;
};

// The cases share one terminal and run in order, so whatever one leaves in the record is still
// there for the next. A new case must therefore list in "before" each setting its result depends
// on, privateEscapes included.
TEST(ModeSettings, SmAndRmWriteTheSettingsTheirTablesName) {
    struct Case {
        const char* name;
        std::string sequence;
        // Where a setting should change, "before" holds the opposite of the expected value, so a
        // sequence that did nothing would fail. Where nothing should change, the two values are
        // equal.
        std::vector<Field> before;
        std::vector<Field> after;
    };
    // The ? selects the table for the whole sequence, not for one number. Numbers are taken from
    // left to right: in CSI ? 25 ; 7 h with privateEscapes at 2, the 25 ends the sequence, the 7
    // is not reached and autoWrap stays 0.
    const Case cases[] = {
        {"SRM set turns local echo off",
         "\x1b[12h",
         {{&UserMemory::localEcho, 1}},
         {{&UserMemory::localEcho, 0}}},
        {"SRM reset turns it on",
         "\x1b[12l",
         {{&UserMemory::localEcho, 0}},
         {{&UserMemory::localEcho, 1}}},
        {"LNM", "\x1b[20h", {{&UserMemory::newLineMode, 0}}, {{&UserMemory::newLineMode, 1}}},
        {"DECAWM, DECPFF and DECPEX reset in one sequence",
         "\x1b[?7;18;19l",
         {{&UserMemory::autoWrap, 1},
          {&UserMemory::printTerminator, 1},
          {&UserMemory::printExtent, 1}},
         {{&UserMemory::autoWrap, 0},
          {&UserMemory::printTerminator, 0},
          {&UserMemory::printExtent, 0}}},
        {"DECARM set", "\x1b[?8h", {{&UserMemory::autoRepeat, 0}}, {{&UserMemory::autoRepeat, 1}}},
        {"without ? the numbers are ANSI modes: 7 is not DECAWM",
         "\x1b[7;18l",
         {{&UserMemory::autoWrap, 1}, {&UserMemory::printTerminator, 1}},
         {{&UserMemory::autoWrap, 1}, {&UserMemory::printTerminator, 1}}},
        {"with ? 12 and 20 are not SRM and LNM",
         "\x1b[?12;20h",
         {{&UserMemory::localEcho, 1}, {&UserMemory::newLineMode, 0}},
         {{&UserMemory::localEcho, 1}, {&UserMemory::newLineMode, 0}}},
        {"ignored numbers do not stop the sequence",
         "\x1b[?4;9;15;30;255;7h",
         {{&UserMemory::autoWrap, 0}},
         {{&UserMemory::autoWrap, 1}}},
        {"RM 38 does nothing and the sequence goes on",
         "\x1b[?38;7l",
         {{&UserMemory::autoWrap, 1}},
         {{&UserMemory::autoWrap, 0}}},
        {"private escapes disabled: 28 is skipped and 7 follows",
         "\x1b[?28;7h",
         {{&UserMemory::privateEscapes, 0},
          {&UserMemory::editorSupport, 0},
          {&UserMemory::autoWrap, 0}},
         {{&UserMemory::editorSupport, 0}, {&UserMemory::autoWrap, 1}}},
        {"private escapes enabled: 28 sets the editor and 7 follows",
         "\x1b[?28;7h",
         {{&UserMemory::privateEscapes, 1},
          {&UserMemory::editorSupport, 0},
          {&UserMemory::autoWrap, 0}},
         {{&UserMemory::editorSupport, 1}, {&UserMemory::autoWrap, 1}}},
        {"the WP bug setting ends the sequence at 25",
         "\x1b[?25;7h",
         {{&UserMemory::privateEscapes, 2}, {&UserMemory::autoWrap, 0}},
         {{&UserMemory::autoWrap, 0}}},
    };
    Terminal t;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written straight into the record and not sent as sequences, so a case does not depend on
        // the mode handling it is testing.
        for (const Field& f : c.before) t.um().*f.field = f.value;
        t.send(c.sequence);
        for (const Field& f : c.after) EXPECT_EQ(t.um().*f.field, f.value);
        // One case sends 4 after a ?, which must not be taken for IRM, the ANSI mode with the same
        // number.
        EXPECT_EQ(t.screen().model.insertMode, 0) << "only IRM sets it";
    }
}

TEST(ModeSettings, InsertModeInsertsUntilReset) {
    Terminal t;
    t.clearAt(3, 0);
    // After abc and CR the cursor is on the a. X and Y push the text right, giving XYabc; once IRM
    // is reset, Z overwrites the a and leaves XYZbc.
    t.send("abc\r\x1b[4hXY\x1b[4lZ");
    EXPECT_EQ(t.row(3), "XYZbc");
}

// The first sequence tests private numbers around the 38, the second ANSI ones. In both, the
// number after the 38 would leave a visible mark if it were read: 18 would set printTerminator and
// 4 would set insertMode.
TEST(ModeSettings, Sm38LeavesTheRestOfTheSequenceUnread) {
    // 38 leaves the VT emulation, so each case has a terminal of its own.
    for (const char* sequence : {"\x1b[?7;38;18h", "\x1b[7;38;4h"}) {
        // The + 1 skips the ESC so that the trace prints as readable text.
        SCOPED_TRACE(sequence + 1);
        Terminal t([](UserMemory& um) {
            um.autoWrap = 0;
            um.printTerminator = 0;
        });
        // In the first sequence 7 sets autoWrap before 38 is reached. In the second there is no ?,
        // so 7 is not DECAWM and autoWrap keeps its 0.
        t.send(sequence);
        EXPECT_EQ(t.um().emulationMode, 1) << "the graphics mode is on";
        // Leaving it gives back the settings it found (it runs with Auto Wrap on).
        t.rig().key(0x3B00);  // F1
        // autoWrap can be checked only after this run has handled F1, because while the graphics
        // mode is on the record holds that mode's own value.
        t.run();
        // Index 2 is the character after ESC and [, so it tells the private sequence from the ANSI
        // one.
        EXPECT_EQ(t.um().autoWrap, sequence[2] == '?' ? 1 : 0) << "what came before is done";
        EXPECT_EQ(t.um().printTerminator, 0);
        EXPECT_EQ(t.screen().model.insertMode, 0);
    }
}

TEST(ModeSettings, AutoRepeatResetThrowsAwayTheKeysTypedAhead) {
    Terminal t;
    ASSERT_EQ(t.um().autoRepeat, 1);
    // Both the keys and the sequence wait when the loop next looks; it serves the ring first.
    for (const char ch : std::string("abc")) {
        pc::Regs r;
        // INT 16h function 05h takes the character in CL and the scan code in CH. The cast leaves
        // CH at 0.
        r.ah = 0x05;  // store a keystroke in the BIOS buffer
        r.cx = static_cast<uint16_t>(ch);
        t.rig().machine().interrupt(0x16, r);
    }
    // The bytes go directly into the receive ring so that the program does not run between them
    // and the stored keys. Both are then waiting when run() starts.
    for (const char ch : std::string("\x1b[?8l")) t.serial().putRingByte(static_cast<uint8_t>(ch));
    t.run();
    EXPECT_EQ(t.um().autoRepeat, 0);
    EXPECT_EQ(t.rig().takeSent(), "") << "no key typed ahead reaches the host";
    // A key typed after the reset must get through: the sequence drops what was waiting but does
    // not stop the keyboard.
    t.rig().type("d");
    t.run();
    EXPECT_EQ(t.rig().takeSent(), "d");
}

TEST(KeyboardLock, KamLocksTheKeysAndShowsItUntilReset) {
    Terminal t;
    // Columns 0-49: the banner, the lock keys and the indicators; the clock follows.
    const std::string banner = t.rig().rowBytes(24).substr(0, 50);
    // KAM is ANSI mode 2, sent without a ?. With a ? the same number is DECANM, which the VT52
    // test uses.
    t.send("\x1b[2h");
    EXPECT_TRUE(t.program().modes().keyboardLocked);
    // The notice covers columns 14 to 23, inside the 50 columns saved above, so the later
    // comparison with the banner also proves that it is removed.
    EXPECT_EQ(t.rig().rowBytes(24).substr(14, 10), "KBD LOCKED");
    EXPECT_EQ(t.rig().attr(24, 14), t.um().statusAttr);
    // The tone count keeps growing over the life of the terminal, so the test compares it with the
    // value just before the key.
    const int before = t.tones();
    t.rig().type("x");
    t.run();
    EXPECT_EQ(t.rig().takeSent(), "");
    EXPECT_EQ(t.tones(), before + 1) << "a click";
    t.send("\x1b[2l");
    EXPECT_FALSE(t.program().modes().keyboardLocked);
    EXPECT_EQ(t.rig().rowBytes(24).substr(0, 50), banner);
    // The x typed under the lock was discarded, not held back: after unlocking, a single x is
    // sent, not two.
    t.rig().type("x");
    t.run();
    EXPECT_EQ(t.rig().takeSent(), "x");
}

// Both the flag and the bytes sent by the Up key are checked, since the flag alone would not show
// that the key follows it. In application mode Up sends ESC O A, otherwise ESC [ A.
TEST(CursorKeyMode, DecckmNeedsTheKeypadModeOnAVt102) {
    struct Case {
        const char* name;
        uint8_t terminalType;
        std::string sequence;
        bool application;
        std::string upSends;
    };
    // Terminal type 0 is the VT102 and 1 the VT100. On the VT102 the order matters: ESC = has to
    // come before CSI ? 1 h, or the request is ignored. ESC > then drops both modes, while on the
    // VT100 it leaves the cursor keys alone.
    const Case cases[] = {
        {"VT102 with the numeric keypad ignores it", 0, "\x1b[?1h", false, "\x1b[A"},
        {"VT102 after ESC =", 0, "\x1b=\x1b[?1h", true, "\x1bOA"},
        {"VT102: ESC > resets it with the keypad", 0, "\x1b=\x1b[?1h\x1b>", false, "\x1b[A"},
        {"VT100 takes it alone", 1, "\x1b[?1h", true, "\x1bOA"},
        {"VT100: ESC > leaves it", 1, "\x1b=\x1b[?1h\x1b>", true, "\x1bOA"},
        {"VT100: RM resets it", 1, "\x1b[?1h\x1b[?1l", false, "\x1b[A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The modes outlast a sequence, so each case starts a terminal of its own, with the type
        // set before start-up.
        Terminal t([&](UserMemory& um) { um.terminalType = c.terminalType; });
        t.send(c.sequence);
        EXPECT_EQ(t.program().modes().cursorKeyApplication, c.application);
        t.rig().key(upKey);
        t.run();
        EXPECT_EQ(t.rig().takeSent(), c.upSends);
    }
}

TEST(KeypadMode, EscEqualsAndGreaterShowTheModeAtColumn40) {
    Terminal t;
    // The cursor is put at a place away from the status line so that the check below shows that
    // drawing the mark does not move it.
    t.clearAt(4, 7);
    t.send("\x1b=");
    EXPECT_TRUE(t.program().modes().keypadApplication);
    EXPECT_EQ(t.rig().rowBytes(24)[40], statusRowKeypadMark);
    EXPECT_EQ(t.rig().attr(24, 40), t.um().statusAttr);
    EXPECT_EQ(t.cursor(), std::make_pair(4, 7));
    t.send("\x1b>");
    EXPECT_FALSE(t.program().modes().keypadApplication);
    EXPECT_EQ(t.rig().rowBytes(24)[40], ' ');
}

TEST(ScreenMode, DecscnmInvertsOnceAndExchangesTheAttributes) {
    Terminal t;
    t.clearAt(2, 0);
    t.send("ab");
    ASSERT_EQ(t.rig().attr(2, 0), 0x07);
    ASSERT_EQ(t.rig().attr(24, 0), 0x70);
    // The second pass must give the same values as the first. If the exchange ran again, 0x70
    // would turn back into 0x07 and the screen would be dark with screenBackground still 1.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "first CSI ? 5 h" : "second CSI ? 5 h");
        t.send("\x1b[?5h");
        EXPECT_EQ(t.um().screenBackground, 1);
        EXPECT_EQ(t.rig().attr(2, 0), 0x70);
        EXPECT_EQ(t.rig().attr(10, 40), 0x70) << "blank cells too";
        EXPECT_EQ(t.rig().attr(24, 0), 0x07) << "the status line";
        EXPECT_EQ(t.um().normalAttr, 0x70);
        EXPECT_EQ(t.um().reverseAttr, 0x07);
        EXPECT_EQ(t.um().statusAttr, 0x07);
        EXPECT_EQ(t.um().statusAltAttr, 0x70);
    }
    // c is written in the normal attribute and d in reverse. The final SGR 0 restores normal, so
    // that currentAttr can be checked after the screen turns dark again.
    t.send("c\x1b[7md\x1b[m");
    EXPECT_EQ(t.rig().attr(2, 2), 0x70);
    EXPECT_EQ(t.rig().attr(2, 3), 0x07) << "reverse video on the light screen";
    t.send("\x1b[?5l");
    EXPECT_EQ(t.um().screenBackground, 0);
    EXPECT_EQ(t.rig().attr(2, 0), 0x07);
    // The cell written in reverse is exchanged like the others, from 0x07 to 0x70, so it still
    // stands out against its neighbours.
    EXPECT_EQ(t.rig().attr(2, 3), 0x70);
    EXPECT_EQ(t.rig().attr(24, 0), 0x70);
    EXPECT_EQ(t.um().currentAttr, 0x07);
    EXPECT_EQ(t.um().statusAttr, 0x70);
}

TEST(OriginMode, DecomTakesTheMarginsAndHomes) {
    Terminal t;
    // The margins are put into the model directly, so the test does not depend on the sequence
    // that sets them.
    t.screen().model.topMargin = 5;
    t.screen().model.bottomMargin = 10;
    t.clearAt(15, 30);
    t.send("\x1b[?6h");
    // A reference, so the checks after the reset below read the current state and not a copy taken
    // here.
    const ScreenModel& m = t.screen().model;
    EXPECT_EQ(m.originMode, 1);
    EXPECT_EQ(m.originTop, 5);
    EXPECT_EQ(m.originBottom, 10);
    EXPECT_EQ(t.cursor(), std::make_pair(5, 0));
    // Moves the cursor off the home position so that the reset has to bring it back. Home is then
    // the top of the screen, row 0, and not the top margin, row 5.
    t.screen().setCursor(8, 30);
    t.send("\x1b[?6l");
    EXPECT_EQ(m.originMode, 0);
    EXPECT_EQ(m.originTop, 0);
    // With origin mode off the range is the whole text area, rows 0 to 23; row 24 is the status
    // line.
    EXPECT_EQ(m.originBottom, 23);
    EXPECT_EQ(t.cursor(), std::make_pair(0, 0));
    EXPECT_EQ(m.topMargin, 5) << "the margins stay";
}

TEST(ColumnMode, DeccolmSwitchesOnlyOnTheEverexCard) {
    {
        SCOPED_TRACE("VGA");
        Terminal t;
        t.clearAt(5, 5);
        // On a card that cannot switch, the request still clears the text and homes the cursor,
        // but the width and the setting stay as they were.
        t.send("text\x1b[?3h");
        EXPECT_EQ(t.um().columns132, 0);
        EXPECT_EQ(t.rig().columns(), 80);
        EXPECT_EQ(t.row(5), "") << "the screen is cleared";
        EXPECT_EQ(t.cursor(), std::make_pair(0, 0));
        EXPECT_EQ(t.row(24).substr(0, 20), std::string(StatusLine::banner));
    }
    {
        SCOPED_TRACE("Everex Edge");
        RigOptions options;
        options.machine.adapter = pc::VideoAdapter::everex;
        options.machine.startVideoMode = 7;
        // The Everex case needs both halves: the machine gets the adapter through the options and
        // the program is told of it by the everexEdge setting.
        Terminal t([](UserMemory& um) { um.everexEdge = 1; }, options);
        t.send("\x1b[?3h");
        EXPECT_EQ(t.um().columns132, 1);
        EXPECT_EQ(t.rig().columns(), 132);
        // lastColumn counts from 0, so 132 columns give 131. It must follow the switch, or the
        // text would still end at column 79.
        EXPECT_EQ(t.screen().model.lastColumn, 131);
        t.send("\x1b[?3l");
        EXPECT_EQ(t.um().columns132, 0);
        EXPECT_EQ(t.rig().columns(), 80);
    }
}

// ---- Graphic rendition. ----

struct RenditionSettings {
    // The defaults allow colour and turn off the bold and blinking underline, so most table rows
    // need no settings. A row that gives them lists the values in this order: {1, 1, 0} turns on
    // cgaUnderline alone.
    uint8_t privateEscapes = 1;
    uint8_t cgaUnderline = 0;
    uint8_t colourOff = 0;
};

TEST(GraphicRendition, AttributesOfTheTextThatFollows) {
    struct Case {
        const char* sgr;
        uint8_t attr;  // of a character written after it
        RenditionSettings settings = {};
    };
    // The attribute byte has the background in the high digit and the foreground in the low one,
    // with 0x08 for bright and 0x80 for blinking. ANSI and the PC number red and blue the other
    // way round: 31 is red, PC colour 4, and 44 is blue, PC colour 1, which gives 0x14. In 1;7 the
    // brightness stays with the foreground: 0x07 becomes 0x0F, then 0x78, not 0xF0.
    const Case cases[] = {
        {"1", 0x0F},
        {"1;7", 0x78},  // bright reverse
        {"7;7", 0x07},  // a second 7 exchanges back
        {"7;1", 0x78},
        {"5", 0x87},
        {"1;5;0", 0x07},
        {"8", 0x77},             // foreground as the background
        {"4", 0x0F},             // a colour display: bold
        {"4", 0x8F, {1, 1, 0}},  // bold and blinking
        {"3;6;9;22;99", 0x07},   // nothing
        {"31;44", 0x14},         // red on blue
        {"37;40", 0x07},
        {"32;7", 0x20},  // the reverse companion follows the colour
        {"1;31", 0x0C},
        {"31;44", 0x07, {0, 0, 0}},  // private escapes disabled
        {"31;44", 0x07, {1, 0, 1}},  // colour off
        {"31;44", 0x14, {2, 0, 0}},  // the WP bug setting still allows colour
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("CSI ") + c.sgr + " m");
        // Colours change the record's normal and reverse attributes and outlast SGR 0, so a shared
        // terminal would carry them into the next case.
        Terminal t([&](UserMemory& um) {
            um.privateEscapes = c.settings.privateEscapes;
            um.cgaUnderline = c.settings.cgaUnderline;
            um.colourOff = c.settings.colourOff;
        });
        t.clearAt(2, 0);
        t.send(std::string("\x1b[") + c.sgr + "mx");
        EXPECT_EQ(t.rig().attr(2, 0), c.attr);
    }
}

TEST(GraphicRendition, ColoursBecomeTheErasedCellsAndSurviveSgr0) {
    Terminal t;
    t.clearAt(23, 0);
    // 31 and 44 make the normal attribute 0x14 and the 1 adds 0x08, so x gets 0x1C. SGR 0 goes
    // back to the new normal 0x14, not to the 0x07 of start-up.
    t.send("\x1b[1;31;44mx\x1b[0my");
    EXPECT_EQ(t.rig().attr(23, 0), 0x1C);
    EXPECT_EQ(t.rig().attr(23, 1), 0x14) << "SGR 0 keeps the colours, not the intensity";
    EXPECT_EQ(t.um().normalAttr, 0x14);
    // The reverse companion is the normal pair with its digits exchanged, 0x14 to 0x41. SGR 7 uses
    // it for the z below.
    EXPECT_EQ(t.um().reverseAttr, 0x41);
    t.send("\n");  // the bottom line scrolls in blank
    EXPECT_EQ(t.rig().attr(23, 40), 0x14) << "blue background, red foreground";
    // The scroll moved x from row 23 to row 22 with its own attribute; the new normal colours
    // apply to the blank line alone.
    EXPECT_EQ(t.rig().attr(22, 0), 0x1C);
    t.send("\x1b[7mz");
    EXPECT_EQ(t.rig().attr(23, 2), 0x41) << "LF kept the column";
}

TEST(GraphicRendition, UnderlineOnAMonochromeDisplay) {
    RigOptions options;
    options.machine.adapter = pc::VideoAdapter::mda;
    options.machine.startVideoMode = 7;
    Terminal t({}, options);
    t.clearAt(2, 0);
    // On a monochrome adapter the foreground value 1 means underlined, so bold and underline make
    // 0x08 + 0x01 = 0x09. Adding 7 gives bright reverse, 0x78, with no underline in it.
    t.send("\x1b[1;4mx\x1b[7my");
    EXPECT_EQ(t.rig().attr(2, 0), 0x09) << "bright underline";
    EXPECT_EQ(t.rig().attr(2, 1), 0x78) << "the reverse companion is left alone";
}

TEST(GraphicRendition, Sgr2ErasesOnlyInAnsiSysMode) {
    for (const uint8_t mode : {uint8_t{1}, uint8_t{2}}) {
        SCOPED_TRACE(mode == 2 ? "ANSI.SYS" : "ANSI");
        // ansiMode 1 is plain ANSI, where SGR 2 has no effect, and 2 is the ANSI.SYS variant,
        // where it clears the screen and homes the cursor.
        Terminal t([&](UserMemory& um) { um.ansiMode = mode; });
        t.clearAt(6, 0);
        t.send("keep\x1b[2m");
        EXPECT_EQ(t.row(6), mode == 2 ? "" : "keep");
        EXPECT_EQ(t.cursor(), mode == 2 ? std::make_pair(0, 0) : std::make_pair(6, 4));
    }
}

TEST(GraphicRendition, Sgr2ErasesInTheColoursSetBeforeItAndTheRestApplyAfter) {
    Terminal t([](UserMemory& um) { um.ansiMode = 2; });
    t.clearAt(6, 0);
    // 31 and 44 set the normal attribute to 0x14, the 2 clears the screen with it and homes the
    // cursor, and the 1 makes the current attribute 0x1C. The x therefore lands at row 0, column 0
    // and not after "keep".
    t.send("keep\x1b[31;44;2;1mx");
    EXPECT_EQ(t.row(6), "");
    EXPECT_EQ(t.rig().attr(6, 5), 0x14) << "the erase blanks in the colours set before it";
    EXPECT_EQ(t.rig().attr(0, 0), 0x1C) << "the parameters after the erase still apply";
    EXPECT_EQ(t.um().normalAttr, 0x14);
}

// ---- LEDs and character sets. ----

TEST(Leds, DecllLightsAndClearsTheFourLeds) {
    struct Case {
        std::string sequence;
        std::string shown;  // columns 70-77
        uint8_t state;
    };
    // Each LED has one bit in ledState, from 0x01 for L1 to 0x08 for L4, and two columns on the
    // status line. L1, L2 and L4 together give 1 + 2 + 8 = 0x0B. A missing parameter counts as 0
    // and clears all four, while 5 and 9 are ignored.
    const Case cases[] = {
        {"\x1b[0;3q", "    L3  ", 0x04},
        {"\x1b[1;2q\x1b[4q", "L1L2  L4", 0x0B},
        {"\x1b[1;4q\x1b[q", "        ", 0x00},
        {"\x1b[2;5;9q", "  L2    ", 0x02},
    };
    Terminal t;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // The cases share a terminal, and the sequences add to the LEDs already lit, so they are
        // cleared first.
        t.send("\x1b[0q");
        t.clearAt(9, 9);
        t.send(c.sequence);
        EXPECT_EQ(t.rig().rowBytes(24).substr(70, 8), c.shown);
        EXPECT_EQ(t.program().modes().ledState, c.state);
        EXPECT_EQ(t.cursor(), std::make_pair(9, 9));
    }
}

TEST(CharacterSets, DesignationsAndInvocations) {
    struct Case {
        const char* name;
        std::string input;
        std::string shown;  // display codes from column 0
    };
    // Some strings are split after \x1b because a hex escape in C++ takes in every hex digit that
    // follows: "\x1b0" and "\x1bA" would each be read as a single character. In the third case SO
    // has invoked G1 before the designations, so loading graphics into G0 does not change the q on
    // the screen.
    const Case cases[] = {
        {"G0 special graphics", "\x1b(0q#", "\xC4#"},
        {"G1 UK, invoked by SO", "\x1b)A#\x0e#\x0f#", "#\x9C#"},
        {"designating does not invoke", "\x0e\x1b(0q\x1b)Bq", "qq"},
        {"a final without ( or ) does nothing",
         "\x1b"
         "0q\x1b"
         "Aq",
         "qq"},
        {"US ASCII back into G0", "\x1b(0\x1b(Bq", "q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal t;
        t.clearAt(2, 0);
        t.send(c.input);
        EXPECT_EQ(t.rig().rowBytes(2).substr(0, c.shown.size()), c.shown);
    }
}

// ---- VT52. ----

TEST(Vt52Mode, EntryAndExit) {
    // UK as the "Character Set" setting: VT52 and ESC G come back to it.
    Terminal t([](UserMemory& um) { um.characterSet = 1; });
    t.clearAt(2, 0);
    // Both sets are given special graphics and G1 is invoked before the switch, so entering VT52
    // mode has to replace all three values.
    t.send("\x1b(0\x1b)0\x0e\x1b[?2l");
    EXPECT_EQ(t.um().ansiMode, 0);
    EXPECT_EQ(t.um().emulationMode, 2);
    EXPECT_EQ(t.screen().activeSet, 0);
    EXPECT_EQ(t.screen().g0Set, 3);
    EXPECT_EQ(t.screen().g1Set, 3);
    t.rig().key(upKey);
    t.run();
    EXPECT_EQ(t.rig().takeSent(),
              "\x1b"
              "A");

    // ESC F selects graphics, so q shows as 0xC4. ESC G goes back to the UK set, where # shows as
    // the pound sign, 0x9C. The last # gives the same code, so ESC ( 0 neither changed the set nor
    // put a character on the screen.
    t.send(
        "\x1b"
        "Fq\x1b"
        "G#\x1b(0#");  // ESC ( 0 means nothing to a VT52
    EXPECT_EQ(t.rig().rowBytes(2).substr(0, 3), "\xC4\x9C\x9C");

    t.send("\x1b=");
    EXPECT_TRUE(t.program().modes().keypadApplication);
    EXPECT_EQ(t.rig().rowBytes(24)[40], statusRowKeypadMark);
    // Set by hand so that there is something for ESC > to leave alone. In ANSI mode on a VT102 the
    // same sequence would clear it.
    t.program().modes().cursorKeyApplication = true;
    t.send("\x1b>");
    EXPECT_FALSE(t.program().modes().keypadApplication);
    EXPECT_TRUE(t.program().modes().cursorKeyApplication) << "VT52 ESC > leaves it";
    EXPECT_EQ(t.rig().rowBytes(24)[40], ' ');

    t.send("\x1b<");
    EXPECT_EQ(t.um().ansiMode, 1);
    EXPECT_EQ(t.um().emulationMode, 0);
    // Cleared by hand, since the test set it above and ESC > left it on. The Up key would
    // otherwise be tested in application mode and not send ESC [ A.
    t.program().modes().cursorKeyApplication = false;
    t.rig().key(upKey);
    t.run();
    EXPECT_EQ(t.rig().takeSent(), "\x1b[A");
    t.send("\x1b[?2h");
    EXPECT_EQ(t.um().ansiMode, 1) << "DECANM set does nothing";
}

// ---- Reset to initial state. ----

TEST(ResetToInitialState, RisRecallsTheSettingsAndResetsTheModes) {
    // These values are in place before start-up and so belong to the selected entry. The host
    // later changes autoWrap and localEcho, which lets the checks tell recalled values from
    // left-over ones.
    Terminal t([](UserMemory& um) {
        um.autoWrap = 0;
        um.localEcho = 0;
        um.tabStops[20] = 0xFF;
    });
    TerminalModes& modes = t.program().modes();
    ScreenModel& m = t.screen().model;
    t.clearAt(7, 3);
    // The order matters in two places: ESC = comes before CSI ? 1 h, which a VT102 ignores without
    // the keypad mode, and the switch to VT52 comes last, because that mode does not take the ANSI
    // sequences.
    t.send("\x1b[1;31mx\x1b[?7h\x1b[12l\x1b[2h\x1b=\x1b[?1h\x1b(0\x1b)A\x0e\x1b[3q\x1b[?2l");
    ASSERT_TRUE(modes.cursorKeyApplication);
    m.topMargin = 4;
    m.bottomMargin = 9;
    t.send("\x1b[?6h");
    t.screen().setCursor(7, 4);
    modes.autoPrint = true;
    // Empties the record of sent bytes, so the later check sees only what the reset sends.
    t.rig().takeSent();
    t.send(
        "\x1b"
        "c");  // in VT52 mode: RIS is not a VT52 sequence
    EXPECT_EQ(t.um().ansiMode, 0);
    // ESC < returns to ANSI mode, where ESC c is recognised. ansiMode is therefore already 1
    // before the reset; the test with a stored VT52 setting proves that the mode itself is
    // recalled.
    t.send(
        "\x1b<\x1b"
        "c");

    // The selected entry's parameters, which start-up made from params.dat; the colours are
    // not among them, and the reset's own rule gives the current pair the normal one.
    EXPECT_EQ(t.um().autoWrap, 0) << "from the selected entry";
    EXPECT_EQ(t.um().localEcho, 0);
    EXPECT_EQ(t.um().ansiMode, 1);
    EXPECT_EQ(t.um().emulationMode, 0);
    // The host's red is not undone by the recall. What the reset ends is the bold: the current
    // pair is made equal to the normal and reverse attributes.
    EXPECT_EQ(t.um().currentAttr, t.um().normalAttr);
    EXPECT_EQ(t.um().currentAltAttr, t.um().reverseAttr);
    EXPECT_EQ(t.um().tabStops[20], 0xFF);
    EXPECT_EQ(t.screen().g0Set, 1);
    EXPECT_EQ(t.screen().g1Set, 1);
    EXPECT_EQ(t.screen().activeSet, 0);
    EXPECT_FALSE(modes.keyboardLocked);
    EXPECT_FALSE(modes.keypadApplication);
    EXPECT_FALSE(modes.cursorKeyApplication);
    EXPECT_FALSE(modes.autoPrint);
    EXPECT_EQ(m.originMode, 0);
    EXPECT_EQ(m.topMargin, 0);
    EXPECT_EQ(m.bottomMargin, 23);
    EXPECT_EQ(m.originTop, 0);
    EXPECT_EQ(m.originBottom, 23);

    EXPECT_EQ(t.rig().takeSent(), "\x11") << "XON with XON/XOFF flow control";
    EXPECT_EQ(t.row(7), "   x") << "the screen stays";
    EXPECT_EQ(t.rig().attr(7, 3), 0x0C) << "as it was written";
    EXPECT_EQ(t.cursor(), std::make_pair(7, 4)) << "and so does the cursor";
    const std::string status = t.rig().rowBytes(24);
    EXPECT_EQ(status.substr(0, 20), StatusLine::banner);
    EXPECT_EQ(status[40], ' ');
    EXPECT_EQ(status.substr(70, 8), "    L3  ") << "the LEDs are not reset";
    t.rig().type("k");
    t.run();
    EXPECT_EQ(t.rig().takeSent(), "k") << "the keyboard is unlocked";
}

TEST(ResetToInitialState, RisTakesTheKeyTableOfTheRecalledMode) {
    // Stored as VT52, switched to ANSI by the host: RIS brings VT52 back, keys included.
    Terminal t([](UserMemory& um) { um.ansiMode = 0; });
    // ESC < has to come first, since in VT52 mode ESC c is not the reset. The recall then has to
    // change the mode back to VT52.
    t.send(
        "\x1b<\x1b"
        "c");
    EXPECT_EQ(t.um().ansiMode, 0);
    EXPECT_EQ(t.um().emulationMode, 2);
    t.rig().key(f1Key);
    t.run();
    EXPECT_EQ(t.rig().takeSent(), "\x11\x1bP") << "XON, then F1 as a VT52 sends it";
}

TEST(ResetToInitialState, RisClearsTheUnsolicitedReportsFlag) {
    Terminal t;
    // A request for terminal parameters with 0 also permits unsolicited reports, which is the flag
    // the reset has to take back.
    t.send("\x1b[0x");
    ASSERT_EQ(t.program().reports().unsolicitedReports, 1);
    t.send(
        "\x1b"
        "c");
    EXPECT_EQ(t.program().reports().unsolicitedReports, 0);
}

TEST(ResetToInitialState, RisRestartsTheHostByTheFlowControlInForce) {
    struct Case {
        uint8_t flowControl;
        std::string sent;
        bool linesRaised;
    };
    // With no flow control nothing is sent or raised, with XON/XOFF (1) an XON is sent, and with 2
    // RTS is raised and no byte is sent.
    const Case cases[] = {{0, "", false}, {1, "\x11", false}, {2, "", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("flowControl " + std::to_string(c.flowControl));
        Terminal t([&](UserMemory& um) { um.flowControl = c.flowControl; });
        // RTS down; DTR stays up, since the line delivers nothing without it.
        t.serial().writeModemControl(0x09);
        t.rig().takeSent();
        t.send(
            "\x1b"
            "c");
        EXPECT_EQ(t.rig().takeSent(), c.sent);
        EXPECT_EQ(t.rig().line().rts, c.linesRaised);
    }
}

TEST(ResetToInitialState, RisDoesNotReleaseAHostHeldForAFullRing) {
    Terminal t;
    // The ring is past its XOFF threshold and the host was stopped: RIS comes first.
    const std::string waiting =
        "\x1b"
        "c" +
        std::string(1598, 'x');
    // ESC c and 1598 characters make 1600 waiting bytes. They go directly into the ring, so the
    // program handles the reset while nearly all of them are still unread.
    for (const char ch : waiting) t.serial().putRingByte(static_cast<uint8_t>(ch));
    t.serial().flowStopped = true;
    t.rig().takeSent();
    t.run();
    // An XON from the reset itself would show here as a second 0x11, and it would let the host
    // send into a ring that is still full.
    EXPECT_EQ(t.rig().takeSent(), "\x11") << "one XON, when the ring has drained";
    EXPECT_FALSE(t.serial().flowStopped);
}

TEST(ResetToInitialState, RisWithoutParamsDatAsksAndCanBeCancelled) {
    Terminal t;
    // Without the selected entry's parameters the reset reads params.dat again.
    std::filesystem::remove(t.rig().dataDir() / "dialer.dat");
    std::filesystem::remove(t.rig().dataDir() / "params.dat");
    t.clearAt(5, 0);
    // An LED is lit first so that the check after the cancel covers the indicators as well as the
    // banner.
    t.send(
        "\x1b[3q\x1b"
        "c");
    EXPECT_EQ(t.row(24), "Can't find PARAMS.DAT. F1 to cancel, space to try again.");
    t.rig().key(f1Key);
    t.run();
    const std::string status = t.rig().rowBytes(24);
    EXPECT_EQ(status.substr(0, 20), StatusLine::banner) << "the status line is drawn again";
    EXPECT_EQ(status.substr(70, 8), "    L3  ");
    // The text has to start at column 0 of row 5, where the cursor stood before the prompt:
    // neither the question nor the F1 that answered it may move the cursor or leave the terminal
    // waiting.
    t.send("ok");
    EXPECT_EQ(t.row(5), "ok") << "the terminal goes on where it was";
}

}  // namespace
}  // namespace orvex::test
