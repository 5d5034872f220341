// Helpers shared by the core and display tests: params.dat files for the rig, and a bare
// machine on the test host, whose virtual clock jumps on every wait, for running a single
// program routine on the calling thread (waits, prompts that read keys).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/program.h"
#include "core/user_memory.h"
#include "pc/machine.h"
#include "rig/rig.h"
#include "support/params_file.h"
#include "support/temp_drive.h"
#include "support/virtual_host.h"

namespace orvex::test {

inline std::vector<uint8_t> recordBytes(const UserMemory& um) {
    return {um.bytes(), um.bytes() + userMemorySize};
}

inline void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The rig's params.dat, from the built-in record changed by the caller.
inline void writeParams(Rig& rig, const Settings& change = {}) {
    writeParams(rig.dataDir(), change);
}

// Columns first..first+n-1 of row r as display codes.
inline std::string cells(Rig& rig, int r, int first, int n) {
    return rig.rowBytes(r).substr(static_cast<std::size_t>(first), static_cast<std::size_t>(n));
}

// One machine and one program on a temporary drive C:, run on the test's own thread.
class BareMachine {
  public:
    BareMachine() {
        pc::MachineConfig config;
        config.drives = {{'C', root.string()}};
        machine = std::make_unique<pc::Machine>(config, host);
        program = std::make_unique<Program>(*machine);
    }
    ~BareMachine() {
        program.reset();
        machine.reset();
    }
    // Runs the routine as the program's process; returns the exit code (0 when it returns).
    int run(const std::function<void(Program&)>& routine) {
        return machine->run([&] {
            routine(*program);
            program->dos.exit(0);
        });
    }
    double seconds() const { return static_cast<double>(host.now) / 1e6; }

    TempDrive drive{"bare"};
    const std::filesystem::path root = drive.path();
    // A routine waiting for keys that never come ends the run an hour after the last one.
    StopWhenDone waits{3600ull * 1'000'000, 3600ull * 1'000'000};
    // Midnight at 0 on the clock; the run starts at 00:00:59, so a minute changes one second in.
    VirtualHost host{waits, 59'000'000, {2026, 12, 20, 0, 0, 0, 59, 0}};
    std::unique_ptr<pc::Machine> machine;
    std::unique_ptr<Program> program;
};

}  // namespace orvex::test
