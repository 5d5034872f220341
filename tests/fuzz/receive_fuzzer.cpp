// The receive path: the first four bytes choose the settings and the display adapter, the rest
// arrives from the host on COM1. Every input boots a fresh program (boot costs no real time
// on the virtual clock), so no input can leave state behind for the next.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_host.h"
#include "fuzz/receive_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static orvex::fuzz::DriveC drive;
    orvex::fuzz::ReceiveSetup setup = orvex::fuzz::decodeReceiveSetup(data, size);
    drive.prepare({{"params.dat", setup.params}});
    orvex::fuzz::failOnFindings(orvex::fuzz::runProgram(drive, setup.machine, setup.stream));
    return 0;
}
