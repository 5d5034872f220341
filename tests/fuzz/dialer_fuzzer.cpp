// The dialer.dat loader and the dial path: the first byte chooses the entry that start-up
// selects and dials (/d), the rest is the whole file, of any length and content. A dialled
// entry's parameters meet applySettings and its dial string the command-string interpreter;
// the host's reset then recalls the entry's parameters once more.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_host.h"
#include "support/params_file.h"

namespace {
const std::string hostStream =
    "CONNECT 2400\r\nlogin: \x1b[1mbold\x1b[m\r\n\x1b"
    "c"
    "after reset\r\n";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static orvex::fuzz::DriveC drive;
    if (size == 0) return 0;
    const int entry = data[0] % 100;
    const std::string params = orvex::test::paramsBytes(orvex::test::userMemoryWith(
        [&](orvex::UserMemory& um) { um.selectedEntry = static_cast<uint8_t>(entry); }));
    drive.prepare({{"params.dat", params},
                   {"dialer.dat", std::string(reinterpret_cast<const char*>(data + 1), size - 1)}});
    orvex::pc::MachineConfig config;
    config.commandTail = " /d" + std::to_string(entry + 1);
    orvex::fuzz::failOnFindings(orvex::fuzz::runProgram(drive, config, hostStream));
    return 0;
}
