// The program's host for a run on one real line behind COM1, driven from the test's own
// thread: no screen, no printer, no keys unless a test's host types some. While the program
// waits it polls the line; the run ends once the peer has ended and everything it wrote was
// taken, or, with timedOut set, after two minutes of real time.
#pragma once

#include <cstdint>
#include <optional>

#include "host/real_host.h"
#include "pc/host.h"
#include "support/poll_once.h"
#include "support/watched_line.h"

namespace orvex::e2e {

class LineHost : public host::Host, public host::Keyboard, public host::Display {
  public:
    explicit LineHost(test::WatchedLine& line) : line_(line) {}
    host::Clock& clock() override { return clock_; }
    host::Keyboard& keyboard() override { return *this; }
    host::Display& display() override { return *this; }
    host::Line* line(int n) override { return n == 0 ? &line_ : nullptr; }
    host::Printer* printer(int) override { return nullptr; }
    uint64_t pump() override {
        test::pollOnce({&line_.inner()}, nullptr, 0);
        return 0;
    }
    void idle(uint64_t deadline) override {
        if (!line_.modemLines().dsr && line_.received > 0) throw host::RunStopped{};
        const uint64_t now = clock_.monotonicMicros();
        if (now > giveUpAt_) {
            timedOut = true;
            throw host::RunStopped{};
        }
        test::pollOnce({&line_.inner()}, nullptr,
                       deadline > now ? static_cast<int>((deadline - now) / 1000) + 1 : 0);
    }
    bool endRequested() override { return false; }
    std::optional<host::KeyStroke> nextKey() override { return std::nullopt; }
    uint8_t shiftState() override { return 0; }
    void present(const host::VideoView&) override {}
    void speaker(uint32_t) override {}

    bool timedOut = false;

  protected:
    test::WatchedLine& line_;
    host::SystemClock clock_;

  private:
    uint64_t giveUpAt_ = clock_.monotonicMicros() + 120'000'000;
};

}  // namespace orvex::e2e
