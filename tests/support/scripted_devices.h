// A scripted serial line and a scripted printer: what a test's peer and printer would be. The
// line hands out the bytes fed to it and records everything the UART did to it; the printer
// keeps what it was sent. Every virtual host in the tests plugs these in.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pc/host.h"

namespace orvex::test {

class ScriptedLine : public host::Line {
  public:
    std::optional<host::ReceivedByte> receive() override;
    // The plain bytes at the front of what was fed (up to the first with an error), so that
    // every test's line also offers them the way a real line does.
    std::span<const uint8_t> heldBytes() override;
    void takeHeld(std::size_t n) override;
    bool transmit(uint8_t byte) override;
    void configure(const host::LineSettings& s) override { configured.push_back(s); }
    void setBreak(bool on) override {
        breaks.push_back(on);
        record(on ? Event::breakOn : Event::breakOff, 0);
    }
    void setDtr(bool on) override {
        dtr = on;
        record(on ? Event::dtrOn : Event::dtrOff, 0);
    }
    void setRts(bool on) override { rts = on; }
    host::ModemLines modemLines() const override { return lines; }
    std::string describe() const override { return "scripted line"; }

    // Bytes the peer sends, in order.
    void feed(const std::string& bytes);
    void feedWithError(uint8_t value, bool parity, bool framing);
    bool pending() const { return !incoming.empty(); }

    // The settings the UART last configured ({} while it never did).
    host::LineSettings settings() const {
        return configured.empty() ? host::LineSettings{} : configured.back();
    }
    int configureCount() const { return static_cast<int>(configured.size()); }
    bool breakOn() const { return !breaks.empty() && breaks.back(); }
    // Breaks started: each change from off to on.
    int breakCount() const;

    std::deque<host::ReceivedByte> incoming;
    uint64_t consumed = 0;     // bytes the UART has taken
    std::string sent;          // every byte the program transmitted
    bool acceptOutput = true;  // false: the line refuses output (THRE never returns)
    // A peer that answers: given each byte the program transmits, it may feed() replies.
    std::function<void(uint8_t)> answer;
    std::vector<host::LineSettings> configured;
    std::vector<bool> breaks;  // every setBreak, in order
    bool dtr = false, rts = false;
    host::ModemLines lines{};  // all off: no peer yet

    // What the UART did to the line, in order: each byte sent, each break and DTR change, at
    // the virtual time of `clock` (microseconds; 0 while no clock is attached).
    struct Event {
        enum Kind : uint8_t { byte, breakOn, breakOff, dtrOn, dtrOff } kind;
        uint8_t value;
        uint64_t micros;
    };
    std::vector<Event> events;
    const uint64_t* clock = nullptr;

  private:
    std::vector<uint8_t> held_;  // heldBytes() as last offered
    void record(Event::Kind kind, uint8_t value) {
        events.push_back({kind, value, clock ? *clock : 0});
    }
};

// A peer that is there and ready: CTS, DSR and DCD on.
inline constexpr host::ModemLines peerReady{true, true, false, true};

class ScriptedPrinter : public host::Printer {
  public:
    bool write(uint8_t byte) override {
        if (!online) return false;
        out.push_back(static_cast<char>(byte));
        return true;
    }
    bool ready() const override { return online; }
    std::string out;
    bool online = true;
};

}  // namespace orvex::test
