#include "core/tones.h"

#include <utility>

namespace orvex {

namespace {
// Timer channel 2 feeds the speaker; its gate and the speaker enable are bits 0 and 1 of 61h.
constexpr uint16_t timerControlPort = 0x43;
constexpr uint16_t timerChannel2Port = 0x42;
constexpr uint16_t speakerPort = 0x61;
constexpr uint8_t channel2SquareWave = 0xB6;  // channel 2, low then high byte, mode 3
constexpr uint8_t gateAndSpeaker = 0x03;

// Divisors of the 1,193,182 Hz timer input clock.
constexpr uint16_t errorBeepDivisor = 0x0A98;  // 440 Hz
constexpr uint16_t clickDivisor = 0x0036;      // about 22 kHz
constexpr uint16_t clickHundredths = 6;
constexpr uint16_t toggleToneDivisor = 0x2E9B;  // 100 Hz
constexpr uint16_t alarmToneDivisor = 0x054B;   // 880 Hz
constexpr uint32_t alarmTonePasses = 32767;     // no clock inside the critical-error handler
}  // namespace

Tones::Tones(pc::Machine& machine, Dos& dos, std::function<bool()> serviceReceive)
    : machine_(machine), dos_(dos), serviceReceive_(std::move(serviceReceive)) {}

// Starts the square wave and returns the value of port 61h to put back when it ends.
uint8_t Tones::speakerOn(uint16_t divisor) {
    pc::Machine& m = machine_;
    m.out(timerControlPort, channel2SquareWave);
    m.out(timerChannel2Port, static_cast<uint8_t>(divisor & 0xFF));
    m.out(timerChannel2Port, static_cast<uint8_t>(divisor >> 8));
    const uint8_t kept = m.in(speakerPort);
    m.out(speakerPort, static_cast<uint8_t>(kept | gateAndSpeaker));
    return kept;
}

void Tones::tone(uint16_t divisor, uint16_t hundredths) {
    finishTone();
    const uint8_t kept = speakerOn(divisor);
    waitHundredths(hundredths);
    machine_.out(speakerPort, kept);
}

void Tones::errorBeep() {
    tone(errorBeepDivisor, 10);
}
void Tones::click() {
    tone(clickDivisor, clickHundredths);
}

void Tones::startClick() {
    if (!sounding_) {
        keptSpeaker_ = speakerOn(clickDivisor);
        sounding_ = true;
    }
    running_ = startCountdown(clickHundredths);
}

bool Tones::serviceTone() {
    if (!sounding_) return false;
    if (!countedOut(running_)) return true;
    sounding_ = false;
    machine_.out(speakerPort, keptSpeaker_);
    return false;
}

void Tones::finishTone() {
    while (serviceTone()) dos_.releaseTimeSlice();  // nothing changes before the next tick
}
void Tones::toggleTone() {
    tone(toggleToneDivisor, 10);
}

void Tones::alarmTone() {
    // Inside the critical-error handler nothing is waited for: a started click ends here.
    if (sounding_) {
        sounding_ = false;
        machine_.out(speakerPort, keptSpeaker_);
    }
    const uint8_t kept = speakerOn(alarmToneDivisor);
    machine_.busyLoop(alarmTonePasses);
    machine_.out(speakerPort, kept);
}

// Only the hundredths are compared, so a wait across a minute boundary is measured right; a
// gap of a second or more between two readings is undercounted (each step counts mod 100).
void Tones::waitHundredths(uint16_t n) {
    Countdown c = startCountdown(n);
    for (;;) {
        if (processWhileWaiting) {
            while (serviceReceive_()) {
            }
        }
        const uint8_t previous = c.noted;
        if (countedOut(c)) return;
        if (c.noted == previous) dos_.releaseTimeSlice();  // nothing changes before the next tick
    }
}

Tones::Countdown Tones::startCountdown(uint16_t n) {
    return {static_cast<int32_t>(n) + 1, dos_.time().hundredths};
}

bool Tones::countedOut(Countdown& c) {
    const uint8_t previous = c.noted;
    c.noted = dos_.time().hundredths;
    if (c.noted == previous) return false;
    c.counter -= (c.noted + 100 - previous) % 100;
    return c.counter < 0;
}

}  // namespace orvex
