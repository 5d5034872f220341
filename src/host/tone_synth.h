// The PC speaker as samples: a square wave at the tone the machine reports, or silence.
//
// The program's thread hands over each speaker change stamped with the host's monotonic
// clock (setTone); the audio thread pulls signed 16-bit mono samples in blocks (render). A
// change sounds at its stamped time plus a fixed latency, and the changes of one burst (from
// silence back to silence) keep the distances of their stamps, so a tone lasts exactly its
// length however late or in whatever blocks the samples are pulled. The latency must cover
// one block of the audio device: a change then arrives before its samples are rendered.
//
// Edges are faded over a few samples against clicks. A tone at or above the audible range
// (or above half the sample rate, where a square wave cannot be sampled) is what a PC speaker
// makes of it: the cone cannot follow, so it rests half way out for the tone's length and is
// heard as a click where the tone starts and another where it stops (the program's key click
// at about 22 kHz sounds that way).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace orvex::host {

class ToneSynth {
  public:
    // The peak of a square wave; a held tone rests at half of it.
    static constexpr int16_t amplitude = 6000;
    // Tones from here up are held, not sampled.
    static constexpr uint32_t audibleLimitHz = 20000;
    // Changes waiting for the audio thread; past this the waiting ones are dropped and only
    // the newest stands, so a stalled audio thread costs the program no memory.
    static constexpr std::size_t maxPending = 4096;

    ToneSynth(uint32_t sampleRate, uint32_t latencySamples);

    // The program's thread: the speaker sounds hz (0 = silent) from monotonicMicros on.
    void setTone(uint32_t hz, uint64_t monotonicMicros);

    // The audio thread: the next n samples, the first of them rendered at nowMicros.
    void render(int16_t* out, std::size_t n, uint64_t nowMicros);

    uint32_t sampleRate() const { return sampleRate_; }
    uint32_t fadeSamples() const { return fadeSamples_; }
    // Samples rendered so far (any thread).
    uint64_t renderedSamples() const { return rendered_.load(std::memory_order_acquire); }

  private:
    struct Change {
        uint32_t hz;
        uint64_t micros;
    };
    struct Scheduled {
        uint32_t hz;
        uint64_t sample;
    };
    void schedule(const Change& c, uint64_t nowMicros);
    uint64_t samplesIn(uint64_t micros) const;
    int16_t nextSample();

    const uint32_t sampleRate_;
    const uint32_t latencySamples_;
    const uint32_t fadeSamples_;

    std::mutex mutex_;
    std::vector<Change> pending_;  // guarded by mutex_

    // The audio thread's own state.
    std::vector<Change> taken_;
    std::deque<Scheduled> scheduled_;
    bool anchored_ = false;  // a burst is under way: its first change fixed the timeline
    uint64_t anchorSample_ = 0;
    uint64_t anchorMicros_ = 0;
    uint64_t position_ = 0;  // the next sample's number
    uint32_t target_ = 0;    // the tone asked for now
    uint32_t sounding_ = 0;  // the tone heard now (kept through the fade-out)
    uint32_t level_ = 0;     // 0 (silent) .. fadeSamples_ (full)
    double phase_ = 0;       // 0..1 through one period
    std::atomic<uint64_t> rendered_{0};
};

}  // namespace orvex::host
