// A real pseudo-terminal behind COM1 pouring out a 5 MB file while the program runs with its
// default settings (XON/XOFF): everything arrives and the ring never overflows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "core/program.h"
#include "core/user_memory.h"
#include "e2e/tmux_session.h"
#include "host/line_spec.h"
#include "host/real_host.h"
#include "pc/machine.h"
#include "serial/serial_driver.h"

namespace orvex::e2e {
namespace {

// Counts what the UART takes from the line and watches the ring's fill at every byte.
class WatchedLine : public host::WrappedLine {
  public:
    using host::WrappedLine::WrappedLine;
    std::optional<host::ReceivedByte> receive() override {
        auto b = inner_->receive();
        if (b) {
            ++received;
            // The ring holds every byte stored so far minus what was consumed: its count
            // before this byte is stored.
            if (program) maxRing = std::max<int>(maxRing, program->serial().ring.ringCount);
        }
        return b;
    }
    bool transmit(uint8_t byte) override {
        if (byte == 0x13) ++xoffs;
        if (byte == 0x11) ++xons;
        return inner_->transmit(byte);
    }
    Program* program = nullptr;
    uint64_t received = 0;
    int maxRing = 0;
    int xoffs = 0, xons = 0;

  private:
};

class PtyHost : public host::Host, public host::Keyboard, public host::Display {
  public:
    explicit PtyHost(WatchedLine& line) : line_(line) {}
    host::Clock& clock() override { return clock_; }
    host::Keyboard& keyboard() override { return *this; }
    host::Display& display() override { return *this; }
    host::Line* line(int n) override { return n == 0 ? &line_ : nullptr; }
    host::Printer* printer(int) override { return nullptr; }
    void pump() override { pollOnce(0); }
    void idle(uint64_t deadline) override {
        // Done once the child has ended and all it wrote has been taken.
        if (!line_.modemLines().dsr && line_.received > 0) throw host::RunStopped{};
        if (clock_.monotonicMicros() > giveUpAt_) {
            timedOut = true;
            throw host::RunStopped{};
        }
        uint64_t now = clock_.monotonicMicros();
        pollOnce(deadline > now ? static_cast<int>((deadline - now) / 1000) + 1 : 0);
    }
    bool endRequested() override { return false; }
    // Every 256 KB the user presses CTRL-F7: the break holds the program for a moment while
    // the line goes on delivering, so the ring fills and flow control has to act.
    std::optional<host::KeyStroke> nextKey() override {
        if (line_.received / (256 * 1024) > breaks) {
            ++breaks;
            return host::KeyStroke{0x6400};
        }
        return std::nullopt;
    }
    uint64_t breaks = 0;
    uint8_t shiftState() override { return 0; }
    void present(const host::VideoView&) override {}
    void speaker(uint32_t) override {}
    bool timedOut = false;

  private:
    void pollOnce(int timeoutMs) {
        std::vector<pollfd> fds;
        line_.inner().addPollFds(fds);
        ::poll(fds.data(), fds.size(), timeoutMs);
        line_.inner().handlePoll(fds.data(), fds.size());
        line_.inner().tick();
    }
    WatchedLine& line_;
    host::SystemClock clock_;
    uint64_t giveUpAt_ = clock_.monotonicMicros() + 120'000'000;
};

// Under the sanitizers the program runs several times slower: a smaller file proves the same.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t fileSize = 1024 * 1024;
#else
constexpr uint64_t fileSize = 5 * 1024 * 1024;
#endif

TEST(FlowControl, FiveMegabytesThroughAPtyArriveCompleteUnderXonXoff) {
    TempDir root;
    std::filesystem::create_directory(root.path() / "DATA");
    // A stored params.dat with the defaults, so start-up shows no two-second message.
    UserMemory um = builtInUserMemory();
    std::copy(GeneralDefaults.begin(), GeneralDefaults.end(), um.bytes());
    {
        std::ofstream f(root.path() / "DATA" / "params.dat", std::ios::binary);
        f.write(reinterpret_cast<const char*>(um.bytes()), userMemorySize);
    }
    // 5 MB of numbered lines; no '#' anywhere, so an overflow marker would be foreign.
    std::filesystem::path big = root.path() / "big.txt";
    uint64_t size = 0;
    {
        std::ofstream f(big, std::ios::binary);
        for (int i = 0; size < fileSize; ++i) {
            std::string l = "line " + std::to_string(i) + " the quick brown fox jumps over it\n";
            f << l;
            size += l.size();
        }
    }

    host::LineSpec lineSpec;
    lineSpec.kind = host::LineSpec::Kind::pty;
    // A break reaches the tty as a NUL on cat's standard input, which it never reads.
    lineSpec.command = "stty -onlcr -echo -brkint; cat " + big.string();
    std::string error;
    WatchedLine line(host::openLine(lineSpec, 0, error));
    ASSERT_TRUE(error.empty()) << error;

    PtyHost host(line);
    pc::MachineConfig config;
    config.drives = {{'C', root.path().string()}};
    config.environment = {"COMSPEC=C:\\COMMAND.COM", "ORVEX=C:\\DATA"};
    pc::Machine machine(config, host);
    Program program(machine);
    line.program = &program;
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(machine.run([&] { program.entry(); }), host::RunStopped);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%llu bytes in %.2f s, %d XOFF, highest ring fill %d\n",
                static_cast<unsigned long long>(line.received), seconds, line.xoffs, line.maxRing);

    EXPECT_FALSE(host.timedOut);
    EXPECT_EQ(line.received, size);
    EXPECT_LT(line.maxRing, 2046) << "the ring filled up to its overflow marker";
    EXPECT_GE(host.breaks, 3u);
    EXPECT_GT(line.xoffs, 0) << "the host was never stopped: the test did not test flow control";
    EXPECT_EQ(line.xoffs, line.xons);
}

}  // namespace
}  // namespace orvex::e2e
