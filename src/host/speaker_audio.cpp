#include "host/speaker_audio.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace orvex::host {

namespace {
// The clock the real host stamps the speaker's changes with (SystemClock).
uint64_t monotonicNow() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// While SDL looks for a device, the sound libraries behind it (ALSA above all) print their own
// complaints on stderr when there is none; the speaker is then silent, and says so only to a
// caller that asks. Nothing else runs while the device is opened, so nothing else is lost.
class QuietStderr {
  public:
    QuietStderr() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) close(null);
    }
    ~QuietStderr() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

  private:
    int saved_ = -1;
};
}  // namespace

std::unique_ptr<SpeakerAudio> SpeakerAudio::open(std::string* why) {
    // The host keeps its own SIGINT and SIGTERM handlers.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    const QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        if (why) *why = std::string("no audio: ") + SDL_GetError();
        return nullptr;
    }
    std::unique_ptr<SpeakerAudio> audio(new SpeakerAudio);
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(wantedSampleRate);
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = blockSamples;
    want.callback = &SpeakerAudio::fill;
    want.userdata = audio.get();
    SDL_AudioSpec have{};
    // SDL converts to whatever the device takes; only the block size may differ. The device
    // opens paused, so the callback cannot run before the synth exists.
    audio->device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (audio->device_ == 0) {
        if (why) *why = std::string("no audio device: ") + SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    // A change reaches the synth at most about one block after its stamp, so two blocks of
    // latency leave a block to spare before its samples are rendered.
    const uint32_t latency = 2u * std::max<uint32_t>(have.samples, 1);
    audio->synth_ = std::make_unique<ToneSynth>(wantedSampleRate, latency);
    SDL_PauseAudioDevice(audio->device_, 0);
    return audio;
}

SpeakerAudio::~SpeakerAudio() {
    if (device_ == 0) return;       // open() failed, and has put the subsystem back
    SDL_CloseAudioDevice(device_);  // waits for a callback under way
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SpeakerAudio::setTone(uint32_t hz, uint64_t monotonicMicros) {
    synth_->setTone(hz, monotonicMicros);
}

void SpeakerAudio::fill(void* self, uint8_t* stream, int bytes) {
    auto* audio = static_cast<SpeakerAudio*>(self);
    audio->synth_->render(reinterpret_cast<int16_t*>(stream),
                          static_cast<std::size_t>(bytes) / sizeof(int16_t), monotonicNow());
}

}  // namespace orvex::host
