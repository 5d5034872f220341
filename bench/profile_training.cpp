// The training run of the profile-guided build: the program on its virtual PC with a headless
// screen, as a user drives it. Each session boots on a stored record, opens SETUP and turns its
// pages with a few keys, types a line to the host, and then takes one generated host stream
// through the whole receive path (COM line, UART, interrupt, ring, main loop, parser, video
// memory). All four streams, with Fast Screen + DMA on and off.
//
//   orvex_profile_training [--mb N] [--seed N]
//
// Exits 1, naming the session, when a session does not end with the stream's last line on the
// screen: a profile of a run that went wrong would steer the build by the wrong paths.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/program.h"
#include "host/frontend_headless.h"
#include "host/keys_table.h"
#include "pc/machine.h"
#include "streams.h"

namespace {

using namespace orvex;
using namespace orvex::bench;

constexpr uint16_t escKey = 0x011B;

// The keys of a session, in the order pressed: SETUP A, its page B, along B's option row and
// out again; then a command typed to the host.
std::deque<uint16_t> sessionKeys() {
    using host::keys::asciiKey;
    std::deque<uint16_t> keys = {
        0x5E00 /* Ctrl-F1 */, asciiKey('5'), 0x4D00 /* Right */, 0x4D00, 0x0F09 /* Tab */,
        0x4B00 /* Left */,    escKey};
    for (const char c : std::string("ls -l\r")) keys.push_back(asciiKey(static_cast<uint8_t>(c)));
    return keys;
}

// A clock of the session's own, so that the counts do not follow the machine's load: a wait
// passes at once to its deadline, and the stream's bytes arrive at 30 MB a second (the receive
// path's speed on a PC of today), so that the timer and the frames come as often per byte as
// in a real run.
class TrainingClock : public host::Clock {
  public:
    explicit TrainingClock(const FeedLine& line) : line_(line) {}
    uint64_t monotonicMicros() override { return waited_ + line_.taken() / 30; }
    host::LocalTime localTime() override {
        const uint64_t s = monotonicMicros() / 1'000'000;
        host::LocalTime t;
        t.year = 2026;
        t.hour = 12;
        t.minute = static_cast<int>(s / 60 % 60);
        t.second = static_cast<int>(s % 60);
        return t;
    }
    void waitUntil(uint64_t deadline) {
        const uint64_t now = monotonicMicros();
        if (deadline > now) waited_ += std::min<uint64_t>(deadline - now, 10'000);
    }

  private:
    const FeedLine& line_;
    uint64_t waited_ = 1'000'000;
};

// Once the program has booted and waits, the keys go in one at a time, each given a moment on
// the screen; when the last has been taken the stream starts, and the session ends at the
// first wait after its last byte was taken.
class TrainingHost : public host::Host {
  public:
    explicit TrainingHost(const std::string& stream) : stream_(stream), keys_(sessionKeys()) {}
    host::Clock& clock() override { return clock_; }
    host::Keyboard& keyboard() override { return screen_; }
    host::Display& display() override { return screen_; }
    host::Line* line(int n) override { return n == 0 ? &line_ : nullptr; }
    host::Printer* printer(int) override { return nullptr; }
    uint64_t pump() override { return 0; }
    bool endRequested() override { return false; }
    void idle(uint64_t deadline) override {
        const uint64_t now = clock_.monotonicMicros();
        if (line_.started()) {
            if (line_.done()) throw host::RunStopped{};
            return;  // input is waiting: a real host's poll would return at once
        }
        if (quietSince_ == 0 || screen_.keysWaiting() > 0) quietSince_ = now;
        // Settled: idle for a moment with nothing of the start-up or the last key left.
        if (now - quietSince_ >= 50'000) {
            if (keys_.empty()) {
                line_.start(stream_);
                return;
            }
            // Before the Esc that leaves it, SETUP B is on the screen.
            if (keys_.front() == escKey)
                setupShown = host::screenText(screen_.view()).find("SETUP B") != std::string::npos;
            screen_.pressKey(host::keys::KeyAction::stroke(keys_.front()));
            keys_.pop_front();
            quietSince_ = now;
            return;
        }
        clock_.waitUntil(deadline);
    }

    const FeedLine& feed() const { return line_; }
    bool setupShown = false;

  private:
    const std::string& stream_;
    std::deque<uint16_t> keys_;
    FeedLine line_;
    TrainingClock clock_{line_};
    host::HeadlessFrontend screen_;
    uint64_t quietSince_ = 0;
};

// An empty string when the session ended as it should, else what went wrong.
std::string runSession(const Stream& stream, bool directVideo) {
    TempDir root;
    writeParams(root.path() / "DATA", SessionSettings{directVideo, 0});
    TrainingHost host(stream.bytes);
    const pc::MachineConfig config = programConfig(root);
    pc::Machine machine(config, host);
    Program program(machine);
    try {
        machine.run([&] { program.entry(); });
        return "the program ended";
    } catch (const host::RunStopped&) {
    }
    if (!host.setupShown) return "SETUP B was not shown";
    const host::VideoView view = machine.videoView();
    if (host.feed().taken() != stream.bytes.size())
        return "took " + std::to_string(host.feed().taken()) + " bytes";
    if (!markerShown(stream, screenRows(view, 24), view.cursorRow, view.cursorColumn))
        return "final line missing";
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    double megabytes = 1;
    // Another seed than the benchmarks': the profile is not made of the bytes they measure.
    uint64_t seed = 7;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mb") == 0) megabytes = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--seed") == 0) seed = std::strtoull(argv[i + 1], nullptr, 10);
    }
    const auto size = static_cast<std::size_t>(megabytes * 1e6);
    int failures = 0;
    for (const Stream& stream : allStreams(size, seed)) {
        for (const bool direct : {true, false}) {
            const std::string problem = runSession(stream, direct);
            if (problem.empty()) continue;
            std::fprintf(stderr, "training session %s, Fast Screen + DMA %s: %s\n",
                         stream.name.c_str(), direct ? "on" : "off", problem.c_str());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
