#include "host/real_host.h"

#include <poll.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

namespace orvex::host {

namespace {
void installStopHandler();
// The longest sleep of a wait once the end has been asked for.
constexpr int endPollMillis = 10;
// How long a busy pump may go without asking the descriptors when no line wants it to.
constexpr uint64_t busyPollMicros = 1000;
}  // namespace

// ---------------------------------------------------------------------------------------------
// SystemClock

uint64_t SystemClock::monotonicMicros() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

LocalTime SystemClock::localTime() {
    // The program reads the time of day many times a second (the status-line clock polls the
    // tick count from its idle work), so the calendar conversion is done once per second.
    timeval tv{};
    gettimeofday(&tv, nullptr);
    if (tv.tv_sec != cachedSecond_) {
        tm t{};
        time_t secs = tv.tv_sec;
        localtime_r(&secs, &t);
        cachedSecond_ = tv.tv_sec;
        cached_.year = t.tm_year + 1900;
        cached_.month = t.tm_mon + 1;
        cached_.day = t.tm_mday;
        cached_.weekday = t.tm_wday;
        cached_.hour = t.tm_hour;
        cached_.minute = t.tm_min;
        cached_.second = t.tm_sec;
    }
    LocalTime lt = cached_;
    lt.hundredths = static_cast<int>(tv.tv_usec / 10000);
    return lt;
}

// ---------------------------------------------------------------------------------------------
// NoticeLine

std::optional<ReceivedByte> NoticeLine::receive() {
    // Without a notice waiting this is the line's own receive(), handed on as it came (this
    // runs for every byte).
    if (pendingPos_ == pending_.size()) return inner_->receive();
    // What the line still holds comes first: the notice that it ended follows its last bytes.
    if (auto b = inner_->receive()) return b;
    const auto b = static_cast<uint8_t>(pending_[pendingPos_++]);
    if (pendingPos_ == pending_.size()) {
        pending_.clear();
        pendingPos_ = 0;
    }
    return plainReceived(b);
}

std::span<const uint8_t> NoticeLine::heldBytes() {
    const std::span<const uint8_t> held = inner_->heldBytes();
    heldNotice_ = false;
    if (!held.empty() || pendingPos_ == pending_.size() || !inner_->receivesOnlyHeld()) return held;
    heldNotice_ = true;
    return {reinterpret_cast<const uint8_t*>(pending_.data()) + pendingPos_,
            pending_.size() - pendingPos_};
}

void NoticeLine::takeHeld(std::size_t n) {
    if (n == 0) return;
    // What was shown is what is taken: a line read by a thread of its own may hold bytes by
    // now that were not there when the notice was shown.
    if (!heldNotice_ || pendingPos_ == pending_.size()) {
        inner_->takeHeld(n);
        return;
    }
    pendingPos_ += n;
    if (pendingPos_ >= pending_.size()) {
        pending_.clear();
        pendingPos_ = 0;
    }
}

void NoticeLine::checkFailure() {
    std::string f = inner_->failure();
    if (f == lastFailure_) return;
    lastFailure_ = f;
    if (f.empty()) return;
    notices_.push_back(f);
    // Broken into lines that fit the screen, at a space where there is one: a terminal that
    // does not wrap would write the rest of a long line over its last column.
    constexpr std::size_t width = 79;
    std::string text = "[" + f + "]";
    pending_ += "\r\n";
    while (text.size() > width) {
        std::size_t cut = text.rfind(' ', width);
        if (cut == std::string::npos || cut == 0) cut = width;
        pending_ += text.substr(0, cut) + "\r\n";
        text.erase(0, text[cut] == ' ' ? cut + 1 : cut);
    }
    pending_ += text + "\r\n";
}

// ---------------------------------------------------------------------------------------------
// RealHost

RealHost::RealHost(std::array<std::unique_ptr<OpenedLine>, 6> lines,
                   std::unique_ptr<Frontend> frontend,
                   std::array<std::unique_ptr<PrinterSink>, 4> printers)
    : printers_(std::move(printers)), frontend_(std::move(frontend)) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i]) continue;
        lines_[i] = std::make_unique<NoticeLine>(std::move(lines[i]));
        lines_[i]->checkFailure();
        // A port with nothing attached never has anything to move.
        if (!lines_[i]->inner().carriesNothing()) polledLines_.push_back(lines_[i].get());
    }
}

RealHost::~RealHost() {
    closeLines();
    closePrinters();
}

void RealHost::closeLines() {
    for (auto& l : lines_)
        if (l) l->inner().close();
}

Line* RealHost::line(int n) {
    if (n < 0 || n >= 6) return nullptr;
    NoticeLine* l = lines_[static_cast<std::size_t>(n)].get();
    // A port with nothing attached has no line, as the machine expects: COM4 and COM5 share a
    // UART that is COM5's when COM4 has none, and the machine looks only at the UARTs that
    // have one. A line that could not be opened stays, to show why.
    if (l == nullptr || l->inner().carriesNothing()) return nullptr;
    return l;
}

void RealHost::closePrinters() {
    for (auto& p : printers_)
        if (p) p->close();
}

Printer* RealHost::printer(int n) {
    if (n < 0 || n >= 4) return nullptr;
    return printers_[static_cast<std::size_t>(n)].get();
}

std::vector<std::string> RealHost::notices() const {
    std::vector<std::string> all;
    for (const auto& l : lines_)
        if (l) all.insert(all.end(), l->notices().begin(), l->notices().end());
    for (const auto& p : printers_)
        if (p) all.insert(all.end(), p->notices().begin(), p->notices().end());
    return all;
}

void RealHost::pollOnce(int timeoutMs, bool frontendQuiet) {
    fds_.clear();
    owners_.clear();
    auto add = [&](Pollable& p) {
        std::size_t before = fds_.size();
        p.addPollFds(fds_);
        owners_.emplace_back(&p, fds_.size() - before);
    };
    // With the frontend known to have nothing, a line that can be served without poll() is
    // served so, and poll() is not called at all when no other line needs it.
    if (!frontendQuiet) add(*frontend_);
    for (auto& l : lines_) {
        if (!l) continue;
        if (frontendQuiet && timeoutMs == 0 && l->inner().serviceWithoutPoll()) continue;
        add(l->inner());
    }

    // What poll() found is in the descriptors' revents (none after an error or a signal).
    if (!fds_.empty() || timeoutMs != 0) ::poll(fds_.data(), fds_.size(), timeoutMs);
    const uint64_t now = clock_.monotonicMicros();
    lastPollAt_ = now;
    std::size_t at = 0;
    for (auto& [owner, count] : owners_) {
        if (count) owner->handlePoll(fds_.data() + at, count);
        at += count;
    }
    for (auto& l : lines_) {
        if (!l) continue;
        l->inner().tick();
        l->checkFailure();
    }
    // Printed bytes are written out here, promptly, and an idle print job is ended. A pass
    // takes a few microseconds: the time read after poll() serves all of it.
    for (auto& p : printers_)
        if (p) p->tick(now);
    uint64_t tickAt = now;
    if (stopSignalled()) {
        frontend_->suspend();
        // Stopped here until the shell continues us.
        signal(SIGTSTP, SIG_DFL);
        raise(SIGTSTP);
        installStopHandler();
        continueSignalled();  // this stop's own SIGCONT: resume() takes the terminal back
        frontend_->resume();
        tickAt = clock_.monotonicMicros();  // the stop took as long as the shell wanted
    }
    // Continued after a stop of some other kind: the frontend measures the terminal again too.
    if (continueSignalled()) {
        resizeSignalled();
        frontend_->onContinue();
    } else if (resizeSignalled()) {
        frontend_->onResize();
    }
    frontend_->tick(tickAt);
}

void RealHost::present(const VideoView& view) {
    if (view.kind == VideoView::Kind::text && view.columns != columns_ && view.columns >= 80) {
        columns_ = view.columns;
        for (auto& l : lines_)
            if (l) l->inner().setWindowSize(24, columns_);
    }
    frontend_->present(view);
}

uint64_t RealHost::pump() {
    // A busy program is pumped every few hundred of its steps, far more often than anything
    // outside changes: the descriptors are asked once a millisecond (keys, the terminal's
    // output, the lines' timers), and in between only a line with room for more of what its
    // peer sends, or output to write, is served, by itself where it can do without poll().
    // A pump that does nothing gives the machine its reading of the clock, which is still now.
    const uint64_t now = clock_.monotonicMicros();
    if (now - lastPollAt_ >= busyPollMicros) {
        pollOnce(0);
        return 0;
    }
    bool served = false;
    for (NoticeLine* l : polledLines_) {
        OpenedLine& line = l->inner();
        if (!line.wantsPoll()) continue;
        if (!line.serviceWithoutPoll()) {
            pollOnce(0);
            return 0;
        }
        l->checkFailure();
        served = true;
    }
    // A line's end waits for its child a moment: then the reading is no longer now.
    return served ? 0 : now;
}

void RealHost::idle(uint64_t deadlineMicros) {
    uint64_t now = clock_.monotonicMicros();
    // A line with a timer of its own (a modem's paced byte, its rings) ends the wait then.
    for (auto& l : lines_) {
        if (!l) continue;
        const uint64_t wake = l->inner().wakeMicros();
        if (wake != 0 && wake < deadlineMicros) deadlineMicros = wake;
    }
    int timeoutMs = 0;
    if (deadlineMicros > now) timeoutMs = static_cast<int>((deadlineMicros - now + 999) / 1000);
    if (timeoutMs > 1000) timeoutMs = 1000;
    // Once the end is asked for the program is on its way out: the machine's deadline brings
    // it back soon, and a shorter sleep would only spin while it finishes.
    if (endRequested()) timeoutMs = std::min(timeoutMs, endPollMillis);
    pollOnce(timeoutMs);
}

void RealHost::gather(uint64_t untilMicros) {
    const uint64_t now = clock_.monotonicMicros();
    // A line whose peer keeps it full (or with output to write) is no trickle: what it has
    // is read at once. Gathering then would hand a fast stream over a read a frame.
    const bool lineWaiting = std::any_of(polledLines_.begin(), polledLines_.end(),
                                         [](NoticeLine* l) { return l->inner().wantsPoll(); });
    // A line read ahead by a thread of its own brings a fast stream as it comes: the gather
    // waits for that (or a key, or its time), not blind.
    const bool aheadOfUs = std::any_of(polledLines_.begin(), polledLines_.end(),
                                       [](NoticeLine* l) { return l->inner().readsAhead(); });
    if (untilMicros > now && !endRequested() && !lineWaiting && aheadOfUs) {
        pollOnce(static_cast<int>((untilMicros - now + 999) / 1000));
        return;
    }
    // A gather that slept its time out without a key: only the lines are asked after it.
    bool frontendQuiet = false;
    if (untilMicros > now && !endRequested() && !lineWaiting) {
        fds_.clear();
        frontend_->addPollFds(fds_);
        const uint64_t wait = untilMicros - now;
        const timespec ts{static_cast<time_t>(wait / 1000000),
                          static_cast<long>(wait % 1000000) * 1000};
        frontendQuiet = ::ppoll(fds_.data(), fds_.size(), &ts, nullptr) == 0;
    }
    pollOnce(0, frontendQuiet);
}

bool RealHost::endRequested() {
    return endSignalled() || frontend_->endRequested();
}

// ---------------------------------------------------------------------------------------------
// Signals

namespace {

std::atomic<int> endSignal{0};
std::atomic<bool> resizeFlag{false};
std::atomic<bool> stopFlag{false};
std::atomic<bool> continueFlag{false};
void (*restoreHook)() = nullptr;

void onEndSignal(int sig) {
    endSignal.store(sig);
}
void onResizeSignal(int) {
    resizeFlag.store(true);
}
void onStopSignal(int) {
    stopFlag.store(true);
}
void onContinueSignal(int) {
    continueFlag.store(true);
}

void installStopHandler() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = onStopSignal;
    sigaction(SIGTSTP, &sa, nullptr);
}

void onCrash(int sig) {
    if (restoreHook) restoreHook();
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

void installSignalHandlers(void (*emergencyRestore)()) {
    restoreHook = emergencyRestore;
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    // Every signal whose default action ends the process ends the run instead, so that the
    // terminal is restored and the exit status is 128 + the signal as the default would give.
    sa.sa_handler = onEndSignal;
    for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                  SIGXCPU, SIGXFSZ, SIGPOLL, SIGPWR, SIGSTKFLT})
        sigaction(s, &sa, nullptr);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaction(s, &sa, nullptr);
    sa.sa_handler = onResizeSignal;
    sigaction(SIGWINCH, &sa, nullptr);
    sa.sa_handler = onContinueSignal;
    sigaction(SIGCONT, &sa, nullptr);
    installStopHandler();
    // A write to a peer that has gone fails with EPIPE, which the line reports.
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, nullptr);
    sa.sa_handler = onCrash;
    sa.sa_flags = SA_RESETHAND;
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP})
        sigaction(s, &sa, nullptr);
}

bool endSignalled() {
    return endSignal.load() != 0;
}
int endSignalNumber() {
    return endSignal.load();
}
bool resizeSignalled() {
    return resizeFlag.exchange(false);
}
bool stopSignalled() {
    return stopFlag.exchange(false);
}
bool continueSignalled() {
    return continueFlag.exchange(false);
}

}  // namespace orvex::host
