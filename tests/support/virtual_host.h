// The test host: what every test that runs the machine plugs in instead of the real world.
//
// tests/support holds one of each thing a test needs around the machine:
//   virtual_host.h     VirtualHost: a virtual clock, a key queue, a recording display, scripted
//                      lines and printers, and an idle policy that says what a wait of the
//                      program does (AdvanceClock, StopWhenDone, HandBack).
//   scripted_devices.h ScriptedLine and ScriptedPrinter, the peer and the printer of a test.
//   temp_drive.h       TempDrive, a temporary host folder (drive C:) removed with the test.
//   params_file.h      the one way to write a params.dat: the built-in record with changes.
//   poll_once.h        pollOnce, one pass of a host's poll loop over real lines.
//
// Waiting costs no real time: each wait of the program is handed to the idle policy, which
// moves the virtual clock on to the deadline, ends the run, or hands control to the test.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "pc/host.h"
#include "support/scripted_devices.h"

namespace orvex::test {

class VirtualHost;

// What a wait of the program does. wait() moves the host's clock on, or throws
// host::RunStopped to end the run.
class IdlePolicy {
  public:
    virtual ~IdlePolicy() = default;
    virtual void wait(VirtualHost& host, uint64_t deadlineMicros) = 0;
};

// The clock jumps to the deadline. A run that has waited `maxWaits` times ends: a routine that
// waits for ever ends its test instead of hanging it.
class AdvanceClock : public IdlePolicy {
  public:
    explicit AdvanceClock(uint64_t maxWaits = 10000) : maxWaits_(maxWaits) {}
    void wait(VirtualHost& host, uint64_t deadlineMicros) override;

  private:
    uint64_t maxWaits_;
};

// The clock jumps to the deadline, and the run ends when nothing is left for it: once no key
// and no line byte is pending and `tailMicros` more have passed (beeps, messages and waits
// end), or when input is pending but none has been taken for `stallMicros` (a screen waiting
// for a key the script does not have).
class StopWhenDone : public IdlePolicy {
  public:
    StopWhenDone(uint64_t tailMicros, uint64_t stallMicros)
        : tailMicros_(tailMicros), stallMicros_(stallMicros) {}
    void wait(VirtualHost& host, uint64_t deadlineMicros) override;

  private:
    uint64_t tailMicros_, stallMicros_;
    bool started_ = false;
    uint64_t takenAtLastWait_ = 0;
    uint64_t lastProgress_ = 0;
    uint64_t emptySince_ = 0;
    bool empty_ = false;
};

// The program runs on a thread of its own and the test on its thread, one at a time: a wait
// of the program hands control back to the test when the test's order is done (settle: no
// input is left, or none was taken since the last wait; runFor: the virtual time is up).
class HandBack : public IdlePolicy {
  public:
    enum class Mode { settle, runFor };

    void wait(VirtualHost& host, uint64_t deadlineMicros) override;

    // Test thread: lets the program run until it hands back (aborts after 60 s of real time:
    // a program that never waits again must not hang the suite).
    void resume(Mode mode, uint64_t untilMicros);
    // Test thread: the program's next wait throws host::RunStopped.
    void requestStop();
    // Program thread: parks until the test first lets it run; false when stopped first.
    bool waitForFirstResume();
    // Program thread: it has ended; the test goes on.
    void programEnded();

  private:
    void yieldToTest(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable cv_;
    bool programRunning_ = false;
    bool stop_ = false;
    Mode mode_ = Mode::settle;
    uint64_t until_ = 0;
    uint64_t takenAtLastWait_ = 0;
};

class VirtualHost : public host::Host,
                    public host::Clock,
                    public host::Keyboard,
                    public host::Display {
  public:
    static constexpr host::LocalTime defaultStartTime{2026, 12, 20, 0, 12, 0, 0, 0};

    // The monotonic clock starts at startMicros, the local time at startTime.
    explicit VirtualHost(IdlePolicy& policy, uint64_t startMicros = 1'000'000,
                         const host::LocalTime& startTime = defaultStartTime);

    // host::Host
    host::Clock& clock() override { return *this; }
    host::Keyboard& keyboard() override { return *this; }
    host::Display& display() override { return *this; }
    host::Line* line(int n) override;
    host::Printer* printer(int n) override;
    uint64_t pump() override {
        ++pumps;
        return 0;
    }
    void idle(uint64_t deadlineMicros) override;
    // A trickle is gathered only when the test offers a time (gatherOffered); a gather is
    // recorded in waitGathers and then waits as idle does.
    uint64_t gatherMicros() const override { return gatherOffered; }
    void gather(uint64_t untilMicros) override;
    bool endRequested() override { return end; }
    // EXEC's children: each is recorded in childRuns, then onRun answers for it (on the
    // program's thread, with the machine's serveLines); without onRun, it ran and ended
    // with exit code 0.
    host::ChildOutcome runProgram(const host::ChildProgram& child,
                                  const std::function<void()>& serveLines) override;

    // host::Clock
    uint64_t monotonicMicros() override { return now; }
    // The local time set last, moved on by the virtual time since (days, months and years
    // roll over).
    host::LocalTime localTime() override;
    void setLocalTime(const host::LocalTime& t);

    // host::Keyboard
    std::optional<host::KeyStroke> nextKey() override;
    uint8_t shiftState() override { return shift; }

    // host::Display
    void present(const host::VideoView& v) override {
        ++presents;
        lastKind = v.kind;
    }
    void speaker(uint32_t hz) override {
        speakerLog.push_back(hz);
        speakerTimes.push_back(now);
    }

    // Speaker starts (silences left out), and the last of them (0 while none).
    std::vector<uint32_t> tones() const;
    uint32_t lastTone() const;

    // Keys or line bytes not yet taken, and how many have been taken in all.
    bool inputPending() const;
    uint64_t inputTaken() const;
    // Moves the clock on to the deadline, or on a little when it is not ahead: no wait spins.
    void advanceTo(uint64_t deadlineMicros) {
        now = deadlineMicros > now ? deadlineMicros : now + 1;
    }

    const uint64_t startMicros;
    uint64_t now;
    std::deque<uint16_t> keys;  // BIOS codes, scan << 8 | char
    uint64_t keysTaken = 0;
    uint8_t shift = 0;
    bool end = false;
    std::array<ScriptedLine*, 6> lines{};  // COM1..COM6, owned by the test
    std::array<host::Printer*, 4> printers{};
    // Every wait's deadline, in order; onIdle runs at each wait before the policy.
    std::vector<uint64_t> idleDeadlines;
    std::function<void()> onIdle;
    uint64_t gatherOffered = 0;
    // Every wait, in order: how long it gathered (0 for a wait that did not).
    std::vector<uint64_t> waitGathers;
    std::vector<host::ChildProgram> childRuns;
    std::function<host::ChildOutcome(const host::ChildProgram&, const std::function<void()>&)>
        onRun;
    std::vector<uint32_t> speakerLog;    // every speaker call, 0 = silent
    std::vector<uint64_t> speakerTimes;  // the monotonic clock at each of them
    int pumps = 0;
    int presents = 0;
    host::VideoView::Kind lastKind = host::VideoView::Kind::text;

  private:
    IdlePolicy& policy_;
    host::LocalTime timeBase_;
    uint64_t timeBaseMicros_;
};

}  // namespace orvex::test
