// The PC's screen and keyboard on the user's terminal.
//
// Draws the text screen of the virtual PC (25 rows of 80 or 132 cells) with code page 437
// glyphs as UTF-8, the 16 colours, blink and the monochrome attributes, and the hardware
// cursor with its shape; redraws only the cells that changed. Decodes the terminal's key
// bytes into PC keystrokes (host/keys_decoder.h, which also lists the substitute keys).
//
// The terminal is switched to raw input, the alternate screen, no auto-wrap (so the last cell
// of the last row never scrolls), bracketed paste off, Alt sending ESC (xterm's metaSendsEscape
// and altSendsEscape, saved and put back), and the application keypad: in that mode the
// keypad's + - * / keys send sequences of their own, so keypad + (4E2Bh) and the main
// keyboard's + (0D2Bh) reach the program as the different keys they are on the PC.
//
// Output never blocks: a frame the terminal cannot take at once is finished from
// handlePoll(POLLOUT), and frames that come meanwhile are merged into one.
//
// With ORVEX_STATS naming a file, the number of frames drawn (presents that changed what the
// terminal shows) is written there when the terminal is given back for good ("frames N").
//
// A graphics page is shown in the cells above the last row, fitted to the terminal at 4:3: as
// a sixel image when the terminal shows them (Options::sixel, or else its answer to DA, asked
// when the first graphics page comes, lists attribute 4), otherwise in Braille characters of
// 2 by 4 dots (host/terminal_graphics.h). Either way only what changed is drawn again: the
// sixel image in strips one terminal row high. The last row stays text.
//
// ALT-F12 (a key the program never reads) writes the display as it is into a PNG picture in
// Options::pictureDirectory, named orvex-YYYYMMDD-HHMMSS.png, and says where on the status
// line's message row (the last row) for a few seconds, over what the program shows there.
//
// The speaker rings the terminal bell when a tone from 50 Hz to 5000 Hz starts (the error
// beep, the 100 Hz toggle tone, the alarm), at most once every 100 ms; the 22 kHz key click
// is silent.
#pragma once

#include <termios.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/keys_decoder.h"
#include "host/pollable.h"
#include "pc/host.h"

namespace orvex::host {

class TerminalFrontend final : public Display, public Keyboard, public Pollable {
  public:
    struct Options {
        bool applicationKeypad = true;
        // How the terminal sends its keys; from $TERM when empty.
        std::optional<KeyDecoder::Flavour> flavour;
        // Microseconds on a clock that never goes back; the real one when empty.
        std::function<uint64_t()> clock;
        // Where ALT-F12 writes its pictures (the data directory); the current directory
        // when empty.
        std::filesystem::path pictureDirectory;
        // Sixel images for graphics pages (true), Braille (false), or ask the terminal.
        std::optional<bool> sixel;
    };
    // The key that takes a picture: ALT-F12.
    static constexpr uint16_t kPictureKey = 0x8C00;
    // How long the picture's message stays on the message row.
    static constexpr uint64_t kMessageMicros = 5'000'000;
    // How long the terminal is given to answer DA before Braille is settled on.
    static constexpr uint64_t kDaWaitMicros = 1'000'000;

    // Takes over the terminal on inFd/outFd (one terminal, usually 0 and 1). Throws
    // std::runtime_error when inFd is not a terminal.
    TerminalFrontend(int inFd, int outFd, Options options);
    TerminalFrontend(int inFd = 0, int outFd = 1) : TerminalFrontend(inFd, outFd, Options{}) {}
    ~TerminalFrontend() override;
    TerminalFrontend(const TerminalFrontend&) = delete;
    TerminalFrontend& operator=(const TerminalFrontend&) = delete;

    // Display
    void present(const VideoView& view) override;
    void speaker(uint32_t hz) override;
    // Keyboard
    std::optional<KeyStroke> nextKey() override;
    uint8_t shiftState() override;
    // Pollable: the terminal's input, and its output while a frame is unfinished.
    void addPollFds(std::vector<pollfd>& fds) override;
    void handlePoll(const pollfd* fds, std::size_t count) override;

    // Milliseconds until a lone ESC becomes the Esc key (-1 when none waits): the poll
    // time-out must not be longer, or the key comes late.
    int pollTimeoutMillis() const;
    // The terminal's input has ended (hang-up): no more keys will come.
    bool inputClosed() const { return inputClosed_; }
    bool outputPending() const { return !out_.empty(); }
    // Frames that put something on the terminal so far.
    uint64_t framesDrawn() const { return framesDrawn_; }
    // Writes the picture ALT-F12 writes; returns the message shown.
    std::string takePicture();
    // Whether graphics pages are drawn as sixel images (after the terminal's answer).
    bool sixelImages() const { return sixelState_ == SixelState::yes; }

    // The terminal changed its size (SIGWINCH): measure it again and redraw.
    void onResize();
    // Draws the whole screen again (after something else wrote on the terminal).
    void redraw();
    // Gives the terminal back as it was (termios, normal screen, cursor, attributes, keypad);
    // idempotent. Nothing is drawn afterwards.
    void restore();
    // Around a child program: give the terminal back, then take it over again and redraw.
    void suspend();
    void resume();
    // The process was continued after a stop it could not see coming (SIGSTOP, or SIGTTIN
    // and SIGTTOU from the terminal): whatever ran meanwhile may have changed the terminal's
    // modes (a shell puts its own back, echo included) and drawn on it. Takes the modes back
    // and draws the whole screen again.
    void onContinue();
    // From a signal handler: only write() and tcsetattr() of precomputed data.
    static void emergencyRestore();

  private:
    // One character cell as the terminal draws it: glyph code and pen.
    struct Cell {
        uint8_t ch = ' ';
        uint8_t fg = 7;  // PC colour 0..15
        uint8_t bg = 0;
        uint8_t flags = 0;  // kBlink, kUnderline; kNever for a cell not yet drawn
        bool operator==(const Cell&) const = default;
    };
    struct Cursor {
        bool visible = false;
        int row = 0;
        int column = 0;
        int style = 0;  // DECSCUSR: 1 blinking block, 3 blinking underline; 0 unknown
        bool operator==(const Cursor&) const = default;
    };
    static constexpr uint8_t kBlink = 1;
    static constexpr uint8_t kUnderline = 2;
    static constexpr uint8_t kBraille = 4;  // ch holds the dots of U+2800 + ch
    static constexpr uint8_t kImage = 8;    // under the sixel image: never drawn as text
    static constexpr uint8_t kNever = 0x80;
    // The colours and flags an attribute byte draws with; ch is 0 where the cell's character
    // is drawn, a blank where the attribute shows nothing.
    static Cell cellFor(uint8_t attr, bool monochrome, bool blinkEnabled);
    std::array<Cell, 256> attrCells_{};
    int attrKey_ = -1;  // the display kind attrCells_ was worked out for

    termios rawModes() const;
    void takeOver();
    void giveBack();
    void keepView(const VideoView& view);
    // The view is the text screen last presented, and the terminal shows all of it.
    bool showsAlready(const VideoView& view) const;
    void buildFrame(const VideoView& view);
    void buildGraphics(const VideoView& view);
    void overlayMessage();
    void rebuild();
    void feedInput(const uint8_t* bytes, std::size_t n);
    void settleDa(bool answered, bool sixel);
    void render();
    void renderTooSmall(const std::string& message);
    void moveTo(std::string& out, int row, int column);
    void setPen(std::string& out, const Cell& cell);
    bool scrollShown(std::string& out);
    void flushOut();
    void measure();
    uint64_t now() const;

    int inFd_;
    int outFd_;
    int readFd_ = -1;   // non-blocking descriptors of their own, so that the shell's file
    int writeFd_ = -1;  // descriptions are left blocking as it expects
    Options options_;
    termios saved_{};
    bool active_ = false;    // the terminal is ours (not suspended, not restored)
    bool restored_ = false;  // given back for good
    bool inputClosed_ = false;
    bool outputBroken_ = false;

    KeyDecoder decoder_;

    // What the program shows (want) and what the terminal shows (shown).
    std::vector<Cell> want_;
    int wantRows_ = 25;
    int wantColumns_ = 80;
    Cursor wantCursor_;
    std::vector<Cell> shown_;
    Cursor shownCursor_;
    bool shownValid_ = false;  // false: clear and draw everything
    bool tooSmallShown_ = false;
    std::string tooSmallMessage_;
    bool dirty_ = false;  // a frame waits until the output backlog is written

    // Terminal geometry (0: unknown, taken as big enough), and its size in pixels where it
    // tells (0: unknown).
    int termRows_ = 0;
    int termColumns_ = 0;
    int termPixelWidth_ = 0;
    int termPixelHeight_ = 0;

    // The pen as the terminal has it after what was queued: position (-1 unknown), attributes.
    int penRow_ = -1;
    int penColumn_ = -1;
    Cell pen_;
    bool penValid_ = false;

    std::string out_;
    // A frame's pieces as it is built, kept so that their room is not asked for again.
    std::string body_;
    std::string frame_;
    std::vector<bool> unchangedRows_;
    std::vector<uint64_t> wantHash_;
    std::vector<uint64_t> shownHash_;
    uint64_t framesDrawn_ = 0;
    bool pollInput_ = false;
    bool pollOutput_ = false;

    uint32_t speakerHz_ = 0;
    std::optional<uint64_t> lastBell_;

    // The last frame presented, in copies of its own (for a picture, a resize, a message).
    VideoView view_;
    bool haveView_ = false;
    std::vector<uint8_t> viewCells_;
    std::vector<uint8_t> viewPixels_;

    // The message over the last row, until messageUntil_.
    std::string message_;
    uint64_t messageUntil_ = 0;

    // Graphics pages.
    enum class SixelState : uint8_t { unknown, asking, yes, no };
    SixelState sixelState_ = SixelState::unknown;
    uint64_t daDeadline_ = 0;
    std::string daHeld_;  // input held while it may be the start of the answer to DA
    bool graphicsShown_ = false;
    int imageRows_ = 0;  // rows of the sixel image, one strip each
    int imageColumn_ = 0;
    std::vector<std::string> strips_;  // each row's sixel strip
    // The page last made into cells, and what it was made for.
    struct GraphicsKey {
        int width = 0, height = 0;
        VideoView::Card card = VideoView::Card::cga;
        uint8_t colourSelect = 0;
        int rows = 0, columns = 0, pixelWidth = 0, pixelHeight = 0;
        bool sixel = false;
        bool operator==(const GraphicsKey&) const = default;
    };
    GraphicsKey graphicsKey_;
    std::vector<uint8_t> graphicsPixels_;
    std::vector<Cell> graphicsCells_;
    std::vector<bool> stripDirty_;
    std::vector<uint64_t> stripHash_;
};

}  // namespace orvex::host
