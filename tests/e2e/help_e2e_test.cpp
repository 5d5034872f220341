// The help as a user meets it: ALT-H in a real terminal, paging, leaving to a live shell; the
// help.dat a first run puts into the data directory, and one the user wrote, which stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "e2e/tmux_session.h"

namespace orvex::e2e {
namespace {

TEST(HelpEndToEnd, AltHPagesThroughTheShippedHelpAndEscReturnsToTheShell) {
    test::TempDrive data;
    TmuxSession t(orvexCommand(data, shellLine), 80, 25);
    ASSERT_TRUE(t.waitFor("ON LINE")) << t.screen();
    ASSERT_TRUE(t.waitFor("$")) << t.screen();
    // Compared only after ON LINE shows, when start-up has had its chance to write the copy.
    EXPECT_EQ(readFile(data.path() / "help.dat"), readFile(ORVEX_HELP_DAT))
        << "a first run copies the shipped help into the data directory";
    t.keys("M-h");
    ASSERT_TRUE(t.waitFor("ORVEX HELP  -  The emulator")) << t.screen();
    EXPECT_NE(t.screen().find("Press : PgUp - PgDn - Shift PrtSc - Esc  (To Exit)"),
              std::string::npos);
    t.keys("NPage");
    ASSERT_TRUE(t.waitFor("page 2 of 5")) << t.screen();
    // Two steps back from page 2 go to page 1 and then wrap round to page 5, the last.
    t.keys("PPage");
    t.keys("PPage");
    ASSERT_TRUE(t.waitFor("page 5 of 5")) << t.screen();
    EXPECT_NE(t.screen().find("Editing keys for VMS"), std::string::npos)
        << "the default settings name VMS as the host's system";
    t.keys("Escape");
    ASSERT_TRUE(t.waitFor("ON LINE")) << t.screen();
    EXPECT_EQ(t.screen().find("ORVEX HELP"), std::string::npos) << t.screen();
    // The typed line keeps its quotes on the screen, so hello at the end of a row is the shell's
    // output and proves that keys reach it again after the help.
    t.type("echo he''llo");
    t.keys("Enter");
    ASSERT_TRUE(t.waitFor("hello\n")) << t.screen();
    t.keys("C-F8");
    ASSERT_TRUE(t.waitFor("EXIT=0")) << t.screen();
}

TEST(HelpEndToEnd, AHelpFileTheUserWroteIsShownAndNeverReplaced) {
    test::TempDrive data;
    const std::string mine = "3\r\nmy own notes$\x1A";
    // The file must exist before the session starts, since start-up is when the shipped help would
    // be copied in.
    std::ofstream(data.path() / "HELP.DAT", std::ios::binary) << mine;
    TmuxSession t(orvexCommand(data, shellLine), 80, 25);
    ASSERT_TRUE(t.waitFor("ON LINE")) << t.screen();
    t.keys("M-h");
    ASSERT_TRUE(t.waitFor("my own notes")) << t.screen();
    // ALT-H also closes the help; the test above leaves it with Esc.
    t.keys("M-h");
    ASSERT_TRUE(t.waitFor("ON LINE")) << t.screen();
    t.keys("C-F8");
    ASSERT_TRUE(t.waitFor("EXIT=0")) << t.screen();
    EXPECT_EQ(readFile(data.path() / "HELP.DAT"), mine);
    // The user's file has an upper-case name. Where names are case-sensitive, a lower-case copy
    // would sit beside it and leave the comparison above untouched, so its absence is checked
    // separately.
    EXPECT_FALSE(std::filesystem::exists(data.path() / "help.dat"));
}

}  // namespace
}  // namespace orvex::e2e
