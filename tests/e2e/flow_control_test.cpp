// A real pseudo-terminal behind COM1 pouring out a 5 MB file while the program runs with its
// default settings (XON/XOFF): everything arrives and the ring never overflows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "core/program.h"
#include "e2e/line_host.h"
#include "host/line_spec.h"
#include "pc/machine.h"
#include "support/params_file.h"
#include "support/temp_drive.h"
#include "support/watched_line.h"

namespace orvex::e2e {
namespace {

// Every 256 KB the user presses CTRL-F7: the break holds the program for a moment while the
// line goes on delivering, so the ring fills and flow control has to act.
class PtyHost : public LineHost {
  public:
    using LineHost::LineHost;
    std::optional<host::KeyStroke> nextKey() override {
        if (line_.received / (256 * 1024) > breaks) {
            ++breaks;
            return host::KeyStroke{0x6400};
        }
        return std::nullopt;
    }
    uint64_t breaks = 0;
};

// Under the sanitizers the program runs several times slower: a smaller file proves the same.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t fileSize = 1024 * 1024;
#else
constexpr uint64_t fileSize = 5 * 1024 * 1024;
#endif

TEST(FlowControl, FiveMegabytesThroughAPtyArriveCompleteUnderXonXoff) {
    test::TempDrive root("e2e");
    std::filesystem::create_directory(root / "DATA");
    // A stored params.dat with the defaults, so start-up shows no two-second message.
    test::writeParams(root / "DATA");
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
    test::WatchedLine line(host::openLine(lineSpec, 0, error));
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
    std::printf("%llu bytes in %.2f s, %llu XOFF, highest ring fill %d\n",
                static_cast<unsigned long long>(line.received), seconds,
                static_cast<unsigned long long>(line.xoffs), line.maxRing);

    EXPECT_FALSE(host.timedOut);
    EXPECT_EQ(line.received, size);
    EXPECT_LT(line.maxRing, 2046) << "the ring filled up to its overflow marker";
    EXPECT_GE(host.breaks, 3u);
    EXPECT_GT(line.xoffs, 0u) << "the host was never stopped: the test did not test flow control";
    EXPECT_EQ(line.xoffs, line.xons);
}

}  // namespace
}  // namespace orvex::e2e
