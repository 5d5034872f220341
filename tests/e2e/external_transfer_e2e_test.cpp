// ZMODEM, YMODEM and Kermit through the shipped adapters (dsz.com, kermit.com), run by DOS EXEC
// on the virtual PC with the real host: the COM1 line is a pseudo-terminal whose far side runs
// lrzsz or C-Kermit, and the adapter gets the line relayed as a terminal of its own. The
// command tails are the program's own (its receive and transmit commands build them).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/pcapi.h"
#include "e2e/tmux_session.h"
#include "host/config.h"
#include "host/frontends.h"
#include "host/help_file.h"
#include "host/line_spec.h"
#include "host/real_host.h"
#include "pc/machine.h"

namespace orvex::e2e {
namespace {

namespace fs = std::filesystem;

bool have(const std::string& program) {
    int status = 0;
    runCommand("command -v " + program + " >/dev/null 2>&1", &status);
    return status == 0;
}

std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

struct RunResult {
    int dosError = -1;
    uint16_t returnCode = 0;
    double seconds = 0;
};

// One EXEC of an adapter from the data directory, with COM1 running farCommand in farDir and
// the program's current directory nearDir.
RunResult runAdapter(const fs::path& dataDir, const fs::path& nearDir, const std::string& adapter,
                     const std::string& tail, const std::string& farCommand) {
    std::map<std::string, std::string> vars = {
        {"ORVEX", dataDir.string()},
        {"ORVEX_COM1", "pty:" + farCommand},
        {"SHELL", "/bin/sh"},
    };
    if (const char* path = std::getenv("PATH")) vars["PATH"] = path;
    auto env = [&](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
    std::string error;
    auto config = host::loadHostConfig(env, {}, false, nearDir, error);
    EXPECT_TRUE(config) << error;
    if (!config) return {};
    config->frontend = host::FrontendKind::headless;
    std::string installError;
    host::installShippedFile(dataDir, fs::path(ORVEX_BINARY).parent_path() / adapter, adapter, 0755,
                             installError);

    std::array<std::unique_ptr<host::OpenedLine>, 6> lines;
    auto lineSpec = host::parseLineSpec(config->lineSpecs[0], error, 0);
    EXPECT_TRUE(lineSpec) << error;
    lines[0] = host::openLine(*lineSpec, 0, error);
    auto frontend = host::makeFrontend(*config, 0, error);
    host::RealHost realHost(std::move(lines), std::move(frontend));
    pc::Machine machine(config->machine, realHost);

    RunResult result;
    const std::string program = host::dosPathOf(dataDir / adapter);
    std::vector<uint8_t> tailBytes(tail.size() + 2, 0x0D);
    tailBytes[0] = static_cast<uint8_t>(tail.size());
    std::copy(tail.begin(), tail.end(), tailBytes.begin() + 1);
    machine.run([&] {
        Dos dos(machine);
        // COM1 as the serial driver leaves it for a child program: DTR and RTS up, its
        // interrupts on once and then off again (the handler removed).
        machine.out(0x3FC, 0x0B);
        machine.out(0x3F9, 0x01);
        machine.out(0x3F9, 0x00);
        const auto start = std::chrono::steady_clock::now();
        const DosResult<int> ran = dos.exec(program, tailBytes);
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.dosError = ran.error;
        result.returnCode = dos.childReturnCode();
    });
    return result;
}

class ExternalTransfer : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have("sz") || !have("kermit"))
            GTEST_SKIP() << "lrzsz and ckermit are needed (tools/install-deps.sh installs them)";
        fs::create_directories(data());
        fs::create_directories(near());
        fs::create_directories(far());
    }
    // lrzsz on the far side, behind socat as a board's serial line would be: lrzsz flushes its
    // terminal both ways on its way out, which on the pseudo-terminal itself would throw away
    // its last answer whenever the program had not read it yet.
    static std::string lrzszPeer(const std::string& command) {
        return "socat STDIO,raw,echo=0 \"EXEC:" + command + "\"";
    }
    fs::path data() const { return dir_.path() / "data"; }
    fs::path near() const { return dir_.path() / "near"; }
    fs::path far() const { return dir_.path() / "far"; }
    // The far side's command, in its own directory, with its messages kept out of the way.
    std::string farSide(const std::string& command) const {
        return "cd " + shellQuote(far().string()) + " && exec " + command + " 2>/dev/null";
    }

    TempDir dir_;
};

TEST_F(ExternalTransfer, ZmodemAndYmodemThroughTheDszAdapterBothWays) {
    if (!have("socat")) GTEST_SKIP() << "socat is needed";
    struct Case {
        std::string name;
        std::string tail;  // as the program builds it ("" + name for a send)
        std::string far;
        bool toNear;  // the program receives
        std::size_t size;
    };
    const Case cases[] = {
        {"z-in.bin", " port 1  d rz -y ", "sz z-in.bin", true, 200000},
        {"z-out.bin", " port 1  d sz    z-out.bin", "rz -y", false, 200000},
        {"y-in.bin", " port 1  d rb -y ", "sb y-in.bin", true, 70000},
        {"y-out.bin", " port 1  d sb    y-out.bin", "rb -y", false, 70000},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail + " / " + c.far);
        const std::string bytes = randomBytes(c.size, seed++);
        const fs::path from = (c.toNear ? far() : near()) / c.name;
        const fs::path to = (c.toNear ? near() : far()) / c.name;
        const fs::path senderStatus = far() / (c.name + ".status");
        std::ofstream(from, std::ios::binary) << bytes;
        // A sender on the far side says how its session ended: the adapter's last ACK must
        // reach it.
        std::string peer = c.far;
        if (c.toNear) {
            const fs::path script = far() / (c.name + ".sh");
            std::ofstream(script) << c.far << "; echo $? >" << shellQuote(senderStatus.string())
                                  << "\n";
            peer = "sh " + script.string();
        }
        const std::string far = lrzszPeer(peer);
        const RunResult r = runAdapter(data(), near(), "dsz.com", c.tail, farSide(far));
        EXPECT_EQ(r.dosError, 0);
        EXPECT_EQ(r.returnCode, 0);
        ASSERT_TRUE(fs::exists(to));
        EXPECT_TRUE(readFile(to) == bytes) << "the file arrived changed";
        if (c.toNear) {
            // A sender left without its last ACK retries for half a minute and more.
            for (int i = 0; i < 300 && readFile(senderStatus).empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(readFile(senderStatus), "0\n") << "the far sender did not end well";
        }
    }
}

TEST_F(ExternalTransfer, KermitThroughTheKermitAdapterBothWays) {
    struct Case {
        std::string tail;
        std::string far;
        fs::path from, to;
    };
    const std::string bytes = randomBytes(100000, 7);
    const Case cases[] = {
        {" set port 1, rec  k-in.bin", "kermit -Y -i -s k-in.bin", far() / "k-in.bin",
         near() / "k-in.bin"},
        {" set port 1, send k-out.bin", "kermit -Y -i -r", near() / "k-out.bin",
         far() / "k-out.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        std::ofstream(c.from, std::ios::binary) << bytes;
        const RunResult r = runAdapter(data(), near(), "kermit.com", c.tail, farSide(c.far));
        EXPECT_EQ(r.dosError, 0);
        EXPECT_EQ(r.returnCode, 0);
        ASSERT_TRUE(fs::exists(c.to));
        EXPECT_TRUE(readFile(c.to) == bytes) << "the file arrived changed";
    }
}

TEST_F(ExternalTransfer, AdaptersRefuseAPortTheyWereNotGivenAndNameIt) {
    const RunResult r =
        runAdapter(data(), near(), "dsz.com", " port 2  d rz -y ", farSide("sleep 5"));
    EXPECT_EQ(r.dosError, 0);
    EXPECT_EQ(r.returnCode, 2);  // the adapter's own status for a tail it cannot follow
}

// Watches a file grow until it has its full size: the time of a transfer, without the wait
// that lrzsz sometimes makes at the end of a session (up to half a minute, between two plain
// pseudo-terminals as well).
class ArrivalClock {
  public:
    ArrivalClock(fs::path file, std::uintmax_t size)
        : file_(std::move(file)),
          size_(size),
          start_(std::chrono::steady_clock::now()),
          watcher_([this] {
              while (!stop_ && !look()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }) {}
    ~ArrivalClock() { finish(); }
    // The seconds from the start to the full size (-1: it never got there).
    double finish() {
        stop_ = true;
        if (watcher_.joinable()) watcher_.join();
        look();
        return seconds_;
    }

  private:
    bool look() {
        if (seconds_ >= 0) return true;
        std::error_code ec;
        if (fs::file_size(file_, ec) != size_ || ec) return false;
        seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        return true;
    }

    fs::path file_;
    std::uintmax_t size_;
    std::chrono::steady_clock::time_point start_;
    std::atomic<bool> stop_{false};
    double seconds_ = -1;
    std::thread watcher_;
};

// The relay's cost: 10 MB by ZMODEM through the program's COM1 line beside the same transfer
// between two plain linked pseudo-terminals. Printed, never asserted.
TEST_F(ExternalTransfer, TenMegabytesOfZmodemBesideTwoPlainPtys) {
    if (!have("socat")) GTEST_SKIP() << "socat is needed";
    const std::string bytes = randomBytes(10 * 1024 * 1024, 11);
    std::ofstream(far() / "big.bin", std::ios::binary) << bytes;
    ArrivalClock throughOrvex(near() / "big.bin", bytes.size());
    const RunResult r =
        runAdapter(data(), near(), "dsz.com", " port 1  d rz -y ", farSide("sz big.bin"));
    const double orvexSeconds = throughOrvex.finish();
    ASSERT_EQ(r.returnCode, 0);
    ASSERT_TRUE(readFile(near() / "big.bin") == bytes);

    const fs::path plain = dir_.path() / "plain";
    fs::create_directories(plain);
    const std::string a = (dir_.path() / "pa").string(), b = (dir_.path() / "pb").string();
    const std::string script = "socat pty,raw,echo=0,link=" + a + " pty,raw,echo=0,link=" + b +
                               " & s=$!; " + "while [ ! -e " + a + " ] || [ ! -e " + b +
                               " ]; do sleep 0.05; done; " + "(cd " + shellQuote(far().string()) +
                               " && sz big.bin <" + b + " >" + b + " 2>/dev/null) & " + "(cd " +
                               shellQuote(plain.string()) + " && rz -y <" + a + " >" + a +
                               " 2>/dev/null); kill $s";
    ArrivalClock betweenPtys(plain / "big.bin", bytes.size());
    runCommand("bash -c " + shellQuote(script));
    const double plainSeconds = betweenPtys.finish();
    ASSERT_TRUE(readFile(plain / "big.bin") == bytes);
    std::printf(
        "10 MB ZMODEM: through ORVEX's COM1 %.2f s (EXEC to exit %.2f s), between two "
        "plain ptys %.2f s, ratio %.2f\n",
        orvexSeconds, r.seconds, plainSeconds, orvexSeconds / plainSeconds);
}

}  // namespace
}  // namespace orvex::e2e
