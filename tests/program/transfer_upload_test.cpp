// ASCII upload and View a File through the whole program: what reaches the host, paced on its
// echo, its XOFF and its turnaround prompt; CTRL-Z; the end-of-file question; the local view.
#include "transfer_fixture.h"

namespace orvex::test {
namespace {

using namespace transferKeys;

// Baseline that several cases start from and then override. With localEcho at 0 the upload leaves
// out each LF, so a file holding "ab\r\n" is expected on the line as "ab\r".
void unixHost(UserMemory& um) {
    um.operatingSystem = 0;
    um.localEcho = 0;
}

// Types the name, lets the window close and the upload run.
void upload(TransferTerminal& t, const std::string& typed) {
    // The transfer window takes about two seconds to close, so three are run before the last
    // run(). The first bytes of the file may already be on the line when this returns; callers
    // therefore empty the sent log before calling it.
    t.key(ctrlF4);
    t.type(typed + "\r");
    t.rig().runFor(3);
    t.run();
}

TEST(AsciiUpload, WhatTheHostGets) {
    struct Case {
        const char* name;
        std::string file;
        std::string letter;
        Settings settings;
        std::string sent;  // before the end-of-file question
    };
    std::string lines;
    // Starting at 100 keeps each number three digits long, so a line is 8 characters plus CR LF
    // and thirty of them make 300 bytes. With the LFs erased, 270 remain.
    for (int i = 0; i < 30; ++i) lines += "line " + std::to_string(100 + i) + "\r\n";  // 300 bytes
    std::string noLf = lines;
    std::erase(noLf, '\n');
    // The literals holding CTRL-Z are split in two because a hex escape takes in every hex digit
    // after it: in "\x1adef" the letters d, e and f would become part of the escape.
    const Case cases[] = {
        {"CR LF lines go out with CR only", lines, "=a", unixHost, noLf},
        {"local echo on sends the LF too", lines, "=a",
         [](UserMemory& um) {
             unixHost(um);
             um.localEcho = 1;
         },
         lines},
        {"Z ends at the first CTRL-Z",
         "abc\x1a"
         "def",
         "=Z", unixHost, "abc"},
        {"a ends at the file's end, CTRL-Z and all",
         "abc\x1a"
         "def",
         "=a", unixHost,
         "abc\x1a"
         "def"},
        {"an empty file sends nothing", "", "=a", unixHost, ""},
        {"no letter: the default mode (ASCII)", "xyz", "",
         [](UserMemory& um) {
             unixHost(um);
             // No letter is typed in this case, so the stored mode decides, and 2 has to send the
             // file as it stands.
             um.transferMode = 2;
         },
         "xyz"},
    };
    for (const Case& c : cases) {
        TransferTerminal t(c.settings);
        t.writeFile("up.txt", c.file);
        t.rig().line().answer = [&](uint8_t b) {  // the host echoes what it gets
            t.rig().line().feed(std::string(1, static_cast<char>(b)));
        };
        t.rig().takeSent();
        upload(t, "up.txt" + c.letter);
        // The question comes after the file's last byte, so waiting for it marks the end of the
        // data. If it does not appear the test stops here, since the "y" below would have nothing
        // to answer.
        ASSERT_TRUE(t.runUntilShown("Should a CTRL-D be transmitted? (y or n)", 30)) << c.name;
        EXPECT_EQ(t.rig().takeSent(), c.sent) << c.name;
        t.type("y\r");
        t.finishWindow();
        // takeSent() empties the log as it reads it, so this second reading holds just what
        // followed the question: one CTRL-D and no trace of the typed "y".
        EXPECT_EQ(t.rig().takeSent(), "\x04") << c.name;
    }
}

TEST(AsciiUpload, PacedOnTheHost) {
    {
        SCOPED_TRACE("XOFF holds the next byte until XON");
        TransferTerminal t([](UserMemory& um) {
            unixHost(um);
            um.flowControl = 1;
        });
        t.writeFile("up.txt", "abcdef");
        bool stopped = false;
        t.rig().line().answer = [&](uint8_t b) {
            // The XOFF is fed as 'b' goes out, so 'c' is the first byte to be held. The flag keeps
            // it to a single XOFF.
            if (b == 'b' && !stopped) {
                stopped = true;
                t.rig().line().feed("\x13");
            }
        };
        t.rig().takeSent();
        upload(t, "up.txt=a");
        t.rig().runFor(5);
        EXPECT_EQ(t.rig().takeSent(), "ab");
        t.send("\x11");
        t.rig().runFor(1);
        EXPECT_EQ(t.rig().takeSent(), "cdef");
    }
    {
        SCOPED_TRACE("turnaround: the next line waits for the prompt character");
        TransferTerminal t(unixHost);
        t.writeFile("up.txt", "one\r\ntwo\r\n");
        t.rig().takeSent();
        upload(t, "up.txt=t");
        t.rig().runFor(5);
        EXPECT_EQ(t.rig().takeSent(), "one\r");
        t.send("$");
        t.rig().runFor(1);
        EXPECT_EQ(t.rig().takeSent(), "two\r");
        t.rig().type(" ");  // the space bar lets the last turnaround go
        t.rig().runFor(3);
        EXPECT_EQ(t.rig().rowBytes(24).substr(0, 7), "ON LINE") << "no question after turnaround";
    }
    {
        SCOPED_TRACE("a turnaround file sets its prompt character and its pause");
        TransferTerminal t(unixHost);
        // The four leading bytes are taken as settings and do not reach the host: the first thing
        // sent is "one\r". The '>' replaces '$' as the prompt, and the pause is two seconds, so
        // one second after '>' the line is still quiet and three seconds after it "two\r" is out.
        t.writeFile("up.txt", "\x01>\x14\x02one\r\ntwo\r\n");
        t.rig().takeSent();
        upload(t, "up.txt=t");
        EXPECT_EQ(t.rig().takeSent(), "one\r");
        t.send("$");
        t.rig().runFor(1);
        EXPECT_EQ(t.rig().takeSent(), "") << "$ is no longer the prompt";
        t.send(">");
        t.rig().runFor(1);
        EXPECT_EQ(t.rig().takeSent(), "") << "two seconds after the prompt";
        t.rig().runFor(2);
        EXPECT_EQ(t.rig().takeSent(), "two\r");
        EXPECT_EQ(t.um().turnaroundChar, '>');
    }
}

TEST(AsciiUpload, CancelsAndMissingFiles) {
    {
        SCOPED_TRACE("the host's CTRL-Z cancels");
        TransferTerminal t(unixHost);
        ScriptedPrinter& shown = t.transcript();
        t.writeFile("up.txt", std::string(500, 'q'));
        t.rig().line().answer = [&](uint8_t) {
            // The CTRL-Z arrives with the tenth byte, so exactly ten may be on the line although
            // the file has 500.
            if (t.rig().line().sent.size() == 10) t.rig().line().feed("\x1a");
        };
        t.rig().takeSent();
        upload(t, "up.txt=a");
        ASSERT_TRUE(t.runUntilShown("Should a CTRL-D", 30));
        EXPECT_NE(shown.out.find("Transmission Canceled"), std::string::npos);
        EXPECT_EQ(t.rig().takeSent(), std::string(10, 'q'));
        // A canceled upload still asks the end-of-file question, so it needs an answer; "n" must
        // put nothing on the line.
        t.type("n\r");
        t.finishWindow();
        EXPECT_EQ(t.rig().takeSent(), "");
    }
    {
        SCOPED_TRACE("a typed name that is missing: the message, the prompt again");
        TransferTerminal t(unixHost);
        ScriptedPrinter& shown = t.transcript();
        t.key(ctrlF4);
        t.type("missing.txt\r");
        EXPECT_NE(shown.out.find("Filename is not in correct format or File not found"),
                  std::string::npos);
        EXPECT_EQ(t.program().modes().lastStatusCode, 2);
        EXPECT_EQ(std::count(shown.out.begin(), shown.out.end(), '\a'), 2) << "prompted again";
        t.key(esc);
        t.rig().runFor(0.5);
        EXPECT_EQ(t.rig().rowBytes(24).substr(0, 7), "ON LINE");
    }
    {
        SCOPED_TRACE("a host's missing file: the host cancel, nothing shown");
        TransferTerminal t(unixHost);
        t.rig().takeSent();
        t.hostRequest("missing.txt", 22);
        t.rig().runFor(1);
        // The host is told of the failure on the line itself. The last byte, 0x04, is the same
        // CTRL-D that follows a host's file sent in full, as in the next block.
        EXPECT_EQ(t.rig().takeSent(), bytes({0x18, 0x08, 0x04}));
    }
    {
        SCOPED_TRACE("a host's file goes out without questions, CTRL-D after it");
        TransferTerminal t(unixHost);
        t.writeFile("up.txt", "ab\r\n");
        t.rig().takeSent();
        t.hostRequest("up.txt=a", 22);
        t.rig().runFor(5);
        EXPECT_EQ(t.rig().takeSent(), "ab\r\x04");
    }
}

TEST(ViewAFile, ShowsTheFileThroughTheEmulatorAndSendsNothing) {
    TransferTerminal t(unixHost);
    // The file clears the screen and moves to row 5, column 3, which is row index 4, column index
    // 2. "viewed " takes seven columns, so the 'h' of the reversed "here" stands at index 9, where
    // the attribute is checked. The closing ESC [ c would normally draw an answer onto the line.
    t.writeFile("page.txt", "\x1b[2J\x1b[5;3Hviewed \x1b[7mhere\x1b[m\x1b[c");
    t.rig().takeSent();
    t.key(ctrlF4);
    t.type("page.txt=v\r");
    t.rig().runFor(4);
    EXPECT_EQ(t.rig().rowText(4), "  viewed here");
    EXPECT_EQ(t.rig().attr(4, 9), 0x70) << "escape sequences act";
    EXPECT_EQ(t.rig().takeSent(), "") << "not even the answer to the file's DA request";
    // The flag must be down again after the view, or later host traffic would still be treated as
    // a local one.
    EXPECT_FALSE(t.serial().localView);
    EXPECT_EQ(t.rig().rowBytes(24).substr(0, 7), "ON LINE");
}

}  // namespace
}  // namespace orvex::test
