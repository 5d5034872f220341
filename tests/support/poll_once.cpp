/*
 * Gathers the descriptors of lines and peers into one array, polls them once, then hands each
 * owner its own slice of the results.
 */
#include "support/poll_once.h"

#include <utility>

namespace orvex::test {

void pollOnce(std::initializer_list<host::OpenedLine*> lines, std::vector<Peer>* peers,
              int waitMs) {
    std::vector<pollfd> fds;
    // Offsets and counts rather than pointers, because fds may reallocate as later lines append;
    // lines adding 2 and 1 entries get the ranges (0, 2) and (2, 1).
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (host::OpenedLine* line : lines) {
        const std::size_t first = fds.size();
        line->addPollFds(fds);
        ranges.emplace_back(first, fds.size() - first);
    }
    const std::size_t peerFirst = fds.size();
    if (peers != nullptr)
        for (const Peer& p : *peers) fds.push_back(pollfd{p.fd, p.events, 0});
    ::poll(fds.data(), fds.size(), waitMs);
    std::size_t i = 0;
    for (host::OpenedLine* line : lines) {
        line->handlePoll(fds.data() + ranges[i].first, ranges[i].second);
        ++i;
    }
    if (peers != nullptr)
        for (std::size_t k = 0; k < peers->size(); ++k)
            if (fds[peerFirst + k].revents != 0 && (*peers)[k].onReady)
                (*peers)[k].onReady(fds[peerFirst + k].revents);
    for (host::OpenedLine* line : lines) line->tick();
}

}  // namespace orvex::test
