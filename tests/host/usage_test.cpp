/*
 * Checks linuxOptionAnswer, which answers a command line that is exactly --help or --version and
 * gives nothing for the other lists tried here, whether empty, longer, in capitals or with a
 * slash.
 */
#include "host/usage.h"

#include <gtest/gtest.h>

namespace orvex::host {
namespace {

TEST(LinuxOptions, OnlyACommandLineOfExactlyOneQuestionIsAnswered) {
    struct Case {
        std::vector<std::string> args;
        const char* answerStart;  // nullptr: the command tail goes to the program
    };
    const Case cases[] = {
        {{"--help"}, "Usage: orvex"},
        {{"--version"}, "orvex 10.1\n"},
        {{}, nullptr},
        {{"/h"}, nullptr},
        {{"-h"}, nullptr},
        {{"--HELP"}, nullptr},
        {{"/g", "--help"}, nullptr},
        {{"--version", "/m"}, nullptr},
    };
    for (const Case& c : cases) {
        auto answer = linuxOptionAnswer(c.args);
        // The empty list has no first argument to name it by.
        std::string line = c.args.empty() ? "(none)" : c.args[0];
        if (!c.answerStart) {
            EXPECT_FALSE(answer) << line;
            continue;
        }
        // This has to stop the test, as the next line dereferences the answer.
        ASSERT_TRUE(answer) << line;
        EXPECT_TRUE(answer->starts_with(c.answerStart)) << *answer;
    }
}

TEST(LinuxOptions, HelpNamesTheSwitchesTheLinesAndTheReadme) {
    std::string help = *linuxOptionAnswer({"--help"});
    // Parts are searched for separately, so their order is free.
    for (const char* part : {"/g", "/h", "/c", "ORVEX_COM1", "pty:COMMAND", "serial:DEVICE",
                             "telnet:HOST:PORT", "ORVEX_LPT1", "ORVEX_FRONTEND", "README.md"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace orvex::host
