// Line rate: a host that sends at a fixed baud rate (10 bits a byte), with no flow control,
// into the program on its virtual PC, with the terminal frontend drawing into a
// pseudo-terminal that is read and thrown away, all served by the real host of a run. Reports the
// bytes lost (sent and never put in the receive ring, or overwritten by its overflow mark) and the
// CPU the program's thread used.
//
//   orvex_bench_linerate [--seconds N] [--baud B]...   (default: 60 s at 115200 and 921600)
//
// The sender is this program run again as the pseudo-terminal's command
// (--feed BAUD SECONDS REPORT): every millisecond it writes what is due by then.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "core/program.h"
#include "host/frontend_terminal.h"
#include "host/line_spec.h"
#include "host/real_host.h"
#include "pc/machine.h"
#include "serial/serial_driver.h"
#include "streams.h"

namespace {

using namespace orvex;
using namespace orvex::bench;

// ---- The sender. ----

int feed(uint32_t baud, double seconds, const char* report) {
    const Stream text = plainText(1 << 20, 7);
    const double bytesPerSecond = baud / 10.0;
    const uint64_t total = static_cast<uint64_t>(bytesPerSecond * seconds);
    const uint64_t start = nowMicros();
    uint64_t sent = 0;
    uint64_t worstLag = 0;  // bytes behind the schedule, at worst
    while (sent < total) {
        const double elapsed = secondsSince(start);
        const uint64_t due =
            std::min<uint64_t>(total, static_cast<uint64_t>(elapsed * bytesPerSecond));
        worstLag = std::max(worstLag, due > sent ? due - sent : 0);
        while (sent < due) {
            const std::size_t at = sent % text.bytes.size();
            const std::size_t n = std::min<std::size_t>(due - sent, text.bytes.size() - at);
            const ssize_t w = ::write(1, text.bytes.data() + at, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                return 1;
            }
            sent += static_cast<uint64_t>(w);
        }
        const timespec ts{0, 1'000'000};
        nanosleep(&ts, nullptr);
    }
    std::ofstream f(report);
    f << sent << " " << worstLag << "\n";
    return 0;
}

// ---- The program's side. ----

// Counts the bytes the UART takes and follows the ring's head, so that what the interrupt
// handler stored (or dropped) is known exactly. It stands between the real host and the pty
// line, handing everything on: the machine takes the line's held bytes as in a real run, and
// each take is counted.
class CountingLine final : public host::OpenedLine {
  public:
    explicit CountingLine(std::unique_ptr<host::OpenedLine> inner) : inner_(std::move(inner)) {}

    std::optional<host::ReceivedByte> receive() override {
        auto b = inner_->receive();
        if (b) counted(1);
        return b;
    }
    std::span<const uint8_t> heldBytes() override { return inner_->heldBytes(); }
    void takeHeld(std::size_t n) override {
        inner_->takeHeld(n);
        if (n > 0) counted(n);
    }
    bool receivesOnlyHeld() const override { return inner_->receivesOnlyHeld(); }
    bool transmit(uint8_t byte) override { return inner_->transmit(byte); }
    void configure(const host::LineSettings& s) override { inner_->configure(s); }
    void setBreak(bool on) override { inner_->setBreak(on); }
    void setDtr(bool on) override { inner_->setDtr(on); }
    void setRts(bool on) override { inner_->setRts(on); }
    host::ModemLines modemLines() const override { return inner_->modemLines(); }
    std::string describe() const override { return inner_->describe(); }
    void addPollFds(std::vector<pollfd>& fds) override { inner_->addPollFds(fds); }
    void handlePoll(const pollfd* fds, std::size_t count) override {
        inner_->handlePoll(fds, count);
    }
    void close() override { inner_->close(); }
    std::string failure() const override { return inner_->failure(); }
    void tick() override { inner_->tick(); }
    void setTerminalType(std::function<std::string()> choose) override {
        inner_->setTerminalType(std::move(choose));
    }
    void setWindowSize(int rows, int columns) override { inner_->setWindowSize(rows, columns); }
    uint64_t wakeMicros() const override { return inner_->wakeMicros(); }
    bool wantsPoll() const override { return inner_->wantsPoll(); }
    bool serviceWithoutPoll() override { return inner_->serviceWithoutPoll(); }

    // The head moves by one for each byte stored, never by a ring's worth between looks (a
    // take is at most what the UART took since the host last ran).
    void follow() {
        if (!program) return;
        const ReceiveRing& ring = program->serial().ring;
        stored += static_cast<uint16_t>(ring.head - lastHead_) % ring.buffer.size();
        lastHead_ = ring.head;
        maxFill = std::max<int>(maxFill, ring.ringCount);
    }

    Program* program = nullptr;
    uint64_t taken = 0;
    uint64_t stored = 0;
    int maxFill = 0;
    uint64_t firstAt = 0;
    uint64_t lastAt = 0;

  private:
    void counted(std::size_t n) {
        if (taken == 0) firstAt = nowMicros();
        taken += n;
        lastAt = nowMicros();
        follow();
    }

    std::unique_ptr<host::OpenedLine> inner_;
    uint16_t lastHead_ = 0;
};

// The terminal frontend as a real run has it, which also watches for the end of the stream:
// once the sender has ended and all it wrote has been taken, the run stops (after each pass
// of the real host's poll loop).
class WatchingFrontend final : public host::Frontend {
  public:
    WatchingFrontend(host::TerminalFrontend& terminal, CountingLine& line)
        : term_(terminal), line_(line) {}
    void present(const host::VideoView& view) override { term_.present(view); }
    void speaker(uint32_t hz) override { term_.speaker(hz); }
    std::optional<host::KeyStroke> nextKey() override { return term_.nextKey(); }
    uint8_t shiftState() override { return term_.shiftState(); }
    void addPollFds(std::vector<pollfd>& fds) override { term_.addPollFds(fds); }
    void handlePoll(const pollfd* fds, std::size_t count) override { term_.handlePoll(fds, count); }
    void tick(uint64_t) override {
        line_.follow();
        if (line_.taken > 0 && !line_.modemLines().dsr) {
            getrusage(RUSAGE_THREAD, &cpuAtEnd);
            throw host::RunStopped{};
        }
        if (line_.taken == 0) getrusage(RUSAGE_THREAD, &cpuAtStart);
    }

    rusage cpuAtStart{};
    rusage cpuAtEnd{};

  private:
    host::TerminalFrontend& term_;
    CountingLine& line_;
};

double seconds(const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

bool measure(const std::string& self, uint32_t baud, double duration) {
    TempDir root;
    writeParams(root.path() / "DATA", SessionSettings{true, 0});
    const std::string report = (root.path() / "sent").string();

    // The terminal the frontend draws on; its other side is read and thrown away.
    int master = -1;
    int slave = -1;
    winsize ws{};
    ws.ws_row = 30;
    ws.ws_col = 100;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
        std::perror("openpty");
        return false;
    }
    std::atomic<bool> draining{true};
    std::thread drain([&] {
        char buf[65536];
        while (draining) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && ::read(master, buf, sizeof buf) <= 0) break;
        }
    });

    bool ok = true;
    {
        host::LineSpec wanted;
        wanted.kind = host::LineSpec::Kind::pty;
        wanted.command = "stty -opost -echo; exec " + self + " --feed " + std::to_string(baud) +
                         " " + std::to_string(duration) + " " + report;
        std::string error;
        auto counting = std::make_unique<CountingLine>(host::openLine(wanted, 0, error));
        CountingLine& line = *counting;
        host::TerminalFrontend terminal(slave, slave);
        auto watching = std::make_unique<WatchingFrontend>(terminal, line);
        WatchingFrontend& watch = *watching;
        std::array<std::unique_ptr<host::OpenedLine>, 6> lines;
        lines[0] = std::move(counting);
        host::RealHost host(std::move(lines), std::move(watching));
        const pc::MachineConfig config = programConfig(root);
        pc::Machine machine(config, host);
        Program program(machine);
        line.program = &program;
        try {
            machine.run([&] { program.entry(); });
        } catch (const host::RunStopped&) {
        }
        terminal.restore();
        host.closeLines();

        uint64_t sent = 0;
        uint64_t lag = 0;
        std::ifstream f(report);
        f >> sent >> lag;
        const double wall = static_cast<double>(line.lastAt - line.firstAt) / 1e6;
        const double cpu = seconds(watch.cpuAtEnd.ru_utime) + seconds(watch.cpuAtEnd.ru_stime) -
                           seconds(watch.cpuAtStart.ru_utime) - seconds(watch.cpuAtStart.ru_stime);
        // The handler writes '#' in the last free place of a full ring: count it as lost.
        const uint64_t lost = (sent - std::min(sent, line.stored)) + (line.maxFill >= 2046 ? 1 : 0);
        std::printf(
            "%8u baud %6.1f s: sent %9llu, taken %9llu, lost %llu, highest ring fill %4d, "
            "sender at worst %llu bytes behind; CPU %.3f s = %.2f%% of one core\n",
            baud, wall, static_cast<unsigned long long>(sent),
            static_cast<unsigned long long>(line.taken), static_cast<unsigned long long>(lost),
            line.maxFill, static_cast<unsigned long long>(lag), cpu,
            wall > 0 ? 100 * cpu / wall : 0.0);
        std::fflush(stdout);
        ok = sent > 0 && lost == 0 && line.taken == sent;
    }
    draining = false;
    drain.join();
    ::close(master);
    ::close(slave);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--feed") == 0)
        return feed(static_cast<uint32_t>(std::atol(argv[2])), std::atof(argv[3]), argv[4]);
    double duration = 60;
    std::vector<uint32_t> rates;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) duration = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--baud") == 0)
            rates.push_back(static_cast<uint32_t>(std::atol(argv[i + 1])));
    }
    if (rates.empty()) rates = {115200, 921600};
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 2;
    self[n] = 0;
    std::printf("Line rate, flow control none, %.0f s per rate\n", duration);
    bool ok = true;
    for (const uint32_t baud : rates) ok = measure(self, baud, duration) && ok;
    return ok ? 0 : 1;
}
