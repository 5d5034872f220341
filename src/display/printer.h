// Everything sent to a printer: the parallel printers through the BIOS printer service, a
// serial printer through the BIOS serial service, the status test, the VT print functions and
// the graphics hard copy.
#pragma once

#include <cstdint>

namespace orvex {

class Program;

class Printing {
  public:
    explicit Printing(Program& p);

    // Sends a byte (send) or reads the status of the printer that "Line Printer" selects.
    uint8_t printerIo(bool send, uint8_t byte = 0);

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
    Program& p_;
};

}  // namespace orvex
