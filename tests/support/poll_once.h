// One pass of a host's poll loop over real lines, for tests and the soak that drive pseudo-
// terminals, devices and sockets: poll (at most waitMs), each line's handlePoll, each line's
// tick. Peers beside the lines (a fake device's other end) are polled in the same call.
#pragma once

#include <poll.h>

#include <functional>
#include <initializer_list>
#include <vector>

#include "host/line_spec.h"

namespace orvex::test {

// A descriptor a test watches beside the lines, and what to do when it is ready.
struct Peer {
    int fd = -1;
    short events = POLLIN;
    std::function<void(short revents)> onReady;
};

void pollOnce(std::initializer_list<host::OpenedLine*> lines, std::vector<Peer>* peers = nullptr,
              int waitMs = 10);

}  // namespace orvex::test
