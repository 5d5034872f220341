#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "host/line_io.h"
#include "host/line_pty.h"
#include "host/real_host.h"
#include "line_test_support.h"

namespace orvex::host {
namespace {

using testing::drain;
using testing::drainHeld;
using testing::pumpUntil;

// A pseudo-terminal line whose command has run to its end, all it wrote still unread.
std::unique_ptr<OpenedLine> endedPty(const std::string& command) {
    auto line = std::make_unique<PtyLine>(command, 0);
    line->setDtr(true);
    line->tick();
    PtyLine& pty = *line;
    EXPECT_TRUE(
        pumpUntil({line.get()}, [&] { return !pty.failure().empty() && pty.childPid() == 0; }));
    return line;
}

// The host's notice of a line's failure follows what the line still held, taken in runs or a
// byte at a time alike.
TEST(NoticeLine, GivesTheLinesLastBytesThenItsNoticeInRunsAsByReceive) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<OpenedLine>()> open;
        std::string expected;
    };
    const Case cases[] = {
        {"a line that could not be opened",
         [] {
             return std::make_unique<DeadLine>("COM1: none",
                                               "COM1: /dev/ttyUSB9: No such file or directory");
         },
         "\r\n[COM1: /dev/ttyUSB9: No such file or directory]\r\n"},
        {"a command that ended", [] { return endedPty("printf abc"); },
         "abc\r\n[COM1: printf abc has ended (exit status 0)]\r\n"},
    };
    for (const Case& c : cases) {
        for (bool inRuns : {true, false}) {
            NoticeLine line(c.open());
            line.checkFailure();
            std::string text;
            if (inRuns)
                drainHeld(line, text, 3);
            else
                drain(line, text);
            EXPECT_EQ(text, c.expected) << c.name << (inRuns ? ", in runs" : ", by receive");
            EXPECT_TRUE(line.heldBytes().empty()) << c.name;
            EXPECT_FALSE(line.receive().has_value()) << c.name;
        }
    }
}

// A wrapper that watches receive() would be bypassed if it handed on the inner line's runs.
TEST(WrappedLine, OffersNoHeldBytesOfItsOwn) {
    WrappedLine line(endedPty("printf abc"));
    ASSERT_FALSE(line.inner().heldBytes().empty());
    EXPECT_TRUE(line.heldBytes().empty());
    std::string text;
    drain(line, text);
    EXPECT_EQ(text, "abc");
}

}  // namespace
}  // namespace orvex::host
