// What the host can ask of the terminal: the answerback, the identification and status
// reports, the private modes 21 to 29, host text, and key and macro programming.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/user_memory.h"
#include "macros/macro_table.h"
#include "vt/key_strings.h"
#include "vt/reports.h"
#include "vt_fixture.h"

namespace orvex::test {
namespace {

using SettingsChange = std::function<void(UserMemory&)>;

// A booted terminal with a ready printer that has sent nothing yet.
struct Booted {
    explicit Booted(const SettingsChange& change = {}, RigOptions options = {})
        : t(change, std::move(options)) {
        // Asking the rig for the printer is what connects it: Rig::printer stores the scripted
        // printer in the host's slot and also returns it. The returned reference is not needed
        // here.
        t.rig().printer(0);  // attached
        // Drops whatever was sent up to now, so the first reply or press returns just the bytes
        // that its own input caused.
        t.rig().takeSent();
    }
    // Long enough for the tones that some sequences sound.
    std::string reply(const std::string& input) {
        // Feeds the bytes to the first line, runs one second of virtual time and takes what was
        // sent. Taking empties the record, so two calls never return the same bytes. Tests that
        // only want the change of state ignore the result.
        t.rig().receive(input);
        t.run(1.0);
        return t.rig().takeSent();
    }
    // Takes a BIOS key code, with the scan code in the high byte and the character in the low
    // byte. As in reply, the sent bytes are taken and so removed from the record.
    std::string press(uint16_t key) {
        t.rig().key(key);
        t.run();
        return t.rig().takeSent();
    }
    // These are references into the running program, so a test can plant a value as well as read
    // one.
    TerminalModes& modes() { return t.program().modes(); }
    Reports& reports() { return t.program().reports(); }
    Terminal t;
};

// Fills the whole field with the delimiter first, so a short text ends at the slash right after
// it: "hello" is stored as hello/ and slashes up to the end. The copy takes its length from the
// text alone, so the text must not be longer than the field.
void setAnswerback(UserMemory& um, const std::string& text) {
    um.answerbackDelimiter = '/';
    std::fill(std::begin(um.answerbackText), std::end(um.answerbackText), uint8_t{'/'});
    std::copy(text.begin(), text.end(), um.answerbackText);
}

TEST(ReportsReplies, EachRequestGetsItsExactReply) {
    const struct {
        const char* name;
        std::string input;
        // The lineSettings cases follow the bit fields of the BIOS serial set-up byte. 0xA3 is 101
        // 00 0 11: 2400, no parity, 8 bits. 0xFA is 111 11 0 10: 9600, even, 7 bits. In the reply
        // the first number is 2 after request 0 and 3 after request 1, then come parity (1 none, 4
        // odd, 5 even) and bits (1 for 8, 2 for 7).
        std::string reply;
        // Left empty, the case runs with the settings a Terminal has by default.
        SettingsChange settings = {};
    } cases[] = {
        {"DA as a VT102", "\x1b[c", "\x1b[?6c"},
        {"DA with parameter 0", "\x1b[0c", "\x1b[?6c"},
        {"DA as a VT100", "\x1b[c", "\x1b[?1;2c", [](UserMemory& um) { um.terminalType = 1; }},
        {"DA in ANSI.SYS mode", "\x1b[c", "\x1b[?6c", [](UserMemory& um) { um.ansiMode = 2; }},
        {"DA with another first parameter", "\x1b[1c", ""},
        {"DECID", "\x1bZ", "\x1b[?6c"},
        {"DECID as a VT100", "\x1bZ", "\x1b[?1;2c", [](UserMemory& um) { um.terminalType = 1; }},
        {"VT52 identify", "\x1bZ", "\x1b/Z", [](UserMemory& um) { um.ansiMode = 0; }},
        {"no DA in VT52 mode", "\x1b[c", "", [](UserMemory& um) { um.ansiMode = 0; }},
        {"DSR status", "\x1b[5n", "\x1b[0n"},
        {"the printer status goes to the printer's report", "\x1b[?15n", "\x1b[?10n"},
        {"DSR: only the first parameter counts", "\x1b[7;5n", ""},
        {"cursor position at the home position", "\x1b[H\x1b[6n", "\x1b[1;1R"},
        {"cursor position at the bottom right", "\x1b[24;80H\x1b[6n", "\x1b[24;80R"},
        {"cursor position is absolute in origin mode", "\x1b[6;11r\x1b[?6h\x1b[H\x1b[6n",
         "\x1b[6;1R"},
        {"the private status report needs private escapes", "\x1b[?10n", "",
         [](UserMemory& um) { um.privateEscapes = 0; }},
        {"DECTST with XON/XOFF sends XON first", "\x1b[2;1y", "\x11\x1b[0n",
         [](UserMemory& um) { um.flowControl = 1; }},
        {"DECTST without flow control", "\x1b[y", "\x1b[0n",
         [](UserMemory& um) { um.flowControl = 0; }},
        {"DECREQTPARM 0: 2400, no parity, 8 bits", "\x1b[x", "\x1b[2;1;1;88;88;1;x",
         [](UserMemory& um) { um.lineSettings = 0xA3; }},
        {"DECREQTPARM 1: 9600, even, 7 bits", "\x1b[1x", "\x1b[3;5;2;112;112;1;x",
         [](UserMemory& um) { um.lineSettings = 0xFA; }},
        {"DECREQTPARM: 19.2, odd, 8 bits", "\x1b[x", "\x1b[2;4;1;32;32;1;x",
         [](UserMemory& um) { um.lineSettings = 0x2B; }},
        {"DECREQTPARM: port left as found", "\x1b[x", "\x1b[2;1;1;16;16;1;x",
         [](UserMemory& um) { um.lineSettings = 0x03; }},
        {"DECREQTPARM 2 gets nothing", "\x1b[2x", ""},
        {"ENQ sends the answerback up to its delimiter", "\x05", "hello",
         [](UserMemory& um) { setAnswerback(um, "hello"); }},
        {"an answerback that starts with the delimiter sends nothing", "\x05", "",
         [](UserMemory& um) { setAnswerback(um, ""); }},
        {"a full answerback sends 20 characters", "\x05", "abcdefghijklmnopqrst",
         [](UserMemory& um) { setAnswerback(um, "abcdefghijklmnopqrstu"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh boot for each case keeps settings, margins and origin mode of one case out of
        // the next.
        Booted b(c.settings);
        EXPECT_EQ(b.reply(c.input), c.reply);
    }
}

// Looks at the flag instead of the reply: request 0 permits unsolicited reports and request 1
// withdraws the permission, so the order of the two calls matters. Starting with 1 would not show
// that anything was cleared.
TEST(ReportsReplies, RequestParametersSetsAndClearsUnsolicitedReports) {
    Booted b;
    b.reply("\x1b[0x");
    EXPECT_EQ(b.reports().unsolicitedReports, 1);
    b.reply("\x1b[1x");
    EXPECT_EQ(b.reports().unsolicitedReports, 0);
}

TEST(ReportsReplies, KeysSendTheirReports) {
    Booted b([](UserMemory& um) { setAnswerback(um, "id"); });
    EXPECT_EQ(b.press(0x1100), "\x1b[0n") << "ALT-W";
    EXPECT_EQ(b.press(0x3000), "id") << "ALT-B";
    // ALT-U answers with the parameters the last sequence left behind.
    b.reply("\x1b[2J");
    EXPECT_EQ(b.press(0x1600), "") << "ALT-U after a sequence with parameter 2";
    // CSI H carries no number, which counts as 0, and the identification answers a 0. The 2 that
    // CSI 2 J left behind is refused, just as the 1 of CSI 1 c is.
    b.reply("\x1b[H");
    EXPECT_EQ(b.press(0x1600), "\x1b[?6c") << "ALT-U after one with parameter 0";
}

TEST(ReportsStatus, PrivateStatusReportReportsAndClearsTheLastCode) {
    Booted b;
    b.reply("\x1b[0;11p");  // macro number 11: code 1
    EXPECT_EQ(b.modes().lastStatusCode, 1);
    EXPECT_EQ(b.reply("\x1b[?10n"), "\x1b[?1;0n");
    // The first report has already reset the code, so asking again at once gives 0;0.
    EXPECT_EQ(b.reply("\x1b[?10n"), "\x1b[?0;0n");

    // Planted directly, so the format of the report can be tested without a failure that yields
    // these numbers. The 201 needs all three digits and the 7 must not be padded.
    b.modes().lastStatusCode = 201;
    b.modes().lastStatusDetail = 7;
    EXPECT_EQ(b.reply("\x1b[?10n"), "\x1b[?201;7n") << "three digits, no leading zeros";
}

// Copies the whole stored field, with its CAN and the blanks behind it, so a comparison with
// padded also covers the bytes after the text. The index counts from 0 while the host counts from
// 1: ALT-F3 is macro 3 for the host and index 2 here.
std::string definition(Booted& b, int n) {
    const auto& d = b.t.program().macroTable[static_cast<size_t>(n)].definition;
    return std::string(d.begin(), d.end());
}

// Builds the stored form of a definition: the text, a CAN (18h) that ends it, and blanks up to 50
// bytes. It holds for texts of up to 49 characters; with 50 the resize would cut the CAN off. An
// empty text gives a CAN and 49 blanks, which is also how a cleared macro looks.
std::string padded(const std::string& text) {
    std::string d = text + "\x18";
    d.resize(50, ' ');
    return d;
}

TEST(ReportsProgramming, MacroDefinitions) {
    const std::string old = padded("old");
    const struct {
        const char* name;
        // The opening quote is searched for only in the first ten characters after ESC. In
        // [0;3;0000" the bracket is the first character, the last zero the ninth and the quote the
        // tenth, so it is found. One more zero makes it the eleventh, and the sequence counts as
        // one without a text.
        std::string input;
        // In these cases 0 means stored, 1 a macro number that does not exist, 2 no opening quote
        // and 3 no closing quote in time. Codes 1 and 2 leave the old definition alone, but 3 does
        // not: the 50 characters read so far have replaced it, without a CAN. A sequence without
        // parameters has macro number 0 and so gets code 1.
        uint8_t code;
        std::string definition;  // of ALT-F3 afterwards; it was "old"
        uint8_t privateEscapes = 1;
    } cases[] = {
        {"a text replaces the definition", "\x1b[0;3\"hi there\"p", 0, padded("hi there")},
        {"private escapes disabled do not matter", "\x1b[0;3\"hi\"p", 0, padded("hi"), 0},
        {"the empty text", "\x1b[0;3\"\"p", 0, padded("")},
        {"49 characters fit with the CAN", "\x1b[0;3\"" + std::string(49, 'x') + "\"p", 0,
         std::string(49, 'x') + "\x18"},
        {"50 characters have no closing quote within 50",
         "\x1b[0;3\"" + std::string(50, 'y') + "\"p", 3, std::string(50, 'y')},
        {"p4 clears the definition", "\x1b[0;3;0;1p", 0, padded("")},
        {"a quote as the tenth character after ESC", "\x1b[0;3;0000\"q\"p", 0, padded("q")},
        {"a quote as the eleventh is not found", "\x1b[0;3;00000\"q\"p", 2, old},
        {"no text", "\x1b[0;3p", 2, old},
        {"macro number 0", "\x1b[0;0\"q\"p", 1, old},
        {"macro number 11", "\x1b[0;11\"q\"p", 1, old},
        {"ESC p has no parameters", "\x1bp", 1, old},
        {"CSI ! p is the sequence without parameters", "\x1b[!p", 1, old},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Booted b([&](UserMemory& um) { um.privateEscapes = c.privateEscapes; });
        // Gives ALT-F3 a known text first, with the private escapes of the case already in force.
        // If this fails, the assertion ends the whole test, since the comparisons below would mean
        // nothing.
        b.reply("\x1b[0;3\"old\"p");
        ASSERT_EQ(definition(b, 2), old);
        // No case expects 0xFF, so a 0 found afterwards was written by the sequence under test and
        // is not left over from the definition of "old".
        b.modes().lastStatusCode = 0xFF;
        EXPECT_EQ(b.reply(c.input), "") << "nothing is sent";
        EXPECT_EQ(b.modes().lastStatusCode, c.code);
        EXPECT_EQ(definition(b, 2), c.definition);
        // Index 1 is ALT-F2, which nothing here programs, so it must still hold a lone CAN and
        // blanks.
        EXPECT_EQ(definition(b, 1), padded("")) << "its neighbour is untouched";
    }
}

// Function keys have no character, so the low byte is zero. The scan codes 3Bh and 3Ch are 59 and
// 60 in decimal, the numbers by which the key definitions below name F1 and F2.
constexpr uint16_t f1 = 0x3B00;
constexpr uint16_t f2 = 0x3C00;

TEST(ReportsProgramming, KeyDefinitions) {
    const struct {
        const char* name;
        // The first parameter picks the key table and the second the scan code of the key: 1;59 is
        // F1 in AnsiKeys. The sequence with 8;133 breaks both limits and gets 4 instead of 5,
        // which fixes the order of the two tests.
        std::string input;
        // Key definitions have codes of their own: 4 for the key code, 5 for the table, 9 for a
        // missing text and 10 for a missing closing quote, where macros use 2 and 3 for the last
        // two.
        uint8_t code;
        bool redefined;  // F1 then sends "new"
    } cases[] = {
        {"a key of AnsiKeys", "\x1b[1;59\"new\"p", 0, true},
        {"a quote as the tenth character after ESC", "\x1b[1;59;000\"new\"p", 0, true},
        {"a key code above 132", "\x1b[1;133\"new\"p", 4, false},
        {"a table above 7", "\x1b[8;59\"new\"p", 5, false},
        {"the key code is tested before the table", "\x1b[8;133\"new\"p", 4, false},
        {"no text", "\x1b[1;59p", 9, false},
        {"no closing quote within 50", "\x1b[1;59\"" + std::string(50, 'z') + "\"p", 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Booted b;
        // What F1 sends by default is read by pressing it. It must differ from "new", or a refused
        // definition could not be told from an accepted one.
        const std::string before = b.press(f1);
        ASSERT_NE(before, "new");
        b.reply(c.input);
        EXPECT_EQ(b.modes().lastStatusCode, c.code);
        // A refusal has to leave the key as it was, also when the closing quote is missing; a
        // macro definition is overwritten in that case.
        EXPECT_EQ(b.press(f1), c.redefined ? "new" : before);
    }
}

TEST(ReportsProgramming, KeyTextUnderscoresBecomeEscAndPrivateEscapesDoNotMatter) {
    Booted b([](UserMemory& um) {
        um.privateEscapes = 0;
        um.ansiMode = 0;  // VT52: the Vt52Keys table is in force
    });
    // Table 2 is Vt52Keys, the table that VT52 mode puts in force, so pressing F1 shows the new
    // text. Both underscores turn into ESC, the leading and the trailing one.
    b.reply("\x1b[2;59\"_Hx_\"p");
    EXPECT_EQ(b.modes().lastStatusCode, 0);
    EXPECT_EQ(b.press(f1), "\x1bHx\x1b");
    // Two quotes with nothing between them are a valid empty text, unlike a sequence without
    // quotes, which gets code 9.
    b.reply("\x1b[2;60\"\"p");
    EXPECT_EQ(b.press(f2), "") << "an empty definition sends nothing";
}

// The pool only grows: defining F1 again takes new space and does not give back the old text. That
// is why twenty definitions of one and the same key are enough to fill it.
TEST(ReportsProgramming, AFullPoolRefusesDefinitionsAndKeepsWhatWasCopied) {
    Booted b;
    const std::string text49(49, 'k');
    // Twenty definitions of 49 characters and their NULs fill 1000 of the 1024 bytes.
    for (int i = 0; i < 20; ++i) b.reply("\x1b[1;59\"" + text49 + "\"p");
    ASSERT_EQ(b.modes().lastStatusCode, 0);
    EXPECT_EQ(b.reports().keyDefinitionPool.used, 1000);

    // 24 of these 30 characters fit; the NUL does not.
    b.reply("\x1b[1;60\"" + std::string(30, 'm') + "\"p");
    EXPECT_EQ(b.modes().lastStatusCode, 8);
    // The 24 characters that fitted stay counted although the definition failed: 1000 + 24 = 1024.
    // The refused definition has therefore filled the pool itself, which the last check relies on.
    EXPECT_EQ(b.reports().keyDefinitionPool.used, 1024);
    EXPECT_EQ(b.press(f1), text49) << "the earlier definitions stay";
    EXPECT_NE(b.press(f2).substr(0, 1), "m") << "F2 is not redefined";

    // A full pool is tested before everything else.
    b.reply("\x1b[9;200\"a\"p");
    // Key code 200 is above 132 and would get code 4 in a pool with room, so the 8 shows that the
    // space is tested first.
    EXPECT_EQ(b.modes().lastStatusCode, 8);
}

TEST(ReportsProgramming, AnExactlyFullPoolStillTakesTheLastDefinition) {
    Booted b;
    for (int i = 0; i < 20; ++i) b.reply("\x1b[1;59\"" + std::string(49, 'k') + "\"p");
    b.reply("\x1b[1;60\"" + std::string(23, 'm') + "\"p");  // 23 + NUL: the last 24 bytes
    // The limit is inclusive: 1000 + 23 + 1 = 1024 is accepted, and F2 sends its complete text.
    EXPECT_EQ(b.modes().lastStatusCode, 0);
    EXPECT_EQ(b.press(f2), std::string(23, 'm'));
    // An empty text needs no more than its NUL, and even that is refused once no byte is left.
    b.reply("\x1b[1;61\"\"p");
    EXPECT_EQ(b.modes().lastStatusCode, 8);
}

// The scan codes 65h and 2Eh are 101 and 46 in decimal, the key numbers in the sequences below.
constexpr uint16_t ctrlF8 = 0x6500;
constexpr uint16_t altC = 0x2E00;

TEST(ReportsProgramming, TheExitKeysCannotBeRedefined) {
    const struct {
        const char* name;
        std::string input;
    } cases[] = {
        {"CTRL-F8 in AnsiKeys", "\x1b[1;101\"x\"p"},
        {"ALT-C in AnsiKeys", "\x1b[1;46\"x\"p"},
        {"CTRL-F8 in UnixEmacsKeys", "\x1b[7;101\"x\"p"},
        {"ALT-C in Vt52Keys", "\x1b[2;46\"x\"p"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Booted b;
        b.reply(c.input);
        // An exit key gets the same code as a key that does not exist. The cases cover three
        // different tables, because a definition can name a table other than the one in force.
        EXPECT_EQ(b.modes().lastStatusCode, Reports::badKeyCode);
        EXPECT_EQ(b.reports().keyDefinitionPool.used, 0) << "nothing was stored";
    }
    for (const uint16_t key : {ctrlF8, altC}) {
        SCOPED_TRACE(key);
        // Each key needs its own terminal: pressing it ends the program, and the rig does not
        // resume a program that has ended.
        Booted b;
        // Both definitions are tried before either key is pressed, so each key must withstand the
        // attempt on itself and on the other one.
        b.reply("\x1b[1;101\"x\"p\x1b[1;46\"x\"p");
        EXPECT_EQ(b.press(key), "");
        EXPECT_TRUE(b.t.rig().exited()) << "the key still ends the program";
    }
}

// A user who reaches untrusted hosts refuses host programming in the environment: the
// private escapes then act as with "Private Escapes" disabled, and key and macro programming
// change nothing, with the codes of a key and a macro that do not exist.
TEST(ReportsProgramming, RefusedHostProgrammingChangesNothing) {
    const struct {
        const char* name;
        std::string input;
        std::string sent;
        int code;              // lastStatusCode afterwards, which starts at 0xFF; -1: not looked at
        uint8_t autoWrap = 0;  // it starts off
    } cases[] = {
        {"a key definition", "\x1b[1;59\"new\"p", "", Reports::badKeyCode},
        {"a macro definition", "\x1b[0;3\"hi\"p", "", Reports::badMacroNumber},
        {"clearing a macro", "\x1b[0;3;0;1p", "", Reports::badMacroNumber},
        {"23 h sends no CR, the rest acts", "\x1b[?23;7h", "", -1, 1},
        {"22 l does not toggle", "\x1b[?22l", "", -1},
        {"no private status report", "\x1b[?10n", "", -1},
        {"26 h does not end the program", "\x1b[?26h", "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RigOptions options;
        // The refusal comes from the environment alone. The settings below leave private escapes
        // enabled, so nothing else can account for the missing effects.
        options.environment = {"ORVEX_HOST_PROGRAMMING=OFF"};
        Booted b(
            [](UserMemory& um) {
                um.privateEscapes = 1;
                // Wrap starts off so that the 7 in CSI ? 23;7 h has a visible effect: 23 is
                // skipped without its CR, and the 7 behind it still turns wrap on.
                um.autoWrap = 0;
            },
            options);
        b.reply("\x1b[0;3;0;1p");  // refused too: ALT-F3's definition stays the default
        const std::string macroBefore = definition(b, 2);
        // What F1 sends and the macro's definition are recorded before the case runs, so the
        // checks need not know the default texts.
        const std::string f1Before = b.press(f1);
        b.modes().lastStatusCode = 0xFF;
        EXPECT_EQ(b.reply(c.input), c.sent);
        // The private modes in the table are not programming requests, so their cases make no
        // statement about the code.
        if (c.code >= 0) {
            EXPECT_EQ(b.modes().lastStatusCode, c.code);
        }
        EXPECT_FALSE(b.t.rig().exited());
        EXPECT_EQ(b.press(f1), f1Before);
        EXPECT_EQ(definition(b, 2), macroBefore);
        const UserMemory& um = b.t.um();
        // CSI ? 22 l would have toggled this to 1.
        EXPECT_EQ(um.keepNulDel, 0);
        EXPECT_EQ(um.privateEscapes, 1) << "the stored option is left as it was";
        EXPECT_EQ(um.autoWrap, c.autoWrap);
    }
}

// The buffer is laid out like that of the DOS buffered input call: byte 0 holds the capacity, byte
// 1 the number of characters without the CR, and the text starts at byte 2.
std::string hostText(TerminalModes& modes) {
    const auto& buffer = modes.HostTextBuffer;
    return std::string(buffer.begin() + 2, buffer.begin() + 2 + buffer[1]);
}

TEST(ReportsHostText, LoadingEndsInADosInputLine) {
    const struct {
        const char* name;
        std::string text;  // between CSI ? 24 h and CSI ? 24 l
        std::string loaded;
    } cases[] = {
        {"a file name with its CR", "TRANSFER.TXT\r", "TRANSFER.TXT"},
        {"a text without CR", "abc", "abc"},
        {"only the last CR goes", "a\r\r", "a\r"},
        {"one character", "x", "x"},
        {"nothing", "", ""},
        {"a CR alone", "\r", ""},
        {"79 characters remain of a long text", std::string(100, 'a'), std::string(79, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Booted b;
        b.t.clearAt(3, 0);
        // The Z is sent right behind the closing sequence. It must be the only thing on row 3, so
        // a character of the text that leaked to the screen would show beside it.
        b.t.send("\x1b[?24h" + c.text + "\x1b[?24lZ");
        TerminalModes& modes = b.modes();
        EXPECT_TRUE(modes.hostTextReady);
        EXPECT_EQ(hostText(modes), c.loaded);
        // The CR after the text is there even if the host sent none, and byte 1 does not count it.
        // For "abc" byte 1 is 3 and the CR is at index 5.
        EXPECT_EQ(modes.HostTextBuffer[2 + modes.HostTextBuffer[1]], '\r');
        // The capacity includes the CR, which is why a text of 100 characters is cut to 79.
        EXPECT_EQ(modes.HostTextBuffer[0], 80);
        EXPECT_EQ(b.t.row(3), "Z") << "the text is not shown; the parser is back in ground";
    }
}

TEST(ReportsHostText, ASecondLoadingReplacesTheFirst) {
    Booted b;
    b.t.send("\x1b[?24hlonger name\r\x1b[?24l");
    // This text is shorter than the first, so a length or a tail left over from "longer name"
    // would show. The 23 behind the 24 must still be carried out, and it turns the display of
    // controls on.
    b.t.send("\x1b[?24hshort\x1b[?24;23l");
    EXPECT_EQ(hostText(b.modes()), "short");
    EXPECT_EQ(b.t.um().displayControls, 1) << "the parameter after 24 l is processed";
}

// The defaults describe a terminal on which the sequence changed nothing, so a case names its
// outcome only as far as the last field that differs. The fields are filled by position: a new one
// belongs at the end, or the existing cases shift.
struct ModeOutcome {
    std::string sent;
    uint8_t keepNulDel = 0;
    uint8_t displayControls = 0;
    uint8_t editorSupport = 0;
    uint8_t operatingSystem = 1;
    uint8_t autoWrap = 1;
    std::string printed = "";
};

TEST(ReportsPrivateModes, ActionsAndWhetherTheSequenceGoesOn) {
    const struct {
        const char* name;
        // With 0 the modes 21 to 29 are skipped and later parameters still act. With 1 they work.
        // With 2 they work except for 25, which does nothing but still ends the sequence: in CSI ?
        // 23;25;23 h only the first 23 sends its CR.
        uint8_t privateEscapes;
        std::string input;
        ModeOutcome outcome;
    } cases[] = {
        {"23 h sends CR and the next parameter follows", 1, "\x1b[?23;23h", {"\r\r"}},
        {"22 l toggles keepNulDel and ends the sequence", 1, "\x1b[?22;23l", {"", 1}},
        {"22 l twice", 1, "\x1b[?22l\x1b[?22l", {"", 0}},
        {"23 l toggles the display of controls and ends", 1, "\x1b[?23;22l", {"", 0, 1}},
        {"28 and 29 set the editor and system, then go on",
         1,
         "\x1b[?28;29;23h",
         {"\r", 0, 0, 1, 1}},
        {"28 l and 29 l", 1, "\x1b[?28;29l", {"", 0, 0, 0, 0}},
        {"disabled: 21 to 29 are skipped and the rest acts",
         0,
         "\x1b[?23;22;7l",
         {"", 0, 0, 0, 1, 0}},
        {"disabled: 23 h sends nothing", 0, "\x1b[?23h", {""}},
        {"WP bug: 25 is ignored and ends the sequence", 2, "\x1b[?23;25;23h", {"\r"}},
        {"25 l feeds the form and ends the sequence", 1, "\x1b[?25;22l", {"", 0, 0, 0, 1, 1, "\f"}},
        {"WP bug: 25 l is ignored and ends it too", 2, "\x1b[?25;22l", {""}},
        {"WP bug: other numbers work", 2, "\x1b[?22l", {"", 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Booted b([&](UserMemory& um) {
            um.privateEscapes = c.privateEscapes;
            // The system and editor settings are pinned to the defaults of ModeOutcome, so a case
            // that does not mention them checks that they stay unchanged.
            um.operatingSystem = 1;
            um.editorSupport = 0;
        });
        EXPECT_EQ(b.reply(c.input), c.outcome.sent);
        const UserMemory& um = b.t.um();
        EXPECT_EQ(um.keepNulDel, c.outcome.keepNulDel);
        EXPECT_EQ(um.displayControls, c.outcome.displayControls);
        EXPECT_EQ(um.editorSupport, c.outcome.editorSupport);
        EXPECT_EQ(um.operatingSystem, c.outcome.operatingSystem);
        EXPECT_EQ(um.autoWrap, c.outcome.autoWrap);
        // The form feed of 25 l goes to the printer that Booted attached, not to the line, so it
        // is looked for here and not in the reply.
        EXPECT_EQ(b.t.rig().printer().out, c.outcome.printed);
    }
}

TEST(ReportsPrivateModes, DisplayOfControlsForcesWrapAndRestoresIt) {
    Booted b([](UserMemory& um) { um.autoWrap = 0; });
    const int tones = b.t.tones();
    b.reply("\x1b[?23l");
    EXPECT_EQ(b.t.um().displayControls, 1);
    EXPECT_EQ(b.t.um().autoWrap, 1);
    EXPECT_EQ(b.t.tones(), tones + 1) << "with a tone";
    // Controls now show, ESC included, so only ALT-N can toggle back.
    b.press(0x3100);
    EXPECT_EQ(b.t.um().displayControls, 0);
    // Wrap returns to the value it had before, which was off here. Simply leaving it on would fail
    // this check.
    EXPECT_EQ(b.t.um().autoWrap, 0);
}

TEST(ReportsPrivateModes, TwentySixHEndsTheProgramUnlessDisabled) {
    // The run with private escapes disabled is the control: the program must survive the same
    // bytes that end it in the second run.
    for (const uint8_t escapes : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(escapes);
        Booted b([&](UserMemory& um) { um.privateEscapes = escapes; });
        b.t.send("\x1b[?26h");
        EXPECT_EQ(b.t.rig().exited(), escapes == 1);
    }
}

TEST(ReportsPrivateModes, KeyTableIsChosenAgain) {
    // In application keypad mode the table follows operatingSystem and editorSupport.
    Booted b([](UserMemory& um) {
        um.operatingSystem = 1;
        um.editorSupport = 0;
    });
    b.reply("\x1b=");
    // The table in force is remembered and compared, not named. 29 l must move away from it and 29
    // h must bring it back, both without another ESC =, so the mode change itself has to choose
    // the table again.
    const auto vmsEdt = b.t.program().keyStrings().activeTable();
    b.reply("\x1b[?29l");
    EXPECT_NE(b.t.program().keyStrings().activeTable(), vmsEdt);
    b.reply("\x1b[?29h");
    EXPECT_EQ(b.t.program().keyStrings().activeTable(), vmsEdt);
}

}  // namespace
}  // namespace orvex::test
