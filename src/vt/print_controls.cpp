#include "vt/print_controls.h"

#include "core/startup.h"
#include "core/tones.h"
#include "display/printer.h"
#include "vt/parser.h"
#include "vt/terminal_modes.h"

namespace orvex {

namespace {

constexpr uint8_t failureBits = 0x29;

template <void (Printing::*action)()>
void vt52Print(Printing& printing, const Sequence&) {
    (printing.*action)();
}

}  // namespace

PrintControls::PrintControls(const StartupState& state, TerminalModes& modes, Printing& printing,
                             Tones& tones)
    : state_(state), modes_(modes), printing_(printing), tones_(tones) {}

// CSI n i (MC) and CSI ? n i. Without a printer the sequence does nothing; a printer that is
// not ready is reported and nothing else happens, whatever the parameter asked for.
void PrintControls::mediaCopy(const Sequence& s) {
    if (state_.printerCount == 0) return;
    Printing& printing = printing_;
    if (const auto status = static_cast<uint8_t>(printing.printerIo(false) & failureBits)) {
        modes_.lastStatusCode = status;
        tones_.errorBeep();
        return;
    }
    const uint8_t n = s.param(0);
    switch (s.firstIntermediate()) {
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

void PrintControls::install(Parser& parser) {
    parser.onCsi('i', *this, [](PrintControls& p, const Sequence& s) { p.mediaCopy(s); });
    // VT52: the same actions without the status test first.
    Printing& printing = printing_;
    parser.onVt52Escape('V', printing, &vt52Print<&Printing::printCursorLine>);
    parser.onVt52Escape('W', printing, &vt52Print<&Printing::printerControllerOn>);
    parser.onVt52Escape('X', printing, &vt52Print<&Printing::printerControllerOff>);
    parser.onVt52Escape(']', printing, &vt52Print<&Printing::printScreen>);
    parser.onVt52Escape('^', printing, &vt52Print<&Printing::autoPrintOn>);
    parser.onVt52Escape('_', printing, &vt52Print<&Printing::autoPrintOff>);
}

}  // namespace orvex
