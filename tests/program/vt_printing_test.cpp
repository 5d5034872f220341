// Printing through the whole program: what reaches the printer from print screen, print line,
// auto print, the printer controller, the form-feed key and the graphics hard copy, and what
// happens when the printer is missing or not ready.
#include <gtest/gtest.h>

#include <map>

#include "core/startup.h"
#include "display/printer.h"
#include "vt_fixture.h"

namespace orvex::test {
namespace {

constexpr uint32_t errorBeepHz = 440;
// A ScriptedPrinter that is off line reads 18h (I/O error, selected): 08h after the mask.
constexpr uint8_t notReadyCode = 0x08;

// The text must not be longer than the width: the subtraction is unsigned, and a wrapped result
// would make the string constructor throw.
std::string padded(const std::string& text, std::size_t width = 80) {
    return text + std::string(width - text.size(), ' ');
}

// A blank screen with some text on the rows given, the cursor left at (20, 7).
void writeRows(Terminal& t, const std::vector<std::pair<int, std::string>>& rows) {
    t.clearAt(0, 0);
    for (const auto& [row, text] : rows) {
        t.screen().setCursor(static_cast<uint8_t>(row), 0);
        t.send(text);
    }
    t.screen().setCursor(20, 7);
}

TEST(PrintScreen, PrintsTheRegionOrTheWholeScreenLineByLine) {
    struct Case {
        const char* name;
        uint8_t extent, terminator;
        int firstRow, lastRow;
    };
    // Both ends of a range are printed: rows 5 to 10 are six lines, and the whole screen is rows 0
    // to 23, without row 24.
    const Case cases[] = {
        {"full screen, then FF", 1, 1, 0, 23},
        {"the scrolling region only", 0, 0, 5, 10},
        {"the region, then FF", 0, 1, 5, 10},
    };
    Terminal t;
    ScriptedPrinter& printer = t.rig().printer(0);
    for (const Case& c : cases) {
        t.um().printExtent = c.extent;
        t.um().printTerminator = c.terminator;
        t.screen().model.topMargin = 5;
        t.screen().model.bottomMargin = 10;
        // Rows 5 and 10 are the edges of the region and 11 lies just outside it, so a range that
        // is off by one shows up in the text as well as in the length.
        const std::map<int, std::string> texts = {
            {0, "top"}, {5, "five"}, {10, "ten"}, {11, "eleven"}, {23, "last"}};
        writeRows(t, {texts.begin(), texts.end()});
        printer.out.clear();
        t.send("\x1b[0i");
        std::string expected;
        for (int r = c.firstRow; r <= c.lastRow; ++r) {
            // A row without text is still printed, as 80 blanks with its line end.
            const std::string text = texts.contains(r) ? texts.at(r) : "";
            expected += padded(text) + "\n\r";  // LF before CR
        }
        if (c.terminator == 1) expected += "\f";
        EXPECT_EQ(printer.out, expected) << c.name;
        EXPECT_EQ(t.cursor(), (std::pair{20, 7})) << c.name;
    }
    // CTRL-F5 does the same from the keyboard.
    printer.out.clear();
    t.rig().key(0x6200);
    t.rig().settle();
    // The settings of the last case are still in force: six rows of 80 characters and two line-end
    // characters, then one FF, 493 in all.
    EXPECT_EQ(printer.out.size(), 6u * 82 + 1);
}

TEST(PrintScreen, ANotReadyPrinterPrintsNothingAndTheHostCanReadWhy) {
    Terminal t([](UserMemory& um) { um.privateEscapes = 1; });
    ScriptedPrinter& printer = t.rig().printer(0);
    writeRows(t, {});
    printer.online = false;
    const int before = t.tones();
    // Without a parameter the sequence counts as 0 and asks for the print screen, like CSI 0 i.
    t.send("\x1b[i");
    EXPECT_EQ(printer.out, "");
    EXPECT_EQ(t.tones(), before + 1);
    EXPECT_EQ(t.rig().lastToneHz(), errorBeepHz);
    EXPECT_EQ(t.program().modes().lastStatusCode, notReadyCode);
    // The host reads the failure back, once.
    t.rig().takeSent();
    t.send("\x1b[?10n");
    t.send("\x1b[?10n");
    // Reading clears the code: the first request returns the 8 left by the failed print, the
    // second finds 0.
    EXPECT_EQ(t.rig().takeSent(), "\x1b[?8;0n\x1b[?0;0n");
}

TEST(PrintLine, TheCursorRowFromTheHostTheKeyAndVt52) {
    struct Case {
        const char* name;
        std::string sequence;  // empty: the ALT-G key
        uint8_t ansiMode = 1;
    };
    const Case cases[] = {
        {"CSI ? 1 i", "\x1b[?1i"},
        {"ALT-G", ""},
        {"VT52 ESC V", "\x1bV", 0},
    };
    for (const Case& c : cases) {
        // Each case gets a terminal and printer of its own, with the mode set at construction, so
        // the output needs no clearing between cases.
        Terminal t([&](UserMemory& um) { um.ansiMode = c.ansiMode; });
        ScriptedPrinter& printer = t.rig().printer(0);
        // writeRows leaves the cursor in row 20, which makes this the line to be printed. The
        // column 7 it also sets must not shorten the print: all 80 columns are expected.
        writeRows(t, {{20, "cursor row"}});
        if (c.sequence.empty()) {
            t.rig().key(0x2200);
            t.rig().settle();
        } else {
            t.send(c.sequence);
        }
        EXPECT_EQ(printer.out, padded("cursor row") + "\n\r") << c.name;
        EXPECT_EQ(t.cursor(), (std::pair{20, 7})) << c.name;
    }
}

TEST(AutoPrint, EchoesWhatIsDisplayedAsReceived) {
    struct Case {
        const char* name;
        int column;
        std::string input;
        std::string printed;
    };
    // HT is printed as blanks, since the printer's own stops may differ: from column 3 to the stop
    // at 8 that is five. From 75 the tab ends at 79, after four blanks; z then fills the last
    // column and the wrap prints CR LF at once, without waiting for another character. In the last
    // case a and b take columns 78 and 79, so CR LF comes between b and c.
    const Case cases[] = {
        {"text and CR LF as received", 0, "AB\r\n", "AB\r\n"},
        {"a received FF prints as FF", 0, "x\f", "x\f"},
        {"VT prints as LF", 0, "\v", "\n"},
        {"controls without a function, BS and BEL", 0, "\x01\x06\x1c\b\a", "\x01\x06\x1c\b\a"},
        {"controls that act are not echoed", 0, "\x0e\x0f\x1a", ""},
        {"HT prints the columns it passes over", 3, "\tz", "     z"},
        {"HT to the last column, where z wraps", 75, "\tz", "    z\r\n"},
        {"the automatic wrap prints CR LF", 78, "abc", "ab\r\nc"},
    };
    Terminal t;
    ScriptedPrinter& printer = t.rig().printer(0);
    t.send("\x1b[?5i");
    // The test stops here if the mode is off, as the comparisons below would all fail for that one
    // reason.
    ASSERT_TRUE(t.program().modes().autoPrint);
    EXPECT_EQ(t.rig().cellChar(24, 42), 'P');
    for (const Case& c : cases) {
        t.clearAt(5, c.column);
        // Emptied after the cursor is placed, so that only what the case's input prints is
        // compared.
        printer.out.clear();
        t.send(c.input);
        EXPECT_EQ(printer.out, c.printed) << c.name;
    }
    // DEC special graphics: the screen shows the line-drawing glyph, the printer the letter.
    t.clearAt(5, 0);
    printer.out.clear();
    t.screen().g0Set = 2;
    t.send("q");
    EXPECT_EQ(printer.out, "q");
    EXPECT_EQ(t.rig().cellChar(5, 0), 0xC4);
    // Back to the set used before, so that the text sent below is plain letters again.
    t.screen().g0Set = 1;

    t.send("\x1b[?4i");
    EXPECT_FALSE(t.program().modes().autoPrint);
    EXPECT_EQ(t.rig().cellChar(24, 42), ' ');
    printer.out.clear();
    t.send("after");
    EXPECT_EQ(printer.out, "");
}

TEST(AutoPrint, SwitchesItselfOffWhenThePrinterFails) {
    Terminal t;
    ScriptedPrinter& printer = t.rig().printer(0);
    // Refused at the start: a beep, no "P".
    printer.online = false;
    int before = t.tones();
    t.send("\x1b[?5i");
    EXPECT_FALSE(t.program().modes().autoPrint);
    EXPECT_EQ(t.rig().cellChar(24, 42), ' ');
    EXPECT_EQ(t.tones(), before + 1);
    EXPECT_EQ(t.program().modes().lastStatusCode, notReadyCode);
    // On, then the printer goes off line: the next character switches it off.
    printer.online = true;
    // The mode is refused from the host above and switched on by the key here, and both must keep
    // the flag and the P in step.
    t.rig().key(0x6300);  // CTRL-F6
    t.rig().settle();
    ASSERT_TRUE(t.program().modes().autoPrint);
    EXPECT_EQ(t.rig().cellChar(24, 42), 'P');
    printer.online = false;
    // Cleared so that the code checked at the end can only come from the failed send, not from the
    // refusal above.
    t.program().modes().lastStatusCode = 0;
    before = t.tones();
    // The failure of x switches the mode off, so y is no longer offered to the printer and causes
    // no second beep.
    t.send("xy");
    EXPECT_FALSE(t.program().modes().autoPrint);
    EXPECT_EQ(t.rig().cellChar(24, 42), ' ');
    EXPECT_EQ(t.tones(), before + 1);                     // once, not for each character
    EXPECT_EQ(t.program().modes().lastStatusCode, 0x09);  // a failed send adds the time-out
}

TEST(PrinterController, PrintsInsteadOfDisplayingUntilEsc4i) {
    Terminal t;
    ScriptedPrinter& printer = t.rig().printer(0);
    t.clearAt(3, 0);
    t.send("\x1b[5iABC\x1b[4i");
    // The CR is added when the controller is switched off; the host did not send it. Neither the
    // opening nor the closing sequence reaches the printer.
    EXPECT_EQ(printer.out, "ABC\r");
    EXPECT_EQ(t.row(3), "");
    EXPECT_FALSE(t.program().modes().printerController);

    // This text is a witness: the ESC [ 2 J sent next would erase it if it were executed instead
    // of printed.
    t.send("seen");
    printer.out.clear();
    t.send("\x1b[5i\x1b[2J\xc1\x1b[4i");
    EXPECT_EQ(printer.out, "\x1b[2JA\r");  // bit 7 cleared outside sequences
    EXPECT_EQ(t.row(3), "seen");

    // ALT-A and ALT-D from the keyboard.
    printer.out.clear();
    t.rig().key(0x1E00);
    t.rig().settle();
    t.send("kb");
    t.rig().key(0x2000);
    t.rig().settle();
    // Ending the mode by key adds the same CR as ending it by sequence.
    EXPECT_EQ(printer.out, "kb\r");
    EXPECT_EQ(t.row(3), "seen");
}

TEST(PrinterController, AFailingPrinterEndsItAndTheRestIsDisplayed) {
    Terminal t;
    ScriptedPrinter& printer = t.rig().printer(0);
    t.clearAt(3, 0);
    t.send("\x1b[5iab");
    printer.online = false;
    const int before = t.tones();
    // The printer refuses c, which ends the mode with one beep. The parser then handles d as
    // ordinary input within the same send.
    t.send("cd");
    EXPECT_FALSE(t.program().modes().printerController);
    EXPECT_EQ(t.tones(), before + 1);
    EXPECT_EQ(printer.out, "ab");
    EXPECT_EQ(t.row(3), "d");  // c was lost, d is shown
}

TEST(NoPrinterInstalled, EveryPrintRequestDoesNothing) {
    RigOptions options;
    options.machine.printers = 0;
    Terminal t([](UserMemory&) {}, options);
    // The sink catches anything sent in spite of the printer count of 0, so that an empty output
    // proves something.
    ScriptedPrinter& printer = t.rig().printer(0);  // a sink, but no printer counted
    t.clearAt(3, 0);
    const int before = t.tones();
    // The four requests are print screen, auto print, controller on and print line. Since the
    // controller does not start, "ab" is displayed.
    t.send("\x1b[0i\x1b[?5i\x1b[5iab\x1b[?1i");
    t.rig().key(0x1900);  // ALT-P
    t.rig().settle();
    EXPECT_FALSE(t.program().modes().autoPrint);
    EXPECT_FALSE(t.program().modes().printerController);
    EXPECT_EQ(t.row(3), "ab");
    EXPECT_EQ(printer.out, "");
    // A missing printer is silent, unlike one that is off line, which beeps and leaves a status
    // code.
    EXPECT_EQ(t.tones(), before);
    t.rig().takeSent();
    t.send("\x1b[?15n");
    // The report knows three answers: 13 for no printer, and in the status report test 10 for
    // ready and 11 for not ready.
    EXPECT_EQ(t.rig().takeSent(), "\x1b[?13n");
    EXPECT_EQ(t.program().modes().lastStatusCode, 0);

    // VT52 ESC W acts as the controller off: what follows is displayed.
    t.um().ansiMode = 0;
    t.send("\x1bWcd");
    EXPECT_FALSE(t.program().modes().printerController);
    // The new text continues behind the "ab" from above, so ESC W has neither moved the cursor nor
    // cleared the row.
    EXPECT_EQ(t.row(3), "abcd");
}

TEST(PrinterStatusReport, ReadyNotReadyAndTheStatusItLeaves) {
    Terminal t;
    ScriptedPrinter& printer = t.rig().printer(0);
    t.rig().takeSent();
    t.send("\x1b[?15n");
    EXPECT_EQ(t.rig().takeSent(), "\x1b[?10n");
    EXPECT_EQ(t.program().modes().lastStatusCode, 0);
    printer.online = false;
    const int before = t.tones();
    // The key sends the host the same report that CSI ? 15 n asks for, without a request from the
    // host.
    t.rig().key(0x1500);  // ALT-Y
    t.rig().settle();
    EXPECT_EQ(t.rig().takeSent(), "\x1b[?11n");
    EXPECT_EQ(t.program().modes().lastStatusCode, notReadyCode);
    // Asking for the status is no print attempt, so a printer that is off line leaves its code
    // without a beep.
    EXPECT_EQ(t.tones(), before);
}

TEST(FormFeed, TheKeyAndTheHostsRequestAreSilent) {
    struct Case {
        const char* name;
        std::string sequence;  // empty: the ALT-P key
    };
    const Case cases[] = {{"ALT-P", ""}, {"CSI ? 25 l", "\x1b[?25l"}};
    for (const Case& c : cases) {
        Terminal t([](UserMemory& um) { um.privateEscapes = 1; });
        ScriptedPrinter& printer = t.rig().printer(0);
        auto press = [&] {
            if (c.sequence.empty()) {
                t.rig().key(0x1900);
                t.rig().settle();
            } else {
                t.send(c.sequence);
            }
        };
        press();
        EXPECT_EQ(printer.out, "\f") << c.name;
        printer.online = false;
        const int before = t.tones();
        press();
        // The output is not cleared between the two presses: a single FF means that the second one
        // printed nothing.
        EXPECT_EQ(printer.out, "\f") << c.name;
        EXPECT_EQ(t.program().modes().lastStatusCode, notReadyCode) << c.name;
        // The host can still read the failure from the status code, but unlike print screen this
        // request does not beep.
        EXPECT_EQ(t.tones(), before) << c.name;
    }
}

TEST(HostTextPrint, SendsTheStoredStringWithUnderscoreAsEsc) {
    Terminal t;
    ScriptedPrinter& printer = t.rig().printer(0);
    TerminalModes& modes = t.program().modes();
    const std::string text = "_E_(s3B";
    // The buffer is filled as loading would leave it: the length in byte 1 and the text from byte
    // 2.
    modes.HostTextBuffer[1] = static_cast<uint8_t>(text.size());
    std::copy(text.begin(), text.end(), modes.HostTextBuffer.begin() + 2);
    // The CR is at index 9, just behind the 7 counted characters, and must not appear in the
    // print.
    modes.HostTextBuffer[2 + text.size()] = '\r';
    t.send("\x1b[?3i");
    EXPECT_EQ(printer.out, "") << "nothing before the text is complete";
    // The stored text alone is not enough: the same request printed nothing while this flag was
    // off.
    modes.hostTextReady = true;
    t.send("\x1b[?3i");
    // The literal is cut after the escape because E is a hexadecimal digit and would otherwise be
    // read as part of the \x number.
    EXPECT_EQ(printer.out,
              "\x1b"
              "E\x1b(s3B");
}

TEST(SerialPrinter, LinePrinter4SendsOnTheFirstSerialPort) {
    Terminal t([](UserMemory& um) { um.linePrinter = 4; });
    ScriptedPrinter& lpt1 = t.rig().printer(0);
    lpt1.online = false;  // not asked: a serial printer's status always passes
    writeRows(t, {{20, "serial"}});
    // The printer shares the port with the replies to the host, so anything sent earlier is taken
    // away before the print is compared.
    t.rig().takeSent();
    t.send("\x1b[?1i");
    EXPECT_EQ(t.rig().takeSent(), padded("serial") + "\n\r");
    EXPECT_EQ(lpt1.out, "");
}

// ---- The graphics hard copy. ----

// The graphics mode's requests for a hard copy are not built yet; a received CSI ~ stands in
// for them, so that the copy runs on the program's side as theirs will.
void makeCopy(Terminal& t) {
    // The handler receives the program's own Printing object, so the copy works on the same
    // printer state as the other requests.
    t.parser().onCsi('~', t.program().printing(),
                     [](Printing& printing, const Sequence&) { printing.makeCopy(); });
    t.send("\x1b[~");
}

void poke(Rig& rig, int row, int band, uint8_t value) {
    // Graphics rows are interleaved over four banks of 2000h bytes, with 90 bytes to a row. Row
    // 347, band 1: 347 / 4 = 86 rows into the bank make 7740, bank 3 adds 6000h and the band 1,
    // which gives offset 7E3Dh.
    rig.machine().poke(0xB000, static_cast<uint16_t>((row / 4) * 90 + 0x2000 * (row % 4) + band),
                       value);
}

// Builds the expected output of a band that has lit dots. Each column byte is sent twice, so the
// count after ESC L is double the columns, low byte first: 348 columns give 696 = 2B8h, sent as
// B8h 02h.
std::string band(const std::string& columns) {
    std::string out = "\x1bL";
    const std::size_t n = 2 * columns.size();
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    for (char c : columns) out += std::string(2, c);
    return out + "\r\n";
}

TEST(HerculesHardCopy, PrintsThePageRotatedInDoubleDensityBands) {
    struct Case {
        const char* name;
        std::vector<std::tuple<int, int, uint8_t>> pixels;  // row, band, byte
        std::string firstBands;                             // bands 0 and 1
    };
    const std::string empty = "\r\n";
    // The page is turned so that rows become printed columns, from row 347 down to row 0. In the
    // second case the byte in row 0 therefore comes last in band 0, after 347 zero columns. Band 1
    // has bytes only in rows 347 and 346, so it stops after two columns. A band with nothing lit
    // is just CR LF.
    const Case cases[] = {
        {"the left 8 pixel columns lit: one band of 696 dot columns",
         [] {
             std::vector<std::tuple<int, int, uint8_t>> all;
             for (int r = 0; r < 348; ++r) all.emplace_back(r, 0, 0xFF);
             return all;
         }(),
         band(std::string(348, '\xff')) + empty},
        {"the bottom row prints first, the band ends at its last lit byte",
         {{0, 0, 0x80}, {347, 1, 0x01}, {346, 1, 0x02}},
         band(std::string(347, '\0') + "\x80") + band("\x01\x02")},
    };
    for (const Case& c : cases) {
        RigOptions options;
        options.machine.adapter = pc::VideoAdapter::hercules;
        options.machine.startVideoMode = 7;
        Terminal t([](UserMemory&) {}, options);
        ScriptedPrinter& printer = t.rig().printer(0);
        t.um().herculesGraphics = 1;
        // The whole page is cleared first, since any leftover byte would lengthen its band.
        for (int r = 0; r < 348; ++r)
            for (int b = 0; b < 90; ++b) poke(t.rig(), r, b, 0);
        for (const auto& [row, b, value] : c.pixels) poke(t.rig(), row, b, value);
        makeCopy(t);
        // ESC 3 sets the line spacing: 18h for the bands, and 24h once the copy is finished.
        std::string expected = "\x1b\x33\x18" + c.firstBands;
        // Bands 0 and 1 come from the case; the other 88 are blank and still print their line
        // ends, so the copy keeps its full length.
        for (int b = 2; b < 90; ++b) expected += empty;
        expected += std::string(9, '\n') + "\x1b\x33\x24";
        EXPECT_EQ(printer.out, expected) << c.name;
    }
}

TEST(MakeCopy, RefusesANotReadyPrinterAndEgaAndElseUsesPrintScreen) {
    struct Case {
        const char* name;
        pc::VideoAdapter adapter;
        uint8_t equipmentVideo;  // bits 4-5 of the equipment word
        bool online;
        bool beeps;
    };
    const Case cases[] = {
        {"not ready", pc::VideoAdapter::cga, 2, false, true},
        {"EGA or VGA by the equipment word", pc::VideoAdapter::vga, 0, true, true},
        {"CGA: the BIOS print screen, then FF", pc::VideoAdapter::cga, 2, true, false},
    };
    for (const Case& c : cases) {
        RigOptions options;
        options.machine.adapter = c.adapter;
        options.machine.initialVideoType = c.equipmentVideo;
        // The terminator is set for all three cases, so the FF in the last one comes from this
        // setting, while a refused copy must not print even that.
        Terminal t([](UserMemory& um) { um.printTerminator = 1; }, options);
        ScriptedPrinter& printer = t.rig().printer(0);
        printer.online = c.online;
        const int before = t.tones();
        makeCopy(t);
        EXPECT_EQ(t.tones(), before + (c.beeps ? 1 : 0)) << c.name;
        if (c.beeps) {
            EXPECT_EQ(printer.out, "") << c.name;
        } else {
            // CR LF, then the 25 rows of 80 characters with CR LF each, then FF.
            ASSERT_EQ(printer.out.size(), 2u + 25 * 82 + 1) << c.name;
            EXPECT_EQ(printer.out.substr(0, 2), "\r\n");
            // CR before LF tells this path from the program's own print screen, which ends its
            // lines with LF CR.
            EXPECT_EQ(printer.out.substr(printer.out.size() - 3), "\r\n\f");
        }
    }
}

}  // namespace
}  // namespace orvex::test
