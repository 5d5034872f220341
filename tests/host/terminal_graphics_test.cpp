#include "host/terminal_graphics.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace orvex::host {
namespace {

using Card = VideoView::Card;

struct Page {
    std::vector<uint8_t> pixels;
    VideoView view;
    Page(int width, int height, Card card = Card::ega) {
        pixels.assign(static_cast<std::size_t>(width * height), 0);
        view.kind = VideoView::Kind::graphics;
        view.pixels = pixels.data();
        view.width = width;
        view.height = height;
        view.card = card;
    }
    void set(int x, int y, uint8_t v) { pixels[static_cast<std::size_t>(y * view.width + x)] = v; }
};

TEST(Braille, DotsAreNumberedAsUnicodeNumbersThem) {
    // U+2800 + bits: dots 1 2 3 down the left, 4 5 6 down the right, 7 and 8 below.
    struct Case {
        int x, y;
        uint8_t bit;
    };
    for (const Case c : {Case{0, 0, 0x01}, Case{0, 1, 0x02}, Case{0, 2, 0x04}, Case{1, 0, 0x08},
                         Case{1, 1, 0x10}, Case{1, 2, 0x20}, Case{0, 3, 0x40}, Case{1, 3, 0x80}})
        EXPECT_EQ(brailleBit(c.x, c.y), c.bit) << c.x << "," << c.y;
}

TEST(Braille, EachPixelLandsOnItsDotAndCell) {
    // A 4x3 page fits a 2x1 grid of cells (4x4 dots) at 4:3 exactly: one pixel, one dot.
    struct Case {
        int x, y;
        std::size_t cell;
        uint8_t dots;
    };
    const Case cases[] = {
        {0, 0, 0, 0x01}, {1, 2, 0, 0x20}, {3, 0, 1, 0x08}, {2, 1, 1, 0x02}, {3, 2, 1, 0x20},
    };
    for (const Case& c : cases) {
        Page p(4, 3);
        p.set(c.x, c.y, 12);
        const auto cells = brailleCells(p.view, 2, 1);
        ASSERT_EQ(cells.size(), 2u);
        EXPECT_EQ(cells[c.cell].dots, c.dots) << c.x << "," << c.y;
        EXPECT_EQ(cells[c.cell].colour, 12);
        EXPECT_EQ(cells[1 - c.cell].dots, 0);
    }
}

TEST(Braille, ALargerPageKeepsThinLinesAndTakesTheCommonestColour) {
    // 640x350 into 80x24 cells (160x96 dots): 128x96 dots at 4:3, 16 dots in from the left.
    Page p(640, 350);
    for (int x = 0; x < 640; ++x) p.set(x, 0, 14);   // one line of pixels along the top
    for (int y = 0; y < 350; ++y) p.set(639, y, 9);  // and down the right edge
    p.set(0, 1, 9);                                  // a stray pixel of another colour
    const auto cells = brailleCells(p.view, 80, 24);
    ASSERT_EQ(cells.size(), 80u * 24u);
    EXPECT_EQ(cells[7].dots, 0);            // left of the picture
    EXPECT_EQ(cells[8].dots, 0x01 | 0x08);  // the top dots of the first cell
    EXPECT_EQ(cells[8].colour, 14);
    EXPECT_EQ(cells[40].dots, 0x01 | 0x08);
    EXPECT_EQ(cells[71].dots, 0x09 | 0x10 | 0x20 | 0x80);  // the corner: top, and the right
    EXPECT_EQ(cells[72].dots, 0);                          // right of the picture
    EXPECT_EQ(cells[80 * 12 + 71].dots, 0x08 | 0x10 | 0x20 | 0x80);
    EXPECT_EQ(cells[80 * 12 + 71].colour, 9);
    EXPECT_EQ(cells[80 * 12 + 40].dots, 0);
}

// Reads a sixel image back into RGB pixels.
struct SixelImage {
    int width = 0;
    int height = 0;
    std::map<std::pair<int, int>, Rgb> pixels;
};

SixelImage decodeSixel(const std::string& s) {
    SixelImage img;
    std::size_t i = s.find("\033P");
    EXPECT_NE(i, std::string::npos);
    i = s.find('q', i) + 1;
    std::map<int, Rgb> palette;
    Rgb pen;
    int x = 0, band = 0;
    auto number = [&] {
        int n = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
            n = n * 10 + (s[i++] - '0');
        return n;
    };
    auto percent = [](int v) { return static_cast<uint8_t>((v * 255 + 50) / 100); };
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\033') break;
        if (c == '"') {
            ++i;
            number();
            ++i;
            number();
            ++i;
            img.width = number();
            ++i;
            img.height = number();
        } else if (c == '#') {
            ++i;
            const int n = number();
            if (i < s.size() && s[i] == ';') {
                ++i;
                number();  // 2: RGB
                ++i;
                const int r = number();
                ++i;
                const int g = number();
                ++i;
                const int b = number();
                palette[n] = Rgb{percent(r), percent(g), percent(b)};
            }
            pen = palette[n];
        } else if (c == '$') {
            x = 0;
            ++i;
        } else if (c == '-') {
            x = 0;
            band += 6;
            ++i;
        } else {
            int run = 1;
            if (c == '!') {
                ++i;
                run = number();
            }
            const int bits = s[i++] - 63;
            for (int k = 0; k < run; ++k, ++x)
                for (int b = 0; b < 6; ++b)
                    if (bits & (1 << b)) img.pixels[{x, band + b}] = pen;
        }
    }
    return img;
}

TEST(Sixel, ATinyFrameReadsBackPixelForPixel) {
    // 9x8: two bands, the second cut short; runs long enough to be counted.
    Frame f;
    f.width = 9;
    f.height = 8;
    f.rgb.assign(9 * 8 * 3, 0);
    auto put = [&](int x, int y, Rgb c) {
        const std::size_t i = (static_cast<std::size_t>(y) * 9 + x) * 3;
        f.rgb[i] = c.r;
        f.rgb[i + 1] = c.g;
        f.rgb[i + 2] = c.b;
    };
    const Rgb red = pcColours()[12], cyan = pcColours()[3], white = pcColours()[15];
    for (int x = 0; x < 9; ++x) put(x, 0, red);
    for (int y = 0; y < 8; ++y) put(4, y, cyan);
    put(8, 7, white);
    put(0, 6, white);
    const std::string sixel = encodeSixel(f);
    EXPECT_EQ(sixel.rfind("\033P0;1q\"1;1;9;8", 0), 0u) << sixel;
    EXPECT_EQ(sixel.substr(sixel.size() - 2), "\033\\");
    const SixelImage img = decodeSixel(sixel);
    EXPECT_EQ(img.width, 9);
    EXPECT_EQ(img.height, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 9; ++x) {
            auto it = img.pixels.find({x, y});
            ASSERT_NE(it, img.pixels.end()) << x << "," << y;
            // Sixel colours are whole percentages: each reads back as the PC colour it was.
            EXPECT_EQ(nearestPcColour(it->second), nearestPcColour(f.at(x, y))) << x << "," << y;
            EXPECT_NEAR(it->second.g, f.at(x, y).g, 2) << x << "," << y;
        }
    EXPECT_EQ(img.pixels.size(), 72u);  // nothing below the frame
}

TEST(Sixel, TheTerminalsAnswerToDaTellsWhetherItShowsThem) {
    struct Case {
        std::string answer;
        bool sixel;
    };
    const Case cases[] = {
        {"\033[?63;1;2;3;4;6;8;9;15;16;29c", true},  // a VT340
        {"\033[?62;4c", true},
        {"\033[?64;1;2;6;9;15;18;21;22c", false},  // a VT420 without it
        {"\033[?1;2c", false},                     // a VT100 with its AVO
        {"\033[?4;6c", false},                     // 4 as the class is no attribute
        {"\033[?62;14c", false},
        {"\033[?62;4", false},  // not finished
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(daAnswerHasSixel(c.answer), c.sixel) << c.answer.substr(1);
}

TEST(FitMonitor, TheLargestFourByThreeThatFits) {
    struct Case {
        int w, h, fw, fh;
    };
    for (const Case c : {Case{160, 96, 128, 96}, Case{160, 200, 160, 120}, Case{640, 384, 512, 384},
                         Case{4, 4, 4, 3}, Case{1, 1, 1, 1}}) {
        const FitSize f = fitMonitor(c.w, c.h);
        EXPECT_EQ(f.width, c.fw) << c.w << "x" << c.h;
        EXPECT_EQ(f.height, c.fh) << c.w << "x" << c.h;
    }
}

}  // namespace
}  // namespace orvex::host
