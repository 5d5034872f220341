#include "host/speaker_audio.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_drive.h"
#include "support/tone_samples.h"

namespace orvex::host {
namespace {

// An environment variable set for one test and put back after it.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

uint64_t nowMicros() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// The handlers of the signals that SDL would take for its own quit event.
std::vector<void (*)(int)> quitHandlers() {
    std::vector<void (*)(int)> handlers;
    for (const int sig : {SIGINT, SIGTERM}) {
        struct sigaction now {};
        sigaction(sig, nullptr, &now);
        handlers.push_back(now.sa_handler);
    }
    return handlers;
}

// The host's own signal handlers stay in place whatever SDL finds.
TEST(SpeakerAudio, OpensWithADriverAndIsNothingWithoutOneSayingNothing) {
    // ALSA opens where the machine has a sound card; either way its library keeps quiet.
    const struct {
        const char* driver;
        std::optional<bool> opens;
    } cases[] = {{"dummy", true}, {"no-such-driver", false}, {"alsa", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.driver);
        ScopedEnv driver("SDL_AUDIODRIVER", c.driver);
        const auto handlers = quitHandlers();
        std::string why;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        std::unique_ptr<SpeakerAudio> audio = SpeakerAudio::open(&why);
        if (audio) audio->setTone(440, nowMicros());
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.opens) {
            EXPECT_EQ(audio != nullptr, *c.opens) << why;
        }
        EXPECT_EQ(why.empty(), audio != nullptr) << why;
        EXPECT_EQ(out + err, "");
        EXPECT_EQ(quitHandlers(), handlers);
    }
}

// SDL's disk driver writes what the device is given to a file, at the device's pace.
TEST(SpeakerAudio, TheErrorBeepReachesTheDeviceAtItsPitchAndLength) {
    test::TempDrive folder("speaker");
    const std::string file = (folder / "speaker.raw").string();
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    ScopedEnv path("SDL_DISKAUDIOFILE", file);
    std::string why;
    std::unique_ptr<SpeakerAudio> audio = SpeakerAudio::open(&why);
    ASSERT_TRUE(audio) << why;
    const uint32_t rate = audio->sampleRate();
    const uint64_t t = nowMicros();
    audio->setTone(440, t);
    audio->setTone(0, t + 110'000);
    // The tone and its latency are played once half a second has gone to the device.
    const uint64_t enough = rate / 2 + audio->samplesPlayed();
    for (int i = 0; i < 2000 && audio->samplesPlayed() < enough; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(audio->samplesPlayed(), enough) << "the device took no samples in 20 s";
    audio.reset();

    const std::string bytes = folder.read("speaker.raw");
    std::vector<int16_t> s(bytes.size() / sizeof(int16_t));
    std::memcpy(s.data(), bytes.data(), s.size() * sizeof(int16_t));
    const test::HeardTone heard = test::hear(s, rate);
    ASSERT_TRUE(heard.sounded) << bytes.size() << " bytes written";
    EXPECT_NEAR(heard.hz, 440.0, 440.0 * 0.05);
    EXPECT_NEAR(heard.seconds, 0.11, 0.11 * 0.05);
}

}  // namespace
}  // namespace orvex::host
