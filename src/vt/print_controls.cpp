#include "vt/print_controls.h"

#include "core/program.h"
#include "core/startup.h"
#include "core/tones.h"
#include "display/printer.h"
#include "vt/parser.h"
#include "vt/terminal_modes.h"

namespace orvex {

namespace {

constexpr uint8_t failureBits = 0x29;

// CSI n i (MC) and CSI ? n i. Without a printer the sequence does nothing; a printer that is
// not ready is reported and nothing else happens, whatever the parameter asked for.
void mediaCopy(Program& p) {
    if (p.startup().printerCount == 0) return;
    Printing& printing = p.printing();
    if (const auto status = static_cast<uint8_t>(printing.printerIo(false) & failureBits)) {
        p.modes().lastStatusCode = status;
        p.tones().errorBeep();
        return;
    }
    const Parser& parser = p.parser();
    const uint8_t n = parser.ParamList[0];
    switch (parser.firstIntermediate()) {
        case 0:
            if (n == 0) printing.printScreen();
            if (n == 4) printing.printerControllerOff();
            if (n == 5) printing.printerControllerOn();
            break;
        case '?':
            if (n == 1) printing.printCursorLine();
            if (n == 3) printing.printHostText();
            if (n == 4) printing.autoPrintOff();
            if (n == 5) printing.autoPrintOn();
            break;
        default:
            break;  // no media copy has another private marker
    }
}

template <void (Printing::*action)()>
void vt52Print(Program& p) {
    (p.printing().*action)();
}

}  // namespace

PrintControls::PrintControls(Program& p) : p_(p) {}

void PrintControls::install(Parser& parser) {
    parser.CsiFinalTable['i' - 0x40] = &mediaCopy;
    // VT52: the same actions without the status test first.
    parser.Vt52EscapeTable['V' - 0x30] = &vt52Print<&Printing::printCursorLine>;
    parser.Vt52EscapeTable['W' - 0x30] = &vt52Print<&Printing::printerControllerOn>;
    parser.Vt52EscapeTable['X' - 0x30] = &vt52Print<&Printing::printerControllerOff>;
    parser.Vt52EscapeTable[']' - 0x30] = &vt52Print<&Printing::printScreen>;
    parser.Vt52EscapeTable['^' - 0x30] = &vt52Print<&Printing::autoPrintOn>;
    parser.Vt52EscapeTable['_' - 0x30] = &vt52Print<&Printing::autoPrintOff>;
}

}  // namespace orvex
