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
    [[gnu::always_inline]] uint8_t read(uint8_t offset) {
        using namespace uart;
        switch (offset & 7) {
            case reg::data:
                if (lcr_ & lcr::divisorLatch) return static_cast<uint8_t>(divisor_ & 0xFF);
                if (lsr_ & lsr::dataReady) {
                    lsr_ &= static_cast<uint8_t>(~lsr::dataReady);
                    refresh();
                }
                return rbr_;
            case reg::interruptIdent:
                return readIdent();
            case reg::lineStatus:
                return readLineStatus();
            default:
                return readOther(offset);
        }
    }
    uint8_t readIdent() {
        const uint8_t id = ident_;
        if (id == uart::iir::thrEmpty) {
            thriPending_ = false;
            refresh();
        }
        return id;
    }
    uint8_t readLineStatus() {
        const uint8_t v = lsr_;
        lsr_ &= static_cast<uint8_t>(~uart::lsr::errors);
        if (lineStatusIrq_) {
            lineStatusIrq_ = false;
            refresh();
        }
        return v;
    }
    void write(uint8_t offset, uint8_t value);

    // Moves data between the line and the registers: a pending transmit byte is offered again
    // and, when mayReceive and the receive buffer is empty, the line's next byte is taken.
    // Returns true when a byte was taken.
    bool service(bool mayReceive) {
        if (txPending_) tryTransmit();
        // A peer sends nothing until this side raises DTR, so what arrived before the port was
        // opened waits on the line instead of being overwritten in the one-byte buffer.
        if (!mayReceive || !this->mayReceive()) return false;
        if (heldAt_ != heldEnd_) {
            takeHeldByte();
            return true;
        }
        return receiveFromLine();
    }
    // The next byte the line holds is ready to be taken without asking the line, the receive
    // side is open (DTR on, not looped back, no divisor latch), nothing waits to be sent, and
    // the byte in the receive buffer interrupted alone (no other source of this UART's
    // interrupt pending): reading the buffer and taking the next byte at the point that
    // follows leaves every register as it was but the buffer.
    bool heldByteReplaces() const { return heldAt_ != heldEnd_ && plainReceive_; }
    // The receive buffer's byte, replaced by the line's next one (see heldByteReplaces).
    uint8_t replaceWithHeldByte() {
        const uint8_t b = rbr_;
        rbr_ = *heldAt_++;
        return b;
    }
    void takeHeldByte() {
        rbr_ = *heldAt_++;
        lsr_ |= uart::lsr::dataReady;
        refresh();
    }
    // With held intake the UART takes what the line already holds (Line::heldBytes) a byte at a
    // time without asking the line each time, and tells it what it took before anything else
    // is asked of the line, and whenever commitHeld is called: before the host runs (it may
    // change what the line holds) and when the run ends.
    void setHeldIntake(bool on) {
        commitHeld();
        heldIntake_ = on;
    }
    void commitHeld() {
        if (heldAt_ != heldBegin_) line_->takeHeld(static_cast<std::size_t>(heldAt_ - heldBegin_));
        heldBegin_ = heldAt_ = heldEnd_ = nullptr;
    }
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

    // Where the UART keeps its identification and line status, for the machine's in-line
    // reads (PortPath); the UART never moves.
    const uint8_t* identAddress() const { return &ident_; }
    const uint8_t* lineStatusAddress() const { return &lsr_; }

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
    void refresh() {
        using namespace uart;
        ident_ = interruptId();
        irqOut_ = (mcr_ & mcr::out2) != 0 && ident_ != iir::none;
        plainReceive_ = ident_ == iir::receivedData && !txPending_ &&
                        (mcr_ & (mcr::dtr | mcr::loopback)) == mcr::dtr &&
                        (lsr_ & lsr::dataReady) && !(lcr_ & lcr::divisorLatch) &&
                        !((ier_ & ier::thre) && thriPending_) &&
                        !((ier_ & ier::modem) && modemIrq_);
    }
    uint8_t readOther(uint8_t offset);
    // The next byte through Line::receive, or the start of a new held span.
    bool receiveFromLine();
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
    bool irqOut_ = false;              // irqAsserted(), kept by refresh()
    uint8_t ident_ = uart::iir::none;  // interruptId(), kept by refresh()
    // Kept by refresh(): the byte in the receive buffer interrupted alone and the receive side
    // is open with nothing waiting to be sent (see heldByteReplaces).
    bool plainReceive_ = false;
    host::LineSettings lastSettings_{};
    bool heldIntake_ = false;
    // What the line offered of its held bytes: taken up to heldAt_, not yet told to the line.
    const uint8_t* heldBegin_ = nullptr;
    const uint8_t* heldAt_ = nullptr;
    const uint8_t* heldEnd_ = nullptr;
};

}  // namespace orvex::pc
