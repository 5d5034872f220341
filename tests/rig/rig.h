// Boots the whole program on the virtual PC with a scripted host and a virtual clock.
//
// The program runs on a thread of its own, but only one side runs at a time: the test hands
// control to the program (settle, runFor) and gets it back when the program waits for input.
// Every wait of the program costs no real time: the virtual clock jumps to the next timer tick.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/program.h"
#include "pc/host.h"
#include "pc/machine.h"
#include "support/scripted_devices.h"
#include "support/virtual_host.h"

namespace orvex::test {

struct RigOptions {
    pc::MachineConfig machine;  // the identity; drives and environment are filled in
    std::string commandTail;
    // COMSPEC=C:\\COMMAND.COM and PATH=C:\\BIN first in the environment.
    bool standardEnvironment = true;
    // Extra environment strings, added after COMSPEC, PATH and ORVEX=.
    std::vector<std::string> environment;
    bool setDataDirectory = true;  // ORVEX= pointing at the data folder (C:\DATA)
    // C:\DATA\macro.dat already there with ten empty macros, as a returning user has it, so
    // that start-up shows no creation message; false leaves the folder without one.
    bool storedMacroFile = true;
    bool lineAttached = true;  // COM1 has a scripted line, its peer ready
    // Further ports with a scripted line, peer ready, by index (1 = COM2 ... 5 = COM6).
    std::vector<int> moreLines;
    // Virtual time of day at boot.
    host::LocalTime startTime{2026, 12, 20, 0, 12, 0, 0, 0};
};

class Rig {
  public:
    explicit Rig(RigOptions options = {});
    ~Rig();

    // Starts the program and runs it for the given virtual time (long enough by default for
    // the start-up messages of a first run: params.dat's and dialer.dat's); then until it
    // waits for input.
    void boot(double seconds = 5.0);
    // Runs until the program waits with no scripted input left (or none consumed).
    void settle();
    // Runs for this much virtual time, then until the program waits for input.
    void runFor(double seconds);

    // ---- Input. ----
    void type(const std::string& text);  // each character as its US keyboard key (7Fh: Backspace)
    void key(uint16_t biosCode);         // scan << 8 | char
    void setShiftState(uint8_t state);   // lock toggles (BIOS shift byte)
    void receive(const std::string& bytes, int com = 0);  // the peer sends these
    ScriptedLine& line(int com = 0);
    ScriptedPrinter& printer(int n = 0);

    // ---- What a user or peer sees. ----
    std::string sent(int com = 0);      // bytes sent on the line so far
    std::string takeSent(int com = 0);  // and forget them
    // Row r as bytes (display codes), columns cells wide (default: the BIOS column count).
    std::string rowBytes(int r, int columns = -1);
    // Row r as UTF-8 text with trailing blanks removed.
    std::string rowText(int r);
    std::string screenText();  // rows 0..24 joined by '\n'
    uint8_t attr(int r, int c);
    uint8_t cellChar(int r, int c);
    std::pair<int, int> cursor();  // row, column
    uint16_t cursorShape();
    int columns();          // BIOS column count
    uint32_t lastToneHz();  // most recent speaker frequency switched on
    int toneCount();        // how many times the speaker was switched on

    bool exited() const;
    int exitCode() const;
    double virtualSeconds() const;

    std::filesystem::path root() const;     // the host folder that is drive C:
    std::filesystem::path dataDir() const;  // C:\DATA
    Program& program();
    pc::Machine& machine();
    VirtualHost& host();

  private:
    struct State;
    std::unique_ptr<State> s_;
};

// CP437 display code to UTF-8.
std::string cp437ToUtf8(const std::string& bytes);

}  // namespace orvex::test
