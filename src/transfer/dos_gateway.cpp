// The DOS gateway: the command interpreter on the user's console, with the serial handler left
// in place so that what the host sends meanwhile waits in the receive ring.
#include <algorithm>
#include <string>
#include <vector>

#include "core/pcapi.h"
#include "core/startup.h"
#include "serial/serial_driver.h"
#include "transfer/external_programs.h"
#include "vt/terminal_modes.h"

namespace orvex {

namespace {
constexpr uint8_t cr = 0x0D;
// The host text gives the interpreter at most its length byte and 66 more bytes.
constexpr size_t gatewayTailBytes = 67;
}  // namespace

void ExternalPrograms::dosGateway(bool pause) {
    const Saved saved = handOverScreen();
    std::vector<uint8_t> tail{0, cr};
    if (modes_.hostTextReady) {
        const auto* from = modes_.HostTextBuffer.data() + 1;
        tail.assign(from, from + gatewayTailBytes);
        // A line longer than what is passed keeps what fits, ended by its CR, so that the
        // interpreter never reads past the bytes it was given.
        const size_t room = gatewayTailBytes - 2;
        if (tail[0] > room) {
            tail[0] = static_cast<uint8_t>(room);
            tail[room + 1] = cr;
        }
        tail.resize(tail[0] + 2u);
        modes_.hostTextReady = false;
    } else {
        showText("DOS Gateway -- type \"exit\" to return to ORVEX Communications.\r\n");
    }
    // The handler stays: the port goes on receiving into the ring while the interpreter runs.
    const DosResult<int> ran = dos_.exec(startupState_.shellPath, tail);
    if (!ran.ok()) {
        modes_.lastStatusCode = static_cast<uint8_t>(ran.error);
        showCouldNotBeFound("COMMAND", ran.error);
    } else {
        const uint16_t code = dos_.childReturnCode();
        modes_.lastStatusCode = static_cast<uint8_t>(100 + (code & 0xFF));
        modes_.lastStatusDetail = static_cast<uint8_t>(code >> 8);
    }
    if (pause) waitForAnyKey();
    serial_.removeSerialHandler();
    serial_.installSerialHandler();
    takeBackScreen(saved);
}

}  // namespace orvex
