// The fuzzers' run: the whole program on the virtual PC and the test host, on the caller's own
// thread, with a few keys typed ahead or none, a printer that takes everything and COM1 fed
// from a byte string. The run ends when the program has taken all the bytes and sat idle for a
// moment, when it stops taking bytes for long (a local screen waiting for a key), or when the
// program itself ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "pc/host.h"
#include "pc/machine.h"
#include "support/temp_drive.h"

namespace orvex::fuzz {

struct RunLimits {
    // Virtual time the program gets once the line is empty: beeps, messages and waits end.
    uint64_t tailMicros = 3'000'000;
    // Virtual time without a byte taken before the run is given up as waiting for a key.
    uint64_t stallMicros = 30'000'000;
};

struct RunResult {
    bool exited = false;  // the program ended through DOS's exit
    int exitCode = 0;
    uint64_t bytesTaken = 0;
    // The program went on sending with nothing more arriving (tens of kilobytes more than it
    // received): it answers its own output. The line stopped taking bytes to end the run.
    bool runawayOutput = false;
    uint64_t virtualMicros = 0;
    uint64_t tones = 0;  // times the speaker was switched on
};

// What a run left behind that a user or a peer could see, to compare two runs of one input.
struct FinalState {
    std::string videoMemory;  // segments A000h to BFFFh
    std::string cursors;      // the BIOS's cursor positions of the eight pages and the shape
    std::string sent;         // every byte the program transmitted
    std::string printed;      // what reached LPT1
    uint16_t ringHead = 0, ringTail = 0, ringCount = 0;
    bool operator==(const FinalState&) const = default;
};

// A folder that is drive C: for every run of one process, with C:\DATA in it. Its contents
// are cleared before each run, so no run sees what an earlier one wrote.
// Memory-backed where the system has it: the program opens params.dat on every run.
class DriveC {
  public:
    // Empties DATA and writes these files into it (name, contents of any length).
    void prepare(const std::vector<std::pair<std::string, std::string>>& files);
    std::filesystem::path root() const { return drive_.path(); }

  private:
    test::TempDrive drive_{"fuzz", test::TempDrive::Where::memory};
};

// Boots the program with this machine identity on drive C: and feeds `line` on COM1; `keys`
// (BIOS codes) wait in the keyboard from the start. With `state`, what the run left behind is
// written there. A peer that answers (a file sender) holds `answers` back and feeds the next
// `piece` bytes of them each time the program sends NAK, ACK or C.
struct Answers {
    std::string bytes;
    std::size_t piece = 133;
};
RunResult runProgram(const DriveC& drive, pc::MachineConfig config, const std::string& line,
                     const RunLimits& limits = {}, const std::vector<uint16_t>& keys = {},
                     FinalState* state = nullptr, const Answers& answers = {});

// A fault the run showed without crashing ends the process the way a crash does, so that the
// fuzzer keeps the input: runaway output, unless ORVEX_FUZZ_ALLOW_RUNAWAY is set (while such
// a fault is known and open, so that the fuzzer can look for others).
void failOnFindings(const RunResult& result);

}  // namespace orvex::fuzz
