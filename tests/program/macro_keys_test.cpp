// The macro keys through the whole program: macro.dat at start-up, ALT-F1..ALT-F10 on the
// line, the host's macro programming, and every key of the macro editor.
#include "macros/macro_keys.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/key_codes.h"
#include "core/startup.h"
#include "program/core_test_support.h"

namespace orvex::test {
namespace {

using namespace std::string_literals;

// A key is one 16-bit word in the BIOS form, scan code in the high byte and character in the low
// one. ENTER and CTRL-ENTER share scan code 1Ch and differ only in the character, 0Dh against 0Ah,
// so the whole word has to be compared.
constexpr uint16_t escKey = 0x011B;
constexpr uint16_t enterKey = 0x1C0D;
constexpr uint16_t ctrlEnterKey = 0x1C0A;
constexpr uint16_t tabKey = 0x0F09;
constexpr uint16_t key(uint8_t code) {
    return KeyCode::biosKey(code);
}
// Counts from 1, so altF(1) is altF1 itself and altF(10) lies nine codes above it. This relies on
// the ten codes being consecutive, and n outside 1..10 would yield some other key.
constexpr uint16_t altF(int n) {  // ALT-F1 .. ALT-F10
    return key(static_cast<uint8_t>(KeyCode::altF1 + n - 1));
}
constexpr uint16_t altO = key(KeyCode::altO);
constexpr uint16_t f1 = key(KeyCode::f1);
constexpr uint16_t f2 = key(0x3C);
constexpr uint16_t f3 = key(KeyCode::f3);
constexpr uint16_t f4 = key(KeyCode::f4);
constexpr uint16_t up = key(KeyCode::up);
constexpr uint16_t down = key(KeyCode::down);
constexpr uint16_t left = key(KeyCode::left);
constexpr uint16_t right = key(KeyCode::right);
constexpr uint16_t home = key(KeyCode::home);
constexpr uint16_t end = key(KeyCode::end);
constexpr uint16_t ins = key(KeyCode::ins);
constexpr uint16_t del = key(KeyCode::del);
constexpr uint16_t altH = key(KeyCode::altH);

// Beeps are told from other tones by pitch: the tests accept a tone within 5 Hz of this value.
constexpr double errorBeepHz = 440.0;

// One line of macro.dat as the file holds it: the label, the definition padded with spaces to
// 50 characters, CR LF.
std::string macroLine(int n, const std::string& definition) {
    // Label 20 + definition 50 + CR LF 2 makes 72 bytes a line, hence 720 for the ten lines. The
    // dashes fill whatever the name leaves: 14 after ALT-F1, 13 after ALT-F10.
    std::string label = "ALT-F" + std::to_string(n);
    label.resize(20, '-');
    std::string field = definition;
    // resize also cuts: a definition longer than 50 characters loses its tail, so the line length
    // holds whatever is passed in.
    field.resize(50, ' ');
    return label + field + "\r\n";
}

// A whole macro.dat: the given definitions, the others empty (CAN and spaces).
std::string macroFile(const std::vector<std::pair<int, std::string>>& definitions = {}) {
    // Lines come out in key order whatever the order of the pairs. If a number is given twice the
    // later pair wins, and a number outside 1..10 is dropped silently.
    std::string out;
    for (int n = 1; n <= 10; ++n) {
        // CAN (18h) ends a definition, so a line that starts with it sends nothing. A definition
        // passed in gets no CAN added: a test that wants an end must write it, as in "dir\x18".
        std::string d = "\x18";
        for (const auto& [k, text] : definitions)
            if (k == n) d = text;
        out += macroLine(n, d);
    }
    return out;
}

std::string asText(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// A program booted on a stored params.dat and, unless told otherwise, this macro.dat.
struct Macros {
    // The constructor only prepares the directory. The test calls rig.boot() itself, which leaves
    // it room to damage or remove files first. An empty string means no macro.dat at all; a file
    // of zero bytes has to be made with writeMacroFile afterwards.
    explicit Macros(const std::string& file = macroFile(), RigOptions options = {})
        : rig(withoutMacroFile(std::move(options))) {
        writeParams(rig);
        // A returning user's directory, so that start-up shows only macro.dat's message.
        std::filesystem::copy_file(
            std::filesystem::path(ORVEX_TESTS_DIR) / "program" / "golden" / "dialer.dat",
            rig.dataDir() / "dialer.dat");
        if (!file.empty()) writeMacroFile(file);
    }
    // Static because it runs in the initializer list, before rig exists. It switches off the rig's
    // own macro file whatever the caller's options say, so that the constructor's argument alone
    // decides whether there is one.
    static RigOptions withoutMacroFile(RigOptions options) {
        options.storedMacroFile = false;
        return options;
    }
    void writeMacroFile(const std::string& bytes) {
        writeFile(rig.dataDir() / "macro.dat", std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    std::string stored() { return asText(readFile(rig.dataDir() / "macro.dat")); }
    // A beep is a timed wait, which settle() would hand back in the middle of: each key is
    // given time.
    void press(uint16_t k) {
        rig.key(k);
        rig.runFor(0.5);
    }
    // Time grows with the length of the text, since a character may sound a beep: "XYZ" gets 0.5 +
    // 3 * 0.2 = 1.1 seconds.
    void type(const std::string& text) {
        rig.type(text);
        rig.runFor(0.5 + 0.2 * static_cast<double>(text.size()));
    }
    // Error beeps sounded while the keys are acted on.
    int beepsFor(const std::vector<uint16_t>& keys) {
        // Counts keys that beeped, not tones: a key adds at most one, however many tones it
        // starts. The tone count is taken before the key so that an earlier beep, still the last
        // tone heard, is not counted again.
        int beeps = 0;
        for (const uint16_t k : keys) {
            const int before = rig.toneCount();
            press(k);
            if (rig.toneCount() > before && std::abs(rig.lastToneHz() - errorBeepHz) < 5) ++beeps;
        }
        return beeps;
    }
    // Reads the table in the program's memory, where stored() reads the file; the tests compare
    // the two to tell a changed macro from a stored one. n counts from 1 and must be within 1..10.
    // The result has the full field, trailing spaces included.
    std::string definition(int n) {
        const auto& d = rig.program().macroTable[static_cast<std::size_t>(n - 1)].definition;
        return {d.begin(), d.end()};
    }
    // Rows 0 to 23 only. Row 24 is the status line, which the tests check separately.
    std::vector<std::string> emulatorRows() {
        std::vector<std::string> rows;
        for (int r = 0; r < 24; ++r) rows.push_back(rig.rowBytes(r));
        return rows;
    }

    Rig rig;
};

// ---- macro.dat at start-up. ----

// The file a first start writes, against the one checked in beside the tests.
TEST(MacroFile, AFirstStartCreatesTheCheckedInFileAndSaysSo) {
    const std::string golden = asText(
        readFile(std::filesystem::path(ORVEX_TESTS_DIR) / "program" / "golden" / "macro.dat"));
    // 10 lines of 72 bytes. Asserted first, so that a damaged reference file is reported as such
    // and not as a fault in what the program wrote.
    ASSERT_EQ(golden.size(), 720u);
    Macros m("");
    // The message is looked at early, then again after 1.2 more seconds, when it must still stand,
    // and after another 1.5, when the two seconds are over and the status line must have replaced
    // it.
    m.rig.boot(0.5);
    EXPECT_EQ(m.rig.rowText(24), "New Macro Key File Created");
    EXPECT_EQ(m.stored(), golden);
    EXPECT_NEAR(m.rig.lastToneHz(), errorBeepHz, 5) << "announced with the error beep";
    m.rig.runFor(1.2);
    EXPECT_EQ(m.rig.rowText(24), "New Macro Key File Created") << "shown for two seconds";
    m.rig.runFor(1.5);
    EXPECT_EQ(cells(m.rig, 24, 0, 20), "ON LINE  V10.1 ORVEX");
    EXPECT_FALSE(m.rig.exited());
    for (int n = 1; n <= 10; ++n) m.press(altF(n));
    EXPECT_EQ(m.rig.sent(), "") << "new macros send nothing";
}

TEST(MacroFile, AStoredFileIsTakenWholeLabelsIncluded) {
    std::string file = macroFile({{2, "dir\x18"}});
    // Six characters replace the six of "ALT-F1", so the file keeps its 720 bytes and the
    // definitions stay in their columns.
    file.replace(0, 6, "HELLO!");  // the labels are shown from the file
    Macros m(file);
    m.rig.boot();
    EXPECT_EQ(cells(m.rig, 24, 0, 20), "ON LINE  V10.1 ORVEX") << "no message";
    m.press(altF(2));
    EXPECT_EQ(m.rig.takeSent(), "dir");
    m.press(altO);
    EXPECT_EQ(m.rig.rowText(12).substr(0, 20), "HELLO!--------------");
    m.press(escKey);
    // By now a macro has been sent and the editor opened and left as well, so none of these may
    // write the file either.
    EXPECT_EQ(m.stored(), file) << "start-up only reads it";
}

TEST(MacroFile, StartUpFailuresShowTheirMessageForTwoSecondsAndEnd) {
    const struct {
        const char* name;
        std::function<void(Macros&)> prepare;
        const char* message;
    } cases[] = {
        {"one byte short", [](Macros& m) { m.writeMacroFile(macroFile().substr(1)); },
         "Macro Key File Access Error"},
        {"empty", [](Macros& m) { m.writeMacroFile(""s); }, "Macro Key File Access Error"},
        {"not a file",
         [](Macros& m) {
             // A directory under the file's name exists but cannot be read as a file, so this must
             // be reported as a failed open and not lead to a new file being made.
             std::filesystem::remove(m.rig.dataDir() / "macro.dat");
             std::filesystem::create_directory(m.rig.dataDir() / "macro.dat");
         },
         "Error While Opening Macro Key File"},
        {"cannot be made",
         [](Macros& m) {
             // A link to a folder that does not exist: opening it finds no file, as on a first
             // start, but creating one through the link fails too.
             std::filesystem::remove(m.rig.dataDir() / "macro.dat");
             std::filesystem::create_symlink(m.rig.root() / "no-such-folder" / "macro.dat",
                                             m.rig.dataDir() / "macro.dat");
         },
         "Disk Directory Full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh program for each case, because each one ends during start-up. It begins with a
        // good macro.dat, which prepare then spoils before the boot.
        Macros m;
        c.prepare(m);
        m.rig.boot(1.0);
        EXPECT_EQ(m.rig.rowText(24), c.message);
        EXPECT_FALSE(m.rig.exited());
        m.rig.runFor(1.5);
        EXPECT_TRUE(m.rig.exited());
        EXPECT_EQ(m.rig.exitCode(), ExitStatus::macrosUnusable);
    }
}

// Files may grow to 500 bytes at most: the kernel refuses a write beyond that as a full disk
// would (SIGXFSZ ignored so that the write fails instead of ending the process).
void fillTheDiskAt500Bytes() {
    // The limit holds for the whole process, and with the hard limit lowered too an ordinary
    // process cannot raise it again. Call this only in the child of an exit test, or later tests
    // in the same run could no longer write larger files.
    std::signal(SIGXFSZ, SIG_IGN);
    // A macro.dat of 720 bytes crosses this limit midway. The system may accept the first 500
    // bytes before it refuses the rest, so a store that does not clean up after itself leaves a
    // piece behind for the tests to find.
    const rlimit limit{500, 500};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// The rig is made here and booted in the child process, which ends without tidying up.
TEST(MacroFile, AFullDiskAtTheFirstStartLeavesNoPieceOfAFile) {
    Macros m("");
    auto firstStart = [&] {
        fillTheDiskAt500Bytes();
        m.rig.boot(1.0);
        const std::string shown = m.rig.rowText(24);
        m.rig.runFor(2.0);
        // EXPECT_EXIT below takes any output, its pattern being empty. The text is there for the
        // failure report, where the child's screen could not be seen otherwise. stderr is
        // unbuffered, so it gets out although _Exit flushes nothing.
        std::fprintf(stderr, "shown '%s', exited %d\n", shown.c_str(), m.rig.exited());
        const bool expected = shown == "Disk Full While Writing Macro Key File" && m.rig.exited() &&
                              m.rig.exitCode() == ExitStatus::macrosUnusable;
        // The child can hand its verdict back only as an exit status, since gtest expectations
        // failing in it would not reach the parent. _Exit also skips destructors, so the directory
        // is still there for the check that follows.
        std::_Exit(expected ? 0 : 1);
    };
    EXPECT_EXIT(firstStart(), ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(std::filesystem::exists(m.rig.dataDir() / "macro.dat"))
        << "the next start creates it afresh";
}

// ---- Sending. ----

TEST(MacroSending, EachAltKeySendsItsDefinitionUpToItsEnd) {
    const struct {
        int n;
        std::string definition;
        std::string sent;
    } cases[] = {
        {1, "dir\x18", "dir"},
        {2, "dir", "dir" + std::string(47, ' ')},  // no end: the trailing spaces go too
        {3, std::string(50, 'x'), std::string(50, 'x')},
        {4, "\xE9\x80Z\x18tail", "\xE9\x80Z"},  // codes above 7Fh unchanged
        {10, "last\x18", "last"},
        // The command language of the macro flavour: '~' CR, '_' ESC, CTRL-S '$', CTRL-Q
        // quotes the next character.
        {6, "ls ~_[0m\x13\x11~\x18", "ls \r\x1b[0m$~"},
    };
    // All cases go into one file and one program, so their key numbers must differ: macroFile
    // would keep only the last definition of a repeated one. ALT-F5 is left out on purpose, for
    // the empty macro at the end.
    std::vector<std::pair<int, std::string>> definitions;
    for (const auto& c : cases) definitions.emplace_back(c.n, c.definition);
    Macros m(macroFile(definitions));
    m.rig.boot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        m.press(altF(c.n));
        EXPECT_EQ(m.rig.takeSent(), c.sent);
    }
    m.press(altF(5));
    EXPECT_EQ(m.rig.takeSent(), "") << "an empty macro";
}

// The host's programming changes the table in memory: the key sends it at once, and the file
// changes only with the editor's F4.
TEST(MacroSending, AHostProgrammedMacroIsSentAtOnceAndStoredOnlyByF4) {
    Macros m(macroFile({{5, "old\x18"}}));
    m.rig.boot();
    const std::string before = m.stored();
    // ALT-F3 is given a text and ALT-F5 loses its own, so both directions of a change are seen
    // before the file is touched.
    m.rig.receive("\x1b[0;3\"ls -l\"p");
    m.rig.receive("\x1b[0;5;0;1p");  // ALT-F5 cleared
    m.rig.settle();
    m.press(altF(3));
    EXPECT_EQ(m.rig.takeSent(), "ls -l");
    m.press(altF(5));
    EXPECT_EQ(m.rig.takeSent(), "");
    // Time for a delayed write to show itself, if there were one.
    m.rig.runFor(5.0);
    EXPECT_EQ(m.stored(), before);
    m.press(altO);
    EXPECT_EQ(cells(m.rig, 14, 20, 6), "ls -l\x18");
    EXPECT_EQ(cells(m.rig, 16, 20, 4), "\x18   ") << "the cleared ALT-F5";
    m.press(f4);
    // Comparing the whole file proves more than the two lines: the cleared ALT-F5 is stored
    // exactly like a macro that was never defined, CAN and spaces, and the other lines are
    // unchanged.
    EXPECT_EQ(m.stored(), macroFile({{3, "ls -l\x18"}}));
}

// ---- The editor. ----

TEST(MacroEditor, DrawsItsScreenAndLeavesTheEmulatorAsItWas) {
    for (const uint16_t opener : {altO, key(KeyCode::ctrlF10)}) {
        SCOPED_TRACE(opener);
        Macros m(macroFile({{1, "echo \x01\x18"}}));
        m.rig.boot();
        // Gives the emulator screen some text and a cursor away from the corner; a blank screen
        // would not show whether the editor puts back what it covered.
        m.rig.receive("\x1b[2J\x1b[5;9Hsome host text");
        m.rig.settle();
        const std::vector<std::string> emulator = m.emulatorRows();
        const auto cursor = m.rig.cursor();
        m.press(opener);
        // Row 12 is left out because its definition is compared cell by cell below. rowText gives
        // the CAN of an empty macro as an up arrow, while cells gives the code 18h itself.
        const std::vector<std::pair<int, std::string>> rows = {
            {0, "ORVEX(tm) Macro Keys"},
            {1, "To exit press ESC     Press Alt-H for HELP"},
            {2, "Menu:"},
            {3, " F1    Send the Macro Key Definition at the Cursor Line"},
            {4, " F3    READ the Macro Key File from Disk"},
            {5, " F4    STORE Macro Key File onto Disk"},
            {6, " Invoke with ALT-F1 thru ALT-F10 from Emulator"},
            {7, ""},
            {8, "Macro Key File        v1.x       Use cursor keys."},
            {9, ""},
            {10, "   Key              !Definition (Include all Macro Commands)"},
            {11, "                    CTRL-B=1,D=CD,F=DSR,Q=quote,T=handshake,V=BREAK,W=5,X=end"},
            {13, "ALT-F2--------------\u2191"},
            {21, "ALT-F10-------------\u2191"},
            {22, ""},
            {23, ""},
            {24, ""},
        };
        for (const auto& [r, text] : rows) EXPECT_EQ(m.rig.rowText(r), text) << "row " << r;
        EXPECT_EQ(cells(m.rig, 12, 20, 7), "echo \x01\x18") << "controls as their glyphs";
        EXPECT_EQ(m.rig.attr(12, 20), 0x07);
        EXPECT_EQ(m.rig.cursor(), (std::pair{12, 20}));
        // The editor opened with ALT-O is left with ESC, the one opened with CTRL-F10 by the same
        // key again, so both ways out are covered.
        m.press(opener == altO ? escKey : opener);
        EXPECT_EQ(m.emulatorRows(), emulator);
        EXPECT_EQ(m.rig.cursor(), cursor);
        EXPECT_EQ(cells(m.rig, 24, 0, 20), "ON LINE  V10.1 ORVEX");
    }
}

TEST(MacroEditor, OpensOnTheRowOfTheMacroLastSentOrChanged) {
    Macros m;
    m.rig.boot();
    m.press(altF(3));
    m.press(altO);
    // Macro n stands on row 11 + n and its definition starts at column 20, so ALT-F3 is row 14 and
    // ALT-F10 row 21.
    EXPECT_EQ(m.rig.cursor(), (std::pair{14, 20})) << "ALT-F3 was sent last";
    m.press(down);
    m.press(down);
    m.press(escKey);
    m.press(altO);
    EXPECT_EQ(m.rig.cursor(), (std::pair{14, 20})) << "moving changes nothing";
    m.press(end);
    m.type("x");
    m.press(escKey);
    m.press(altO);
    EXPECT_EQ(m.rig.cursor(), (std::pair{21, 20})) << "typed on ALT-F10's line";
    m.press(up);
    // The line is empty, so Del removes just its CAN; that is enough to count as a change.
    m.press(del);
    m.press(escKey);
    m.press(altO);
    EXPECT_EQ(m.rig.cursor(), (std::pair{20, 20})) << "Del on ALT-F9's line";
}

// Each row: the keys from column 20 of ALT-F1's line, where they leave the cursor, and how
// many error beeps they sounded.
TEST(MacroEditor, CursorKeysStayInTheDefinitionsAndBeepAtTheirEdges) {
    const struct {
        const char* name;
        std::vector<uint16_t> keys;
        std::pair<int, int> cursor;
        int beeps;
    } cases[] = {
        {"up on the first line", {up}, {12, 20}, 1},
        {"down and up", {down, down, up}, {13, 20}, 0},
        {"down on the last line", {end, down}, {21, 20}, 1},
        {"left at the field's start", {left}, {12, 20}, 1},
        {"right and left", {right, right, left}, {12, 21}, 0},
        {"home", {down, right, home}, {12, 20}, 0},
        {"end", {right, end}, {21, 20}, 0},
        {"enter", {right, right, enterKey}, {13, 20}, 0},
        {"enter on the last line", {end, right, enterKey}, {21, 20}, 1},
        {"ctrl-enter keeps the column", {right, ctrlEnterKey}, {13, 21}, 0},
        {"ctrl-enter on the last line", {end, ctrlEnterKey}, {21, 20}, 1},
        {"other extended keys", {f2, key(KeyCode::pgUp), key(KeyCode::ctrlF1)}, {12, 20}, 3},
    };
    // One program serves all the cases, as none of these keys changes a definition. Home puts the
    // cursor on row 12, column 20 whatever row the editor opened on, and it is pressed outside
    // beepsFor so that it cannot add to the count.
    Macros m;
    m.rig.boot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m.press(altO);
        m.press(home);
        EXPECT_EQ(m.beepsFor(c.keys), c.beeps);
        EXPECT_EQ(m.rig.cursor(), c.cursor);
        EXPECT_EQ(m.rig.rowText(0), "ORVEX(tm) Macro Keys") << "still in the editor";
        m.press(escKey);
    }
}

TEST(MacroEditor, RightStopsAtTheFieldsLastColumn) {
    Macros m;
    m.rig.boot();
    m.press(altO);
    // The field covers columns 20 to 69, so 49 steps reach its last column and the 50th is the
    // first that must beep.
    std::vector<uint16_t> rights(49, right);
    EXPECT_EQ(m.beepsFor(rights), 0);
    EXPECT_EQ(m.rig.cursor(), (std::pair{12, 69}));
    EXPECT_EQ(m.beepsFor({right}), 1);
    EXPECT_EQ(m.rig.cursor(), (std::pair{12, 69}));
}

TEST(MacroEditor, TypedCharactersAreShownAndStoredTabsAndControlsIncluded) {
    Macros m;
    m.rig.boot();
    m.press(altO);
    m.press(down);
    // The first character replaces the CAN at column 20, and nothing puts an end back: the line
    // now runs on through its trailing spaces.
    m.type("ab");
    m.press(tabKey);
    m.press(0x2004);  // CTRL-D
    m.press(0x00E9);  // a code above 7Fh, typed with ALT on the keypad
    EXPECT_EQ(m.definition(2).substr(0, 6), "ab\t\x04\xE9 ") << "over the end character";
    EXPECT_EQ(cells(m.rig, 13, 20, 6), "ab\t\x04\xE9 ");
    // Five keys, five columns: the tab is stored as a single character 09h and moves the cursor by
    // one, not to a tab stop.
    EXPECT_EQ(m.rig.cursor(), (std::pair{13, 25}));
    EXPECT_EQ(m.definition(1), "\x18" + std::string(49, ' ')) << "other lines untouched";
    // Over the last column: stored there, beep, the cursor stays.
    m.press(end);
    // Queued without a wait in between, since none of the 49 steps reaches beyond the field and so
    // none beeps.
    for (int i = 0; i < 49; ++i) m.rig.key(right);
    m.rig.runFor(1.0);
    m.rig.type("YZ");
    m.rig.runFor(1.0);
    EXPECT_EQ(m.definition(10).back(), 'Z');
    // Y was stored in the last column and then overwritten by Z. A space just before it shows that
    // Y was not pushed to the left.
    EXPECT_EQ(m.definition(10)[48], ' ');
    EXPECT_EQ(m.rig.cursor(), (std::pair{21, 69}));
    EXPECT_EQ(m.rig.cellChar(21, 69), 'Z');
    EXPECT_EQ(m.rig.cellChar(21, 70), ' ') << "nothing beyond the field";
}

// Ins and Del act on the definition only: the label is never touched.
TEST(MacroEditor, InsAndDelShiftTheDefinitionField) {
    // Exactly 50 characters and no CAN, 10 + 39 + 1. The Z in the last column makes the edge
    // visible: Ins pushes it out of the field, Del draws it one column to the left and a space
    // follows it.
    const std::string start = "0123456789" + std::string(39, '.') + "Z";
    const struct {
        const char* name;
        int rights;
        uint16_t key;
        std::string expected;
    } cases[] = {
        {"ins at the start", 0, ins, " 0123456789" + std::string(39, '.')},
        {"ins in the middle", 3, ins, "012 3456789" + std::string(39, '.')},
        {"ins at the last column", 49, ins, start.substr(0, 49) + " "},
        {"del at the start", 0, del, "123456789" + std::string(39, '.') + "Z "},
        {"del in the middle", 5, del, "012346789" + std::string(39, '.') + "Z "},
        {"del at the last column", 49, del, start.substr(0, 49) + " "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Macros m(macroFile({{1, start}}));
        m.rig.boot();
        m.press(altO);
        for (int i = 0; i < c.rights; ++i) m.rig.key(right);
        m.rig.runFor(1.0);
        m.press(c.key);
        EXPECT_EQ(m.definition(1), c.expected);
        // 20 columns of label and 50 of definition: one comparison shows both that the screen
        // follows the table and that the label was not shifted along.
        EXPECT_EQ(cells(m.rig, 12, 0, 70), "ALT-F1--------------" + c.expected);
        // Neither key moves the cursor, so pressing it again acts on the same column.
        EXPECT_EQ(m.rig.cursor(), (std::pair{12, 20 + c.rights}));
    }
}

TEST(MacroEditor, F1SendsTheCursorsLineFromTheEmulator) {
    Macros m(macroFile({{4, "who\x18"}}));
    m.rig.boot();
    const std::vector<std::string> emulator = m.emulatorRows();
    m.press(altO);
    // No macro has been used yet, so the editor opens on ALT-F1's row 12 and three steps down
    // reach ALT-F4 on row 15.
    for (int i = 0; i < 3; ++i) m.press(down);
    m.press(f1);
    EXPECT_EQ(m.rig.takeSent(), "who");
    EXPECT_EQ(m.emulatorRows(), emulator);
    EXPECT_EQ(cells(m.rig, 24, 0, 20), "ON LINE  V10.1 ORVEX");
    m.type("q");
    EXPECT_EQ(m.rig.takeSent(), "q") << "back in the emulator";
    m.press(altO);
    // Sending from the editor counts as use just as the ALT key does, so ALT-F4's row is where it
    // opens next.
    EXPECT_EQ(m.rig.cursor(), (std::pair{15, 20}));
}

TEST(MacroEditor, F3ReadsTheFileOverUnstoredChanges) {
    Macros m(macroFile({{1, "keep\x18"}}));
    m.rig.boot();
    m.press(altO);
    m.type("XYZ");
    m.press(down);
    // Three characters typed over "keep" leave its p. Asserted before F3, because otherwise the
    // read below could pass without having replaced anything.
    ASSERT_EQ(m.definition(1).substr(0, 4), "XYZp");
    m.press(f3);
    EXPECT_EQ(m.definition(1).substr(0, 5), "keep\x18");
    EXPECT_EQ(cells(m.rig, 12, 20, 5), "keep\x18");
    EXPECT_EQ(m.rig.rowText(24), "") << "no message on success";
    // Typing XYZ moved the cursor to column 23 and Down kept that column; reading the file must
    // not send it back to the field's start.
    EXPECT_EQ(m.rig.cursor(), (std::pair{13, 23}));
}

TEST(MacroEditor, F3PromptsUntilTheFileIsThereOrTheUserGivesUp) {
    Macros m(macroFile({{1, "disk\x18"}}));
    m.rig.boot();
    const std::filesystem::path file = m.rig.dataDir() / "macro.dat";
    // Kept before the file is removed, to supply both the 719-byte piece and the whole file later
    // on.
    const std::string kept = m.stored();
    std::filesystem::remove(file);
    m.press(altO);
    m.type("mem");
    // A failed try beeps once and leaves the prompt up, both for F3 itself and for the key that
    // tries again.
    EXPECT_EQ(m.beepsFor({f3}), 1);
    EXPECT_EQ(m.rig.rowText(22), "Can't find MACRO.DAT. F1 to cancel,");
    EXPECT_EQ(m.beepsFor({' '}), 1) << "any character tries again";
    EXPECT_EQ(m.rig.rowText(22), "Can't find MACRO.DAT. F1 to cancel,");
    m.press(f1);  // gives up
    EXPECT_EQ(m.rig.rowText(22), "");
    EXPECT_EQ(m.definition(1).substr(0, 3), "mem") << "the table as it was";
    EXPECT_EQ(m.rig.rowText(0), "ORVEX(tm) Macro Keys") << "F1 here only answers the prompt";
    // Outside the prompt F1 would send the cursor's line, so nothing may have gone out here.
    EXPECT_EQ(m.rig.sent(), "");
    // A short file is no better; the whole one is read at the next try.
    m.writeMacroFile(kept.substr(0, 719));
    m.press(f3);
    EXPECT_EQ(m.rig.rowText(22), "Can't find MACRO.DAT. F1 to cancel,");
    m.writeMacroFile(kept);
    m.press(enterKey);
    EXPECT_EQ(m.rig.rowText(22), "");
    EXPECT_EQ(m.definition(1).substr(0, 5), "disk\x18");
}

TEST(MacroEditor, F4StoresTheTableWholeAndMakesAMissingFile) {
    Macros m;
    m.rig.boot();
    m.press(altO);
    m.type("ls\x18");
    m.press(end);
    m.type("bye");
    // Both changed lines go out with one F4, not only the one the cursor is on. The line "bye" has
    // lost its CAN and is stored with 47 spaces, as macroFile builds it.
    m.press(f4);
    EXPECT_EQ(m.rig.rowText(24), "New Macro Key File written to disk.");
    EXPECT_EQ(m.stored(), macroFile({{1, "ls\x18"}, {10, "bye"}}));
    m.press(right);
    EXPECT_EQ(m.rig.rowText(24), "") << "until the next key";
    std::filesystem::remove(m.rig.dataDir() / "macro.dat");
    m.press(f4);
    EXPECT_EQ(m.rig.rowText(24), "New Macro Key File written to disk.");
    EXPECT_EQ(m.stored(), macroFile({{1, "ls\x18"}, {10, "bye"}}));
}

TEST(MacroEditor, F4ThatCannotWriteSaysSoAndKeepsTheTable) {
    Macros m;
    m.rig.boot();
    m.press(altO);
    m.type("abc");
    const std::filesystem::path file = m.rig.dataDir() / "macro.dat";
    std::filesystem::remove(file);
    // A directory in the file's place makes the store fail without any limit on the disk, so this
    // test needs no child process.
    std::filesystem::create_directory(file);
    m.press(f4);
    EXPECT_EQ(m.rig.rowText(24), "MACRO.DAT could not be written.");
    EXPECT_TRUE(std::filesystem::is_directory(file));
    EXPECT_EQ(m.definition(1).substr(0, 3), "abc");
    // No key is pressed meanwhile: unlike the messages at start-up, this one does not go away
    // after two seconds.
    m.rig.runFor(3.0);
    EXPECT_EQ(m.rig.rowText(24), "MACRO.DAT could not be written.");
}

TEST(MacroEditor, F4OnAFullDiskSaysSoAndLeavesNoPieceOfANewFile) {
    Macros m;
    const std::filesystem::path file = m.rig.dataDir() / "macro.dat";
    auto store = [&] {
        // The order matters. The boot must find a good macro.dat and run without the limit, or
        // start-up itself would fail; the file is removed only afterwards, so that F4 has to
        // create it.
        m.rig.boot();
        std::filesystem::remove(file);
        fillTheDiskAt500Bytes();
        m.press(altO);
        m.type("abc");
        m.press(f4);
        const std::string shown = m.rig.rowText(24);
        std::fprintf(stderr, "shown '%s'\n", shown.c_str());
        // Checked in the child, because the edited table exists only in that process's memory. The
        // parent can see nothing but the files and the exit status.
        const bool kept = m.definition(1).substr(0, 3) == "abc";
        std::_Exit(shown == "MACRO.DAT could not be written." && kept ? 0 : 1);
    };
    EXPECT_EXIT(store(), ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(std::filesystem::exists(file));
}

// The file is replaced whole or not at all: a store that finds the disk full leaves the old
// one as it was.
TEST(MacroEditor, F4OnAFullDiskLeavesTheOldFileWhole) {
    Macros m(macroFile({{1, "old\x18"}}));
    const std::filesystem::path file = m.rig.dataDir() / "macro.dat";
    const std::string before = m.stored();
    auto store = [&] {
        m.rig.boot();
        fillTheDiskAt500Bytes();
        m.press(altO);
        // Overwrites "old" near the front of the file, well within the first 500 bytes. A store
        // that wrote straight into the existing file would therefore change it before the limit
        // stopped it, and the comparison below would show that.
        m.type("new");
        m.press(f4);
        std::_Exit(m.rig.rowText(24) == "MACRO.DAT could not be written." ? 0 : 1);
    };
    EXPECT_EXIT(store(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(m.stored(), before);
}

TEST(MacroEditor, AltHShowsTheMacroHelpAndDrawsTheEditorAnew) {
    Macros m(macroFile({{2, "two\x18"}}));
    // Two texts, so that row 0 tells which one the editor asks for: the one under 6 must appear,
    // not the emulator's under 3.
    const std::string help = "3\r\nemulator$6\r\nabout the macro keys$\x1A";
    writeFile(m.rig.dataDir() / "help.dat", std::vector<uint8_t>(help.begin(), help.end()));
    m.rig.boot();
    // Makes ALT-F2 the last-used macro, so the editor opens on row 13 and not on the first line,
    // where the cursor might also land by default.
    m.press(altF(2));
    m.press(altO);
    const std::string editor = m.rig.screenText();
    // Moves the cursor away to row 14, column 21. Coming back from the help to row 13, column 20
    // then shows that the editor starts afresh and does not restore the old position.
    m.press(right);
    m.press(down);
    m.press(altH);
    EXPECT_EQ(m.rig.rowText(0), "about the macro keys");
    m.press(escKey);
    EXPECT_EQ(m.rig.screenText(), editor);
    EXPECT_EQ(m.rig.cursor(), (std::pair{13, 20})) << "the last-used macro's row";
    m.press(escKey);
    EXPECT_EQ(m.rig.rowText(0).rfind("ORVEX(tm) Macro Keys", 0), std::string::npos);
}

}  // namespace
}  // namespace orvex::test
