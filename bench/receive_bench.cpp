// Receive throughput: the bytes of four host streams through the whole receive path (COM line,
// UART, interrupt, ring, main loop, parser, video memory) of the program on its virtual PC,
// with no terminal; and the same bytes through libvterm with a 24 by 80 screen in the same run.
//
//   orvex_bench_receive [--mb N] [--repeat N] [--seed N] [--stream NAME] [--setting on|off]
//
// --stream and --setting run one stream and one setting alone (for an instruction count under
// callgrind).
//
// The line gives the UART its next byte as soon as the UART takes one, and the clock stops when
// the last byte has been taken, the program has gone idle again and its screen shows the
// stream's final line.
#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/program.h"
#include "host/frontend_headless.h"
#include "host/real_host.h"
#include "pc/machine.h"
#include "streams.h"

namespace {

using namespace orvex;
using namespace orvex::bench;

// The real clock and a headless screen. The stream starts once the program has booted and
// waits for input; the run ends at the first wait after the stream's last byte was taken.
class FeedHost : public host::Host {
  public:
    explicit FeedHost(const std::string& stream) : stream_(stream) {}
    host::Clock& clock() override { return clock_; }
    host::Keyboard& keyboard() override { return screen_; }
    host::Display& display() override { return screen_; }
    host::Line* line(int n) override { return n == 0 ? &line_ : nullptr; }
    host::Printer* printer(int) override { return nullptr; }
    uint64_t pump() override { return 0; }
    bool endRequested() override { return false; }
    void idle(uint64_t deadline) override {
        const uint64_t now = clock_.monotonicMicros();
        if (!line_.started()) {
            if (bootedAt_ == 0) bootedAt_ = now;
            // Settled: idle for a moment with nothing left of the start-up.
            if (now - bootedAt_ >= 100'000) {
                startedAt_ = nowMicros();
                line_.start(stream_);
                return;
            }
            struct timespec ts {
                0, static_cast<long>(std::min<uint64_t>(deadline > now ? deadline - now : 0,
                                                        10'000) *
                                     1000)
            };
            nanosleep(&ts, nullptr);
            return;
        }
        if (line_.done()) {
            seconds = secondsSince(startedAt_);
            throw host::RunStopped{};
        }
        // Input is waiting: a real host's poll would return at once.
    }

    double seconds = 0;
    const FeedLine& feed() const { return line_; }

  private:
    const std::string& stream_;
    host::SystemClock clock_;
    host::HeadlessFrontend screen_;
    FeedLine line_;
    uint64_t bootedAt_ = 0;
    uint64_t startedAt_ = 0;
};

struct Result {
    double seconds = 0;
    bool ok = false;
    std::string problem;
};

// Kept out of line, so that an instruction count can be taken of it alone:
//   valgrind --tool=callgrind --toggle-collect='(anonymous
//   namespace)::runOrvex(orvex::bench::Stream const&, bool)' orvex_bench_receive --mb 1 --stream
//   plain --setting on
[[gnu::noinline]] Result runOrvex(const Stream& stream, bool directVideo) {
    TempDir root;
    writeParams(root.path() / "DATA", SessionSettings{directVideo, 0});
    FeedHost host(stream.bytes);
    const pc::MachineConfig config = programConfig(root);
    pc::Machine machine(config, host);
    Program program(machine);
    Result r;
    try {
        machine.run([&] { program.entry(); });
        r.problem = "the program ended";
        return r;
    } catch (const host::RunStopped&) {
    }
    r.seconds = host.seconds;
    const host::VideoView view = machine.videoView();
    if (host.feed().taken() != stream.bytes.size()) {
        r.problem = "took " + std::to_string(host.feed().taken()) + " bytes";
    } else if (!markerShown(stream, screenRows(view, 24), view.cursorRow, view.cursorColumn)) {
        r.problem = "final line missing";
    } else {
        r.ok = true;
    }
    return r;
}

// Out of line too, for the instruction count of the peer alone.
[[gnu::noinline]] Result runVterm(const Stream& stream) {
    VTerm* vt = vterm_new(24, 80);
    vterm_set_utf8(vt, 0);
    VTermScreen* vs = vterm_obtain_screen(vt);
    vterm_screen_reset(vs, 1);
    const uint64_t start = nowMicros();
    // In reads of 4 KB, as a terminal takes them from its pseudo-terminal.
    const char* p = stream.bytes.data();
    std::size_t left = stream.bytes.size();
    while (left > 0) {
        const std::size_t n = std::min<std::size_t>(left, 4096);
        vterm_input_write(vt, p, n);
        p += n;
        left -= n;
    }
    Result r;
    r.seconds = secondsSince(start);
    std::vector<std::string> rows;
    for (int row = 0; row < 24; ++row) {
        std::string text;
        for (int col = 0; col < 80; ++col) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(vs, VTermPos{row, col}, &cell);
            const uint32_t ch = cell.chars[0];
            text += ch == 0 ? ' ' : ch < 0x80 ? static_cast<char>(ch) : '?';
        }
        rows.push_back(text);
    }
    VTermPos cursor{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
    r.ok = markerShown(stream, rows, cursor.row, cursor.col);
    if (!r.ok) r.problem = "final line missing";
    vterm_free(vt);
    return r;
}

double megabytesPerSecond(std::size_t bytes, double seconds) {
    return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0;
}

}  // namespace

int main(int argc, char** argv) {
    double megabytes = 3;
    int repeat = 1;
    uint64_t seed = 20261220;
    std::string only;
    std::string setting;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mb") == 0) megabytes = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--seed") == 0) seed = std::strtoull(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--stream") == 0) only = argv[i + 1];
        if (std::strcmp(argv[i], "--setting") == 0) setting = argv[i + 1];
    }
    const auto size = static_cast<std::size_t>(megabytes * 1e6);
    const std::vector<Stream> streams = allStreams(size, seed);

    std::printf("Receive throughput, %.1f MB per stream, best of %d (MB = 10^6 bytes)\n", megabytes,
                repeat);
    std::printf("%-8s %-22s %12s %14s %8s  %s\n", "stream", "setting", "ORVEX MB/s",
                "libvterm MB/s", "ratio", "check");
    bool allOk = true;
    for (const Stream& stream : streams) {
        if (!only.empty() && stream.name != only) continue;
        // The peer and both settings take turns, so that a moment of load on the machine
        // falls on all of them alike; each keeps its best run.
        std::vector<bool> settings;
        for (const bool direct : {true, false})
            if (setting.empty() || (setting == "on") == direct) settings.push_back(direct);
        Result vterm;
        std::vector<Result> orvex(settings.size());
        for (int k = 0; k < repeat; ++k) {
            Result r = runVterm(stream);
            if (k == 0 || r.seconds < vterm.seconds) vterm = r;
            for (std::size_t s = 0; s < settings.size(); ++s) {
                if (k > 0 && !orvex[s].ok) continue;
                Result o = runOrvex(stream, settings[s]);
                if (k == 0 || !o.ok || o.seconds < orvex[s].seconds) orvex[s] = o;
            }
        }
        for (std::size_t s = 0; s < settings.size(); ++s) {
            const double ours = megabytesPerSecond(stream.bytes.size(), orvex[s].seconds);
            const double theirs = megabytesPerSecond(stream.bytes.size(), vterm.seconds);
            std::string check = "ok";
            if (!orvex[s].ok) check = "ORVEX: " + orvex[s].problem;
            if (!vterm.ok) check += ", libvterm: " + vterm.problem;
            allOk = allOk && orvex[s].ok;
            std::printf("%-8s %-22s %12.3f %14.3f %8.3f  %s\n", stream.name.c_str(),
                        settings[s] ? "Fast Screen + DMA on" : "Fast Screen + DMA off", ours,
                        theirs, theirs > 0 ? ours / theirs : 0.0, check.c_str());
            std::fflush(stdout);
        }
    }
    std::printf("ratio = ORVEX / libvterm (above 1: ORVEX faster)\n");
    return allOk ? 0 : 1;
}
