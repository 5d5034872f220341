// Scroll Lock holding a screen that a real program keeps writing to: with XON/XOFF the program
// on the line is stopped while the screen is held, resumes when it is released, and not one
// byte goes missing. Then the same as a user sees it, in a terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/program.h"
#include "core/startup.h"
#include "core/user_memory.h"
#include "e2e/line_host.h"
#include "e2e/tmux_session.h"
#include "host/line_spec.h"
#include "host/real_host.h"
#include "pc/machine.h"
#include "serial/serial_driver.h"
#include "support/watched_line.h"

namespace orvex::e2e {
namespace {

constexpr uint8_t scrollLockOn = 0x10;
constexpr int lastNumber = 200000;

std::string seqOutput(int last, const char* newline) {
    std::string s;
    for (int i = 1; i <= last; ++i) s += std::to_string(i) + newline;
    return s;
}

// Every byte the UART took, in order.
class RecordingLine : public test::WatchedLine {
  public:
    using test::WatchedLine::WatchedLine;
    std::optional<host::ReceivedByte> receive() override {
        auto b = test::WatchedLine::receive();
        if (b) bytes.push_back(static_cast<char>(b->value));
        return b;
    }
    std::string bytes;
};

// A user who presses Scroll Lock once half the output has arrived and releases it after
// holdSeconds; meanwhile the host only polls the line.
class HoldingHost : public LineHost {
  public:
    HoldingHost(RecordingLine& line, uint64_t holdAt) : LineHost(line), holdAt_(holdAt) {}
    uint8_t shiftState() override {
        const uint64_t now = clock_.monotonicMicros();
        if (!held_ && heldSince_ == 0 && line_.received >= holdAt_) {
            held_ = true;
            heldSince_ = now;
            receivedAtHold = line_.received;
        } else if (held_ && now - heldSince_ > holdMicros) {
            held_ = false;
            receivedAtRelease = line_.received;
            peerStoppedAtRelease = line_.peerStopped;
            if (line_.program) ringAtRelease = line_.program->serial().ring.ringCount;
        }
        return held_ ? scrollLockOn : 0;
    }

    static constexpr uint64_t holdMicros = 1'500'000;
    uint64_t receivedAtHold = 0, receivedAtRelease = 0;
    bool peerStoppedAtRelease = false;
    int ringAtRelease = -1;

  private:
    uint64_t holdAt_;
    bool held_ = false;
    uint64_t heldSince_ = 0;
};

TEST(ScrollHold, AHeldScreenStopsTheProgramOnTheLineAndLosesNothing) {
    test::TempDrive root;
    std::filesystem::create_directory(root.path() / "DATA");
    // A stored params.dat with the defaults (XON/XOFF), so start-up shows no message.
    UserMemory um = builtInUserMemory();
    std::copy(GeneralDefaults.begin(), GeneralDefaults.end(), um.bytes());
    um.scrollBuffer = 1;
    {
        std::ofstream f(root.path() / "DATA" / "params.dat", std::ios::binary);
        f.write(reinterpret_cast<const char*>(um.bytes()), userMemorySize);
    }
    host::LineSpec lineSpec;
    lineSpec.kind = host::LineSpec::Kind::pty;
    lineSpec.command = "stty -echo; seq 1 " + std::to_string(lastNumber);
    std::string error;
    RecordingLine line(host::openLine(lineSpec, 0, error));
    ASSERT_TRUE(error.empty()) << error;

    const std::string expected = seqOutput(lastNumber, "\r\n");
    HoldingHost host(line, expected.size() / 2);
    pc::MachineConfig config;
    config.drives = {{'C', root.path().string()}};
    config.environment = {"COMSPEC=C:\\COMMAND.COM", "ORVEX=C:\\DATA"};
    pc::Machine machine(config, host);
    Program program(machine);
    line.program = &program;
    EXPECT_THROW(machine.run([&] { program.entry(); }), host::RunStopped);
    std::printf("held at %llu bytes, released at %llu with %d in the ring; %llu XOFF, %llu XON\n",
                static_cast<unsigned long long>(host.receivedAtHold),
                static_cast<unsigned long long>(host.receivedAtRelease), host.ringAtRelease,
                static_cast<unsigned long long>(line.xoffs),
                static_cast<unsigned long long>(line.xons));

    EXPECT_FALSE(host.timedOut);
    ASSERT_GT(host.receivedAtRelease, 0u) << "the screen was never released";
    EXPECT_TRUE(host.peerStoppedAtRelease) << "XOFF was not in force while the screen was held";
    EXPECT_GE(host.ringAtRelease, 1536) << "the ring had not filled to its XOFF threshold";
    EXPECT_LT(host.receivedAtRelease - host.receivedAtHold, 2047u) << "the line kept sending";
    EXPECT_LT(line.maxRing, 2046) << "the ring filled up to its overflow marker";
    EXPECT_TRUE(line.bytes == expected)
        << line.bytes.size() << " bytes received of " << expected.size();
    // The screen ends with the last number above the cursor's empty row.
    const uint16_t segment = program.startupState.textSegment;
    std::string shown;
    for (uint16_t c = 0; c < 6; ++c)
        shown.push_back(
            static_cast<char>(machine.peek(segment, static_cast<uint16_t>(22 * 160 + 2 * c))));
    EXPECT_EQ(shown, std::to_string(lastNumber));
}

// The numbers of a screen capture's rows that hold only a number, top to bottom.
std::vector<int> numbersShown(const std::string& screen) {
    std::vector<int> numbers;
    std::istringstream in(screen);
    for (std::string row; std::getline(in, row);) {
        if (!row.empty() && row.find_first_not_of("0123456789") == std::string::npos &&
            row.size() < 7)
            numbers.push_back(std::stoi(row));
    }
    return numbers;
}

// The rows of a held screen: the cursor's row may hold the first digits of a number, which
// then reads as less than the one above it.
std::vector<int> completeRows(std::vector<int> n) {
    if (n.size() >= 2 && n.back() != n[n.size() - 2] + 1) n.pop_back();
    return n;
}

// The 24 rows of the emulated screen (the status line below carries a ticking clock).
std::string emulatedRows(const std::string& screen) {
    std::size_t at = 0;
    for (int r = 0; r < 24 && at != std::string::npos; ++r) {
        at = screen.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    return screen.substr(0, at);
}

bool consecutive(const std::vector<int>& n) {
    for (std::size_t i = 1; i < n.size(); ++i)
        if (n[i] != n[i - 1] + 1) return false;
    return !n.empty();
}

// Long enough that the user's hold lands in the middle of it even on a loaded machine (the
// whole of 200,000 numbers now takes a tenth of a second), short enough to stay six digits.
constexpr int terminalLastNumber = 900000;

TEST(ScrollHold, AUserHoldsScrollsBackDumpsAndResumesInATerminal) {
    test::TempDrive data, work;
    UserMemory um = builtInUserMemory();
    std::copy(GeneralDefaults.begin(), GeneralDefaults.end(), um.bytes());
    um.scrollBuffer = 1;
    {
        std::ofstream f(data.path() / "params.dat", std::ios::binary);
        f.write(reinterpret_cast<const char*>(um.bytes()), userMemorySize);
    }
    // scrndump.dat goes into the current directory.
    TmuxSession t("cd " + shellQuote(work.path().string()) +
                  " && env ORVEX=" + shellQuote(data.path().string()) +
                  " ORVEX_COM1='pty:PS1=\"$ \" /bin/sh' " + ORVEX_BINARY);
    ASSERT_TRUE(t.waitFor("\n$")) << t.screen();
    t.type("seq 1 " + std::to_string(terminalLastNumber) + "; echo END''OFRUN");
    t.keys("Enter");
    // Held somewhere in the middle.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<int> live;
    while (std::chrono::steady_clock::now() < until) {
        live = numbersShown(t.screen());
        if (!live.empty() && live.back() > 20000) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    t.keys("F12");
    ASSERT_TRUE(t.waitFor("Dump Buffer[Keypad -]Dump Screen[Keypad +]")) << t.screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string held = t.screen();
    live = completeRows(numbersShown(held));
    ASSERT_TRUE(consecutive(live)) << held;
    ASSERT_LT(live.back(), terminalLastNumber) << "the run ended before the hold: " << held;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(emulatedRows(t.screen()), emulatedRows(held)) << "the screen moved while held";

    // A page back, then the top of the history, then forward to the live screen again.
    t.keys("PPage");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<int> page = numbersShown(t.screen());
    ASSERT_TRUE(consecutive(page)) << t.screen();
    EXPECT_EQ(page.front(), live.front() - 24) << t.screen();
    t.keys("Home");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<int> oldest = numbersShown(t.screen());
    ASSERT_TRUE(consecutive(oldest)) << t.screen();
    EXPECT_EQ(oldest.front(), live.front() - 191) << t.screen();
    t.keys("End");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(emulatedRows(t.screen()), emulatedRows(held));

    t.keys("F12");
    ASSERT_TRUE(t.waitFor("ENDOFRUN", 60)) << t.screen();
    ASSERT_TRUE(t.waitFor("ON LINE")) << t.screen();
    std::vector<int> last = numbersShown(t.screen());
    ASSERT_FALSE(last.empty()) << t.screen();
    EXPECT_EQ(last.back(), terminalLastNumber) << t.screen();

    // The whole buffer into scrndump.dat: the last lines of the run, in order.
    t.keys("F12");
    ASSERT_TRUE(t.waitFor("Dump Buffer")) << t.screen();
    t.keys("KP-");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    t.keys("F12");
    ASSERT_TRUE(t.waitFor("ON LINE")) << t.screen();
    std::ifstream in(work.path() / "scrndump.dat", std::ios::binary);
    std::stringstream dump;
    dump << in.rdbuf();
    std::string text = dump.str();
    std::erase(text, '\r');  // lines end in CR LF
    const std::vector<int> dumped = numbersShown(text);
    EXPECT_TRUE(consecutive(dumped)) << text;
    EXPECT_EQ(dumped.back(), terminalLastNumber);
    EXPECT_GE(dumped.size(), 190u);
    t.keys("C-F8");
    EXPECT_TRUE(t.waitFor("EXIT=0")) << t.screen();
}

}  // namespace
}  // namespace orvex::e2e
