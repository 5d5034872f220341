// The 8250/16450 registers against a scripted line.
#include "pc/uart.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "machine_fixture.h"

namespace orvex::pc {
namespace {

using namespace uart;
using test::ScriptedLine;

// The order matters: with bit 7 of line control (DLAB) set, the first two registers are the
// divisor's low and high bytes and not data and interrupt enable. The last write clears the bit,
// so lineControl must be below 80h. Divisor 96 goes out as 0 and 60h.
void program(Uart& u, uint16_t divisor, uint8_t lineControl) {
    u.write(reg::lineControl, 0x80);
    u.write(reg::interruptEnable, static_cast<uint8_t>(divisor >> 8));
    u.write(reg::data, static_cast<uint8_t>(divisor));
    u.write(reg::lineControl, lineControl);
}

TEST(Uart, LineControlAndDivisorConfigureTheLineOnceDlabIsCleared) {
    struct Case {
        uint16_t divisor;
        uint8_t lcr;
        host::LineSettings want;
    };
    // The rate is 115200 / divisor: 12 gives 9600. In the format byte, bits 0-1 are the data bits
    // less 5, bit 2 asks for a longer stop, and bits 3-5 are the parity. 2Bh is 101 0 11 in
    // binary: mark parity, one stop bit, 8 data bits.
    const Case cases[] = {
        {12, 0x03, {9600, 8, 'N', 1}},  {6, 0x1A, {19200, 7, 'E', 1}},
        {1, 0x0A, {115200, 7, 'O', 1}}, {96, 0x07, {1200, 8, 'N', 2}},
        {48, 0x2B, {2400, 8, 'M', 1}},  {3, 0x3B, {38400, 8, 'S', 1}},
        {24, 0x00, {4800, 5, 'N', 1}},
    };
    for (const Case& c : cases) {
        ScriptedLine line;
        Uart u(&line);
        program(u, c.divisor, c.lcr);
        ASSERT_EQ(line.configured.size(), 1u) << "lcr " << int(c.lcr);
        EXPECT_EQ(line.configured[0], c.want) << "lcr " << int(c.lcr);
    }
}

TEST(Uart, DivisorLatchReadsBackAndKeepsDataAwayFromTheLine) {
    ScriptedLine line;
    Uart u(&line);
    // 83h is DLAB plus the 8N1 format. The two writes after it land in the latch, 34h low and 12h
    // high, so nothing is sent and no interrupt is enabled.
    u.write(reg::lineControl, 0x83);
    u.write(reg::data, 0x34);
    u.write(reg::interruptEnable, 0x12);
    EXPECT_EQ(u.read(reg::data), 0x34);
    EXPECT_EQ(u.read(reg::interruptEnable), 0x12);
    EXPECT_TRUE(line.sent.empty());
    EXPECT_TRUE(line.configured.empty());  // still latched
    u.write(reg::lineControl, 0x03);
    EXPECT_EQ(u.divisor(), 0x1234);
    EXPECT_EQ(u.read(reg::interruptEnable), 0x00);  // the real IER again
}

TEST(Uart, UnprogrammedDivisorNeverConfiguresAndRepeatsAreNotReported) {
    ScriptedLine line;
    Uart u(&line);
    u.write(reg::lineControl, 0x03);  // format only: the divisor was never set
    EXPECT_TRUE(line.configured.empty());
    program(u, 12, 0x03);
    // The same divisor and format again: setting and clearing DLAB alone must not reach the line
    // as a new setting.
    program(u, 12, 0x03);
    EXPECT_EQ(line.configured.size(), 1u);
    // 43h is 03h with bit 6, the break bit, added; only setBreak may hear of it.
    u.write(reg::lineControl, 0x43);  // break on: not a format change
    EXPECT_EQ(line.configured.size(), 1u);
    EXPECT_EQ(line.breaks, std::vector<bool>{true});
    u.write(reg::lineControl, 0x03);
    EXPECT_EQ(line.breaks, (std::vector<bool>{true, false}));
}

TEST(Uart, ModemControlDrivesDtrAndRts) {
    ScriptedLine line;
    Uart u(&line);
    u.write(reg::modemControl, 0x0B);
    EXPECT_TRUE(line.dtr);
    EXPECT_TRUE(line.rts);
    u.write(reg::modemControl, 0x09);
    EXPECT_TRUE(line.dtr);
    EXPECT_FALSE(line.rts);
    EXPECT_EQ(u.read(reg::modemControl), 0x09);
}

TEST(Uart, ModemStatusShowsLinesAndDeltasUntilRead) {
    ScriptedLine line;
    line.lines = {true, true, false, false};
    Uart u(&line);
    EXPECT_EQ(u.read(reg::modemStatus), 0x30);  // lines at power-on are no change
    // The fields are CTS, DSR, RI and DCD. CTS falls and DCD rises while DSR stays on: A0h is DCD
    // 80h plus DSR 20h, and the low bits mark the two that changed.
    line.lines = {false, true, false, true};
    EXPECT_EQ(u.read(reg::modemStatus), 0xA0 | 0x01 | 0x08);  // DSR+DCD, delta CTS and delta DCD
    EXPECT_EQ(u.read(reg::modemStatus), 0xA0);
    line.lines.ri = true;
    EXPECT_EQ(u.read(reg::modemStatus), 0xE0);  // RI rising: no delta
    line.lines.ri = false;
    EXPECT_EQ(u.read(reg::modemStatus), 0xA4);  // trailing edge of RI
}

TEST(Uart, ReceivedErrorsShowInLineStatusAndClearOnRead) {
    ScriptedLine line;
    line.incoming.push_back({'a', true, false, false});
    line.incoming.push_back({'b', false, true, true});
    line.incoming.push_back({'c'});
    Uart u(&line);
    u.write(reg::modemControl, 0x01);
    // One call takes one byte. The errors go with that byte and the first status read clears them,
    // but data ready stays until the data register is read.
    u.service(true);
    EXPECT_EQ(u.read(reg::lineStatus), lsr::dataReady | lsr::parityError | 0x60);
    EXPECT_EQ(u.read(reg::lineStatus), lsr::dataReady | 0x60);
    EXPECT_EQ(u.read(reg::data), 'a');
    u.service(true);
    EXPECT_EQ(u.read(reg::lineStatus), lsr::dataReady | lsr::framingError | lsr::overrun | 0x60);
    EXPECT_EQ(u.read(reg::data), 'b');
    u.service(true);
    EXPECT_EQ(u.read(reg::lineStatus), lsr::dataReady | 0x60);
    EXPECT_EQ(u.read(reg::data), 'c');
    EXPECT_EQ(u.read(reg::lineStatus) & lsr::dataReady, 0);
}

TEST(Uart, ReceiveBufferHoldsOneByteUntilReadAndNothingIsLost) {
    ScriptedLine line;
    line.feed("xyz");
    Uart u(&line);
    u.write(reg::modemControl, 0x01);
    // Ten chances to take a byte, yet y and z wait in the line because x has not been read. Taking
    // them early would overwrite it.
    for (int t = 0; t < 10; ++t) u.service(true);
    EXPECT_EQ(u.read(reg::data), 'x');
    for (int t = 0; t < 10; ++t) u.service(true);
    EXPECT_EQ(u.read(reg::data), 'y');
    u.service(true);
    EXPECT_EQ(u.read(reg::data), 'z');
}

// A line that offers what it holds: the UART takes those bytes without asking the line each
// time, but the line has been told of every byte taken before it is asked anything else, and
// a byte with an error still comes through receive() with its error. With held intake off the
// line is never asked for its held bytes.
TEST(Uart, HeldBytesAreToldToTheLineBeforeItIsAskedAnythingElse) {
    struct CountingLine : ScriptedLine {
        int heldAsks = 0;
        std::vector<uint64_t> consumedAtTransmit;
        std::span<const uint8_t> heldBytes() override {
            ++heldAsks;
            return ScriptedLine::heldBytes();
        }
        bool transmit(uint8_t byte) override {
            // Noted before the byte is passed on, so it shows what the line had been told at the
            // moment it was asked to send.
            consumedAtTransmit.push_back(consumed);
            return ScriptedLine::transmit(byte);
        }
    };
    // Both ways must give the program the same bytes and errors; they differ in whether heldBytes
    // is called.
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held intake" : "a byte at a time");
        CountingLine line;
        line.feed("abc");
        line.feedWithError('p', true, false);
        line.feed("de");
        Uart u(&line);
        u.setHeldIntake(held);
        u.write(reg::modemControl, mcr::dtr);
        std::string got;
        std::vector<uint8_t> errors;
        for (int n = 0; n < 6; ++n) {
            ASSERT_TRUE(u.service(true));
            errors.push_back(u.read(reg::lineStatus) & lsr::errors);
            got.push_back(static_cast<char>(u.read(reg::data)));
            u.write(reg::data, 'x');  // the line is asked to send: it knows of n + 1 bytes
            ASSERT_EQ(line.consumedAtTransmit.size(), static_cast<std::size_t>(n + 1));
            EXPECT_EQ(line.consumedAtTransmit.back(), static_cast<uint64_t>(n + 1));
        }
        EXPECT_EQ(got, "abcpde");
        EXPECT_EQ(errors, (std::vector<uint8_t>{0, 0, 0, lsr::parityError, 0, 0}));
        EXPECT_FALSE(u.service(true));
        // Tells the line of bytes taken but not yet reported, so that the count below is complete
        // in either mode.
        u.commitHeld();
        EXPECT_EQ(line.consumed, 6u);
        EXPECT_TRUE(line.incoming.empty());
        if (held)
            EXPECT_GT(line.heldAsks, 0);
        else
            EXPECT_EQ(line.heldAsks, 0);
    }
}

TEST(Uart, NothingIsTakenFromTheLineWhileDtrIsOffOrTheMachineHoldsIt) {
    ScriptedLine line;
    line.feed("q");
    Uart u(&line);
    EXPECT_FALSE(u.service(true));
    EXPECT_EQ(u.read(reg::lineStatus) & lsr::dataReady, 0);
    u.write(reg::modemControl, 0x01);
    // With DTR on, the false argument alone keeps the byte in the line. It is not dropped, and the
    // next service(true) gets it.
    EXPECT_FALSE(u.service(false));
    EXPECT_EQ(line.incoming.size(), 1u);
    EXPECT_TRUE(u.service(true));
    EXPECT_EQ(u.read(reg::data), 'q');
}

TEST(Uart, HoldingRegisterStaysFullWhileTheLineRefuses) {
    ScriptedLine line;
    line.acceptOutput = false;
    Uart u(&line);
    u.write(reg::data, 'A');
    EXPECT_EQ(u.read(reg::lineStatus) & (lsr::thrEmpty | lsr::transmitterEmpty), 0);
    // The false argument holds back intake only: service still offers the waiting byte.
    u.service(false);
    EXPECT_EQ(u.read(reg::lineStatus) & lsr::thrEmpty, 0);
    line.acceptOutput = true;
    u.service(false);
    EXPECT_EQ(u.read(reg::lineStatus) & lsr::thrEmpty, lsr::thrEmpty);
    u.service(false);
    EXPECT_EQ(line.sent, "A");  // offered until taken, and sent once
}

TEST(Uart, LoopbackReturnsWhatIsSentAndTheModemOutputs) {
    ScriptedLine line;
    line.feed("L");
    Uart u(&line);
    u.write(reg::modemControl, 0x13);  // loopback with DTR and RTS
    EXPECT_FALSE(line.dtr);            // the line sees the outputs off
    u.write(reg::data, 'x');
    EXPECT_EQ(u.read(reg::modemStatus) & 0xF0, 0x30);  // RTS -> CTS, DTR -> DSR
    // The result is false because nothing came from the line. The looped x is in the receive
    // buffer all the same, and L stays queued in the line until loopback ends.
    EXPECT_FALSE(u.service(true));                     // the line is disconnected
    EXPECT_EQ(u.read(reg::data), 'x');
    EXPECT_TRUE(line.sent.empty());
    u.write(reg::modemControl, 0x03);
    EXPECT_TRUE(line.dtr);
    EXPECT_TRUE(u.service(true));
    EXPECT_EQ(u.read(reg::data), 'L');
}

TEST(Uart, WithoutALineBytesVanishAndModemLinesReadOff) {
    Uart u(nullptr);
    u.write(reg::data, 'A');
    // The holding register must read empty at once, or a program that polls it before the next
    // byte would never go on.
    EXPECT_EQ(u.read(reg::lineStatus), lsr::thrEmpty | lsr::transmitterEmpty);
    EXPECT_EQ(u.read(reg::modemStatus), 0);
    u.write(reg::scratch, 0x5A);
    EXPECT_EQ(u.read(reg::scratch), 0x5A);
}

TEST(Uart, InterruptIdentificationByPriorityAndWhatClearsEach) {
    ScriptedLine line;
    Uart u(&line);
    u.write(reg::modemControl, 0x09);  // DTR, OUT2
    EXPECT_EQ(u.read(reg::interruptIdent), iir::none);
    EXPECT_FALSE(u.irqAsserted());
    u.write(reg::interruptEnable, 0x0F);
    EXPECT_EQ(u.read(reg::interruptIdent), iir::thrEmpty);  // enabling with THR empty raises it
    EXPECT_EQ(u.read(reg::interruptIdent), iir::none);      // reading IIR took it back
    // A byte with a parity error raises two requests, line status and received data. The first has
    // priority; reading line status clears it and uncovers the other.
    line.incoming.push_back({'z', true, false, false});
    u.service(true);
    EXPECT_TRUE(u.irqAsserted());
    EXPECT_EQ(u.read(reg::interruptIdent), iir::lineStatus);
    u.read(reg::lineStatus);
    EXPECT_EQ(u.read(reg::interruptIdent), iir::receivedData);
    u.read(reg::data);
    line.lines.dcd = true;
    // Sampling lets the UART notice that DCD rose, which raises the modem status request before
    // the identification is read.
    u.sampleModemLines();
    EXPECT_EQ(u.read(reg::interruptIdent), iir::modemStatus);
    u.read(reg::modemStatus);
    EXPECT_EQ(u.read(reg::interruptIdent), iir::none);
    u.write(reg::modemControl, 0x01);  // OUT2 off: the request never reaches the bus
    line.feed("k");
    u.service(true);
    // DTR is still on, so k is taken and the identification names the request; OUT2 gates just the
    // interrupt output.
    EXPECT_EQ(u.read(reg::interruptIdent), iir::receivedData);
    EXPECT_FALSE(u.irqAsserted());
}

}  // namespace
}  // namespace orvex::pc
