// SETUP as a user meets it: open it, change and store a setting, leave, see it in force, and
// find it again after a restart.
#include <gtest/gtest.h>

#include <string>

#include "e2e/tmux_session.h"

namespace orvex::e2e {
namespace {

TEST(SetupEndToEnd, AutoWrapSetInSetupBIsStoredAndInForce) {
    test::TempDrive data;
    const std::string longLine(90, 'w');
    {
        TmuxSession t(orvexCommand(data, shellLine));
        ASSERT_TRUE(t.waitFor("ON LINE")) << t.screen();
        t.keys("C-F1");
        ASSERT_TRUE(t.waitFor("ORVEX(tm) SETUP A")) << t.screen();
        t.type("5");
        ASSERT_TRUE(t.waitFor("ORVEX(tm) SETUP B")) << t.screen();
        for (int i = 0; i < 18; ++i) t.keys("Right");  // "Auto Wrap"
        ASSERT_TRUE(t.waitFor("Auto Wrap               0=Off  1=On")) << t.screen();
        t.type("6");
        ASSERT_TRUE(t.waitFor("3 0100 4")) << t.screen();
        t.type("S");
        ASSERT_TRUE(t.waitFor("New Default USER MEMORY File Created")) << t.screen();
        t.keys("Escape");
        ASSERT_TRUE(t.waitFor("ON LINE")) << t.screen();
        t.type("echo " + longLine + "\r");
        // Wrapped: the last ten characters reach the next row.
        ASSERT_TRUE(t.waitFor("\nwwwwwwwwww\n")) << t.screen();
        ASSERT_TRUE(t.quit()) << t.screen();
    }
    const std::string stored = readFile(data.path() / "params.dat");
    ASSERT_EQ(stored.size(), 244u);
    EXPECT_EQ(stored[9], 1) << "Auto Wrap stored";

    TmuxSession again(orvexCommand(data, shellLine));
    ASSERT_TRUE(again.waitFor("ON LINE")) << again.screen();
    again.keys("C-F1");
    ASSERT_TRUE(again.waitFor("ORVEX(tm) SETUP A")) << again.screen();
    again.type("5");
    ASSERT_TRUE(again.waitFor(" 1 1100 2 0011 3 0100 4")) << again.screen();
    again.keys("Escape");
    ASSERT_TRUE(again.waitFor("ON LINE")) << again.screen();
    ASSERT_TRUE(again.quit()) << again.screen();
}

}  // namespace
}  // namespace orvex::e2e
