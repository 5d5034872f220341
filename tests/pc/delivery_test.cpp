// When the machine delivers interrupts, raises the break interrupts and waits for the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "machine_fixture.h"

namespace orvex::pc {
namespace {

using test::ScriptedLine;

class Delivery : public test::MachineTest {
  protected:
    Delivery() { host.lines[0] = &line; }

    // A receive handler for COM1 as a PC program writes it: one byte per interrupt, EOI.
    void installReceiver(Machine& m, bool readsData = true, bool sendsEoi = true) {
        const FarPtr h = m.registerRoutine([this, &m, readsData, sendsEoi] {
            ++calls;
            const uint8_t id = m.in(0x3FA);
            if (id == 0x04 && readsData) got.push_back(static_cast<char>(m.in(0x3F8)));
            if (sendsEoi) m.out(0x20, 0x20);
        });
        m.setVectorDirect(0x0C, h);
        m.out(0x3F9, 0x01);  // received-data interrupts
        m.out(0x3FC, 0x0B);  // DTR, RTS, OUT2
    }
    static void unmaskIrq4(Machine& m) { m.out(0x21, m.in(0x21) & 0xEF); }

    ScriptedLine line;
    std::string got;
    int calls = 0;
};

TEST_F(Delivery, SerialInterruptWaitsForTheInterruptFlagAndTheMask) {
    inProgram([&](Machine& m) {
        line.feed("a");
        installReceiver(m);
        EXPECT_EQ(calls, 0);  // masked at the controller
        m.cli();
        unmaskIrq4(m);
        m.in(0x3FD);
        EXPECT_EQ(calls, 0);  // interrupts disabled
        m.sti();
        EXPECT_EQ(got, "a");
        EXPECT_TRUE(m.interruptsEnabled());  // the handler's return restored IF
    });
}

// With interrupts off (as in a handler) the identification and line-status reads clear what
// they clear, with the machine's shortcuts and without: a transmitter-empty interrupt goes
// with the read that reports it, a latched error with the line-status read that shows it.
TEST_F(Delivery, IdentificationAndLineStatusReadsClearWhatTheyReport) {
    for (const bool fast : {true, false}) {
        config.fastPaths = fast;
        std::vector<int> reads;
        inProgram([&](Machine& m) {
            m.cli();
            m.out(0x3FC, 0x08);  // OUT2 alone: nothing is taken from the line yet
            m.out(0x3F9, 0x0F);  // every interrupt
            for (int i = 0; i < 8; ++i) m.in(0x3FD);
            for (int i = 0; i < 2; ++i) reads.push_back(m.in(0x3FA));
            m.out(0x3FC, 0x09);  // DTR, OUT2
            line.incoming.push_back({'z', true, false, false});
            for (int i = 0; i < 1000 && m.in(0x3FA) == 0x01; ++i) {
            }
            for (const int port : {0x3FA, 0x3FD, 0x3FD, 0x3FA, 0x3F8, 0x3FA})
                reads.push_back(m.in(static_cast<uint16_t>(port)));
            m.sti();
        });
        EXPECT_EQ(reads, (std::vector<int>{0x02, 0x01, 0x06, 0x65, 0x61, 0x04, 'z', 0x01}))
            << "shortcuts " << fast;
    }
}

TEST_F(Delivery, EachByteIsDeliveredOnceAndLaterBytesFollowAsTheyArrive) {
    inProgram([&](Machine& m) {
        line.feed("hello");
        installReceiver(m);
        unmaskIrq4(m);
        for (int i = 0; i < 20 && got.size() < 5; ++i) m.releaseTimeSlice();
        EXPECT_EQ(got, "hello");
        EXPECT_EQ(calls, 5);
        for (int i = 0; i < 300; ++i) m.in(0x3FD);
        EXPECT_EQ(calls, 5);
    });
}

TEST_F(Delivery, ReceivedBytesArePacedByTheProgramsProgress) {
    inProgram([&](Machine& m) {
        line.feed("abc");
        installReceiver(m);
        unmaskIrq4(m);
        EXPECT_EQ(got, "a");
        int accesses = 0;
        while (got.size() < 2 && accesses < 100) {
            m.in(0x3FD);
            ++accesses;
        }
        // Enough delivery points for the program to have dealt with the byte before.
        EXPECT_GE(accesses, 20);
        EXPECT_LE(accesses, 32);
        m.releaseTimeSlice();  // an idle program gets the next byte at once
        EXPECT_EQ(got, "abc");
        EXPECT_TRUE(host.idleDeadlines.empty());
    });
}

TEST_F(Delivery, AnIdleProgramTakesWhatWaitsInOneBoundedBurstThenIsPacedAgain) {
    inProgram([&](Machine& m) {
        line.feed(std::string(500, 'x'));
        installReceiver(m);
        unmaskIrq4(m);
        ASSERT_EQ(got.size(), 1u);
        m.releaseTimeSlice();
        const std::size_t afterWait = got.size();
        EXPECT_GT(afterWait, 16u);   // many bytes for one wait, not one
        EXPECT_LT(afterWait, 200u);  // but far from what would flood a receive ring
        EXPECT_TRUE(host.idleDeadlines.empty());
        // Back at work, the burst is over: the next byte waits for the program's progress.
        for (int i = 0; i < 10; ++i) m.in(0x3FD);
        EXPECT_EQ(got.size(), afterWait);
    });
}

TEST_F(Delivery, AProgramReadingTheClockGetsTheNextByteAtOnce) {
    inProgram([&](Machine& m) {
        line.feed("ab");
        installReceiver(m);
        unmaskIrq4(m);
        EXPECT_EQ(got, "a");
        m.in(0x3FD);
        EXPECT_EQ(got, "a");  // busy: the next byte waits its turn
        Regs r;
        r.ah = 0x00;  // read the tick count, as a program waiting for something does
        m.interrupt(0x1A, r);
        m.in(0x3FD);
        EXPECT_EQ(got, "ab");
    });
}

TEST_F(Delivery, AHandlerThatLeavesTheConditionIsNotCalledAgain) {
    inProgram([&](Machine& m) {
        line.feed("x");
        installReceiver(m, /*readsData=*/false);
        unmaskIrq4(m);
        for (int i = 0; i < 300; ++i) m.in(0x21);
        m.releaseTimeSlice();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(m.in(0x3F8), 'x');  // the byte is still there for whoever reads it
    });
}

// A handler's vector replaced between two interrupts takes the next one, however it was
// replaced: through the table in memory, as a program that writes it itself does, or through
// the machine; and back to a routine it had before.
TEST_F(Delivery, TheNextInterruptGoesWhereTheVectorPointsNow) {
    for (const bool fast : {true, false}) {
        config.fastPaths = fast;
        got.clear();
        std::string other;
        inProgram([&](Machine& m) {
            installReceiver(m);
            const FarPtr first = m.vector(0x0C);
            const FarPtr second = m.registerRoutine([&] {
                if (m.in(0x3FA) == 0x04) other.push_back(static_cast<char>(m.in(0x3F8)));
                m.out(0x20, 0x20);
            });
            unmaskIrq4(m);
            struct Step {
                char byte;
                bool throughMemory;  // else through the machine
                FarPtr handler;
            };
            const Step steps[] = {{'a', false, first},  {'b', true, second}, {'c', false, first},
                                  {'d', false, second}, {'e', true, first},  {'f', true, first}};
            for (const Step& step : steps) {
                if (step.throughMemory) {
                    m.pokeWord(0, 0x0C * 4, step.handler.offset);
                    m.pokeWord(0, 0x0C * 4 + 2, step.handler.segment);
                } else {
                    m.setVectorDirect(0x0C, step.handler);
                }
                line.feed(std::string(1, step.byte));
                for (int i = 0; i < 5; ++i) m.releaseTimeSlice();
            }
        });
        EXPECT_EQ(got, "acef") << "shortcuts " << fast;
        EXPECT_EQ(other, "bd") << "shortcuts " << fast;
    }
}

TEST_F(Delivery, WithoutEndOfInterruptTheIrqStaysInServiceUntilAcknowledged) {
    inProgram([&](Machine& m) {
        line.feed("12");
        installReceiver(m, true, /*sendsEoi=*/false);
        unmaskIrq4(m);
        for (int i = 0; i < 5; ++i) m.releaseTimeSlice();
        EXPECT_EQ(got, "1");
        m.out(0x20, 0x20);
        m.releaseTimeSlice();
        EXPECT_EQ(got, "12");
    });
}

TEST_F(Delivery, ChainingToTheBiosHandlerAcknowledgesTheController) {
    inProgram([&](Machine& m) {
        const FarPtr bios = m.vector(0x0C);
        // COM1 and COM3 share IRQ 4; this handler owns COM3 and passes the rest on.
        int passed = 0;
        const FarPtr h = m.registerRoutine([&] {
            if (m.in(0x3EA) & 0x01) {
                ++passed;
                m.callFar(bios);
                return;
            }
            m.out(0x20, 0x20);
        });
        m.setVectorDirect(0x0C, h);
        line.feed("a");
        m.out(0x3F9, 0x01);
        m.out(0x3FC, 0x09);
        unmaskIrq4(m);
        EXPECT_EQ(passed, 1);
        EXPECT_EQ(m.in(0x3F8), 'a');
        line.feed("b");  // the controller was acknowledged, so COM1 gets through again
        for (int i = 0; i < 5; ++i) m.releaseTimeSlice();
        EXPECT_EQ(passed, 2);
        EXPECT_EQ(m.in(0x20) & 0x10, 0);  // nothing left in service
    });
}

TEST_F(Delivery, HigherPriorityIrqIsDeliveredFirst) {
    ScriptedLine com2;
    host.lines[1] = &com2;
    inProgram([&](Machine& m) {
        std::string order;
        m.setVectorDirect(0x0B, m.registerRoutine([&] {
            order += char(m.in(0x2F8));
            m.out(0x20, 0x20);
        }));
        m.setVectorDirect(0x0C, m.registerRoutine([&] {
            order += char(m.in(0x3F8));
            m.out(0x20, 0x20);
        }));
        m.cli();
        for (uint16_t base : {uint16_t{0x3F8}, uint16_t{0x2F8}}) {
            m.out(static_cast<uint16_t>(base + 1), 0x01);
            m.out(static_cast<uint16_t>(base + 4), 0x0B);
        }
        line.feed("4");
        com2.feed("3");
        m.out(0x21, 0x00);
        m.in(0x3FD);
        m.sti();
        EXPECT_EQ(order, "34");
    });
}

TEST_F(Delivery, CtrlBreakFlushesTheBufferLeavesItsCodeAndRaisesInt1B) {
    inProgram([&](Machine& m) {
        int breaks = 0;
        m.setVectorDirect(0x1B, m.registerRoutine([&] {
            ++breaks;
            EXPECT_FALSE(m.interruptsEnabled());
        }));
        host.keys = {0x1E61, 0x0000, 0x3062};
        m.releaseTimeSlice();
        EXPECT_EQ(breaks, 1);
        Regs r;
        r.ah = 0x00;
        m.interrupt(0x16, r);
        EXPECT_EQ(r.ax, 0x0000);  // what was typed before the break is gone
        r.ah = 0x00;
        m.interrupt(0x16, r);
        EXPECT_EQ(r.ax, 0x3062);
        EXPECT_EQ(m.peek(0x40, 0x71) & 0x80, 0x80);
    });
}

TEST_F(Delivery, HostEndRequestRaisesInt23Once) {
    inProgram([&](Machine& m) {
        int raised = 0;
        m.setVectorDirect(0x23, m.registerRoutine([&] { ++raised; }));
        host.end = true;
        m.cli();
        m.releaseTimeSlice();
        EXPECT_EQ(raised, 0);  // not with interrupts disabled
        m.sti();
        EXPECT_EQ(raised, 1);
        m.releaseTimeSlice();
        m.releaseTimeSlice();
        EXPECT_EQ(raised, 1);
    });
}

TEST_F(Delivery, DefaultCtrlCHandlerEndsTheRun) {
    Machine m(config, host);
    const int code = m.run([&] {
        m.raiseInterrupt(0x23);
        ADD_FAILURE() << "the process should have ended";
    });
    EXPECT_EQ(code, 0);
}

TEST_F(Delivery, IdleSleepsUntilTheNextTimerTickAndDrawsFirst) {
    inProgram([&](Machine& m) {
        host.now = 5'000'000;  // tick 91.03: the next tick starts at 5053145.4 us
        const int presentsBefore = host.presents;
        m.releaseTimeSlice();
        ASSERT_EQ(host.idleDeadlines.size(), 1u);
        EXPECT_EQ(host.idleDeadlines[0], 5'053'146u);
        EXPECT_GT(host.presents, presentsBefore);
        m.releaseTimeSlice();
        EXPECT_EQ(host.idleDeadlines[1], 5'108'071u);  // one tick of 54925.5 us later
    });
}

TEST_F(Delivery, IdleReturnsAtOnceWhenAKeyArrives) {
    inProgram([&](Machine& m) {
        host.keys = {0x1C0D};
        m.releaseTimeSlice();
        EXPECT_TRUE(host.idleDeadlines.empty());
        Regs r;
        r.ah = 0x01;
        m.interrupt(0x16, r);
        EXPECT_FALSE(r.zero);
        EXPECT_EQ(r.ax, 0x1C0D);
    });
}

TEST_F(Delivery, BusyLoopTakesTwoMicrosecondsAPass) {
    inProgram([&](Machine& m) {
        const uint64_t before = host.now;
        m.busyLoop(32767);
        EXPECT_GE(host.now - before, 65534u);
        EXPECT_LT(host.now - before, 70000u);
    });
}

TEST_F(Delivery, RoutineSeesAndAnswersTheCallersRegisters) {
    inProgram([&](Machine& m) {
        m.setVectorDirect(0x24, m.registerRoutine([&] {
            EXPECT_EQ(m.currentRegs().ah, 0x80);
            m.currentRegs().al = 1;
        }));
        Regs r;
        r.ah = 0x80;
        m.raiseInterrupt(0x24, r);
        EXPECT_EQ(r.al, 1);
    });
}

TEST_F(Delivery, HostIsPumpedAndTheScreenPresentedWhileTheProgramIsBusy) {
    inProgram([&](Machine& m) {
        const int pumps = host.pumps;
        const int presents = host.presents;
        for (int i = 0; i < 1000; ++i) m.in(0x3FD);
        EXPECT_GE(host.pumps - pumps, 3);
        EXPECT_LE(host.pumps - pumps, 4);  // rationed, not one per port access
        host.now += 25'000;
        for (int i = 0; i < 256; ++i) m.in(0x3FD);
        EXPECT_EQ(host.presents, presents + 1);
    });
}

// How long each wait lets the host gather what a line brings: briefly for a trickle, as long
// as the host offers once the stream is steady, and not at all while the program is busy
// with the line or the stream is a flood.
TEST_F(Delivery, AWaitGathersATrickleLongerOnceTheStreamIsSteady) {
    struct Case {
        const char* name;
        std::size_t bytesPerWait;
        bool sendsEachPass;
        bool firstWaitsGather;      // the two waits after the first bytes gather, for 5 ms at most
        bool laterWaitsGatherLong;  // some later wait gathers for longer than 5 ms
    };
    const Case cases[] = {
        {"ten bytes a wait", 10, false, true, true},
        {"five hundred bytes a wait", 500, false, false, true},
        {"a flood", 3000, false, false, false},
        {"ten bytes a wait while the program sends", 10, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.waitGathers.clear();
        line.incoming.clear();
        host.gatherOffered = 20'000;
        host.onIdle = [&] { line.feed(std::string(c.bytesPerWait, 'x')); };
        got.clear();
        inProgram([&](Machine& m) {
            installReceiver(m);
            unmaskIrq4(m);
            for (int pass = 0; pass < 100000 && host.waitGathers.size() < 16; ++pass) {
                m.releaseTimeSlice();
                if (c.sendsEachPass) m.out(0x3F8, 'k');
            }
        });
        const std::vector<uint64_t>& g = host.waitGathers;
        ASSERT_EQ(g.size(), 16u);
        EXPECT_EQ(g[0], 0u);  // nothing had come yet
        for (std::size_t i = 1; i <= 2; ++i) {
            if (c.firstWaitsGather) {
                EXPECT_GT(g[i], 0u) << i;
                EXPECT_LE(g[i], 5'000u) << i;
            } else {
                EXPECT_EQ(g[i], 0u) << i;
            }
        }
        EXPECT_EQ(std::any_of(g.begin() + 3, g.end(), [](uint64_t t) { return t > 5'000; }),
                  c.laterWaitsGatherLong);
        for (uint64_t t : g) EXPECT_LE(t, 20'000u);
        EXPECT_GT(got.size(), 16u * c.bytesPerWait / 2);
    }
}

// A steady trickle wakes the host once a frame: each of its gathers lasts the whole time the
// host offers (or until the frame that shows what came), never cut short at a timer tick in
// between; the tick count still follows the clock.
TEST_F(Delivery, ASteadyTrickleGathersThroughTheTicksAndTheTickCountFollows) {
    host.gatherOffered = 20'000;
    host.onIdle = [&] { line.feed(std::string(10, 'x')); };
    std::vector<uint64_t> ends;  // where each wait after the stream became steady ended
    uint32_t ticksAtStart = 0;
    uint32_t ticksAtEnd = 0;
    uint64_t startedAt = 0;
    inProgram([&](Machine& m) {
        installReceiver(m);
        unmaskIrq4(m);
        auto ticks = [&] {
            return uint32_t{m.peekWord(0x40, 0x6E)} << 16 | m.peekWord(0x40, 0x6C);
        };
        for (int pass = 0; pass < 100000 && host.waitGathers.size() < 8; ++pass)
            m.releaseTimeSlice();
        ticksAtStart = ticks();
        startedAt = host.now;
        const std::size_t from = host.waitGathers.size();
        // About two seconds: some 36 ticks pass.
        for (int pass = 0; pass < 100000 && host.waitGathers.size() < from + 100; ++pass)
            m.releaseTimeSlice();
        ticksAtEnd = ticks();
        ends.assign(host.waitGathers.begin() + static_cast<std::ptrdiff_t>(from),
                    host.waitGathers.end());
    });
    ASSERT_EQ(ends.size(), 100u);
    for (std::size_t i = 0; i < ends.size(); ++i) EXPECT_EQ(ends[i], 20'000u) << i;
    // 18.2 ticks a second, counted from the clock whatever the waits were.
    const double seconds = static_cast<double>(host.now - startedAt) / 1e6;
    EXPECT_NEAR(static_cast<double>(ticksAtEnd - ticksAtStart), seconds * 1193180.0 / 65536.0, 1.5);
    EXPECT_GT(got.size(), 900u);
}

}  // namespace
}  // namespace orvex::pc
