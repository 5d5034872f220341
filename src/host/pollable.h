// Something the real host waits on with poll(): a line's descriptor, the terminal's input.
#pragma once

#include <poll.h>

#include <cstddef>
#include <vector>

namespace orvex::host {

class Pollable {
  public:
    virtual ~Pollable() = default;
    // Appends the descriptors to wait on, with the events wanted now (POLLOUT only while
    // output is queued, so an idle host sleeps).
    virtual void addPollFds(std::vector<pollfd>& fds) = 0;
    // After poll(): the results for the descriptors this object added, in the same order.
    virtual void handlePoll(const pollfd* fds, std::size_t count) = 0;
};

}  // namespace orvex::host
