// A small poll loop for driving real lines in tests, with a bounded real time-out.
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/line_spec.h"

namespace orvex::host::testing {

using namespace std::chrono_literals;

// What a test runs beside the lines: a fake peer's descriptor and what to do when it is ready.
struct Peer {
    int fd = -1;
    short events = POLLIN;
    std::function<void(short revents)> onReady;
};

// One pass of the host's loop: poll (at most waitMs), handlePoll, tick.
inline void pumpOnce(std::initializer_list<OpenedLine*> lines, std::vector<Peer>* peers = nullptr,
                     int waitMs = 10) {
    std::vector<pollfd> fds;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (OpenedLine* line : lines) {
        std::size_t first = fds.size();
        line->addPollFds(fds);
        ranges.emplace_back(first, fds.size() - first);
    }
    std::size_t peerFirst = fds.size();
    if (peers != nullptr)
        for (const Peer& p : *peers) fds.push_back(pollfd{p.fd, p.events, 0});
    ::poll(fds.data(), fds.size(), waitMs);
    std::size_t i = 0;
    for (OpenedLine* line : lines) {
        line->handlePoll(fds.data() + ranges[i].first, ranges[i].second);
        ++i;
    }
    if (peers != nullptr)
        for (std::size_t k = 0; k < peers->size(); ++k)
            if (fds[peerFirst + k].revents != 0 && (*peers)[k].onReady)
                (*peers)[k].onReady(fds[peerFirst + k].revents);
    for (OpenedLine* line : lines) line->tick();
}

// Pumps until done() holds or the time-out passes; returns done().
inline bool pumpUntil(std::initializer_list<OpenedLine*> lines, const std::function<bool()>& done,
                      std::vector<Peer>* peers = nullptr, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        pumpOnce(lines, peers);
    }
    return true;
}

// Everything the line holds for the UART now, appended to text.
inline void drain(Line& line, std::string& text) {
    while (auto b = line.receive()) text.push_back(static_cast<char>(b->value));
}

inline void send(Line& line, std::string_view bytes) {
    for (char c : bytes) line.transmit(static_cast<uint8_t>(c));
}

inline bool allOff(const ModemLines& m) {
    return m == ModemLines{};
}
inline bool carrierUp(const ModemLines& m) {
    return m.cts && m.dsr && m.dcd;
}

}  // namespace orvex::host::testing
