// The chip and BIOS tests: a test body runs as the program on a fresh machine, on the test's
// own thread, with the test host's clock jumping to each deadline of a wait.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "pc/machine.h"
#include "support/virtual_host.h"

namespace orvex::test {

class MachineTest : public ::testing::Test {
  protected:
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
    // A body that only waits ends after 2000 waits.
    AdvanceClock waits{2000};
    VirtualHost host{waits, 5'000'000};
};

}  // namespace orvex::test
