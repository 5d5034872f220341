// orvex_soak: random traffic for a long while through a real pseudo-terminal into the program,
// with XON/XOFF flow control. Checks that the bytes the parser takes from the receive ring are
// the bytes the peer sent, in order, and that the resident memory stays flat.
//
//     orvex_soak [--seconds N] [--seed S] [--rss-tolerance-mb M]
//
// The peer is this same program in its generator role (--generate), started on the pty's
// child side. It writes a seeded stream of text, controls and escape sequences for N seconds
// as fast as the line takes it, throws away what the terminal answers, and leaves the count
// and a hash of what it wrote in a file. Every 256 KB the user presses CTRL-F7: the break holds
// the program for a moment while the line goes on delivering, so that the ring fills and the
// program has to stop the peer with XOFF.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/program.h"
#include "core/user_memory.h"
#include "host/line_spec.h"
#include "host/real_host.h"
#include "pc/machine.h"
#include "serial/serial_driver.h"
#include "support/params_file.h"
#include "support/poll_once.h"
#include "support/temp_drive.h"
#include "support/watched_line.h"

namespace orvex::soak {
namespace {

using Clock = std::chrono::steady_clock;

// FNV-1a, 64 bits: the same on both sides of the line.
struct StreamHash {
    uint64_t value = 0xcbf29ce484222325ull;
    uint64_t count = 0;
    void add(uint8_t b) {
        value = (value ^ b) * 0x100000001b3ull;
        ++count;
    }
};

// ---------------------------------------------------------------------------------------------
// The peer: seeded traffic.

class Traffic {
  public:
    explicit Traffic(uint64_t seed) : rng_(seed) {}

    // Appends one piece: a run of text, a line end, a control or a sequence.
    void next(std::string& out) {
        const int kind = pick(100);
        if (kind < 40) {
            text(out);
        } else if (kind < 55) {
            out += pick(4) == 0 ? "\n" : "\r\n";
        } else if (kind < 62) {
            control(out);
        } else if (kind < 97) {
            sequence(out);
        } else {
            vt52Excursion(out);
        }
    }

  private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    std::string num(int n) { return std::to_string(pick(n)); }

    void text(std::string& out) {
        const int length = 1 + pick(120);
        for (int i = 0; i < length; ++i) {
            // Mostly plain ASCII, now and then a character of the upper half (not A0h-FFh's
            // neighbours 80h-9Fh, which act as the controls of their low seven bits).
            out += pick(50) == 0 ? static_cast<char>(0xA0 + pick(0x5F))
                                 : static_cast<char>(0x20 + pick(0x5F));
        }
    }

    void control(std::string& out) {
        // Every C0 control but ESC (which starts sequences of its own), BEL (whose tone holds
        // the program for its length) and the peer's own XON and XOFF, which would stop the
        // terminal's answers; NUL and DEL are kept.
        static constexpr char controls[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08, 0x09,
                                            0x0B, 0x0C, 0x0E, 0x0F, 0x10, 0x12, 0x14, 0x15, 0x16,
                                            0x17, 0x18, 0x19, 0x1A, 0x1C, 0x1D, 0x1E, 0x1F, 0x7F};
        out += controls[pick(sizeof controls)];
    }

    void sequence(std::string& out) {
        const std::string csi = "\x1b[";
        switch (pick(24)) {
            case 0:
                out += csi + num(30) + ";" + num(140) + "H";
                break;
            case 1:
                out += csi + num(30) + std::string(1, "ABCD"[pick(4)]);
                break;
            case 2:
                out += csi + num(3) + "J";
                break;
            case 3:
                out += csi + num(3) + "K";
                break;
            case 4: {
                out += csi;
                const int n = pick(5);
                for (int i = 0; i < n; ++i) out += (i ? ";" : "") + num(50);
                out += "m";
                break;
            }
            case 5:
                out += csi + "38;5;" + num(256) + "m";
                break;
            case 6:
                out += csi + num(25) + ";" + num(26) + "r";
                break;
            case 7:
                out += csi + num(10) + std::string(1, "LMP@X"[pick(5)]);
                break;
            case 8:
                out += std::string("\x1b") + "DEM78H"[pick(6)];
                break;
            case 9:
                out += csi + num(4) + "g";
                break;
            case 10:
                out += std::string("\x1b") + "()"[pick(2)] + "AB012"[pick(5)];
                break;
            case 11:
                out += std::string("\x1b#") + "34568"[pick(5)];
                break;
            case 12:
                out += csi + std::string(pick(2) ? "4" : "20") + "hl"[pick(2)];
                break;
            case 13:
                out += csi + "?" + std::string(1, "15678"[pick(5)]) + "hl"[pick(2)];
                break;
            case 14:
                out += csi + "?25" + "hl"[pick(2)];
                break;
            case 15:
                out += csi + std::string(pick(2) ? "" : "0") + "c";
                break;
            case 16:
                out += csi + std::string(pick(2) ? "5" : "6") + "n";
                break;
            case 17:
                out +=
                    "\x1b"
                    "Z";
                break;
            case 18:
                out += std::string("\x1b") + "=>"[pick(2)];
                break;
            case 19:
                out += csi + num(10) + ";" + num(10) + "f";
                break;
            case 20:
                // A sequence cut short by CAN or SUB, or by another ESC.
                out += csi + num(100) + std::string(1, "\x18\x1a\x1b"[pick(3)]);
                break;
            case 21: {
                // Parameters and intermediates the parser must skip or drop, and any final but
                // those of the modes (local echo among them would bring the terminal's own
                // answers into the stream) and of the self test (a reset).
                out += csi;
                const int n = pick(12);
                for (int i = 0; i < n; ++i) out += "0123456789;:<=>? !\"#"[pick(20)];
                char final = 0;
                do {
                    final = static_cast<char>(0x40 + pick(0x3F));
                } while (final == 'h' || final == 'l' || final == 'y');
                out += final;
                break;
            }
            case 22:
                // RIS is left out: it drops NUL and DEL again (keepNulDel 0), so that the
                // stream would no longer reach the parser whole.
                out += "\x1b[!p";
                break;
            default:
                out += csi + "?" + num(10) + "n";
                break;
        }
    }

    void vt52Excursion(std::string& out) {
        out += "\x1b[?2l";  // VT52 mode
        const int n = 1 + pick(8);
        for (int i = 0; i < n; ++i) {
            switch (pick(4)) {
                case 0:
                    out += "\x1bY" + std::string(1, static_cast<char>(0x20 + pick(24))) +
                           static_cast<char>(0x20 + pick(80));
                    break;
                case 1:
                    out += std::string("\x1b") + "ABCDHIJKFG=>Z"[pick(13)];
                    break;
                default:
                    text(out);
                    break;
            }
        }
        out += "\x1b<";  // back to ANSI
    }

    std::mt19937_64 rng_;
};

// The pty child: stdin is drained (the terminal's answers, and the NUL of each break), stdout
// gets the traffic until the time is up.
int generate(uint64_t seed, double seconds, const std::string& summaryPath) {
    std::thread drain([] {
        char buf[1024];
        while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
        }
    });
    drain.detach();
    Traffic traffic(seed);
    StreamHash hash;
    const auto end = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    std::string chunk;
    while (Clock::now() < end) {
        chunk.clear();
        while (chunk.size() < 4096) traffic.next(chunk);
        std::size_t done = 0;
        while (done < chunk.size()) {
            ssize_t n = ::write(STDOUT_FILENO, chunk.data() + done, chunk.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return 1;
            }
            for (ssize_t i = 0; i < n; ++i) hash.add(static_cast<uint8_t>(chunk[done + i]));
            done += static_cast<std::size_t>(n);
        }
    }
    // Written before the end of output, so that it is there when the terminal sees the end.
    {
        std::ofstream f(summaryPath + ".tmp");
        f << hash.count << " " << hash.value << "\n";
    }
    std::filesystem::rename(summaryPath + ".tmp", summaryPath);
    ::close(STDOUT_FILENO);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The terminal's side.

long residentKb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// The watched line, and a hash of every byte stored in the ring: what reached the parser.
class StoredLine : public test::WatchedLine {
  public:
    using test::WatchedLine::WatchedLine;
    std::optional<host::ReceivedByte> receive() override {
        observe();
        return test::WatchedLine::receive();
    }
    // The peer stops reading now and then: for stallFor out of every stallEvery the line takes
    // no output, longer than the program's transmit time-out, so that its resets and the
    // handler's XOFF wait are met under load. XOFF and XON still get through, as they do to a
    // peer whose tty acts on them whether or not the peer reads.
    bool transmit(uint8_t byte) override {
        // The first stall starts half a period in.
        const auto phase = (Clock::now() - started_ + stallEvery / 2) % stallEvery;
        if (phase < stallFor && byte != 0x11 && byte != 0x13) return false;
        return test::WatchedLine::transmit(byte);
    }
    static constexpr std::chrono::milliseconds stallEvery{20000};
    static constexpr std::chrono::milliseconds stallFor{2500};
    // The bytes stored in the ring since the last look, from the slot after the last one seen
    // up to the head.
    void observe() {
        if (!program) return;
        const ReceiveRing& ring = program->serial().ring;
        const uint16_t head = ring.head;
        while (seenHead_ != head) {
            stored.add(ring.buffer[seenHead_]);
            seenHead_ = static_cast<uint16_t>((seenHead_ + 1) % ring.buffer.size());
        }
    }

    StreamHash stored;

  private:
    uint16_t seenHead_ = 0;
    Clock::time_point started_ = Clock::now();
};

class SoakHost : public host::Host, public host::Keyboard, public host::Display {
  public:
    SoakHost(StoredLine& line, double seconds) : line_(line) {
        giveUpAt_ = Clock::now() + std::chrono::seconds(static_cast<long>(seconds) + 120);
    }
    host::Clock& clock() override { return clock_; }
    host::Keyboard& keyboard() override { return *this; }
    host::Display& display() override { return *this; }
    host::Line* line(int n) override { return n == 0 ? &line_ : nullptr; }
    host::Printer* printer(int) override { return nullptr; }
    bool endRequested() override { return false; }

    uint64_t pump() override {
        test::pollOnce({&line_.inner()}, nullptr, 0);
        sampleMemory();
        return 0;
    }
    void idle(uint64_t deadline) override {
        sampleMemory();
        // Done once the peer has ended, all it wrote has been taken and the ring is empty.
        const bool quiet =
            line_.received == receivedAtLastIdle_ && line_.program->serial().ring.ringCount == 0;
        receivedAtLastIdle_ = line_.received;
        if (!line_.modemLines().dsr && line_.received > 0 && quiet) {
            if (++quietIdles_ >= 3) throw host::RunStopped{};
        } else {
            quietIdles_ = 0;
        }
        // A host may make the program wait for a key (the graphics mode's horn and wait): a
        // wait that leaves bytes in the ring untouched for about a second gets a space, as a
        // user at the keyboard would give it.
        const ReceiveRing& ring = line_.program->serial().ring;
        if (ring.ringCount > 0 && ring.tail == tailAtLastIdle_) {
            if (++stuckIdles_ >= 20) {
                stuckIdles_ = 0;
                ++spacesPressed_;
            }
        } else {
            stuckIdles_ = 0;
        }
        tailAtLastIdle_ = ring.tail;
        if (Clock::now() > giveUpAt_) {
            timedOut = true;
            throw host::RunStopped{};
        }
        const uint64_t now = clock_.monotonicMicros();
        test::pollOnce({&line_.inner()}, nullptr,
                       deadline > now ? static_cast<int>((deadline - now) / 1000) + 1 : 0);
    }

    std::optional<host::KeyStroke> nextKey() override {
        if (spacesPressed_ > spacesTaken_) {
            ++spacesTaken_;
            return host::KeyStroke{0x3920};  // Space
        }
        if (line_.received / (256 * 1024) > breaks) {
            ++breaks;
            return host::KeyStroke{0x6400};  // CTRL-F7
        }
        return std::nullopt;
    }
    uint8_t shiftState() override { return 0; }
    void present(const host::VideoView&) override {}
    void speaker(uint32_t hz) override {
        if (hz != 0) ++tones;
    }

    void sampleMemory() {
        const auto now = Clock::now();
        if (now >= nextSample_) {
            nextSample_ = now + std::chrono::seconds(5);
            rssSamples.push_back(residentKb());
        }
    }

    std::vector<long> rssSamples;
    uint64_t breaks = 0;
    uint64_t tones = 0;  // beeps and bells, each of which holds the program for its length
    bool timedOut = false;

  private:
    StoredLine& line_;
    host::SystemClock clock_;
    Clock::time_point giveUpAt_;
    Clock::time_point nextSample_ = Clock::now();
    uint64_t receivedAtLastIdle_ = 0;
    int quietIdles_ = 0;
    uint16_t tailAtLastIdle_ = 0;
    int stuckIdles_ = 0;
    int spacesPressed_ = 0;
    int spacesTaken_ = 0;
};

struct Options {
    double seconds = 600;
    uint64_t seed = 1;
    long rssToleranceKb = 8 * 1024;
};

std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

int soak(const Options& o, const std::string& self) {
    const test::TempDrive drive("soak");
    const std::filesystem::path& root = drive.path();
    std::filesystem::create_directory(root / "DATA");
    // The defaults of a new params.dat (XON/XOFF on), with NUL and DEL kept, so that every
    // byte sent reaches the parser, and private escapes off, so that no sequence ends the
    // program or opens a local screen.
    test::writeParams(root / "DATA", [](UserMemory& um) {
        um.keepNulDel = 1;
        um.privateEscapes = 0;
    });
    const std::string summary = (root / "sent").string();

    host::LineSpec lineSpec;
    lineSpec.kind = host::LineSpec::Kind::pty;
    // Raw both ways, no echo, and the tty's own XON/XOFF on the peer's output: the line
    // discipline stops the peer when the terminal sends XOFF. A break comes as a NUL.
    lineSpec.command = "stty raw -echo ixon -ixany; exec " + shellQuote(self) + " --generate " +
                       std::to_string(o.seed) + " " + std::to_string(o.seconds) + " " +
                       shellQuote(summary);
    std::string error;
    StoredLine line(host::openLine(lineSpec, 0, error));
    if (!error.empty()) {
        std::fprintf(stderr, "soak: %s\n", error.c_str());
        return 2;
    }

    SoakHost host(line, o.seconds);
    pc::MachineConfig config;
    config.drives = {{'C', root.string()}};
    config.environment = {"COMSPEC=C:\\COMMAND.COM", "ORVEX=C:\\DATA"};
    std::printf("soak: %.0f s of random traffic through a pseudo-terminal, seed %llu\n", o.seconds,
                static_cast<unsigned long long>(o.seed));
    std::fflush(stdout);
    const auto started = Clock::now();
    bool ended = false;
    int ringLeft = -1;
    {
        pc::Machine machine(config, host);
        Program program(machine);
        line.program = &program;
        try {
            machine.run([&] { program.entry(); });
            ended = true;  // the program ended by itself: a fault here
        } catch (const host::RunStopped&) {
        }
        line.observe();
        ringLeft = program.serial().ring.ringCount;
        line.program = nullptr;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();

    uint64_t sentCount = 0, sentHash = 0;
    {
        std::ifstream f(summary);
        f >> sentCount >> sentHash;
    }
    const auto& rss = host.rssSamples;
    // The first two samples belong to the start-up; flat means flat after them.
    const std::size_t from = std::min<std::size_t>(2, rss.empty() ? 0 : rss.size() - 1);
    const long first = rss.empty() ? -1 : rss[from];
    const long last = rss.empty() ? -1 : rss.back();
    const long peak = rss.empty() ? -1 : *std::max_element(rss.begin() + from, rss.end());

    std::printf(
        "soak: %.1f s, %llu bytes sent, %llu received, %llu reached the parser (%.2f MB/s)\n",
        elapsed, static_cast<unsigned long long>(sentCount),
        static_cast<unsigned long long>(line.received),
        static_cast<unsigned long long>(line.stored.count),
        static_cast<double>(line.stored.count) / 1e6 / elapsed);
    std::printf(
        "soak: %llu breaks, %llu tones, %llu XOFF, %llu XON, highest ring fill %d of "
        "2047\n",
        static_cast<unsigned long long>(host.breaks), static_cast<unsigned long long>(host.tones),
        static_cast<unsigned long long>(line.xoffs), static_cast<unsigned long long>(line.xons),
        line.maxRing);
    std::printf(
        "soak: resident memory %ld kB first, %ld kB peak, %ld kB last (%zu samples, "
        "tolerance %ld kB)\n",
        first, peak, last, rss.size(), o.rssToleranceKb);

    std::vector<std::string> faults;
    if (sentCount == 0) faults.push_back("the peer left no count of what it sent");
    if (ended) faults.push_back("the program ended during the run");
    if (host.timedOut) faults.push_back("the run did not end in time");
    if (line.stored.count != sentCount || line.stored.value != sentHash)
        faults.push_back("the bytes that reached the parser differ from the bytes sent");
    if (ringLeft != 0) faults.push_back("the ring was not empty at the end");
    if (line.maxRing >= 2046) faults.push_back("the ring filled up to its overflow marker");
    if (line.xoffs == 0) faults.push_back("flow control never acted (no XOFF)");
    if (line.peerStopped) faults.push_back("the peer was left stopped by an XOFF");
    if (first < 0 || peak - first > o.rssToleranceKb || last - first > o.rssToleranceKb)
        faults.push_back("resident memory grew beyond the tolerance");
    for (const auto& f : faults) std::printf("soak: FAULT: %s\n", f.c_str());
    std::printf("soak: %s\n", faults.empty() ? "PASS" : "FAIL");
    return faults.empty() ? 0 : 1;
}

}  // namespace
}  // namespace orvex::soak

int main(int argc, char** argv) {
    using namespace orvex::soak;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "--generate")
        return generate(std::stoull(args[1]), std::stod(args[2]), args[3]);
    Options o;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--seconds") {
            o.seconds = std::stod(args[i + 1]);
        } else if (args[i] == "--seed") {
            o.seed = std::stoull(args[i + 1]);
        } else if (args[i] == "--rss-tolerance-mb") {
            o.rssToleranceKb = std::stol(args[i + 1]) * 1024;
        } else {
            std::fprintf(stderr,
                         "usage: orvex_soak [--seconds N] [--seed S] "
                         "[--rss-tolerance-mb M]\n");
            return 2;
        }
    }
    if (args.size() % 2 != 0) {
        std::fprintf(stderr, "usage: orvex_soak [--seconds N] [--seed S] [--rss-tolerance-mb M]\n");
        return 2;
    }
    return soak(o, std::filesystem::canonical("/proc/self/exe").string());
}
