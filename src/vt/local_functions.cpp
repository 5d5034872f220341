#include "vt/local_functions.h"

#include "core/program.h"
#include "core/tones.h"
#include "help/help_viewer.h"
#include "tek/tek_terminal.h"

namespace orvex {

LocalFunctions::LocalFunctions(Program& p) : p_(p) {}

// Each of these but the help belongs to a subsystem that is not built yet; until it is, the
// request is refused with the error beep.
void LocalFunctions::captureToggle() {
    p_.tones().errorBeep();
}
void LocalFunctions::transmitFile() {
    p_.tones().errorBeep();
}
void LocalFunctions::changeDirectory() {
    p_.tones().errorBeep();
}
void LocalFunctions::runKermit() {
    p_.tones().errorBeep();
}
void LocalFunctions::dosGateway(bool) {
    p_.tones().errorBeep();
}
void LocalFunctions::emulatorHelp() {
    p_.helpViewer().showHelp(HelpContext::emulator);
}
void LocalFunctions::enterGraphicsMode() {
    p_.tek().enterGraphicsMode();
}

}  // namespace orvex
