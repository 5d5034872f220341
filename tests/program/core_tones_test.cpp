#include <gtest/gtest.h>

#include "core/tones.h"
#include "program/core_test_support.h"
#include "serial/serial_driver.h"

namespace orvex::test {
namespace {

struct ToneCase {
    const char* name;
    void (Tones::*tone)();
    double hz;
};

TEST(Tones, EachToneSoundsItsFrequencyAndTheSpeakerEndsOff) {
    const ToneCase cases[] = {
        {"errorBeep", &Tones::errorBeep, 440.0},
        {"click", &Tones::click, 22096.0},
        {"toggleTone", &Tones::toggleTone, 100.0},
        {"alarmTone", &Tones::alarmTone, 880.0},
    };
    for (const ToneCase& c : cases) {
        SCOPED_TRACE(c.name);
        BareMachine bare;
        uint8_t speakerBits = 0xFF;
        bare.run([&](Program& p) {
            (p.tones().*c.tone)();
            speakerBits = p.machine.in(0x61) & 0x03;
        });
        ASSERT_EQ(bare.host.tones().size(), 1u);
        EXPECT_NEAR(bare.host.tones()[0], c.hz, c.hz * 0.01);
        EXPECT_EQ(speakerBits, 0) << "gate and speaker are put back off";
    }
}

TEST(Tones, ErrorBeepLastsATenthOfASecondByTheClock) {
    BareMachine bare;
    double start = 0, end = 0;
    bare.run([&](Program& p) {
        start = bare.seconds();
        p.tones().errorBeep();
        end = bare.seconds();
    });
    EXPECT_GE(end - start, 0.11);
    EXPECT_LE(end - start, 0.25);
}

// A wait is a whole number of 55 ms clock ticks and lasts more than n + 1 hundredths; the
// run starts one second before a minute changes, so the long waits cross it.
TEST(Tones, WaitHundredthsLastsMoreThanNPlusOneHundredths) {
    const struct {
        uint16_t n;
        double atLeast, atMost;
    } cases[] = {
        {0, 0.02, 0.12},  // one or two ticks
        {10, 0.12, 0.22},
        {200, 2.02, 2.15},  // a two-second message
        {500, 5.02, 5.15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        BareMachine bare;
        double elapsed = 0;
        bare.run([&](Program& p) {
            const double start = bare.seconds();
            p.tones().waitHundredths(c.n);
            elapsed = bare.seconds() - start;
        });
        EXPECT_GE(elapsed, c.atLeast);
        EXPECT_LE(elapsed, c.atMost);
    }
}

// A started click returns at once and keeps sounding while the caller works; it ends once it
// has lasted as long as a click, and a tone that follows it waits out what is left first.
TEST(Tones, AStartedClickSoundsItsLengthWhileTheCallerGoesOn) {
    BareMachine bare;
    double returned = -1, ended = -1, beepStarted = -1;
    std::size_t tonesBeforeBeep = 0;
    bare.run([&](Program& p) {
        const double start = bare.seconds();
        p.tones().startClick();
        returned = bare.seconds() - start;
        EXPECT_EQ(p.machine.in(0x61) & 0x03, 0x03) << "sounding while the caller goes on";
        p.tones().startClick();  // a second one lengthens it, the speaker stays on
        EXPECT_EQ(bare.host.tones().size(), 1u);
        while (p.tones().serviceTone()) p.dos.releaseTimeSlice();
        ended = bare.seconds() - start;
        EXPECT_EQ(p.machine.in(0x61) & 0x03, 0) << "put back off once its time has passed";
        p.tones().startClick();
        const double clicked = bare.seconds();
        tonesBeforeBeep = bare.host.tones().size();
        p.tones().errorBeep();
        beepStarted = bare.seconds() - clicked;
    });
    EXPECT_LT(returned, 0.001);
    EXPECT_GE(ended, 0.08);  // more than 7 hundredths: two ticks
    EXPECT_LE(ended, 0.17);
    EXPECT_EQ(tonesBeforeBeep, 2u);
    EXPECT_GE(beepStarted, 0.08 + 0.11) << "the beep came after the click, and lasted its own";
}

TEST(Tones, WaitKeepsTheReceivePathRunningOnlyWhenAsked) {
    for (const bool process : {false, true}) {
        SCOPED_TRACE(process);
        Rig rig;
        rig.boot();
        rig.program().tones().processWhileWaiting = process;
        // ALT-M sounds the toggle tone for a tenth of a second; the host talks meanwhile.
        rig.key(0x3200);
        rig.runFor(0.01);
        rig.receive("Hello");
        rig.runFor(0.05);
        EXPECT_EQ(rig.rowText(10).find("Hello") != std::string::npos, process) << rig.screenText();
        rig.runFor(1.0);
        EXPECT_NE(rig.rowText(10).find("Hello"), std::string::npos);
    }
}

}  // namespace
}  // namespace orvex::test
