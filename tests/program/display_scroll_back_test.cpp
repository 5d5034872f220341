// The scroll-back buffer through the whole program: what a scroll keeps, the Scroll Lock hold
// and the walk through the history, and the bytes appended to scrndump.dat.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/key_codes.h"
#include "display/scroll_back.h"
#include "vt_fixture.h"

namespace orvex::test {
namespace {

constexpr uint8_t scrollLockOn = 0x10;
constexpr uint32_t errorBeepHz = 440;
constexpr uint32_t toggleToneHz = 100;
constexpr uint16_t keypadPlusKey = 0x4E2B;
constexpr uint16_t keypadMinusKey = 0x4A2D;

RigOptions everexOptions() {
    RigOptions options;
    options.machine.adapter = pc::VideoAdapter::everex;
    options.machine.startVideoMode = 7;
    return options;
}

// A terminal whose settings ask for the buffer at start-up, on 80 columns or on the Everex
// card's 132.
std::unique_ptr<Terminal> terminal(bool buffer, int columns = 80, uint8_t dma = 1) {
    return std::make_unique<Terminal>(
        [&](UserMemory& um) {
            um.scrollBuffer = buffer ? 1 : 0;
            um.directVideo = dma;
            um.everexEdge = columns == 132;
            um.columns132 = columns == 132;
        },
        columns == 132 ? everexOptions() : RigOptions{});
}

std::string dashes(int n) {
    return std::string(static_cast<std::size_t>(n), '-');
}

std::vector<std::string> screenRows(Terminal& t) {
    std::vector<std::string> rows;
    for (int r = 0; r < 24; ++r) rows.push_back(t.row(r));
    return rows;
}

void hold(Terminal& t) {
    t.rig().setShiftState(scrollLockOn);
    t.run();
}
void release(Terminal& t) {
    t.rig().setShiftState(0);
    t.run();
}
void press(Terminal& t, uint16_t key) {
    t.rig().key(key);
    t.run();
}
void pressCode(Terminal& t, uint8_t code) {
    press(t, KeyCode::biosKey(code));
}

// "L1" .. "Ln" from the top of a blank screen: L1..L23 fill rows 0..22, and from L24 on each
// line feed scrolls one line off the top (n - 23 in all).
void sendLines(Terminal& t, int n) {
    t.clearAt(0, 0);
    std::string text;
    for (int i = 1; i <= n; ++i) text += "L" + std::to_string(i) + "\r\n";
    t.send(text);
}

std::filesystem::path dumpPath(Rig& rig) {
    return rig.root() / std::string(ScrollBack::dumpFileName);
}

std::string dumpFile(Rig& rig) {
    std::ifstream in(dumpPath(rig), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> dumpLines(Rig& rig) {
    std::vector<std::string> lines;
    const std::string file = dumpFile(rig);
    std::size_t at = 0;
    while (at < file.size()) {
        const std::size_t end = file.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(file.substr(at) + "<no CR LF>");
            break;
        }
        lines.push_back(file.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// What reaches the buffer: only a one-line scroll up of a window that starts on the top line
// at column 0 and spans the width. Row 0 holds "KEEP" before the action; after the hold, Up
// brings back the newest kept line (or a dash line when nothing was kept).
TEST(ScrollBackStore, OnlyALineLeavingTheTopOfTheScreenIsKept) {
    const struct {
        const char* name;
        std::string action;
        bool kept;
    } cases[] = {
        {"line feed on the bottom line", "\x1b[24;1H\n", true},
        {"line feed at the bottom of a region from the top line", "\x1b[1;12r\x1b[12;1H\n", true},
        {"line feed at the bottom of a region below the top line", "\x1b[2;23r\x1b[23;1H\n", false},
        {"index at the bottom",
         "\x1b[24;1H\x1b"
         "D",
         true},
        {"one line deleted on the top line", "\x1b[1;1H\x1b[M", true},
        {"two lines deleted on the top line", "\x1b[1;1H\x1b[2M", false},
        {"reverse index on the top line", "\x1b[1;1H\x1bM", false},
        {"erase in display", "\x1b[2J", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = terminal(true);
        t->clearAt(0, 0);
        t->send("KEEP" + c.action);
        hold(*t);
        pressCode(*t, KeyCode::up);
        EXPECT_EQ(t->row(0), c.kept ? "KEEP" : dashes(80));
        release(*t);
    }
}

TEST(ScrollBackStore, NothingIsKeptWithoutTheBufferOrWithoutDirectVideo) {
    const struct {
        const char* name;
        bool buffer;
        uint8_t dma;
    } cases[] = {{"no buffer", false, 1}, {"DMA off", true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = terminal(c.buffer, 80, c.dma);
        sendLines(*t, 40);
        t->um().directVideo = 1;  // now viewing is offered, but nothing was stored
        hold(*t);
        const int beeps = t->tones();
        pressCode(*t, KeyCode::home);
        if (c.buffer) {
            EXPECT_EQ(t->row(0), dashes(80));
            EXPECT_EQ(t->row(23), dashes(80));
        } else {
            EXPECT_EQ(t->tones(), beeps + 1) << "Home beeps without a buffer";
            EXPECT_EQ(t->row(0), "L18");
        }
        release(*t);
    }
}

TEST(ScrollBackStore, AltSCreatesTheBufferDuringASession) {
    auto t = terminal(false);
    sendLines(*t, 30);
    pressCode(*t, KeyCode::altS);
    EXPECT_EQ(t->rig().lastToneHz(), toggleToneHz);
    EXPECT_EQ(t->um().scrollBuffer, 1);
    t->send("after\r\n");  // scrolls L8 off the top
    hold(*t);
    pressCode(*t, KeyCode::up);
    EXPECT_EQ(t->row(0), "L8");
    pressCode(*t, KeyCode::up);
    EXPECT_EQ(t->row(0), dashes(80)) << "lines scrolled before ALT-S were not kept";
}

// The walk right after start-up, through an empty history: the screen moves down over dash
// lines and comes back unchanged.
TEST(ScrollBackHold, AnEmptyHistoryShowsDashLinesAndEndBringsTheScreenBack) {
    auto t = terminal(true);
    t->clearAt(0, 0);
    t->send("top\r\nsecond\x1b[24;1Hbottom\x1b[5;7H");
    const std::vector<std::string> live = screenRows(*t);
    const auto cursor = t->cursor();
    hold(*t);
    pressCode(*t, KeyCode::up);
    std::vector<std::string> expected(live.begin(), live.end() - 1);
    expected.insert(expected.begin(), dashes(80));
    EXPECT_EQ(screenRows(*t), expected);
    pressCode(*t, KeyCode::home);
    EXPECT_EQ(screenRows(*t), std::vector<std::string>(24, dashes(80)));
    pressCode(*t, KeyCode::end);
    EXPECT_EQ(screenRows(*t), live);
    pressCode(*t, KeyCode::pgUp);
    pressCode(*t, KeyCode::pgDn);
    EXPECT_EQ(screenRows(*t), live) << "PgUp then PgDn";
    const int beeps = t->tones();
    pressCode(*t, KeyCode::down);
    EXPECT_EQ(screenRows(*t), live) << "Down at the live screen";
    EXPECT_EQ(t->tones(), beeps) << "Down at the live screen does nothing";
    pressCode(*t, KeyCode::pgUp);
    release(*t);
    EXPECT_EQ(screenRows(*t), live) << "releasing Scroll Lock brings back the live screen";
    EXPECT_EQ(t->cursor(), cursor);
}

// The whole history as one list: the ring's slots from the oldest (a dash line where none
// was written yet), then the 24 screen lines, after sendLines(n).
std::vector<std::string> history(int slots, int columns, int lines) {
    const int scrolledOff = lines - 23;
    std::vector<std::string> h;
    for (int s = 0; s < slots - scrolledOff; ++s) h.push_back(dashes(columns));
    for (int n = std::max(1, scrolledOff - slots + 1); n <= lines; ++n)
        h.push_back("L" + std::to_string(n));
    h.push_back("");  // the empty bottom row
    return h;
}

std::vector<std::string> window(const std::vector<std::string>& h, std::size_t top) {
    return {h.begin() + static_cast<std::ptrdiff_t>(top),
            h.begin() + static_cast<std::ptrdiff_t>(top + 24)};
}

// How far back the walk reaches: every slot but the one at the write offset, so 191 lines at
// 80 columns and 119 at 132, in order, the oldest lines overwritten by newer ones.
TEST(ScrollBackHold, HomeReachesTheOldestKeptLineOnEitherWidth) {
    const struct {
        int columns;
        int slots;
        int lines;
    } cases[] = {{80, 192, 100}, {80, 192, 300}, {132, 120, 100}, {132, 120, 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + " columns, " + std::to_string(c.lines) + " lines");
        auto t = terminal(true, c.columns);
        ASSERT_EQ(t->rig().columns(), c.columns);
        sendLines(*t, c.lines);
        const std::vector<std::string> h = history(c.slots, c.columns, c.lines);
        const std::size_t live = h.size() - 24;
        ASSERT_EQ(screenRows(*t), window(h, live));
        hold(*t);
        pressCode(*t, KeyCode::home);
        EXPECT_EQ(screenRows(*t), window(h, 1));
        pressCode(*t, KeyCode::up);
        EXPECT_EQ(screenRows(*t), window(h, 1)) << "Up at the oldest line stays";
        pressCode(*t, KeyCode::down);
        EXPECT_EQ(screenRows(*t), window(h, 2));
        pressCode(*t, KeyCode::pgDn);
        EXPECT_EQ(screenRows(*t), window(h, 26));
        pressCode(*t, KeyCode::end);
        pressCode(*t, KeyCode::up);
        EXPECT_EQ(screenRows(*t), window(h, live - 1));
        release(*t);
        EXPECT_EQ(screenRows(*t), window(h, live));
    }
}

// While held nothing received is processed: the ring fills, XOFF stops the host at the
// threshold, and after the release every byte reaches the screen.
TEST(ScrollBackHold, ReceivedCharactersWaitInTheRingAndNoneIsLost) {
    auto t = terminal(true);
    t->clearAt(0, 0);
    hold(*t);
    std::string text;
    for (int i = 1; i <= 150; ++i) text += "n" + std::to_string(i) + "\r\n";
    text += std::string(1000, 'x');
    ASSERT_GT(text.size(), 1536u) << "past the XOFF threshold";
    ASSERT_LT(text.size(), 2047u) << "within the ring";
    t->rig().takeSent();
    t->send(text);
    EXPECT_EQ(t->row(0), "") << "nothing shown while held";
    EXPECT_EQ(t->serial().ring.ringCount, static_cast<uint16_t>(text.size()));
    EXPECT_EQ(t->rig().takeSent(), "\x13") << "XOFF once the ring reached its threshold";
    release(*t);
    EXPECT_EQ(t->serial().ring.ringCount, 0);
    EXPECT_EQ(t->rig().takeSent(), "\x11") << "XON once the ring drained";
    // The last lines, then the x's: twelve full rows and forty on the bottom row.
    EXPECT_EQ(t->row(23), std::string(40, 'x'));
    EXPECT_EQ(t->row(11), std::string(80, 'x'));
    EXPECT_EQ(t->row(10), "n150");
    hold(*t);
    pressCode(*t, KeyCode::pgUp);
    EXPECT_EQ(t->row(10), "n126") << "what scrolled past after the release is kept";
    release(*t);
}

TEST(ScrollBackHold, KeysOfTheHoldAndWhatTheyRefuse) {
    auto t = terminal(true);
    sendLines(*t, 30);
    hold(*t);
    t->rig().takeSent();
    const int beeps = t->tones();
    press(*t, 'a');
    pressCode(*t, KeyCode::f1);
    EXPECT_EQ(t->tones(), beeps + 2) << "other keys beep";
    EXPECT_EQ(t->rig().takeSent(), "") << "no key reaches the host while held";
    // The keypad keys count by their scan code: with Num Lock, 8 walks as Up does.
    press(*t, 0x4838);
    EXPECT_EQ(t->row(0), "L7");
    release(*t);
    EXPECT_EQ(t->rig().takeSent(), "");
}

TEST(ScrollBackHold, WithDirectVideoOffTheScreenIsOnlyHeld) {
    auto t = terminal(true, 80, 0);
    sendLines(*t, 30);
    const std::string status = t->row(24);
    hold(*t);
    t->rig().takeSent();
    press(*t, 'a');
    t->send("more\r\n");
    EXPECT_EQ(t->row(24).substr(0, 20), status.substr(0, 20)) << "no dump prompt";
    EXPECT_EQ(t->rig().takeSent(), "") << "the key waits";
    EXPECT_EQ(t->row(22), "L30") << "nothing received is shown";
    release(*t);
    EXPECT_EQ(t->rig().takeSent(), "a");
    EXPECT_EQ(t->row(22), "more");
}

// Row 24 while held: the dump keys on offer (both with a buffer, the screen alone without),
// the cursor hidden; afterwards the status line and the cursor shape as they were.
TEST(ScrollBackHold, TheStatusLineNamesTheDumpKeysWhileHeld) {
    for (const bool buffer : {true, false}) {
        SCOPED_TRACE(buffer ? "with buffer" : "without");
        auto t = terminal(buffer);
        t->run();
        const std::string before = t->row(24).substr(0, 40);
        const uint16_t shape = t->rig().cursorShape();
        hold(*t);
        const std::string prompt(buffer ? ScrollBack::bothDumpsPrompt
                                        : ScrollBack::screenDumpPrompt);
        EXPECT_EQ(t->row(24).substr(0, prompt.size()), prompt);
        EXPECT_EQ(t->rig().cursorShape(), 0x0F0F);
        if (!buffer) {
            EXPECT_EQ(t->row(24).substr(35, 3), "SCR");
        }
        release(*t);
        EXPECT_EQ(t->row(24).substr(0, 40), before);
        EXPECT_EQ(t->rig().cursorShape(), shape);
    }
}

TEST(ScrollBackColumns, ChangingTheColumnsEmptiesTheHistory) {
    auto t = terminal(true, 132);
    t->send("\x1b[?3l");  // to 80 columns
    ASSERT_EQ(t->rig().columns(), 80);
    sendLines(*t, 40);
    t->send("\x1b[?3h");  // and back to 132
    ASSERT_EQ(t->rig().columns(), 132);
    t->send("\x1b[24;1H\n");
    hold(*t);
    pressCode(*t, KeyCode::up);
    EXPECT_EQ(t->row(0), "") << "the blank line that scrolled off after the change";
    pressCode(*t, KeyCode::up);
    EXPECT_EQ(t->row(0), dashes(132));
    release(*t);
}

// scrndump.dat: each line's characters without their attributes and trailing blanks, CR LF,
// appended to what the file held.
TEST(ScrollBackDump, TheScreenIsAppendedAsTextLines) {
    auto t = terminal(true);
    t->clearAt(0, 0);
    t->send("\x1b[7mabc\x1b[m\r\n\r\n  x  y   \r\n" + std::string(80, 'w'));
    { std::ofstream(dumpPath(t->rig()), std::ios::binary) << "kept\r\n"; }
    hold(*t);
    press(*t, keypadPlusKey);
    pressCode(*t, KeyCode::up);
    press(*t, keypadPlusKey);  // a view back in the history is dumped as seen
    release(*t);
    std::string screen = "abc\r\n\r\n  x  y\r\n" + std::string(80, 'w') + "\r\n";
    for (int r = 4; r < 24; ++r) screen += "\r\n";
    const std::string scrolledBack = dashes(80) + "\r\n" + screen.substr(0, screen.size() - 2);
    EXPECT_EQ(dumpFile(t->rig()), "kept\r\n" + screen + scrolledBack);
}

// A buffer dump: the live screen comes back first, then the kept lines from the oldest (a
// dash line for every slot never written), then the screen.
TEST(ScrollBackDump, TheBufferDumpRunsFromTheOldestLineThroughTheScreen) {
    const struct {
        int columns;
        int slots;
        int lines;
    } cases[] = {{80, 192, 23},  {80, 192, 28},  {80, 192, 215},
                 {80, 192, 216}, {132, 120, 30}, {132, 120, 150}};
    for (const auto& c : cases) {
        const int scrolledOff = c.lines - 23;
        SCOPED_TRACE(std::to_string(c.columns) + " columns, " + std::to_string(scrolledOff) +
                     " lines scrolled off");
        auto t = terminal(true, c.columns);
        sendLines(*t, c.lines);
        hold(*t);
        pressCode(*t, KeyCode::pgUp);
        press(*t, keypadMinusKey);
        release(*t);
        const std::vector<std::string> want = history(c.slots, c.columns, c.lines);
        EXPECT_EQ(dumpLines(t->rig()), want);
    }
}

TEST(ScrollBackDump, WithoutABufferOnly132ColumnScreenDumpsAreOffered) {
    auto t = terminal(false, 132);
    t->clearAt(0, 0);
    t->send(std::string(132, 'z'));
    hold(*t);
    const int beeps = t->tones();
    press(*t, keypadMinusKey);
    EXPECT_EQ(t->tones(), beeps + 1) << "no buffer to dump";
    press(*t, keypadPlusKey);
    release(*t);
    std::vector<std::string> want(24, "");
    want[0] = std::string(132, 'z');
    EXPECT_EQ(dumpLines(t->rig()), want);
}

// A dump that cannot be written: the bell and, on row 24 for two seconds, the file and the
// reason; the hold goes on with its prompt afterwards.
TEST(ScrollBackDump, AFailedDumpSaysWhichFileAndWhy) {
    const struct {
        const char* name;
        void (*make)(const std::filesystem::path&);
        const char* message;
    } cases[] = {
        {"a folder of that name",
         [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
         "Cannot write scrndump.dat: access denied"},
        {"a read-only file",
         [](const std::filesystem::path& p) {
             std::ofstream(p) << "old\r\n";
             std::filesystem::permissions(p, std::filesystem::perms::owner_read);
         },
         "Cannot write scrndump.dat: access denied"},
        {"a device in its place",
         [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/full", p); },
         "Cannot write scrndump.dat: access denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = terminal(true);
        c.make(dumpPath(t->rig()));
        hold(*t);
        t->rig().key(keypadPlusKey);
        t->rig().runFor(0.5);
        EXPECT_EQ(t->rig().lastToneHz(), errorBeepHz);
        const std::string message = c.message;
        EXPECT_EQ(t->row(24).substr(0, message.size()), message);
        t->run(3);
        EXPECT_EQ(t->row(24).substr(0, ScrollBack::bothDumpsPrompt.size()),
                  ScrollBack::bothDumpsPrompt);
        release(*t);
    }
}

// The file may not grow past what it holds, so the kernel refuses the dump's first line as a
// full disk would. The terminal runs in the child process, which tidies it away itself.
TEST(ScrollBackDump, AFullDiskSaysSo) {
    auto dumpOnAFullDisk = [] {
        auto t = terminal(true);
        { std::ofstream(dumpPath(t->rig()), std::ios::binary) << "kept\r\n"; }
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{6, 6};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        hold(*t);
        t->rig().key(keypadPlusKey);
        t->rig().runFor(0.5);
        const std::string shown = t->row(24);
        const std::string message = "Cannot write scrndump.dat: disk full";
        const bool expected = t->rig().lastToneHz() == errorBeepHz &&
                              shown.substr(0, message.size()) == message &&
                              dumpFile(t->rig()) == "kept\r\n";
        std::fprintf(stderr, "shown '%s'\n", shown.c_str());
        t.reset();
        std::_Exit(expected ? 0 : 1);
    };
    EXPECT_EXIT(dumpOnAFullDisk(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvex::test
