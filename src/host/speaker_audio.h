// The PC speaker on the desktop's sound device, through SDL audio (no video).
//
// The audio device pulls its samples from a ToneSynth on SDL's audio thread; the program's
// thread only hands over speaker changes. Where no audio device exists the speaker stays
// silent: open() then gives nothing, and says why only to a caller that asks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/tone_synth.h"

namespace orvex::host {

class SpeakerAudio {
  public:
    static constexpr uint32_t wantedSampleRate = 48000;
    static constexpr uint16_t blockSamples = 1024;

    // The default audio device (SDL_AUDIODRIVER chooses the driver), playing silence until a
    // tone is set; nothing where SDL finds no device, with the reason in *why when given.
    static std::unique_ptr<SpeakerAudio> open(std::string* why = nullptr);
    ~SpeakerAudio();
    SpeakerAudio(const SpeakerAudio&) = delete;
    SpeakerAudio& operator=(const SpeakerAudio&) = delete;

    // The speaker sounds hz (0 = silent) from monotonicMicros on (the host clock's reading
    // when the machine reported the change).
    void setTone(uint32_t hz, uint64_t monotonicMicros);

    uint32_t sampleRate() const { return synth_->sampleRate(); }
    // Samples handed to the device so far.
    uint64_t samplesPlayed() const { return synth_->renderedSamples(); }

  private:
    SpeakerAudio() = default;
    static void fill(void* self, uint8_t* stream, int bytes);

    uint32_t device_ = 0;  // 0 until the device is open
    std::unique_ptr<ToneSynth> synth_;
};

}  // namespace orvex::host
