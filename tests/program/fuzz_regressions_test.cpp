// Faults the fuzzers and the soak found, each as the input that shows it; the comments name
// the fault.
#include <gtest/gtest.h>

#include "vt_fixture.h"

namespace orvex::test {
namespace {

// Fault: in VT52 mode with local echo on, the answer to ESC Z ("ESC / Z") comes back through
// the echo, where ESC / Z is taken as ESC Z again (the final acts, whatever the
// intermediate), and the terminal asks itself for ever: it never waits for input again and
// floods the host. Found by the receive fuzzer.
TEST(FuzzRegressions, Vt52IdentifyWithLocalEchoIsAnsweredOnce) {
    Terminal t([](UserMemory& um) {
        um.ansiMode = 0;
        um.localEcho = 1;
    });
    t.rig().takeSent();
    t.send("\x1bZ");
    EXPECT_EQ(t.rig().takeSent(), "\x1b/Z");
}

// RIS and DECTST tell the host to go on (XON). While this side holds the host back because
// the ring is full (flowStopped), that XON would release it with the ring still above the XON
// threshold, and as the ring sends XOFF only on reaching the XOFF threshold with flowStopped
// clear, nothing would stop the host again before the ring overflowed. Found by the soak. The
// XON then belongs to the moment the ring has drained to the XON threshold, as usual.
void expectHostStaysStopped(const std::string& sequence, const std::string& answer) {
    Terminal t([](UserMemory& um) {
        um.lineSettings = 0x63;  // 115200 baud: the line fills the ring within the break
        um.disconnectChar = 1;   // a received EOT sends a break, holding the main loop
        um.flowControl = 1;
        um.bufferSize = 0;  // XOFF at 196 bytes held, XON at 25
    });
    t.rig().takeSent();
    // Held by the first break, the ring passes 196 bytes and the host is stopped. Then the
    // sequence is handled, and the second break holds the loop with the ring still far above
    // 25 bytes.
    t.rig().receive("\x04" + sequence + "\x04" + std::string(300, 'a'));
    t.rig().runFor(0.25);
    ASSERT_EQ(t.rig().takeSent(), "\x13");
    t.rig().runFor(0.5);
    ASSERT_TRUE(t.rig().line().breakOn()) << "the run should have stopped inside the break";
    EXPECT_EQ(t.rig().takeSent(), answer) << "the host was released with the ring full";
    t.run(1.0);
    EXPECT_EQ(t.rig().takeSent(), "\x11");
    EXPECT_FALSE(t.serial().flowStopped);
}

TEST(FuzzRegressions, ResetDoesNotReleaseAHostStoppedByTheRing) {
    expectHostStaysStopped(
        "\x1b"
        "c",
        "");
}

TEST(FuzzRegressions, SelfTestDoesNotReleaseAHostStoppedByTheRing) {
    expectHostStaysStopped("\x1b[2;1y", "\x1b[0n");
}

}  // namespace
}  // namespace orvex::test
