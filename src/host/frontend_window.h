// The PC's screen and keyboard in a window of its own on the desktop (SDL2).
//
// The window shows the PC's display as the pictures do (host/picture.h): the text modes in the
// adapter's character cell with the PC font, the graphics modes at their own resolution, each
// scaled to the monitor's 4:3 aspect by whole numbers across and down (aspectFactors); at
// scale 1 the window's pixels are the picture's. A larger window takes a whole multiple of
// that; one too small even for scale 1 takes the whole factors that fit it nearest to 4:3.
// Never smoothed, the picture centred in the window on black. Characters and the cursor blink at
// the PC's rate (BlinkPhase); a frame is drawn only when the view or the blink phase has changed.
//
// Keys (host/window_keys.h): the whole PC keyboard, and these the program never reads:
//   F11         full screen on and off
//   ALT-F12     writes the frame shown into a PNG picture in the data directory, named
//               orvex-YYYYMMDD-HHMMSS.png, and says where in the window's title
//   Shift-Ins   types the clipboard's text into the PC (so does the middle mouse button)
// The left mouse button selects text on a text screen, from the cell pressed to the cell let
// go, shown in reverse; it is copied to the clipboard as Unicode when the button is let go.
// The text pasted waits in the window's key queue and goes to the PC as the BIOS buffer takes
// it, so nothing is lost however long it is.
//
// The window's size is kept in the data directory's window.cfg ("size WIDTH HEIGHT") when the
// run ends, and the next run opens at that size; a mode of another size keeps the scale.
// Closing the window asks the program to end, as a signal does (its farewell follows).
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/picture.h"
#include "host/pollable.h"
#include "host/speaker_audio.h"
#include "host/window_keys.h"
#include "pc/host.h"

struct SDL_Window;
struct SDL_Surface;

namespace orvex::host {

// The window size kept between runs, in window.cfg: nothing, with the file and the reason in
// error, when the file is there but does not hold a size.
struct WindowSize {
    int width = 0;
    int height = 0;
};
std::optional<WindowSize> readWindowSize(const std::filesystem::path& file, std::string& error);
bool writeWindowSize(const std::filesystem::path& file, WindowSize size, std::string& error);

// The whole factors, across and down, at which a frame of width x height (whose monitor
// aspect is a) is shown in a window of windowWidth x windowHeight: the largest multiple of a
// that fits; when not even a fits, the factors that fit nearest to 4:3 (the larger picture of
// two as near); 1 x 1 when nothing fits.
Aspect windowFactors(int width, int height, Aspect a, int windowWidth, int windowHeight);

class WindowFrontend final : public Display, public Keyboard, public Pollable {
  public:
    struct Options {
        // Where window.cfg and the pictures go; the current directory when empty.
        std::filesystem::path dataDirectory;
        // Microseconds on a clock that never goes back; the real one when empty.
        std::function<uint64_t()> clock;
        // Stays hidden (for tests that read the frames back).
        bool hidden = false;
        // The scale the window opens at; by window.cfg, or the largest that fits the desktop,
        // when empty.
        std::optional<int> scale;
        // The PC speaker through the sound device (off for tests that draw only).
        bool sound = true;
    };
    static constexpr const char* kTitle = "ORVEX";
    // How long a message stays in the title.
    static constexpr uint64_t kMessageMicros = 5'000'000;

    // Opens the window. Throws std::runtime_error with the reason when there is no display
    // SDL can use or the PC fonts cannot be read.
    explicit WindowFrontend(Options options);
    ~WindowFrontend() override;
    WindowFrontend(const WindowFrontend&) = delete;
    WindowFrontend& operator=(const WindowFrontend&) = delete;

    // Display
    void present(const VideoView& view) override;
    void speaker(uint32_t hz) override;
    // Keyboard
    std::optional<KeyStroke> nextKey() override;
    uint8_t shiftState() override { return keys_.shiftState(); }
    // Pollable: the display connection's descriptor, so that a key wakes the host at once.
    void addPollFds(std::vector<pollfd>& fds) override;
    void handlePoll(const pollfd* fds, std::size_t count) override;

    // After every pass of the host's loop: the window's events, and the blink.
    void tick();
    // The window was closed: the run is to end.
    bool closeRequested() const { return closeRequested_; }
    // Keeps the size in window.cfg and closes the window; idempotent. Problems are written
    // on stderr, naming the file.
    void restore();

    // The frame last drawn, at the display's own resolution (the selection in reverse), and
    // the factors it is shown at.
    const Frame& shownFrame() const { return shown_; }
    Aspect shownFactors() const { return factors_; }
    // What the window shows now, read back (for the tests).
    Frame readBack() const;
    // Writes the picture ALT-F12 writes; returns the message shown.
    std::string takePicture();
    // The text between two cells (row, column), rows ending in '\n', trailing blanks dropped,
    // as UTF-8.
    std::string selectedText(int fromRow, int fromColumn, int toRow, int toColumn) const;
    // Types text into the PC (as the clipboard is pasted).
    void typeText(const std::string& utf8);
    uint32_t speakerHz() const { return speakerHz_; }
    // Frames drawn so far.
    uint64_t framesDrawn() const { return framesDrawn_; }

  private:
    void keepView(const VideoView& view);
    void draw(bool force);
    void handleEvents();
    void selectTo(int x, int y);
    void copySelection();
    void paste();
    std::optional<std::pair<int, int>> cellAt(int x, int y) const;
    // After a change of the picture's size; the old picture's size at its aspect.
    void fitWindow(int oldWidth, int oldHeight);
    void setTitle();
    uint64_t now() const;

    Options options_;
    const PcFonts* fonts_ = nullptr;
    SDL_Window* window_ = nullptr;
    SDL_Surface* surface_ = nullptr;  // the window's surface last drawn into
    int connectionFd_ = -1;
    bool restored_ = false;
    bool closeRequested_ = false;
    bool fullScreen_ = false;
    bool shownOnce_ = false;

    WindowKeys keys_;
    std::deque<KeyStroke> queue_;  // typed and pasted, in order

    // The last view presented, in copies of its own.
    VideoView view_;
    bool haveView_ = false;
    bool viewChanged_ = false;
    std::vector<uint8_t> viewCells_;
    std::vector<uint8_t> viewPixels_;
    BlinkPhase shownPhase_;
    Frame shown_;
    Frame drawn_;  // what the window shows of it
    Aspect shownAspect_;
    Aspect factors_;
    // Where the picture is in the window, in the window's pixels.
    struct Place {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Place place_;

    // The selection: cells as row * columns + column, from where the button went down.
    bool selecting_ = false;
    int selectFrom_ = 0;
    int selectTo_ = 0;

    std::string message_;
    uint64_t messageUntil_ = 0;
    uint32_t speakerHz_ = 0;
    std::unique_ptr<SpeakerAudio> speakerAudio_;  // nothing where there is no sound device
    uint64_t framesDrawn_ = 0;
};

}  // namespace orvex::host
