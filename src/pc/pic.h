// The 8259 interrupt controller at ports 20h/21h, as the PC's BIOS leaves it: fully nested,
// IRQ 0 highest, non-specific end of interrupt, edge-triggered requests.
#pragma once

#include <bit>
#include <cstdint>

namespace orvex::pc {

class Pic {
  public:
    static constexpr uint16_t commandPort = 0x20;
    static constexpr uint16_t maskPort = 0x21;
    static constexpr uint8_t nonSpecificEoi = 0x20;

    // A device's request line. A rising edge latches the request; a line that drops before
    // the request is acknowledged takes it back (no spurious interrupt).
    void setLine(int irq, bool level) {
        const auto bit = static_cast<uint8_t>(1u << irq);
        if (level && !(lines_ & bit)) irr_ |= bit;
        if (!level) irr_ &= static_cast<uint8_t>(~bit);
        lines_ = level ? (lines_ | bit) : (lines_ & static_cast<uint8_t>(~bit));
    }

    // The lines of the bits set, which are up, fall and rise again at once: new requests.
    void raiseAgainBits(uint8_t bits) { irr_ |= bits; }

    // The request to deliver now, or -1: unmasked, and of higher priority than anything in
    // service (an IRQ never nests inside itself).
    int pending() const {
        const auto ready = unmaskedRequests();
        if (ready == 0) return -1;
        // The highest priority is the lowest number: the request wins only over a level in
        // service below it.
        const int irq = std::countr_zero(ready);
        if (isr_ != 0 && std::countr_zero(isr_) <= irq) return -1;
        return irq;
    }

    // The request to deliver now (see pending), acknowledged at once: its level is in service
    // and its request taken. -1 when there is none.
    int acknowledgeNext() {
        const auto ready = unmaskedRequests();
        const unsigned bit = ready & (0u - ready);  // the highest priority asking
        // Nothing asks, or a level at or above it is in service.
        if (bit == 0 || (isr_ & ((bit << 1) - 1)) != 0) return -1;
        irr_ = static_cast<uint8_t>(irr_ ^ bit);
        isr_ = static_cast<uint8_t>(isr_ | bit);
        return std::countr_zero(bit);
    }

    void acknowledge(int irq) {
        const auto bit = static_cast<uint8_t>(1u << irq);
        irr_ &= static_cast<uint8_t>(~bit);
        isr_ |= bit;
    }

    // Clears the highest-priority bit in service.
    void endOfInterrupt() { isr_ &= static_cast<uint8_t>(isr_ - 1); }

    uint8_t read(uint16_t port) const {
        if (port == maskPort) return imr_;
        return readIsr_ ? isr_ : irr_;
    }

    void write(uint16_t port, uint8_t value) {
        if (port == maskPort) {
            if (initWords_ > 0) {
                --initWords_;  // ICW2..ICW4: the vector base and wiring stay the PC's
                return;
            }
            setMask(value);
            return;
        }
        if (value & 0x10) {  // ICW1: re-initialisation
            isr_ = 0;
            setMask(0);
            initWords_ = 1 + ((value & 0x02) ? 0 : 1) + ((value & 0x01) ? 1 : 0);
            return;
        }
        if ((value & 0x18) == 0x08) {  // OCW3: register read select
            if (value & 0x02) readIsr_ = (value & 0x01) != 0;
            return;
        }
        // OCW2: non-specific EOI (20h); specific EOI (60h + level) clears that level.
        if ((value & 0xE0) == 0x20) endOfInterrupt();
        if ((value & 0xE0) == 0x60) isr_ &= static_cast<uint8_t>(~(1u << (value & 7)));
    }

    uint8_t mask() const { return imr_; }
    uint8_t inService() const { return isr_; }
    uint8_t* inServiceAddress() { return &isr_; }  // for the machine's in-line end of interrupt
    uint8_t requests() const { return irr_; }
    // The requests the mask lets through.
    uint8_t unmaskedRequests() const { return irr_ & unmasked_; }

  private:
    void setMask(uint8_t value) {
        imr_ = value;
        unmasked_ = static_cast<uint8_t>(~value);
    }
    uint8_t imr_ = 0;
    uint8_t unmasked_ = 0xFF;  // ~imr_, kept with it
    uint8_t irr_ = 0;
    uint8_t isr_ = 0;
    uint8_t lines_ = 0;
    bool readIsr_ = false;
    int initWords_ = 0;  // initialisation words still expected on the mask port
};

}  // namespace orvex::pc
