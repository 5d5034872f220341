// The modem line as a user meets it: ORVEX in a real terminal dials a telnet host on
// loopback (inetutils' telnetd under socat, with a small login of the test's own), logs in,
// runs a command and hangs up with the escape; a closed port is busy; a second ORVEX calls
// the first one's answering modem and the two type to each other.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <fstream>

#include "e2e/tmux_session.h"

namespace orvex::e2e {
namespace {

// A port nobody listens on a moment after this returns.
int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(s);
    return ntohs(a.sin_port);
}

// telnetd on 127.0.0.1:port, one per call, running a login that asks for a name and starts
// a shell. Ended by the pid recorded when it started.
class TelnetHost {
  public:
    TelnetHost(const TempDir& dir, int port) {
        const auto login = dir.path() / "login.sh";
        std::ofstream(login) << "#!/bin/sh\n"
                                "printf 'Test host\\r\\nlogin: '\n"
                                "read name\n"
                                "printf 'Hello %s\\r\\n' \"$name\"\n"
                                "exec /bin/sh -i\n";
        std::filesystem::permissions(login, std::filesystem::perms::owner_all);
        const auto pidFile = dir.path() / "telnet.pid";
        runCommand("socat TCP-LISTEN:" + std::to_string(port) +
                   ",bind=127.0.0.1,reuseaddr,fork EXEC:" +
                   shellQuote("/usr/sbin/telnetd -h -E " + login.string()) +
                   ",nofork </dev/null >/dev/null 2>&1 & echo $! > " + pidFile.string());
        std::ifstream(pidFile) >> pid_;
        // Listening once a connection is taken.
        for (int i = 0; i < 100; ++i) {
            const int s = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(port));
            const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(s);
            if (up) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~TelnetHost() {
        if (pid_ > 0) kill(pid_, SIGTERM);
    }

  private:
    pid_t pid_ = 0;
};

std::string orvexWith(const std::filesystem::path& data, const std::string& line) {
    return "env ORVEX=" + shellQuote(data.string()) + " ORVEX_COM1=" + shellQuote(line) + " " +
           ORVEX_BINARY;
}

std::size_t count(const std::string& screen, const std::string& text) {
    std::size_t n = 0;
    for (auto at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) ++n;
    return n;
}

std::string statusLine(const std::string& screen) {
    const auto at = screen.find("ON LINE");
    if (at == std::string::npos) return {};
    return screen.substr(at, screen.find('\n', at) - at);
}

bool carrierShown(const TmuxSession& s) {
    const std::string line = statusLine(s.screen());
    return line.find(" CD") != std::string::npos;
}

// Waits until text shows below the last line that holds `earlier`.
bool waitForAfter(const TmuxSession& s, const std::string& text, const std::string& earlier) {
    for (int i = 0; i < 200; ++i) {
        const std::string screen = s.screen();
        const auto mark = screen.rfind(earlier);
        const auto at = screen.rfind(text);
        if (mark != std::string::npos && at != std::string::npos && at > mark) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// One second of quiet, +++, one of quiet: the modem answers OK; then ATH0.
void hangUp(const TmuxSession& s) {
    const std::size_t oks = count(s.screen(), "OK");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    s.type("+++");
    for (int i = 0; i < 100 && count(s.screen(), "OK") == oks; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    s.type("ATH0");
    s.keys("Enter");
}

TEST(ModemEndToEnd, DialsLogsInRunsACommandAndHangsUp) {
    TempDir dir;
    const int port = freePort();
    TelnetHost host(dir, port);
    const auto data = dir.path() / "data";
    std::filesystem::create_directories(data);
    std::ofstream(data / "phones.txt") << "testhost 127.0.0.1:" << port << "\n";

    TmuxSession s(orvexWith(data, "modem"));
    ASSERT_TRUE(s.waitFor("VT Emulator Running")) << s.screen();
    EXPECT_FALSE(carrierShown(s)) << s.screen();
    s.type("ATDT testhost");
    s.keys("Enter");
    ASSERT_TRUE(s.waitFor("CONNECT 2400")) << s.screen();
    ASSERT_TRUE(s.waitFor("login:")) << s.screen();
    EXPECT_TRUE(carrierShown(s)) << s.screen();
    s.type("alice");
    s.keys("Enter");
    ASSERT_TRUE(s.waitFor("Hello alice")) << s.screen();
    s.type("echo answer-$((6*7))");
    s.keys("Enter");
    ASSERT_TRUE(s.waitFor("answer-42")) << s.screen();

    hangUp(s);
    ASSERT_TRUE(s.waitFor("NO CARRIER")) << s.screen();
    for (int i = 0; i < 40 && carrierShown(s); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(carrierShown(s)) << s.screen();

    // Nobody listens on the port the host had a moment ago: the line is busy.
    const int closed = freePort();
    s.type("ATDT 127.0.0.1:" + std::to_string(closed));
    s.keys("Enter");
    EXPECT_TRUE(s.waitFor("BUSY")) << s.screen();
    s.keys("C-F8");
    EXPECT_TRUE(s.waitFor("EXIT=0")) << s.screen();
}

// A directory entry's dial string places the call, waits for the host's prompt with CTRL-T
// and answers it; ALT-Z hangs up and the status line's CD goes off; F9 dials the entry again;
// entries for a closed port and a name nobody has get BUSY and NO CARRIER.
TEST(ModemEndToEnd, DirectoryEntriesDialLogInByHandshakeAndHangUp) {
    TempDir dir;
    const int port = freePort();
    TelnetHost host(dir, port);
    const int closed = freePort();
    const auto data = dir.path() / "data";
    std::filesystem::create_directories(data);

    TmuxSession s(orvexWith(data, "modem"));
    ASSERT_TRUE(s.waitFor("VT Emulator Running")) << s.screen();
    s.keys("C-F9");
    ASSERT_TRUE(s.waitFor("ORVEX(tm) Dialing Directory")) << s.screen();
    s.type("TESTHOST");
    s.keys("Tab");
    s.type("127.0.0.1:" + std::to_string(port) + "~");
    s.keys("C-t");
    s.type(":alice");
    s.keys("C-x");
    s.keys("Enter");
    s.type("CLOSED");
    s.keys("Tab");
    s.type("127.0.0.1:" + std::to_string(closed));
    s.keys("Enter");
    s.type("NOWHERE");
    s.keys("Tab");
    s.type("nowhere.invalid");
    ASSERT_TRUE(s.waitFor("NOWHERE.............ATDTnowhere.invalid")) << s.screen();
    s.keys("Home");
    s.keys("F1");

    // The modem echoes the dial string without its CR; the login is the handshake's.
    ASSERT_TRUE(s.waitFor("Connecting to ... TESTHOST............")) << s.screen();
    ASSERT_TRUE(s.waitFor("ATDT127.0.0.1:" + std::to_string(port) + "\n")) << s.screen();
    ASSERT_TRUE(s.waitFor("CONNECT 2400")) << s.screen();
    ASSERT_TRUE(s.waitFor("login: alice")) << s.screen();
    ASSERT_TRUE(s.waitFor("Hello alice")) << s.screen();
    EXPECT_TRUE(carrierShown(s)) << s.screen();
    s.type("echo answer-$((6*7))");
    s.keys("Enter");
    ASSERT_TRUE(s.waitFor("answer-42")) << s.screen();

    // ALT-Z: a second's quiet is the escape's guard before +++.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    s.keys("M-z");
    ASSERT_TRUE(s.waitFor("ATH0")) << s.screen();
    ASSERT_TRUE(s.waitFor("NO CARRIER")) << s.screen();
    for (int i = 0; i < 40 && carrierShown(s); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(carrierShown(s)) << s.screen();
    // The modem has its last word (OK) before the call is placed again: a dial string sent
    // while it still talks has its echo behind that talk, and the echo of the number's ':'
    // would then answer the handshake and give the call up.
    ASSERT_TRUE(waitForAfter(s, "OK", "ATH0")) << s.screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    s.keys("F9");
    ASSERT_TRUE(waitForAfter(s, "Hello alice", "NO CARRIER")) << s.screen();
    EXPECT_TRUE(carrierShown(s)) << s.screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    s.keys("M-z");
    for (int i = 0; i < 100 && carrierShown(s); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(carrierShown(s)) << s.screen();

    // The editor opens on the entry dialled last.
    s.keys("C-F9");
    ASSERT_TRUE(s.waitFor("ORVEX(tm) Dialing Directory")) << s.screen();
    s.keys("Down");
    s.keys("F1");
    ASSERT_TRUE(s.waitFor("Connecting to ... CLOSED")) << s.screen();
    EXPECT_TRUE(waitForAfter(s, "BUSY", "Connecting to ... CLOSED")) << s.screen();
    s.keys("C-F9");
    ASSERT_TRUE(s.waitFor("ORVEX(tm) Dialing Directory")) << s.screen();
    s.keys("Down");
    s.keys("F1");
    ASSERT_TRUE(s.waitFor("Connecting to ... NOWHERE")) << s.screen();
    EXPECT_TRUE(waitForAfter(s, "NO CARRIER", "Connecting to ... NOWHERE")) << s.screen();
    EXPECT_FALSE(carrierShown(s)) << s.screen();
    s.keys("C-F8");
    EXPECT_TRUE(s.waitFor("EXIT=0")) << s.screen();
}

TEST(ModemEndToEnd, TwoSessionsCallEachOther) {
    TempDir dir;
    const int port = freePort();
    std::filesystem::create_directories(dir.path() / "a");
    std::filesystem::create_directories(dir.path() / "b");
    TmuxSession a(orvexWith(dir.path() / "a", "modem:listen=" + std::to_string(port)));
    TmuxSession b(orvexWith(dir.path() / "b", "modem"));
    ASSERT_TRUE(a.waitFor("VT Emulator Running")) << a.screen();
    ASSERT_TRUE(b.waitFor("VT Emulator Running")) << b.screen();
    b.type("ATDT localhost:" + std::to_string(port));
    b.keys("Enter");
    ASSERT_TRUE(a.waitFor("RING")) << a.screen();
    a.type("ATA");
    a.keys("Enter");
    ASSERT_TRUE(a.waitFor("CONNECT 2400")) << a.screen();
    ASSERT_TRUE(b.waitFor("CONNECT 2400")) << b.screen();
    a.type("hello from a");
    ASSERT_TRUE(b.waitFor("hello from a")) << b.screen();
    b.type("and b says hi");
    ASSERT_TRUE(a.waitFor("and b says hi")) << a.screen();

    hangUp(b);
    EXPECT_TRUE(b.waitFor("NO CARRIER")) << b.screen();
    EXPECT_TRUE(a.waitFor("NO CARRIER")) << a.screen();
    a.keys("C-F8");
    b.keys("C-F8");
    EXPECT_TRUE(a.waitFor("EXIT=0")) << a.screen();
    EXPECT_TRUE(b.waitFor("EXIT=0")) << b.screen();
}

}  // namespace
}  // namespace orvex::e2e
