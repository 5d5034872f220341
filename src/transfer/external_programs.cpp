/*
 * Runs Kermit or DSZ as a child program for a file transfer and restores the terminal afterwards.
 * transfer builds the command line in CommandTail, runs the program and empties the tail again.
 * runProgram places the child between handOverScreen and takeBackScreen, which belong together and
 * pass one Saved value, and keeps the serial handler out meanwhile. The outcome goes to
 * modes_.lastStatusCode: a DOS error if the program did not start, otherwise 100 plus its exit
 * code.
 */
#include "transfer/external_programs.h"

#include <algorithm>
#include <string>

#include "core/pcapi.h"
#include "core/startup.h"
#include "core/user_memory.h"
#include "display/screen_save.h"
#include "display/video.h"
#include "serial/serial_driver.h"
#include "tek/tek_terminal.h"
#include "transfer/transfer_console.h"
#include "vt/local_functions.h"
#include "vt/screen.h"
#include "vt/terminal_modes.h"

namespace orvex {

namespace {

constexpr uint8_t cr = 0x0D;
constexpr uint8_t lf = 0x0A;
constexpr uint8_t plainAttr = 0x07;
// With the length byte in front and the CR behind, 126 characters fill the 128 bytes DOS has for a
// command tail.
constexpr size_t tailTextLimit = 126;

// The templates, exactly as the programs are given them; 'x' is the port digit.
std::string_view templateOf(ExternalTransfer kind) {
    switch (kind) {
        case ExternalTransfer::kermitReceive:
            return " set port x, rec  ";
        case ExternalTransfer::kermitSend:
            return " set port x, send ";
        case ExternalTransfer::zmodemReceive:
            return " port x  d rz -y ";
        case ExternalTransfer::zmodemSend:
            return " port x  d sz    ";
        case ExternalTransfer::ymodemReceive:
            return " port x  d rb -y ";
        case ExternalTransfer::ymodemSend:
            return " port x  d sb    ";
    }
    return "";
}

bool isKermit(ExternalTransfer kind) {
    return kind == ExternalTransfer::kermitReceive || kind == ExternalTransfer::kermitSend;
}

}  // namespace

ExternalPrograms::ExternalPrograms(Dos& dos, Bios& bios, UserMemory& um,
                                   const StartupState& startupState, Startup& startup,
                                   Screen& screen, ScreenSave& screenSave, SerialDriver& serial,
                                   Video& video, TerminalModes& modes, TekTerminal& graphics)
    : dos_(dos),
      bios_(bios),
      um_(um),
      startupState_(startupState),
      startup_(startup),
      screen_(screen),
      screenSave_(screenSave),
      serial_(serial),
      video_(video),
      modes_(modes),
      graphics_(graphics) {}

void ExternalPrograms::install(LocalFunctions& localFunctions) {
    localFunctions.externalPrograms = this;
}

// A name starting with "#" or "$" replaces the whole template: the rest is passed on as typed,
// without a port digit. Otherwise, with comPort 1, sending "fox.txt" by Kermit gives " set port 2,
// send fox.txt" and a length byte of 25.
void ExternalPrograms::buildTail(ExternalTransfer kind, std::string_view name) {
    std::string text;
    if (!name.empty() && (name.front() == '#' || name.front() == '$')) {
        text = name.substr(1);
    } else {
        text = templateOf(kind);
        // Done before the name is added, because every "x" in the text is replaced and those in a
        // file name must survive. comPort counts from 0, the digit from 1.
        std::replace(text.begin(), text.end(), 'x', static_cast<char>('1' + um_.comPort));
        text += name;
    }
    // The buffer holds 126 characters; a longer line is cut there.
    text.resize(std::min(text.size(), tailTextLimit));
    CommandTail[0] = static_cast<uint8_t>(text.size());
    std::copy(text.begin(), text.end(), CommandTail.begin() + 1);
    // The CR is not counted in the length byte. At the full 126 characters it sits at index 127
    // and the zero at 128.
    CommandTail[text.size() + 1] = cr;
    CommandTail[text.size() + 2] = 0;
}

void ExternalPrograms::emptyTail() {
    CommandTail[0] = 0;
    CommandTail[1] = cr;
    CommandTail[2] = 0;
}

void ExternalPrograms::transfer(ExternalTransfer kind, std::string_view name) {
    buildTail(kind, name);
    // The window's own saved screen comes back first, so that the program's hand-over saves
    // the terminal screen.
    if (transferWindow) transferWindow->closeTransferWindow();
    if (isKermit(kind))
        runKermit();
    else
        runDsz();
    emptyTail();
}

void ExternalPrograms::runKermit() {
    runProgram("kermit", "KERMIT");
}

void ExternalPrograms::runDsz() {
    runProgram("dsz", "DSZ");
}

bool ExternalPrograms::findProgram(std::string_view name, std::string& path) {
    for (const char* extension : {".com", ".exe"}) {
        const std::string file = std::string(name) + extension;
        if (startup_.findProgram(file, path, startupState_.dataDirectory)) return true;
        if (startup_.findProgram(file, path, startupState_.searchPath)) return true;
    }
    return false;
}

ExternalPrograms::Saved ExternalPrograms::handOverScreen() {
    modes_.lastStatusCode = 0;
    Saved saved;
    saved.graphics = um_.emulationMode == EmulationMode::graphics;
    // Graphics is left first, so that the cursor and the screen saved below are those of the text
    // mode. The flag is kept in saved because takeBackScreen needs the mode as it was before.
    if (saved.graphics) graphics_.leaveGraphicsMode();
    const Screen::Position at = screen_.getCursor();
    saved.cursorRow = at.row;
    saved.cursorColumn = at.column;
    screenSave_.saveTextScreen();
    saved.normalAttr = um_.normalAttr;
    saved.screenBackground = um_.screenBackground;
    um_.screenBackground = ScreenBackground::dark;
    // Changed only after the user's values are in saved; the child then starts on plain colours.
    um_.normalAttr = plainAttr;
    // A scroll by 0 lines makes the BIOS blank the whole window, here rows 0 to 24 over the full
    // width.
    bios_.scrollUp(0, 0, 0, 24, static_cast<uint8_t>(screen_.model.screenWidth - 1), plainAttr);
    screen_.setCursor(screen_.model.topMargin, 0);
    return saved;
}

// Undoes handOverScreen. The text screen and cursor come back before graphics is entered again,
// since entering it saves the text cursor for its own return.
void ExternalPrograms::takeBackScreen(const Saved& saved) {
    um_.normalAttr = saved.normalAttr;
    um_.screenBackground = saved.screenBackground;
    screenSave_.restoreTextScreen();
    screen_.setCursor(saved.cursorRow, saved.cursorColumn);
    video_.setCursorShape();
    // The graphics parser then goes on where it was.
    if (saved.graphics) graphics_.enterGraphicsMode();
}

void ExternalPrograms::runProgram(std::string_view name, std::string_view upperName) {
    const Saved saved = handOverScreen();
    // The child owns the port: no handler of ours reads it meanwhile.
    serial_.removeSerialHandler();
    std::string path;
    // Error 2 is the DOS code for a file not found; it stands when the search fails and exec is
    // skipped.
    DosResult<int> ran{2, 0};
    if (findProgram(name, path)) ran = dos_.exec(path, tail());
    if (!ran.ok()) {
        modes_.lastStatusCode = static_cast<uint8_t>(ran.error);
        showCouldNotBeFound(upperName, ran.error);
    } else {
        // DOS gives the exit code in the low byte and the way the program ended in the high byte,
        // 0 being a normal end. Exit code 3 is stored as 103, apart from the small DOS error
        // numbers.
        const uint16_t code = dos_.childReturnCode();
        const auto exitCode = static_cast<uint8_t>(code & 0xFF);
        const auto termination = static_cast<uint8_t>(code >> 8);
        modes_.lastStatusCode = static_cast<uint8_t>(100 + exitCode);
        modes_.lastStatusDetail = termination;
        // After a failure the child's last output stays up until a key is pressed; takeBackScreen
        // would wipe it at once.
        if (exitCode != 0 || termination != 0) waitForAnyKey();
    }
    // Reached whether or not the program ran, so the port gets its handler back in both cases.
    serial_.installSerialHandler();
    takeBackScreen(saved);
}

void ExternalPrograms::showCouldNotBeFound(std::string_view upperName, uint16_t code) {
    // Two digits: 0-9 as "0" and the digit, 10-19 as "1" and the units digit.
    std::string text = "File " + std::string(upperName) + ".COM could not be found. Error ";
    // Code 2 is shown as "02" and 15 as "15"; of a larger code only the last two digits appear.
    text += static_cast<char>('0' + (code / 10) % 10);
    text += static_cast<char>('0' + code % 10);
    text += '.';
    screen_.showStatusMessage(text);
}

void ExternalPrograms::showText(std::string_view text) {
    for (char c : text) screen_.displayChar(static_cast<uint8_t>(c));
}

void ExternalPrograms::waitForAnyKey() {
    showText("\r\nPress any key to return to ORVEX....");
    (void)bios_.readKey();
}

}  // namespace orvex
