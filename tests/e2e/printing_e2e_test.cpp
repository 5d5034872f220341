// The real binary prints: a host on COM1 drives the printer controller and the print of the
// cursor line, and the bytes land in the file behind LPT1 exactly as sent.
#include <gtest/gtest.h>

#include <fstream>

#include "e2e/tmux_session.h"

namespace orvex::e2e {
namespace {

TEST(PrintingEndToEnd, AHostPrintsIntoTheFileBehindLpt1ByteForByte) {
    test::TempDrive dir;
    // Only the end is awaited: the host scrolls the start-up box away at once, possibly before
    // the script has looked at the screen.
    std::ofstream(dir.path() / "run.orx") << "expect \"done\" 60\n"
                                             "quit\n";
    // The host: the printer controller with a sequence passed on and bit 7 cleared; then
    // line feeds enough to scroll the start-up box away, and a line shown and printed with
    // CSI ? 1 i (80 columns, then LF CR).
    std::string feeds;
    for (int i = 0; i < 30; ++i) feeds += "\\n";
    const std::string host =
        "printf '\\033[5iAB\\033[1m\\303\\033[4i" + feeds + "line\\033[?1i done'; sleep 30";
    int status = -1;
    const std::string out = runCommand(
        "cd " + shellQuote(dir.path().string()) +
            " && env ORVEX=" + shellQuote((dir.path() / "data").string()) +
            " ORVEX_FRONTEND=headless ORVEX_SCRIPT=run.orx ORVEX_LPT1=file:lp/../printed.txt" +
            " ORVEX_COM1=" + shellQuote("pty:" + host) + " " + ORVEX_BINARY + " </dev/null 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(readFile(dir.path() / "printed.txt"),
              "AB\x1b[1mC\r" + std::string("line") + std::string(76, ' ') + "\n\r")
        << out;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "printer.txt"));
}

TEST(PrintingEndToEnd, AnUnwritableSinkIsNamedAtTheEnd) {
    test::TempDrive dir;
    std::ofstream(dir.path() / "run.orx") << "expect \"VT Emulator Running\"\n"
                                             "expect \"done\" 60\n"
                                             "quit\n";
    int status = -1;
    const std::string out = runCommand(
        "cd " + shellQuote(dir.path().string()) +
            " && env ORVEX=" + shellQuote((dir.path() / "data").string()) +
            " ORVEX_FRONTEND=headless ORVEX_SCRIPT=run.orx ORVEX_LPT1=file:/nonexistent/lp.txt" +
            " ORVEX_COM1=" + shellQuote("pty:printf '\\033[5iAB\\033[4i done'; sleep 30") + " " +
            ORVEX_BINARY + " </dev/null 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("orvex: LPT1: file /nonexistent/lp.txt: No such file or directory"),
              std::string::npos)
        << out;
}

}  // namespace
}  // namespace orvex::e2e
