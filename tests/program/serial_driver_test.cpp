// The UART driver seen from the line: the receive ring and its overflow rule, flow control in
// both directions, the filters, local echo, line programming and the modem-line operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "vt_fixture.h"

namespace orvex::test {
namespace {

constexpr uint8_t fastLine = 0x63;  // 115200, 8N1: a byte every 87 us
constexpr uint32_t errorBeepHz = 440;

std::string pattern(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('A' + i % 26));
    return s;
}

std::string ringContents(SerialDriver& serial) {
    std::string s;
    for (uint16_t i = 0; i < serial.ring.ringCount; ++i)
        s.push_back(static_cast<char>(serial.ring.buffer[(serial.ring.tail + i) % 2048]));
    return s;
}

// A received EOT with disconnectChar 1 sends a break, which holds the main loop for about
// 0.4 s (click, 30 hundredths, click) without taking anything from the ring, while the
// interrupt handler keeps filling it from a fast line. Stopping the run inside that wait shows
// the ring exactly as the producer left it.
std::string heldDuringBreak(Terminal& t, const std::string& data) {
    t.rig().receive("\x04" + data);
    t.rig().runFor(0.25);
    EXPECT_TRUE(t.rig().line().breakOn()) << "the run should have stopped inside the break";
    EXPECT_FALSE(t.rig().line().pending()) << "every byte should have reached the UART";
    return ringContents(t.serial());
}

// Long enough for the rest of the break (two clicks and 30 hundredths, in whole clock ticks).
constexpr double pastTheBreak = 1.0;

void stallable(UserMemory& um) {
    um.lineSettings = fastLine;
    um.disconnectChar = 1;
    um.flowControl = 0;
}

TEST(SerialRing, WithNoConsumerHolds2047BytesTheLastOneHash) {
    Terminal t(stallable);
    t.clearAt(0, 0);
    const std::string data = pattern(2100);
    const std::string held = heldDuringBreak(t, data);
    ASSERT_EQ(held.size(), 2047u);
    EXPECT_EQ(held.substr(0, 2046), data.substr(0, 2046));
    EXPECT_EQ(held.back(), '#');

    // The main loop then shows what was held, '#' last (2047 = 25 lines of 80 and 47).
    t.run(pastTheBreak);
    EXPECT_EQ(t.row(23), data.substr(2000, 46) + "#");
    EXPECT_EQ(t.cursor(), std::make_pair(23, 47));
    // Room again: the next bytes are taken as usual.
    t.send("ok");
    EXPECT_EQ(t.row(23), data.substr(2000, 46) + "#ok");
}

TEST(SerialRing, NulAndDelReachTheRingOnlyWithKeepNulDel) {
    struct Case {
        uint8_t keepNulDel;
        std::string held;
    };
    for (const Case& c : {Case{0, "abc"}, Case{1, bytes({'a', 0, 'b', 0x7F, 'c'})}}) {
        Terminal t([&](UserMemory& um) {
            stallable(um);
            um.keepNulDel = c.keepNulDel;
        });
        EXPECT_EQ(heldDuringBreak(t, bytes({'a', 0, 'b', 0x7F, 'c'})), c.held)
            << "keepNulDel " << int(c.keepNulDel);
    }
}

TEST(SerialRing, ReceiveErrorsBecomeBangWithReceiveParity) {
    struct Case {
        uint8_t receiveParity;
        uint8_t value;
        bool parity, framing;
        std::string shown;
    };
    const Case cases[] = {
        {1, 'x', true, false, "!"},  {1, 'x', false, true, "!"},
        {1, 0x00, true, false, "!"},  // an errored NUL is shown, not filtered
        {1, 'x', false, false, "x"}, {0, 'x', true, false, "x"},
        {0, 0x7F, true, false, ""},  // without the parity option DEL is filtered as usual
    };
    Terminal t;
    for (const Case& c : cases) {
        t.um().receiveParity = c.receiveParity;
        t.clearAt(4, 0);
        t.rig().line().feedWithError(c.value, c.parity, c.framing);
        t.run();
        EXPECT_EQ(t.row(4), c.shown)
            << "value " << int(c.value) << " parity " << c.parity << " framing " << c.framing;
    }
}

// A run takes plain characters (20h-7Eh) up to the first that is not, wherever it lies and
// wherever the ring's storage wraps, and no more than it is asked for.
TEST(SerialRing, ARunStopsBeforeTheFirstCharacterThatIsNotPlain) {
    Terminal t;
    SerialDriver& serial = t.serial();
    // Both ends of the plain range, then letters.
    std::string plain = " ~";
    for (char c = 'a'; plain.size() < 24; ++c) plain.push_back(c);
    for (const uint16_t start : {uint16_t{0}, uint16_t{2036}, uint16_t{2045}}) {
        for (const int bad : {0x00, 0x0D, 0x1B, 0x1F, 0x7F, 0x80, 0x9B, 0xFF}) {
            for (std::size_t at = 0; at < plain.size(); ++at) {
                SCOPED_TRACE("start " + std::to_string(start) + ", byte " + std::to_string(bad) +
                             " at " + std::to_string(at));
                serial.ring.head = serial.ring.tail = start;
                serial.ring.ringCount = 0;
                std::string data = plain;
                data[at] = static_cast<char>(bad);
                for (const char c : data) serial.putRingByte(static_cast<uint8_t>(c));
                std::array<uint8_t, 256> out{};
                const int n = serial.takeRingRun(out.data(), static_cast<int>(out.size()));
                ASSERT_EQ(n, static_cast<int>(at));
                EXPECT_EQ(std::string(out.begin(), out.begin() + n), plain.substr(0, at));
                EXPECT_EQ(ringContents(serial), data.substr(at));
            }
        }
        serial.ring.head = serial.ring.tail = start;
        serial.ring.ringCount = 0;
        for (const char c : plain) serial.putRingByte(static_cast<uint8_t>(c));
        std::array<uint8_t, 256> out{};
        EXPECT_EQ(serial.takeRingRun(out.data(), 19), 19);
        EXPECT_EQ(ringContents(serial), plain.substr(19));
    }
}

TEST(SerialFlow, StopsTheHostOnceAtTheThresholdAndRestartsItAfterTheDrain) {
    struct Case {
        uint8_t flowControl;
        uint8_t bufferSize;
        std::size_t xoffAt;
    };
    for (const Case& c : {Case{1, 1, 1536}, Case{1, 0, 196}, Case{2, 1, 1536}}) {
        SCOPED_TRACE("flowControl " + std::to_string(c.flowControl) + " bufferSize " +
                     std::to_string(c.bufferSize));
        Terminal t([&](UserMemory& um) {
            stallable(um);
            um.flowControl = c.flowControl;
            um.bufferSize = c.bufferSize;
        });
        // Each round drains the ring, so the count starts from zero again: one byte short of
        // the threshold stops nothing, the threshold byte stops the host, and the 300 after it
        // do not stop it twice.
        for (const std::size_t n : {c.xoffAt - 1, c.xoffAt, c.xoffAt + 300}) {
            SCOPED_TRACE(std::to_string(n) + " bytes held");
            const bool stops = n >= c.xoffAt;
            EXPECT_EQ(heldDuringBreak(t, pattern(n)).size(), n);
            EXPECT_EQ(t.serial().flowStopped, stops);
            if (c.flowControl == 1) {
                EXPECT_EQ(t.rig().sent(), stops ? "\x13" : "");
            } else {
                EXPECT_EQ(t.rig().line().rts, !stops);
                EXPECT_TRUE(t.rig().line().dtr);
            }
            t.run(pastTheBreak);
            EXPECT_FALSE(t.serial().flowStopped);
            EXPECT_EQ(t.rig().takeSent(), c.flowControl == 1 && stops ? "\x13\x11" : "");
            EXPECT_TRUE(t.rig().line().rts);
        }
    }
}

// A line that takes no output keeps the holding register full, so the handler's XOFF waits
// for it with interrupts off. The wait has to let the machine sleep (and the test run) instead
// of spinning, and the XOFF goes out as soon as the line takes output again.
TEST(SerialFlow, XoffWaitsForABackedUpLineWithoutSpinning) {
    Terminal t([](UserMemory& um) {
        stallable(um);
        um.flowControl = 1;
        um.bufferSize = 0;  // XOFF at 196
    });
    t.clearAt(0, 0);
    const std::string data = pattern(300);
    t.rig().line().acceptOutput = false;
    t.rig().receive("\x04" + data);
    t.rig().runFor(0.25);
    EXPECT_EQ(t.serial().ring.ringCount, 196);
    EXPECT_TRUE(t.serial().flowStopped);
    EXPECT_EQ(t.rig().sent(), "");
    EXPECT_FALSE(t.program().machine.interruptsEnabled()) << "still inside the handler";

    t.rig().line().acceptOutput = true;
    t.run(pastTheBreak);
    EXPECT_EQ(t.rig().sent(), "\x13\x11");
    EXPECT_EQ(t.row(0), data.substr(0, 80));
    EXPECT_EQ(t.row(3), data.substr(240, 60));
}

TEST(SerialFlow, XonGoesOutWhenTheCountFallsToTheXonThreshold) {
    Terminal t([](UserMemory& um) { um.flowControl = 1; });
    SerialDriver& serial = t.serial();
    // The consumer is driven by hand here: the ring holds xonThreshold + 2 with the host
    // stopped.
    for (int i = 0; i < serial.xonThreshold + 2; ++i) serial.putRingByte('z');
    serial.flowStopped = true;
    serial.takeRingByte();
    EXPECT_EQ(t.rig().sent(), "");
    serial.takeRingByte();
    EXPECT_EQ(serial.ring.ringCount, serial.xonThreshold);
    EXPECT_EQ(t.rig().sent(), "\x11");
    EXPECT_FALSE(serial.flowStopped);
    serial.takeRingByte();
    EXPECT_EQ(t.rig().sent(), "\x11");
}

// Several bytes taken in one window count one by one: XON goes out once, in the take that
// brings the count down to the threshold, and the bytes come out in their order.
TEST(SerialFlow, BytesTakenSeveralAtATimeReleaseTheHostAtTheSameByte) {
    for (const int span : {1, 2, 5, 64, 204}) {
        SCOPED_TRACE("taken " + std::to_string(span) + " at a time");
        Terminal t([](UserMemory& um) { um.flowControl = 1; });
        SerialDriver& serial = t.serial();
        const std::string data = pattern(static_cast<std::size_t>(serial.xonThreshold) + 5);
        for (const char c : data) serial.putRingByte(static_cast<uint8_t>(c));
        serial.flowStopped = true;
        std::string taken;
        while (serial.ring.ringCount > 0) {
            const int n = std::min<int>(span, serial.ring.ringCount);
            taken += ringContents(serial).substr(0, static_cast<std::size_t>(n));
            serial.takeRingBytes(n);
            const bool released = serial.ring.ringCount <= serial.xonThreshold;
            EXPECT_EQ(t.rig().sent(), released ? "\x11" : "") << "after " << taken.size();
            EXPECT_EQ(serial.flowStopped, !released) << "after " << taken.size();
        }
        EXPECT_EQ(taken, data);
        EXPECT_EQ(serial.ring.tail, serial.ring.head);
    }
}

TEST(SerialTransmit, LocalEchoComesBackThroughTheReceivePath) {
    Terminal t([](UserMemory& um) { um.localEcho = 1; });
    t.clearAt(3, 0);
    t.rig().type("hi");
    t.run();
    EXPECT_EQ(t.rig().sent(), "hi");
    EXPECT_EQ(t.row(3), "hi");
}

TEST(SerialTransmit, HostXoffHoldsTypedBytesWithABeepUntilXon) {
    Terminal t([](UserMemory& um) { um.flowControl = 1; });
    t.send("\x13");
    EXPECT_EQ(t.rig().cellChar(24, 41), 'X');

    const int before = t.tones();
    t.rig().type("a");
    t.run();
    EXPECT_EQ(t.rig().sent(), "");
    EXPECT_EQ(t.tones(), before + 1);
    EXPECT_EQ(t.rig().lastToneHz(), errorBeepHz);

    t.rig().type("\x11");  // XON and XOFF themselves always go out
    t.run();
    EXPECT_EQ(t.rig().takeSent(), "\x11");

    t.send("\x11");
    EXPECT_EQ(t.rig().cellChar(24, 41), ' ');
    t.rig().type("b");
    t.run();
    EXPECT_EQ(t.rig().sent(), "b");
}

TEST(SerialTransmit, CtsOffRefusesTypedBytesWithABeep) {
    Terminal t([](UserMemory& um) { um.flowControl = 2; });
    t.rig().line().lines.cts = false;
    const int before = t.tones();
    t.rig().type("a");
    t.run();
    EXPECT_EQ(t.rig().sent(), "");
    EXPECT_EQ(t.tones(), before + 1);
    EXPECT_EQ(t.rig().lastToneHz(), errorBeepHz);

    t.rig().line().lines.cts = true;
    t.rig().type("b");
    t.run();
    EXPECT_EQ(t.rig().sent(), "b");
}

TEST(SerialTransmit, AStuckTransmitterIsResetWithABeepUntilItTakesTheByte) {
    Terminal t;
    t.rig().line().acceptOutput = false;
    const int before = t.tones();
    t.rig().type("ab");  // 'a' sits in the holding register; 'b' waits for it to empty
    t.rig().runFor(5.0);
    EXPECT_GE(t.tones() - before, 2) << "a reset every one to two seconds";
    EXPECT_EQ(t.rig().lastToneHz(), errorBeepHz);
    EXPECT_EQ(t.rig().sent(), "");

    t.rig().line().acceptOutput = true;
    t.run();
    EXPECT_EQ(t.rig().sent(), "ab");
}

TEST(SerialLine, SpeedCodesAndLineCodesReachTheLine) {
    struct Case {
        uint8_t lineSettings;
        uint8_t stopBits;
        host::LineSettings expected;
    };
    const Case cases[] = {
        {0xA3, 0, {2400, 8, 'N', 1}},  {0x2A, 0, {19200, 7, 'O', 1}},
        {0x5A, 0, {38400, 7, 'E', 1}}, {0x7B, 0, {115200, 8, 'E', 1}},
        {0x82, 0, {1200, 7, 'N', 1}},  {0xCB, 0, {4800, 8, 'O', 1}},
        {0xE3, 1, {9600, 8, 'N', 2}},  // the stop-bit option is copied into bit 2 on loading
    };
    for (const Case& c : cases) {
        Terminal t([&](UserMemory& um) {
            um.lineSettings = c.lineSettings;
            um.stopBits = c.stopBits;
        });
        EXPECT_EQ(t.rig().line().settings(), c.expected)
            << "lineSettings " << std::hex << int(c.lineSettings) << ": got "
            << t.rig().line().settings().baud << " " << int(t.rig().line().settings().dataBits)
            << t.rig().line().settings().parity << int(t.rig().line().settings().stopBits);
    }
}

TEST(SerialLine, SpeedCodeZeroLeavesTheUartUnprogrammedButReceiving) {
    Terminal t([](UserMemory& um) { um.lineSettings = 0x03; });
    EXPECT_EQ(t.rig().line().configureCount(), 0);
    EXPECT_TRUE(t.rig().line().dtr);
    EXPECT_TRUE(t.rig().line().rts);
    t.clearAt(2, 0);
    t.send("ok");
    EXPECT_EQ(t.row(2), "ok");
}

TEST(SerialLine, TheHandlerTakesIrqOfThePortAndTheExitGivesItBack) {
    struct Case {
        uint8_t comPort;
        uint16_t base;
        uint8_t irq;
    };
    // COM4 and COM5 are one UART at 2E8h that differ only in their interrupt line.
    for (const Case& c : {Case{0, 0x3F8, 4}, Case{3, 0x2E8, 3}, Case{4, 0x2E8, 4}}) {
        SCOPED_TRACE("comPort " + std::to_string(c.comPort));
        Terminal t([&](UserMemory& um) {
            um.comPort = c.comPort;
            um.irqNumber = 0xFF;  // the port's default line
        });
        const SerialPort& port = t.serial().port;
        EXPECT_EQ(port.base, c.base);
        EXPECT_EQ(port.irq, c.irq);
        EXPECT_TRUE(port.installed);
        const pc::FarPtr before = port.previousVector;
        EXPECT_NE(t.rig().machine().vector(static_cast<uint8_t>(8 + c.irq)), before);
        EXPECT_EQ(t.rig().machine().in(0x21) & (1 << c.irq), 0);

        t.rig().key(0x6500);  // CTRL-F8: exit
        t.run();
        ASSERT_TRUE(t.rig().exited());
        EXPECT_EQ(t.rig().machine().vector(static_cast<uint8_t>(8 + c.irq)), before);
    }
}

TEST(SerialLine, ReceivedEotSendsABreakOnlyWhenItMeansHangUp) {
    struct Case {
        uint8_t disconnectChar;
        uint8_t operatingSystem;
        bool capturing;
        int breaks;
    };
    const Case cases[] = {
        {1, 1, false, 1}, {1, 0, false, 1},
        {1, 1, true, 1},  {1, 0, true, 0},  // unix with a capture: EOT ends the capture instead
        {0, 1, false, 0},
    };
    for (const Case& c : cases) {
        Terminal t([&](UserMemory& um) {
            um.disconnectChar = c.disconnectChar;
            um.operatingSystem = c.operatingSystem;
        });
        t.program().modes().captureOn = c.capturing;
        const int before = t.tones();
        t.rig().receive("\x04");
        t.run(pastTheBreak);
        EXPECT_EQ(t.rig().line().breakCount(), c.breaks)
            << "disconnectChar " << int(c.disconnectChar) << " os " << int(c.operatingSystem)
            << " capture " << c.capturing;
        EXPECT_FALSE(t.rig().line().breakOn());
        EXPECT_EQ(t.tones() - before, 2 * c.breaks) << "a click before and after";
    }
}

TEST(SerialLine, DtrAndRtsTogglesReachTheLine) {
    Terminal t;
    ASSERT_TRUE(t.rig().line().dtr);
    ASSERT_TRUE(t.rig().line().rts);
    t.serial().toggleDtr();
    EXPECT_FALSE(t.rig().line().dtr);
    EXPECT_TRUE(t.rig().line().rts);
    t.serial().toggleRts();
    EXPECT_FALSE(t.rig().line().rts);
    t.serial().toggleDtr();
    t.serial().toggleRts();
    EXPECT_TRUE(t.rig().line().dtr);
    EXPECT_TRUE(t.rig().line().rts);
}

}  // namespace
}  // namespace orvex::test
