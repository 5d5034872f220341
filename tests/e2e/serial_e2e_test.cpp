// A serial loop: two linked pseudo-terminals made by socat stand for a serial adapter and the
// host at the other end of its cable. ORVEX opens one end as a serial device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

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

// A modem of the test's on the far end of the loop: it keeps every byte with the moment it
// came, and answers a dial with CONNECT and a login prompt, +++ with OK and ATH0 with NO
// CARRIER, as a Hayes modem and the host behind it would. It never echoes.
class ScriptedModem {
  public:
    explicit ScriptedModem(const std::string& device)
        : fd_(::open(device.c_str(), O_RDWR | O_NOCTTY)), thread_([this] { run(); }) {}
    ~ScriptedModem() {
        stop_ = true;
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool opened() const { return fd_ >= 0; }

    struct Byte {
        char c;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Byte> wire() {
        std::lock_guard lock(mutex_);
        return wire_;
    }
    std::string wireText() {
        std::string text;
        for (const Byte& b : wire()) text += b.c;
        return text;
    }

  private:
    void run() {
        std::string line;
        while (!stop_ && fd_ >= 0) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char c;
            if (::read(fd_, &c, 1) != 1) continue;
            {
                std::lock_guard lock(mutex_);
                wire_.push_back({c, std::chrono::steady_clock::now()});
            }
            if (c != '\r') {
                line += c;
                if (line.size() >= 3 && line.compare(line.size() - 3, 3, "+++") == 0) {
                    answer("\r\nOK\r\n");
                    line.clear();
                }
                continue;
            }
            if (line.rfind("ATD", 0) == 0) answer("\r\nCONNECT 2400\r\nTest host\r\nlogin: ");
            if (line == "ATH0") answer("\r\nNO CARRIER\r\n");
            line.clear();
        }
    }
    void answer(const std::string& text) {
        if (::write(fd_, text.data(), text.size()) < 0) stop_ = true;
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Byte> wire_;
    std::thread thread_;
};

// The directory's dial string on a real serial line: spaces and '-' skipped until the '~',
// which sends CR and keeps the rest as typed; CTRL-T waits for the host's ':' and CTRL-X ends
// with CR. ALT-Z sends +++, waits two seconds and sends ATH0 and CR.
TEST(SerialEndToEnd, TheDialStringAndTheHangUpReachTheModemAsSpecified) {
    test::TempDrive dir;
    SerialLoop loop(dir);
    ASSERT_TRUE(std::filesystem::exists(loop.peer())) << "socat did not make the loop";
    ScriptedModem modem(loop.peer());
    ASSERT_TRUE(modem.opened());

    TmuxSession t(orvexOn(dir, loop.device()));
    ASSERT_TRUE(t.waitFor("VT Emulator Running")) << t.screen();
    t.keys("C-F9");
    ASSERT_TRUE(t.waitFor("ORVEX(tm) Dialing Directory")) << t.screen();
    t.type("BBS");
    t.keys("Tab");
    t.type(" 555-1212 ~");
    t.keys("C-t");
    t.type(":my guest");
    t.keys("C-x");
    t.keys("F1");
    ASSERT_TRUE(t.waitFor("CONNECT 2400")) << t.screen();
    ASSERT_TRUE(t.waitFor("login:")) << t.screen();
    const std::string dialled = "ATDT5551212\rmy guest\r";
    for (int i = 0; i < 100 && modem.wireText() != dialled; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(modem.wireText(), dialled);

    t.keys("M-z");
    ASSERT_TRUE(t.waitFor("NO CARRIER")) << t.screen();
    const std::vector<ScriptedModem::Byte> wire = modem.wire();
    std::string text;
    for (const auto& b : wire) text += b.c;
    ASSERT_EQ(text, dialled + "+++ATH0\r");
    // Between the last '+' and ATH0 the line is quiet for the modem's guard time and more.
    const auto lastPlus = wire[dialled.size() + 2].at;
    const auto ath = wire[dialled.size() + 3].at;
    EXPECT_GE(ath - lastPlus, std::chrono::milliseconds(1900));
    t.keys("C-F8");
    EXPECT_TRUE(t.waitFor("EXIT=0")) << t.screen();
}

// Unattended, against a board on a serial line (lrzsz's sx on the far end of the loop): a
// headless script receives a file over XMODEM, and its exit status says how the transfer
// ended: 0 with the file received, 1 when the board cancels (sx cannot open its file and
// sends CANs).
TEST(SerialEndToEnd, AHeadlessXmodemReceiveEndsWithTheStatusOfTheTransfer) {
    // sx behind socat, as a board's UART would be: sx flushes its terminal as it exits, which
    // on the pseudo-terminal itself would throw away its CANs before they were read.
    const std::string sx = "exec socat STDIO,raw,echo=0 \"EXEC:sx ";
    struct Case {
        const char* name;
        std::string board;  // the far end's command, on the loop's other end
        int status;
        const char* shown;  // in the output: the run's last screen or the failing line
    };
    const Case cases[] = {
        {"the board sends", sx + "image.bin\"", 0, ""},
        // Started once the program has asked for the first block (its 'C'), so the CANs
        // meet the transfer, not the emulator. sx writes them into a pipe (socat's EXEC can
        // end before it has passed on what a child wrote as it ended at once), and the board
        // stays on the line afterwards.
        {"the board cancels",
         "until [ \"$(dd bs=1 count=1 status=none)\" = C ]; do :; done; "
         "sx missing.bin </dev/null | cat; sleep 30",
         1, "XMODEM Terminated"},
    };
    std::string image(3000, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 37) & 0xFF);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDrive dir;
        SerialLoop loop(dir);
        ASSERT_TRUE(std::filesystem::exists(loop.peer())) << "socat did not make the loop";
        std::ofstream(dir.path() / "image.bin", std::ios::binary) << image;
        std::ofstream(dir.path() / "receive.orx") << "expect \"ON LINE\" 10\n"
                                                     "key C-F3\n"
                                                     "expect \"Enter Name of the PC File\"\n"
                                                     "send got.bin=c\\r\n"
                                                     "expect \"EOT Received - Verified\" 120 "
                                                     "unless \"XMODEM Terminated\"\n"
                                                     "quit\n";
        const std::string cd = "cd " + shellQuote(dir.path().string()) + " && ";
        runCommand(cd + "(timeout 120 sh -c " + shellQuote(c.board) + " <" + loop.peer() + " >" +
                   loop.peer() + " 2>/dev/null &)");
        int status = -1;
        const std::string output =
            runCommand(cd + "ORVEX_FRONTEND=headless ORVEX_SCRIPT=receive.orx " +
                           orvexOn(dir, loop.device()) + " </dev/null 2>&1",
                       &status);
        EXPECT_EQ(status, c.status) << output;
        EXPECT_NE(output.find(c.shown), std::string::npos) << output;
        if (c.status == 0) {
            std::string padded = image;
            padded.resize((image.size() + 127) / 128 * 128, '\x1a');
            EXPECT_TRUE(readFile(dir.path() / "got.bin") == padded) << "the file arrived changed";
        }
    }
}

// ALT-K on a serial line: the Kermit the user put in the data directory gets the device
// itself in ORVEX_TTY, free of ORVEX's lock and flock, and writes through it; afterwards
// ORVEX has the device back, locked, and what is typed reaches the host again.
TEST(SerialEndToEnd, AChildProgramGetsTheDeviceItselfAndTheLineComesBack) {
    test::TempDrive dir;
    SerialLoop loop(dir);
    ASSERT_TRUE(std::filesystem::exists(loop.peer())) << "socat did not make the loop";
    const std::string received = (dir.path() / "received").string();
    runCommand("timeout 30 cat " + loop.peer() + " > " + received + " 2>/dev/null &");
    const std::filesystem::path data = dir.path() / "data";
    std::filesystem::create_directories(data);
    {
        std::ofstream kermit(data / "kermit.com");
        kermit << "#!/bin/sh\n"
                  "dev=$(readlink -f \"$ORVEX_TTY\")\n"
                  "lock=/var/lock/LCK..$(printf %s \"${dev#/dev/}\" | tr / _)\n"
                  "if [ -e \"$lock\" ]; then l=held; else l=free; fi\n"
                  "if flock -n \"$ORVEX_TTY\" true; then f=free; else f=held; fi\n"
                  "printf 'child on %s: lock %s, flock %s\\r\\n' \"$ORVEX_TTY\" $l $f "
                  ">\"$ORVEX_TTY\"\n";
    }
    std::filesystem::permissions(data / "kermit.com", std::filesystem::perms::owner_all);
    std::ofstream(dir.path() / "run.orx") << "expect \"ON LINE\" 10\n"
                                             "key A-K\n"
                                             "wait 2\n"
                                             "send after\\r\n"
                                             "wait 1\n"
                                             "quit\n";
    int status = -1;
    const std::string output =
        runCommand("cd " + shellQuote(dir.path().string()) + " && env ORVEX_FRONTEND=headless " +
                       "ORVEX_SCRIPT=run.orx " + orvexOn(dir, loop.device()) + " </dev/null 2>&1",
                   &status);
    EXPECT_EQ(status, 0) << output;
    std::string wire;
    for (int i = 0; i < 100; ++i) {
        std::stringstream ss;
        ss << std::ifstream(received).rdbuf();
        wire = ss.str();
        if (wire.find("after\r") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(wire, "child on " + loop.device() + ": lock free, flock free\r\nafter\r");
    EXPECT_EQ(output.find("not taken back"), std::string::npos) << output;
}

}  // namespace
}  // namespace orvex::e2e
