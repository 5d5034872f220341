#include "vt/local_functions.h"

#include "core/program.h"
#include "core/tones.h"
#include "help/help_viewer.h"
#include "transfer/external_programs.h"

namespace orvex {

LocalFunctions::LocalFunctions(Program& p) : p_(p) {}

// Capture, transmit, the change of directory and the graphics mode belong to subsystems that
// are not built yet; until they are, the request is refused with the error beep.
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
    p_.externalPrograms().runKermit();
}
void LocalFunctions::dosGateway(bool waitForKey) {
    p_.externalPrograms().dosGateway(waitForKey);
}
void LocalFunctions::emulatorHelp() {
    p_.helpViewer().showHelp(HelpContext::emulator);
}
void LocalFunctions::enterGraphicsMode() {
    p_.tones().errorBeep();
}

}  // namespace orvex
