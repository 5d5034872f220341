// Everything sent to a printer: the parallel printers through the BIOS printer service, a
// serial printer through the BIOS serial service, the status test, the VT print functions and
// the graphics hard copy.
#pragma once

#include <cstdint>

#include "core/subsystems.h"

namespace orvex {

class Printing {
  public:
    Printing(pc::Machine& machine, Dos& dos, Bios& bios, UserMemory& um, TerminalModes& modes,
             const StartupState& state, Screen& screen, StatusLine& statusLine,
             SerialDriver& serial, Tones& tones);

    // Sends a byte (send) or reads the status of the printer that "Line Printer" selects.
    uint8_t printerIo(bool send, uint8_t byte = 0);
    // Prints one screen row: its characters as the display holds them, then LF and CR.
    // Returns 0, or the failing status masked with 29h.
    uint8_t printLine(uint8_t row);

    // The VT print functions, as the host's sequences and the keys start them.
    void printScreen();
    void printCursorLine();
    void autoPrintOn();
    void autoPrintOff();
    void toggleAutoPrint();  // CTRL-F6 and CTRL-PrtSc
    void printerControllerOn();
    void printerControllerOff();
    void printHostText();  // the host text, each '_' as ESC
    void formFeedKey();    // ALT-P
    // CSI ? 15 n and ALT-Y: ESC [ ? 10 n, 11 n or 13 n.
    void printerStatusReport();
    // CSI ? 25 l: a form feed when the printer is ready, else its status is recorded.
    void privateFormFeed();

    // The printer controller's output: a received byte (or a passed-on sequence's byte).
    void controllerOutput(uint8_t c);
    // Auto print's echo of a character that reaches the character output.
    void autoPrintEcho(uint8_t c);

    // The graphics hard copy (ESC ETB, CTRL-F5 in graphics, page-full autoprint).
    void makeCopy();
    void herculesHardCopy();

  private:
    // A parallel printer is counted in the equipment word (also needed for a serial one).
    bool installed() const;
    // The status test: 0 when ready, else the failure bits of the status.
    uint8_t notReady();
    // The failure goes to lastStatusCode for the host's status report.
    void recordFailure(uint8_t status, bool beep);

    pc::Machine& machine_;
    Dos& dos_;
    Bios& bios_;
    UserMemory& um_;
    TerminalModes& modes_;
    const StartupState& state_;
    Screen& screen_;
    StatusLine& statusLine_;
    SerialDriver& serial_;
    Tones& tones_;
};

}  // namespace orvex
