/*
 * Runs the machine against virtual time. Each wait enters through idle() or gather(), is logged,
 * gives onIdle its turn and then goes to the idle policy, which moves now, throws RunStopped or
 * parks the program's thread. StopWhenDone and HandBack judge progress from inputPending() and
 * inputTaken(), which cover the key queue and the scripted lines. Under HandBack the program's
 * thread begins with waitForFirstResume() and finishes with programEnded(); between them
 * programRunning_ says whose turn it is.
 */
#include "support/virtual_host.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace orvex::test {

namespace {

// month must be 1 to 12, as it indexes the table. 2000 is a leap year, 1900 is not.
int daysInMonth(int year, int month) {
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[static_cast<std::size_t>(month - 1)];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Idle policies

void AdvanceClock::wait(VirtualHost& host, uint64_t deadlineMicros) {
    // idle() logs the deadline before it calls here, so with a limit of 3 the fourth idle() ends
    // the run.
    if (host.idleDeadlines.size() > maxWaits_) throw host::RunStopped{};
    host.advanceTo(deadlineMicros);
}

void StopWhenDone::wait(VirtualHost& host, uint64_t deadlineMicros) {
    const uint64_t taken = host.inputTaken();
    // The first wait counts as progress, so the stall time runs from there and not from the host's
    // start.
    if (!started_ || taken != takenAtLastWait_) {
        started_ = true;
        takenAtLastWait_ = taken;
        lastProgress_ = host.now;
    }
    if (host.inputPending()) {
        empty_ = false;
    } else if (!empty_) {
        empty_ = true;
        emptySince_ = host.now;
    }
    // Input that turns up during the tail clears empty_, and the tail then starts afresh. With a
    // tail of 500, a queue found empty at 1000 ends the run at the first wait at or after 1500.
    if (empty_ && host.now - emptySince_ >= tailMicros_) throw host::RunStopped{};
    if (host.now - lastProgress_ >= stallMicros_) throw host::RunStopped{};
    host.advanceTo(deadlineMicros);
}

void HandBack::wait(VirtualHost& host, uint64_t deadlineMicros) {
    std::unique_lock lock(mutex_);
    if (stop_) throw host::RunStopped{};
    bool yield = false;
    if (mode_ == Mode::settle) {
        const uint64_t taken = host.inputTaken();
        // Input may stay pending because the program is not reading it; an unchanged count shows
        // that, and without this test settle would go on for as long as the input lay there.
        yield = !host.inputPending() || taken == takenAtLastWait_;
        takenAtLastWait_ = taken;
    } else {
        yield = host.now >= until_;
    }
    if (yield) {
        yieldToTest(lock);
        // The clock is left alone here, so input the test has just added is in place before any
        // more virtual time passes.
        takenAtLastWait_ = host.inputTaken();
        return;
    }
    if (deadlineMicros > host.now) host.now = deadlineMicros;
}

// The caller holds the lock; cv_.wait releases it while parked, which lets the test thread enter
// resume() or requestStop(). A stop is thrown here, on the program's thread, so that it unwinds
// its own stack.
void HandBack::yieldToTest(std::unique_lock<std::mutex>& lock) {
    programRunning_ = false;
    cv_.notify_all();
    cv_.wait(lock, [&] { return programRunning_ || stop_; });
    if (stop_) throw host::RunStopped{};
}

// Sets programRunning_ under the lock before waiting for it to clear, so an earlier hand-back
// cannot satisfy this wait. It must not be called after programEnded(): nothing would clear the
// flag, and the time limit would end in abort().
void HandBack::resume(Mode mode, uint64_t untilMicros) {
    std::unique_lock lock(mutex_);
    mode_ = mode;
    until_ = untilMicros;
    programRunning_ = true;
    cv_.notify_all();
    if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return !programRunning_; })) {
        std::fprintf(stderr, "test host: the program did not come back to wait in 60 s\n");
        std::abort();
    }
}

// A parked program wakes at once; a running one sees stop_ only at its next wait.
void HandBack::requestStop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    cv_.notify_all();
}

bool HandBack::waitForFirstResume() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return programRunning_ || stop_; });
    return !stop_;
}

// Without this a resume() in progress would wait out its whole time limit, since an ended program
// makes no further wait.
void HandBack::programEnded() {
    std::lock_guard lock(mutex_);
    programRunning_ = false;
    cv_.notify_all();
}

// ---------------------------------------------------------------------------------------------
// VirtualHost

VirtualHost::VirtualHost(IdlePolicy& policy, uint64_t start, const host::LocalTime& startTime)
    : startMicros(start),
      now(start),
      policy_(policy),
      timeBase_(startTime),
      timeBaseMicros_(start) {}

host::Line* VirtualHost::line(int n) {
    return n >= 0 && n < static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(n)]
                                                        : nullptr;
}

host::Printer* VirtualHost::printer(int n) {
    return n >= 0 && n < static_cast<int>(printers.size()) ? printers[static_cast<std::size_t>(n)]
                                                           : nullptr;
}

void VirtualHost::idle(uint64_t deadlineMicros) {
    idleDeadlines.push_back(deadlineMicros);
    waitGathers.push_back(0);
    // Runs before the policy looks, so keys or bytes that onIdle feeds already count as pending in
    // this same wait.
    if (onIdle) onIdle();
    policy_.wait(*this, deadlineMicros);
}

void VirtualHost::gather(uint64_t untilMicros) {
    waitGathers.push_back(untilMicros > now ? untilMicros - now : 0);
    if (onIdle) onIdle();
    policy_.wait(*this, untilMicros);
}

void VirtualHost::setLocalTime(const host::LocalTime& t) {
    timeBase_ = t;
    timeBaseMicros_ = now;
}

host::LocalTime VirtualHost::localTime() {
    host::LocalTime t = timeBase_;
    // now is a public field; if it is set behind the base, the elapsed time is 0 instead of a huge
    // unsigned number.
    const uint64_t elapsed = now > timeBaseMicros_ ? now - timeBaseMicros_ : 0;
    // Works from the base each time, so the part below 10 ms is dropped without adding up over
    // calls. From 23:59:59.50 with 600,000 microseconds elapsed: 50 + 60 = 110 hundredths, so 10
    // remain and one second carries, giving 86,400 seconds, which is one day and 00:00:00.10.
    const uint64_t totalHundredths = static_cast<uint64_t>(t.hundredths) + elapsed / 10'000;
    uint64_t totalSeconds = static_cast<uint64_t>(t.hour) * 3600 +
                            static_cast<uint64_t>(t.minute) * 60 + static_cast<uint64_t>(t.second) +
                            totalHundredths / 100;
    t.hundredths = static_cast<int>(totalHundredths % 100);
    const uint64_t days = totalSeconds / 86400;
    totalSeconds %= 86400;
    t.hour = static_cast<int>(totalSeconds / 3600);
    t.minute = static_cast<int>(totalSeconds / 60 % 60);
    t.second = static_cast<int>(totalSeconds % 60);
    for (uint64_t d = 0; d < days; ++d) {
        t.weekday = (t.weekday + 1) % 7;
        if (++t.day > daysInMonth(t.year, t.month)) {
            t.day = 1;
            if (++t.month > 12) {
                t.month = 1;
                ++t.year;
            }
        }
    }
    return t;
}

std::optional<host::KeyStroke> VirtualHost::nextKey() {
    if (keys.empty()) return std::nullopt;
    const host::KeyStroke k{keys.front()};
    keys.pop_front();
    ++keysTaken;
    return k;
}

std::vector<uint32_t> VirtualHost::tones() const {
    std::vector<uint32_t> started;
    for (uint32_t hz : speakerLog)
        if (hz != 0) started.push_back(hz);
    return started;
}

uint32_t VirtualHost::lastTone() const {
    for (auto it = speakerLog.rbegin(); it != speakerLog.rend(); ++it)
        if (*it != 0) return *it;
    return 0;
}

bool VirtualHost::inputPending() const {
    if (!keys.empty()) return true;
    for (const ScriptedLine* l : lines)
        if (l != nullptr && l->pending()) return true;
    return false;
}

uint64_t VirtualHost::inputTaken() const {
    uint64_t total = keysTaken;
    for (const ScriptedLine* l : lines)
        if (l != nullptr) total += l->consumed;
    return total;
}

host::ChildOutcome VirtualHost::runProgram(const host::ChildProgram& child,
                                           const std::function<void()>& serveLines) {
    // Logged before onRun is called, so the handler finds its own child as the last entry.
    childRuns.push_back(child);
    if (onRun) return onRun(child, serveLines);
    return host::ChildOutcome{true, 0, 0, false};
}

}  // namespace orvex::test
