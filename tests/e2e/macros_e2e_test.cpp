// The macro keys as a user meets them: a first start makes macro.dat, the editor takes a
// definition and stores it, ALT-F1 types it into a real shell on a pty line, and the stored
// file brings it back after a restart.
#include <gtest/gtest.h>

#include <string>

#include "e2e/tmux_session.h"

namespace orvex::e2e {
namespace {

const std::string readyShell = "pty:PS1=ready\\> /bin/sh";

TEST(MacrosEndToEnd, AStoredMacroIsTypedIntoTheShellByItsAltKey) {
    TempDir data;
    {
        TmuxSession t(orvexCommand(data, readyShell));
        ASSERT_TRUE(t.waitFor("New Macro Key File Created")) << t.screen();
        ASSERT_TRUE(t.waitFor("ready>")) << t.screen();
        t.keys("M-o");
        ASSERT_TRUE(t.waitFor("ORVEX(tm) Macro Keys")) << t.screen();
        t.type("echo macro-$((6*7))");
        t.keys("C-x");
        t.keys("F4");
        ASSERT_TRUE(t.waitFor("New Macro Key File written to disk.")) << t.screen();
        t.keys("Escape");
        ASSERT_TRUE(t.waitFor("ON LINE")) << t.screen();
        t.keys("M-F1");
        ASSERT_TRUE(t.waitFor("ready>echo macro-$((6*7))")) << t.screen();
        t.keys("Enter");
        ASSERT_TRUE(t.waitFor("\nmacro-42")) << t.screen();
        ASSERT_TRUE(t.quit()) << t.screen();
    }
    const std::string stored = readFile(data.path() / "macro.dat");
    ASSERT_EQ(stored.size(), 720u);
    EXPECT_EQ(stored.substr(0, 40), "ALT-F1--------------echo macro-$((6*7))\x18");

    TmuxSession again(orvexCommand(data, readyShell));
    ASSERT_TRUE(again.waitFor("ready>")) << again.screen();
    EXPECT_EQ(again.screen().find("New Macro Key File Created"), std::string::npos);
    again.keys("C-F10");
    ASSERT_TRUE(again.waitFor("ALT-F1--------------echo macro-$((6*7))")) << again.screen();
    again.keys("Escape");
    ASSERT_TRUE(again.waitFor("ON LINE")) << again.screen();
    ASSERT_TRUE(again.quit()) << again.screen();
}

}  // namespace
}  // namespace orvex::e2e
