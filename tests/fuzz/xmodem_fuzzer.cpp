// The XMODEM receiver against a hostile sender: the host starts a receive through its private
// escapes, and whatever the input holds arrives as the sender's bytes, a packet's worth each
// time the receiver asks or acknowledges, with the receiver's time-outs on the virtual clock. The
// first byte chooses the receive and the line:
//   bits 0-1: the mode letter (x checksum, c CRC, i checksum trimmed at CTRL-Z; 3 reads as c)
//   bit 2: XON/XOFF flow control; bit 3: a 7-bit even-parity line; bit 4: VMS host
// Besides crashes and hangs, a file larger than the blocks the input could hold, or one
// that is not whole blocks when nothing trims them, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/user_memory.h"
#include "fuzz/fuzz_host.h"
#include "support/params_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static orvex::fuzz::DriveC drive;
    const uint8_t header = size > 0 ? data[0] : 0;
    const char letter = "xcic"[header & 3];
    const orvex::UserMemory um = orvex::test::userMemoryWith([&](orvex::UserMemory& u) {
        u.privateEscapes = orvex::PrivateEscapes::enabled;
        u.flowControl = (header & 4) ? orvex::FlowControl::xonXoff : orvex::FlowControl::none;
        if (header & 8) u.lineSettings = 0xBA;
        u.operatingSystem =
            (header & 16) ? orvex::OperatingSystem::vmsEdtEve : orvex::OperatingSystem::unixViEmacs;
    });
    std::string params(sizeof um, '\0');
    std::memcpy(params.data(), &um, sizeof um);
    drive.prepare({{"params.dat", params}});
    std::error_code ec;
    std::filesystem::remove(drive.root() / "got.bin", ec);

    const std::string sender(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0),
                             size > 0 ? size - 1 : 0);
    const std::string line = std::string("\x1b[?24hgot.bin=") + letter + "\r\x1b[?24l\x1b[?21h";
    orvex::fuzz::RunLimits limits;
    limits.tailMicros = 160'000'000;  // time for the error limit and the cancel's purges
    limits.stallMicros = 160'000'000;
    orvex::fuzz::failOnFindings(
        orvex::fuzz::runProgram(drive, {}, line, limits, {}, nullptr, {sender}));

    const auto stored = std::filesystem::file_size(drive.root() / "got.bin", ec);
    if (ec) return 0;
    if (std::getenv("ORVEX_FUZZ_TRACE") != nullptr)
        std::fprintf(stderr, "stored %zu bytes\n", static_cast<std::size_t>(stored));
    const std::size_t blocksPossible = sender.size() / 132;
    if (stored > blocksPossible * 128 || (letter != 'i' && stored % 128 != 0)) {
        std::fprintf(stderr, "fuzz: %zu bytes stored from %zu bytes sent\n",
                     static_cast<std::size_t>(stored), sender.size());
        std::abort();
    }
    return 0;
}
