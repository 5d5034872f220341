// What a listener would measure of a tone in rendered speaker samples: where it sounds, how
// long, and its pitch from the zero crossings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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
        t.hz = (t.crossings - 1) / 2.0 * sampleRate / static_cast<double>(lastCrossing - firstCrossing);
    return t;
}

}  // namespace orvex::test
