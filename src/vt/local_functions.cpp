#include "vt/local_functions.h"

#include "core/program.h"
#include "core/tones.h"
#include "help/help_viewer.h"
#include "transfer/file_transfer.h"

namespace orvex {

LocalFunctions::LocalFunctions(Program& p) : p_(p) {}

void LocalFunctions::captureToggle() {
    fileTransfer->capture().receiveCommand();
}
void LocalFunctions::transmitFile() {
    fileTransfer->transmit().transmitCommand();
}
void LocalFunctions::changeDirectory() {
    fileTransfer->console().changeDirectoryCommand();
}
// Those below belong to subsystems that are not built yet; until they are, the request is
// refused with the error beep.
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
    p_.tones().errorBeep();
}

}  // namespace orvex
