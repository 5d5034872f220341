// What a listener would measure of a tone in rendered speaker samples: where it sounds, how
// long, and its pitch from the zero crossings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "host/tone_synth.h"

namespace orvex::test {

struct HeardTone {
    bool sounded = false;
    std::size_t first = 0;  // first and last samples that are not silent
    std::size_t last = 0;
    double seconds = 0;  // first to last
    int crossings = 0;   // sign changes between them
    double hz = 0;       // from the first to the last crossing; 0 with fewer than three
    int16_t peak = 0;    // the largest magnitude
};

inline HeardTone hear(const std::vector<int16_t>& s, uint32_t sampleRate, std::size_t from = 0,
                      std::size_t to = SIZE_MAX) {
    HeardTone t;
    if (to > s.size()) to = s.size();
    for (std::size_t i = from; i < to; ++i) {
        if (s[i] == 0) continue;
        if (!t.sounded) t.first = i;
        t.sounded = true;
        t.last = i;
        const int16_t m = s[i] < 0 ? static_cast<int16_t>(-s[i]) : s[i];
        if (m > t.peak) t.peak = m;
    }
    if (!t.sounded) return t;
    t.seconds = static_cast<double>(t.last - t.first + 1) / sampleRate;
    std::size_t firstCrossing = 0, lastCrossing = 0;
    int sign = 0;
    for (std::size_t i = t.first; i <= t.last; ++i) {
        const int now = s[i] > 0 ? 1 : s[i] < 0 ? -1 : 0;
        if (now == 0) continue;
        if (sign != 0 && now != sign) {
            if (t.crossings == 0) firstCrossing = i;
            lastCrossing = i;
            ++t.crossings;
        }
        sign = now;
    }
    // Two crossings a period.
    if (t.crossings >= 3)
        t.hz = (t.crossings - 1) / 2.0 * sampleRate /
               static_cast<double>(lastCrossing - firstCrossing);
    return t;
}

struct SpeakerChange {
    uint32_t hz;
    uint64_t micros;
};

// The two threads of a run: the audio thread pulls a block of samples at each time
// callbackAt(k) gives, up to until, and every change stamped up to that time has been handed
// over before. The synth's latency is two blocks, as the audio device has it.
inline std::vector<int16_t> play(const std::vector<SpeakerChange>& changes, uint32_t sampleRate,
                                 std::size_t block, uint64_t until,
                                 const std::function<uint64_t(uint64_t)>& callbackAt) {
    host::ToneSynth synth(sampleRate, static_cast<uint32_t>(2 * block));
    std::vector<int16_t> out;
    std::size_t next = 0;
    for (uint64_t k = 0;; ++k) {
        const uint64_t now = callbackAt(k);
        if (now > until) break;
        for (; next < changes.size() && changes[next].micros <= now; ++next)
            synth.setTone(changes[next].hz, changes[next].micros);
        out.resize(out.size() + block);
        synth.render(out.data() + out.size() - block, block, now);
    }
    return out;
}

// Callbacks one block apart from start on.
inline std::function<uint64_t(uint64_t)> steadyCallbacks(uint64_t start, uint32_t sampleRate,
                                                         std::size_t block) {
    return [=](uint64_t k) { return start + k * block * 1'000'000 / sampleRate; };
}

}  // namespace orvex::test
