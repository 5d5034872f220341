/*
 * Passes bytes through to the wrapped line and keeps count on the way, taking 0x13 as XOFF and
 * 0x11 as XON.
 */
#include "support/watched_line.h"

#include <algorithm>

#include "serial/serial_driver.h"

namespace orvex::test {

std::optional<host::ReceivedByte> WatchedLine::receive() {
    auto b = inner_->receive();
    if (b) {
        ++received;
        // While program is null only the byte count moves.
        if (program) maxRing = std::max<int>(maxRing, program->serial().ring.ringCount);
    }
    return b;
}

bool WatchedLine::transmit(uint8_t byte) {
    if (byte == 0x13) {
        ++xoffs;
        peerStopped = true;
    }
    if (byte == 0x11) {
        ++xons;
        peerStopped = false;
    }
    return inner_->transmit(byte);
}

}  // namespace orvex::test
