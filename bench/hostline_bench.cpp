// The host's side of a real line alone: the real host with a headless screen, COM1 a
// pseudo-terminal whose command copies a stream from a named pipe that this program fills as
// fast as it is emptied, and in place of the machine a loop that takes what the line holds,
// at most N bytes between two pumps of the host (a busy machine pumps every few hundred of
// its steps), and waits in the host's idle when the line has nothing.
//
//   orvex_bench_hostline [--mb N] [--per-pump N]
//
// Two ways of taking: in runs (heldBytes, takeHeld) and a byte at a time (receive). For each:
// MB/s from the first byte written to the last byte taken, and the CPU time of the taking
// thread (the host's own work, its system calls included) per byte. Every byte is checked.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "bench_support.h"
#include "host/config.h"
#include "host/frontends.h"
#include "host/line_pty.h"
#include "host/real_host.h"
#include "streams.h"

namespace {

using namespace orvex;
using namespace orvex::bench;

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Run {
    bool ok = false;
    std::string problem;
    double seconds = 0;
    double cpu = 0;
    uint64_t pumps = 0;
    uint64_t idles = 0;
};

Run runOnce(const std::string& bytes, bool inRuns, std::size_t perPump) {
    Run run;
    TempDir root;
    const std::string fifo = (root.path() / "stream").string();
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        run.problem = std::string("mkfifo: ") + std::strerror(errno);
        return run;
    }
    host::HostConfig config;
    config.frontend = host::FrontendKind::headless;
    std::string error;
    std::unique_ptr<host::Frontend> frontend = host::makeFrontend(config, 0, error);
    if (!frontend) {
        run.problem = error;
        return run;
    }
    std::array<std::unique_ptr<host::OpenedLine>, 6> lines;
    lines[0] = std::make_unique<host::PtyLine>("stty -opost -echo; exec cat " + fifo, 0);
    host::RealHost realHost(std::move(lines), std::move(frontend));
    host::Line& line = *realHost.line(0);
    line.setDtr(true);

    std::atomic<uint64_t> startedAt{0};
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        startedAt = nowMicros();
        writeAll(fd, bytes.data(), bytes.size());
        ::close(fd);
    });

    const double cpuBefore = threadCpuSeconds();
    const uint64_t giveUpAt = nowMicros() + 60'000'000;
    std::size_t taken = 0;
    while (taken < bytes.size() && nowMicros() < giveUpAt) {
        realHost.pump();
        ++run.pumps;
        std::size_t now = 0;
        if (inRuns) {
            const std::span<const uint8_t> held = line.heldBytes();
            now = std::min({held.size(), perPump, bytes.size() - taken});
            if (now > 0 && std::memcmp(held.data(), bytes.data() + taken, now) != 0) {
                run.problem = "a byte differs near " + std::to_string(taken);
                break;
            }
            line.takeHeld(now);
        } else {
            while (now < perPump && taken + now < bytes.size()) {
                const auto b = line.receive();
                if (!b) break;
                if (static_cast<char>(b->value) != bytes[taken + now]) {
                    run.problem = "byte " + std::to_string(taken + now) + " differs";
                    break;
                }
                ++now;
            }
            if (!run.problem.empty()) break;
        }
        taken += now;
        if (now == 0) {
            realHost.idle(realHost.clock().monotonicMicros() + 20'000);
            ++run.idles;
        }
    }
    run.cpu = threadCpuSeconds() - cpuBefore;
    if (startedAt != 0) run.seconds = secondsSince(startedAt);
    writer.join();
    realHost.closeLines();
    if (run.problem.empty() && taken < bytes.size())
        run.problem = "only " + std::to_string(taken) + " bytes arrived";
    run.ok = run.problem.empty();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    double megabytes = 10;
    std::size_t perPump = 64;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mb") == 0) megabytes = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--per-pump") == 0)
            perPump = static_cast<std::size_t>(std::atol(argv[i + 1]));
    }
    if (perPump == 0) perPump = 1;
    const Stream stream = plainText(static_cast<std::size_t>(megabytes * 1e6), 20261220);
    std::printf("The host's side of a pty line: %.1f MB, at most %zu bytes taken per pump\n",
                megabytes, perPump);
    std::printf("%-10s %10s %14s %12s %10s %10s\n", "taken", "MB/s", "CPU ns/byte", "pumps",
                "idles", "check");
    bool allOk = true;
    for (bool inRuns : {true, false}) {
        const Run r = runOnce(stream.bytes, inRuns, perPump);
        allOk = allOk && r.ok;
        const double n = static_cast<double>(stream.bytes.size());
        std::printf("%-10s %10.2f %14.2f %12llu %10llu %10s\n", inRuns ? "in runs" : "by byte",
                    r.seconds > 0 ? n / 1e6 / r.seconds : 0.0, r.cpu * 1e9 / n,
                    static_cast<unsigned long long>(r.pumps),
                    static_cast<unsigned long long>(r.idles), r.ok ? "ok" : r.problem.c_str());
        std::fflush(stdout);
    }
    return allOk ? 0 : 1;
}
