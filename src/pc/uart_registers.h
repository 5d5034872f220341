// The 8250/16450 UART's register map as a program sees it through its I/O ports: register
// offsets from the base port and the bits of each register. The machine's UART and any
// program that drives one use these names.
#pragma once

#include <cstdint>

namespace orvex::pc::uart {

// Register offsets from the base port (3F8h for COM1).
namespace reg {
inline constexpr uint8_t data = 0;             // RBR on read, THR on write; DLL with DLAB
inline constexpr uint8_t interruptEnable = 1;  // IER; DLM with DLAB
inline constexpr uint8_t interruptIdent = 2;   // IIR on read, FCR on write
inline constexpr uint8_t lineControl = 3;      // LCR
inline constexpr uint8_t modemControl = 4;     // MCR
inline constexpr uint8_t lineStatus = 5;       // LSR
inline constexpr uint8_t modemStatus = 6;      // MSR
inline constexpr uint8_t scratch = 7;
}  // namespace reg

// Interrupt enable register.
namespace ier {
inline constexpr uint8_t received = 0x01;
inline constexpr uint8_t thre = 0x02;
inline constexpr uint8_t lineStatus = 0x04;
inline constexpr uint8_t modem = 0x08;
inline constexpr uint8_t all = 0x0F;
}  // namespace ier

// Interrupt identification register: bit 0 set means nothing pending, bits 1-2 the source.
namespace iir {
inline constexpr uint8_t none = 0x01;
inline constexpr uint8_t modemStatus = 0x00;
inline constexpr uint8_t thrEmpty = 0x02;
inline constexpr uint8_t receivedData = 0x04;
inline constexpr uint8_t lineStatus = 0x06;
inline constexpr uint8_t sourceMask = 0x06;
}  // namespace iir

// Line control register.
namespace lcr {
inline constexpr uint8_t wordLengthMask = 0x03;  // 0: 5 bits .. 3: 8 bits
inline constexpr uint8_t twoStopBits = 0x04;
inline constexpr uint8_t parityEnable = 0x08;
inline constexpr uint8_t evenParity = 0x10;
inline constexpr uint8_t stickParity = 0x20;
inline constexpr uint8_t setBreak = 0x40;
inline constexpr uint8_t divisorLatch = 0x80;  // DLAB
inline constexpr uint8_t formatMask = 0x1F;    // word length, stop bits and parity
}  // namespace lcr

// Modem control register.
namespace mcr {
inline constexpr uint8_t dtr = 0x01;
inline constexpr uint8_t rts = 0x02;
inline constexpr uint8_t out1 = 0x04;
inline constexpr uint8_t out2 = 0x08;  // gates the interrupt output onto the bus
inline constexpr uint8_t loopback = 0x10;
inline constexpr uint8_t all = 0x1F;
}  // namespace mcr

// Line status register.
namespace lsr {
inline constexpr uint8_t dataReady = 0x01;
inline constexpr uint8_t overrun = 0x02;
inline constexpr uint8_t parityError = 0x04;
inline constexpr uint8_t framingError = 0x08;
inline constexpr uint8_t breakInterrupt = 0x10;
inline constexpr uint8_t thrEmpty = 0x20;
inline constexpr uint8_t transmitterEmpty = 0x40;
inline constexpr uint8_t errors = overrun | parityError | framingError | breakInterrupt;
}  // namespace lsr

// Modem status register: the delta bits in the low nibble, the lines in the high one.
namespace msr {
inline constexpr uint8_t deltaCts = 0x01;
inline constexpr uint8_t deltaDsr = 0x02;
inline constexpr uint8_t trailingEdgeRi = 0x04;
inline constexpr uint8_t deltaDcd = 0x08;
inline constexpr uint8_t deltas = 0x0F;
inline constexpr uint8_t cts = 0x10;
inline constexpr uint8_t dsr = 0x20;
inline constexpr uint8_t ri = 0x40;
inline constexpr uint8_t dcd = 0x80;
inline constexpr uint8_t lines = 0xF0;
}  // namespace msr

}  // namespace orvex::pc::uart
