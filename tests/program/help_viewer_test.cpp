#include "help/help_viewer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/key_codes.h"
#include "core/main_loop.h"
#include "e2e/tmux_session.h"
#include "program/core_test_support.h"
#include "vt/terminal_modes.h"

namespace orvex::test {
namespace {

constexpr uint16_t escKey = 0x011B;
constexpr uint16_t altHKey = KeyCode::biosKey(KeyCode::altH);
constexpr uint16_t altRightBracketKey = 0x1B00;
constexpr uint16_t pgDnKey = KeyCode::biosKey(KeyCode::pgDn);
constexpr uint16_t pgUpKey = KeyCode::biosKey(KeyCode::pgUp);
constexpr const char* helpKeysLine =
    " -----------   Press : PgUp - PgDn - Shift PrtSc - Esc  (To Exit)   -----------";

using Pages = std::vector<std::pair<char, std::string>>;

// help.dat's bytes: each page its digit, CR LF, its text and "$"; then 1Ah.
std::string helpFile(const Pages& pages) {
    std::string out;
    for (const auto& [digit, text] : pages) out += std::string(1, digit) + "\r\n" + text + "$";
    return out + "\x1A";
}

void writeHelp(Rig& rig, const std::string& bytes) {
    writeFile(rig.dataDir() / "help.dat", std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// The screens that will call the viewer (SETUP, the directory, the macro editor, the graphics
// mode) are stood in for by the emulator's ALT-H, which then asks for the chosen context.
Program* askingProgram = nullptr;
HelpContext askedContext = HelpContext::emulator;
MainLoop::KeyHandler emulatorsOwnHandler = nullptr;

void askedHelp(MainLoop&) {
    askingProgram->helpViewer().showHelp(askedContext);
}

void openHelp(Rig& rig, HelpContext context) {
    MainLoop::KeyHandler& slot = rig.program().mainLoop().KeyHandlerTable[KeyCode::altH];
    if (context == HelpContext::emulator) {
        if (slot == &askedHelp) slot = emulatorsOwnHandler;
    } else {
        if (slot != &askedHelp) emulatorsOwnHandler = std::exchange(slot, &askedHelp);
        askingProgram = &rig.program();
        askedContext = context;
    }
    rig.key(altHKey);
    rig.settle();
}

std::string press(Rig& rig, uint16_t key) {
    rig.key(key);
    rig.settle();
    return rig.rowText(0);
}

std::vector<std::string> emulatorRows(Rig& rig) {
    std::vector<std::string> rows;
    for (int r = 0; r < 24; ++r) rows.push_back(rig.rowBytes(r));
    return rows;
}

const Pages everyDigit = {
    {'0', "everywhere"}, {'1', "vms"},    {'2', "unix"},    {'3', "emulator"}, {'4', "setup a"},
    {'5', "directory"},  {'6', "macros"}, {'7', "setup b"}, {'8', "graphics"}, {'9', "nowhere"}};

// Each context shows its own pages and the pages marked 0; the emulator shows the key page
// of its operating system. PgDn past the last page shown comes back to the first, PgUp on
// the first goes to the last.
TEST(HelpViewer, ShowsThePagesOfEachContextAndWrapsBothWays) {
    const struct {
        HelpContext context;
        uint8_t operatingSystem;
        std::vector<std::string> shown;
    } cases[] = {
        {HelpContext::emulator, OperatingSystem::unixViEmacs, {"everywhere", "unix", "emulator"}},
        {HelpContext::emulator, OperatingSystem::vmsEdtEve, {"everywhere", "vms", "emulator"}},
        {HelpContext::setupA, OperatingSystem::unixViEmacs, {"everywhere", "setup a"}},
        {HelpContext::dialingDirectory, OperatingSystem::vmsEdtEve, {"everywhere", "directory"}},
        {HelpContext::macroEditor, OperatingSystem::unixViEmacs, {"everywhere", "macros"}},
        {HelpContext::setupB, OperatingSystem::unixViEmacs, {"everywhere", "setup b"}},
        {HelpContext::graphics, OperatingSystem::unixViEmacs, {"everywhere", "graphics"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("context " + std::to_string(static_cast<int>(c.context)) + ", system " +
                     std::to_string(c.operatingSystem));
        Rig rig;
        writeParams(rig, [&](UserMemory& um) { um.operatingSystem = c.operatingSystem; });
        writeHelp(rig, helpFile(everyDigit));
        rig.boot();
        openHelp(rig, c.context);
        std::vector<std::string> forward = {rig.rowText(0)};
        for (std::size_t i = 0; i < c.shown.size(); ++i) forward.push_back(press(rig, pgDnKey));
        std::vector<std::string> expected = c.shown;
        expected.push_back(c.shown.front());
        EXPECT_EQ(forward, expected);
        std::vector<std::string> backward;
        for (std::size_t i = 0; i < c.shown.size(); ++i) backward.push_back(press(rig, pgUpKey));
        expected.assign(c.shown.rbegin(), c.shown.rend());
        EXPECT_EQ(backward, expected);
    }
}

// The viewer reopens at the page last shown; from another context it moves on from there
// in the direction of the last move.
TEST(HelpViewer, ReopensWhereItLeftOffAndMovesOnInTheLastDirection) {
    Rig rig;
    writeHelp(rig, helpFile({{'3', "e1"}, {'3', "e2"}, {'4', "a1"}, {'3', "e3"}, {'4', "a2"}}));
    rig.boot();
    openHelp(rig, HelpContext::emulator);
    EXPECT_EQ(rig.rowText(0), "e1");
    EXPECT_EQ(press(rig, pgDnKey), "e2");
    press(rig, escKey);
    openHelp(rig, HelpContext::emulator);
    EXPECT_EQ(rig.rowText(0), "e2") << "the page last shown";
    press(rig, escKey);
    openHelp(rig, HelpContext::setupA);
    EXPECT_EQ(rig.rowText(0), "a1") << "forward from e2";
    EXPECT_EQ(press(rig, pgDnKey), "a2");
    press(rig, escKey);
    openHelp(rig, HelpContext::emulator);
    EXPECT_EQ(rig.rowText(0), "e1") << "forward from a2, past the end";
    EXPECT_EQ(press(rig, pgUpKey), "e3") << "backward from the first page: the last, a2, skipped";
    press(rig, escKey);
    openHelp(rig, HelpContext::setupA);
    EXPECT_EQ(rig.rowText(0), "a1") << "backward from e3";
}

// Esc, ALT-H and ALT-] leave; the emulator's screen, cursor, attributes and status line come
// back. Other keys are ignored and never reach the host.
TEST(HelpViewer, LeavesOnEscAltHAndAltBracketWithTheScreenAsItWas) {
    for (const uint16_t leaveKey : {escKey, altHKey, altRightBracketKey}) {
        SCOPED_TRACE("leave key " + std::to_string(leaveKey));
        Rig rig;
        writeParams(rig, [](UserMemory& um) { um.screenBackground = ScreenBackground::light; });
        writeHelp(rig, helpFile({{'3', "first"}, {'3', "second"}}));
        rig.boot();
        rig.receive("\x1b[2J\x1b[Hhello\r\n\x1b[1;44mworld");
        rig.settle();
        const std::vector<std::string> before = emulatorRows(rig);
        const auto cursor = rig.cursor();
        Program& p = rig.program();
        const UserMemory um = p.um;
        const uint8_t worldAttr = rig.attr(1, 0);
        rig.takeSent();

        openHelp(rig, HelpContext::emulator);
        EXPECT_EQ(rig.rowText(0), "first");
        EXPECT_EQ(rig.rowText(24), helpKeysLine);
        for (const uint16_t ignored : {uint16_t{'x'}, uint16_t{0x1C0D}, uint16_t{0x4800}})
            EXPECT_EQ(press(rig, ignored), "first");
        EXPECT_EQ(rig.sent(), "") << "keys typed in the help stay in the help";
        EXPECT_EQ(press(rig, leaveKey), "hello");

        EXPECT_EQ(emulatorRows(rig), before);
        EXPECT_EQ(rig.attr(1, 0), worldAttr);
        EXPECT_EQ(rig.cursor(), cursor);
        EXPECT_EQ(rig.rowText(24).substr(0, 20), "ON LINE  V10.1 ORVEX");
        EXPECT_EQ(p.um.normalAttr, um.normalAttr);
        EXPECT_EQ(p.um.reverseAttr, um.reverseAttr);
        EXPECT_EQ(p.um.currentAttr, um.currentAttr);
        EXPECT_EQ(p.um.screenBackground, ScreenBackground::light);
        rig.receive("!");
        rig.settle();
        EXPECT_EQ(rig.rowText(1), "world!") << "the emulator goes on where it was";
    }
}

// SETUP A and SETUP B open the help on their own pages with ALT-H, and are drawn anew when it
// is left; SETUP goes on where it was.
TEST(HelpViewer, SetupAAndSetupBOpenTheirOwnPagesAndComeBackDrawnAnew) {
    Rig rig;
    writeHelp(rig, helpFile({{'3', "emulator"}, {'4', "about setup a"}, {'7', "about setup b"}}));
    rig.boot();
    const std::vector<std::string> emulator = emulatorRows(rig);
    rig.key(KeyCode::biosKey(KeyCode::ctrlF1));
    rig.settle();
    ASSERT_EQ(rig.rowText(0), "ORVEX(tm) SETUP A");
    const std::string setupA = rig.screenText();
    EXPECT_EQ(press(rig, altHKey), "about setup a");
    EXPECT_EQ(press(rig, pgDnKey), "about setup a") << "the only page of SETUP A";
    EXPECT_EQ(press(rig, escKey), "ORVEX(tm) SETUP A");
    EXPECT_EQ(rig.screenText(), setupA);
    EXPECT_EQ(rig.cursor(), std::make_pair(22, 0));
    rig.type("5");
    rig.settle();
    ASSERT_EQ(rig.rowText(0), "ORVEX(tm) SETUP B");
    EXPECT_EQ(press(rig, altHKey), "about setup b");
    EXPECT_EQ(press(rig, altHKey), "ORVEX(tm) SETUP B");
    press(rig, escKey);
    EXPECT_EQ(emulatorRows(rig), emulator) << "Esc leaves SETUP for the emulator";
}

// CR, LF, TAB and the attribute codes, through the BIOS and straight into video memory. The
// last code's attribute stays for the clearing and the text of the next page.
TEST(HelpViewer, LaysOutThePageTextWithItsControlsAndAttributeCodes) {
    for (const uint8_t fastScreen : {OnOff::off, OnOff::on}) {
        SCOPED_TRACE("Fast Screen " + std::to_string(fastScreen));
        Rig rig;
        writeParams(rig, [&](UserMemory& um) { um.fastScreen = fastScreen; });
        using namespace std::string_literals;
        writeHelp(rig, helpFile({{'3',
                                  "abc\tT\r\nxyz\rQ\r\n12\n34\r\n"
                                  "\x7F\x1EY\x7F\x00N\x7F\x77R\x7F\x88"
                                  "B"s},
                                 {'3', "next"}}));
        rig.boot();
        Program& p = rig.program();
        ASSERT_EQ(p.um.currentAttr, 0x07);
        ASSERT_EQ(p.um.reverseAttr, 0x70);
        openHelp(rig, HelpContext::emulator);
        EXPECT_EQ(rig.rowText(0), "abc     T") << "the TAB at column 3 goes on at 8";
        EXPECT_EQ(rig.rowText(1), "Qyz") << "CR goes back to column 0 of the same line";
        EXPECT_EQ(rig.rowText(2), "12");
        EXPECT_EQ(rig.rowText(3), "  34") << "LF goes down in the same column";
        EXPECT_EQ(rig.rowText(4), "YNRB");
        EXPECT_EQ(rig.attr(0, 0), 0x07) << "the emulator's current attribute";
        EXPECT_EQ(rig.attr(4, 0), 0x1E) << "7Fh 1Eh: yellow on blue";
        EXPECT_EQ(rig.attr(4, 1), 0x07) << "7Fh 00h: the current colours";
        EXPECT_EQ(rig.attr(4, 2), 0x70) << "7Fh 77h: the reverse colours";
        EXPECT_EQ(rig.attr(4, 3), 0x8F) << "7Fh 88h: the current colours, blinking and bright";
        EXPECT_EQ(rig.attr(10, 40), 0x07) << "cleared in the current attribute";
        EXPECT_EQ(rig.attr(24, 20), p.um.statusAttr);

        EXPECT_EQ(press(rig, pgDnKey), "next");
        EXPECT_EQ(rig.attr(0, 0), 0x8F);
        EXPECT_EQ(rig.attr(10, 40), 0x8F) << "the last code's attribute clears the next page";
        press(rig, escKey);
        EXPECT_EQ(p.um.normalAttr, 0x07);
    }
}

// Text beyond the last column or below row 23 is not shown: it neither wraps nor reaches
// the status line.
TEST(HelpViewer, CutsAnOversizedPageAtTheScreensEdges) {
    Rig rig;
    std::string text = std::string(90, 'x') + "\r\nsecond";
    for (int r = 2; r < 30; ++r) text += "\r\nrow " + std::to_string(r);
    writeHelp(rig, helpFile({{'3', text}}));
    rig.boot();
    openHelp(rig, HelpContext::emulator);
    EXPECT_EQ(rig.rowText(0), std::string(80, 'x'));
    EXPECT_EQ(rig.rowText(1), "second");
    EXPECT_EQ(rig.rowText(23), "row 23");
    EXPECT_EQ(rig.rowText(24), helpKeysLine);
}

// A file without its end marks is read to its end; the pages still go round both ways.
TEST(HelpViewer, ReadsAFileWithoutItsEndMarksToItsEnd) {
    for (const std::string file :
         {"3\r\nfirst$3\r\nsecond$\x1A", "3\r\nfirst$3\r\nsecond$", "3\r\nfirst$3\r\nsecond",
          "3\r\nfirst$\x1A"
          "3\r\nafter"}) {
        SCOPED_TRACE(file);
        Rig rig;
        writeHelp(rig, file);
        rig.boot();
        openHelp(rig, HelpContext::emulator);
        EXPECT_EQ(rig.rowText(0), "first");
        const bool endsEarly = file.find("after") != std::string::npos;
        const std::string second = endsEarly ? "first" : "second";
        EXPECT_EQ(press(rig, pgDnKey), second);
        EXPECT_EQ(press(rig, pgDnKey), "first");
        EXPECT_EQ(press(rig, pgUpKey), second);
        press(rig, escKey);
        EXPECT_EQ(rig.rowText(24).substr(0, 20), "ON LINE  V10.1 ORVEX");
    }
}

// What keeps the viewer from showing a page: a message on the status line, the last status
// code for the host, the emulator's screen untouched, and the next ALT-H tries again.
TEST(HelpViewer, EachFailureIsNamedOnTheStatusLineAndTheNextAltHTriesAgain) {
    enum class Fault { missing, tooLarge, noPage, noMemory };
    const struct {
        Fault fault;
        std::string_view message;
        uint8_t statusCode;
    } cases[] = {
        {Fault::missing, HelpViewer::cannotLoad, 2},
        {Fault::tooLarge, HelpViewer::tooLarge, 8},
        {Fault::noPage, HelpViewer::noPage, 13},
        {Fault::noMemory, HelpViewer::noMemory, 8},
    };
    const std::string good = helpFile({{'3', "help at last"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.message));
        Rig rig;
        if (c.fault == Fault::tooLarge) writeHelp(rig, good + std::string(65536, 'x'));
        if (c.fault == Fault::noPage) writeHelp(rig, helpFile({{'4', "setup"}, {'9', "never"}}));
        if (c.fault == Fault::noMemory) writeHelp(rig, good);
        rig.boot();
        Program& p = rig.program();
        uint16_t hoard = 0;
        if (c.fault == Fault::noMemory) {
            const auto largest = p.dos.allocate(0xFFFF).value;
            hoard = p.dos.allocate(largest).value;
            ASSERT_NE(hoard, 0);
        }
        rig.receive("hello");
        rig.settle();
        const std::vector<std::string> before = emulatorRows(rig);

        rig.key(altHKey);
        rig.runFor(0.5);
        EXPECT_EQ(rig.rowText(24).substr(0, cp437ToUtf8(std::string(c.message)).size()),
                  cp437ToUtf8(std::string(c.message)));
        rig.runFor(3.0);
        EXPECT_EQ(emulatorRows(rig), before);
        EXPECT_EQ(rig.rowText(24).substr(0, 20), "ON LINE  V10.1 ORVEX");
        EXPECT_EQ(p.modes().lastStatusCode, c.statusCode);

        if (c.fault == Fault::noMemory) p.dos.free(hoard);
        if (c.fault != Fault::noMemory) writeHelp(rig, good);
        openHelp(rig, HelpContext::emulator);
        EXPECT_EQ(rig.rowText(0), "help at last");
        press(rig, escKey);
        EXPECT_EQ(emulatorRows(rig), before);
    }
}

std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The help.dat the build makes holds what the viewer can show: every page starts with its
// digit and CR LF and fits 24 lines of 80 columns, with no control but CR, LF and TAB
// besides the attribute codes; "$" ends each page (there are as many as the source has),
// 1Ah the file; every digit 1 to 8 has a page; at most 65,535 bytes.
TEST(HelpFile, TheShippedFileKeepsTheViewersLimits) {
    const std::string file = readBytes(ORVEX_HELP_DAT);
    ASSERT_FALSE(file.empty()) << ORVEX_HELP_DAT;
    EXPECT_LE(file.size(), 65535u);
    ASSERT_GE(file.size(), 2u);
    EXPECT_EQ(file.substr(file.size() - 2), "$\x1A");
    std::set<char> digits;
    int pages = 0;
    for (std::size_t start = 0; start + 1 < file.size();) {
        const std::size_t end = file.find('$', start);
        ASSERT_NE(end, std::string::npos);
        SCOPED_TRACE("page at offset " + std::to_string(start));
        ++pages;
        ASSERT_GE(end - start, 3u);
        EXPECT_TRUE(file[start] >= '0' && file[start] <= '9');
        EXPECT_EQ(file.substr(start + 1, 2), "\r\n");
        digits.insert(file[start]);
        int row = 0, column = 0, widest = 0;
        for (std::size_t at = start + 3; at < end; ++at) {
            const auto c = static_cast<uint8_t>(file[at]);
            if (c == 0x7F) {
                EXPECT_LT(at + 1, end) << "an attribute code without its byte";
                ++at;
            } else if (c == '\r') {
                column = 0;
            } else if (c == '\n') {
                ++row;
            } else if (c == '\t') {
                column = (column / 8 + 1) * 8;
            } else {
                EXPECT_GE(c, 0x20) << "control " << int(c) << " at offset " << at;
                ++column;
            }
            widest = std::max(widest, column);
        }
        EXPECT_LE(row, 23) << "more than 24 lines";
        EXPECT_LE(widest, 80);
        start = end + 1;
    }
    const std::string source =
        readBytes(std::filesystem::path(ORVEX_TESTS_DIR) / ".." / "data" / "help.txt");
    int sourcePages = 0;
    for (std::size_t at = source.find("@page"); at != std::string::npos;
         at = source.find("@page", at + 1))
        if (at == 0 || source[at - 1] == '\n') ++sourcePages;
    EXPECT_EQ(pages, sourcePages) << "a page split by a \"$\" in its text";
    for (char d = '1'; d <= '8'; ++d) EXPECT_TRUE(digits.count(d)) << "no page for " << d;
}

// From every screen the shipped help opens on that screen's own pages, and every page shown
// there is a page of ORVEX HELP that PgDn goes through and back to the first.
TEST(HelpFile, EveryScreenOpensOnItsOwnPagesOfTheShippedFile) {
    const struct {
        HelpContext context;
        uint8_t operatingSystem;
        std::string heading;   // of the first page
        std::string keysPage;  // a page the cycle must hold
        int pages;
    } cases[] = {
        {HelpContext::emulator, OperatingSystem::unixViEmacs, "The emulator", "for unix", 5},
        {HelpContext::emulator, OperatingSystem::vmsEdtEve, "The emulator", "for VMS", 5},
        {HelpContext::setupA, OperatingSystem::unixViEmacs, "SETUP A", "SETUP A", 1},
        {HelpContext::dialingDirectory, OperatingSystem::unixViEmacs, "The dialing directory",
         "Dial strings", 2},
        {HelpContext::macroEditor, OperatingSystem::unixViEmacs, "The macro keys", "Macro codes",
         2},
        {HelpContext::setupB, OperatingSystem::unixViEmacs, "SETUP B", "SETUP B options", 2},
        {HelpContext::graphics, OperatingSystem::unixViEmacs, "The graphics mode",
         "More graphics keys", 2},
    };
    const std::string shipped = readBytes(ORVEX_HELP_DAT);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heading + ", system " + std::to_string(c.operatingSystem));
        Rig rig;
        writeParams(rig, [&](UserMemory& um) { um.operatingSystem = c.operatingSystem; });
        writeHelp(rig, shipped);
        rig.boot();
        openHelp(rig, c.context);
        const std::string first = rig.rowText(0);
        EXPECT_EQ(first.find(" ORVEX HELP  -  " + c.heading), 0u) << first;
        bool keysPageSeen = false;
        std::string row0 = first;
        for (int k = 0; k < c.pages; ++k) {
            EXPECT_EQ(row0.find(" ORVEX HELP"), 0u) << row0;
            if (row0.find(c.keysPage) != std::string::npos) keysPageSeen = true;
            EXPECT_EQ(rig.rowText(24), helpKeysLine);
            row0 = press(rig, pgDnKey);
        }
        EXPECT_EQ(row0, first) << "PgDn comes round after " << c.pages << " pages";
        EXPECT_TRUE(keysPageSeen);
    }
}

// The help compiler refuses a source whose pages the viewer could not show, naming the line.
TEST(HelpCompiler, RefusesAPageTheViewerCouldNotShowNamingTheLine) {
    std::string everyScreen;
    for (char d = '1'; d <= '8'; ++d) everyScreen += "@page " + std::string(1, d) + "\nscreen\n";
    const struct {
        std::string source;
        std::string message;
    } cases[] = {
        {everyScreen + "costs $5\n", "help.txt:17: \"$\" ends a page"},
        {everyScreen + std::string(81, 'w') + "\n", "help.txt:17: the line takes 81 columns"},
        {everyScreen + std::string(10, '\t') + "x\n", "help.txt:17: the line takes 81 columns"},
        {everyScreen + std::string(24, '\n') + "25\n", "help.txt:40: the page of line 15"},
        {everyScreen + "{q}\n", "help.txt:17: unknown attribute {q}"},
        {everyScreen + "{x24}\n", "help.txt:17: the attribute 24h"},
        {everyScreen + "bell \a\n", "help.txt:17: only printable ASCII"},
        {"before\n" + everyScreen, "help.txt:1: text before the first @page"},
        {"@page 1\n@page 2\n@page 3\n@page 4\n@page 6\n@page 7\n@page 8\n", "no page for digit 5"},
    };
    test::TempDrive dir;
    const std::filesystem::path source = dir.path() / "help.txt";
    const std::filesystem::path output = dir.path() / "help.dat";
    const std::string command = std::string(ORVEX_HELP_COMPILER) + " " +
                                e2e::shellQuote(source.string()) + " " +
                                e2e::shellQuote(output.string()) + " 2>&1";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::ofstream(source, std::ios::binary | std::ios::trunc) << c.source;
        int status = 0;
        const std::string said = e2e::runCommand(command, &status);
        EXPECT_EQ(status, 1);
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        EXPECT_FALSE(std::filesystem::exists(output)) << "nothing is written";
    }
    // An attribute left in force at a page's end is ended there, so that it does not colour
    // the clearing of the next page.
    std::ofstream(source, std::ios::binary | std::ios::trunc) << "@page 3\n{h}Title\n\n\n"
                                                              << everyScreen;
    int status = 0;
    e2e::runCommand(command, &status);
    ASSERT_EQ(status, 0);
    const std::string made = readBytes(output);
    using namespace std::string_literals;
    EXPECT_EQ(made.substr(0, 16), "3\r\n\x7F\x77Title\x7F\x00$1\r\n"s);
}

}  // namespace
}  // namespace orvex::test
