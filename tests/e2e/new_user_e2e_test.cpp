// What a user meets first: the exit status after a signal, --help and --version, a resize
// while the shell is typed at.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "e2e/tmux_session.h"

namespace orvex::e2e {
namespace {

std::string orvexCommand(const test::TempDrive& data, const std::string& extraEnv = "") {
    return "env ORVEX=" + shellQuote(data.path().string()) +
           " ORVEX_COM1='pty:PS1=\"$ \" /bin/sh' " + extraEnv + " " + ORVEX_BINARY;
}

// A supervisor tells an end by signal from an ordinary one by the status.
TEST(NewUserEndToEnd, AnEndBySignalExitsWith128PlusItsNumber) {
    for (int sig : {SIGTERM, SIGHUP}) {
        test::TempDrive data;
        std::string pidFile = (data.path() / "pid").string();
        TmuxSession t("sh -c " +
                      shellQuote("echo $$ > " + pidFile + "; exec " + orvexCommand(data)));
        ASSERT_TRUE(t.waitFor("VT Emulator Running")) << t.screen();
        runCommand("kill -" + std::to_string(sig) + " $(cat " + pidFile + ")");
        ASSERT_TRUE(t.waitFor("EXIT=" + std::to_string(128 + sig))) << sig << t.screen();
        EXPECT_EQ(t.screen().find("ON LINE"), std::string::npos) << t.screen();
    }
}

// Answered on standard output without starting the program (which would take the terminal,
// or here run headless until the time-out).
TEST(NewUserEndToEnd, HelpAndVersionAreAnsweredAsByAnyLinuxProgram) {
    test::TempDrive data;
    for (const char* option : {"--help", "--version"}) {
        int status = -1;
        std::string out = runCommand("ORVEX=" + shellQuote(data.path().string()) + " timeout 10 " +
                                         ORVEX_BINARY + " " + option + " </dev/null 2>&1",
                                     &status);
        EXPECT_EQ(status, 0) << option << out;
        EXPECT_TRUE(
            out.starts_with(option == std::string("--help") ? "Usage: orvex" : "orvex 10.1"))
            << out;
    }
}

// make run builds the program alone, not the test suite (minutes on a fresh clone).
TEST(NewUserEndToEnd, MakeRunBuildsOnlyTheProgram) {
    const std::filesystem::path source =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    ASSERT_TRUE(std::filesystem::exists(source / "Makefile")) << source;
    test::TempDrive build;
    std::ofstream(build.path() / "build.ninja") << "";
    int status = -1;
    std::string plan = runCommand("make -n -C " + shellQuote(source.string()) +
                                      " run BUILD=" + shellQuote(build.path().string()) + " 2>&1",
                                  &status);
    ASSERT_EQ(status, 0) << plan;
    int builds = 0;
    std::istringstream lines(plan);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("cmake --build") == std::string::npos) continue;
        ++builds;
        EXPECT_NE(line.find("--target orvex"), std::string::npos) << line;
    }
    EXPECT_EQ(builds, 1) << plan;
    EXPECT_NE(plan.find(build.path().string() + "/orvex"), std::string::npos) << plan;
}

// A line's failure longer than the screen is wrapped on it, not cut at the last column.
TEST(NewUserEndToEnd, ALongLineFailureCanBeReadWholeOnTheScreen) {
    test::TempDrive data;
    const std::string device = "/dev/" + std::string(70, 'x');
    const std::string message = "[COM1: " + device + ": No such file or directory]";
    const auto script = data.path() / "look.orx";
    const auto screenFile = data.path() / "screen.txt";
    std::ofstream(script) << "expect \"directory]\" 10\nscreen " << screenFile.string()
                          << "\nquit\n";
    int status = -1;
    std::string out = runCommand(
        "ORVEX=" + shellQuote(data.path().string()) +
            " ORVEX_FRONTEND=headless ORVEX_SCRIPT=" + shellQuote(script.string()) +
            " ORVEX_COM1=serial:" + device + " timeout 60 " + ORVEX_BINARY + " </dev/null 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    std::ifstream in(screenFile);
    std::string joined;
    for (std::string row; std::getline(in, row);) {
        while (!row.empty() && row.back() == ' ') row.pop_back();
        if (!joined.empty() && !row.empty()) joined += ' ';
        joined += row;
    }
    EXPECT_NE(joined.find(message), std::string::npos) << joined;
}

}  // namespace
}  // namespace orvex::e2e
