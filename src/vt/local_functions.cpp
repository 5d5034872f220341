#include "vt/local_functions.h"

#include "core/tones.h"
#include "help/help_viewer.h"
#include "tek/tek_terminal.h"

namespace orvex {

LocalFunctions::LocalFunctions(Tones& tones, HelpViewer& help) : tones_(tones), help_(help) {}

// Each of these but the help belongs to a subsystem that is not built yet; until it is, the
// request is refused with the error beep.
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
    tones_.errorBeep();
}
void LocalFunctions::dosGateway(bool) {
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
