// An 8250/16450 UART (no FIFO) in front of one host line.
#pragma once

#include <cstdint>
#include <optional>

#include "pc/host.h"
#include "pc/uart_registers.h"

namespace orvex::pc {

class Uart {
  public:
    Uart() = default;
    explicit Uart(host::Line* line) { attach(line); }
    void attach(host::Line* line);
    host::Line* line() const { return line_; }

    // Kept in line: the serial interrupt reads three registers for every byte received.
    uint8_t read(uint8_t offset) {
        using namespace uart;
        switch (offset & 7) {
            case reg::data:
                if (lcr_ & lcr::divisorLatch) return static_cast<uint8_t>(divisor_ & 0xFF);
                if (lsr_ & lsr::dataReady) {
                    lsr_ &= static_cast<uint8_t>(~lsr::dataReady);
                    refresh();
                }
                return rbr_;
            case reg::interruptIdent: {
                const uint8_t id = interruptId();
                if (id == iir::thrEmpty) {
                    thriPending_ = false;
                    refresh();
                }
                return id;
            }
            case reg::lineStatus: {
                const uint8_t v = lsr_;
                lsr_ &= static_cast<uint8_t>(~lsr::errors);
                if (lineStatusIrq_) {
                    lineStatusIrq_ = false;
                    refresh();
                }
                return v;
            }
            default:
                return readOther(offset);
        }
    }
    void write(uint8_t offset, uint8_t value);

    // Moves data between the line and the registers: a pending transmit byte is offered again
    // and, when mayReceive and the receive buffer is empty, the line's next byte is taken.
    // Returns true when a byte was taken.
    bool service(bool mayReceive);
    // A byte waits in the holding register for the line to take it.
    bool transmitPending() const { return txPending_; }
    // service(true) would ask the line for a byte: the receive buffer is empty, DTR is on and
    // the UART is not looped back.
    bool mayReceive() const {
        return line_ && !(lsr_ & uart::lsr::dataReady) &&
               (mcr_ & (uart::mcr::dtr | uart::mcr::loopback)) == uart::mcr::dtr;
    }

    // The UART's interrupt output as it reaches the bus (gated by OUT2).
    bool irqAsserted() const { return irqOut_; }
    // Samples the line's modem lines into MSR (delta bits, modem status interrupt).
    void sampleModemLines();

    uint16_t divisor() const { return divisor_; }
    uint8_t lineControl() const { return lcr_; }
    uint8_t modemControl() const { return mcr_; }
    uint8_t interruptEnable() const { return ier_; }

  private:
    // Asked at every access that may change it: kept in line.
    uint8_t interruptId() const {
        using namespace uart;
        if ((ier_ & ier::lineStatus) && lineStatusIrq_) return iir::lineStatus;
        if ((ier_ & ier::received) && (lsr_ & lsr::dataReady)) return iir::receivedData;
        if ((ier_ & ier::thre) && thriPending_) return iir::thrEmpty;
        if ((ier_ & ier::modem) && modemIrq_) return iir::modemStatus;
        return iir::none;
    }
    // Recomputes the interrupt output after a change of the state it depends on.
    void refresh() { irqOut_ = (mcr_ & uart::mcr::out2) != 0 && interruptId() != uart::iir::none; }
    uint8_t readOther(uint8_t offset);
    void writeRegister(uint8_t offset, uint8_t value);
    void tryTransmit();
    void lineSettingsChanged();

    host::Line* line_ = nullptr;
    uint8_t rbr_ = 0;
    uint8_t ier_ = 0;
    uint8_t lcr_ = 0;
    uint8_t mcr_ = 0;
    uint8_t lsr_ = uart::lsr::thrEmpty | uart::lsr::transmitterEmpty;
    uint8_t msr_ = 0;
    uint8_t scratch_ = 0;
    uint16_t divisor_ = 0;  // 0: never programmed
    uint8_t pendingTx_ = 0;
    bool txPending_ = false;      // a byte in the holding register the line has not taken yet
    bool thriPending_ = false;    // THRE interrupt armed: cleared by reading IIR or writing THR
    bool lineStatusIrq_ = false;  // an error was latched in LSR since it was last read
    bool modemIrq_ = false;
    bool configured_ = false;
    bool irqOut_ = false;  // irqAsserted(), kept by refresh()
    host::LineSettings lastSettings_{};
};

}  // namespace orvex::pc
