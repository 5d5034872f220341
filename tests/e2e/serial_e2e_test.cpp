// A serial loop: two linked pseudo-terminals made by socat stand for a serial adapter and the
// host at the other end of its cable. ORVEX opens one end as a serial device.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "e2e/tmux_session.h"

namespace orvex::e2e {
namespace {

class SerialLoop {
  public:
    explicit SerialLoop(const test::TempDrive& dir)
        : device_((dir.path() / "ttyORVEX").string()), peer_((dir.path() / "ttyPEER").string()) {
        std::string pidFile = (dir.path() / "socat.pid").string();
        runCommand("socat pty,raw,echo=0,link=" + device_ + " pty,raw,echo=0,link=" + peer_ +
                   " </dev/null >/dev/null 2>&1 & echo $! > " + pidFile);
        for (int i = 0; i < 100 && !std::filesystem::exists(peer_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream(pidFile) >> pid_;
    }
    ~SerialLoop() {
        if (pid_ > 0) kill(pid_, SIGTERM);
    }
    const std::string& device() const { return device_; }
    const std::string& peer() const { return peer_; }

  private:
    std::string device_, peer_;
    pid_t pid_ = 0;
};

std::string orvexOn(const test::TempDrive& dir, const std::string& device) {
    return "env ORVEX=" + shellQuote((dir.path() / "data").string()) +
           " ORVEX_COM1=serial:" + device + " " + ORVEX_BINARY;
}

TEST(SerialEndToEnd, BytesCrossTheLoopBothWaysAndASecondUserIsRefused) {
    test::TempDrive dir;
    SerialLoop loop(dir);
    ASSERT_TRUE(std::filesystem::exists(loop.peer())) << "socat did not make the loop";
    std::string received = (dir.path() / "received").string();
    // The host's side: everything ORVEX sends lands in a file.
    runCommand("timeout 20 cat " + loop.peer() + " > " + received + " 2>/dev/null &");

    TmuxSession first(orvexOn(dir, loop.device()));
    ASSERT_TRUE(first.waitFor("VT Emulator Running")) << first.screen();
    runCommand("printf 'login: ' > " + loop.peer());
    ASSERT_TRUE(first.waitFor("login:")) << first.screen();
    first.type("guest");
    first.keys("Enter");
    bool arrived = false;
    for (int i = 0; i < 100 && !arrived; ++i) {
        std::stringstream ss;
        ss << std::ifstream(received).rdbuf();
        arrived = ss.str() == "guest\r";
        if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(arrived) << "the host did not receive the typed line";

    TmuxSession second(orvexOn(dir, loop.device()));
    EXPECT_TRUE(second.waitFor("is in use by process")) << second.screen();
    second.keys("C-F8");
    EXPECT_TRUE(second.waitFor("EXIT=0")) << second.screen();

    first.keys("C-F8");
    EXPECT_TRUE(first.waitFor("EXIT=0")) << first.screen();
}

}  // namespace
}  // namespace orvex::e2e
