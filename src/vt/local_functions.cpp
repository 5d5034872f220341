#include "vt/local_functions.h"

#include "core/tones.h"

namespace orvex {

LocalFunctions::LocalFunctions(Tones& tones) : tones_(tones) {}

// Each of these belongs to a subsystem that is not built yet; until it is, the request is
// refused with the error beep.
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
    tones_.errorBeep();
}
void LocalFunctions::enterGraphicsMode() {
    tones_.errorBeep();
}

}  // namespace orvex
