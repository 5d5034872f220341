// The program's tones as the desktop's speaker plays them: the machine's speaker changes,
// stamped by its clock, rendered in the audio device's blocks.
#include <gtest/gtest.h>

#include "core/tones.h"
#include "host/tone_synth.h"
#include "program/core_test_support.h"
#include "support/tone_samples.h"

namespace orvex::test {
namespace {

constexpr uint32_t rate = 48000;
// At 48000 samples a second a block lasts about 21.3 ms, so even the shortest tone here spans
// several blocks.
constexpr std::size_t block = 1024;

struct ToneCase {
    const char* name;
    void (Tones::*tone)();
    double heardHz;       // 0: held above hearing, no pitch
    double leastSeconds;  // what the program asks for
};

TEST(SpeakerSamples, EachProgramToneSoundsItsPitchForAsLongAsTheMachineHeldIt) {
    const ToneCase cases[] = {
        {"errorBeep", &Tones::errorBeep, 440.0, 0.11},
        {"click", &Tones::click, 0.0, 0.07},
        {"toggleTone", &Tones::toggleTone, 100.0, 0.11},
        {"alarmTone", &Tones::alarmTone, 880.0, 0.065},
    };
    for (const ToneCase& c : cases) {
        SCOPED_TRACE(c.name);
        BareMachine bare;
        bare.run([&](Program& p) { (p.tones().*c.tone)(); });
        const VirtualHost& h = bare.host;
        // One start and one stop: changes[0] and changes[1] below rely on exactly this pair, the
        // stop being logged as 0.
        ASSERT_EQ(h.speakerLog.size(), 2u);
        ASSERT_EQ(h.speakerLog.back(), 0u);
        std::vector<SpeakerChange> changes;
        for (std::size_t i = 0; i < h.speakerLog.size(); ++i)
            changes.push_back({h.speakerLog[i], h.speakerTimes[i]});
        const double held = static_cast<double>(changes[1].micros - changes[0].micros) / 1e6;
        EXPECT_GE(held, c.leastSeconds);

        // Playback begins 1 ms ahead of the tone; from is unsigned, so the tone must start at
        // least 1000 us into the run.
        const uint64_t from = changes[0].micros - 1'000;
        // Rendering goes on 300 ms past the stop, about 14 blocks, so the tone's end lies within
        // the samples.
        const std::vector<int16_t> s = play(changes, rate, block, changes[1].micros + 300'000,
                                            steadyCallbacks(from, rate, block));
        const HeardTone heard = hear(s, rate);
        ASSERT_TRUE(heard.sounded);
        // For 0.11 s held the margin is 5.5 ms, so a tone one whole block too long or short fails.
        EXPECT_NEAR(heard.seconds, held, held * 0.05);
        // The click must still register as sounded, yet without a single crossing.
        if (c.heardHz > 0)
            EXPECT_NEAR(heard.hz, c.heardHz, c.heardHz * 0.05);
        else
            EXPECT_EQ(heard.crossings, 0);
    }
}

}  // namespace
}  // namespace orvex::test
