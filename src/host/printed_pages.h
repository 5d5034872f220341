// A dot-matrix printer on paper: the bytes an Epson-compatible printer is sent, laid out on
// pages of 8.5 by 11 inches as it would print them, 240 dots to the inch both ways.
//
//   text            0x20..0xFF in the PC's character set at 10 characters to the inch, 80 to
//                   a line (the 81st goes on a new line); CR, LF, FF, BS, HT
//   line spacing    ESC 0 (1/8"), ESC 1 (7/72"), ESC 2 (1/6", the default), ESC 3 n (n/216"),
//                   ESC A n (n/72"), ESC J n (feeds n/216" at once), ESC @ (reset)
//   bit images      ESC K (60 dots to the inch), ESC L and ESC Y (120), ESC Z (240), each
//                   followed by a 16-bit column count, low byte first, and one byte per column
//                   (bit 7 the top pin, pins 1/72" apart); ESC * m with the densities of its
//                   8-pin modes (0 60, 1 and 2 120, 3 240, 4 80, 5 72, 6 90, 7 144) and 24-pin
//                   modes (32 60, 33 120, 38 90, 39 180, 40 360: three bytes a column, pins
//                   1/180" apart)
//   other ESC codes are taken with the parameter bytes they have and otherwise ignored.
//
// A page is complete at a form feed or when printing passes its bottom edge; what is on the
// page so far can be taken at the end of a print job.
#pragma once

#include <cstdint>
#include <vector>

#include "host/pc_font.h"

namespace orvex::host {

struct PrintedPage {
    static constexpr int dpi = 240;
    static constexpr int width = 2040;   // 8.5 inches
    static constexpr int height = 2640;  // 11 inches
    std::vector<uint8_t> grey;           // width * height, 255 white paper, 0 ink
};

class PagePrinter {
  public:
    // font: the PC's 16-line glyphs, which the printer's characters are drawn with.
    explicit PagePrinter(const PcGlyphs& font);

    void put(uint8_t byte);
    // Pages completed since the last call.
    std::vector<PrintedPage> takePages();
    // Something has been printed on the page in the printer.
    bool pageStarted() const { return started_; }
    // Ends the page in the printer (as a form feed would), if anything is on it.
    void finishPage();
    // Where the head is: 1/720 inch across from the left edge, 1/1080 inch down the page.
    int column() const { return x_; }
    int line() const { return y_; }

  private:
    enum class State : uint8_t { text, escape, parameters, imageData };
    void control(uint8_t byte);
    void command(uint8_t letter);
    void character(uint8_t code);
    void feed(int units);
    void newPage();
    void dot(int x720, int y1080, int width720, int height1080);
    void startImage(int xPerColumn, int bytesPerColumn, int pinPitch);

    const PcGlyphs& font_;
    PrintedPage page_;
    std::vector<PrintedPage> done_;
    bool started_ = false;
    int x_ = 0;
    int y_ = 0;
    int spacing_ = 180;  // 1/6 inch in 1/1080 units
    State state_ = State::text;
    uint8_t letter_ = 0;
    std::vector<uint8_t> params_;
    std::size_t paramsWanted_ = 0;
    // The bit image being received.
    int imageXStep_ = 12;
    int imageBytesPerColumn_ = 1;
    int imagePinPitch_ = 15;
    long imageBytesLeft_ = 0;
    std::vector<uint8_t> column_;
};

}  // namespace orvex::host
