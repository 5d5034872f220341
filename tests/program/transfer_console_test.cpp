// The transfer console through the whole program: the framed window, the input line and its
// editing, the directory and free-space lines, Change Default Directory from the keyboard and
// from the host.
#include "transfer/transfer_console.h"

#include "core/pcapi.h"
#include "transfer_fixture.h"

namespace orvex::test {
namespace {

using namespace transferKeys;

// Checks the window that the transfer commands draw over the terminal, from number formatting and
// frame to line editing and directory changes. CTRL-F2 opens the window, typed keys fill its input
// line, and Enter hands the text to the directory change, whose outcome shows in the window, in
// the DOS state and in lastStatusCode. A host request with function 25 reaches the same change
// without keyboard input. After a command the window stays for about two seconds, so tests call
// finishWindow before they look at the screen beneath.
TEST(TransferConsole, NumberFormatIsNineColumnsAndASpace) {
    const std::pair<uint32_t, std::string> cases[] = {
        {0, "        0 "},
        {7, "        7 "},
        {123456789, "123456789 "},
        {1000000000, "1000000000 "},  // more than nine digits take what they need
        {4294967295u, "4294967295 "},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(TransferConsole::numberFormat(value), text) << value;
}

TEST(TransferConsole, WindowFrameDirectoryAndRestoredScreen) {
    TransferTerminal t;
    // Row 3, column 10 counts from 1, which is row 2, column 9 here: the text lies right under the
    // frame's top edge and is lost unless the window saves it.
    t.send("\x1b[2J\x1b[3;10Hunderneath");
    // Rows 0 to 23 only; row 24 is the status line, which changes while the window is open.
    const auto emulated = [&] {
        std::string rows;
        for (int r = 0; r < 24; ++r) rows += t.rig().rowBytes(r);
        return rows;
    };
    const std::string before = emulated();
    t.key(ctrlF2);
    // The codes are the PC character set's line-drawing characters. Corners at columns 8 and 74
    // leave 65 columns inside, the same 65 that limit the input line.
    EXPECT_EQ(t.rig().cellChar(2, 8), 0xDA);
    EXPECT_EQ(t.rig().cellChar(2, 74), 0xBF);
    EXPECT_EQ(t.rig().cellChar(16, 8), 0xC0);
    EXPECT_EQ(t.rig().cellChar(16, 74), 0xD9);
    EXPECT_EQ(t.rig().cellChar(9, 8), 0xB3);
    EXPECT_EQ(t.rig().cellChar(2, 40), 0xC4);
    EXPECT_EQ(t.rig().cellChar(24, 0), 'L') << "the banner says Local";
    EXPECT_EQ(t.windowRow(3), " === ORVEX Change Default Directory ===");
    EXPECT_EQ(t.windowRow(5), "Current default directory is");
    EXPECT_EQ(t.windowRow(6), "c:\\");
    const std::string freeLine = t.windowRow(7);
    EXPECT_EQ(freeLine.substr(0, 9), "Drive c: ");
    EXPECT_NE(freeLine.find(" bytes free"), std::string::npos);
    // Asked from DOS itself, because the free space of the temporary folder's disk differs from
    // machine to machine.
    const uint32_t free = t.program().dos.freeSpace(0).value;
    EXPECT_EQ(freeLine.substr(9, 10), TransferConsole::numberFormat(free).substr(0, 10));
    EXPECT_EQ(t.cursor(), (std::pair<int, int>{10, 9})) << "the input line under the prompt";

    t.type("data\r");
    EXPECT_EQ(t.windowRow(10), "data");
    EXPECT_NE(t.rig().screenText().find("Default directory is now"), std::string::npos);
    EXPECT_NE(t.rig().screenText().find("c:\\DATA"), std::string::npos);
    t.finishWindow();
    EXPECT_EQ(emulated(), before) << "the screen under the window comes back";
    // DOS reports a current directory without its drive and leading backslash, so the root reads
    // as an empty string.
    EXPECT_EQ(t.program().dos.currentDirectory(0).value, "DATA");
    EXPECT_EQ(t.rig().rowBytes(24).substr(0, 20), "ON LINE  V10.1 ORVEX");
}

TEST(TransferConsole, InputLineEditing) {
    TransferTerminal t;
    const uint8_t under = t.rig().cellChar(2, 8);
    t.key(ctrlF2);
    const int tonesBefore = t.tones();
    t.type(std::string(65, 'x'));
    EXPECT_EQ(t.tones(), tonesBefore) << "65 characters fit";
    // The line is full, so this character is refused with one tone and the text stays as it was.
    t.type("y");
    EXPECT_EQ(t.tones(), tonesBefore + 1) << "the 66th gives a click";
    EXPECT_EQ(t.windowRow(10), std::string(65, 'x'));
    t.type("\x7f");  // Backspace removes the 65th
    EXPECT_EQ(t.windowRow(10), std::string(64, 'x'));
    t.type("\x7f\x7f");
    // Queued straight on the rig without waiting; the next type call runs the program until these
    // keys are taken too.
    t.rig().key(0x3B00);  // an extended key (F1) is ignored
    t.rig().key(0x0001);  // so is a control character
    // The literal is split because c is a hex digit and would join the \x7f. Two deletions left 62
    // x's; a, b, delete and c then make it 64 characters.
    t.type(
        "ab\x7f"
        "c");
    EXPECT_EQ(t.windowRow(10), std::string(62, 'x') + "ac");
    const double at = t.rig().virtualSeconds();
    // Key handling and the extra wait take about 0.8 virtual seconds, well below the two seconds a
    // finished command keeps its window.
    t.key(esc);
    t.rig().runFor(0.5);
    EXPECT_EQ(t.rig().cellChar(2, 8), under) << "ESC closes the window at once";
    EXPECT_LT(t.rig().virtualSeconds() - at, 1.0);
    EXPECT_EQ(t.program().dos.currentDirectory(0).value, "");
}

TEST(TransferConsole, ChangeDirectoryCases) {
    struct Case {
        const char* name;
        std::string typed;      // what the user types (the directory C:\DATA exists)
        std::string directory;  // C:'s directory afterwards
        std::string shown;      // a line the window shows
        uint8_t status;         // lastStatusCode afterwards
    };
    // In the missing-directory case the second Enter answers the repeated prompt, and status 3
    // from the failure remains. For z: the window reports a change, yet the current drive stays 2,
    // which is C: when A: is 0.
    const Case cases[] = {
        {"a relative name", "data\r", "DATA", "Default directory is now", 0},
        {"an absolute name with its drive", "c:\\data\r", "DATA", "c:\\DATA", 0},
        {"a drive alone that is not mapped", "z:\r", "", "Default drive changed", 0},
        {"a missing directory, then Enter", "nowhere\r\r", "",
         "Invalid directory entered - not changed", 3},
        {"Enter alone", "\r", "", "Default directory is now", 0},
    };
    for (const Case& c : cases) {
        TransferTerminal t;
        ScriptedPrinter& shown = t.transcript();
        t.key(ctrlF2);
        t.type(c.typed);
        EXPECT_NE(shown.out.find(c.shown), std::string::npos) << c.name << "\n" << shown.out;
        t.finishWindow();
        EXPECT_EQ(t.program().dos.currentDirectory(0).value, c.directory) << c.name;
        EXPECT_EQ(t.program().dos.currentDrive(), 2) << c.name;
        EXPECT_EQ(t.program().modes().lastStatusCode, c.status) << c.name;
    }
}

TEST(TransferConsole, HostNamesTheDirectoryWithoutAWindow) {
    TransferTerminal t;
    t.hostRequest("data", 25);
    EXPECT_EQ(t.program().dos.currentDirectory(0).value, "DATA");
    // The name has been used up, so it cannot be taken for the text of a later request.
    EXPECT_FALSE(t.program().modes().hostTextReady);
    t.hostRequest("\\missing", 25);
    t.finishWindow();
    EXPECT_EQ(t.program().dos.currentDirectory(0).value, "DATA");
    EXPECT_EQ(t.program().modes().lastStatusCode, 3) << "path not found, for the host to read";
    EXPECT_EQ(t.rig().rowBytes(24).substr(0, 20), "ON LINE  V10.1 ORVEX");
}

}  // namespace
}  // namespace orvex::test
