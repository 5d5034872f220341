// The dialing directory through the whole program: dialer.dat's bytes at start-up, the editor's
// keys and pages, storing and reading, dialling and hanging up, and the start-up switches.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dialer/dialing_directory.h"
#include "program/core_test_support.h"

namespace orvex::test {
namespace {

// Each key is a BIOS keyboard word with the scan code in the high byte and the character in the
// low byte. Tab and Shift-Tab share scan code 0x0F, and Enter and Ctrl-Enter share 0x1C, so only
// the low byte tells them apart.
constexpr uint16_t f1 = 0x3B00, f2 = 0x3C00, f3 = 0x3D00, f4 = 0x3E00, f5 = 0x3F00, f9 = 0x4300;
constexpr uint16_t altV = 0x2F00, altZ = 0x2C00, ctrlF9 = 0x6600, ctrlF1 = 0x5E00;
constexpr uint16_t up = 0x4800, down = 0x5000, left = 0x4B00, right = 0x4D00;
constexpr uint16_t home = 0x4700, end = 0x4F00, pgUp = 0x4900, pgDn = 0x5100;
constexpr uint16_t ins = 0x5200, del = 0x5300;
constexpr uint16_t tab = 0x0F09, shiftTab = 0x0F00, enter = 0x1C0D, ctrlEnter = 0x1C0A;
constexpr uint16_t esc = 0x011B, letterA = 0x1E61;
constexpr uint32_t beepHz = 440;

// One untouched directory line of 72 bytes: a 20-column name of dots, a 50-column dial string that
// starts with ATDT, then CR LF.
const std::string newLine = std::string(20, '.') + "ATDT" + std::string(46, ' ') + "\r\n";

std::vector<uint8_t> golden() {
    return readFile(std::filesystem::path(ORVEX_TESTS_DIR) / "program" / "golden" / "dialer.dat");
}

// A dialer.dat to start from: the checked-in new file, changed entry by entry.
struct DirectoryFile {
    // Ten pages of 2780 bytes, each holding ten 72-byte lines (720 bytes) followed by ten 206-byte
    // settings blocks (2060 bytes). The setters below overwrite in place, so the size never
    // changes.
    std::vector<uint8_t> bytes = golden();
    // Pads or cuts the name to 20 characters and the dial string to 50, then copies those 70 bytes
    // and leaves the CR LF of the line alone. Entries count from 0: n = 57 is row 7 of page 5, so
    // its line starts at 5 * 2780 + 7 * 72 = 14404. An n above 99 would write past the end.
    DirectoryFile& line(int n, const std::string& name, const std::string& dial) {
        std::string text = name;
        text.resize(20, '.');
        std::string d = dial;
        d.resize(50, ' ');
        text += d;
        std::copy(text.begin(), text.end(), bytes.begin() + n / 10 * 2780 + n % 10 * 72);
        return *this;
    }
    // Replaces the settings block of entry n with the first 206 bytes of a changed UserMemory.
    // Blocks follow the ten lines of their page, so entry 57 has its block at 13900 + 720 + 7 *
    // 206 = 16062.
    DirectoryFile& parameters(int n, const Settings& change) {
        const UserMemory um = userMemoryWith(change);
        std::copy_n(um.bytes(), 206, bytes.begin() + n / 10 * 2780 + 720 + n % 10 * 206);
        return *this;
    }
    // Start-up reads the file, so a test that wants these entries from the beginning has to write
    // them before it boots. The F3 test writes them later on purpose.
    void write(Rig& rig) const { writeFile(rig.dataDir() / "dialer.dat", bytes); }
};

// Gives all 72 bytes of a line, CR LF included, which is why callers compare it with newLine and
// not with the visible text.
std::string lineAt(const std::vector<uint8_t>& file, int n) {
    const auto at = file.begin() + n / 10 * 2780 + n % 10 * 72;
    return {at, at + 72};
}
std::vector<uint8_t> blockAt(const std::vector<uint8_t>& file, int n) {
    const auto at = file.begin() + n / 10 * 2780 + 720 + n % 10 * 206;
    return {at, at + 206};
}

// A booted program with chosen settings and, if wanted, a prepared dialer.dat. It boots into the
// emulator, so a test opens the editor itself with Alt-V or Ctrl-F9.
struct InDirectory {
    explicit InDirectory(const Settings& change = {}, RigOptions options = {},
                         const DirectoryFile* file = nullptr)
        : rig(std::move(options)) {
        // Both files have to be in place before boot, which loads them. With a null file pointer
        // there is no dialer.dat yet, and start-up creates one whose blocks are made from these
        // settings.
        writeParams(rig, change);
        if (file) file->write(rig);
        rig.boot();
    }
    void press(uint16_t key) {
        rig.key(key);
        rig.runFor(0.5);
    }
    // Queues all keys at once and then allows half a second for each, so 70 cursor keys get 35
    // seconds of running time.
    void press(const std::vector<uint16_t>& keys) {
        for (const uint16_t k : keys) rig.key(k);
        rig.runFor(0.5 * static_cast<double>(keys.size()));
    }
    void type(const std::string& text) {
        rig.type(text);
        rig.runFor(0.5);
    }
    // Reads a row, 0 to 9, of the page held in memory. This shows edits before they are stored;
    // file() shows what is on disk.
    std::string entry(int row) {
        const DialEntry& e = rig.program().dialingDirectory().dialPage[static_cast<size_t>(row)];
        return {reinterpret_cast<const char*>(&e), sizeof e};
    }
    std::vector<uint8_t> file() { return readFile(rig.dataDir() / "dialer.dat"); }
    UserMemory& um() { return rig.program().um; }

    Rig rig;
};

// ---- dialer.dat at start-up. ----

TEST(DialerFile, AFirstStartWritesTheCheckedInDirectory) {
    // No dialer.dat is prepared here, so the program has to make one. The leftover check on
    // dialer.new makes sure that the name used while building the file is gone afterwards.
    Rig rig;
    rig.boot();
    const std::vector<uint8_t> expected = golden();
    ASSERT_EQ(expected.size(), 27800u);
    EXPECT_EQ(readFile(rig.dataDir() / "dialer.dat"), expected);
    EXPECT_FALSE(std::filesystem::exists(rig.dataDir() / "dialer.new"));
}

TEST(DialerFile, NewBlocksHoldTheSettingsJustLoadedFromParamsDat) {
    InDirectory d([](UserMemory& um) {
        um.localEcho = 1;
        um.answerbackText[0] = 'Q';
    });
    const std::vector<uint8_t> file = d.file();
    // The expected block is built by applying the same two changes again, independently of the
    // file the program wrote.
    const UserMemory stored = userMemoryWith([](UserMemory& um) {
        um.localEcho = 1;
        um.answerbackText[0] = 'Q';
    });
    // Entries 9 and 10 lie on either side of the first page boundary, and 99 is the last block of
    // the file, so an error in the page arithmetic shows up here.
    for (const int n : {0, 9, 10, 55, 99}) {
        EXPECT_EQ(blockAt(file, n), std::vector<uint8_t>(stored.bytes(), stored.bytes() + 206))
            << n;
        EXPECT_EQ(lineAt(file, n), newLine) << n;
    }
}

TEST(DialerFile, StartupFailuresShowTheirMessageAndEnd) {
    const struct {
        const char* name;
        std::function<void(Rig&)> prepare;
        uint8_t selected;
        const char* message;
    } cases[] = {
        {"not a file",
         [](Rig& rig) { std::filesystem::create_directory(rig.dataDir() / "dialer.dat"); }, 0,
         "Error While Opening Dialing Directory"},
        {"a page read short",
         [](Rig& rig) {
             // The file exists, so it is not created anew, but two bytes are far short of a
             // 2780-byte page.
             writeFile(rig.dataDir() / "dialer.dat", {1, 2});
         },
         0, "Dialing Directory Access Error"},
        {"the selected page past the end",
         [](Rig& rig) {
             // Three pages end at byte 8340, exactly where page 3 with entry 35 would begin. The
             // file opens and has whole pages, yet the read of the selected one gets nothing.
             std::vector<uint8_t> bytes = golden();
             bytes.resize(2780 * 3);
             writeFile(rig.dataDir() / "dialer.dat", bytes);
         },
         35, "Dialing Directory Access Error"},
        {"the new file cannot be made",
         [](Rig& rig) { std::filesystem::create_directory(rig.dataDir() / "dialer.new"); }, 0,
         "Disk Directory Full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        writeParams(rig, [&](UserMemory& um) { um.selectedEntry = c.selected; });
        c.prepare(rig);
        rig.boot(1.0);
        // The message must be readable before the program ends, so the program is still running at
        // this point and has exited only after another 1.5 seconds.
        EXPECT_FALSE(rig.exited());
        EXPECT_EQ(rig.rowText(24), c.message);
        EXPECT_EQ(rig.host().tones().front(), beepHz) << "the error beep comes first";
        rig.runFor(1.5);
        EXPECT_TRUE(rig.exited());
    }
    // Repeats the last case to look at the disk: when dialer.new cannot be made, no dialer.dat may
    // appear either.
    Rig rig;
    writeParams(rig);
    std::filesystem::create_directory(rig.dataDir() / "dialer.new");
    rig.boot();
    EXPECT_FALSE(std::filesystem::exists(rig.dataDir() / "dialer.dat")) << "nothing half made";
}

TEST(DialerFile, StartupReadsTheSelectedEntrysPage) {
    DirectoryFile file;
    // Entry numbers in the file and in selectedEntry start at 0, while the legend counts from 1.
    // Entry 57 is therefore row 7 of the page shown as 6, whose first host is 51.
    file.line(57, "FIFTY-SEVEN", "ATDT57");
    InDirectory d([](UserMemory& um) { um.selectedEntry = 57; }, {}, &file);
    EXPECT_EQ(d.entry(7).substr(0, 26), "FIFTY-SEVEN.........ATDT57");
    EXPECT_EQ(d.rig.program().dialingDirectory().pageLegend,
              "Page  6  First Entry is Host # 51.   Use PgUp/PgDn to page through directory.");
}

// ---- The editor. ----

// The emulator's rows above the status line (whose clock moves on).
std::vector<std::string> emulatorRows(Rig& rig) {
    std::vector<std::string> rows;
    for (int r = 0; r < 24; ++r) rows.push_back(rig.rowBytes(r));
    return rows;
}

TEST(DialerEditor, DrawsTheMenuThePageAndItsLegendAndLeavesWithTheScreenBack) {
    InDirectory d;
    // Gives the screen some text and moves the cursor, so that a restore to a blank screen or to
    // the home position would fail the comparisons after ESC.
    d.rig.receive("where it was");
    d.rig.settle();
    const std::vector<std::string> before = emulatorRows(d.rig);
    const auto cursor = d.rig.cursor();
    d.press(altV);
    const std::vector<std::pair<int, std::string>> rows = {
        {0, "ORVEX(tm) Dialing Directory"},
        {1, "To exit press ESC     Press Alt-H for HELP"},
        {3, " F1    Load Parameters and DIAL the Number at the Cursor Line"},
        {8, "Dialing Directory        v8.x       Use cursor keys."},
        {9, ""},
        {10, "   Name             !Phone Number(include all access codes and Modem commands)"},
        {12, "....................ATDT"},
        {21, "....................ATDT"},
        {22, ""},
        {23, "Page  1  First Entry is Host #  1.   Use PgUp/PgDn to page through directory."},
        {24, ""},
    };
    for (const auto& [r, text] : rows) EXPECT_EQ(d.rig.rowText(r), text) << "row " << r;
    // The ruler above the entries leaves the name columns blank, and its tab mark stands somewhere
    // to their right.
    EXPECT_EQ(d.rig.rowText(11).substr(0, 20), std::string(20, ' '));
    EXPECT_NE(d.rig.rowText(11).find("^T"), std::string::npos);
    EXPECT_EQ(d.rig.cursor(), (std::pair{12, 0}));
    d.press(esc);
    EXPECT_EQ(emulatorRows(d.rig), before);
    EXPECT_EQ(d.rig.cursor(), cursor);
    // Ctrl-F9 works as a toggle: the first press opens the editor from the emulator and the second
    // leaves it, with the same restored screen as ESC.
    d.press(ctrlF9);
    EXPECT_EQ(d.rig.rowText(0), "ORVEX(tm) Dialing Directory");
    d.press(ctrlF9);
    EXPECT_EQ(emulatorRows(d.rig), before);
    EXPECT_EQ(cells(d.rig, 24, 0, 20), "ON LINE  V10.1 ORVEX") << "the status line is back";
}

TEST(DialerEditor, CursorKeysMoveWithinThePageAndTheSelectionFollows) {
    // Entry rows occupy screen rows 12 to 21, so on page 1 the selection is the cursor row minus
    // 12. Tab goes to column 24, just behind the ATDT of a new entry. In the case with 70 Rights,
    // 69 reach the last column and the 70th beeps.
    const struct {
        const char* name;
        std::vector<uint16_t> keys;
        std::pair<int, int> cursor;
        int selected;
        bool beeps;
    } cases[] = {
        {"Up from the first row wraps to the last", {up}, {21, 0}, 9, false},
        {"Down from the last row wraps to the first", {end, down}, {12, 0}, 0, false},
        {"Left at column 0", {left}, {12, 0}, 0, true},
        {"Right at column 69", {tab, right, right}, {12, 26}, 0, false},
        {"Right stops at 69", std::vector<uint16_t>(70, right), {12, 69}, 0, true},
        {"Tab", {right, tab}, {12, 24}, 0, false},
        {"Shift-Tab", {down, shiftTab}, {13, 24}, 1, false},
        {"Enter: column 0 of the next row", {tab, enter}, {13, 0}, 1, false},
        {"CTRL-Enter keeps the column", {tab, ctrlEnter}, {13, 24}, 1, false},
        {"Home", {down, down, right, home}, {12, 0}, 0, false},
        {"End", {tab, end}, {21, 0}, 9, false},
        {"Up and Down keep the column", {tab, down, down, up}, {13, 24}, 1, false},
        {"an unlisted function key", {0x4400}, {12, 0}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InDirectory d;
        d.press(altV);
        // Counted after the editor has opened, so that only tones caused by the keys of the case
        // matter.
        const int tones = d.rig.toneCount();
        d.press(c.keys);
        EXPECT_EQ(d.rig.cursor(), c.cursor);
        EXPECT_EQ(d.um().selectedEntry, c.selected);
        EXPECT_EQ(d.rig.toneCount() > tones, c.beeps);
    }
}

TEST(DialerEditor, TypingInsAndDelChangeOnlyTheFieldUnderTheCursor) {
    const std::string dots(20, '.');
    const std::string atdt = "ATDT" + std::string(46, ' ');
    // The name is columns 0 to 19 and the dial string 20 to 69, and a shift must stay inside its
    // field. Tab and three Lefts reach column 21, where Ins turns ATDT into "A TDT" and drops the
    // blank in column 69. Del in column 5 takes out the F and puts a blank in column 19, while
    // ATDT stays at column 20.
    const struct {
        const char* name;
        std::vector<uint16_t> keys;
        std::string typed;  // typed after the keys
        std::string entry;  // columns 0-69 afterwards
        int column;
    } cases[] = {
        {"typed over the name", {}, "HOST", "HOST" + dots.substr(4) + atdt, 4},
        {"a control character is stored", {}, "\x04", "\x04" + dots.substr(1) + atdt, 1},
        {"Ins in column 19 blanks only it",
         [] {
             std::vector<uint16_t> keys(19, right);
             keys.push_back(ins);
             return keys;
         }(),
         "", dots.substr(0, 19) + " " + atdt, 19},
        {"Ins pushes the name right", {ins}, "", " " + dots.substr(1) + atdt, 0},
        {"Ins in the dial string loses its last character",
         {tab, left, left, left, ins},
         "",
         dots + "A TDT" + std::string(45, ' '),
         21},
        {"Del in column 5 pulls the name left, never column 20",
         {},
         "ABCDEFGHIJKLMNOPQRST",
         "ABCDEGHIJKLMNOPQRST ATDT" + std::string(46, ' '),
         5},
        {"Del in the dial string",
         {tab, left, left, left, left, del},
         "",
         dots + "TDT" + std::string(47, ' '),
         20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InDirectory d;
        d.press(altV);
        d.press(c.keys);
        if (!c.typed.empty()) d.type(c.typed);
        // Keys are pressed before the text is typed, but this case needs Del after it, so it is
        // picked out by the start of its name. Renaming the case would skip these presses.
        if (std::string(c.name).rfind("Del in column 5", 0) == 0) {
            d.press(home);
            d.press({right, right, right, right, right, del});
        }
        // Checks the entry in memory and the row on the screen separately, since an edit has to
        // change both. The CR LF behind column 69 must survive each shift.
        EXPECT_EQ(d.entry(0).substr(0, 70), c.entry);
        EXPECT_EQ(d.rig.rowBytes(12).substr(0, 70), c.entry) << "as shown";
        EXPECT_EQ(d.entry(0).substr(70), "\r\n");
        EXPECT_EQ(d.rig.cursor(), (std::pair{12, c.column}));
    }
}

TEST(DialerEditor, TypingInTheLastColumnStoresBeepsAndStays) {
    InDirectory d;
    d.press(altV);
    // 69 Rights from column 0 land exactly on the last column without a beep.
    d.press(std::vector<uint16_t>(69, right));
    const int tones = d.rig.toneCount();
    d.type("Z");
    EXPECT_EQ(d.entry(0)[69], 'Z');
    EXPECT_EQ(d.rig.cursor(), (std::pair{12, 69}));
    EXPECT_GT(d.rig.toneCount(), tones);
    EXPECT_EQ(d.rig.lastToneHz(), beepHz);
}

TEST(DialerEditor, PagingWrapsAndReadsThePageDiscardingEdits) {
    DirectoryFile file;
    // Entries 3 and 93 share row 3 of their pages, so paging back from page 1 to page 10 keeps the
    // cursor on screen row 15 and moves the selection from 3 to 93.
    file.line(93, "NINETY-FOUR", "ATDT94").line(3, "FOUR", "ATDT4");
    InDirectory d({}, {}, &file);
    d.press(altV);
    d.press({down, down, down, right});
    // The X goes into column 1 of entry 3 and moves the cursor to column 2. Paging reads from the
    // file, so the X is gone when page 1 returns.
    d.type("X");
    d.press(pgUp);
    EXPECT_EQ(d.rig.rowText(23),
              "Page 10  First Entry is Host # 91.   Use PgUp/PgDn to page through directory.");
    EXPECT_EQ(d.um().selectedEntry, 93);
    EXPECT_EQ(d.rig.rowText(15), "NINETY-FOUR.........ATDT94");
    EXPECT_EQ(d.rig.cursor(), (std::pair{15, 2}));
    d.press(pgDn);
    EXPECT_EQ(d.rig.rowText(23),
              "Page  1  First Entry is Host #  1.   Use PgUp/PgDn to page through directory.");
    EXPECT_EQ(d.rig.rowText(15), "FOUR................ATDT4") << "the edit was not stored";
    EXPECT_EQ(d.um().selectedEntry, 3);
}

TEST(DialerEditor, AnEditLastsAcrossLeavingAndF9InTheEmulatorDialsIt) {
    InDirectory d;
    d.press(altV);
    d.press(tab);
    // F4 is not pressed, so the digits exist only in the page in memory. That page outlives the
    // editor, and F9 dials from it.
    d.type("555");
    d.press(esc);
    d.press(altV);
    EXPECT_EQ(d.rig.rowText(12), "....................ATDT555");
    d.press(esc);
    // Empties the record of sent bytes so that the comparison below covers the dialling alone.
    d.rig.takeSent();
    d.press(f9);
    d.rig.runFor(1.0);
    EXPECT_EQ(d.rig.sent(), "ATDT555\r");
}

TEST(DialerEditor, F4StoresThePageAndTheLiveSettingsOfTheSelectedEntry) {
    InDirectory d;
    d.press(altV);
    // Page 1 counted from 0, row 2: entry 12, whose line starts at 2780 + 144 = 2924.
    d.press({pgDn, down, down});
    d.type("SHELL");
    d.um().localEcho = 1;  // as SETUP leaves it
    d.press(f4);
    EXPECT_EQ(d.rig.rowText(24),
              "New Dialing Directory and parameters for this host written to disk");
    std::vector<uint8_t> expected = golden();
    const std::string shell = "SHELL" + std::string(15, '.') + "ATDT" + std::string(46, ' ');
    std::copy(shell.begin(), shell.end(), expected.begin() + 2780 + 2 * 72);
    expected[2780 + 720 + 2 * 206 + offsetof(UserMemory, localEcho)] = 1;
    // Comparing the whole file shows that F4 changed this page's line and the block of the
    // selected entry, and left the other 99 blocks as they were.
    EXPECT_EQ(d.file(), expected);
    d.press(letterA);
    EXPECT_EQ(d.rig.rowText(24), "") << "a message lasts until the next key";
}

TEST(DialerEditor, F4WithTheFileGoneSaysSoAndCreatesNothing) {
    InDirectory d;
    // Removed after start-up, so the editor still opens with the page already in memory, and only
    // the write meets the missing file.
    std::filesystem::remove(d.rig.dataDir() / "dialer.dat");
    d.press(altV);
    d.press(f4);
    EXPECT_EQ(d.rig.rowText(24), "DIALER.DAT could not be written");
    EXPECT_FALSE(std::filesystem::exists(d.rig.dataDir() / "dialer.dat"));
}

TEST(DialerEditor, F3ReadsThePageAndTheHostsParametersAndRetriesUntilGivenUp) {
    InDirectory d;
    DirectoryFile file;
    file.line(0, "REREAD", "ATDT1").parameters(0, [](UserMemory& um) { um.localEcho = 1; });
    d.press(altV);
    std::filesystem::remove(d.rig.dataDir() / "dialer.dat");
    d.press(f3);
    EXPECT_EQ(d.rig.rowText(22), "Can't find DIALER.DAT. F1 to cancel,");
    // The file comes back while the prompt is waiting, so the next key that is not F1 makes the
    // retry succeed.
    file.write(d.rig);
    d.type(" ");
    EXPECT_EQ(d.rig.rowText(22), "") << "retried";
    EXPECT_EQ(d.rig.rowText(12), "REREAD..............ATDT1");
    EXPECT_EQ(d.um().localEcho, 1);
    EXPECT_EQ(d.rig.rowText(24), "Dialing Directory and parameters for this host read from disk");

    // Paging uses the same prompt. After F1 the page, its legend and the selection must all remain
    // those of page 1, otherwise a later store or dial would act on an entry that is not shown.
    std::filesystem::remove(d.rig.dataDir() / "dialer.dat");
    d.press(pgDn);
    EXPECT_EQ(d.rig.rowText(22), "Can't find DIALER.DAT. F1 to cancel,");
    d.press(f1);
    EXPECT_EQ(d.rig.rowText(22), "") << "given up";
    EXPECT_EQ(d.um().selectedEntry, 0) << "the selection stays on the page shown";
    EXPECT_EQ(d.rig.rowText(23).substr(0, 8), "Page  1 ");
    EXPECT_EQ(d.rig.rowText(12), "REREAD..............ATDT1");
}

TEST(DialerEditor, F2TogglesDtrAndF5HangsUp) {
    InDirectory d;
    d.press(altV);
    EXPECT_TRUE(d.rig.line().dtr);
    d.press(f2);
    EXPECT_EQ(d.rig.rowText(24), "Data Terminal Ready (DTR) now a 0");
    EXPECT_FALSE(d.rig.line().dtr);
    d.press(f2);
    EXPECT_EQ(d.rig.rowText(24), "Data Terminal Ready (DTR) now a 1");
    EXPECT_TRUE(d.rig.line().dtr);
    d.rig.takeSent();
    d.rig.line().events.clear();
    // The events were cleared just before, so index 0 is the first plus sign. Three seconds leave
    // room for the pause inside the sequence.
    d.rig.key(f5);
    d.rig.runFor(3.0);
    EXPECT_EQ(d.rig.sent(), "+++ATH0\r");
    EXPECT_EQ(d.rig.rowText(24), "Phone line ON Hook (hang up)");
    const auto& ev = d.rig.line().events;
    ASSERT_EQ(ev.size(), 8u);
    // Events 0 to 2 are the plus signs and event 3 is the A of ATH0, so this difference is the
    // pause between them.
    EXPECT_GE(static_cast<double>(ev[3].micros - ev[2].micros) / 1e6, 2.0) << "the guard time";
}

// ---- Dialling. ----

TEST(Dialing, AnnouncesTheHostLoadsItsSettingsAndSendsTheDialString) {
    // Blanks and dashes are left out of what is sent, so "ATDT 555-1212" becomes ATDT5551212 and a
    // CR. With a blank in front nothing goes out, not even the CR, but the announcement and the
    // settings still take effect.
    const struct {
        const char* name;
        std::string dial;
        std::string sent;
    } cases[] = {
        {"a number", "ATDT 555-1212", "ATDT5551212\r"},
        {"a leading space dials nothing", " ATDT 555", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DirectoryFile file;
        file.line(0, "MY.HOST", c.dial).parameters(0, [](UserMemory& um) {
            um.transferMode = 7;
            um.clockDisplay = 0;
            um.localEcho = 1;
        });
        InDirectory d({}, {}, &file);
        // Clears the screen and homes the cursor, which fixes the rows where the announcement
        // appears.
        d.rig.receive("\x1b[2J\x1b[H");
        d.rig.settle();
        d.rig.takeSent();
        d.press(f9);
        d.rig.runFor(1.0);
        EXPECT_EQ(d.rig.sent(), c.sent);
        EXPECT_EQ(d.rig.rowText(1), "Connecting to ... MY.HOST.............");
        EXPECT_EQ(d.rig.rowBytes(2).substr(0, 51),
                  "Default File Transfer Mode is KERMIT               ");
        EXPECT_EQ(d.um().localEcho, 1) << "the host's settings are in force";
        // The field is eight cells wide, and the dots of the stored name appear as blanks.
        EXPECT_EQ(cells(d.rig, 24, 50, 8), "MY HOST ") << "the status line's host field";
        d.press(ctrlF1);
        d.type("5");
        EXPECT_EQ(d.rig.rowText(13), "Current Host is MY.HOST.............");
    }
}

TEST(Dialing, F1InTheEditorLeavesItAndDials) {
    DirectoryFile file;
    file.line(12, "TWELVE", "ATDT12");
    InDirectory d({}, {}, &file);
    d.press(altV);
    // One page down and two rows down select entry 12, the one prepared above.
    d.press({pgDn, down, down});
    d.rig.takeSent();
    d.press(f1);
    d.rig.runFor(1.0);
    EXPECT_EQ(d.rig.sent(), "ATDT12\r");
    EXPECT_NE(d.rig.screenText().find("Connecting to ... TWELVE.............."), std::string::npos);
    EXPECT_EQ(d.rig.screenText().find("Dialing Directory"), std::string::npos);
}

TEST(Dialing, AltZHangsUpFromTheEmulator) {
    InDirectory d;
    d.rig.takeSent();
    d.rig.key(altZ);
    d.rig.runFor(3.0);
    EXPECT_EQ(d.rig.sent(), "+++ATH0\r");
}

TEST(Dialing, StartupSwitchesDialOrLoadAnEntry) {
    DirectoryFile file;
    file.line(2, "THREE", "ATDT3").parameters(2, [](UserMemory& um) { um.localEcho = 1; });
    file.line(3, "FOUR", "ATDT4").parameters(3, [](UserMemory& um) { um.newLineMode = 1; });
    {
        RigOptions options;
        // The number in a switch counts from 1: /d3 means entry 2 and /l4 means entry 3.
        options.commandTail = "/d3";
        InDirectory d({}, options, &file);
        EXPECT_EQ(d.rig.sent(), "ATDT3\r");
        EXPECT_EQ(d.um().localEcho, 1);
        EXPECT_NE(d.rig.screenText().find("Connecting to ... THREE"), std::string::npos);
    }
    {
        RigOptions options;
        options.commandTail = "/l4";
        InDirectory d({}, options, &file);
        // Nothing was cleared after boot, so this covers everything sent since start-up.
        EXPECT_EQ(d.rig.sent(), "") << "loaded, not dialled";
        EXPECT_EQ(d.um().newLineMode, 1);
        EXPECT_EQ(d.um().selectedEntry, 3);
    }
}

TEST(Dialing, SetupZeroRecallsTheSelectedHostsParameters) {
    DirectoryFile file;
    file.parameters(0, [](UserMemory& um) { um.localEcho = 1; });
    InDirectory d({}, {}, &file);
    // Zeroed in memory first, so that the 1 found at the end can only come from the block of entry
    // 0.
    d.um().localEcho = 0;
    d.press(ctrlF1);
    d.type("0");
    EXPECT_EQ(d.um().localEcho, 1);
}

}  // namespace
}  // namespace orvex::test
