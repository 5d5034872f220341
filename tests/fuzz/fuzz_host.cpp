#include "fuzz/fuzz_host.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "core/program.h"
#include "serial/serial_driver.h"
#include "support/scripted_devices.h"
#include "support/virtual_host.h"

namespace orvex::fuzz {

namespace {

// COM1 fed from the input. A program that talks far more than it hears answers its own output
// (a report seen again through local echo, answered again...): the line then stops taking
// bytes, so that the program waits for it and the run can end.
//
// The peer also stops reading for a while once, after a number of bytes the input chooses:
// the transmitter then stays busy (the program's transmit time-out and the handler's XOFF
// wait are met), and the line takes output again after that many refusals.
class FuzzedLine : public test::ScriptedLine {
  public:
    explicit FuzzedLine(const std::string& bytes, const Answers& answers = {}) : answers_(answers) {
        feed(bytes);
        lines = test::peerReady;
        uint32_t h = 2166136261u;
        for (char c : bytes) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
        stallAfter_ = h % 256;
    }
    bool transmit(uint8_t byte) override {
        if (sentCount == stallAfter_ && stallRefusals_ < stallLength) {
            ++stallRefusals_;
            return false;
        }
        // ORVEX_FUZZ_TRACE=1 shows what the program sends, to study a hang.
        static const bool trace = std::getenv("ORVEX_FUZZ_TRACE") != nullptr;
        if (trace && sentCount < 4096) std::fprintf(stderr, "sent %02X\n", byte);
        if (sentCount > runawayBase + runawayFactor * consumed) {
            runaway = true;
            return false;
        }
        ++sentCount;
        if (keepSent) sent.push_back(static_cast<char>(byte));
        if ((byte == 0x15 || byte == 0x06 || byte == 'C') && answered_ < answers_.bytes.size()) {
            feed(answers_.bytes.substr(answered_, answers_.piece));
            answered_ += answers_.piece;
        }
        return true;
    }
    uint64_t sentCount = 0;
    bool keepSent = false;
    bool runaway = false;
    // Refusals of the stall: each offer of the held byte at a delivery point or a wait.
    static constexpr uint64_t stallLength = 2000;

  private:
    Answers answers_;
    std::size_t answered_ = 0;
    uint64_t stallAfter_ = 0;
    uint64_t stallRefusals_ = 0;

  public:
    static constexpr uint64_t runawayBase = 65536;
    static constexpr uint64_t runawayFactor = 64;
};

}  // namespace

void DriveC::prepare(const std::vector<std::pair<std::string, std::string>>& files) {
    std::error_code ec;
    std::filesystem::remove_all(drive_ / "DATA", ec);
    std::filesystem::create_directory(drive_ / "DATA");
    for (const auto& [name, contents] : files)
        drive_.write(std::filesystem::path("DATA") / name, contents);
}

RunResult runProgram(const DriveC& drive, pc::MachineConfig config, const std::string& line,
                     const RunLimits& limits, const std::vector<uint16_t>& keys, FinalState* state,
                     const Answers& answers) {
    FuzzedLine com1(line, answers);
    com1.keepSent = state != nullptr;
    test::ScriptedPrinter lpt1;
    test::StopWhenDone waits(limits.tailMicros, limits.stallMicros);
    test::VirtualHost host(waits);
    host.lines[0] = &com1;
    host.printers[0] = &lpt1;
    host.keys.assign(keys.begin(), keys.end());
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
        if (state) {
            state->videoMemory.assign(reinterpret_cast<const char*>(machine.memory(0xA000, 0)),
                                      0x20000);
            state->cursors.assign(reinterpret_cast<const char*>(machine.memory(0x40, 0x50)), 0x12);
            state->sent = com1.sent;
            state->printed = lpt1.out;
            const ReceiveRing& ring = program.serial().ring;
            state->ringHead = ring.head;
            state->ringTail = ring.tail;
            state->ringCount = ring.ringCount;
        }
    }
    result.bytesTaken = com1.consumed;
    result.runawayOutput = com1.runaway;
    result.tones = host.tones().size();
    result.virtualMicros = host.now - host.startMicros;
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
