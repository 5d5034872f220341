// Helpers shared by the core and display tests: params.dat files for the rig, and a bare
// machine whose virtual clock jumps on every idle wait, for running a single program routine
// on the calling thread (waits, prompts that read keys).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/program.h"
#include "core/user_memory.h"
#include "pc/host.h"
#include "pc/machine.h"
#include "rig/rig.h"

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

// A params.dat made from the built-in record, changed by the caller first.
inline void writeParams(Rig& rig, const std::function<void(UserMemory&)>& change = {}) {
    UserMemory um = builtInUserMemory();
    if (change) change(um);
    writeFile(rig.dataDir() / "params.dat", recordBytes(um));
}

// Columns first..first+n-1 of row r as display codes.
inline std::string cells(Rig& rig, int r, int first, int n) {
    return rig.rowBytes(r).substr(static_cast<std::size_t>(first), static_cast<std::size_t>(n));
}

class BareHost : public host::Host,
                 public host::Clock,
                 public host::Keyboard,
                 public host::Display {
  public:
    host::Clock& clock() override { return *this; }
    host::Keyboard& keyboard() override { return *this; }
    host::Display& display() override { return *this; }
    host::Line* line(int) override { return nullptr; }
    host::Printer* printer(int) override { return nullptr; }
    void pump() override {}
    // Time jumps to the deadline; a routine waiting for keys that never come ends the run.
    void idle(uint64_t deadlineMicros) override {
        if (keys.empty() && now > 3600ull * 1'000'000) throw host::RunStopped{};
        now = deadlineMicros > now ? deadlineMicros : now + 1000;
    }
    bool endRequested() override { return false; }

    uint64_t monotonicMicros() override { return now; }
    host::LocalTime localTime() override {
        // Midnight at 0; the run starts at 00:00:59, so a minute changes one second in.
        host::LocalTime t{2026, 12, 20, 0, 0, 0, 0, 0};
        const uint64_t h = now / 10'000;
        const uint64_t s = h / 100;
        t.hundredths = static_cast<int>(h % 100);
        t.second = static_cast<int>(s % 60);
        t.minute = static_cast<int>(s / 60 % 60);
        t.hour = static_cast<int>(s / 3600 % 24);
        return t;
    }

    std::optional<host::KeyStroke> nextKey() override {
        if (keys.empty()) return std::nullopt;
        host::KeyStroke k{keys.front()};
        keys.pop_front();
        return k;
    }
    uint8_t shiftState() override { return 0; }

    void present(const host::VideoView&) override {}
    void speaker(uint32_t hz) override {
        if (hz) tones.push_back(hz);
    }

    uint64_t now = 59'000'000;  // 00:00:59.00 by localTime
    std::deque<uint16_t> keys;
    std::vector<uint32_t> tones;
};

// One machine and one program on a temporary drive C:, run on the test's own thread.
class BareMachine {
  public:
    BareMachine() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orvex-bare-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary folder");
        root = tmpl;
        pc::MachineConfig config;
        config.drives = {{'C', root.string()}};
        machine = std::make_unique<pc::Machine>(config, host);
        program = std::make_unique<Program>(*machine);
    }
    ~BareMachine() {
        program.reset();
        machine.reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    // Runs the routine as the program's process; returns the exit code (0 when it returns).
    int run(const std::function<void(Program&)>& routine) {
        return machine->run([&] {
            routine(*program);
            program->dos.exit(0);
        });
    }
    double seconds() const { return static_cast<double>(host.now) / 1e6; }

    BareHost host;
    std::filesystem::path root;
    std::unique_ptr<pc::Machine> machine;
    std::unique_ptr<Program> program;
};

}  // namespace orvex::test
