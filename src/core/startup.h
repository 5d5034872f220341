// Start-up and shutdown: machine checks, switches, environment, data directory, the exit path,
// the DOS critical-error handler and the search for external programs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/subsystems.h"
#include "pc/machine.h"

namespace orvex {

// The DOS exit codes of the program's ends. A start-up that cannot go on ends with a code of
// its own, so that whoever started the program can tell why (1 and 2 are the host's own:
// a script that failed, a setting refused before the program ran).
namespace ExitStatus {
inline constexpr uint8_t ended = 0;                 // shutdownProgram: the user or the host
inline constexpr uint8_t needsDos2 = 3;             // "ORVEX Requires DOS 2.0 or later."
inline constexpr uint8_t needs80Columns = 4;        // "ORVEX Requires an 80 Column Display."
inline constexpr uint8_t needsMonochromeStart = 5;  // "When using both monitors, ..."
inline constexpr uint8_t settingsUnusable = 6;      // params.dat could not be read or made
inline constexpr uint8_t oldSettings = 7;           // "Found old versions of PARAMS.DAT ..."
inline constexpr uint8_t directoryUnusable = 8;     // dialer.dat could not be read or made
inline constexpr uint8_t macrosUnusable = 9;        // macro.dat could not be read or made
}  // namespace ExitStatus

// What start-up found out about the machine and decided from the switches and the
// environment. The program owns it; start-up fills it, the video code keeps the text segment
// and the cursor shapes up to date when it switches adapters, and the others read it.
struct StartupState {
    uint8_t machineId = 0;
    uint8_t startVideoMode = 0;
    uint16_t dosVersion = 0;  // major in the low byte
    uint16_t equipmentWord = 0;
    uint8_t printerCount = 0;
    uint8_t serialPortCount = 0;
    uint8_t initialVideoType = 0;
    uint16_t blockCursorShape = 0x0007;
    uint16_t underlineCursorShape = 0x0607;
    uint16_t exitCursorShape = 0x0607;
    uint16_t textSegment = 0xB800;
    std::string shellPath = "command.com";
    std::string searchPath;
    std::string dataDirectory;
    bool startupBoxShown = false;
    // Whether the host may program keys and macros and start local functions through the
    // private escapes (ORVEX_HOST_PROGRAMMING=OFF in the environment refuses it).
    bool hostProgramming = true;
    // Pending switches and the two numbers of /d and /l (0 = not given).
    struct Switches {
        bool a = false, m = false, c = false, e = false, g = false, i = false, b = false, t = false,
             h = false;
        uint8_t dial = 0, load = 0;
    } switches;
};

class Startup {
  public:
    // Start-up is the program's top: it drives every subsystem once, in the order of its steps,
    // and fills the start-up state the others read.
    Startup(pc::Machine& machine, Dos& dos, Bios& bios, UserMemory& um, StartupState& state,
            Tones& tones, SerialDriver& serial, Screen& screen, StatusLine& statusLine,
            Video& video, KeyStrings& keyStrings, Settings& settings, ScrollBack& scrollBack,
            MacroKeys& macroKeys, MainLoop& mainLoop);

    // Start-up steps 1 to 28; enters the main loop and so never returns.
    [[noreturn]] void run();
    // Steps 22 to 28 again (ALT-R); never returns.
    [[noreturn]] void reinitialise();
    // The Ctrl-Break handler and the orderly end. Never returns.
    [[noreturn]] void shutdownProgram();
    // DOS critical-error handler: AH is the DOS error information; returns 1 (Retry).
    uint8_t criticalErrorHandler(uint8_t errorInfo, uint16_t errorCode);
    // The name itself if it exists, else the first directory of the list holding it.
    bool findProgram(const std::string& name, std::string& result, const std::string& list);

    // Steps 22 to 27 (everything before the main loop is entered); the main loop runs them
    // again for ALT-R, so that a reinitialisation does not nest one loop inside another.
    void prepareRunning(bool firstPass);

    // Opened, dialled and loaded from at start-up (set by DialingDirectory::install).
    DialingDirectory* dialer = nullptr;
    // The capture file, closed at the end (set by FileTransfer::install).
    Capture* capture = nullptr;
    // The graphics mode, reset and entered from the start-up steps (set by
    // TekTerminal::install).
    TekTerminal* graphics = nullptr;

    // Steps 4 and 8, public for the tests that drive them on their own.
    void parseSwitches(std::string_view tail);
    void scanEnvironment();

  private:
    [[noreturn]] void printAndEnd(std::string_view textWithDollar, uint8_t status);
    [[noreturn]] void earlyExit(uint8_t status);
    void readEquipment();
    void setShapes(uint16_t block, uint16_t underline, uint16_t exit, uint16_t segment);
    void applyDisplaySwitches();
    void registerHandlers();

    pc::Machine& machine_;
    Dos& dos_;
    Bios& bios_;
    UserMemory& um_;
    StartupState& state_;
    Tones& tones_;
    SerialDriver& serial_;
    Screen& screen_;
    StatusLine& statusLine_;
    Video& video_;
    KeyStrings& keyStrings_;
    Settings& settings_;
    ScrollBack& scrollBack_;
    MacroKeys& macroKeys_;
    MainLoop& mainLoop_;
    bool savedCtrlBreak_ = false;
    bool savedVerify_ = false;
    bool flagsSaved_ = false;
    bool egaFound_ = false;
    bool handlersRegistered_ = false;
    pc::FarPtr breakRoutine_{};
    pc::FarPtr criticalRoutine_{};
};

}  // namespace orvex
