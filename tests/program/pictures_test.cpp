// The pictures of the display and of a hard copy, made of what the whole program shows: the
// machine's view drawn by the renderer, and the printer's bytes laid out on paper.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/pc_font.h"
#include "host/picture.h"
#include "host/png_decode.h"
#include "host/printed_pages.h"
#include "program/tek_fixture.h"
#include "support/temp_drive.h"

namespace orvex::test {
namespace {

// A frame round the page and both diagonals, as vectors.
void drawFrame(Graphics& g) {
    g.clearPage();
    const GraphicsGeometry geo = g.geometry();
    const int w = geo.maxX, h = geo.yScale;
    auto at = [&](int x, int y) { return pixelAddress(geo, x, y); };
    g.send("\x1d" + at(0, 0) + at(w, 0) + at(w, h) + at(0, h) + at(0, 0) + at(w, h) + "\x1d" +
           at(0, h) + at(w, 0) + "\x1f");
}

TEST(Pictures, EachAdaptersGraphicsPageIsDrawnAsItsMonitorShowsIt) {
    struct Case {
        Adapter adapter;
        std::optional<host::Rgb> ink;  // none: the EGA colour of the pixel's value
    };
    const Case cases[] = {
        {Adapter::cga, host::pcColours()[15]},  // BIOS mode 6: white on black
        {Adapter::mdaCga, host::pcColours()[15]},
        {Adapter::hercules, host::kMonoNormal},
        {Adapter::ega, std::nullopt},
    };
    TempDrive dir("pictures");
    for (const Case& c : cases) {
        SCOPED_TRACE(adapterName(c.adapter));
        Graphics g(c.adapter);
        drawFrame(g);
        const host::VideoView v = g.view();
        ASSERT_EQ(v.kind, host::VideoView::Kind::graphics);
        ASSERT_GT(g.litAll(), 1000);
        std::string error;
        const std::string path = (dir / (std::string(adapterName(c.adapter)) + ".png")).string();
        ASSERT_TRUE(host::writePicture(path, v, host::BlinkPhase{}, error)) << error;
        auto png = readPng(path, error);
        ASSERT_TRUE(png) << error;
        const host::Aspect a = host::aspectFactors(v.width, v.height);
        ASSERT_EQ(png->width, v.width * a.x);
        ASSERT_EQ(png->height, v.height * a.y);
        // Every pixel of the page, lit or dark, is a.x by a.y pixels of the picture.
        int wrong = 0;
        for (int y = 0; y < v.height; ++y)
            for (int x = 0; x < v.width; ++x) {
                const uint8_t value = v.pixels[static_cast<std::size_t>(y * v.width + x)];
                const bool lit = value != 0;
                const host::Rgb want = !lit    ? host::Rgb{}
                                       : c.ink ? *c.ink
                                               : host::pcColours()[value & 15];
                for (int k = 0; k < a.x * a.y; ++k) {
                    const std::size_t i =
                        (static_cast<std::size_t>(y * a.y + k / a.x) * png->width + x * a.x +
                         k % a.x) *
                        3;
                    const host::Rgb got{png->pixels[i], png->pixels[i + 1], png->pixels[i + 2]};
                    if (!(got == want) && wrong++ < 3)
                        ADD_FAILURE() << "pixel " << x << "," << y << (lit ? " lit" : " dark");
                }
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Hercules: the program's own Epson dot graphics; CGA mode 6: the BIOS print screen.
TEST(Pictures, TheHardCopyOnPaperIsThePageTurnedClockwise) {
    const struct {
        Adapter adapter;
        int width, rows;
        int across;  // paper pixels per screen row: two print columns, at 120 or 60 to the inch
    } cases[] = {
        {Adapter::hercules, 720, 348, 4},
        {Adapter::cga, 640, 200, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(adapterName(c.adapter));
        Graphics g(c.adapter);
        ScriptedPrinter& printer = g.rig().printer(0);
        drawFrame(g);
        const GraphicsGeometry geo = g.geometry();
        g.send("\x1d" + pixelAddress(geo, 100, 20) + pixelAddress(geo, 180, c.rows - 48) + "\x1f");
        g.send("\x1b\x17");  // the hard copy
        ASSERT_GT(printer.out.size(), 1000u);

        std::string error;
        const host::PcFonts* fonts = host::PcFonts::system(error);
        ASSERT_NE(fonts, nullptr) << error;
        host::PagePrinter paper(fonts->forHeight(16));
        for (char b : printer.out) paper.put(static_cast<uint8_t>(b));
        paper.finishPage();
        const auto pages = paper.takePages();
        ASSERT_EQ(pages.size(), 1u);

        // Screen pixel (x, row) is band x / 8, pin x % 8 (1/72 inch apart, bands 24/216
        // inch), print column (last row - row), each printed twice.
        const host::VideoView v = g.view();
        ASSERT_EQ(v.width, c.width);
        int wrong = 0;
        for (int row = 0; row < c.rows; ++row)
            for (int x = 0; x < c.width; ++x) {
                const bool lit = v.pixels[static_cast<std::size_t>(row * c.width + x)] != 0;
                const int paperX = (c.rows - 1 - row) * c.across + c.across / 2 - 1;
                const int units = (x / 8) * 120 + (x % 8) * 15 + 7;  // the dot's middle, 1/1080"
                const int paperY = units * 240 / 1080;
                const bool ink =
                    pages[0].grey[static_cast<std::size_t>(paperY) * host::PrintedPage::width +
                                  static_cast<std::size_t>(paperX)] == 0;
                if (ink != lit && wrong++ < 3) ADD_FAILURE() << "pixel " << x << "," << row;
            }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
}  // namespace orvex::test
