// Kermit, YMODEM and ZMODEM through the external programs KERMIT and DSZ, and the DOS gateway
// (the command interpreter): finding the programs, their command tails, and the hand-over of
// the screen and the serial port around the EXEC call.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/subsystems.h"

namespace orvex {

class TransferConsole;

enum class ExternalTransfer : uint8_t {
    kermitReceive,
    kermitSend,
    zmodemReceive,
    zmodemSend,
    ymodemReceive,
    ymodemSend,
};

class ExternalPrograms {
  public:
    ExternalPrograms(Dos& dos, Bios& bios, UserMemory& um, const StartupState& startupState,
                     Startup& startup, Screen& screen, ScreenSave& screenSave, SerialDriver& serial,
                     Video& video, TerminalModes& modes, TekTerminal& graphics);
    // Puts Kermit and the gateway behind the local functions (ALT-K, ALT-F, Ins, the host's
    // private escapes).
    void install(LocalFunctions& localFunctions);

    // A transfer from the receive or transmit command: the tail from the template and the
    // name as typed (a name starting with '#' or '$' is the whole tail), the program run, the
    // tail emptied.
    void transfer(ExternalTransfer kind, std::string_view name);
    // Builds the command tail of a transfer (without running anything).
    void buildTail(ExternalTransfer kind, std::string_view name);
    // Find and run the program with the current command tail.
    void runKermit();
    void runDsz();
    // The command interpreter; with pause, "Press any key to return to ORVEX...." afterwards.
    void dosGateway(bool pause);

    // The transfer commands' window, closed with its pause before a transfer's program runs
    // (set by the file transfers' install).
    TransferConsole* transferWindow = nullptr;

    // The command tail in DOS form: the length byte, up to 126 characters, CR, NUL.
    std::array<uint8_t, 129> CommandTail{0, '\r', 0};
    // The tail as EXEC is given it: length byte, text and CR.
    std::span<const uint8_t> tail() const {
        return std::span<const uint8_t>(CommandTail.data(), CommandTail[0] + 2u);
    }

  private:
    // What a run changes for the child, kept for the way back.
    struct Saved {
        uint8_t normalAttr = 0x07;
        uint8_t screenBackground = 0;
        uint8_t cursorRow = 0;
        uint8_t cursorColumn = 0;
        bool graphics = false;  // the graphics mode was on
    };
    Saved handOverScreen();
    void takeBackScreen(const Saved& saved);
    // Finds name.com, then name.exe, each in the data directory and then on the search path.
    bool findProgram(std::string_view name, std::string& path);
    void runProgram(std::string_view name, std::string_view upperName);
    void showCouldNotBeFound(std::string_view upperName, uint16_t code);
    void waitForAnyKey();
    void showText(std::string_view text);
    void emptyTail();

    Dos& dos_;
    Bios& bios_;
    UserMemory& um_;
    const StartupState& startupState_;
    Startup& startup_;
    Screen& screen_;
    ScreenSave& screenSave_;
    SerialDriver& serial_;
    Video& video_;
    TerminalModes& modes_;
    TekTerminal& graphics_;
};

}  // namespace orvex
