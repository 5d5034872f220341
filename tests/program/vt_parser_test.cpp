// The receive parser: sequence collection and decoding, cancelling and overflow, the control
// characters, and the printer-controller, host-text and VT52 cursor-address states.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "vt_fixture.h"

namespace orvex::test {
namespace {

// The members are set in this order, so a case's {1, 0, 1} turns on show256Chars alone and {0, 0,
// 0} selects VT52 mode. A case that gives none runs in ANSI mode.
struct Settings {
    uint8_t ansiMode = 1;
    uint8_t displayControls = 0;
    uint8_t show256Chars = 0;
};

struct SequenceCase {
    const char* name;
    std::string input;
    std::string shown;             // row 2 as text, the input having started at column 0
    std::vector<int> params = {};  // the first ParamList bytes, when checked
    std::optional<uint16_t> paramCount = {};
    // An empty optional means that the value is not checked, which differs from expecting 0: the
    // case with colons expects a marker of exactly 0, because its ! comes after the parameters
    // have begun.
    std::optional<uint8_t> marker = {};  // firstIntermediate
    int beeps = 0;
    Settings settings = {};
    // Off for the two longest inputs: 257 characters would mean 256 further runs of the whole
    // sequence.
    bool split = true;  // also feed it in two parts at every offset
};

// A count of 0 or less gives an empty string. Separators count one less than parameters:
// repeat("1;", 13) + "7" makes 14 parameters, while 14 bare semicolons make 15 empty ones.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The table is built on the first call and returned by reference, so the cases outlive the loop
// that reads them. Some expected values need arithmetic. 300 is stored in a byte as 300 - 256 =
// 44. A VT52 coordinate is the character less 1Fh, counted from 1: the quote 22h gives row 3 and (
// 28h gives column 9, so x lands in row 2, column 8 counted from 0. z and ~ would give 91 and 95
// and are limited to 24 and 80.
const std::vector<SequenceCase>& sequenceCases() {
    // The final w has no handler, so those cases show the decoding alone.
    static const std::vector<SequenceCase> cases = {
        {"plain text", "ab", "ab"},
        {"two parameters", "\x1b[1;2wab", "ab", {1, 2}, 2},
        {"an empty parameter is 0", "\x1b[;5wx", "x", {0, 5}, 2},
        {"no parameter is one parameter of 0", "\x1b[mx", "x", {0}, 1},
        {"values wrap modulo 256", "\x1b[300wx", "x", {44}, 1},
        {"a control inside is executed at once", "ab\x1b[2\rwc", "cb", {2}, 1},
        {"a private marker", "\x1b[?25;1wx", "x", {25, 1}, 2, '?'},
        {"colons and intermediates are skipped", "\x1b[1:2;!3mx", "x", {12, 3}, 2, 0},
        {"quoted text is skipped", "\x1b[\"a;9\"5wx", "x", {5}, 1},
        {"bit 7 is ignored in a sequence",
         "\x1b\xdb"
         "1;2\xf7x",
         "x",
         {1, 2},
         2},
        {"an escape sequence's first intermediate", "\x1b#9x", "x", {}, {}, '#'},
        {"an escape sequence without intermediates",
         "\x1b"
         "7x",
         "x",
         {},
         {},
         '7'},
        {"parameters past the fourth stay from the sequence before",
         "\x1b[1;2;3;4;5;6w\x1b[7wx",
         "x",
         {7, 0, 0, 0, 5, 6},
         1},
        {"a [ after an intermediate reads no parameters", "\x1b[9w\x1b([5Bx", "x", {0}, 1, '('},
        {"ESC cancels and does not start another", "\x1b[1\x1b[H", "[H"},
        {"SUB cancels with an inverted question mark", "\x1b(\x1ax", "¿x"},
        {"CAN cancels silently", "\x1b(\x18x", "x"},
        {"14 parameters", "\x1b[" + repeat("1;", 13) + "7wx", "x", {1, 1, 1}, 14},
        {"a 15th parameter beeps", "\x1b[" + repeat(";", 14) + "mx", "x", {}, {}, {}, 1},
        {"13 intermediates", "\x1b" + repeat(" ", 13) + "0x", "x"},
        {"a 14th intermediate beeps", "\x1b" + repeat(" ", 14) + "0x", "x", {}, {}, {}, 1},
        {"255 characters after ESC complete",
         "\x1b[" + repeat("0", 253) + "mx",
         "x",
         {0},
         1,
         {},
         0,
         {},
         false},
        {"a 256th character drops the sequence",
         "\x1b[" + repeat("0", 254) + "mx",
         "¿x",
         {},
         {},
         {},
         0,
         {},
         false},
        {"displayControls shows ESC as text", "\x1b[2J", "<ESC>[2J", {}, {}, {}, 0, {1, 1, 0}},
        {"9Bh is ESC on seven bits", "\x9b[1mx", "x", {1}, 1},
        {"9Bh is shown with show256Chars", "\x9b[1mx", "¢[1mx", {}, {}, {}, 0, {1, 0, 1}},
        {"VT52 ESC Y takes row and column", "\x1bY\"(x", "        x", {3, 9}, {}, {}, 0, {0, 0, 0}},
        {"VT52 ESC Y limits its coordinates", "\x1bYz~x", "", {24, 80}, {}, {}, 0, {0, 0, 0}},
        {"VT52 ESC Y takes controls as coordinates",
         "ab\x1bY\r\x41x",
         "ab",
         {1, 34},
         {},
         {},
         0,
         {0, 0, 0}},
        {"ESC Y is not direct addressing in ANSI mode", "\x1bY%(x", "%(x"},
        {"CSI goes through the CSI table in VT52 mode",
         "\x1b[Y%(x",
         "%(x",
         {},
         {},
         {},
         0,
         {0, 0, 0}},
    };
    return cases;
}

// Runs one case on a terminal that earlier cases have already used. The settings, the screen and
// the cursor are therefore set anew before any input, and the ParamList is compared only as far as
// the case lists it, since later entries may stem from an older sequence.
void checkSequence(Terminal& t, const SequenceCase& c, const std::vector<std::string>& parts,
                   const std::string& label) {
    t.um().ansiMode = c.settings.ansiMode;
    t.um().displayControls = c.settings.displayControls;
    t.um().show256Chars = c.settings.show256Chars;
    t.clearAt(2, 0);
    // The tone count runs on over all cases, so only its growth during this input is compared.
    const int before = t.tones();
    // Each part is a send of its own, so the parser has to keep a half-collected sequence from one
    // call to the next.
    for (const std::string& part : parts) t.send(part);
    EXPECT_EQ(t.row(2), c.shown) << label;
    EXPECT_EQ(t.tones() - before, c.beeps) << label;
    const Sequence& decoded = t.parser().lastSequence();
    for (std::size_t i = 0; i < c.params.size(); ++i)
        EXPECT_EQ(decoded.ParamList[i], c.params[i]) << label << ", parameter " << i;
    if (c.paramCount) {
        EXPECT_EQ(decoded.paramCount, *c.paramCount) << label;
    }
    if (c.marker) {
        EXPECT_EQ(decoded.firstIntermediate(), *c.marker) << label;
    }
    // Back in the ground state: the next character is shown where the cursor is.
    const auto [row, column] = t.cursor();
    // The cursor is read before this send because showing the character moves it. The bar can also
    // end a control sequence, so a parser still collecting would swallow it and leave the cell
    // unchanged. Row 2 has been compared by now, so the extra character does no harm there.
    t.send("|");
    EXPECT_EQ(t.rig().cellChar(row, column), '|') << label << ": not back in ground state";
}

TEST(ParserSequences, DecodeCancelAndOverflowAsTheBytesSay) {
    Terminal t;
    for (const SequenceCase& c : sequenceCases()) {
        checkSequence(t, c, {c.input}, c.name);
        if (!c.split) continue;
        // Both parts have at least one character: the 8 characters of ESC [ 1 ; 2 w a b give the 7
        // splits k = 1 to 7. Each split must give the same result as the undivided input.
        for (std::size_t k = 1; k < c.input.size(); ++k)
            checkSequence(t, c, {c.input.substr(0, k), c.input.substr(k)},
                          std::string(c.name) + ", split at " + std::to_string(k));
    }
}

TEST(ParserControls, EachControlCharacterDoesItsOwnThing) {
    // The column is where the cursor stands before the input, not where the text is: "ab" fills
    // columns 0 and 1 in each case. The expected cursor is row, then column, both from 0.
    struct Case {
        const char* name;
        uint8_t ansiMode;
        int column;
        std::string input;
        std::pair<int, int> cursor;
        std::string row3;
    };
    // The tab stops are 8 columns apart: from column 2 the tab goes to 8, x is shown there and the
    // cursor ends at 9. From 77 the next stop would be 80, outside the row, so the cursor stops at
    // 79.
    const Case cases[] = {
        {"LF keeps the column", 1, 2, "\n", {4, 2}, "ab"},
        {"VT is LF", 1, 2, "\x0b", {4, 2}, "ab"},
        {"FF is LF in ANSI mode", 1, 2, "\x0c", {4, 2}, "ab"},
        {"FF is LF in VT52 mode", 0, 2, "\x0c", {4, 2}, "ab"},
        {"FF clears and homes in ANSI.SYS mode", 2, 2, "\x0c", {0, 0}, ""},
        {"HT goes to the next stop", 1, 2, "\tx", {3, 9}, "ab      x"},
        {"HT from a stop goes to the next one", 1, 8, "\t", {3, 16}, "ab"},
        {"HT without a further stop goes to the last column", 1, 77, "\t", {3, 79}, "ab"},
        {"HT in the last column does nothing", 1, 79, "\t", {3, 79}, "ab"},
        {"controls without a function show nothing",
         1,
         2,
         bytes({0x01, 0x02, 0x03, 0x05, 0x06, 0x10, 0x12, 0x14, 0x19, 0x1C, 0x1F}),
         {3, 2},
         "ab"},
        {"SUB shows nothing outside a sequence", 1, 2, "\x1a", {3, 2}, "ab"},
    };
    Terminal t;
    for (const Case& c : cases) {
        t.um().ansiMode = c.ansiMode;
        t.clearAt(3, 0);
        // The text goes out before the cursor is placed, so that a control which only moves the
        // cursor can be told from the form feed that also clears the row.
        t.send("ab");
        t.screen().setCursor(3, static_cast<uint8_t>(c.column));
        t.send(c.input);
        EXPECT_EQ(t.cursor(), c.cursor) << c.name;
        EXPECT_EQ(t.row(3), c.row3) << c.name;
    }
}

TEST(ParserControls, HostXonAndXoffCountOnlyWithXonXoffFlowControl) {
    for (const uint8_t flowControl : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
        Terminal t([&](UserMemory& um) { um.flowControl = flowControl; });
        // Only the value 1 makes the two characters act; 2 must behave like 0 here.
        const bool acts = flowControl == 1;
        t.send("\x13");
        EXPECT_EQ(t.serial().xoffReceived, acts) << "flowControl " << int(flowControl);
        // The X is in row 24, below the rows 0 to 23 that hold the text. It must appear and vanish
        // together with xoffReceived.
        EXPECT_EQ(t.rig().cellChar(24, 41), acts ? 'X' : ' ');
        t.send("\x11");
        EXPECT_FALSE(t.serial().xoffReceived);
        EXPECT_EQ(t.rig().cellChar(24, 41), ' ');
    }
}

TEST(ParserPrinterController, OnlyEsc4iEndsItAndNothingIsShownMeanwhile) {
    struct Case {
        const char* name;
        std::string input;
        std::string shown;
        bool stillOn;
    };
    // While the controller is on, the parser looks for nothing but ESC [ 4 i. In the third case
    // the second ESC breaks the match begun by the first, so the [4i after it is ordinary printer
    // data and the mode stays on.
    const Case cases[] = {
        {"ESC [ 4 i ends it", "AB\x1b[5iC\x1b[4iD", "D", false},
        {"a near miss goes to the printer", "\x1b[4xy\x1b[2J", "", true},
        {"a second ESC is a mismatch, not a new start", "\x1b\x1b[4iZ", "", true},
        {"CAN and SUB have no meaning here", "\x1b\x18[4i\x1b\x1a", "", true},
        {"9Bh opens it like ESC", "\x9b[4iD", "D", false},
    };
    Terminal t;
    t.rig().printer(0);  // a printer that takes what the controller passes on
    for (const Case& c : cases) {
        t.clearAt(1, 0);
        // The flag is set directly, so the case starts inside the mode without a CSI 5 i of its
        // own; the one in the first input is data for the printer.
        t.program().modes().printerController = true;
        t.send(c.input);
        EXPECT_EQ(t.row(1), c.shown) << c.name;
        EXPECT_EQ(t.program().modes().printerController, c.stillOn) << c.name;
        // Only the row is compared, since a D shown after the end sequence moves the column.
        EXPECT_EQ(t.cursor().first, 1) << c.name;
        if (c.stillOn) t.send("\x1b[4i");  // leave the next case a clean state
    }
    // The end sequence split across three arrivals.
    t.clearAt(1, 0);
    t.program().modes().printerController = true;
    t.send("\x1b[");
    t.send("4");
    // The text follows the final i in the same send, so the mode must end exactly at that
    // character: one later and the o would be missing from the row.
    t.send("iok");
    EXPECT_FALSE(t.program().modes().printerController);
    EXPECT_EQ(t.row(1), "ok");
}

TEST(ParserHostText, StoresSevenBitTextUntilTheNextEsc) {
    Terminal t;
    TerminalModes& modes = t.program().modes();
    // The buffer holds the capacity in byte 0, the length in byte 1 and the text from byte 2. The
    // length alone marks the end, so older text behind it is not seen.
    auto loaded = [&] {
        return std::string(modes.HostTextBuffer.begin() + 2,
                           modes.HostTextBuffer.begin() + 2 + modes.HostTextBuffer[1]);
    };
    auto startLoading = [&] {  // as CSI ? 24 h does
        modes.HostTextBuffer[1] = 0;
        t.parser().enterHostText();
    };

    // Starting in column 3 shows that the stored CR is not executed as well; otherwise Z would
    // appear in column 0.
    t.clearAt(5, 3);
    startLoading();
    // C1h without bit 7 is 41h, the letter A. The ESC is both stored and taken as the start of a
    // sequence: [w is consumed without a trace and Z is the first character shown.
    t.send("name.txt\r\xc1\x1b[wZ");
    EXPECT_EQ(loaded(), "name.txt\rA\x1b") << "controls are stored, bit 7 cleared";
    EXPECT_EQ(modes.HostTextBuffer[0], 80) << "the capacity byte stays";
    EXPECT_EQ(t.row(5), "   Z") << "nothing shown and nothing executed while loading";

    t.clearAt(5, 0);
    startLoading();
    // The 20 characters past the limit are dropped, and the ESC finds no room either, so it is
    // absent from the stored text although it still ends the loading.
    t.send(std::string(100, 'a') + "\x1b[wZ");
    EXPECT_EQ(loaded(), std::string(80, 'a')) << "80 at most; ESC still ends the loading";
    EXPECT_EQ(t.row(5), "Z");
}

}  // namespace
}  // namespace orvex::test
