// Speaker tones and timed waits on the DOS clock.
#pragma once

#include <cstdint>
#include <functional>

#include "core/pcapi.h"
#include "pc/machine.h"

namespace orvex {

class Tones {
  public:
    // serviceReceive takes one byte from the ring to the screen (false when the ring is empty):
    // a wait runs it while processWhileWaiting is set. It belongs to the main loop, which is
    // built after the tones, so the wiring hands it over as a function.
    Tones(pc::Machine& machine, Dos& dos, std::function<bool()> serviceReceive);

    void errorBeep();
    void click();
    void toggleTone();
    void alarmTone();
    // Returns after more than n + 1 hundredths of a second by the DOS clock.
    void waitHundredths(uint16_t n);

    bool processWhileWaiting = false;

  private:
    uint8_t speakerOn(uint16_t divisor);
    void tone(uint16_t divisor, uint16_t hundredths);
    pc::Machine& machine_;
    Dos& dos_;
    std::function<bool()> serviceReceive_;
};

}  // namespace orvex
