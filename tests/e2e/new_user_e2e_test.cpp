// What a user meets first: the exit status after a signal, --help and --version, a resize
// while the shell is typed at.
#include <gtest/gtest.h>
#include <signal.h>

#include "e2e/tmux_session.h"

namespace orvex::e2e {
namespace {

std::string orvexCommand(const TempDir& data, const std::string& extraEnv = "") {
    return "env ORVEX=" + shellQuote(data.path().string()) +
           " ORVEX_COM1='pty:PS1=\"$ \" /bin/sh' " + extraEnv + " " + ORVEX_BINARY;
}

// A supervisor tells an end by signal from an ordinary one by the status.
TEST(NewUserEndToEnd, AnEndBySignalExitsWith128PlusItsNumber) {
    for (int sig : {SIGTERM, SIGHUP}) {
        TempDir data;
        std::string pidFile = (data.path() / "pid").string();
        TmuxSession t("sh -c " +
                      shellQuote("echo $$ > " + pidFile + "; exec " + orvexCommand(data)));
        ASSERT_TRUE(t.waitFor("VT Emulator Running")) << t.screen();
        runCommand("kill -" + std::to_string(sig) + " $(cat " + pidFile + ")");
        ASSERT_TRUE(t.waitFor("EXIT=" + std::to_string(128 + sig))) << sig << t.screen();
        EXPECT_EQ(t.screen().find("ON LINE"), std::string::npos) << t.screen();
    }
}

}  // namespace
}  // namespace orvex::e2e
