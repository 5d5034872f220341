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
    // A click that sounds its full length while the caller goes on with its work (a transfer
    // takes the next block meanwhile): the speaker is put back once the click's time has
    // passed by the DOS clock, at the caller's next serviceTone() or at the next tone, which
    // waits out what is left of it first. A click started while one sounds lengthens it.
    void startClick();
    // Ends a started click whose time has passed; true while it still sounds.
    bool serviceTone();
    // Waits out what is left of a started click.
    void finishTone();
    void toggleTone();
    void alarmTone();
    // Returns after more than n + 1 hundredths of a second by the DOS clock.
    void waitHundredths(uint16_t n);

    bool processWhileWaiting = false;

  private:
    uint8_t speakerOn(uint16_t divisor);
    void tone(uint16_t divisor, uint16_t hundredths);
    // The count and the noted hundredths of waitHundredths, kept across calls.
    struct Countdown {
        int32_t counter = 0;
        uint8_t noted = 0;
    };
    Countdown startCountdown(uint16_t n);
    bool countedOut(Countdown& c);  // true once more than n + 1 hundredths have passed
    bool sounding_ = false;         // a started click is on
    uint8_t keptSpeaker_ = 0;       // port 61h as it was before the started click
    Countdown running_;
    pc::Machine& machine_;
    Dos& dos_;
    std::function<bool()> serviceReceive_;
};

}  // namespace orvex
