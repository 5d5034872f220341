/*
 * Checks the two SETUP screens by driving them from the keyboard: a case writes a stored record,
 * boots a simulated machine on it, opens SETUP with Ctrl-F1, sends keys and compares screen rows,
 * attributes, cursor, tones, sent bytes or the record. InSetup bundles these steps and gives
 * access to both the live record in memory and the file on disk. Keys edit the live record, S
 * writes it to disk, and leaving SETUP applies line, port and screen changes. Cases about such
 * effects therefore leave SETUP before they look.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/setup_screens.h"
#include "program/core_test_support.h"
#include "serial/serial_driver.h"
#include "vt/reports.h"
#include "vt/screen.h"

namespace orvex::test {
namespace {

// As the PC BIOS hands keys over, the high byte is the scan code and the low byte the character.
// Enter is 1Ch with 0Dh; a low byte of 00h, as for the cursor keys, means that the key has no
// character.
constexpr uint16_t ctrlF1 = 0x5E00;
constexpr uint16_t escKey = 0x011B;
constexpr uint16_t rightKey = 0x4D00;
constexpr uint16_t leftKey = 0x4B00;
constexpr uint16_t enterKey = 0x1C0D;
constexpr uint16_t tabKey = 0x0F09;

// A program booted on a stored record, with SETUP at hand.
struct InSetup {
    explicit InSetup(const Settings& change = {}, RigOptions options = {})
        : rig(std::move(options)) {
        // The record has to be on disk before boot(), because the program loads it while starting.
        // A change made to the file afterwards would not reach the running program unless it is
        // read again.
        writeParams(rig, change);
        rig.boot();
    }
    void open() { press(ctrlF1); }
    // A beep is a timed wait, which settle() would hand back in the middle of: the keys are
    // given time.
    void press(uint16_t key) {
        rig.key(key);
        rig.runFor(0.5);
    }
    void type(const std::string& keys) {
        rig.type(keys);
        rig.runFor(0.5);
    }
    // SETUP B, the cursor on the option row at this column.
    void openB(int column = 0) {
        // SETUP always opens on screen A, and "5" switches to screen B with the cursor at column
        // 0. One Right key is then queued per column, so openB(18) sends eighteen of them and
        // waits once at the end.
        open();
        type("5");
        for (int i = 0; i < column; ++i) rig.key(rightKey);
        rig.runFor(0.5);
    }
    std::string row(int r) { return rig.rowText(r); }
    // Reads the file anew at each call, so it shows what the last store wrote, whereas um() shows
    // edits that may not be stored yet.
    std::vector<uint8_t> stored() { return readFile(rig.dataDir() / "params.dat"); }
    UserMemory& um() { return rig.program().um; }

    Rig rig;
};

// ---- Drawing. ----

TEST(SetupDrawing, SetupAShowsTheMenuTurnaroundTabsAndRuler) {
    // FFh marks a tab stop and 0 none. This extra stop gives the first T of row 22 at column 3,
    // ahead of the regular ones at 8, 16 and so on.
    InSetup s([](UserMemory& um) { um.tabStops[3] = 0xFF; });
    s.open();
    const std::vector<std::pair<int, std::string>> rows = {
        {0, "ORVEX(tm) SETUP A"},
        {1, "To exit press ESC     Press Alt-H for HELP"},
        {6, " 0     Reset and Return To Emulator"},
        {11, " R     Reset (Read SETUP Data From USER MEMORY)"},
        {14, " L/K   Incr/Decr Line Turnaround Character =  36 (ASCII : $)"},
        {22, "   T    T       T       T       T       T       T       T       T       T"},
        {23, "12345678901234567890123456789012345678901234567890123456789012345678901234567890"},
        {24, ""},
    };
    for (const auto& [r, text] : rows) EXPECT_EQ(s.row(r), text) << "row " << r;
    // The ruler changes attribute every ten columns: 0 to 9 are 07h, 10 to 19 are 70h. Column 79
    // gives 79 / 10 = 7, which is odd, hence 70h.
    for (const int column : {0, 9, 10, 19, 20, 79})
        EXPECT_EQ(s.rig.attr(23, column), (column / 10) % 2 ? 0x70 : 0x07) << column;
    EXPECT_EQ(s.rig.cursor(), (std::pair{22, 0}));
}

TEST(SetupDrawing, SetupBShowsTheLineBlockAndEveryOptionAtItsColumn) {
    InSetup s([](UserMemory& um) {
        um.lineSettings = 0xFF;  // 9600, even parity, two stop bits, eight bits
        um.stopBits = 1;
        // Ports count from zero, so 1 is drawn as COM2 in row 18 and as the digit 1 at column 41
        // of row 23.
        um.comPort = 1;
        um.irqNumber = 3;
        um.linePrinter = 5;
        um.transferMode = 9;
        um.terminalType = 1;
    });
    // Column 0 lies before the first option group, which is why row 22, the description line, is
    // expected to be empty.
    s.openB();
    const std::vector<std::pair<int, std::string>> rows = {
        {0, "ORVEX(tm) SETUP B"},
        {5, " 5     Go To SETUP A               S     Store SETUP data"},
        {8, " P     Select Data/Parity Bits     I     Select IRQ Number"},
        {12, "Emulating a VT100 Terminal"},
        {14, "Default File Transfer Mode is ZMODEM (32 bit CRC)"},
        {15, "Monitor in use : Default (Either Monochrome or CGA)"},
        {16, "Keyboard : ORVEX Classic"},
        {18, "     V8.X      MODEM :  COM2 (Port=2F8 IRQ=3)    PRINTER"},
        {20, " P=8E2    T/R=9600    FDXA                         COM2"},
        {21, "Use Cursor Keys to Select Desired Option - Then Press 6 to Toggle"},
        {22, ""},
        {23, " 1 1100 2 0011 3 0000 4 1110 5 0011 6 5111 7 1X10 8 0000 9 0101 0 0003"},
    };
    for (const auto& [r, text] : rows) EXPECT_EQ(s.row(r), text) << "row " << r;
}

TEST(SetupDrawing, TheCursorColumnsOptionIsDescribedWithItsTabs) {
    // Row 23 holds groups of four digits, seven columns apart, starting at column 3. Option n
    // stands at 3 + 7 * (n / 4) + n % 4, so option 9 is at 3 + 14 + 1 = 18. Columns 7 and 70 fall
    // outside the groups and have no description.
    const std::vector<std::pair<int, std::string>> cases = {
        {3, "ORVEX Private Escapes   0=Disabled 1=Enabled 2=WP (VMS) Bug"},
        {6, "Cursor                  0=Underline  1=Block"},
        {18, "Auto Wrap               0=Off  1=On"},
        {46, "Reserved"},
        {62, "4014 GIN Terminator     0=None 1=CR 2=CR&EOT"},
        {69, "IRQ Number              IRQ0 through IRQ7"},
        {7, ""},
        {70, ""},
    };
    for (const auto& [column, text] : cases) {
        // A new program per column keeps the starting point fixed: openB() counts its Right keys
        // from column 0.
        InSetup s;
        s.openB(column);
        EXPECT_EQ(s.row(22), text) << "column " << column;
        EXPECT_EQ(s.rig.cursor(), (std::pair{22, column}));
    }
}

TEST(SetupDrawing, LeavingGivesTheEmulatorScreenBack) {
    InSetup s;
    // The escape sequence counts from 1, so 5;3 is row 4, column 2 in the rig's zero-based terms.
    // That is where the two leading blanks in the last check come from.
    s.rig.receive("\x1b[2J\x1b[5;3Hhost text");
    s.rig.runFor(0.5);
    auto emulatorRows = [&s] {
        std::string rows;
        for (int r = 0; r < 24; ++r) rows += s.rig.rowBytes(r);
        return rows + s.rig.rowBytes(24).substr(0, 50);  // the clock goes on
    };
    const std::string before = emulatorRows();
    const auto cursor = s.rig.cursor();
    // The route passes through both screens, A to B and back to A, before Escape, so the
    // emulator's rows have been drawn over by each of them when the comparison is made.
    s.openB();
    s.type("5");
    s.press(escKey);
    EXPECT_EQ(emulatorRows(), before);
    EXPECT_EQ(s.rig.cursor(), cursor);
    // The character must land directly after the old text, which shows that the emulator's own
    // cursor survived and not just the picture.
    s.rig.receive("!");
    s.rig.runFor(0.5);
    EXPECT_EQ(s.row(4), "  host text!") << "the emulator goes on where it was";
}

// ---- SETUP B's keys. ----

TEST(SetupB, ToggleStepsThroughEachOptionsValues) {
    struct Case {
        int column;
        int presses;
        // This is also the byte's offset in the record, as the check through bytes() relies on.
        // FFh stands for a column without an option, where the beep is the whole expectation.
        uint8_t option;
        uint8_t expected;
        bool beeps;
    };
    const std::vector<Case> cases = {
        {18, 1, 9, 1, false},     // Auto Wrap on
        {18, 2, 9, 0, false},     // and off again
        {62, 1, 35, 2, false},    // 4014 GIN Terminator 1 -> 2
        {62, 2, 35, 0, false},    // -> 0
        {62, 3, 35, 1, false},    // -> 1
        {38, 8, 20, 0, false},    // Line Printer round its eight values
        {46, 1, 25, 0xFF, true},  // Reserved cannot be toggled
        {54, 1, 30, 0, true},     // Columns: 132 refused without the Everex card
        {7, 1, 0xFF, 0, true},    // a column between groups
        {70, 1, 0xFF, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        InSetup s;
        s.openB(c.column);
        // Counted after openB(), so that tones from getting to the column cannot be mistaken for
        // the toggle's own.
        const int tones = s.rig.toneCount();
        for (int i = 0; i < c.presses; ++i) s.type("6");
        EXPECT_EQ(s.rig.toneCount() > tones, c.beeps);
        // Without this the code below would use FFh as an offset into the record, although the
        // column has no byte to compare.
        if (c.option == 0xFF) continue;
        EXPECT_EQ(s.um().bytes()[c.option], c.expected);
        // A byte of FFh is drawn as X, other values as a single digit.
        const char digit = c.expected == 0xFF ? 'X' : static_cast<char>('0' + c.expected);
        EXPECT_EQ(s.rig.cellChar(23, c.column), digit);
        // The digit under the cursor is highlighted after a toggle, and also when 132 columns is
        // refused. The reserved option keeps the plain attribute.
        EXPECT_EQ(s.rig.attr(23, c.column), c.beeps && c.option == 25 ? 0x07 : 0x70);
    }
}

TEST(SetupB, ColumnsTakes132OnTheEverexCard) {
    RigOptions options;
    // The wide setting needs both the card in the machine and the /e switch in the tail; the
    // preceding case table shows the same key refused on a default rig.
    options.machine.adapter = pc::VideoAdapter::everex;
    options.machine.startVideoMode = 7;
    options.commandTail = "/e";
    InSetup s({}, options);
    s.openB(54);
    s.type("6");
    EXPECT_EQ(s.um().columns132, 1);
    // The toggle alone changes the record. The screen width is looked at after Escape, when the
    // new mode has been set.
    s.press(escKey);
    EXPECT_EQ(s.rig.columns(), 132);
    EXPECT_EQ(s.rig.program().screen().model.screenWidth, 132);
}

TEST(SetupB, SpeedAndFormatKeysRewriteRowTwenty) {
    struct Case {
        uint8_t lineSettings;
        std::string keys;
        uint8_t expected;
        std::string row20;
    };
    // The top three bits are the speed and a step adds 20h, keeping the low five bits: A3h + 20h =
    // C3h, 2400 to 4800. From E3h the sum overflows the byte to 03h, the INIT setting, in which
    // the format cannot be changed. Parity steps go 8N, 7O, 7E, 7N, 8O.
    const std::vector<Case> cases = {
        {0xA3, "7", 0xC3, " P=8N1    T/R=4800"},
        {0xA3, "77777777", 0xA3, " P=8N1    T/R=2400"},  // eight steps round
        {0xE3, "7", 0x03, " P=XXX    T/R=INIT"},
        {0xE3, "p", 0xEA, " P=7O1    T/R=9600"},   // 8N -> 7O
        {0xEA, "PP", 0xE2, " P=7N1    T/R=9600"},  // 7O -> 7E -> 7N
        {0xE2, "P", 0xEB, " P=8O1    T/R=9600"},
        {0x03, "P", 0x03, " P=XXX    T/R=INIT"},  // refused while INIT
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        InSetup s([&](UserMemory& um) { um.lineSettings = c.lineSettings; });
        s.openB();
        s.type(c.keys);
        EXPECT_EQ(s.um().lineSettings, c.expected);
        // The first eighteen characters hold just format and speed; the duplex and printer entries
        // further right are left out.
        EXPECT_EQ(s.row(20).substr(0, 18), c.row20);
    }
}

TEST(SetupB, StopBitsChangeTheLineByteToo) {
    InSetup s;
    s.openB(26);
    s.type("6");
    EXPECT_EQ(s.um().stopBits, 1);
    // The stop bit count is kept twice, in its own byte and as bit 04h of the line byte: A3h
    // becomes A7h. Both must change together, or the option row and row 20 would disagree.
    EXPECT_EQ(s.um().lineSettings, 0xA7);
    EXPECT_EQ(s.row(20).substr(0, 6), " P=8N2");
}

TEST(SetupB, PortKeysStepThePortWithItsDefaultIrq) {
    struct Case {
        uint8_t comPort;
        std::string keys;
        uint8_t port, irq;
        std::string description;
    };
    const std::vector<Case> cases = {
        {1, "C", 2, 4, "COM3 (Port=3E8 IRQ=4)"},    {3, "c", 4, 4, "COM5 (Port=2E8 IRQ=4)"},
        {5, "C", 0, 4, "COM1 (Port=3F8 IRQ=4)"},    {0, "I", 0, 5, "COM1 (Port=3F8 IRQ=5)"},
        {0, "IIII", 0, 0, "COM1 (Port=3F8 IRQ=0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        InSetup s([&](UserMemory& um) {
            um.comPort = c.comPort;
            um.irqNumber = 0xFF;
        });
        s.openB();
        s.type(c.keys);
        EXPECT_EQ(s.um().comPort, c.port);
        EXPECT_EQ(s.um().irqNumber, c.irq);
        EXPECT_EQ(s.row(18).substr(24, 21), c.description);
        EXPECT_EQ(s.rig.cellChar(23, 41), '0' + c.port);
        EXPECT_EQ(s.rig.cellChar(23, 69), '0' + c.irq);
        const int column = c.keys[0] == 'I' ? 69 : 41;
        EXPECT_EQ(s.rig.cursor(), (std::pair{22, column}));
        EXPECT_EQ(s.rig.attr(23, column), 0x70);
    }
}

TEST(SetupB, TabAndCursorKeysMoveAlongTheOptionRow) {
    InSetup s;
    s.openB();
    // Tab goes to the start of the next group of four, Enter to column 0, and Left at column 0
    // stays where it is.
    const std::vector<std::pair<uint16_t, int>> steps = {
        {tabKey, 3}, {tabKey, 10}, {leftKey, 9}, {enterKey, 0}, {leftKey, 0}, {rightKey, 1},
    };
    for (const auto& [key, column] : steps) {
        s.press(key);
        EXPECT_EQ(s.rig.cursor(), (std::pair{22, column}));
    }
    // From column 1, ten Tabs visit 3, 10, 17 and so on up to 3 + 9 * 7 = 66, the start of the
    // last group. One more goes to the end column, 70, since no group follows.
    for (int i = 0; i < 10; ++i) s.rig.key(tabKey);
    s.rig.runFor(0.5);
    EXPECT_EQ(s.rig.cursor(), (std::pair{22, 66}));
    s.press(tabKey);
    EXPECT_EQ(s.rig.cursor(), (std::pair{22, 70}));
    const int tones = s.rig.toneCount();
    s.press(rightKey);
    EXPECT_GT(s.rig.toneCount(), tones) << "column 70 is the last";
    EXPECT_EQ(s.rig.cursor(), (std::pair{22, 70}));
}

// Both screens' row ends: Left at column 0, Right and Space at the last column beep and stay;
// SETUP B then describes the option under the cursor.
TEST(Setup, CursorKeysStopWithABeepAtEitherEndOfTheRow) {
    constexpr uint16_t spaceKey = 0x3920;
    struct Case {
        bool setupB;
        int from;
        uint16_t key;
        int to;
        bool beeps;
    };
    // The row ends differ: SETUP A's tab row runs to column 79, SETUP B's option row to 70. The
    // cases one step inside each end check that ordinary moves make no tone.
    const std::vector<Case> cases = {
        {false, 0, leftKey, 0, true},    {false, 0, rightKey, 1, false},
        {false, 79, rightKey, 79, true}, {false, 79, spaceKey, 79, true},
        {false, 79, leftKey, 78, false}, {true, 0, leftKey, 0, true},
        {true, 17, rightKey, 18, false}, {true, 19, leftKey, 18, false},
        {true, 70, rightKey, 70, true},  {true, 70, spaceKey, 70, true},
        {true, 70, leftKey, 69, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.setupB) + " " + std::to_string(c.from) + " " +
                     std::to_string(c.key));
        InSetup s;
        if (c.setupB) {
            s.openB(c.from);
        } else {
            s.open();
            for (int i = 0; i < c.from; ++i) s.rig.key(rightKey);
            s.rig.runFor(0.5);
        }
        // Stops the case if the starting column was not reached, since the target column and the
        // tone would then prove nothing.
        ASSERT_EQ(s.rig.cursor(), (std::pair{22, c.from}));
        const int tones = s.rig.toneCount();
        s.press(c.key);
        EXPECT_EQ(s.rig.cursor(), (std::pair{22, c.to}));
        EXPECT_EQ(s.rig.toneCount() > tones, c.beeps);
        // On SETUP A row 22 shows the tab stops, so the description check applies to SETUP B
        // alone.
        if (!c.setupB) continue;
        const uint8_t option = OptionColumn::optionAt(static_cast<uint8_t>(c.to));
        if (option == OptionColumn::none) {
            EXPECT_EQ(s.row(22), "");
            continue;
        }
        const std::string_view label = OptionLabels[option];
        // A label may hold tabs that are expanded on screen, so the comparison ends at the first
        // one. A label without a tab is compared whole, because find() then returns npos.
        EXPECT_EQ(s.row(22).substr(0, label.find('\t')), label.substr(0, label.find('\t')));
    }
}

TEST(SetupB, AnswerbackStoresTheDelimiterTheTextAndTheClosingDelimiter) {
    struct Case {
        std::string typed;
        std::string stored;  // answerbackText from its start
        std::string sent;    // what ALT-B sends afterwards
    };
    // The first character typed is the delimiter and is stored apart from the text. Typing it
    // again ends the entry and is stored behind the text, but not sent. The second case has no
    // closing delimiter: the twentieth character fills the field and ends the entry by itself.
    const std::vector<Case> cases = {
        {"/hello/", "hello/", "hello"},
        {"*abcdefghijklmnopqrst", "abcdefghijklmnopqrst", "abcdefghijklmnopqrst"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        InSetup s;
        s.openB();
        s.rig.key(0x3B00);  // F1 has no character: a beep, not the delimiter
        // The last character is held back because it ends the entry and clears row 22; the prompt
        // with the typed text can be seen only before that.
        const std::string allButLast = c.typed.substr(0, c.typed.size() - 1);
        s.type("A" + allButLast);
        EXPECT_EQ(s.row(22), "A= " + allButLast);
        EXPECT_EQ(s.rig.attr(22, 0), 0xF0);
        EXPECT_EQ(s.rig.attr(22, 3), 0x70);
        s.type(c.typed.substr(c.typed.size() - 1));
        EXPECT_EQ(s.um().answerbackDelimiter, c.typed[0]);
        EXPECT_EQ(
            std::string(reinterpret_cast<const char*>(s.um().answerbackText), c.stored.size()),
            c.stored);
        EXPECT_EQ(s.row(22), "") << "the description of column 0 (none) again";
        s.press(escKey);
        // Empties the record of sent bytes, so that the next check sees nothing but the
        // answerback.
        s.rig.takeSent();
        s.press(0x3000);  // ALT-B
        EXPECT_EQ(s.rig.takeSent(), c.sent);
    }
}

TEST(SetupB, TransferModeAndTerminalIdFollowTheirKeys) {
    InSetup s([](UserMemory& um) { um.transferMode = 8; });
    s.openB(12);  // ANSI/VT52 -> 2 (ANSI.SYS), then 0 (VT52)
    s.type("X");
    EXPECT_EQ(s.row(14), "Default File Transfer Mode is ZMODEM (32 bit CRC)");
    s.type("X");
    EXPECT_EQ(s.row(14), "Default File Transfer Mode is XMODEM");
    s.type("66");
    EXPECT_EQ(s.um().ansiMode, 0);
    EXPECT_EQ(s.row(12), "Emulating a VT52  Terminal");
}

// ---- SETUP A's keys. ----

TEST(SetupA, TabStopsAndTurnaroundKeys) {
    // Near the top of the byte range on purpose: L goes 254, 255, 0 and K goes back 0, 255, 254,
    // so the value wraps in both directions.
    InSetup s([](UserMemory& um) { um.turnaroundChar = 254; });
    s.open();
    s.type("L");
    EXPECT_EQ(s.row(14).substr(44), " 255 (ASCII :  )") << "FFh shows as a blank";
    s.type("L");
    EXPECT_EQ(s.um().turnaroundChar, 0);
    EXPECT_EQ(s.row(14).substr(44), "   0 (ASCII :  )");
    s.type("KK");
    EXPECT_EQ(s.um().turnaroundChar, 254);

    // This key clears all stops; the default one at column 8 serves as the sample.
    s.type("3");
    EXPECT_EQ(s.row(22), "");
    EXPECT_EQ(s.um().tabStops[8], 0);
    for (int i = 0; i < 5; ++i) s.rig.key(rightKey);
    // Sets a stop at the cursor's column, here 5, and the T appears highlighted because the cursor
    // is on it.
    s.type("2");
    EXPECT_EQ(s.um().tabStops[5], 0xFF);
    EXPECT_EQ(s.rig.cellChar(22, 5), 'T');
    EXPECT_EQ(s.rig.attr(22, 5), 0x70);
    s.press(enterKey);
    s.press(tabKey);
    EXPECT_EQ(s.rig.cursor(), (std::pair{22, 5}));
    s.press(tabKey);
    EXPECT_EQ(s.rig.cursor(), (std::pair{22, 79})) << "no stop further right";
    // Brings the regular stops back at every eighth column and drops the one set by hand at 5.
    s.type("T");
    EXPECT_EQ(s.um().tabStops[5], 0);
    EXPECT_EQ(s.um().tabStops[16], 0xFF);
    EXPECT_EQ(s.row(22).substr(0, 17), "        T       T");
}

TEST(SetupA, DefaultsAndRecallChangeTheRecord) {
    InSetup s([](UserMemory& um) {
        um.autoWrap = 1;
        um.localEcho = 1;
        um.tabStops[3] = 0xFF;
    });
    s.open();
    // D puts built-in values into the live record but leaves the file alone, which is why R can
    // bring the stored ones back right after it.
    s.type("D");
    EXPECT_EQ(s.um().autoWrap, 0);
    EXPECT_EQ(s.um().localEcho, 0);
    EXPECT_EQ(s.um().tabStops[3], 0);
    EXPECT_EQ(s.row(22).substr(0, 9), "        T");
    s.type("R");  // the stored host parameters come back
    EXPECT_EQ(s.um().autoWrap, 1);
    EXPECT_EQ(s.um().localEcho, 1);
    EXPECT_EQ(s.um().tabStops[3], 0xFF);
    EXPECT_EQ(s.row(22).substr(0, 4), "   T");
    s.type("5");
    // Three steps lead to column 3, the first option of the first group.
    s.rig.key(rightKey);
    s.rig.key(rightKey);
    s.rig.key(rightKey);
    s.type("6");  // Private Escapes 1 -> 2
    s.type("5");
    s.type("0");  // reset and return
    // The change to 2 was never stored, so the reset falls back to the value 1 from the file.
    EXPECT_EQ(s.um().privateEscapes, 1);
    EXPECT_NE(s.row(0), "ORVEX(tm) SETUP A") << "back in the emulator";
}

TEST(SetupA, KeysOutsideTheMenuBeepAndLeaveTheScreen) {
    InSetup s;
    s.open();
    const std::string before = s.rig.screenText();
    for (const uint16_t key : {uint16_t{0x1F00}, uint16_t{0x2D78}, uint16_t{0x4B00}}) {
        const int tones = s.rig.toneCount();
        s.press(key);  // ALT-S, "x", Left at column 0
        EXPECT_GT(s.rig.toneCount(), tones) << key;
    }
    EXPECT_EQ(s.rig.screenText(), before);
}

// ---- Storing. ----

TEST(SetupStore, StoresTheEditedRecordByteForByte) {
    InSetup s;
    s.openB(18);
    s.type("6");  // Auto Wrap on
    s.type("7");  // 4800
    s.type("S");
    EXPECT_EQ(s.row(24), "New Default USER MEMORY File Created");
    s.rig.runFor(2.5);
    EXPECT_EQ(s.row(24), "") << "shown for two seconds";
    // Built from the live record after the store, so a field that the file lacks or holds at
    // another offset shows up as a difference. Bytes 9 and 194 are then checked by value, in case
    // both sides were wrong alike.
    std::vector<uint8_t> expected = recordBytes(s.um());
    EXPECT_EQ(s.stored(), expected);
    EXPECT_EQ(s.stored()[9], 1);
    EXPECT_EQ(s.stored()[194], 0xC3);
    // Storing leaves the cursor at column 0, although it stood on column 18 before.
    EXPECT_EQ(s.rig.cursor(), (std::pair{22, 0}));
}

TEST(SetupStore, AFailedStoreSaysSoUntilTheNextKey) {
    InSetup s;
    // A directory with the file's name makes the write fail. The file must go first, since a
    // directory cannot be created over it, and booting is already done, so loading is not
    // affected.
    std::filesystem::remove(s.rig.dataDir() / "params.dat");
    std::filesystem::create_directory(s.rig.dataDir() / "params.dat");
    s.open();
    s.type("S");
    EXPECT_EQ(s.row(24), "PARAMS.DAT could not be written.");
    // Longer than the two seconds after which the success message disappears; the failure message
    // has to stay.
    s.rig.runFor(3.0);
    EXPECT_EQ(s.row(24), "PARAMS.DAT could not be written.");
    s.press(enterKey);
    EXPECT_EQ(s.row(24), "");
}

// A light background stored, and stored again in a later visit, starts light both times.
TEST(SetupStore, ALightBackgroundStartsLightHoweverOftenItIsStored) {
    std::vector<uint8_t> file;
    {
        InSetup s;
        // Column 5 is option 2, the screen background, whose byte is checked in the file further
        // down.
        s.openB(5);
        s.type("6S");
        s.rig.runFor(2.5);
        s.press(escKey);
        EXPECT_EQ(s.um().normalAttr, 0x70);
        EXPECT_EQ(s.rig.attr(24, 0), 0x07);
        // By now the live attribute pairs are exchanged for the light background. If this second
        // store wrote them as they are, the next start would exchange them again and come up dark.
        s.open();
        s.type("S");
        s.rig.runFor(2.5);
        s.press(escKey);
        file = s.stored();
    }
    EXPECT_EQ(file[2], 1);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 206, file.begin() + 212),
              (std::vector<uint8_t>{0x07, 0x70, 0x07, 0x70, 0x70, 0x07}))
        << "the pairs as on a dark background";
    Rig again;
    writeFile(again.dataDir() / "params.dat", file);
    again.boot();
    const UserMemory& um = again.program().um;
    EXPECT_EQ(um.normalAttr, 0x70);
    EXPECT_EQ(um.statusAttr, 0x07);
    EXPECT_EQ(again.attr(24, 0), 0x07);
    EXPECT_EQ(again.attr(10, 10), 0x70);
}

// ---- Leaving: the changes take effect. ----

TEST(SetupApply, LineSpeedAndFormatReprogramTheUart) {
    struct Case {
        std::string keys;
        host::LineSettings expected;
    };
    // The default record is 2400 8N1, so "77" passes 4800 and ends at 9600, and "7P" gives 4800
    // with the first format step, 7O.
    const std::vector<Case> cases = {
        {"77", {9600, 8, 'N', 1}},
        {"7P", {4800, 7, 'O', 1}},
        {"7PP", {4800, 7, 'E', 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        InSetup s;
        s.openB();
        s.type(c.keys);
        // Taken after the keys and before Escape, so the higher count afterwards belongs to
        // leaving SETUP.
        const int configured = s.rig.line().configureCount();
        s.press(escKey);
        EXPECT_GT(s.rig.line().configureCount(), configured);
        EXPECT_EQ(s.rig.line().settings(), c.expected);
    }
    InSetup s;
    s.openB(26);
    s.type("6");
    s.press(escKey);
    EXPECT_EQ(s.rig.line().settings().stopBits, 2);
}

TEST(SetupApply, APortChangeMovesTheSessionToThatPortsLine) {
    RigOptions options;
    options.moreLines = {1};  // COM2
    InSetup s({}, options);
    s.openB();
    s.type("C");
    // Ctrl-F1 leaves SETUP as well as opening it.
    s.press(ctrlF1);
    s.rig.takeSent(1);
    s.rig.type("hi");
    s.rig.settle();
    EXPECT_EQ(s.rig.takeSent(1), "hi");
    // The old line must stay silent, otherwise the typed text would have gone to both ports.
    EXPECT_EQ(s.rig.takeSent(0), "");
    s.rig.receive("\x1b[Hfrom COM2", 1);
    s.rig.runFor(0.5);
    EXPECT_EQ(s.row(0).substr(0, 9), "from COM2");
    EXPECT_TRUE(s.rig.line(1).dtr);
}

TEST(SetupApply, APortWithoutALineShowsItsModemLinesOff) {
    InSetup s;
    s.rig.runFor(1.0);
    EXPECT_EQ(s.row(24).substr(59, 10), "DSR CTS CD");
    s.openB();
    s.type("C");
    s.press(escKey);
    s.rig.runFor(1.0);
    // The three names of the modem lines started at column 59, so the row's text now ends before
    // them, at 58 characters.
    EXPECT_EQ(s.row(24).size(), 58u) << s.row(24);
}

// Ports on one request line: the port left must not hold it against the port taken.
TEST(SetupApply, APortSharingTheIrqIsHeardAfterTheMove) {
    RigOptions options;
    options.moreLines = {2};  // COM3, IRQ 4 as COM1
    InSetup s({}, options);
    s.openB();
    // Two steps, past COM2, for which this rig has no line.
    s.type("CC");
    s.press(escKey);
    s.rig.receive("left behind", 0);
    s.rig.runFor(0.5);
    s.rig.receive("\x1b[Hfrom COM3", 2);
    s.rig.runFor(0.5);
    EXPECT_EQ(s.row(0).substr(0, 9), "from COM3");
}

TEST(SetupApply, ModesTakeEffectOnTheRunningScreen) {
    InSetup s;
    s.openB(20);
    s.type("6");  // Local Echo
    // From column 20 back to 18, where Auto Wrap stands.
    s.rig.key(leftKey);
    s.rig.key(leftKey);
    s.type("6");  // Auto Wrap
    s.press(escKey);
    s.rig.receive("\x1b[2J\x1b[H");
    s.rig.runFor(0.2);
    s.rig.type("x");
    s.rig.settle();
    EXPECT_EQ(s.rig.takeSent(), "x");
    EXPECT_EQ(s.row(0), "x") << "echoed";
    // Printing starts in column 79 of 80, so "a" and "b" fill the row and "c" and "d" go on to the
    // next. Without wrapping, row 3 would stay empty.
    s.rig.receive("\x1b[3;79Habcd");
    s.rig.runFor(0.2);
    EXPECT_EQ(s.row(3), "cd") << "wrapped";
}

TEST(SetupApply, UkCharacterSetAndCursorShapeTakeEffect) {
    InSetup s;
    s.openB(17);
    s.type("6");  // Character Set UK
    s.press(escKey);
    s.rig.receive("#");
    s.rig.runFor(0.2);
    EXPECT_EQ(s.rig.program().screen().g0Set, 3);
    EXPECT_NE(s.rig.screenText().find("\u00a3"), std::string::npos) << "# shows as a pound sign";
    InSetup block;
    block.openB(6);
    block.type("6");
    block.press(escKey);
    EXPECT_EQ(block.rig.cursorShape(), 0x0007);
}

TEST(SetupApply, AParameterReportFollowsOnlyWhenAskedForAndVt100) {
    for (const uint8_t type : {uint8_t{0}, uint8_t{1}}) {
        InSetup s([&](UserMemory& um) { um.terminalType = type; });
        // Sent for both terminal types, so the type alone decides whether leaving SETUP produces a
        // report.
        s.rig.receive("\x1b[0x");
        s.rig.runFor(0.3);
        // Discards the direct answer to the request; what is read later can come only from leaving
        // SETUP.
        s.rig.takeSent();
        s.open();
        s.press(escKey);
        EXPECT_EQ(s.rig.takeSent(), type ? "\x1b[2;1;1;88;88;1;x" : "") << int(type);
    }
}

TEST(SetupApply, ABufferSizeChangeSendsXonAndEmptiesTheRing) {
    InSetup s([](UserMemory& um) { um.flowControl = 0; });
    s.openB(39);
    // While SETUP is open these bytes are not drawn but wait in the receive ring, and the size
    // change then has to discard them.
    s.rig.receive("waiting in the ring");
    s.rig.runFor(0.3);
    s.type("6");
    // Clears earlier output, so that the XON, 11h, is the single byte left to find.
    s.rig.takeSent();
    s.press(escKey);
    EXPECT_EQ(s.rig.takeSent(), "\x11");
    EXPECT_EQ(s.rig.program().serial().ring.ringCount, 0);
    EXPECT_EQ(s.rig.screenText().find("waiting"), std::string::npos);
}

}  // namespace
}  // namespace orvex::test
