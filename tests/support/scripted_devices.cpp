/*
 * Plays the far end of a serial line from a queue: fed bytes leave through receive() or through
 * heldBytes() and takeHeld(), and both ways advance the same consumed count.
 */
#include "support/scripted_devices.h"

namespace orvex::test {

std::optional<host::ReceivedByte> ScriptedLine::receive() {
    if (incoming.empty()) return std::nullopt;
    const host::ReceivedByte b = incoming.front();
    incoming.pop_front();
    ++consumed;
    return b;
}

std::span<const uint8_t> ScriptedLine::heldBytes() {
    held_.clear();
    // A few at a time, as a real line holds them.
    for (const host::ReceivedByte& b : incoming) {
        // A byte with an error flag ends the span, since plain values cannot carry the flag;
        // receive() still delivers it.
        if (b.parityError || b.framingError || b.overrun || held_.size() == 256) break;
        held_.push_back(b.value);
    }
    return held_;
}

// n must not exceed the queued bytes: pop_front on an empty deque is undefined.
void ScriptedLine::takeHeld(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        incoming.pop_front();
        ++consumed;
    }
}

bool ScriptedLine::transmit(uint8_t byte) {
    if (!acceptOutput) return false;
    sent.push_back(static_cast<char>(byte));
    record(Event::byte, byte);
    if (answer) answer(byte);
    return true;
}

void ScriptedLine::feed(const std::string& bytes) {
    for (char c : bytes) incoming.push_back(host::ReceivedByte{static_cast<uint8_t>(c)});
}

void ScriptedLine::feedWithError(uint8_t value, bool parity, bool framing) {
    incoming.push_back(host::ReceivedByte{value, parity, framing, false});
}

// Repeated calls count once: on, on, off, on gives 2.
int ScriptedLine::breakCount() const {
    int count = 0;
    bool on = false;
    for (bool b : breaks) {
        if (b && !on) ++count;
        on = b;
    }
    return count;
}

}  // namespace orvex::test
