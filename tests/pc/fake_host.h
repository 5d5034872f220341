// A small host for the chip and BIOS tests: a virtual clock that jumps to the idle deadline,
// scripted keys and lines, and a display that records what the machine shows and sounds.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "pc/host.h"
#include "pc/machine.h"

namespace orvex::test {

class FakeLine : public host::Line {
  public:
    // Bytes leave in the order they were fed, one per call, with the error flags queued with them;
    // an empty queue answers nullopt.
    std::optional<host::ReceivedByte> receive() override {
        if (incoming.empty()) return std::nullopt;
        const host::ReceivedByte b = incoming.front();
        incoming.pop_front();
        return b;
    }
    // A refused byte is not recorded, so the caller still has to offer it again and sent lists
    // just the bytes taken.
    bool transmit(uint8_t byte) override {
        if (!accept) return false;
        sent.push_back(static_cast<char>(byte));
        return true;
    }
    void configure(const host::LineSettings& s) override { configured.push_back(s); }
    void setBreak(bool on) override { breaks.push_back(on); }
    void setDtr(bool on) override { dtr = on; }
    void setRts(bool on) override { rts = on; }
    host::ModemLines modemLines() const override { return lines; }
    std::string describe() const override { return "fake line"; }

    void feed(const std::string& bytes) {
        for (char c : bytes) incoming.push_back({static_cast<uint8_t>(c)});
    }

    std::deque<host::ReceivedByte> incoming;
    std::string sent;
    bool accept = true;
    std::vector<host::LineSettings> configured;
    std::vector<bool> breaks;
    bool dtr = false, rts = false;
    host::ModemLines lines{};
};

class FakePrinter : public host::Printer {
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

// One object plays the host and its clock, keyboard and display, so a test scripts and inspects
// them all through plain fields.
class FakeHost : public host::Host,
                 public host::Clock,
                 public host::Keyboard,
                 public host::Display {
  public:
    host::Clock& clock() override { return *this; }
    host::Keyboard& keyboard() override { return *this; }
    host::Display& display() override { return *this; }
    host::Line* line(int n) override { return lines[static_cast<std::size_t>(n)]; }
    host::Printer* printer(int n) override { return printers[static_cast<std::size_t>(n)]; }
    void pump() override { ++pumps; }
    // Waiting costs nothing: the clock jumps to the deadline. A run that only waits ends.
    void idle(uint64_t deadlineMicros) override {
        idleDeadlines.push_back(deadlineMicros);
        // The maximum keeps the clock from running back when the deadline has already passed: at
        // 5,000,000 a deadline of 4,900,000 changes nothing.
        now = std::max(now, deadlineMicros);
        // Called after the deadline is recorded and the clock moved, so a hook can count the
        // waits, for instance to queue a key at the third.
        if (onIdle) onIdle();
        // The 2001st wait stops the run, which ends a program that would otherwise wait for ever.
        if (idleDeadlines.size() > 2000) throw host::RunStopped{};
    }
    bool endRequested() override { return end; }

    uint64_t monotonicMicros() override { return now; }
    host::LocalTime localTime() override { return time; }

    std::optional<host::KeyStroke> nextKey() override {
        if (keys.empty()) return std::nullopt;
        const host::KeyStroke k{keys.front()};
        keys.pop_front();
        return k;
    }
    uint8_t shiftState() override { return shift; }

    void present(const host::VideoView& v) override {
        ++presents;
        lastKind = v.kind;
    }
    void speaker(uint32_t hz) override { tones.push_back(hz); }

    uint64_t now = 5'000'000;
    // Waiting moves now but not this: the wall clock stands still until a test sets it.
    host::LocalTime time{2026, 12, 20, 0, 12, 0, 0, 0};
    std::deque<uint16_t> keys;
    uint8_t shift = 0;
    bool end = false;
    // Plain pointers that the host does not delete: a test must keep its lines and printers alive
    // as long as a machine uses them.
    std::array<host::Line*, 6> lines{};
    std::array<host::Printer*, 4> printers{};
    std::vector<uint64_t> idleDeadlines;
    std::function<void()> onIdle;
    std::vector<uint32_t> tones;
    int pumps = 0;
    int presents = 0;
    host::VideoView::Kind lastKind = host::VideoView::Kind::text;
};

// Runs a test body as the program on a fresh machine.
class MachineTest : public ::testing::Test {
  protected:
    // The machine is new on each call but the host is not, so keys, tones and the clock carry over
    // within a test. Changes to config belong before the call.
    void inProgram(const std::function<void(pc::Machine&)>& body) {
        pc::Machine m(config, host);
        m.run([&] { body(m); });
    }
    static pc::Regs call(pc::Machine& m, uint8_t n, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0,
                         uint16_t dx = 0) {
        pc::Regs r;
        r.ax = ax;
        r.bx = bx;
        r.cx = cx;
        r.dx = dx;
        m.interrupt(n, r);
        return r;
    }

    pc::MachineConfig config;
    FakeHost host;
};

}  // namespace orvex::test
