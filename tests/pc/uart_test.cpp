// The 8250/16450 registers against a scripted line.
#include "pc/uart.h"

#include <gtest/gtest.h>

#include "machine_fixture.h"

namespace orvex::pc {
namespace {

using test::ScriptedLine;

void program(Uart& u, uint16_t divisor, uint8_t lineControl) {
    u.write(Uart::lcr, 0x80);
    u.write(Uart::ier, static_cast<uint8_t>(divisor >> 8));
    u.write(Uart::rbrThr, static_cast<uint8_t>(divisor));
    u.write(Uart::lcr, lineControl);
}

TEST(Uart, LineControlAndDivisorConfigureTheLineOnceDlabIsCleared) {
    struct Case {
        uint16_t divisor;
        uint8_t lcr;
        host::LineSettings want;
    };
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
    u.write(Uart::lcr, 0x83);
    u.write(Uart::rbrThr, 0x34);
    u.write(Uart::ier, 0x12);
    EXPECT_EQ(u.read(Uart::rbrThr), 0x34);
    EXPECT_EQ(u.read(Uart::ier), 0x12);
    EXPECT_TRUE(line.sent.empty());
    EXPECT_TRUE(line.configured.empty());  // still latched
    u.write(Uart::lcr, 0x03);
    EXPECT_EQ(u.divisor(), 0x1234);
    EXPECT_EQ(u.read(Uart::ier), 0x00);  // the real IER again
}

TEST(Uart, UnprogrammedDivisorNeverConfiguresAndRepeatsAreNotReported) {
    ScriptedLine line;
    Uart u(&line);
    u.write(Uart::lcr, 0x03);  // format only: the divisor was never set
    EXPECT_TRUE(line.configured.empty());
    program(u, 12, 0x03);
    program(u, 12, 0x03);
    EXPECT_EQ(line.configured.size(), 1u);
    u.write(Uart::lcr, 0x43);  // break on: not a format change
    EXPECT_EQ(line.configured.size(), 1u);
    EXPECT_EQ(line.breaks, std::vector<bool>{true});
    u.write(Uart::lcr, 0x03);
    EXPECT_EQ(line.breaks, (std::vector<bool>{true, false}));
}

TEST(Uart, ModemControlDrivesDtrAndRts) {
    ScriptedLine line;
    Uart u(&line);
    u.write(Uart::mcr, 0x0B);
    EXPECT_TRUE(line.dtr);
    EXPECT_TRUE(line.rts);
    u.write(Uart::mcr, 0x09);
    EXPECT_TRUE(line.dtr);
    EXPECT_FALSE(line.rts);
    EXPECT_EQ(u.read(Uart::mcr), 0x09);
}

TEST(Uart, ModemStatusShowsLinesAndDeltasUntilRead) {
    ScriptedLine line;
    line.lines = {true, true, false, false};
    Uart u(&line);
    EXPECT_EQ(u.read(Uart::msr), 0x30);  // lines at power-on are no change
    line.lines = {false, true, false, true};
    EXPECT_EQ(u.read(Uart::msr), 0xA0 | 0x01 | 0x08);  // DSR+DCD, delta CTS and delta DCD
    EXPECT_EQ(u.read(Uart::msr), 0xA0);
    line.lines.ri = true;
    EXPECT_EQ(u.read(Uart::msr), 0xE0);  // RI rising: no delta
    line.lines.ri = false;
    EXPECT_EQ(u.read(Uart::msr), 0xA4);  // trailing edge of RI
}

TEST(Uart, ReceivedErrorsShowInLineStatusAndClearOnRead) {
    ScriptedLine line;
    line.incoming.push_back({'a', true, false, false});
    line.incoming.push_back({'b', false, true, true});
    line.incoming.push_back({'c'});
    Uart u(&line);
    u.write(Uart::mcr, 0x01);
    u.service(true);
    EXPECT_EQ(u.read(Uart::lsrReg), lsr::dataReady | lsr::parityError | 0x60);
    EXPECT_EQ(u.read(Uart::lsrReg), lsr::dataReady | 0x60);
    EXPECT_EQ(u.read(Uart::rbrThr), 'a');
    u.service(true);
    EXPECT_EQ(u.read(Uart::lsrReg), lsr::dataReady | lsr::framingError | lsr::overrun | 0x60);
    EXPECT_EQ(u.read(Uart::rbrThr), 'b');
    u.service(true);
    EXPECT_EQ(u.read(Uart::lsrReg), lsr::dataReady | 0x60);
    EXPECT_EQ(u.read(Uart::rbrThr), 'c');
    EXPECT_EQ(u.read(Uart::lsrReg) & lsr::dataReady, 0);
}

TEST(Uart, ReceiveBufferHoldsOneByteUntilReadAndNothingIsLost) {
    ScriptedLine line;
    line.feed("xyz");
    Uart u(&line);
    u.write(Uart::mcr, 0x01);
    for (int t = 0; t < 10; ++t) u.service(true);
    EXPECT_EQ(u.read(Uart::rbrThr), 'x');
    for (int t = 0; t < 10; ++t) u.service(true);
    EXPECT_EQ(u.read(Uart::rbrThr), 'y');
    u.service(true);
    EXPECT_EQ(u.read(Uart::rbrThr), 'z');
}

TEST(Uart, NothingIsTakenFromTheLineWhileDtrIsOffOrTheMachineHoldsIt) {
    ScriptedLine line;
    line.feed("q");
    Uart u(&line);
    EXPECT_FALSE(u.service(true));
    EXPECT_EQ(u.read(Uart::lsrReg) & lsr::dataReady, 0);
    u.write(Uart::mcr, 0x01);
    EXPECT_FALSE(u.service(false));
    EXPECT_EQ(line.incoming.size(), 1u);
    EXPECT_TRUE(u.service(true));
    EXPECT_EQ(u.read(Uart::rbrThr), 'q');
}

TEST(Uart, HoldingRegisterStaysFullWhileTheLineRefuses) {
    ScriptedLine line;
    line.acceptOutput = false;
    Uart u(&line);
    u.write(Uart::rbrThr, 'A');
    EXPECT_EQ(u.read(Uart::lsrReg) & (lsr::thrEmpty | lsr::transmitterEmpty), 0);
    u.service(false);
    EXPECT_EQ(u.read(Uart::lsrReg) & lsr::thrEmpty, 0);
    line.acceptOutput = true;
    u.service(false);
    EXPECT_EQ(u.read(Uart::lsrReg) & lsr::thrEmpty, lsr::thrEmpty);
    u.service(false);
    EXPECT_EQ(line.sent, "A");  // offered until taken, and sent once
}

TEST(Uart, LoopbackReturnsWhatIsSentAndTheModemOutputs) {
    ScriptedLine line;
    line.feed("L");
    Uart u(&line);
    u.write(Uart::mcr, 0x13);  // loopback with DTR and RTS
    EXPECT_FALSE(line.dtr);    // the line sees the outputs off
    u.write(Uart::rbrThr, 'x');
    EXPECT_EQ(u.read(Uart::msr) & 0xF0, 0x30);  // RTS -> CTS, DTR -> DSR
    EXPECT_FALSE(u.service(true));              // the line is disconnected
    EXPECT_EQ(u.read(Uart::rbrThr), 'x');
    EXPECT_TRUE(line.sent.empty());
    u.write(Uart::mcr, 0x03);
    EXPECT_TRUE(line.dtr);
    EXPECT_TRUE(u.service(true));
    EXPECT_EQ(u.read(Uart::rbrThr), 'L');
}

TEST(Uart, WithoutALineBytesVanishAndModemLinesReadOff) {
    Uart u(nullptr);
    u.write(Uart::rbrThr, 'A');
    EXPECT_EQ(u.read(Uart::lsrReg), lsr::thrEmpty | lsr::transmitterEmpty);
    EXPECT_EQ(u.read(Uart::msr), 0);
    u.write(Uart::scratch, 0x5A);
    EXPECT_EQ(u.read(Uart::scratch), 0x5A);
}

TEST(Uart, InterruptIdentificationByPriorityAndWhatClearsEach) {
    ScriptedLine line;
    Uart u(&line);
    u.write(Uart::mcr, 0x09);  // DTR, OUT2
    EXPECT_EQ(u.read(Uart::iirFcr), iir::none);
    EXPECT_FALSE(u.irqAsserted());
    u.write(Uart::ier, 0x0F);
    EXPECT_EQ(u.read(Uart::iirFcr), iir::thrEmpty);  // enabling with THR empty raises it
    EXPECT_EQ(u.read(Uart::iirFcr), iir::none);      // reading IIR took it back
    line.incoming.push_back({'z', true, false, false});
    u.service(true);
    EXPECT_TRUE(u.irqAsserted());
    EXPECT_EQ(u.read(Uart::iirFcr), iir::lineStatus);
    u.read(Uart::lsrReg);
    EXPECT_EQ(u.read(Uart::iirFcr), iir::receivedData);
    u.read(Uart::rbrThr);
    line.lines.dcd = true;
    u.pollModemLines();
    EXPECT_EQ(u.read(Uart::iirFcr), iir::modemStatus);
    u.read(Uart::msr);
    EXPECT_EQ(u.read(Uart::iirFcr), iir::none);
    u.write(Uart::mcr, 0x01);  // OUT2 off: the request never reaches the bus
    line.feed("k");
    u.service(true);
    EXPECT_EQ(u.read(Uart::iirFcr), iir::receivedData);
    EXPECT_FALSE(u.irqAsserted());
}

}  // namespace
}  // namespace orvex::pc
