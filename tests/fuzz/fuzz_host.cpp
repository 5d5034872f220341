#include "fuzz/fuzz_host.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "core/program.h"

namespace orvex::fuzz {

namespace {

class FeedLine : public host::Line {
  public:
    explicit FeedLine(const std::string& bytes) : incoming_(bytes.begin(), bytes.end()) {}
    std::optional<host::ReceivedByte> receive() override {
        if (incoming_.empty()) return std::nullopt;
        uint8_t b = static_cast<uint8_t>(incoming_.front());
        incoming_.pop_front();
        ++taken;
        return host::ReceivedByte{b};
    }
    bool transmit(uint8_t byte) override {
        // ORVEX_FUZZ_TRACE=1 shows what the program sends, to study a hang.
        static const bool trace = std::getenv("ORVEX_FUZZ_TRACE") != nullptr;
        if (trace && sent < 4096) std::fprintf(stderr, "sent %02X\n", byte);
        // A program that talks far more than it hears answers its own output (a report seen
        // again through local echo, answered again...). The line then stops taking bytes, so
        // that the program waits for it and the run can end.
        if (sent > runawayBase + runawayFactor * taken) {
            runaway = true;
            return false;
        }
        ++sent;
        return true;
    }
    void configure(const host::LineSettings&) override {}
    void setBreak(bool) override {}
    void setDtr(bool) override {}
    void setRts(bool) override {}
    host::ModemLines modemLines() const override { return {true, true, false, true}; }
    std::string describe() const override { return "fuzzed line"; }

    bool empty() const { return incoming_.empty(); }
    uint64_t taken = 0;
    uint64_t sent = 0;
    bool runaway = false;
    static constexpr uint64_t runawayBase = 65536;
    static constexpr uint64_t runawayFactor = 64;

  private:
    std::deque<char> incoming_;
};

class SinkPrinter : public host::Printer {
  public:
    bool write(uint8_t) override { return true; }
    bool ready() const override { return true; }
};

class FuzzHost : public host::Host,
                 public host::Clock,
                 public host::Keyboard,
                 public host::Display {
  public:
    FuzzHost(const std::string& bytes, const RunLimits& limits) : line_(bytes), limits_(limits) {}

    host::Clock& clock() override { return *this; }
    host::Keyboard& keyboard() override { return *this; }
    host::Display& display() override { return *this; }
    host::Line* line(int n) override { return n == 0 ? &line_ : nullptr; }
    host::Printer* printer(int n) override { return n == 0 ? &printer_ : nullptr; }
    void pump() override {}
    bool endRequested() override { return false; }

    void idle(uint64_t deadlineMicros) override {
        if (line_.taken != takenAtLastIdle_) {
            takenAtLastIdle_ = line_.taken;
            lastProgress_ = now_;
        }
        if (line_.empty()) {
            if (!emptySince_) emptySince_ = now_;
            if (now_ - *emptySince_ >= limits_.tailMicros) throw host::RunStopped{};
        }
        if (now_ - lastProgress_ >= limits_.stallMicros) throw host::RunStopped{};
        // Time always moves on, so that no wait can spin here for ever.
        now_ = deadlineMicros > now_ ? deadlineMicros : now_ + 1;
    }

    uint64_t monotonicMicros() override { return now_; }
    host::LocalTime localTime() override {
        host::LocalTime t{2026, 12, 20, 0, 12, 0, 0, 0};
        uint64_t seconds = (now_ - start) / 1'000'000;
        t.hundredths = static_cast<int>((now_ - start) / 10'000 % 100);
        t.second = static_cast<int>(seconds % 60);
        t.minute = static_cast<int>(seconds / 60 % 60);
        t.hour = static_cast<int>(12 + seconds / 3600 % 12);
        return t;
    }

    std::optional<host::KeyStroke> nextKey() override { return std::nullopt; }
    uint8_t shiftState() override { return 0; }

    void present(const host::VideoView&) override {}
    void speaker(uint32_t hz) override {
        if (hz != 0) ++tones;
    }

    static constexpr uint64_t start = 1'000'000;
    uint64_t now_ = start;
    uint64_t tones = 0;
    FeedLine line_;

  private:
    SinkPrinter printer_;
    RunLimits limits_;
    uint64_t takenAtLastIdle_ = 0;
    uint64_t lastProgress_ = start;
    std::optional<uint64_t> emptySince_;
};

}  // namespace

DriveC::DriveC() {
    // Memory-backed when the system has it: the program opens params.dat on every run.
    std::filesystem::path base = std::filesystem::exists("/dev/shm")
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "orvex-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("fuzz: cannot make a temporary folder");
    root_ = tmpl;
}

DriveC::~DriveC() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

void DriveC::prepare(const std::vector<std::pair<std::string, std::string>>& files) {
    std::filesystem::path data = root_ / "DATA";
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
    std::filesystem::create_directory(data);
    for (const auto& [name, contents] : files) {
        std::ofstream f(data / name, std::ios::binary);
        f.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    }
}

RunResult runProgram(const DriveC& drive, pc::MachineConfig config, const std::string& line,
                     const RunLimits& limits) {
    FuzzHost host(line, limits);
    config.drives = {{'C', drive.root().string()}};
    config.currentDrive = 'C';
    config.currentDirectory = "";
    config.environment = {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\BIN", "ORVEX=C:\\DATA"};
    RunResult result;
    {
        pc::Machine machine(config, host);
        Program program(machine);
        try {
            result.exitCode = machine.run([&] { program.entry(); });
            result.exited = true;
        } catch (const host::RunStopped&) {
        }
    }
    result.bytesTaken = host.line_.taken;
    result.runawayOutput = host.line_.runaway;
    result.tones = host.tones;
    result.virtualMicros = host.now_ - FuzzHost::start;
    return result;
}

void failOnFindings(const RunResult& result) {
    static const bool allowRunaway = std::getenv("ORVEX_FUZZ_ALLOW_RUNAWAY") != nullptr;
    if (result.runawayOutput && !allowRunaway) {
        std::fprintf(stderr,
                     "fuzz: runaway output: the program went on sending with nothing arriving\n");
        std::abort();
    }
}

}  // namespace orvex::fuzz
