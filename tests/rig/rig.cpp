#include "rig/rig.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "host/cp437.h"
#include "host/keys_table.h"

namespace orvex::test {

// ---------------------------------------------------------------------------------------------
// ScriptedLine

std::optional<host::ReceivedByte> ScriptedLine::receive() {
    if (incoming.empty()) return std::nullopt;
    host::ReceivedByte b = incoming.front();
    incoming.pop_front();
    ++consumed;
    return b;
}

bool ScriptedLine::transmit(uint8_t byte) {
    if (!acceptOutput) return false;
    sent.push_back(static_cast<char>(byte));
    return true;
}

void ScriptedLine::setBreak(bool on) {
    if (on && !breakOn) ++breakCount;
    breakOn = on;
}

void ScriptedLine::feed(const std::string& bytes) {
    for (char c : bytes) incoming.push_back(host::ReceivedByte{static_cast<uint8_t>(c)});
}

void ScriptedLine::feedWithError(uint8_t value, bool parity, bool framing) {
    incoming.push_back(host::ReceivedByte{value, parity, framing, false});
}

// ---------------------------------------------------------------------------------------------
// ScriptedHost: virtual clock, key queue, lines and printers; the idle wait is where the
// program hands control back to the test.

namespace {

constexpr uint64_t microsPerSecond = 1'000'000;

int daysInMonth(int year, int month) {
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[static_cast<std::size_t>(month - 1)];
}

}  // namespace

enum class RunMode { settle, runFor };

class ScriptedHost : public host::Host,
                     public host::Clock,
                     public host::Keyboard,
                     public host::Display {
  public:
    explicit ScriptedHost(const host::LocalTime& start) : start_(start) {}

    // host::Host
    host::Clock& clock() override { return *this; }
    host::Keyboard& keyboard() override { return *this; }
    host::Display& display() override { return *this; }
    host::Line* line(int n) override {
        return n >= 0 && n < 6 && attached[static_cast<std::size_t>(n)]
                   ? &lines[static_cast<std::size_t>(n)]
                   : nullptr;
    }
    host::Printer* printer(int n) override {
        return n >= 0 && n < 4 && printerAttached[static_cast<std::size_t>(n)]
                   ? &printers[static_cast<std::size_t>(n)]
                   : nullptr;
    }
    void pump() override {}
    void idle(uint64_t deadlineMicros) override;
    bool endRequested() override { return false; }

    // host::Clock
    uint64_t monotonicMicros() override { return now_; }
    host::LocalTime localTime() override;

    // host::Keyboard
    std::optional<host::KeyStroke> nextKey() override {
        if (keys.empty()) return std::nullopt;
        host::KeyStroke k = keys.front();
        keys.pop_front();
        ++keysTaken_;
        return k;
    }
    uint8_t shiftState() override { return shift; }

    // host::Display
    void present(const host::VideoView&) override {}
    void speaker(uint32_t hz) override {
        if (hz != 0) {
            lastHz = hz;
            ++toneCount;
        }
    }

    // Hand-off between the test thread and the program thread.
    void resume(RunMode mode, uint64_t until);
    void programEnded();
    void requestStop();
    // Parks the program thread until the test first lets it run; false when stopped first.
    bool waitForFirstResume() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return programRunning_ || stop_; });
        return !stop_;
    }

    std::array<ScriptedLine, 6> lines;
    std::array<bool, 6> attached{};
    std::array<ScriptedPrinter, 4> printers;
    std::array<bool, 4> printerAttached{};
    std::deque<host::KeyStroke> keys;
    uint8_t shift = 0;
    uint32_t lastHz = 0;
    int toneCount = 0;
    uint64_t now_ = microsPerSecond;  // the monotonic clock starts at one second

  private:
    bool inputPending() const {
        if (!keys.empty()) return true;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (attached[i] && lines[i].pending()) return true;
        return false;
    }
    uint64_t progress() const {
        uint64_t total = keysTaken_;
        for (const auto& l : lines) total += l.consumed;
        return total;
    }
    void yieldToTest(std::unique_lock<std::mutex>& lock);

    host::LocalTime start_;
    uint64_t keysTaken_ = 0;
    uint64_t progressAtLastIdle_ = 0;

    std::mutex mutex_;
    std::condition_variable cv_;
    bool programRunning_ = false;
    bool stop_ = false;
    RunMode mode_ = RunMode::settle;
    uint64_t until_ = 0;
};

host::LocalTime ScriptedHost::localTime() {
    // Start time plus the virtual time elapsed.
    host::LocalTime t = start_;
    uint64_t elapsed = now_ - microsPerSecond;
    uint64_t totalHundredths = static_cast<uint64_t>(t.hundredths) + elapsed / 10'000;
    uint64_t totalSeconds = static_cast<uint64_t>(t.hour) * 3600 +
                            static_cast<uint64_t>(t.minute) * 60 + static_cast<uint64_t>(t.second) +
                            totalHundredths / 100;
    t.hundredths = static_cast<int>(totalHundredths % 100);
    uint64_t days = totalSeconds / 86400;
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

void ScriptedHost::idle(uint64_t deadlineMicros) {
    std::unique_lock lock(mutex_);
    if (stop_) throw host::RunStopped{};
    bool yield = false;
    if (mode_ == RunMode::settle) {
        uint64_t p = progress();
        yield = !inputPending() || p == progressAtLastIdle_;
        progressAtLastIdle_ = p;
    } else {
        yield = now_ >= until_;
    }
    if (yield) {
        yieldToTest(lock);
        progressAtLastIdle_ = progress();
        return;
    }
    if (deadlineMicros > now_) now_ = deadlineMicros;
}

void ScriptedHost::yieldToTest(std::unique_lock<std::mutex>& lock) {
    programRunning_ = false;
    cv_.notify_all();
    cv_.wait(lock, [&] { return programRunning_ || stop_; });
    if (stop_) throw host::RunStopped{};
}

void ScriptedHost::resume(RunMode mode, uint64_t until) {
    std::unique_lock lock(mutex_);
    mode_ = mode;
    until_ = until;
    programRunning_ = true;
    cv_.notify_all();
    // A program that never waits again is a fault of its own; do not hang the test suite.
    if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return !programRunning_; })) {
        std::fprintf(stderr, "rig: the program did not come back to wait for input in 60 s\n");
        std::abort();
    }
}

void ScriptedHost::programEnded() {
    std::lock_guard lock(mutex_);
    programRunning_ = false;
    cv_.notify_all();
}

void ScriptedHost::requestStop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    cv_.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Rig

struct Rig::State {
    std::filesystem::path root;
    std::unique_ptr<ScriptedHost> host;
    std::unique_ptr<pc::Machine> machine;
    std::unique_ptr<Program> program;
    std::thread thread;
    bool started = false;
    bool exited = false;
    int exitCode = -1;
    std::exception_ptr failure;
};

Rig::Rig(RigOptions options) : s_(std::make_unique<State>()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvex-rig-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("rig: cannot make a temporary folder");
    s_->root = tmpl;
    std::filesystem::create_directory(s_->root / "DATA");

    s_->host = std::make_unique<ScriptedHost>(options.startTime);
    s_->host->attached[0] = options.lineAttached;

    pc::MachineConfig config = options.machine;
    config.drives = {{'C', s_->root.string()}};
    config.currentDrive = 'C';
    config.currentDirectory = "";
    config.commandTail = options.commandTail;
    config.environment.clear();
    if (options.standardEnvironment) {
        config.environment.push_back("COMSPEC=C:\\COMMAND.COM");
        config.environment.push_back("PATH=C:\\BIN");
    }
    if (options.setDataDirectory) config.environment.push_back("ORVEX=C:\\DATA");
    for (const auto& e : options.environment) config.environment.push_back(e);

    s_->machine = std::make_unique<pc::Machine>(config, *s_->host);
    s_->program = std::make_unique<Program>(*s_->machine);
}

Rig::~Rig() {
    if (s_->started) {
        s_->host->requestStop();
        s_->thread.join();
    }
    s_->program.reset();
    s_->machine.reset();
    std::error_code ec;
    std::filesystem::remove_all(s_->root, ec);
}

void Rig::boot(double seconds) {
    if (s_->started) return;
    s_->started = true;
    // The program thread starts parked; the first resume lets it run.
    s_->thread = std::thread([this] {
        if (!s_->host->waitForFirstResume()) return;
        try {
            s_->exitCode = s_->machine->run([this] { s_->program->entry(); });
            s_->exited = true;
        } catch (const host::RunStopped&) {
        } catch (...) {
            s_->failure = std::current_exception();
        }
        s_->host->programEnded();
    });
    runFor(seconds);
}

void Rig::settle() {
    if (!s_->started) boot(0);
    if (s_->exited || s_->failure) return;
    s_->host->resume(RunMode::settle, 0);
    if (s_->failure) std::rethrow_exception(s_->failure);
}

void Rig::runFor(double seconds) {
    if (!s_->started) {
        boot(seconds);
        return;
    }
    if (s_->exited || s_->failure) return;
    uint64_t until = s_->host->now_ + static_cast<uint64_t>(seconds * 1e6);
    s_->host->resume(RunMode::runFor, until);
    if (s_->failure) std::rethrow_exception(s_->failure);
}

void Rig::type(const std::string& text) {
    // The key that types each character on a US keyboard, as the terminal frontend has it;
    // a PC character above 7Fh comes with no key of its own, as an Alt-keypad entry does.
    for (char ch : text) {
        auto c = static_cast<uint8_t>(ch);
        s_->host->keys.push_back(host::KeyStroke{c < 0x80 ? host::keys::asciiKey(c) : uint16_t{c}});
    }
}

void Rig::key(uint16_t biosCode) {
    s_->host->keys.push_back(host::KeyStroke{biosCode});
}

void Rig::setShiftState(uint8_t state) {
    s_->host->shift = state;
}

void Rig::receive(const std::string& bytes, int com) {
    line(com).feed(bytes);
}

ScriptedLine& Rig::line(int com) {
    return s_->host->lines.at(static_cast<std::size_t>(com));
}

ScriptedPrinter& Rig::printer(int n) {
    s_->host->printerAttached.at(static_cast<std::size_t>(n)) = true;
    return s_->host->printers.at(static_cast<std::size_t>(n));
}

std::string Rig::sent(int com) {
    return line(com).sent;
}

std::string Rig::takeSent(int com) {
    std::string s = std::move(line(com).sent);
    line(com).sent.clear();
    return s;
}

int Rig::columns() {
    return s_->machine->peekWord(0x40, 0x4A);
}

namespace {
uint16_t textSegment(pc::Machine& m) {
    return m.peek(0x40, 0x49) == 7 ? 0xB000 : 0xB800;
}
}  // namespace

std::string Rig::rowBytes(int r, int cols) {
    if (cols < 0) cols = columns();
    std::string out;
    uint16_t seg = textSegment(*s_->machine);
    for (int c = 0; c < cols; ++c)
        out.push_back(static_cast<char>(
            s_->machine->peek(seg, static_cast<uint16_t>((r * columns() + c) * 2))));
    return out;
}

std::string Rig::rowText(int r) {
    std::string bytes = rowBytes(r);
    while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\0')) bytes.pop_back();
    return cp437ToUtf8(bytes);
}

std::string Rig::screenText() {
    std::string out;
    for (int r = 0; r < 25; ++r) {
        if (r) out += '\n';
        out += rowText(r);
    }
    return out;
}

uint8_t Rig::attr(int r, int c) {
    return s_->machine->peek(textSegment(*s_->machine),
                             static_cast<uint16_t>((r * columns() + c) * 2 + 1));
}

uint8_t Rig::cellChar(int r, int c) {
    return s_->machine->peek(textSegment(*s_->machine),
                             static_cast<uint16_t>((r * columns() + c) * 2));
}

std::pair<int, int> Rig::cursor() {
    return {s_->machine->peek(0x40, 0x51), s_->machine->peek(0x40, 0x50)};
}

uint16_t Rig::cursorShape() {
    return s_->machine->peekWord(0x40, 0x60);
}

uint32_t Rig::lastToneHz() {
    return s_->host->lastHz;
}
int Rig::toneCount() {
    return s_->host->toneCount;
}

bool Rig::exited() const {
    return s_->exited;
}
int Rig::exitCode() const {
    return s_->exitCode;
}
double Rig::virtualSeconds() const {
    return static_cast<double>(s_->host->now_ - microsPerSecond) / 1e6;
}

std::filesystem::path Rig::root() const {
    return s_->root;
}
std::filesystem::path Rig::dataDir() const {
    return s_->root / "DATA";
}
Program& Rig::program() {
    return *s_->program;
}
pc::Machine& Rig::machine() {
    return *s_->machine;
}
ScriptedHost& Rig::host() {
    return *s_->host;
}

std::string cp437ToUtf8(const std::string& bytes) {
    return host::cp437ToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace orvex::test
