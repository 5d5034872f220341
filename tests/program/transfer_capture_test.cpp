// Receive and capture through the whole program: the bytes of the capture file, the rename
// of a host's name, the overwrite question, RCV on the status line, the ends of a capture and
// ALT-J's time-stamped log.
#include "transfer_fixture.h"

namespace orvex::test {
namespace {

using namespace transferKeys;

// Drives a booted terminal through file reception and compares the captured file byte for byte. A
// capture starts from a host request, from CTRL-F3 with a typed name and letter, or from ALT-J;
// the host's text then arrives through send, and an end mark, a key or the program's exit closes
// the file. The checks read the captureOn flag, columns 45-47 of the status row and the last
// status code. Bytes sent to the host pile up until takeSent, so tests drain them before the step
// they measure.
constexpr char sub = 0x1A;
const std::string hostCancelUnix =
    bytes({0x18, 0x08, 0x04});  // CAN, BS (Backspace sends DEL), CTRL-D
// A unix host, and ASCII capture when no letter is given.
void unixAscii(UserMemory& um) {
    um.operatingSystem = 0;
    um.transferMode = 2;
}

// A taken name gets its last character replaced by the first free digit: with report.txt and
// report.tx0 present, the capture goes to report.tx1. Once 0 to 9 are used up there is nothing
// left to try, and the request is refused.
TEST(Capture, HostNamedFileIsRenamedUntilTheDigitsRunOut) {
    struct Case {
        const char* name;
        std::vector<std::string> existing;
        std::string written;  // the file the capture goes to ("" : none)
    };
    // Eleven names in the end: report.txt and report.tx0 to report.tx9, which leaves the rename no
    // free digit.
    std::vector<std::string> all = {"report.txt"};
    for (char d = '0'; d <= '9'; ++d) all.push_back(std::string("report.tx") + d);
    const Case cases[] = {
        {"a new name", {}, "report.txt"},
        {"an existing name", {"report.txt"}, "report.tx0"},
        {"the first digit taken too", {"report.txt", "report.tx0"}, "report.tx1"},
        {"every digit taken", all, ""},
    };
    for (const Case& c : cases) {
        TransferTerminal t(unixAscii);
        ScriptedPrinter& shown = t.transcript();
        for (const std::string& f : c.existing) t.writeFile(f, "old");
        // Drained here so that the exact comparison with hostCancelUnix sees just what the request
        // itself caused.
        t.rig().takeSent();
        t.hostRequest("report.txt", 21);
        t.finishWindow();
        if (c.written.empty()) {
            EXPECT_NE(shown.out.find("Duplicate filename found, unable to rename, aborting"),
                      std::string::npos)
                << c.name;
            EXPECT_EQ(t.rig().takeSent(), hostCancelUnix) << c.name;
            EXPECT_FALSE(t.program().modes().captureOn);
            // A refused request must leave the files on the disk as they were.
            for (const std::string& f : c.existing) EXPECT_EQ(t.readFile(f), "old") << f;
            continue;
        }
        EXPECT_TRUE(t.program().modes().captureOn) << c.name;
        EXPECT_EQ(t.rig().rowBytes(24).substr(45, 3), "RCV") << c.name;
        if (!c.existing.empty()) {
            EXPECT_NE(
                shown.out.find("Duplicate filename found, received file renamed \r\n" + c.written),
                std::string::npos)
                << c.name;
            EXPECT_EQ(t.program().modes().lastStatusCode, 102) << c.name;
        }
        // The SUB is appended as its own string, and the file must then hold it once: closing
        // after a host SUB adds no second mark.
        t.send("hello\r\nworld" + std::string(1, sub));  // the host's SUB ends the capture
        EXPECT_FALSE(t.program().modes().captureOn) << c.name;
        EXPECT_EQ(t.rig().rowBytes(24).substr(45, 3), "   ") << c.name;
        EXPECT_EQ(t.readFile(c.written), "hello\r\nworld" + std::string(1, sub))
            << c.name << ": one end-of-file mark";
        EXPECT_EQ(t.rig().takeSent().find('\x18'), std::string::npos)
            << c.name << ": no cancel after the host's own end";
        for (const std::string& f : c.existing) EXPECT_EQ(t.readFile(f), "old") << f;
    }
}

TEST(Capture, TypedNameAsksBeforeOverwriting) {
    // Just y or Y overwrites. Enter alone counts as no, so the old content survives without even a
    // closing SUB.
    struct Case {
        const char* name;
        std::string answer;
        std::string content;  // report.txt afterwards
        bool capturing;
    };
    const Case cases[] = {
        {"n keeps the file", "n\r", "old", false},
        {"Enter keeps the file", "\r", "old", false},
        {"y replaces it", "y\r", "new" + std::string(1, sub), true},
        {"Y replaces it", "Y\r", "new" + std::string(1, sub), true},
    };
    for (const Case& c : cases) {
        TransferTerminal t;
        ScriptedPrinter& shown = t.transcript();
        t.writeFile("report.txt", "old");
        t.key(ctrlF3);
        t.type("report.txt=A\r");
        EXPECT_NE(shown.out.find("File already exists. Do you want to overwrite it? (y or n)  :"),
                  std::string::npos)
            << c.name;
        t.type(c.answer);
        // The window has to be gone before the host's text is sent, since the emulator is back
        // only after it closes.
        t.finishWindow();
        EXPECT_EQ(t.program().modes().captureOn, c.capturing) << c.name;
        if (c.capturing) {
            EXPECT_NE(shown.out.find("File is being overwritten"), std::string::npos);
            t.send("new");
            t.key(ctrlF3);  // the receive key closes the capture
        }
        EXPECT_EQ(t.readFile("report.txt"), c.content) << c.name;
    }
}

// The letter after the name picks where storing begins: a skips through the first LF, A begins at
// once. With no letter, transferMode decides; mode 3 turns "echo\nkept" into "kept".
TEST(Capture, WhatIsStored) {
    struct Case {
        const char* name;
        std::string typed;  // name and letter
        Settings settings;
        std::string received;
        std::string stored;  // without the closing SUB
    };
    const std::string block(128, 'b');
    // With show256Chars at 0 the top bit is dropped: 0xE9 and 0x7F give 0x69, the letter i, so
    // "caf\xe9" is stored as "cafi". The SUB literals are split before the b because b is a hex
    // digit and would otherwise join the escape. The 128-byte block must give a file of 129 bytes,
    // the block and its SUB.
    const Case cases[] = {
        {"a: from after the first LF", "log.txt=a\r", {}, "ls -l\r\nfile1\r\n", "file1\r\n"},
        {"A: from the next character", "log.txt=A\r", {}, "ls -l\r\nx", "ls -l\r\nx"},
        {"default ASCII (immediate) waits for LF", "log.txt\r",
         [](UserMemory& um) { um.transferMode = 3; }, "echo\nkept", "kept"},
        {"top bit cleared", "log.txt=A\r", [](UserMemory& um) { um.show256Chars = 0; }, "caf\xe9",
         "cafi"},
        {"all eight bits with show256Chars", "log.txt=A\r",
         [](UserMemory& um) { um.show256Chars = 1; }, "caf\xe9", "caf\xe9"},
        {"a SUB with Controls = Display is stored and the capture goes on", "log.txt=A\r",
         [](UserMemory& um) { um.displayControls = 1; },
         "a\x1a"
         "b",
         "a\x1a"
         "b"},
        {"one full block", "log.txt=A\r", {}, block, block},
    };
    for (const Case& c : cases) {
        TransferTerminal t(c.settings);
        t.key(ctrlF3);
        t.type(c.typed);
        t.finishWindow();
        ASSERT_TRUE(t.program().modes().captureOn) << c.name;
        t.send(c.received);
        // Still on after all the input, which matters most for the displayed SUB: there it is data
        // and must not end the capture.
        EXPECT_TRUE(t.program().modes().captureOn) << c.name;
        t.key(ctrlF3);
        EXPECT_FALSE(t.program().modes().captureOn) << c.name;
        EXPECT_EQ(t.readFile("log.txt"), c.stored + std::string(1, sub)) << c.name;
        t.key(ctrlF3);  // the receive key again: a new prompt
        EXPECT_NE(t.rig().screenText().find("Enter Name of the PC File to Receive"),
                  std::string::npos)
            << c.name;
    }
}

// Each block boots its own terminal, so files, status codes and sent bytes cannot leak from one
// ending into the next.
TEST(Capture, EndsAndCancels) {
    {
        SCOPED_TRACE("a host-started capture ended by the receive key sends the host cancel");
        TransferTerminal t(unixAscii);
        t.hostRequest("a.txt", 21);
        t.finishWindow();
        t.send("data");
        // Drops what was sent while the capture started, leaving the cancel as the sole expected
        // output of the key.
        t.rig().takeSent();
        t.key(ctrlF3);
        EXPECT_EQ(t.rig().takeSent(), hostCancelUnix);
        EXPECT_EQ(t.readFile("a.txt"), "data" + std::string(1, sub));
    }
    {
        SCOPED_TRACE("EOT from a unix host ends the capture like SUB");
        TransferTerminal t(unixAscii);
        t.hostRequest("b.txt", 21);
        t.finishWindow();
        t.send("out\x04");
        EXPECT_FALSE(t.program().modes().captureOn);
        // The EOT is stored and a SUB still follows it, five bytes in all, whereas a host's SUB
        // serves as the end mark itself.
        EXPECT_EQ(t.readFile("b.txt"), "out\x04" + std::string(1, sub));
    }
    {
        SCOPED_TRACE("a name that cannot be created; the host gets its cancel");
        TransferTerminal t(unixAscii);
        ScriptedPrinter& shown = t.transcript();
        t.rig().takeSent();
        // The folder nodir is never created, so opening the file fails; the status becomes 3, the
        // DOS code for path not found.
        t.hostRequest("nodir\\c.txt", 21);
        t.finishWindow();
        EXPECT_NE(shown.out.find("Invalid path/filename or directory full. Receive terminated"),
                  std::string::npos);
        EXPECT_EQ(t.rig().takeSent(), hostCancelUnix);
        EXPECT_EQ(t.program().modes().lastStatusCode, 3);
    }
    {
        SCOPED_TRACE("the program's end closes the capture with what it holds");
        TransferTerminal t;
        t.key(ctrlF3);
        t.type("d.txt=A\r");
        t.finishWindow();
        // Seven bytes, far short of the 128-byte block tested above, so the exit has to write a
        // partly filled block.
        t.send("unsaved");
        t.key(0x6500);  // CTRL-F8
        EXPECT_TRUE(t.rig().exited());
        EXPECT_EQ(t.readFile("d.txt"), "unsaved" + std::string(1, sub));
    }
}

TEST(Capture, TimeStampedLog) {
    TransferTerminal t(unixAscii);
    // Occupies the first number, so the log must move on to time.001 and leave this file alone.
    t.writeFile("time.000", "earlier log");
    t.key(altJ);
    t.finishWindow();
    ASSERT_TRUE(t.program().modes().captureOn);
    EXPECT_EQ(t.rig().rowBytes(24).substr(45, 3), "RCV");
    t.send("$ ");
    // The status row's clock is read before and after Enter, because a second may pass while the
    // key is handled; the stamp may match either reading.
    const std::string clockBefore = t.rig().rowBytes(24).substr(50, 8);
    t.type("ls\r");
    const std::string clockAfter = t.rig().rowBytes(24).substr(50, 8);
    t.send("ls\r\nfile\r\n$ ");
    // The typed command went to the host as well, so it is cleared before checking that ending the
    // log sends nothing.
    t.rig().takeSent();
    t.key(altJ);
    EXPECT_FALSE(t.program().modes().captureOn);
    EXPECT_EQ(t.rig().takeSent(), "") << "the log sends the host nothing when it ends";
    EXPECT_EQ(t.readFile("time.000"), "earlier log");
    const std::string log = t.readFile("time.001");
    // Two bytes of prompt, eight of time, then 13: "ls\r\n" is 4, "file\r\n" 6, the second prompt
    // 2 and the SUB 1. Stopping here on a wrong length keeps the substr below within the string.
    ASSERT_EQ(log.size(), 2 + 8 + 13u);
    const std::string stamp = log.substr(2, 8);
    EXPECT_TRUE(stamp == clockBefore || stamp == clockAfter) << stamp << " " << clockBefore;
    EXPECT_EQ(log, "$ " + stamp + "ls\r\nfile\r\n$ " + std::string(1, sub));
    t.type("\r");
    EXPECT_EQ(t.readFile("time.001"), log) << "Enter after the log stamps nothing";
}

}  // namespace
}  // namespace orvex::test
