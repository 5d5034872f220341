// The emulated screen: geometry, regions, attributes, character sets and the primitives that
// change video memory (directly or through the BIOS).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "core/subsystems.h"

namespace orvex {

struct ScreenModel {
    uint8_t columnLimit = 80;
    uint8_t lastColumn = 79;
    uint8_t leftColumn = 0;
    uint8_t bellColumn = 72;
    uint8_t screenWidth = 80;
    uint8_t topMargin = 0;
    uint8_t bottomMargin = 23;
    uint8_t originTop = 0;
    uint8_t originBottom = 23;
    uint8_t originMode = 0;
    uint8_t insertMode = 0;
    // Display variables written by the video code: cells on the screen (columns x 25) and the
    // two shifts that make a row's offset in video memory (7 and 5, or 8 and 3).
    uint16_t cellCount = 2000;
    uint8_t rowShiftHigh = 7;
    uint8_t rowShiftLow = 5;
};

enum class ScrollDirection : uint8_t { up, down };

class Screen {
  public:
    // textSegment is the segment of text video memory, which follows the adapter in use.
    // autoPrintEcho takes each character to the printer while auto print is on: printing is built
    // on the screen, so the wiring hands it over as a function.
    Screen(pc::Machine& machine, Bios& bios, UserMemory& um, TerminalModes& modes,
           ScreenModel& screenModel, const uint16_t& textSegment, Tones& tones, Video& video,
           StatusLine& statusLine, std::function<void(uint8_t)> autoPrintEcho);

    struct Position {
        uint8_t row = 0, column = 0;
    };
    Position getCursor();
    void setCursor(uint8_t row, uint8_t column);
    std::pair<uint8_t, uint8_t> readCell();  // character, attribute under the cursor
    void displayChar(uint8_t c);
    // How many plain characters (20h-7Eh) may be written from the cursor as one run, which
    // displayChar would have written one by one with the same result: none while a rule of
    // its own applies to each character (graphics mode, printer controller, auto print,
    // insert mode, the margin bell, a character set that translates, a held screen), and
    // never the last column, where the wrap rules apply.
    int runRoom() const;
    // Whether runs may be written at all: runRoom's rules without the cursor's column.
    bool runsAllowed() const;
    // Writes n plain characters into video memory from the given cell on, in the current
    // attribute, and leaves the cursor where it is (Fast Screen on, n within the row).
    void writeRunCells(uint8_t row, uint8_t column, const uint8_t* chars, int n);
    // Writes n plain characters from the cursor (n no more than runRoom()), into video memory
    // or through the BIOS as Fast Screen says, and moves the
    // cursor after them.
    void displayRun(const uint8_t* chars, int n);
    uint8_t translateChar(uint8_t c) const;
    void lineFeed();
    void scrollWindow(ScrollDirection direction, uint8_t n, uint8_t top, uint8_t left,
                      uint8_t bottom, uint8_t right, uint8_t fill);
    void clearWindow(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right);
    void clearScreen();
    void clearOriginRegion();
    void homeCursor();
    void clearStatusLine();
    void invertScreen();
    void fillScreen(uint8_t c);
    void writeStatusText(std::string_view text);  // stops at '$' or NUL; skips CR and LF
    void showStatusMessage(std::string_view text);
    uint8_t blankAttr() const;

    // The program's screen geometry, shared with the video code, which sets it with a mode.
    ScreenModel& model;
    // 1 US ASCII, 2 DEC special graphics, 3 UK.
    uint8_t g0Set = 1;
    uint8_t g1Set = 1;
    uint8_t activeSet = 0;  // 0 = G0, 1 = G1
    std::array<uint8_t, 24> lineAttributes{};
    // Offered every scroll before it moves anything (set by ScrollBack::install).
    ScrollBack* scrollBack = nullptr;
    // The graphics mode's alpha text, which gets every character while it is on (set by
    // TekTerminal::install).
    TekDrawing* graphicsText = nullptr;

  private:
    // Byte offset of a cell in text video memory, with the two row shifts of ScreenModel.
    uint16_t cellOffset(uint8_t row, uint8_t column) const;
    uint8_t* videoCell(uint8_t row, uint8_t column);
    // Page 0's cursor where the BIOS keeps it.
    Position biosCursor() const;
    void writeBlank(uint8_t row, uint8_t left, uint8_t right, uint8_t fill);
    // The video-memory side of scrollWindow: count rows (1 to the height) move and as many
    // new ones are blanked in fill. moveRows takes whole runs of memory at once; the other
    // moves row by row and cell by cell (the machine's shortcuts off).
    void moveRows(ScrollDirection direction, int count, uint8_t top, uint8_t left, uint8_t bottom,
                  uint8_t right, uint8_t fill);
    void moveRowsOneByOne(ScrollDirection direction, int count, uint8_t top, uint8_t left,
                          uint8_t bottom, uint8_t right, uint8_t fill);

    pc::Machine& machine_;
    Bios& bios_;
    UserMemory& um_;
    TerminalModes& modes_;
    const uint16_t& textSegment_;
    Tones& tones_;
    Video& video_;
    StatusLine& statusLine_;
    std::function<void(uint8_t)> autoPrintEcho_;
    const bool fastRuns_;  // the machine's shortcuts are on
};

}  // namespace orvex
