/*
 * Turns a printer's byte stream into page bitmaps, one byte at a time. put() is a state machine
 * whose state outlasts the call, so a command or an image may be split anywhere: plain bytes go to
 * control() or character(), parameters are gathered for command(), and image bytes fill columns.
 * They share one head position and draw through dot(). Sheets with something on them collect in
 * done_ until takePages() hands them over.
 */
#include "host/printed_pages.h"

#include <algorithm>

namespace orvex::host {

namespace {

// Across in 1/720 inch, down in 1/1080 inch: every density's step is a whole number of both.
constexpr int kPageWidth = 6120;    // 8.5 inches
constexpr int kPageHeight = 11880;  // 11 inches
constexpr int kLineWidth = 5760;    // 80 characters of 1/10 inch
constexpr int kCharacterWidth = 72;
constexpr int kDefaultSpacing = 180;  // 1/6 inch
constexpr int kPin8 = 15;             // 1/72 inch
constexpr int kPin24 = 6;             // 1/180 inch

constexpr uint8_t ESC = 0x1B;

// Parameter bytes of the ESC codes that have them (other than the bit images).
std::size_t parameterCount(uint8_t letter) {
    // These counts keep the stream in step: one too few lets a parameter through as text, one too
    // many swallows the byte that follows.
    switch (letter) {
        case '3':
        case 'A':
        case 'J':
        case '-':
        case 'W':
        case 'S':
        case 'Q':
        case 'l':
        case 'N':
        case 'C':
        case 'R':
        case 't':
        case 'x':
        case 'p':
        case 'U':
        case 'j':
        case 'w':
        case '!':
        case 'k':
        case 'a':
            return 1;
        case 'K':
        case 'L':
        case 'Y':
        case 'Z':
            return 2;
        case '*':
            return 3;
        default:
            return 0;
    }
}

PrintedPage blankPage() {
    PrintedPage p;
    p.grey.assign(static_cast<std::size_t>(PrintedPage::width) * PrintedPage::height, 255);
    return p;
}

}  // namespace

PagePrinter::PagePrinter(const PcGlyphs& font) : font_(font), page_(blankPage()) {}

// Scales to pixels by 1/3 across and 2/9 down. Both edges are rounded the same way, so
// neighbouring dots meet without a gap: pins 15 units high at y 0, 15 and 30 cover rows 0-2, 3-5
// and 6-9. A dot narrower than a pixel still gets one. What falls outside the sheet is clipped,
// yet the page counts as started.
void PagePrinter::dot(int x, int y, int w, int h) {
    const int px0 = x / 3;
    const int px1 = std::max(px0 + 1, (x + w) / 3);
    const int py0 = y * 2 / 9;
    const int py1 = std::max(py0 + 1, (y + h) * 2 / 9);
    for (int py = std::max(0, py0); py < std::min(py1, PrintedPage::height); ++py)
        for (int px = std::max(0, px0); px < std::min(px1, PrintedPage::width); ++px)
            page_.grey[static_cast<std::size_t>(py) * PrintedPage::width +
                       static_cast<std::size_t>(px)] = 0;
    started_ = true;
}

void PagePrinter::newPage() {
    done_.push_back(std::move(page_));
    page_ = blankPage();
    started_ = false;
}

// The head returns to the top left even when the sheet is blank and no page is made.
void PagePrinter::finishPage() {
    if (started_) newPage();
    x_ = 0;
    y_ = 0;
}

void PagePrinter::feed(int units) {
    y_ += units;
    while (y_ >= kPageHeight) {
        // Printing goes on at the top of the next sheet.
        if (started_) newPage();
        // The overshoot is kept: from 11800 a feed of 180 reaches 11980 and goes on at 100.
        y_ -= kPageHeight;
    }
}

std::vector<PrintedPage> PagePrinter::takePages() {
    std::vector<PrintedPage> pages = std::move(done_);
    done_.clear();
    return pages;
}

void PagePrinter::character(uint8_t code) {
    // Checked before printing, not after, so a line of exactly 80 characters (x_ 5760) followed by
    // CR and LF leaves no blank line.
    if (x_ + kCharacterWidth > kLineWidth) {
        x_ = 0;
        feed(spacing_);
    }
    // The 8x16 glyph in a cell of 1/10 by 2/15 inch: each glyph dot 3 by 2 printer dots.
    for (int r = 0; r < font_.height; ++r) {
        const uint8_t bits = font_.row(code, r);
        for (int c = 0; c < 8; ++c)
            if (bits & (0x80 >> c)) dot(x_ + c * 9, y_ + r * 9, 9, 9);
    }
    x_ += kCharacterWidth;
}

void PagePrinter::control(uint8_t byte) {
    switch (byte) {
        case 0x0D:
            x_ = 0;
            break;
        case 0x0A:
            feed(spacing_);
            break;
        case 0x0C:
            finishPage();
            break;
        case 0x08:
            x_ = std::max(0, x_ - kCharacterWidth);
            break;
        case 0x09:
            // Tab stops lie 8 characters, or 576 units, apart: from 576 as from 600 the head goes
            // to 1152.
            x_ = std::min(kLineWidth, (x_ / (8 * kCharacterWidth) + 1) * 8 * kCharacterWidth);
            break;
        case 0x0B:
            feed(spacing_);
            break;
        default:
            break;  // other control codes print nothing
    }
}

// Expects the column count as the last two parameters, which fits both ESC K and ESC *: 0x40 0x01
// is 64 + 256 = 320 columns, or 960 bytes at three a column. A count of zero goes straight back to
// text, since imageData ends only after a byte has arrived.
void PagePrinter::startImage(int xPerColumn, int bytesPerColumn, int pinPitch) {
    const long columns = params_[params_.size() - 2] | params_.back() << 8;
    imageXStep_ = xPerColumn;
    imageBytesPerColumn_ = bytesPerColumn;
    imagePinPitch_ = pinPitch;
    imageBytesLeft_ = columns * bytesPerColumn;
    column_.clear();
    state_ = imageBytesLeft_ > 0 ? State::imageData : State::text;
}

void PagePrinter::command(uint8_t letter) {
    const uint8_t n = params_.empty() ? 0 : params_[0];
    switch (letter) {
        case '@':
            spacing_ = kDefaultSpacing;
            break;
        case '0':
            spacing_ = 135;  // 1/8 inch
            break;
        case '1':
            spacing_ = 105;  // 7/72 inch
            break;
        case '2':
            spacing_ = kDefaultSpacing;
            break;
        case '3':
            // 1080 / 216 = 5 units for each step, so n 36 gives 180, which is 1/6 inch.
            spacing_ = n * 5;
            break;
        case 'A':
            spacing_ = n * 15;
            break;
        case 'J':
            feed(n * 5);
            break;
        case 'K':
            startImage(12, 1, kPin8);
            // startImage has already chosen the next state; reaching the end of command() would
            // set text and print the image bytes as characters.
            return;
        case 'L':
        case 'Y':
            startImage(6, 1, kPin8);
            return;
        case 'Z':
            startImage(3, 1, kPin8);
            return;
        case '*': {
            // The step is 720 divided by the density: 120 to the inch gives 6, 80 gives 9.
            int step = 12;
            int bytes = 1;
            switch (n) {
                case 1:
                case 2:
                case 33:
                    step = 6;
                    break;
                case 3:
                    step = 3;
                    break;
                case 4:
                    step = 9;
                    break;
                case 5:
                    step = 10;
                    break;
                case 6:
                case 38:
                    step = 8;
                    break;
                case 7:
                    step = 5;
                    break;
                case 39:
                    step = 4;
                    break;
                case 40:
                    step = 2;
                    break;
                default:
                    break;  // 0, 32 and the unknown: 60 to the inch
            }
            if (n >= 32) bytes = 3;
            startImage(step, bytes, bytes == 3 ? kPin24 : kPin8);
            return;
        }
        default:
            break;
    }
    state_ = State::text;
}

void PagePrinter::put(uint8_t byte) {
    switch (state_) {
        case State::text:
            if (byte == ESC) {
                state_ = State::escape;
            } else if (byte < 0x20) {
                control(byte);
            } else if (byte != 0x7F) {
                character(byte);
            }
            return;
        case State::escape:
            letter_ = byte;
            params_.clear();
            paramsWanted_ = parameterCount(byte);
            if (paramsWanted_ == 0) {
                command(byte);
            } else {
                state_ = State::parameters;
            }
            return;
        case State::parameters:
            params_.push_back(byte);
            if (params_.size() == paramsWanted_) command(letter_);
            return;
        case State::imageData:
            column_.push_back(byte);
            --imageBytesLeft_;
            if (static_cast<int>(column_.size()) == imageBytesPerColumn_) {
                // Columns past the right edge are still taken and counted, only not drawn, so that
                // the rest is not mistaken for text. In a 24-pin column, bit 0 of the third byte
                // is pin 23, drawn 23 * 6 = 138 units below y_.
                if (x_ < kPageWidth) {
                    for (int b = 0; b < imageBytesPerColumn_; ++b)
                        for (int pin = 0; pin < 8; ++pin)
                            if (column_[static_cast<std::size_t>(b)] & (0x80 >> pin))
                                dot(x_, y_ + (b * 8 + pin) * imagePinPitch_, imageXStep_,
                                    imagePinPitch_);
                }
                x_ += imageXStep_;
                column_.clear();
            }
            if (imageBytesLeft_ == 0) state_ = State::text;
            return;
    }
}

}  // namespace orvex::host
