#include "host/printed_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/pc_font.h"
#include "host/png_decode.h"
#include "host/printer_sink.h"
#include "support/temp_drive.h"

namespace orvex::host {
namespace {

const PcGlyphs& glyphs16() {
    std::string error;
    const PcFonts* f = PcFonts::system(error);
    if (f == nullptr) {
        ADD_FAILURE() << error;
        std::abort();
    }
    return f->forHeight(16);
}

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

struct Printed {
    std::vector<PrintedPage> pages;
    PagePrinter printer{glyphs16()};
    explicit Printed(const std::string& stream, bool end = true) {
        for (char c : stream) printer.put(static_cast<uint8_t>(c));
        if (end) printer.finishPage();
        pages = printer.takePages();
    }
    bool ink(int x, int y, std::size_t page = 0) const {
        return pages.at(page).grey[static_cast<std::size_t>(y) * PrintedPage::width +
                                   static_cast<std::size_t>(x)] == 0;
    }
    // The inked pixels of row y between x0 and x1, as a string of '#' and '.'.
    std::string row(int y, int x0, int x1) const {
        std::string s;
        for (int x = x0; x < x1; ++x) s += ink(x, y) ? '#' : '.';
        return s;
    }
};

TEST(PrintedPages, BitImagesOfEachDensity) {
    // One column with the top pin and one with the bottom pin, then a text character to see
    // where the head went: each density's dots are as wide as its columns are apart.
    struct Case {
        std::string command;
        int bytesPerColumn;
        int dotPixels;  // at 240 to the inch
    };
    const Case cases[] = {
        {bytes({0x1B, 'K'}), 1, 4},     {bytes({0x1B, 'L'}), 1, 2},
        {bytes({0x1B, 'Y'}), 1, 2},     {bytes({0x1B, 'Z'}), 1, 1},
        {bytes({0x1B, '*', 0}), 1, 4},  {bytes({0x1B, '*', 1}), 1, 2},
        {bytes({0x1B, '*', 3}), 1, 1},  {bytes({0x1B, '*', 32}), 3, 4},
        {bytes({0x1B, '*', 33}), 3, 2}, {bytes({0x1B, '*', 40}), 3, 0},  // 1/3 pixel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.substr(1));
        std::string stream = c.command + bytes({2, 0});
        if (c.bytesPerColumn == 1) {
            stream += bytes({0x80, 0x01});
        } else {
            stream += bytes({0x80, 0, 0, 0, 0, 0x01});
        }
        const Printed p(stream);
        ASSERT_EQ(p.pages.size(), 1u);
        const int w = std::max(1, c.dotPixels);
        // The first column's top dot, at the top left.
        EXPECT_TRUE(p.ink(0, 0));
        EXPECT_FALSE(p.ink(w, 0));  // at 360 to the inch both columns are in pixel 0
        // The second column's bottom dot: 8-pin 7/72 inch down, 24-pin 23/180 inch.
        const int bottom = c.bytesPerColumn == 1 ? 7 * 240 / 72 : 23 * 240 / 180;
        const int second = c.dotPixels == 0 ? 0 : w;
        EXPECT_TRUE(p.ink(second, bottom + 1));
        EXPECT_FALSE(p.ink(second + w, bottom + 1));
        EXPECT_FALSE(p.ink(second, bottom + 4));
        if (c.dotPixels > 0) {
            EXPECT_FALSE(p.ink(0, bottom + 1));
        }
    }
}

TEST(PrintedPages, LineSpacingMovesTheNextBandDown) {
    struct Case {
        std::string spacing;
        int pixels;  // the band after LF starts this far down
    };
    const Case cases[] = {
        {bytes({0x1B, '3', 24}), 24 * 240 / 216},  // bands that touch
        {bytes({0x1B, '3', 36}), 36 * 240 / 216},
        {bytes({0x1B, 'A', 12}), 12 * 240 / 72},
        {bytes({0x1B, '0'}), 240 / 8},
        {bytes({0x1B, '2'}), 240 / 6},
        {"", 240 / 6},  // 1/6 inch from the start
        {bytes({0x1B, '3', 24, 0x1B, '@'}), 240 / 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.spacing));
        const std::string dot = bytes({0x1B, 'L', 1, 0, 0x80});
        const Printed p(c.spacing + dot + "\r\n" + dot);
        EXPECT_TRUE(p.ink(0, 0));
        EXPECT_FALSE(p.ink(0, 4));  // the top pin's dot is 1/72 inch high
        EXPECT_TRUE(p.ink(0, c.pixels)) << c.pixels;
        EXPECT_TRUE(p.ink(1, c.pixels));
        EXPECT_FALSE(p.ink(2, c.pixels));
    }
}

TEST(PrintedPages, AHerculesStyleHardCopyPrintsTheBandsRotated) {
    // Two bands of the copy: the first with columns 0 and 2 lit (each byte sent twice), the
    // second empty (CR LF only), then the third with one column.
    std::string s = bytes({0x1B, '3', 0x18});
    s += bytes({0x1B, 'L', 6, 0, 0xFF, 0xFF, 0x00, 0x00, 0x81, 0x81}) + "\r\n";
    s += "\r\n";
    s += bytes({0x1B, 'L', 2, 0, 0xF0, 0xF0}) + "\r\n";
    s += std::string(9, '\n') + bytes({0x1B, '3', 0x24});
    const Printed p(s);
    ASSERT_EQ(p.pages.size(), 1u);
    const int band = 24 * 240 / 216;  // 26 pixels a band
    // Band 0: a full column 4 pixels wide, a gap, and a column of the top and bottom pins.
    EXPECT_EQ(p.row(1, 0, 14), "####....####..");
    EXPECT_EQ(p.row(13, 0, 14), "####..........");
    EXPECT_EQ(p.row(25, 0, 14), "####....####..");
    // Band 1 is empty; band 2 has the top four pins of one column.
    EXPECT_EQ(p.row(band + 13, 0, 14), "..............");
    EXPECT_EQ(p.row(2 * band + 1, 0, 14), "####..........");
    EXPECT_EQ(p.row(2 * band + 20, 0, 14), "..............");
}

TEST(PrintedPages, TextIsDrawnInTheCharacterCellsOfTenToTheInch) {
    const Printed p(
        "\xDB"
        "A\r\n \xDB\x0C",
        false);
    ASSERT_EQ(p.pages.size(), 1u);  // the form feed ended the page
    // █ fills its 24x32 pixel glyph cell; the second line starts 1/6 inch (40 pixels) down.
    for (int y : {0, 16, 31}) EXPECT_EQ(p.row(y, 0, 24), std::string(24, '#')) << y;
    EXPECT_EQ(p.row(32, 0, 24), std::string(24, '.'));
    EXPECT_EQ(p.row(40, 0, 48), std::string(24, '.') + std::string(24, '#'));
    // An 'A' is in the second cell of the first line.
    int inked = 0;
    for (int y = 0; y < 32; ++y) {
        const std::string r = p.row(y, 24, 48);
        inked += static_cast<int>(std::count(r.begin(), r.end(), '#'));
    }
    EXPECT_GT(inked, 50);
    EXPECT_FALSE(p.printer.pageStarted());
}

TEST(PrintedPages, PagesEndAtFormFeedsAndAtTheBottomOfTheSheet) {
    // 66 lines of 1/6 inch fill an 11-inch page: the 67th line is on the next one.
    std::string s;
    for (int i = 0; i < 67; ++i) s += "x\r\n";
    Printed p(s, false);
    EXPECT_EQ(p.pages.size(), 1u);
    EXPECT_TRUE(p.printer.pageStarted());
    EXPECT_EQ(p.printer.line(), 180);  // one line down the new sheet

    // A form feed on an empty page gives no page; text past 80 columns goes on a new line.
    const Printed wide(std::string(81, 'x') + "\x0C\x0C", false);
    ASSERT_EQ(wide.pages.size(), 1u);
    EXPECT_TRUE(wide.ink(10, 40 + 16));  // the 81st character, first cell of the next line
}

TEST(PrintedPages, EscapeCodesWithParametersDoNotPrintTheirParameters) {
    // ESC W 1 (wide), ESC - 1 (underline), ESC E (bold): nothing of them on paper.
    const Printed p(bytes({0x1B, 'W', '1', 0x1B, '-', '1', 0x1B, 'E', 0x1B, 'x', '0'}), true);
    EXPECT_TRUE(p.pages.empty());
}

TEST(PrinterSinkPictures, WritesOnePngPerPageIntoTheDirectory) {
    test::TempDrive dir("pages");
    PrinterSpec sinkSetting{PrinterSpec::Kind::pictures, dir.path().string()};
    PrinterSink sink(sinkSetting, 1);
    EXPECT_EQ(sink.describe(), "LPT2: pages in " + dir.path().string());
    for (char c : bytes({0x1B, 'L', 2, 0, 0xFF, 0xFF}) + "\x0C" + "end of job")
        ASSERT_TRUE(sink.write(static_cast<uint8_t>(c)));
    // The form feed wrote the first page at once; the second is written when the job ends.
    auto pngs = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    ASSERT_EQ(pngs().size(), 1u);
    EXPECT_TRUE(pngs()[0].starts_with("lpt2-"));
    EXPECT_TRUE(pngs()[0].ends_with("-001.png"));
    uint64_t now = 10'000'000;
    sink.tick(now);
    sink.tick(now + PrinterSink::jobIdleMicros - 1);
    EXPECT_EQ(pngs().size(), 1u);
    sink.tick(now + PrinterSink::jobIdleMicros);
    ASSERT_EQ(pngs().size(), 2u);

    std::string error;
    auto first = test::readPng((dir / pngs()[0]).string(), error);
    ASSERT_TRUE(first) << error;
    EXPECT_EQ(first->width, PrintedPage::width);
    EXPECT_EQ(first->height, PrintedPage::height);
    EXPECT_EQ(first->channels, 1);
    EXPECT_EQ(first->pixels[0], 0);    // the bit image's first dot
    EXPECT_EQ(first->pixels[4], 255);  // two columns of 2 pixels
    EXPECT_TRUE(sink.ready());
    EXPECT_TRUE(sink.notices().empty());
}

TEST(PrinterSinkPictures, AMissingDirectoryIsNotReadyAndSaysWhy) {
    test::TempDrive dir("pages");
    PrinterSink sink({PrinterSpec::Kind::pictures, (dir / "gone").string()}, 0);
    EXPECT_FALSE(sink.write('x'));
    EXPECT_FALSE(sink.ready());
    EXPECT_NE(sink.failure().find("LPT1: pages in " + (dir / "gone").string()), std::string::npos)
        << sink.failure();
    EXPECT_NE(sink.failure().find("no such directory"), std::string::npos) << sink.failure();
    // Tried again later: once the directory is there, the job prints.
    std::filesystem::create_directory(dir / "gone");
    sink.tick(1'000'000);
    sink.tick(1'000'000 + PrinterSink::retryMicros);
    EXPECT_TRUE(sink.write('x'));
    sink.close();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "gone"),
                            std::filesystem::directory_iterator()),
              1);
}

}  // namespace
}  // namespace orvex::host
