// A real line watched from the test's side, for the runs that drive the program through a
// pseudo-terminal: the bytes the UART took, the highest fill of the program's receive ring
// as each byte arrived, and the XON and XOFF the program sent.
#pragma once

#include <cstdint>
#include <optional>

#include "core/program.h"
#include "host/line_spec.h"

namespace orvex::test {

class WatchedLine : public host::WrappedLine {
  public:
    using host::WrappedLine::WrappedLine;
    std::optional<host::ReceivedByte> receive() override;
    bool transmit(uint8_t byte) override;

    Program* program = nullptr;  // set while the program runs
    uint64_t received = 0;
    // The ring holds every byte stored so far minus those consumed: its count before each
    // new byte is stored.
    int maxRing = 0;
    uint64_t xoffs = 0, xons = 0;
    // An XOFF not yet followed by an XON. (The program also sends an XON of its own now and
    // then, when the host may be waiting for one, so the two counts need not match.)
    bool peerStopped = false;
};

}  // namespace orvex::test
