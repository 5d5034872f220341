// The dialing directory as a user meets it: open it, name a host and give it a number, store
// it, dial it on a line whose far end answers, and find the entry in dialer.dat.
#include <gtest/gtest.h>

#include <string>

#include "e2e/tmux_session.h"

namespace orvex::e2e {
namespace {

// The far end reads the dial string up to its CR (the pty turns it into a newline) and
// answers as a modem would.
const std::string modemLine =
    "pty:stty -echo; IFS= read -r line; printf \"DIALED %s\\r\\nCONNECT 2400\\r\\n\" \"$line\"; "
    "exec sleep 100";

TEST(DialerEndToEnd, AnEntryWithADialStringIsStoredAndDialled) {
    TempDir data;
    {
        TmuxSession t(orvexCommand(data, modemLine));
        ASSERT_TRUE(t.waitFor("ON LINE", 15)) << t.screen();
        t.keys("C-F9");
        ASSERT_TRUE(t.waitFor("ORVEX(tm) Dialing Directory")) << t.screen();
        ASSERT_TRUE(t.waitFor("Page  1  First Entry is Host #  1.")) << t.screen();
        t.type("TESTHOST");
        t.keys("Tab");
        t.type("555-1212");
        ASSERT_TRUE(t.waitFor("TESTHOST............ATDT555-1212")) << t.screen();
        t.keys("F4");
        ASSERT_TRUE(t.waitFor("New Dialing Directory and parameters for this host written to disk"))
            << t.screen();
        t.keys("F1");
        ASSERT_TRUE(t.waitFor("Connecting to ... TESTHOST............")) << t.screen();
        ASSERT_TRUE(t.waitFor("DIALED ATDT5551212")) << t.screen();
        ASSERT_TRUE(t.waitFor("CONNECT 2400")) << t.screen();
        EXPECT_EQ(t.screen().find("Dialing Directory        v8.x"), std::string::npos)
            << "back in the emulator";
        ASSERT_TRUE(t.quit()) << t.screen();
    }
    const std::string file = readFile(data.path() / "dialer.dat");
    ASSERT_EQ(file.size(), 27800u);
    EXPECT_EQ(file.substr(0, 72),
              "TESTHOST............ATDT555-1212" + std::string(38, ' ') + "\r\n");
}

}  // namespace
}  // namespace orvex::e2e
