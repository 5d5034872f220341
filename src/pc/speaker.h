// Timer channel 2 (ports 42h/43h) and the speaker gate at port 61h.
#pragma once

#include <cstdint>

namespace orvex::pc {

class SpeakerTimer {
  public:
    static constexpr uint32_t inputHz = 1193182;

    uint8_t readGate() {
        refresh_ ^= 0x30;  // refresh and timer 2 output toggle, so polling loops end
        return static_cast<uint8_t>((gate_ & 0x0F) | refresh_);
    }
    void writeGate(uint8_t value) { gate_ = value; }

    void writeControl(uint8_t value) {
        if ((value >> 6) != 2) return;  // only channel 2 drives the speaker
        const uint8_t access = (value >> 4) & 3;
        if (access == 0) return;  // counter latch
        access_ = access;
        lowNext_ = access != 2;
    }
    // A new count takes effect once it is complete (both bytes in low-then-high access).
    void writeCounter(uint8_t value) {
        if (access_ == 1) {
            divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
        } else if (access_ == 2) {
            divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
        } else if (lowNext_) {
            low_ = value;
            lowNext_ = false;
        } else {
            divisor_ = static_cast<uint16_t>(low_ | (value << 8));
            lowNext_ = true;
        }
    }

    // The tone the speaker makes now: gate and speaker data both on.
    uint32_t hz() const {
        if ((gate_ & 0x03) != 0x03) return 0;
        const uint32_t d = divisor_ ? divisor_ : 65536;
        return (inputHz + d / 2) / d;
    }

  private:
    uint8_t gate_ = 0;
    uint8_t refresh_ = 0;
    uint16_t divisor_ = 0;
    uint8_t low_ = 0;
    uint8_t access_ = 3;
    bool lowNext_ = true;
};

}  // namespace orvex::pc
