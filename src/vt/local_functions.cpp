#include "vt/local_functions.h"

#include "core/tones.h"
#include "help/help_viewer.h"
#include "tek/tek_terminal.h"
#include "transfer/external_programs.h"

namespace orvex {

LocalFunctions::LocalFunctions(Tones& tones, HelpViewer& help) : tones_(tones), help_(help) {}

// Capture, transmit and the change of directory belong to a subsystem that is not built yet;
// until it is, the request is refused with the error beep, as is a function whose subsystem
// has not been installed.
void LocalFunctions::captureToggle() {
    tones_.errorBeep();
}
void LocalFunctions::transmitFile() {
    tones_.errorBeep();
}
void LocalFunctions::changeDirectory() {
    tones_.errorBeep();
}
void LocalFunctions::runKermit() {
    if (externalPrograms)
        externalPrograms->runKermit();
    else
        tones_.errorBeep();
}
void LocalFunctions::dosGateway(bool waitForKey) {
    if (externalPrograms)
        externalPrograms->dosGateway(waitForKey);
    else
        tones_.errorBeep();
}
void LocalFunctions::emulatorHelp() {
    help_.showHelp(HelpContext::emulator);
}
void LocalFunctions::enterGraphicsMode() {
    if (graphics)
        graphics->enterGraphicsMode();
    else
        tones_.errorBeep();
}

}  // namespace orvex
