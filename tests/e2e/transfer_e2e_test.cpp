// File transfers of the real binary, run headless by a script as a user automates them, on
// pseudo-terminal lines whose command is the far side: lrzsz's sx and rx for XMODEM both ways
// (checksum and CRC, 1K blocks), the same through a relay that loses, repeats and damages
// bytes, and a 5 MB capture with the log's time stamp.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <random>

#include "e2e/tmux_session.h"

namespace orvex::e2e {
namespace {

void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string randomBytes(std::size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(random() & 0xFF);
    return s;
}

// The file as XMODEM delivers it: filled up with 1Ah to whole 128-byte blocks.
std::string padded(std::string s) {
    if (s.size() % 128 != 0) s.resize(s.size() + 128 - s.size() % 128, '\x1a');
    return s;
}

struct Outcome {
    int status = -1;
    std::string output;
};

// The binary, headless, in dir, with COM1 a pty running `peer`.
Outcome runOrvex(const TempDir& dir, const std::string& script, const std::string& peer) {
    std::ofstream(dir.path() / "run.orx") << script;
    Outcome r;
    r.output = runCommand("cd " + shellQuote(dir.path().string()) +
                              " && env ORVEX=" + shellQuote((dir.path() / "data").string()) +
                              " ORVEX_FRONTEND=headless ORVEX_SCRIPT=run.orx ORVEX_COM1=" +
                              shellQuote("pty:" + peer) + " " + ORVEX_BINARY + " </dev/null 2>&1",
                          &r.status);
    return r;
}

// "Send this file over XMODEM": the transmit key, the name with its letter, and the result.
std::string sendScript(const std::string& name) {
    return "expect \"ON LINE\" 10\n"
           "key C-F4\n"
           "expect \"Enter Name of the PC File to Transmit\"\n"
           "send " +
           name +
           "=x\\r\n"
           "expect \"EOT Transmitted - Verified\" 900 unless \"XMODEM Terminated\"\n"
           "quit\n";
}

std::string receiveScript(const std::string& nameAndLetter) {
    return "expect \"ON LINE\" 10\n"
           "key C-F3\n"
           "expect \"Enter Name of the PC File to Receive\"\n"
           "send " +
           nameAndLetter +
           "\\r\n"
           "expect \"EOT Received - Verified\" 900 unless \"XMODEM Terminated\"\n"
           "quit\n";
}

struct Sized {
    const char* name;
    std::string data;
};

// rx asks for the first block once, then every 10 s; started late, its first request finds
// the sender listening (the sender clears what arrived before it began).
const std::string rx = "rx --delay-startup 3 ";

// rx is not put on the pseudo-terminal itself: on its way out it flushes its tty both ways,
// which on a pseudo-terminal throws away its last ACK (the one for EOT) whenever the master
// has not read it yet. socat keeps the tty raw and passes rx's bytes on, as a serial line would.
std::string rxPeer(const std::string& args) {
    return "socat STDIO,raw,echo=0 \"EXEC:" + rx + args + "\"";
}

std::vector<Sized> files() {
    std::vector<Sized> f;
    for (const std::size_t n : {0, 1, 127, 128, 129, 1000})
        f.push_back({"sized", std::string(n, 'a') + ""});
    for (std::size_t i = 0; i < f.size(); ++i)
        for (std::size_t k = 0; k < f[i].data.size(); ++k)
            f[i].data[k] = static_cast<char>('a' + (k * 7 + i) % 26);
    f.push_back({"random binary", randomBytes(20000, 1)});
    return f;
}

class XmodemSendToRx : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(ChecksumAndCrc, XmodemSendToRx, ::testing::Values(false, true));

TEST_P(XmodemSendToRx, FilesOfEverySize) {
    for (const bool crc : {GetParam()}) {
        for (const Sized& f : files()) {
            TempDir dir;
            writeFile(dir.path() / "src.bin", f.data);
            const Outcome r = runOrvex(dir, sendScript("src.bin"),
                                       crc ? rxPeer("-c out.bin") : rxPeer("out.bin"));
            const std::string what = std::string(crc ? "CRC " : "checksum ") + f.name + " of " +
                                     std::to_string(f.data.size());
            EXPECT_EQ(r.status, 0) << what << "\n" << r.output;
            EXPECT_EQ(readFile(dir.path() / "out.bin"), padded(f.data)) << what;
        }
    }
}

class XmodemReceiveFromSx : public ::testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(ChecksumAndCrc, XmodemReceiveFromSx, ::testing::Values("x", "c"));

TEST_P(XmodemReceiveFromSx, FilesOfEverySize) {
    for (const std::string& letter : {GetParam()}) {
        for (const Sized& f : files()) {
            TempDir dir;
            writeFile(dir.path() / "src.bin", f.data);
            const Outcome r = runOrvex(dir, receiveScript("got.bin=" + letter), "sx src.bin");
            const std::string what = letter + " " + f.name + " of " + std::to_string(f.data.size());
            EXPECT_EQ(r.status, 0) << what << "\n" << r.output;
            EXPECT_EQ(readFile(dir.path() / "got.bin"), padded(f.data)) << what;
        }
    }
}

// A megabyte each way, with the time the whole run took (start-up, the peer's own delay and
// the window's closing pause included) printed beside the line's rate.
void megabyteEachWay(bool sending) {
    const std::string data = randomBytes(1'000'000, 2);
    TempDir dir;
    writeFile(dir.path() / "src.bin", data);
    // A data directory of the run's own, made before the clock starts: a new one would add
    // the messages of its first start-up to the figure.
    const Outcome setUp = runOrvex(dir, "expect \"ON LINE\" 30\nquit\n", "true");
    ASSERT_EQ(setUp.status, 0) << setUp.output;
    const auto start = std::chrono::steady_clock::now();
    const Outcome r = sending ? runOrvex(dir, sendScript("src.bin"), rxPeer("-c out.bin"))
                              : runOrvex(dir, receiveScript("got.bin=c"), "sx src.bin");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(readFile(dir.path() / (sending ? "out.bin" : "got.bin")), padded(data));
    std::printf("XMODEM %s 1,000,000 bytes: %.1f s for the whole run, %.1f KB/s\n",
                sending ? "sent" : "received", seconds, 1000.0 / seconds);
}

TEST(XmodemEndToEnd, AMegabyteSent) {
    megabyteEachWay(true);
}

TEST(XmodemEndToEnd, AMegabyteReceived) {
    megabyteEachWay(false);
}

// 1K blocks begin with STX, which the receiver does not take: each is refused with NAK until
// the sender gives up or falls back to 128-byte blocks. Either way no wrong file is reported
// as received.
TEST(XmodemEndToEnd, OneKilobyteBlocksAreRefused) {
    const std::string data = randomBytes(5000, 3);
    TempDir dir;
    writeFile(dir.path() / "src.bin", data);
    const Outcome r = runOrvex(dir, receiveScript("got.bin=c"), "sx -k src.bin");
    if (r.status == 0) {
        EXPECT_EQ(readFile(dir.path() / "got.bin"), padded(data));
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find("XMODEM Terminated"), std::string::npos) << r.output;
    }
}

// Through a line that loses, repeats and damages bytes: every run either delivers the file
// whole or ends with its messages, never a wrong file reported as received.
TEST(XmodemEndToEnd, AFaultyLineNeverGivesAWrongFileAsSuccess) {
    struct Profile {
        const char* name;
        int drop, dup, corrupt;  // per million bytes
    };
    const Profile profiles[] = {
        {"drops", 200, 0, 0},
        {"duplicates", 0, 200, 0},
        {"damage", 0, 0, 200},
        {"all three", 100, 100, 100},
    };
    const std::string data = randomBytes(30000, 4);
    int delivered = 0, failed = 0;
    // The runs go side by side: a run that fails waits out its time-outs.
    struct Pending {
        std::string what;
        bool sending;
        std::unique_ptr<TempDir> dir;
        std::future<Outcome> outcome;
    };
    std::vector<Pending> runs;
    for (const Profile& p : profiles) {
        for (const uint32_t seed : {1u}) {
            const std::string relay = std::string(ORVEX_FAULT_RELAY) + " " + std::to_string(seed) +
                                      " " + std::to_string(p.drop) + " " + std::to_string(p.dup) +
                                      " " + std::to_string(p.corrupt) + " -- ";
            for (const bool sending : {true, false}) {
                auto dir = std::make_unique<TempDir>();
                writeFile(dir->path() / "src.bin", data);
                const TempDir* d = dir.get();
                const std::string peer = relay + (sending ? rx + "-c out.bin" : "sx src.bin");
                const std::string script =
                    sending ? sendScript("src.bin") : receiveScript("got.bin=c");
                runs.push_back({std::string(p.name) + (sending ? " sending" : " receiving"),
                                sending, std::move(dir),
                                std::async(std::launch::async, [d, script, peer] {
                                    return runOrvex(*d, script, peer);
                                })});
            }
        }
    }
    for (Pending& run : runs) {
        const Outcome r = run.outcome.get();
        if (r.status == 0) {
            ++delivered;
            const std::string file = run.sending ? "out.bin" : "got.bin";
            EXPECT_EQ(readFile(run.dir->path() / file), padded(data)) << run.what;
        } else {
            ++failed;
            EXPECT_EQ(r.status, 1) << run.what << "\n" << r.output;
            EXPECT_NE(r.output.find("XMODEM Terminated"), std::string::npos) << run.what;
        }
    }
    std::printf("faulty line: %d transfers delivered, %d ended with their messages\n", delivered,
                failed);
    EXPECT_GT(delivered, 0) << "the faults are not so many that nothing gets through";
}

// Five megabytes of a command's output captured by the log key, byte for byte, with the time
// stamp the Enter that started it wrote.
TEST(CaptureEndToEnd, FiveMegabytesWithTheLogsTimeStamp) {
    TempDir dir;
    std::string text;
    std::mt19937 random(5);
    for (int line = 0; text.size() < 5'000'000; ++line) {
        text += "line " + std::to_string(line) + ":";
        for (auto k = random() % 60; k > 0; --k)
            text.push_back(static_cast<char>(33 + random() % 94));
        text += "\r\n";
    }
    writeFile(dir.path() / "big.txt", text);
    const std::string peer =
        "sh -c 'stty raw -echo; head -c 3 >/dev/null; cat big.txt; printf END.; sleep 30'";
    const Outcome r = runOrvex(dir,
                               "expect \"ON LINE\" 10\n"
                               "wait 1\n"
                               "key A-J\n"
                               "expect RCV\n"
                               "send go\\r\n"
                               "expect \"END.\" 300\n"
                               "key A-J\n"
                               "wait 1\n"
                               "quit\n",
                               peer);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string log = readFile(dir.path() / "time.000");
    ASSERT_EQ(log.size(), 8 + text.size() + 4 + 1);
    const std::string stamp = log.substr(0, 8);
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stamp[0])) && stamp[2] == ':' &&
                stamp[5] == ':')
        << stamp;
    EXPECT_TRUE(log.compare(8, text.size(), text) == 0) << "the output, byte for byte";
    EXPECT_EQ(log.substr(8 + text.size()), "END.\x1a");
}

}  // namespace
}  // namespace orvex::e2e
