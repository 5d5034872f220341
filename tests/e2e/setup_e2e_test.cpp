// SETUP as a user meets it: open it, change and store a setting, leave, see it in force, and
// find it again after a restart.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "e2e/tmux_session.h"

namespace orvex::e2e {
namespace {

std::string orvexCommand(const test::TempDrive& data) {
    return "env ORVEX=" + shellQuote(data.path().string()) +
           " ORVEX_COM1='pty:PS1=\"$ \" /bin/sh' " + ORVEX_BINARY + " /g";
}

std::vector<char> readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SetupEndToEnd, AutoWrapSetInSetupBIsStoredAndInForce) {
    test::TempDrive data;
    const std::string longLine(90, 'w');
    {
        TmuxSession t(orvexCommand(data));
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
        t.keys("C-F8");
        ASSERT_TRUE(t.waitFor("ORVEX Terminated...")) << t.screen();
    }
    const std::vector<char> stored = readAll(data.path() / "params.dat");
    ASSERT_EQ(stored.size(), 244u);
    EXPECT_EQ(stored[9], 1) << "Auto Wrap stored";

    TmuxSession again(orvexCommand(data));
    ASSERT_TRUE(again.waitFor("ON LINE")) << again.screen();
    again.keys("C-F1");
    ASSERT_TRUE(again.waitFor("ORVEX(tm) SETUP A")) << again.screen();
    again.type("5");
    ASSERT_TRUE(again.waitFor(" 1 1100 2 0011 3 0100 4")) << again.screen();
    again.keys("Escape");
    ASSERT_TRUE(again.waitFor("ON LINE")) << again.screen();
    again.keys("C-F8");
    ASSERT_TRUE(again.waitFor("ORVEX Terminated...")) << again.screen();
}

}  // namespace
}  // namespace orvex::e2e
