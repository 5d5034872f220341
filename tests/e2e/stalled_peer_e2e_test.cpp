// A host that floods the terminal with cursor-position requests and never reads the answers:
// the real binary, in a real terminal, still ends on a signal or an exit key, and leaves the
// terminal as it found it.
#include <gtest/gtest.h>

#include <fstream>

#include "e2e/tmux_session.h"

namespace orvex::e2e {
namespace {

TEST(StalledPeerEndToEnd, SignalsAndExitKeysEndTheRunAndRestoreTheTerminal) {
    struct Case {
        const char* name;
        const char* signal;  // sent with kill, or nullptr
        const char* keys;    // typed, or nullptr
        int status;
    };
    const Case cases[] = {
        {"SIGTERM", "TERM", nullptr, 128 + 15}, {"SIGHUP", "HUP", nullptr, 128 + 1},
        {"SIGUSR1", "USR1", nullptr, 128 + 10}, {"SIGALRM", "ALRM", nullptr, 128 + 14},
        {"CTRL-F8", nullptr, "C-F8", 0},        {"ALT-C", nullptr, "M-c", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data;
        {
            std::ofstream requests(data.path() / "dsr.txt", std::ios::binary);
            for (int i = 0; i < 20000; ++i) requests << "\x1b[6n";
        }
        const std::string pidFile = (data.path() / "pid").string();
        const std::string peer =
            "pty:stty raw -echo; cat " + (data.path() / "dsr.txt").string() + "; exec sleep 1000";
        const std::string orvex = "env ORVEX=" + shellQuote(data.path().string()) +
                                  " ORVEX_COM1=" + shellQuote(peer) + " " + ORVEX_BINARY;
        TmuxSession t("sh -c " + shellQuote("echo $$ > " + pidFile + "; exec " + orvex) +
                      "; s=$?; stty -a | grep -q -- -icanon && echo TTY=raw || echo TTY=sane;"
                      " (exit $s)");
        ASSERT_TRUE(t.waitFor("VT Emulator Running")) << t.screen();
        // Long enough for the answers to fill everything between the two ends.
        runCommand("sleep 2");
        if (c.signal) runCommand(std::string("kill -") + c.signal + " $(cat " + pidFile + ")");
        if (c.keys) t.keys(c.keys);
        ASSERT_TRUE(t.waitFor("EXIT=")) << t.screen();
        const std::string s = t.screen();
        EXPECT_NE(s.find("EXIT=" + std::to_string(c.status)), std::string::npos) << s;
        EXPECT_NE(s.find("TTY=sane"), std::string::npos) << s;
        EXPECT_EQ(s.find("ON LINE"), std::string::npos) << s;
    }
}

}  // namespace
}  // namespace orvex::e2e
