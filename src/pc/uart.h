// An 8250/16450 UART (no FIFO) in front of one host line.
#pragma once

#include <cstdint>
#include <optional>

#include "pc/host.h"

namespace orvex::pc {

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

// Interrupt enable register bits.
namespace ierbit {
inline constexpr uint8_t received = 0x01;
inline constexpr uint8_t thre = 0x02;
inline constexpr uint8_t lineStatus = 0x04;
inline constexpr uint8_t modem = 0x08;
}  // namespace ierbit

namespace iir {
inline constexpr uint8_t none = 0x01;
inline constexpr uint8_t modemStatus = 0x00;
inline constexpr uint8_t thrEmpty = 0x02;
inline constexpr uint8_t receivedData = 0x04;
inline constexpr uint8_t lineStatus = 0x06;
}  // namespace iir

class Uart {
  public:
    // Register offsets from the base port.
    enum Reg : uint8_t {
        rbrThr = 0,
        ier = 1,
        iirFcr = 2,
        lcr = 3,
        mcr = 4,
        lsrReg = 5,
        msr = 6,
        scratch = 7
    };

    Uart() = default;
    explicit Uart(host::Line* line) { attach(line); }
    void attach(host::Line* line);
    host::Line* line() const { return line_; }

    uint8_t read(uint8_t reg);
    void write(uint8_t reg, uint8_t value);

    // Moves data between the line and the registers: a pending transmit byte is offered again
    // and, when mayReceive and the receive buffer is empty, the line's next byte is taken.
    // Returns true when a byte was taken.
    bool service(bool mayReceive);
    // A byte waits in the holding register for the line to take it.
    bool transmitPending() const { return txPending_; }
    // service(true) would ask the line for a byte: the receive buffer is empty, DTR is on and
    // the UART is not looped back.
    bool mayReceive() const { return line_ && !(lsr_ & lsr::dataReady) && (mcr_ & 0x11) == 0x01; }

    // The UART's interrupt output as it reaches the bus (gated by OUT2).
    bool irqAsserted() const { return (mcr_ & 0x08) != 0 && interruptId() != iir::none; }
    // Samples the line's modem lines into MSR (delta bits, modem status interrupt).
    void pollModemLines();

    uint16_t divisor() const { return divisor_; }
    uint8_t lineControl() const { return lcr_; }
    uint8_t modemControl() const { return mcr_; }

  private:
    // Asked at every access that may change it: kept in line.
    uint8_t interruptId() const {
        if ((ier_ & ierbit::lineStatus) && lineStatusIrq_) return iir::lineStatus;
        if ((ier_ & ierbit::received) && (lsr_ & lsr::dataReady)) return iir::receivedData;
        if ((ier_ & ierbit::thre) && thriPending_) return iir::thrEmpty;
        if ((ier_ & ierbit::modem) && modemIrq_) return iir::modemStatus;
        return iir::none;
    }
    void sampleModemLines();
    void tryTransmit();
    void lineSettingsChanged();

    host::Line* line_ = nullptr;
    uint8_t rbr_ = 0;
    uint8_t ier_ = 0;
    uint8_t lcr_ = 0;
    uint8_t mcr_ = 0;
    uint8_t lsr_ = lsr::thrEmpty | lsr::transmitterEmpty;
    uint8_t msr_ = 0;
    uint8_t scratch_ = 0;
    uint16_t divisor_ = 0;  // 0: never programmed
    uint8_t pendingTx_ = 0;
    bool txPending_ = false;      // a byte in the holding register the line has not taken yet
    bool thriPending_ = false;    // THRE interrupt armed: cleared by reading IIR or writing THR
    bool lineStatusIrq_ = false;  // an error was latched in LSR since it was last read
    bool modemIrq_ = false;
    bool breakOn_ = false;
    bool configured_ = false;
    host::LineSettings lastSettings_{};
};

}  // namespace orvex::pc
