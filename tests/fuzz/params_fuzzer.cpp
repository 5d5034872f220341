// The params.dat loader: the input is the whole file, of any length and content. The program
// boots with it and, if it gets as far as the main loop, shows a short stream of text and
// sequences, so that settings no SETUP screen would allow meet the code that reads them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_host.h"

namespace {
const std::string hostStream =
    "Login: user\r\n\tTabbed\tline\r\n"
    "\x1b[1;7mBold reverse\x1b[m \x1b[5;10HCUP \x1b[2K\x1b[24;80Hcorner\r\n"
    "\x1b(0lqk\x1b(B \x1b[?6h\x1b[1;1H\x1b[?6l\x1bM\x1b[L\x1b[P\x1b[@\x1b[r\x1b[3g\x1bH"
    "\x1b[c\x1b[5n\x1b[6n\x05\x07\x0e\x0f\x1b[0i\x1b[?5h\x1b[?3h\x1b[?3l\x1b"
    "c"
    "\x1b<\x1b[?2l\x1bY  \x1b"
    "A\x1b<";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static orvex::fuzz::DriveC drive;
    drive.prepare({{"params.dat", std::string(reinterpret_cast<const char*>(data), size)}});
    orvex::fuzz::failOnFindings(
        orvex::fuzz::runProgram(drive, orvex::pc::MachineConfig{}, hostStream));
    return 0;
}
