// A scripted headless run of the real binary against a real shell on a pseudo-terminal, the
// way a user automates a console.
#include <gtest/gtest.h>

#include <fstream>

#include "e2e/tmux_session.h"

namespace orvex::e2e {
namespace {

// Runs one script in dir and returns the program's exit status, with stdout and stderr together in
// output. The cd comes first, so relative names such as run.orx here and shot.txt in a script land
// in dir.
int runScript(const test::TempDrive& dir, const std::string& script, std::string& output) {
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before the program starts.
    std::ofstream(dir.path() / "run.orx") << script;
    // No test expects -1, so a status that is never filled in cannot pass for a result.
    int status = -1;
    // The single quotes around the ORVEX_COM1 value keep its inner double quotes, so the shell on
    // the line gets a prompt of dollar and space.
    output =
        runCommand("cd " + shellQuote(dir.path().string()) +
                       " && env ORVEX=" + shellQuote((dir.path() / "data").string()) +
                       " ORVEX_FRONTEND=headless ORVEX_SCRIPT=run.orx" +
                       " ORVEX_COM1='pty:PS1=\"$ \" /bin/sh' " + ORVEX_BINARY + " </dev/null 2>&1",
                   &status);
    return status;
}

TEST(HeadlessEndToEnd, AScriptTypesAtTheShellAndWritesTheScreen) {
    test::TempDrive dir;
    std::string out;
    // The shell drops the empty quotes in abc''def. The echoed command still holds them, so abcdef
    // can only match the command's output, not the typing.
    int status = runScript(dir,
                           "expect \"VT Emulator Running\"\n"
                           "expect \"$ \"\n"
                           "send echo abc''def\\r\n"
                           "expect abcdef\n"
                           "screen shot.txt attrs\n"
                           "quit\n",
                           out);
    EXPECT_EQ(status, 0) << out;
    std::string shot = readFile(dir.path() / "shot.txt");
    EXPECT_NE(shot.find("┌─  VT Emulator Running  ─┐"), std::string::npos) << shot;
    EXPECT_NE(shot.find("\nabcdef"), std::string::npos) << shot;
    EXPECT_NE(shot.find("ON LINE  V10.1 ORVEX"), std::string::npos) << shot;
    // The attribute block: the status line is drawn in 70h.
    EXPECT_NE(shot.find("70707070"), std::string::npos) << shot;
    EXPECT_NE(out.find("ORVEX Terminated..."), std::string::npos) << out;
}

// The notice that a line's command has ended follows everything the command wrote, even
// when the program is still taking its last bytes as the command exits.
TEST(HeadlessEndToEnd, ALinesEndIsNoticedAfterItsLastBytes) {
    test::TempDrive dir;
    // Written here without runScript, because COM1 must run seq instead of a shell.
    std::ofstream(dir.path() / "run.orx") << "expect \"has ended\" 60\nscreen shot.txt\nquit\n";
    int status = -1;
    const std::string out = runCommand(
        "cd " + shellQuote(dir.path().string()) +
            " && env ORVEX=" + shellQuote((dir.path() / "data").string()) +
            " ORVEX_FRONTEND=headless ORVEX_SCRIPT=run.orx ORVEX_COM1='pty:seq 1 3000' " +
            ORVEX_BINARY + " </dev/null 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    const std::string shot = readFile(dir.path() / "shot.txt");
    const auto last = shot.find("\n3000");
    const auto notice = shot.find("[COM1: seq");
    // Both finds must succeed before they are compared: npos is the largest size_t, so a missing
    // notice would satisfy last < notice.
    ASSERT_NE(last, std::string::npos) << shot;
    ASSERT_NE(notice, std::string::npos) << shot;
    EXPECT_LT(last, notice) << shot;
}

TEST(HeadlessEndToEnd, AnExpectThatNeverComesFailsTheRunNamingItsLine) {
    test::TempDrive dir;
    std::string out;
    int status = runScript(dir, "expect \"VT Emulator\"\nexpect \"no such text\" 0.5\n", out);
    // Status 1 is a script that started and failed; a script that does not parse gives 2 in the
    // next test.
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("run.orx:2"), std::string::npos) << out;
    EXPECT_NE(out.find("no such text"), std::string::npos) << out;
}

// The first line is valid and the second is not. If the script ran line by line, the program would
// have started before the error, so the missing farewell matters as much as the status.
TEST(HeadlessEndToEnd, AScriptThatDoesNotParseIsRefusedBeforeTheRun) {
    test::TempDrive dir;
    std::string out;
    int status = runScript(dir, "send hello\nfrobnicate now\n", out);
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find("run.orx:2"), std::string::npos) << out;
    EXPECT_EQ(out.find("ORVEX Terminated"), std::string::npos) << out;
}

// The machine's identity is a setting, so the refusals at start-up happen for real.
TEST(HeadlessEndToEnd, StartUpRefusalsOfTheMachineAreShownAndEndTheProgram) {
    // env goes in front of the binary as a variable for the env command, args behind it as
    // switches. Each refusal has its own exit status, so one cannot pass for another.
    const struct {
        std::string env;
        std::string args;
        std::string message;
        int status;
    } cases[] = {
        {"ORVEX_DOS=1.0", "", "ORVEX Requires DOS 2.0 or later.", 3},
        {"ORVEX_VIDEO_MODE=1", "", "ORVEX Requires an 80 Column Display.", 4},
        {"", "/b", "When using both monitors, start ORVEX from the Monochrome monitor", 5},
    };
    for (const auto& c : cases) {
        // A new directory for each case keeps files of one start from affecting the next.
        test::TempDrive dir;
        int status = -1;
        std::string out = runCommand("env ORVEX=" + shellQuote(dir.path().string()) +
                                         " ORVEX_FRONTEND=headless ORVEX_COM1=none " + c.env + " " +
                                         ORVEX_BINARY + " " + c.args + " </dev/null 2>&1",
                                     &status);
        EXPECT_EQ(status, c.status) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.env << c.args << ": " << out;
        EXPECT_EQ(out.find("ORVEX Terminated"), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace orvex::e2e
