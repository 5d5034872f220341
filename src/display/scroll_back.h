// The scroll-back buffer: lines that scroll off the top of the screen, the Scroll Lock hold
// that lets the user walk back through them, and the text dumps to scrndump.dat.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/status_line.h"
#include "pc/host.h"
#include "vt/screen.h"

namespace orvex {

class Bios;
class Dos;
class MainLoop;
class Parser;
struct StartupState;
class StatusLine;
class Tones;
class Video;
struct UserMemory;
namespace pc {
class Machine;
}

// The ring of kept lines lives in a DOS memory block of its own; a slot holds one screen line
// exactly as in text video memory, one cell (character, attribute) per column.
struct ScrollBackBuffer {
    static constexpr uint16_t blockParagraphs = 1980;  // 31,680 bytes, enough for 132 columns
    static constexpr uint16_t emptyCell = 0x072D;      // "-" in attribute 07h
    uint16_t segment = 0;
    bool allocated = false;
    // Geometry from the columns at the last reset: 192 slots of 160 bytes at 80 columns, 120
    // of 264 at 132.
    uint16_t slotCount = 192;
    uint16_t slotSize = 160;
    uint16_t ringSize = 30720;
    // The next slot to be written, which is also the oldest line; the slot under the screen's
    // top line while the screen is held (equal to writeOffset at the live screen).
    uint16_t writeOffset = 0;
    uint16_t viewOffset = 0;
    uint16_t dumpLineWidth = 80;
    std::array<uint16_t, 132> swapLine{};
    std::array<uint8_t, 134> dumpLine{};  // 132 characters and CR LF
};

class ScrollBack {
  public:
    ScrollBack(pc::Machine& machine, Dos& dos, Bios& bios, UserMemory& um,
               const StartupState& startup, Screen& screen, Video& video, StatusLine& statusLine,
               Tones& tones);
    // Hooks the buffer into the screen's scrolls, the text-mode selection, the parser's common
    // exit and the main loop's idle work.
    void install(Parser& parser, MainLoop& mainLoop);

    // Asks DOS for the block once; without memory the buffer stays off, silently.
    void allocateScrollBuffer();
    // Empties the history and takes the geometry of the current columns.
    void resetScrollBuffer();
    // Offered every scroll before it moves anything; keeps the top line of a one-line scroll
    // up of a window that starts at the top left corner and spans the whole width.
    void storeScrolledLine(ScrollDirection direction, uint8_t n, uint8_t top, uint8_t left,
                           uint8_t bottom, uint8_t right);
    // While Scroll Lock is on nothing received is processed and the keys walk the history;
    // returns once Scroll Lock is off again, with the live screen back.
    // Runs after every received character, so the common case (Scroll Lock off, the lock
    // indicators as shown) is decided here from the BIOS data area's shift state.
    void holdScreen() {
        const uint8_t state = *shiftState_;
        if ((state & host::shift::scrollLock) == 0 && statusLine_.locksUpToDate(state)) return;
        holdOrRefresh();
    }
    void dumpScreen();
    void dumpBuffer();

    const ScrollBackBuffer& buffer() const { return buffer_; }

    static constexpr std::string_view dumpFileName = "scrndump.dat";
    static constexpr std::string_view bothDumpsPrompt =
        "Dump Buffer[Keypad -]Dump Screen[Keypad +]";
    static constexpr std::string_view screenDumpPrompt = "Dump Screen[Keypad +]";

  private:
    void holdOrRefresh();
    void holdKey(uint8_t scanCode);
    void releaseHold();
    // Each moves up to n lines through the history and stops at its end.
    void scrollBackLines(uint16_t n);
    void scrollForwardLines(uint16_t n);
    bool scrollBackOneLine();
    uint16_t slotAboveScreen() const;
    bool atOldestLine() const;
    bool scrollForwardOneLine();
    // Appends count lines of the given width, stride bytes apart, to scrndump.dat; false once
    // something failed (the user has been told).
    bool appendLines(const uint8_t* first, uint16_t count, uint16_t width, uint16_t stride);
    void dumpFailed(uint16_t dosError);

    uint8_t* screenRow(uint8_t row);
    uint16_t rowBytes() const;
    uint8_t* slot(uint16_t offset);

    pc::Machine& machine_;
    Dos& dos_;
    Bios& bios_;
    UserMemory& um_;
    const StartupState& startup_;
    Screen& screen_;
    Video& video_;
    StatusLine& statusLine_;
    Tones& tones_;
    ScrollBackBuffer buffer_;
    const uint8_t* shiftState_;  // the BIOS data area's shift-state byte
};

}  // namespace orvex
