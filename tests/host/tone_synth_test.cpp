#include "host/tone_synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "support/tone_samples.h"

namespace orvex::host {
namespace {

using test::hear;

constexpr uint32_t rate = 48000;
constexpr uint64_t start = 5'000'333;  // off every block boundary

using Change = test::SpeakerChange;

std::vector<int16_t> play(const std::vector<Change>& changes, std::size_t block, uint64_t until,
                          const std::function<uint64_t(uint64_t)>& callbackAt) {
    return test::play(changes, rate, block, until, callbackAt);
}

std::function<uint64_t(uint64_t)> steadyCallbacks(std::size_t block) {
    return test::steadyCallbacks(start, rate, block);
}

void expectNear(double measured, double wanted, const char* what) {
    EXPECT_NEAR(measured, wanted, wanted * 0.05) << what;
}

// The program's tones at their lengths: the error beep and the toggle tone wait more than 11
// hundredths, the click more than 7, the alarm spins 32767 passes of 2 microseconds. The
// click's 22 kHz is held, as the PC speaker's cone does, so it has no pitch.
struct ProgramTone {
    const char* name;
    uint32_t hz;
    uint64_t micros;
    double heardHz;
};
constexpr ProgramTone programTones[] = {
    {"error beep", 440, 110'000, 440.0},
    {"click", 22096, 70'000, 0.0},
    {"toggle tone", 100, 110'000, 100.0},
    {"alarm", 881, 65'534, 881.0},
};

TEST(ToneSynth, EachToneSoundsItsPitchAndLengthInBlocksOfAnySizeThenSilence) {
    // The largest block is longer than every tone.
    for (const std::size_t block : {64u, 1024u, 8192u}) {
        for (const ProgramTone& t : programTones) {
            SCOPED_TRACE(testing::Message() << t.name << ", blocks of " << block);
            const std::vector<Change> changes{{t.hz, start + 2'000}, {0, start + 2'000 + t.micros}};
            // On past the tone by its latency, three blocks and 20 ms more.
            const uint64_t until = start + t.micros + 5 * block * 1'000'000 / rate + 20'000;
            const std::vector<int16_t> s = play(changes, block, until, steadyCallbacks(block));
            const test::HeardTone heard = hear(s, rate);
            ASSERT_TRUE(heard.sounded);
            expectNear(heard.seconds, static_cast<double>(t.micros) / 1e6, "length");
            if (t.heardHz > 0) {
                expectNear(heard.hz, t.heardHz, "pitch");
                EXPECT_NEAR(heard.peak, ToneSynth::amplitude, 1);
            } else {
                EXPECT_EQ(heard.crossings, 0) << "no alias of the held tone";
                EXPECT_NEAR(heard.peak, ToneSynth::amplitude / 2, 1);
            }
            // Faded in and out, not a full step from silence.
            EXPECT_LE(std::abs(s[heard.first]), heard.peak / 2);
            EXPECT_LE(std::abs(s[heard.last]), heard.peak / 2);
            // What follows the tone is silent.
            EXPECT_LT(heard.last + 2 * block, s.size());
        }
    }
}

// The audio thread stalls for four blocks and then catches up: the tone starts late but keeps
// its length.
TEST(ToneSynth, ALateAudioThreadMovesAToneButKeepsItsLength) {
    const std::size_t block = 512;
    const auto steady = steadyCallbacks(block);
    for (const ProgramTone& t : programTones) {
        SCOPED_TRACE(t.name);
        const auto stalled = [&](uint64_t k) { return k >= 3 && k <= 6 ? steady(7) : steady(k); };
        const std::vector<Change> changes{{t.hz, start + 1'000}, {0, start + 1'000 + t.micros}};
        const test::HeardTone heard = hear(play(changes, block, start + 600'000, stalled), rate);
        ASSERT_TRUE(heard.sounded);
        expectNear(heard.seconds, static_cast<double>(t.micros) / 1e6, "length");
    }
}

TEST(ToneSynth, TwoTonesKeepTheSilenceBetweenThem) {
    const std::vector<Change> changes{
        {440, start + 1'000}, {0, start + 101'000}, {881, start + 151'000}, {0, start + 216'534}};
    const std::vector<int16_t> s = play(changes, 1024, start + 700'000, steadyCallbacks(1024));
    const test::HeardTone any = hear(s, rate);
    ASSERT_TRUE(any.sounded);
    const std::size_t middleOfGap = any.first + rate * 125 / 1000;
    const test::HeardTone first = hear(s, rate, 0, middleOfGap);
    const test::HeardTone second = hear(s, rate, middleOfGap);
    ASSERT_TRUE(first.sounded && second.sounded);
    expectNear(first.hz, 440, "first pitch");
    expectNear(second.hz, 881, "second pitch");
    expectNear(first.seconds, 0.1, "first length");
    expectNear(second.seconds, 0.065534, "second length");
    expectNear(static_cast<double>(second.first - first.last) / rate, 0.05, "gap");
}

// Changes the audio thread never takes are not kept without bound, and the newest one stands.
TEST(ToneSynth, AFloodOfChangesEndsInTheNewestTone) {
    for (const uint32_t last : {0u, 440u}) {
        SCOPED_TRACE(last);
        ToneSynth synth(rate, 2048);
        const std::size_t n = ToneSynth::maxPending + 7;
        for (std::size_t i = 0; i < n; ++i)
            synth.setTone(i + 1 == n ? last : (i % 2 ? 0u : 880u), start + i * 10);
        std::vector<int16_t> s(rate);
        synth.render(s.data(), s.size(), start + n * 10);
        const test::HeardTone tail = hear(s, rate, rate / 2);
        if (last == 0) {
            EXPECT_FALSE(tail.sounded);
        } else {
            ASSERT_TRUE(tail.sounded);
            expectNear(tail.hz, last, "pitch");
        }
    }
}

}  // namespace
}  // namespace orvex::host
