#include "host/tone_synth.h"

#include <algorithm>

namespace orvex::host {

namespace {
// A quarter of a millisecond: short enough that the shortest tone keeps its shape, long
// enough that a square wave does not start or stop with a full step.
constexpr uint32_t fadeDivisor = 4000;
}  // namespace

ToneSynth::ToneSynth(uint32_t sampleRate, uint32_t latencySamples)
    : sampleRate_(sampleRate),
      latencySamples_(latencySamples),
      fadeSamples_(std::max<uint32_t>(2, sampleRate / fadeDivisor)) {
    // Both lists hold all a burst may keep waiting, so that neither a change handed over under
    // the lock nor the swap in the audio thread ever allocates.
    pending_.reserve(maxPending);
    taken_.reserve(maxPending);
}

void ToneSynth::setTone(uint32_t hz, uint64_t monotonicMicros) {
    std::lock_guard lock(mutex_);
    if (pending_.size() >= maxPending) pending_.clear();
    pending_.push_back({hz, monotonicMicros});
}

uint64_t ToneSynth::samplesIn(uint64_t micros) const {
    // In two parts, so that no product overflows whatever the clock reads.
    return micros / 1'000'000 * sampleRate_ + micros % 1'000'000 * sampleRate_ / 1'000'000;
}

// The first change of a burst fixes where its stamp lies among the samples: position_ is
// rendered at nowMicros and heard latencySamples_ later. Every later change of the burst is
// placed by its distance from that stamp, so block boundaries and late callbacks move no edge.
void ToneSynth::schedule(const Change& c, uint64_t nowMicros) {
    if (!anchored_) {
        uint64_t at = position_ + latencySamples_;
        if (c.micros <= nowMicros) {
            const uint64_t ago = samplesIn(nowMicros - c.micros);
            at = ago < latencySamples_ ? at - ago : position_;
        } else {
            at += samplesIn(c.micros - nowMicros);
        }
        anchored_ = true;
        anchorSample_ = at;
        anchorMicros_ = c.micros;
    }
    uint64_t at = anchorSample_;
    if (c.micros > anchorMicros_) at += samplesIn(c.micros - anchorMicros_);
    at = std::max(at, position_);
    if (!scheduled_.empty()) at = std::max(at, scheduled_.back().sample);
    scheduled_.push_back({c.hz, at});
}

int16_t ToneSynth::nextSample() {
    while (!scheduled_.empty() && scheduled_.front().sample <= position_) {
        target_ = scheduled_.front().hz;
        scheduled_.pop_front();
    }
    ++position_;
    if (target_ != 0) {
        if (level_ == 0) phase_ = 0;  // every tone from silence starts on a rising edge
        sounding_ = target_;
        if (level_ < fadeSamples_) ++level_;
    } else if (level_ > 0) {
        --level_;
    }
    if (level_ == 0) {
        sounding_ = 0;
        if (scheduled_.empty()) anchored_ = false;  // the burst is over
        return 0;
    }
    double wave = 0.5;  // held: the cone cannot follow
    if (sounding_ < audibleLimitHz && uint64_t{sounding_} * 2 < sampleRate_) {
        wave = phase_ < 0.5 ? 1.0 : -1.0;
        phase_ += static_cast<double>(sounding_) / sampleRate_;
        if (phase_ >= 1.0) phase_ -= 1.0;
    }
    return static_cast<int16_t>(amplitude * wave * level_ / fadeSamples_);
}

void ToneSynth::render(int16_t* out, std::size_t n, uint64_t nowMicros) {
    {
        std::lock_guard lock(mutex_);
        taken_.swap(pending_);
    }
    for (const Change& c : taken_) schedule(c, nowMicros);
    taken_.clear();
    for (std::size_t i = 0; i < n; ++i) out[i] = nextSample();
    rendered_.fetch_add(n, std::memory_order_release);
}

}  // namespace orvex::host
