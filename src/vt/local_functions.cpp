#include "vt/local_functions.h"

#include "core/tones.h"
#include "help/help_viewer.h"
#include "tek/tek_terminal.h"
#include "transfer/external_programs.h"
#include "transfer/file_transfer.h"

namespace orvex {

LocalFunctions::LocalFunctions(Tones& tones, HelpViewer& help) : tones_(tones), help_(help) {}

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
