// The real binary in a real terminal, with the user's shell on a pseudo-terminal behind COM1.
#include <gtest/gtest.h>

#include <fstream>

#include "e2e/tmux_session.h"

namespace orvex::e2e {
namespace {

// Inside this unnamed namespace the name hides the function of the same name in tmux_session.h, so
// a second argument here is extra environment, not the COM1 line. extraEnv and args go in
// unquoted, so the shell splits them into separate assignments and switches.
std::string orvexCommand(const test::TempDrive& data, const std::string& extraEnv = "",
                         const std::string& args = "") {
    // The single quotes carry the whole pty line through as one value, with the double quotes
    // around the prompt still in it.
    return "env ORVEX=" + shellQuote(data.path().string()) +
           " ORVEX_COM1='pty:PS1=\"$ \" /bin/sh' " + extraEnv + " " + ORVEX_BINARY + " " + args;
}

TEST(TerminalEndToEnd, ShellSessionFromStartToFarewell) {
    test::TempDrive data;
    // Declared after data, so it is destroyed first: the tmux server is killed while the folder
    // object still exists.
    TmuxSession t(orvexCommand(data));
    ASSERT_TRUE(t.waitFor("VT Emulator Running")) << t.screen();
    std::string s = t.screen();
    EXPECT_NE(s.find("Press CTRL-F8 to Exit"), std::string::npos) << s;
    EXPECT_NE(s.find("ON LINE  V10.1 ORVEX"), std::string::npos) << s;
    // The pty's shell is running: its modem lines are on.
    EXPECT_NE(s.find("DSR"), std::string::npos) << s;
    EXPECT_NE(s.find("CTS"), std::string::npos) << s;
    EXPECT_TRUE(std::filesystem::exists(data.path() / "params.dat"));

    // capture-pane drops trailing blanks, so the prompt reads "$".
    ASSERT_TRUE(t.waitFor("\n$")) << t.screen();
    // The shell joins the two halves, so the typed line reads hel''lo and only the command's
    // output can read "hello".
    t.type("echo hel''lo");
    t.keys("Enter");
    ASSERT_TRUE(t.waitFor("hello")) << t.screen();

    t.keys("C-F8");
    // The wrapper in TmuxSession prints this once the program has returned, so the screen read
    // next is the one it left behind.
    ASSERT_TRUE(t.waitFor("EXIT=0")) << t.screen();
    s = t.screen();
    EXPECT_NE(s.find("ORVEX Terminated..."), std::string::npos) << s;
    // Back on the normal screen: none of the emulator's screen is left.
    EXPECT_EQ(s.find("ON LINE"), std::string::npos) << s;
}

TEST(TerminalEndToEnd, AltCExitsToo) {
    test::TempDrive data;
    TmuxSession t(orvexCommand(data));
    ASSERT_TRUE(t.waitFor("VT Emulator Running")) << t.screen();
    t.keys("M-c");
    ASSERT_TRUE(t.waitFor("EXIT=0")) << t.screen();
    EXPECT_NE(t.screen().find("ORVEX Terminated..."), std::string::npos);
}

TEST(TerminalEndToEnd, TheClockTicks) {
    test::TempDrive data;
    TmuxSession t(orvexCommand(data));
    ASSERT_TRUE(t.waitFor("VT Emulator Running")) << t.screen();
    // Cuts 8 characters starting 50 columns after the start of "ON LINE". Without that text it
    // returns an empty string, which the size check below turns into a failure.
    auto clockOf = [&] {
        std::string s = t.screen();
        auto at = s.find("ON LINE");
        if (at == std::string::npos) return std::string();
        return s.substr(at + 50, 8);
    };
    ASSERT_TRUE(t.waitFor(":")) << t.screen();
    std::string first = clockOf();
    // Longer than two seconds, so a reading that shows seconds has to change even if a redraw
    // comes a little late.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    std::string second = clockOf();
    EXPECT_EQ(first.size(), 8u);
    EXPECT_NE(first, second) << "clock did not move: " << first;
    t.keys("C-F8");
    EXPECT_TRUE(t.waitFor("EXIT=0"));
}

TEST(TerminalEndToEnd, ALineThatCannotOpenIsNamedOnTheScreen) {
    test::TempDrive data;
    // Built by hand because orvexCommand always puts a shell on COM1.
    TmuxSession t("env ORVEX=" + shellQuote(data.path().string()) +
                  " ORVEX_COM1=serial:/dev/orvex-no-such-device " + ORVEX_BINARY);
    ASSERT_TRUE(t.waitFor("COM1: /dev/orvex-no-such-device: No such file or directory"))
        << t.screen();
    // The session goes on; the modem lines of that port are off.
    std::string s = t.screen();
    EXPECT_EQ(s.find("DSR"), std::string::npos) << s;
    t.keys("C-F8");
    EXPECT_TRUE(t.waitFor("EXIT=0")) << t.screen();
}

TEST(TerminalEndToEnd, ASmallTerminalGetsAMessageNotAGarbledScreen) {
    test::TempDrive data;
    // 60x20 is too small both ways. The later resize to 100x30 reaches the same running process,
    // which must then draw its screen without a restart.
    TmuxSession t(orvexCommand(data), 60, 20);
    ASSERT_TRUE(t.waitFor("80x25")) << t.screen();
    t.tmux("resize-window -t t -x 100 -y 30");
    ASSERT_TRUE(t.waitFor("VT Emulator Running")) << t.screen();
    t.keys("C-F8");
    EXPECT_TRUE(t.waitFor("EXIT=0")) << t.screen();
}

TEST(TerminalEndToEnd, SigtermEndsInOrderAndRestoresTheTerminal) {
    test::TempDrive data;
    std::string pidFile = (data.path() / "pid").string();
    // The shell writes its own process id, then exec replaces it with env and env with the binary,
    // so the id stays that of ORVEX.
    TmuxSession t("sh -c " + shellQuote("echo $$ > " + pidFile + "; exec " + orvexCommand(data)));
    ASSERT_TRUE(t.waitFor("VT Emulator Running")) << t.screen();
    runCommand("kill -TERM $(cat " + pidFile + ")");
    // Any exit status will do here; what counts is that the program ended and its screen is gone.
    ASSERT_TRUE(t.waitFor("EXIT=")) << t.screen();
    std::string s = t.screen();
    EXPECT_EQ(s.find("ON LINE"), std::string::npos) << s;
}

TEST(TerminalEndToEnd, CtrlZFromTheShellGivesTheTerminalBackAndFgTakesItAgain) {
    test::TempDrive data;
    std::string pidFile = (data.path() / "pid").string();
    // An interactive bash has job control: it takes the terminal back when the job stops, and fg
    // can resume it.
    TmuxSession t("PS1='sh> ' bash --norc --noprofile -i");
    ASSERT_TRUE(t.waitFor("sh>")) << t.screen();
    t.type("sh -c " + shellQuote("echo $$ > " + pidFile + "; exec " + orvexCommand(data)));
    t.keys("Enter");
    ASSERT_TRUE(t.waitFor("VT Emulator Running")) << t.screen();
    runCommand("kill -TSTP $(cat " + pidFile + ")");
    ASSERT_TRUE(t.waitFor("Stopped")) << t.screen();
    EXPECT_EQ(t.screen().find("ON LINE"), std::string::npos) << t.screen();
    t.type("fg");
    t.keys("Enter");
    ASSERT_TRUE(t.waitFor("ON LINE  V10.1 ORVEX")) << t.screen();
    EXPECT_NE(t.screen().find("VT Emulator Running"), std::string::npos) << t.screen();
    t.keys("C-F8");
    // Bash is still running, so no EXIT= line appears and the farewell marks the end.
    EXPECT_TRUE(t.waitFor("ORVEX Terminated...")) << t.screen();
}

TEST(Configuration, MalformedSettingIsRefusedBeforeTheScreenIsTaken) {
    int status = 0;
    std::string out = runCommand("ORVEX_COM2=modem9 ORVEX_FRONTEND=headless " +
                                     std::string(ORVEX_BINARY) + " </dev/null 2>&1",
                                 &status);
    // runCommand reports -1 for a death by signal, so 2 also shows that the program exited by
    // itself.
    EXPECT_EQ(status, 2);
    EXPECT_NE(out.find("COM2"), std::string::npos) << out;
    EXPECT_NE(out.find("modem9"), std::string::npos) << out;
}

}  // namespace
}  // namespace orvex::e2e
