// The process DOS gives the program: PSP, environment, memory arena, flags, vectors, clock,
// console output, Ctrl-C and critical errors.
#include <set>

#include "pc/dos_files.h"
#include "pc/dos_fixture.h"
#include "pc/dos_services.h"

namespace orvex::test {
namespace {

using pc::Machine;
using pc::Regs;
namespace doserr = pc::doserr;

using DosProcessTest = DosTest;

std::vector<uint8_t> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

TEST_F(DosProcessTest, PspHoldsTheCommandTailAndTheEnvironmentBlock) {
    config.environment = {"COMSPEC=C:\\COMMAND.COM", "ORVEX=C:\\DATA"};
    config.commandTail = " /a /d12";
    config.programPath = "C:\\ORVEX.EXE";
    config.programName = "ORVEX";
    inProcess([&](Machine& m) {
        const uint16_t psp = m.pspSegment();
        EXPECT_EQ(dos(m, withAh(0x62)).bx, psp);
        EXPECT_EQ(m.peek(psp, 0), 0xCD);
        EXPECT_EQ(m.peek(psp, 1), 0x20);
        EXPECT_EQ(m.peekWord(psp, 2), 0xA000) << "top of memory";
        EXPECT_EQ(m.peek(psp, 0x80), 8);
        std::vector<uint8_t> tail;
        for (uint16_t i = 0; i < 9; ++i) tail.push_back(m.peek(psp, 0x81 + i));
        EXPECT_EQ(tail, bytes(" /a /d12\r"));

        const uint16_t env = m.peekWord(psp, 0x2C);
        // The length is given because the text holds zero bytes, and a string made from the bare
        // literal would end at the first of them. A second zero closes the variables; a word of 1
        // and the program's path follow.
        const std::string expected("COMSPEC=C:\\COMMAND.COM\0ORVEX=C:\\DATA\0\0\1\0C:\\ORVEX.EXE\0",
                                   51);
        std::vector<uint8_t> block;
        for (uint16_t i = 0; i < expected.size(); ++i) block.push_back(m.peek(env, i));
        EXPECT_EQ(block, bytes(expected));
        EXPECT_LT(env, psp) << "the environment comes first";
        std::string owner;
        // A block's header is the one paragraph in front of its data, so it lies at psp - 1. The
        // owner's name takes bytes 8 to 15 there, padded with zeros when it is shorter than 8.
        for (uint16_t i = 0; i < 8; ++i) owner.push_back(static_cast<char>(m.peek(psp - 1, 8 + i)));
        EXPECT_EQ(owner, std::string("ORVEX\0\0\0", 8)) << "the name in the memory block";
    });
}

// The tail shares the last 128 bytes of the PSP with its count byte and a carriage return, which
// leaves 126. Of the 200 characters given, the text fills 81h to FEh and the return lands on FFh,
// the last byte of the PSP.
TEST_F(DosProcessTest, CommandTailIsCutAt126Characters) {
    config.commandTail = std::string(200, 'x');
    inProcess([&](Machine& m) {
        const uint16_t psp = m.pspSegment();
        EXPECT_EQ(m.peek(psp, 0x80), 126);
        EXPECT_EQ(m.peek(psp, 0x81 + 125), 'x');
        EXPECT_EQ(m.peek(psp, 0x81 + 126), 0x0D);
    });
}

TEST_F(DosProcessTest, MemoryArenaAllocatesResizesAndFreesWithTheLargestBlockOnError) {
    inProcess([&](Machine& m) {
        const uint16_t psp = m.pspSegment();
        auto call = [&](uint8_t ah, uint16_t es, uint16_t bx) {
            Regs r = withAh(ah);
            r.es = es;
            r.bx = bx;
            return dos(m, r);
        };
        // The program owns all memory at load: nothing is free.
        Regs all = call(0x48, 0, 0xFFFF);
        // No block of FFFFh paragraphs fits below A000h, so the request fails and BX reports the
        // largest free block. The test repeats this call later to measure free memory without
        // taking any of it.
        EXPECT_TRUE(all.carry);
        EXPECT_EQ(all.ax, doserr::insufficientMemory);
        EXPECT_EQ(all.bx, 0);

        EXPECT_FALSE(call(0x4A, psp, 0x1010).carry);
        // The freed part needs a header paragraph of its own, hence the final 1. With psp at 1000h
        // the program would end at 2010h, and A000h - 2010h - 1 leaves 7FEFh paragraphs.
        const auto freeAfterShrink = static_cast<uint16_t>(0xA000 - (psp + 0x1010) - 1);
        all = call(0x48, 0, 0xFFFF);
        EXPECT_EQ(all.bx, freeAfterShrink);

        const Regs a = call(0x48, 0, 0x100);
        ASSERT_FALSE(a.carry);
        EXPECT_EQ(a.ax, psp + 0x1011) << "first fit, right after the program's block";
        const Regs b = call(0x48, 0, 0x200);
        ASSERT_FALSE(b.carry);
        EXPECT_EQ(b.ax, a.ax + 0x101);
        // The two blocks cost 100h + 200h paragraphs and a header each: 302h.
        EXPECT_EQ(call(0x48, 0, 0xFFFF).bx, freeAfterShrink - 0x302);

        // The program's block cannot grow into an allocated block.
        const Regs grow = call(0x4A, psp, 0x2000);
        EXPECT_TRUE(grow.carry);
        EXPECT_EQ(grow.ax, doserr::insufficientMemory);
        // On failure BX is the size the block could have where it stands, which is its present
        // size while block a lies directly behind it.
        EXPECT_EQ(grow.bx, 0x1010);

        // Freed blocks join their free neighbours.
        EXPECT_FALSE(call(0x49, a.ax, 0).carry);
        EXPECT_EQ(call(0x4A, psp, 0x2000).bx, 0x1010 + 0x101);
        EXPECT_FALSE(call(0x49, b.ax, 0).carry);
        // Equal to the first measurement, so the failed resizes left the program's block at 1010h
        // paragraphs. Had the last one kept the 1111h it reported, 101h fewer would be free here.
        EXPECT_EQ(call(0x48, 0, 0xFFFF).bx, freeAfterShrink);
        EXPECT_FALSE(call(0x4A, psp, 0x2000).carry);
        EXPECT_EQ(call(0x48, 0, 0xFFFF).bx, 0xA000 - (psp + 0x2000) - 1);

        const Regs bad = call(0x49, 0x1234, 0);
        EXPECT_TRUE(bad.carry);
        EXPECT_EQ(bad.ax, doserr::invalidMemoryBlock);
        EXPECT_EQ(call(0x4A, 0x1234, 1).ax, doserr::invalidMemoryBlock);
    });
}

TEST_F(DosProcessTest, VersionAndFlagsAsTheMachineDefinesThem) {
    config.dosMajor = 3;
    config.dosMinor = 30;
    inProcess([&](Machine& m) {
        const Regs v = dos(m, withAh(0x30));
        EXPECT_EQ(v.al, 3);
        EXPECT_EQ(v.ah, 30);
        for (const uint8_t on : {uint8_t{1}, uint8_t{0}}) {
            Regs set = withAh(0x33);
            set.al = 1;
            set.dl = on;
            dos(m, set);
            Regs get = withAh(0x33);
            get.al = 0;
            EXPECT_EQ(dos(m, get).dl, on);
            Regs verify = withAh(0x2E);
            verify.al = on;
            dos(m, verify);
            EXPECT_EQ(dos(m, withAh(0x54)).al, on);
        }
    });
}

// The version call came with DOS 2, so programs take AL = 0 to mean an older system. The
// configured 1.10 must therefore show in neither register.
TEST_F(DosProcessTest, Dos1AnswersTheVersionCallWithZero) {
    config.dosMajor = 1;
    config.dosMinor = 10;
    inProcess([&](Machine& m) {
        const Regs v = dos(m, withAh(0x30));
        EXPECT_EQ(v.al, 0);
        EXPECT_EQ(v.ah, 0);
    });
}

TEST_F(DosProcessTest, ExitGivesTheCodeAndPutsBackTheBreakVector) {
    pc::FarPtr before;
    pc::FarPtr after;
    // The machine is built here and not by inProcess because vector 23h has to be read again after
    // run has returned.
    Machine m(config, host);
    const int code = m.run([&] {
        before = m.vector(0x23);
        Regs set = withAh(0x25);
        set.al = 0x23;
        set.ds = 0x1234;
        set.dx = 0x5678;
        dos(m, set);
        Regs get = withAh(0x35);
        get.al = 0x23;
        get = dos(m, get);
        EXPECT_EQ(get.es, 0x1234);
        EXPECT_EQ(get.bx, 0x5678);
        Regs exit = withAh(0x4C);
        exit.al = 7;
        dos(m, exit);
        ADD_FAILURE() << "4Ch returned";
    });
    after = m.vector(0x23);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(after, before);
}

TEST_F(DosProcessTest, HundredthsMoveInTimerTicks) {
    host::LocalTime clock{2026, 12, 20, 0, 13, 14, 15, 0};
    inProcess([&](Machine& m) {
        std::vector<int> seen;
        for (int h = 0; h < 100; ++h) {
            clock.hundredths = h;
            host.setLocalTime(clock);
            const Regs t = dos(m, withAh(0x2C));
            EXPECT_EQ(t.ch, 13);
            EXPECT_EQ(t.cl, 14);
            EXPECT_EQ(t.dh, 15);
            EXPECT_LE(t.dl, h) << "never ahead of the time";
            if (seen.empty() || seen.back() != t.dl) seen.push_back(t.dl);
        }
        // The timer ticks about 18.2 times a second, or once in 5.49 hundredths, and each value is
        // a whole number of ticks rounded down: tick 2 is 10.98 and gives 10, tick 3 is 16.47 and
        // gives 16, tick 18 is 98.86 and gives 98.
        EXPECT_EQ(seen, (std::vector<int>{0, 5, 10, 16, 21, 27, 32, 38, 43, 49, 54, 60, 65, 71, 76,
                                          82, 87, 93, 98}));
        const Regs d = dos(m, withAh(0x2A));
        EXPECT_EQ(d.cx, 2026);
        EXPECT_EQ(d.dh, 12);
        EXPECT_EQ(d.dl, 20);
        EXPECT_EQ(d.al, 0);
    });
}

TEST_F(DosProcessTest, ConsoleOutputGoesThroughTheBiosWithTabsExpanded) {
    inProcess([&](Machine& m) {
        Regs print = withName(m, 0x09, "Hi\tX$not this");
        dos(m, print);
        Regs w = withAh(0x40);
        w.bx = 1;
        w.cx = 2;
        w.ds = scratch(m);
        w.dx = 0x100;
        m.poke(w.ds, 0x100, 'o');
        m.poke(w.ds, 0x101, 'k');
        w = dos(m, w);
        EXPECT_FALSE(w.carry);
        EXPECT_EQ(w.ax, 2);
        const host::VideoView v = m.videoView();
        std::string row;
        for (int c = 0; c < 12; ++c) row.push_back(static_cast<char>(v.cells[c * 2]));
        // The tab after two characters fills columns 2 to 7, X lands in column 8, and the write
        // through handle 1 goes on at 9 and 10. That leaves the cursor at 11, where the row is
        // still blank.
        EXPECT_EQ(row, std::string("Hi      Xok "));
        EXPECT_EQ(v.cursorColumn, 11);
    });
}

TEST_F(DosProcessTest, ConsoleInputWaitsForAKeyAndSplitsExtendedKeys) {
    // The keys appear only at the third wait, so the first poll finds nothing and 08h has to idle
    // until they come.
    host.onIdle = [&] {
        if (host.idleDeadlines.size() == 3) host.keys = {0x3B00 /* F1 */, 0x1E61 /* a */};
    };
    inProcess([&](Machine& m) {
        Regs none = withAh(0x06);
        none.dl = 0xFF;
        none = dos(m, none);
        EXPECT_TRUE(none.zero) << "nothing typed yet";
        // F1 has character 0 in its low byte and scan code 3Bh in its high byte. One keystroke
        // therefore answers two calls, and the second call takes the rest of it without needing a
        // new key.
        EXPECT_EQ(dos(m, withAh(0x08)).al, 0) << "an extended key comes as 0";
        EXPECT_GE(host.idleDeadlines.size(), 3u) << "the wait gave the time slice away";
        EXPECT_EQ(dos(m, withAh(0x08)).al, 0x3B) << "then its scan code";
        Regs direct = withAh(0x06);
        direct.dl = 0xFF;
        direct = dos(m, direct);
        EXPECT_FALSE(direct.zero);
        EXPECT_EQ(direct.al, 'a');
    });
}

// A DosServices of the test's own on the machine, to press Ctrl-Break and provoke device
// failures; the machine's vectors reach its handlers.
class DosServicesTest : public DosTest {
  protected:
    // Each call makes its own services object, so a pending break or an armed failure does not
    // pass from one case to the next. The object ends with the body, which must not keep the
    // reference.
    void withServices(const std::function<void(Machine&, pc::DosServices&)>& body) {
        inProcess([&](Machine& m) {
            pc::DosServices services(m, config);
            services.startProcess();
            body(m, services);
        });
    }
    static Regs call(pc::DosServices& s, Regs r) {
        s.int21(r);
        return r;
    }
};

TEST_F(DosServicesTest, CtrlCRaisesInt23OnlyWhereDosChecks) {
    struct Case {
        bool checking;
        uint8_t function;
        bool raised;
    };
    // With checking off, just the output calls 02h and 09h notice the break. With it on, 30h and
    // 0Bh do too, while 06h and 07h still leave it pending for a later call.
    const Case cases[] = {
        {false, 0x30, false}, {false, 0x02, true},  {false, 0x09, true},
        {false, 0x0B, false}, {false, 0x06, false}, {true, 0x30, true},
        {true, 0x0B, true},   {true, 0x06, false},  {true, 0x07, false},
    };
    for (const Case& c : cases) {
        withServices([&](Machine& m, pc::DosServices& s) {
            int raised = 0;
            m.setVectorDirect(0x23, m.registerRoutine([&] { ++raised; }));
            // 07h must not wait: a key is ready.
            host.keys = {0x1E61};
            Regs flag = withAh(0x33);
            flag.al = 1;
            flag.dl = c.checking ? 1 : 0;
            call(s, flag);
            // Pressed after the 33h call, so that the function under test is the first to find the
            // break pending.
            s.ctrlBreakPressed();
            Regs r = withName(m, c.function, "$");
            r.dl = c.function == 0x06 ? 'x' : 'y';
            call(s, r);
            EXPECT_EQ(raised, c.raised ? 1 : 0)
                << "checking " << c.checking << " function " << int{c.function};
            // Still pending when not taken: the next console output takes it, once.
            Regs out = withAh(0x02);
            out.dl = 'z';
            call(s, out);
            // The second output shows that the break was used up: the count stays at 1 whichever
            // call took it.
            call(s, out);
            EXPECT_EQ(raised, 1) << "function " << int{c.function};
        });
    }
}

TEST_F(DosServicesTest, DirectConsoleInputDrainsTheCtrlCABreakLeft) {
    withServices([&](Machine& m, pc::DosServices& s) {
        int raised = 0;
        m.setVectorDirect(0x23, m.registerRoutine([&] { ++raised; }));
        host.keys = {};
        s.ctrlBreakPressed();
        Regs in = withAh(0x06);
        in.dl = 0xFF;
        in = call(s, in);
        EXPECT_FALSE(in.zero);
        EXPECT_EQ(in.al, 0x03);
        // Drained: console output later ends nothing.
        Regs out = withAh(0x02);
        out.dl = 'z';
        call(s, out);
        EXPECT_EQ(raised, 0);
        Regs again = withAh(0x06);
        again.dl = 0xFF;
        again = call(s, again);
        EXPECT_TRUE(again.zero);
    });
}

TEST_F(DosServicesTest, CriticalErrorAnswersRetryFailIgnoreAndAbort) {
    struct Answer {
        uint8_t al;
        bool write;
        bool carry;
        uint16_t ax;  // with carry: the error; without: the bytes moved
    };
    const Answer answers[] = {
        {1, true, false, 3},                               // retry: the write is done
        {3, true, true, pc::doserr::failOnCriticalError},  // fail
        {0, false, false, 0},                              // ignore: a read that read nothing
        {3, false, true, pc::doserr::failOnCriticalError},
    };
    for (const Answer& a : answers) {
        writeHostFile("disk.dat", "abc");
        withServices([&](Machine& m, pc::DosServices& s) {
            std::vector<Regs> seen;
            // The routine copies the registers as the handler got them before it overwrites AL,
            // which is how it returns its answer.
            m.setVectorDirect(0x24, m.registerRoutine([&] {
                seen.push_back(m.currentRegs());
                m.currentRegs().al = a.al;
            }));
            Regs o = withName(m, 0x3D, "DISK.DAT");
            o.al = 2;
            const uint16_t h = call(s, o).ax;
            // Armed only after the open, or the open would take the failure meant for the read or
            // write.
            s.failNextFileOperation(a.write ? 0x0C : 0x02);
            Regs r = withAh(a.write ? 0x40 : 0x3F);
            r.bx = h;
            r.cx = 3;
            r.ds = scratch(m);
            r.dx = 0x100;
            for (uint16_t i = 0; i < 3; ++i) m.poke(r.ds, 0x100 + i, static_cast<uint8_t>('x'));
            r = call(s, r);
            // A single call of the handler also proves that one attempt uses up the failure: after
            // the retry answer, the second attempt goes through.
            ASSERT_EQ(seen.size(), 1u);
            // AH: write bit, data area, fail/retry/ignore allowed, a disk; AL: C:; DI: code.
            EXPECT_EQ(seen[0].ah, a.write ? 0x3F : 0x3E);
            EXPECT_EQ(seen[0].al, 2);
            EXPECT_EQ(seen[0].di, a.write ? 0x0C : 0x02);
            EXPECT_EQ(r.carry, a.carry) << "answer " << int{a.al};
            EXPECT_EQ(r.ax, a.ax) << "answer " << int{a.al};
            Regs c = withAh(0x3E);
            c.bx = h;
            call(s, c);
        });
        EXPECT_EQ(readHostFile("disk.dat"), a.al == 1 ? "xxx" : "abc");
    }
}

TEST_F(DosServicesTest, AbortEndsTheProcessAndIgnoreIsAFailWhereNotAllowed) {
    int reached = 0;
    const int code = inProcess([&](Machine& m) {
        pc::DosServices s(m, config);
        s.startProcess();
        // Captured by reference, so the same handler ignores first (0) and aborts later (2).
        uint8_t answer = 0;
        m.setVectorDirect(0x24, m.registerRoutine([&] { m.currentRegs().al = answer; }));
        s.failNextFileOperation(0x0C);
        const Regs r = call(s, withName(m, 0x3C, "NEW.DAT"));
        EXPECT_TRUE(r.carry) << "a create cannot be ignored";
        EXPECT_EQ(r.ax, pc::doserr::failOnCriticalError);
        answer = 2;
        s.failNextFileOperation(0x0C);
        // The abort ends the process inside this call, which keeps the next line from running; the
        // exit code is then 0.
        call(s, withName(m, 0x3C, "NEW.DAT"));
        reached = 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(reached, 0) << "abort ended the process";
}

TEST_F(DosServicesTest, WithoutAHandlerOfItsOwnTheProgramSeesAFail) {
    // The body sets no vector 24h, so the default answer applies. It must be fail and not abort,
    // because the call has to return to the program with an error.
    withServices([&](Machine& m, pc::DosServices& s) {
        s.failNextFileOperation(0x02);
        const Regs r = call(s, withName(m, 0x3C, "NEW.DAT"));
        EXPECT_TRUE(r.carry);
        EXPECT_EQ(r.ax, pc::doserr::failOnCriticalError);
    });
}

}  // namespace
}  // namespace orvex::test
