// KERMIT, DSZ and the DOS gateway through the whole program: the search for the programs, the
// command tails, the hand-over of the screen and the port around EXEC, the exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/user_memory.h"
#include "rig/rig.h"
#include "serial/serial_driver.h"
#include "transfer/external_programs.h"
#include "vt/terminal_modes.h"

namespace orvex::test {
namespace {

namespace fs = std::filesystem;

// Runs outside programs from the terminal and checks what they are given and what is put back
// afterwards. ALT-K starts Kermit, ALT-F the DOS gateway, and transfer is called directly for the
// tails. The rig records each start in childRuns, and an onRun callback stands in for the child,
// so a test can look at the screen, ring and tail while the child has control and then choose its
// exit code. When it returns, the screen, the graphics mode and lastStatusCode are checked.
// Failures to start appear briefly on row 24, which Row24Watch collects.
constexpr uint16_t altK = 0x2500;
constexpr uint16_t altF = 0x2100;
constexpr uint16_t anyKey = 0x1C0D;  // Enter
const std::string pressAnyKey = "Press any key to return to ORVEX....";
const std::string banner = "DOS Gateway -- type \"exit\" to return to ORVEX Communications.";

// Creates the folders above the file first, so a test can name BIN/kermit.com without preparing
// BIN. Binary mode keeps the bytes unchanged on hosts that translate line ends.
void writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}
// The #! line is what makes the file runnable for the host; a plain text file in its place is
// refused with error 11, as a case below shows.
void writeScript(const fs::path& file) {
    writeFile(file, "#!/bin/sh\nexit 0\n");
}

// The environment variable's value in a child's environment ("" when absent).
std::string envValue(const host::ChildProgram& child, const std::string& name) {
    // The equals sign belongs to the compared prefix, so asking for ORVEX does not match a longer
    // name that starts the same way.
    for (const std::string& e : child.environment)
        if (e.rfind(name + "=", 0) == 0) return e.substr(name.size() + 1);
    return "";
}

// Every text row 24 showed while the program waited (messages last about two seconds).
struct Row24Watch {
    // Takes over the rig's onIdle slot, replacing a callback set before. The callback keeps this
    // object's address, so the watch must stay where it was built while the rig runs.
    explicit Row24Watch(Rig& rig) {
        rig.host().onIdle = [this, &rig] { seen.insert(rig.rowText(24)); };
    }
    bool saw(const std::string& text) const {
        for (const std::string& s : seen)
            if (s.find(text) != std::string::npos) return true;
        return false;
    }
    // A set, because the same row is seen on many idle calls and one copy of each text is enough.
    std::set<std::string> seen;
};

// The extension outranks the place: kermit.com is looked for in the current directory, DATA and
// BIN before any kermit.exe, so BIN/kermit.com wins over DATA/kermit.exe. Letter case in the file
// name does not matter, and the path handed on keeps the spelling on the disk.
TEST(ExternalPrograms, KermitIsFoundInTheCurrentDirectoryDataDirectoryAndPathInOrder) {
    struct Case {
        std::vector<std::string> files;  // below drive C:
        std::string chosen;
    };
    const Case cases[] = {
        {{"KERMIT.COM", "DATA/kermit.com", "BIN/kermit.com"}, "KERMIT.COM"},
        {{"DATA/kermit.com", "BIN/kermit.com"}, "DATA/kermit.com"},
        {{"DATA/Kermit.Com"}, "DATA/Kermit.Com"},
        {{"BIN/kermit.com", "DATA/kermit.exe"}, "BIN/kermit.com"},
        {{"DATA/kermit.exe", "BIN/kermit.exe"}, "DATA/kermit.exe"},
        {{"BIN/KERMIT.EXE"}, "BIN/KERMIT.EXE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        Rig rig;
        for (const std::string& f : c.files) writeScript(rig.root() / f);
        rig.boot();
        rig.key(altK);
        rig.settle();
        ASSERT_EQ(rig.host().childRuns.size(), 1u);
        const host::ChildProgram& child = rig.host().childRuns[0];
        // Compared as paths, not strings, so differing separators do not count as a mismatch.
        EXPECT_EQ(fs::path(child.path), rig.root() / c.chosen);
        // ALT-K: an interactive Kermit, the COM1 line handed over.
        EXPECT_EQ(child.commandTail, "");
        EXPECT_TRUE(child.arguments.empty());
        EXPECT_EQ(child.comPort, 0);
        EXPECT_EQ(fs::path(envValue(child, "PATH")), rig.root() / "BIN");
        EXPECT_EQ(fs::path(envValue(child, "ORVEX")), rig.root() / "DATA");
        EXPECT_EQ(fs::path(child.directory), rig.root());
        // A status of 100 is a normal exit: 100 plus exit code 0.
        EXPECT_EQ(rig.program().modes().lastStatusCode, 100);
    }
}

// Error 2 means no file was found, 11 that one was found but has a format that cannot be run. The
// status is the bare DOS error, so values such as 2 and 11 differ from the 100 and up of a program
// that ran and ended with a small exit code. The message names KERMIT.COM even when the .exe was
// the one tried.
TEST(ExternalPrograms, AProgramThatCannotRunIsNamedWithItsDosError) {
    struct Case {
        std::string file;  // "" for none
        std::string bytes;
        std::string message;
        uint8_t status;
    };
    const Case cases[] = {
        {"", "", "File KERMIT.COM could not be found. Error 02.", 2},
        // A DOS program's own header is nothing the host can run.
        {"DATA/kermit.com", "MZ\x90\x00\x03\x00", "File KERMIT.COM could not be found. Error 11.",
         11},
        {"BIN/kermit.exe", "plain text\n", "File KERMIT.COM could not be found. Error 11.", 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message + " " + c.file);
        Rig rig;
        if (!c.file.empty()) writeFile(rig.root() / c.file, c.bytes);
        rig.boot();
        const std::string banner24 = rig.rowText(24).substr(0, 40);  // the clock moves on
        // Installed before the key, because the message is gone again by the time runFor returns.
        Row24Watch watch(rig);
        rig.key(altK);
        rig.runFor(3.0);  // the message stays about two seconds
        EXPECT_TRUE(rig.host().childRuns.empty());
        EXPECT_TRUE(watch.saw(c.message));
        EXPECT_EQ(rig.program().modes().lastStatusCode, c.status);
        // The status line comes back, and the port is the program's again.
        EXPECT_EQ(rig.rowText(24).substr(0, 40), banner24);
        // Text from the line must still reach the screen, which shows that the failed start gave
        // the port back.
        rig.receive("after");
        rig.settle();
        EXPECT_NE(rig.screenText().find("after"), std::string::npos);
    }
}

// An exit code of 0 returns at once, while the others wait for a key so the child's last output
// can be read. The status is 100 plus the code in one byte, and the detail is 1 when a signal
// ended the child: 15 gives 115 with detail 1.
TEST(ExternalPrograms, ExitCodesDecideThePauseAndTheStatus) {
    struct Case {
        host::ChildOutcome outcome;
        bool pauses;
        uint8_t status;
        uint8_t detail;
    };
    const Case cases[] = {
        {{true, 0, 0, false}, false, 100, 0},
        {{true, 0, 1, false}, true, 101, 0},
        {{true, 0, 200, false}, true, 44, 0},  // 100 + 200, modulo 256
        {{true, 0, 15, true}, true, 115, 1},   // ended by a signal
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.outcome.exitCode));
        Rig rig;
        writeScript(rig.root() / "DATA/kermit.com");
        rig.boot();
        rig.receive("on screen");
        rig.settle();
        // Taken after the received text has settled, as the reference for the full restore at the
        // end.
        const std::string screenBefore = rig.screenText();
        std::string screenDuring;
        // Runs in place of the child, the one moment when the screen handed over can be seen.
        rig.host().onRun = [&](const host::ChildProgram&, const std::function<void()>&) {
            screenDuring = rig.screenText();
            return c.outcome;
        };
        rig.key(altK);
        rig.settle();
        // The child got a cleared screen.
        EXPECT_EQ(screenDuring.find("on screen"), std::string::npos);
        const bool waiting = rig.screenText().find(pressAnyKey) != std::string::npos;
        EXPECT_EQ(waiting, c.pauses);
        // Without the key the program would stay at its prompt and the old screen would not come
        // back.
        if (waiting) {
            rig.key(anyKey);
            rig.settle();
        }
        EXPECT_EQ(rig.screenText(), screenBefore);
        EXPECT_EQ(rig.program().modes().lastStatusCode, c.status);
        EXPECT_EQ(rig.program().modes().lastStatusDetail, c.detail);
    }
}

// The receive and transmit commands hand a transfer and the name typed to ExternalPrograms;
// here it is called from the program's own wait, as such a command would call it.
TEST(ExternalPrograms, TransferTailsFollowTheTemplatesAndThePort) {
    // The comPort value counts from 0, while the tails name ports from 1: 1 becomes "port 2" and 5
    // becomes "port 6".
    struct Case {
        uint8_t comPort;
        ExternalTransfer kind;
        std::string name;
        std::string program;
        std::string tail;
    };
    // A name beginning with # or $ replaces the whole template with what follows that character.
    // "$ -i -r" gives " -i -r" with its space kept, and "#port 3 d sz -w big.zip" keeps port 3
    // although comPort is 0.
    const Case cases[] = {
        {1, ExternalTransfer::kermitReceive, "report.txt", "kermit.com",
         " set port 2, rec  report.txt"},
        {0, ExternalTransfer::kermitSend, "a.bin", "kermit.com", " set port 1, send a.bin"},
        {0, ExternalTransfer::zmodemReceive, "", "dsz.com", " port 1  d rz -y "},
        {5, ExternalTransfer::zmodemSend, "out.zip", "dsz.com", " port 6  d sz    out.zip"},
        {2, ExternalTransfer::ymodemReceive, "", "dsz.com", " port 3  d rb -y "},
        {0, ExternalTransfer::ymodemSend, "x", "dsz.com", " port 1  d sb    x"},
        {0, ExternalTransfer::zmodemSend, "#port 3 d sz -w big.zip", "dsz.com",
         "port 3 d sz -w big.zip"},
        {0, ExternalTransfer::kermitReceive, "$ -i -r", "kermit.com", " -i -r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        Rig rig;
        writeScript(rig.root() / "DATA/kermit.com");
        writeScript(rig.root() / "DATA/dsz.com");
        rig.boot();
        ExternalPrograms& external = rig.program().externalPrograms();
        std::vector<uint8_t> tailDuring;
        // The tail is copied during the run, because it has been emptied by the time transfer
        // returns.
        rig.host().onRun = [&](const host::ChildProgram&, const std::function<void()>&) {
            tailDuring.assign(external.tail().begin(), external.tail().end());
            return host::ChildOutcome{true, 0, 0, false};
        };
        bool started = false;
        rig.host().onIdle = [&] {
            if (started) return;
            // Set before the call, so an idle call made while the transfer is still running cannot
            // start a second one.
            started = true;
            const uint8_t selected = rig.program().um.comPort;
            // The port is switched for this one call and put back afterwards, so the rest of the
            // session keeps the port it was booted with.
            rig.program().um.comPort = c.comPort;
            external.transfer(c.kind, c.name);
            rig.program().um.comPort = selected;
        };
        rig.settle();
        ASSERT_EQ(rig.host().childRuns.size(), 1u);
        const host::ChildProgram& child = rig.host().childRuns[0];
        EXPECT_EQ(fs::path(child.path), rig.root() / "DATA" / c.program);
        EXPECT_EQ(child.commandTail, c.tail);
        // Length byte, the text, CR: and emptied after the run.
        ASSERT_EQ(tailDuring.size(), c.tail.size() + 2);
        EXPECT_EQ(tailDuring.front(), c.tail.size());
        EXPECT_EQ(tailDuring.back(), 0x0D);
        EXPECT_EQ(external.CommandTail[0], 0);
    }
}

TEST(ExternalPrograms, TheGatewayKeepsTheHandlerAndTheRingReceivesMeanwhile) {
    RigOptions options;
    options.machine.commandInterpreter = "/bin/sh";  // no COMMAND.COM on drive C:
    Rig rig(options);
    rig.boot();
    rig.receive("before\r\n");
    rig.settle();
    std::string topRow;
    uint16_t ringDuring = 0;
    // Text arrives while the child has control, and serveLines lets the still installed handler
    // take it in. All 12 bytes must be waiting in the ring, since nothing reads them until the
    // gateway returns.
    rig.host().onRun = [&](const host::ChildProgram&, const std::function<void()>& serveLines) {
        topRow = rig.rowText(0);
        rig.receive("while away\r\n");
        serveLines();
        ringDuring = rig.program().serial().ring.ringCount;
        return host::ChildOutcome{true, 0, 0, false};
    };
    rig.key(altF);
    rig.settle();
    ASSERT_EQ(rig.host().childRuns.size(), 1u);
    const host::ChildProgram& child = rig.host().childRuns[0];
    EXPECT_EQ(child.path, "/bin/sh");
    EXPECT_TRUE(child.arguments.empty());
    EXPECT_EQ(child.comPort, -1);  // the line stays with the program
    EXPECT_EQ(topRow, banner);
    EXPECT_EQ(ringDuring, std::string("while away\r\n").size());
    // After the return the ring is emptied onto the restored screen, so the new text follows the
    // old and the banner is gone.
    EXPECT_NE(rig.screenText().find("before\nwhile away"), std::string::npos);
    EXPECT_EQ(rig.screenText().find(banner), std::string::npos);
    EXPECT_EQ(rig.program().modes().lastStatusCode, 100);
}

// The text between ?24h and ?24l becomes the command tail, and function 27 starts the gateway: its
// h form returns at once, its l form waits for a key. The child ends with 3 in both cases, so here
// the request and not the exit code decides the pause.
TEST(ExternalPrograms, AHostRequestedGatewayRunsItsCommandWithoutTheBanner) {
    struct Case {
        std::string request;
        bool pauses;
    };
    const Case cases[] = {
        {"\x1b[?24h/c echo hi\x1b[?24l\x1b[?27h", false},
        {"\x1b[?24h/c echo hi\x1b[?24l\x1b[?27l", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pauses);
        RigOptions options;
        options.machine.commandInterpreter = "/bin/sh";
        Rig rig(options);
        writeScript(rig.root() / "DATA/kermit.com");
        rig.boot();
        // Starts as a value the row should not have, so the later check for an empty row fails if
        // the callback never ran.
        std::string topRow = "?";
        rig.host().onRun = [&](const host::ChildProgram& child, const std::function<void()>&) {
            // The callback also serves the Kermit run at the end, which must not overwrite the row
            // seen by the shell.
            if (child.path == "/bin/sh") topRow = rig.rowText(0);
            return host::ChildOutcome{true, 0, 3, false};
        };
        rig.receive(c.request);
        rig.settle();
        ASSERT_EQ(rig.host().childRuns.size(), 1u);
        EXPECT_EQ(rig.host().childRuns[0].commandTail, "/c echo hi");
        // The host shell knows -c rather than /c, so its arguments are translated while the DOS
        // tail keeps the original form.
        EXPECT_EQ(rig.host().childRuns[0].arguments, (std::vector<std::string>{"-c", "echo hi"}));
        EXPECT_EQ(topRow, "");
        EXPECT_EQ(rig.screenText().find(pressAnyKey) != std::string::npos, c.pauses);
        if (c.pauses) {
            rig.key(anyKey);
            rig.settle();
        }
        EXPECT_EQ(rig.program().modes().lastStatusCode, 103);
        EXPECT_FALSE(rig.program().modes().hostTextReady);
        // Kermit afterwards still starts with an empty tail.
        rig.key(altK);
        rig.settle();
        ASSERT_EQ(rig.host().childRuns.size(), 2u);
        EXPECT_EQ(rig.host().childRuns[1].commandTail, "");
    }
}

TEST(ExternalPrograms, TheGraphicsModeIsLeftForTheChildAndEnteredAgain) {
    Rig rig;
    writeScript(rig.root() / "DATA/kermit.com");
    rig.boot();
    rig.receive("\x1b[?38h");  // the host asks for the graphics mode
    rig.settle();
    ASSERT_EQ(rig.program().um.emulationMode, EmulationMode::graphics);
    // A starting value that would fail the comparison with ansi if the child never ran.
    uint8_t modeDuring = 0xFF;
    rig.host().onRun = [&](const host::ChildProgram&, const std::function<void()>&) {
        modeDuring = rig.program().um.emulationMode;
        return host::ChildOutcome{true, 0, 0, false};
    };
    bool started = false;
    rig.host().onIdle = [&] {
        if (started) return;
        started = true;
        rig.program().externalPrograms().transfer(ExternalTransfer::zmodemReceive, "");
    };
    // Written after boot, yet still found: the search takes place when the transfer starts.
    writeScript(rig.root() / "DATA/dsz.com");
    rig.settle();
    ASSERT_EQ(rig.host().childRuns.size(), 1u);
    // The child gets a text screen, and the graphics mode must return without a new request from
    // the host.
    EXPECT_EQ(modeDuring, EmulationMode::ansi);
    EXPECT_EQ(rig.program().um.emulationMode, EmulationMode::graphics);
}

TEST(ExternalPrograms, AGatewayWithoutAnInterpreterSaysSo) {
    Rig rig;  // COMSPEC names C:\COMMAND.COM, which is not there, and no host shell is set
    rig.boot();
    Row24Watch watch(rig);
    rig.key(altF);
    // Long enough for the two-second message to come and go, with the watch recording it on the
    // way.
    rig.runFor(3.0);
    EXPECT_TRUE(rig.host().childRuns.empty());
    EXPECT_TRUE(watch.saw("File COMMAND.COM could not be found. Error 02."));
    EXPECT_EQ(rig.program().modes().lastStatusCode, 2);
}

}  // namespace
}  // namespace orvex::test
