#include "host/frontend_window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "support/temp_drive.h"
#include "support/tone_samples.h"
#include "video_views.h"

namespace orvex::host {
namespace {

using test::colourScreen;
using test::monoScreen;
using test::Page;
using test::page;
using test::TextScreen;
using Card = VideoView::Card;

// A moment of each blink phase: everything shown, and blinking characters off.
constexpr uint64_t kAllShown = 0;
constexpr uint64_t kCharactersOff = 270'000;  // frame 16 of 60 Hz

// The window on SDL's display without a screen (its dummy driver: the frames are drawn in
// memory), at a clock the test sets.
struct Window {
    test::TempDrive dir{"window"};
    uint64_t now = kAllShown;
    std::unique_ptr<WindowFrontend> frontend;
    explicit Window(std::optional<int> scale = 1) {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        open(scale);
    }
    void open(std::optional<int> scale) {
        frontend.reset();  // one window at a time
        WindowFrontend::Options o;
        o.dataDirectory = dir.path();
        o.clock = [this] { return now; };
        o.hidden = true;
        o.scale = scale;
        frontend = std::make_unique<WindowFrontend>(std::move(o));
    }
};

bool sameFrame(const Frame& a, const Frame& b) {
    return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

TEST(WindowFrontend, AtScaleOneTheWindowsPixelsAreThePictures) {
    // The golden text pictures are at the display's own resolution, the pages at the
    // monitor's aspect, as the pictures are written.
    const TextScreen vga = colourScreen(Card::vga), ega = colourScreen(Card::ega),
                     cga = colourScreen(Card::cga), mda = monoScreen();
    const Page cgaPage = page(640, 200, Card::cga, 0x0F),
               hercules = page(720, 348, Card::hercules, 0), egaPage = page(640, 350, Card::ega, 0);
    const struct {
        const VideoView& view;
        uint64_t at;
        const char* golden;
        bool atAspect;
    } cases[] = {
        {vga.view, kAllShown, "text-vga.png", false},
        {vga.view, kCharactersOff, "text-vga-blink-off.png", false},
        {ega.view, kAllShown, "text-ega.png", false},
        {cga.view, kAllShown, "text-cga.png", false},
        {mda.view, kAllShown, "text-mda.png", false},
        {cgaPage.view, kCharactersOff, "page-cga.png", true},
        {hercules.view, kAllShown, "page-hercules.png", true},
        {egaPage.view, kAllShown, "page-ega.png", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        Window w;
        w.now = c.at;
        w.frontend->present(c.view);
        const Aspect a = aspectFactors(c.view);
        EXPECT_EQ(w.frontend->shownFactors(), a);
        Frame expected = test::goldenFrame(c.golden);
        if (!c.atAspect) expected = scaleFrame(expected, a);
        const Frame shown = w.frontend->readBack();
        ASSERT_EQ(shown.width, expected.width);
        ASSERT_EQ(shown.height, expected.height);
        EXPECT_TRUE(sameFrame(shown, expected));
        // And the picture ALT-F12 writes of it.
        const std::string message = w.frontend->takePicture();
        ASSERT_EQ(message.rfind("Picture written: ", 0), 0u) << message;
        std::string error;
        auto png = test::readPng(message.substr(17), error);
        ASSERT_TRUE(png) << error;
        EXPECT_EQ(png->pixels, expected.rgb);
    }
}

TEST(WindowFrontend, DrawsOnlyWhenTheViewOrTheBlinkPhaseChanges) {
    Window w;
    TextScreen screen = colourScreen(Card::vga);
    w.frontend->present(screen.view);
    w.frontend->tick();  // the window's own events of opening
    const uint64_t first = w.frontend->framesDrawn();
    w.frontend->present(screen.view);
    w.frontend->tick();
    EXPECT_EQ(w.frontend->framesDrawn(), first);
    w.now = kCharactersOff;
    w.frontend->tick();
    EXPECT_EQ(w.frontend->framesDrawn(), first + 1);
    test::expectGolden(w.frontend->shownFrame(), "text-vga-blink-off.png");
    // Only the cells that blink were sent again, and the window shows the new phase whole.
    EXPECT_TRUE(sameFrame(
        w.frontend->readBack(),
        scaleFrame(test::goldenFrame("text-vga-blink-off.png"), aspectFactors(screen.view))));
    w.frontend->present(screen.view);
    EXPECT_EQ(w.frontend->framesDrawn(), first + 1);
    screen.put(0, 0, 'Z', 0x07);
    w.frontend->present(screen.view);
    EXPECT_EQ(w.frontend->framesDrawn(), first + 2);
    // A graphics page has no blink.
    Page p = page(640, 200, Card::cga, 0x0F);
    w.frontend->present(p.view);
    w.frontend->tick();
    const uint64_t graphics = w.frontend->framesDrawn();
    w.now = kAllShown;
    w.frontend->tick();
    w.frontend->present(p.view);
    EXPECT_EQ(w.frontend->framesDrawn(), graphics);
}

TEST(WindowFrontend, WholeFactorsKeepTheAspectAndFitTheWindow) {
    const struct {
        int width, height;
        int windowWidth, windowHeight;
        Aspect expected;
    } cases[] = {
        {640, 200, 1280, 1000, {2, 5}},   // scale 1 of the CGA's aspect
        {640, 200, 2600, 2100, {4, 10}},  // scale 2
        {640, 200, 2600, 1100, {2, 5}},   // scale 2 does not fit the height
        {720, 348, 1440, 1044, {2, 3}},
        {640, 400, 1920, 1080, {2, 2}},  // the aspect's 2560 x 2000 does not fit: nearest 4:3
        {640, 350, 1300, 720, {1, 2}},   // nearer 4:3 than 2 x 2
        {640, 200, 700, 300, {1, 1}},
        {640, 200, 300, 100, {1, 1}},  // nothing fits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windowFactors(c.width, c.height, aspectFactors(c.width, c.height), c.windowWidth,
                                c.windowHeight),
                  c.expected)
            << c.width << "x" << c.height << " in " << c.windowWidth << "x" << c.windowHeight;
    }
}

TEST(WindowFrontend, TheSizeIsKeptBetweenRunsAndABadFileIsNamed) {
    Window w(2);
    Page cga = page(640, 200, Card::cga, 0x0F);
    w.frontend->present(cga.view);
    w.frontend->tick();
    EXPECT_EQ(w.frontend->shownFactors(), (Aspect{4, 10}));
    // A mode of another size takes its own aspect, at the scale that fits the window.
    Page ega = page(640, 350, Card::ega, 0);
    w.frontend->present(ega.view);
    w.frontend->tick();
    EXPECT_EQ(w.frontend->shownFactors(), (Aspect{3, 4}));
    EXPECT_EQ(w.frontend->readBack().width, 640 * 3);
    EXPECT_EQ(w.frontend->readBack().height, 350 * 4);
    w.frontend->present(cga.view);
    w.frontend->tick();
    EXPECT_EQ(w.frontend->shownFactors(), (Aspect{2, 5}));
    w.frontend->restore();
    std::string error;
    auto kept = readWindowSize(w.dir / "window.cfg", error);
    ASSERT_TRUE(kept) << error;
    EXPECT_EQ(kept->width, 1280);
    EXPECT_EQ(kept->height, 1000);
    // The next run opens at the size kept, whatever the desktop.
    std::ofstream(w.dir / "window.cfg") << "size 2600 2100\n";
    w.open(std::nullopt);
    w.frontend->present(cga.view);
    EXPECT_EQ(w.frontend->readBack().width, 2600);
    EXPECT_EQ(w.frontend->shownFactors(), (Aspect{4, 10}));
    w.frontend->restore();

    const char* bad[] = {"size 10 10\n", "width 800 600\n", "size 800\n", "size 99999 600\n"};
    for (const char* text : bad) {
        std::ofstream(w.dir / "window.cfg") << text;
        EXPECT_FALSE(readWindowSize(w.dir / "window.cfg", error)) << text;
        EXPECT_NE(error.find("window.cfg: not a window size"), std::string::npos) << error;
    }
    EXPECT_FALSE(readWindowSize(w.dir / "none.cfg", error));
    EXPECT_EQ(error, "");
    EXPECT_FALSE(writeWindowSize(w.dir / "missing" / "window.cfg", {800, 600}, error));
    EXPECT_NE(error.find("missing/window.cfg"), std::string::npos) << error;
}

void pushMouse(Uint32 type, Uint8 button, int x, int y) {
    SDL_Event e{};
    e.type = type;
    e.button.button = button;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
}

TEST(WindowFrontend, TheMouseCopiesTextAndPastesItAsKeys) {
    Window w;
    TextScreen screen(20, 3, Card::vga, false);
    const char* rows[] = {
        "Gr\x81\xE1"
        "e ",
        "\xDA\xC4\xBF  x", "end"};
    for (int r = 0; r < 3; ++r)
        for (int i = 0; rows[r][i] != 0; ++i)
            screen.put(r, i, static_cast<uint8_t>(rows[r][i]), 0x07);
    w.frontend->present(screen.view);
    EXPECT_EQ(w.frontend->selectedText(0, 1, 2, 1), "rüße\n┌─┐  x\nen");
    EXPECT_EQ(w.frontend->selectedText(1, 5, 1, 0), "┌─┐  x");

    // Pressed on row 0 column 1, let go on row 1 column 2 (a VGA cell is 8 x 16, at the
    // aspect's factors across and down).
    const Aspect a = w.frontend->shownFactors();
    const int cw = 8 * a.x, ch = 16 * a.y;
    pushMouse(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, cw + 1, 1);
    pushMouse(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 2 * cw + 1, ch + 1);
    w.frontend->tick();
    char* copied = SDL_GetClipboardText();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(std::string(copied), "rüße\n┌─┐");
    SDL_free(copied);

    SDL_SetClipboardText("ok\n\xc3\xa4");
    pushMouse(SDL_MOUSEBUTTONUP, SDL_BUTTON_MIDDLE, 0, 0);
    w.frontend->tick();
    std::vector<uint16_t> typed;
    while (auto k = w.frontend->nextKey()) typed.push_back(k->code);
    EXPECT_EQ(typed, (std::vector<uint16_t>{0x186F, 0x256B, 0x1C0D, 0x0084}));
}

TEST(WindowFrontend, ClosingTheWindowAsksForTheEnd) {
    Window w;
    w.frontend->present(colourScreen(Card::vga).view);
    w.frontend->tick();
    EXPECT_FALSE(w.frontend->closeRequested());
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    w.frontend->tick();
    EXPECT_TRUE(w.frontend->closeRequested());
}

// The machine's speaker reaches the sound device from the window: SDL's disk driver records what
// it was given, and the error beep is heard at its pitch and length.
TEST(WindowFrontend, TheSpeakerSoundsThroughTheSoundDevice) {
    test::TempDrive folder("window-sound");
    const std::string file = (folder / "speaker.raw").string();
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    Window w;  // sets the dummy audio driver again, for the tests after this one
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        w.open(1);
        w.frontend->speaker(440);
        w.now += 110'000;
        w.frontend->speaker(0);
        // The disk driver takes samples at the device's pace: wait until a second's worth.
        const std::uintmax_t enough = SpeakerAudio::wantedSampleRate * sizeof(int16_t);
        for (int i = 0; i < 2000; ++i) {
            std::error_code ec;
            if (std::filesystem::file_size(file, ec) >= enough && !ec) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        w.frontend.reset();
    }
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("SDL_DISKAUDIOFILE");
    const std::string bytes = folder.read("speaker.raw");
    std::vector<int16_t> samples(bytes.size() / sizeof(int16_t));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(int16_t));
    const test::HeardTone heard = test::hear(samples, SpeakerAudio::wantedSampleRate);
    ASSERT_TRUE(heard.sounded) << bytes.size() << " bytes recorded";
    EXPECT_NEAR(heard.hz, 440.0, 440.0 * 0.05);
    EXPECT_NEAR(heard.seconds, 0.11, 0.11 * 0.05);
}

// A window asked for with no display at all says so, instead of running on a driver that shows
// nothing; a driver the user names is still taken.
TEST(WindowFrontend, NoDisplayIsAnErrorThatNamesTheVariables) {
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
        const char* v = std::getenv(name);
        saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
        unsetenv(name);
    }
    test::TempDrive dir{"window-nodisplay"};
    WindowFrontend::Options o;
    o.dataDirectory = dir.path();
    o.hidden = true;
    std::string message;
    try {
        WindowFrontend frontend(o);
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    EXPECT_NE(message.find("neither DISPLAY nor WAYLAND_DISPLAY is set"), std::string::npos)
        << message;
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_NO_THROW(WindowFrontend{o});
    for (const Saved& s : saved) {
        if (s.value)
            setenv(s.name, s.value->c_str(), 1);
        else
            unsetenv(s.name);
    }
    setenv("SDL_VIDEODRIVER", "dummy", 1);
}

}  // namespace
}  // namespace orvex::host
