// Speaker tones and timed waits on the DOS clock.
#pragma once

#include <cstdint>

namespace orvex {

class Program;

class Tones {
  public:
    explicit Tones(Program& p);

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
    Program& p_;
};

}  // namespace orvex
