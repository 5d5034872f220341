// Driving real lines in tests: the shared poll pass, run until a condition holds or a bounded
// real time-out passes.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/line_spec.h"
#include "support/poll_once.h"

namespace orvex::host::testing {

using namespace std::chrono_literals;

using test::Peer;
using test::pollOnce;

// Pumps until done() holds or the time-out passes; returns done().
inline bool pumpUntil(std::initializer_list<OpenedLine*> lines, const std::function<bool()>& done,
                      std::vector<Peer>* peers = nullptr, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        pollOnce(lines, peers);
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
