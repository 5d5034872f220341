// The DOS gateway in a real terminal: ALT-F hands the terminal to the user's shell, "exit"
// brings the emulator back, and what the host sent meanwhile is all on the screen.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/tmux_session.h"

namespace orvex::e2e {
namespace {

constexpr int firstRow = 2, lastRow = 21, lastColumn = 79, passes = 5;

char patternChar(int row, int column, int pass) {
    return static_cast<char>('A' + (row + column + pass) % 26);
}

TEST(DosGatewayEndToEnd, AltFVisitsTheShellAndNothingTheHostSentMeanwhileIsLost) {
    TempDir dir;
    // Every cell written five times, each write addressed on its own: a byte lost anywhere
    // leaves a wrong letter or a stray one on the final screen.
    std::ostringstream pattern;
    for (int pass = 0; pass < passes; ++pass)
        for (int row = firstRow; row <= lastRow; ++row)
            for (int column = 1; column <= lastColumn; ++column)
                pattern << "\033[" << row << ';' << column << 'H' << patternChar(row, column, pass);
    pattern << "\033[23;1HEND-OF-PATTERN";
    const std::string patternFile = (dir.path() / "pattern").string();
    std::ofstream(patternFile, std::ios::binary) << pattern.str();

    TmuxSession t("cd " + shellQuote(dir.path().string()) +
                  " && env ORVEX=" + shellQuote((dir.path() / "data").string()) +
                  " SHELL=/bin/sh ORVEX_COM1='pty:PS1=\"$ \" /bin/sh' " + ORVEX_BINARY);
    ASSERT_TRUE(t.waitFor("VT Emulator Running")) << t.screen();
    ASSERT_TRUE(t.waitFor("\n$")) << t.screen();
    t.type("clear; sleep 2; cat " + patternFile);
    t.keys("Enter");
    t.keys("M-f");
    ASSERT_TRUE(t.waitFor("DOS Gateway -- type \"exit\" to return to ORVEX Communications."))
        << t.screen();
    // The user's own shell on the user's terminal, while the host's bytes pile up.
    t.type("echo gate''way-$((6*7))");
    t.keys("Enter");
    ASSERT_TRUE(t.waitFor("gateway-42")) << t.screen();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    EXPECT_EQ(t.screen().find("END-OF-PATTERN"), std::string::npos) << t.screen();
    t.type("exit");
    t.keys("Enter");
    ASSERT_TRUE(t.waitFor("END-OF-PATTERN", 30)) << t.screen();
    ASSERT_TRUE(t.waitFor("ON LINE")) << t.screen();

    std::vector<std::string> rows;
    std::istringstream screen(t.screen());
    for (std::string line; std::getline(screen, line);) rows.push_back(line);
    ASSERT_GT(rows.size(), static_cast<std::size_t>(lastRow));
    for (int row = firstRow; row <= lastRow; ++row) {
        std::string want;
        for (int column = 1; column <= lastColumn; ++column)
            want += patternChar(row, column, passes - 1);
        EXPECT_EQ(rows[static_cast<std::size_t>(row - 1)].substr(0, lastColumn), want)
            << "row " << row;
    }
    // The gateway's own screen is gone.
    EXPECT_EQ(t.screen().find("gateway-42"), std::string::npos) << t.screen();
}

}  // namespace
}  // namespace orvex::e2e
