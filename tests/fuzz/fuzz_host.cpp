#include "fuzz/fuzz_host.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "core/program.h"
#include "support/scripted_devices.h"
#include "support/virtual_host.h"

namespace orvex::fuzz {

namespace {

// COM1 fed from the input. A program that talks far more than it hears answers its own output
// (a report seen again through local echo, answered again...): the line then stops taking
// bytes, so that the program waits for it and the run can end.
class FuzzedLine : public test::ScriptedLine {
  public:
    explicit FuzzedLine(const std::string& bytes) {
        feed(bytes);
        lines = test::peerReady;
    }
    bool transmit(uint8_t byte) override {
        // ORVEX_FUZZ_TRACE=1 shows what the program sends, to study a hang.
        static const bool trace = std::getenv("ORVEX_FUZZ_TRACE") != nullptr;
        if (trace && sentCount < 4096) std::fprintf(stderr, "sent %02X\n", byte);
        if (sentCount > runawayBase + runawayFactor * consumed) {
            runaway = true;
            return false;
        }
        ++sentCount;
        return true;
    }
    uint64_t sentCount = 0;
    bool runaway = false;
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
                     const RunLimits& limits, const std::vector<uint16_t>& keys) {
    FuzzedLine com1(line);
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
