/*
 * Follows a picture from its parts to the finished file: PNG bytes are written and decoded again,
 * fonts are parsed and mapped to code page 437, and screens are rendered and checked pixel by
 * pixel or against golden pictures. The rendering tests build a small screen or page, change
 * fields of its view, and pass it to the renderer together with a blink phase and the system
 * fonts. Those fonts come from the machine running the tests, and without them the run stops.
 * Rendering yields the adapter's own pixels; stretching to the monitor's shape happens only when a
 * picture is written to a file.
 */
#include "host/picture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/cp437.h"
#include "host/pc_font.h"
#include "host/png.h"
#include "host/png_decode.h"
#include "support/temp_drive.h"
#include "video_views.h"

namespace orvex::host {
namespace {

using test::decodePng;
using test::Page;
using test::readPng;
using test::TextScreen;
using Card = VideoView::Card;

// Aborts rather than just failing, because the function must return a reference and there is no
// font to refer to. ADD_FAILURE records the reason first; an ASSERT macro cannot be used in a
// function that returns a value.
const PcFonts& fonts() {
    std::string error;
    const PcFonts* f = PcFonts::system(error);
    if (f == nullptr) {
        ADD_FAILURE() << error;
        std::abort();
    }
    return *f;
}

TEST(Png, WhatIsWrittenReadsBackPixelForPixel) {
    struct Case {
        int width, height, channels;
    };
    // The sizes take in a single pixel, an odd width with three channels, and a row longer than
    // 256 bytes.
    for (const Case c : {Case{1, 1, 1}, Case{7, 3, 3}, Case{300, 2, 1}, Case{64, 64, 3}}) {
        std::vector<uint8_t> pixels(static_cast<std::size_t>(c.width * c.height * c.channels));
        // The i / 7 term keeps the pattern from repeating every 256 bytes, so shifted or swapped
        // rows would show. Byte 7 is 259 + 1 = 260, stored as 4.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>(i * 37 + i / 7);
        std::string error;
        auto png = decodePng(encodePng(c.width, c.height, c.channels, pixels), error);
        ASSERT_TRUE(png) << error;
        EXPECT_EQ(png->width, c.width);
        EXPECT_EQ(png->height, c.height);
        EXPECT_EQ(png->channels, c.channels);
        EXPECT_EQ(png->pixels, pixels);
    }
}

TEST(Png, WritingIntoAMissingFolderNamesTheFile) {
    test::TempDrive dir("png");
    std::string error;
    // One zero byte is the right amount of data for a 1 by 1 picture with one channel, so the
    // missing folder is the only thing that can make this fail.
    EXPECT_FALSE(writePng(dir / "no/such/x.png", 1, 1, 1, {0}, error));
    EXPECT_NE(error.find("no/such/x.png"), std::string::npos) << error;
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // no part-written file left
}

// A PSF font whose glyphs are stored in reverse code page 437 order, glyph g's first row
// holding g: read through its Unicode table, code c must come out as glyph 255 - c.
std::vector<uint8_t> reversedFont(int version, int height) {
    std::vector<uint8_t> b;
    // Lowest byte first, as the version 2 header wants it: 256 goes out as 00 01 00 00.
    auto put32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
    };
    // Both headers announce 256 glyphs with a Unicode table. Version 1 needs four bytes. Version 2
    // needs 32: the magic and seven numbers, among them the header's own size. The height is put
    // twice since a glyph 8 pixels wide takes one byte per row, making bytes per glyph and height
    // equal.
    if (version == 1) {
        b = {0x36, 0x04, 0x02, static_cast<uint8_t>(height)};
    } else {
        b = {0x72, 0xB5, 0x4A, 0x86};
        put32(0);
        put32(32);
        put32(1);
        put32(256);
        put32(static_cast<uint32_t>(height));
        put32(static_cast<uint32_t>(height));
        put32(8);
    }
    // The bitmaps come before the table, in glyph order. Only row 0 tells glyphs apart, so the
    // tests below read that row.
    for (int g = 0; g < 256; ++g)
        for (int r = 0; r < height; ++r) b.push_back(r == 0 ? static_cast<uint8_t>(g) : 0);
    for (int g = 0; g < 256; ++g) {
        // Glyph 190 gets the character of code 65 (A), so looking up A must give a first row of
        // 190, which is 255 - 65.
        const char32_t cp = cp437ToUnicode(static_cast<uint8_t>(255 - g));
        if (version == 1) {
            // Version 1 holds code points as 16-bit values, low byte first. FFFEh opens a sequence
            // and FFFFh ends the glyph's entry. The sequence added here is A with a combining
            // accent; a parser that took its A as a character of its own would let every glyph
            // claim A.
            b.push_back(static_cast<uint8_t>(cp));
            b.push_back(static_cast<uint8_t>(cp >> 8));
            // A sequence after the code point is not taken for a character.
            b.insert(b.end(), {0xFE, 0xFF, 0x41, 0x00, 0x01, 0x03});
            b.insert(b.end(), {0xFF, 0xFF});
        } else {
            // Version 2 holds the same entry in UTF-8, with the single bytes FEh and FFh as
            // markers. Neither byte can occur in UTF-8 text, so they cannot be mistaken for part
            // of a character.
            std::string utf8;
            appendUtf8(utf8, cp);
            b.insert(b.end(), utf8.begin(), utf8.end());
            b.insert(b.end(), {0xFE, 'A', 0xCC, 0x81});
            b.push_back(0xFF);
        }
    }
    return b;
}

TEST(PcFont, GlyphsAreFoundThroughTheUnicodeTableOfEitherVersion) {
    for (int version : {1, 2}) {
        std::string error;
        auto font = parsePsf(reversedFont(version, 8), error);
        ASSERT_TRUE(font) << error;
        EXPECT_TRUE(font->hasUnicodeTable);
        auto glyphs = cp437FromUnicode(*font, nullptr, error);
        ASSERT_TRUE(glyphs) << version << ": " << error;
        // The codes are spread over the control range, ASCII, the line and block characters and
        // the upper end, so a mapping right only for ASCII would fail.
        for (int c : {0x01, 0x41, 0x7F, 0xB3, 0xC9, 0xDB, 0xE0, 0xFE})
            EXPECT_EQ(glyphs->row(static_cast<uint8_t>(c), 0), 255 - c) << version << " " << c;
        EXPECT_EQ(glyphs->row(0x00, 0), 0);  // an empty cell, whatever the font has
        EXPECT_EQ(glyphs->row(0xFF, 0), 0);
    }
}

TEST(PcFont, MissingGlyphsAndBrokenFilesAreNamed) {
    std::string error;
    auto font = parsePsf(reversedFont(2, 8), error);
    ASSERT_TRUE(font);
    // B0h is erased before 9Bh, yet the message names 9Bh first: missing glyphs are listed by
    // code, not in the order they went.
    font->unicode.erase(cp437ToUnicode(0xB0));
    font->unicode.erase(cp437ToUnicode(0x9B));
    EXPECT_FALSE(cp437FromUnicode(*font, nullptr, error));
    EXPECT_EQ(error, "no glyph for 9Bh B0h");

    std::vector<uint8_t> cut = reversedFont(1, 14);
    // The four header bytes and 256 glyphs of 14 rows need 3588 bytes, so 100 ends inside the
    // bitmaps, well before the table.
    cut.resize(100);
    EXPECT_FALSE(parsePsf(cut, error));
    EXPECT_NE(error.find("shorter than its glyphs"), std::string::npos);
    EXPECT_FALSE(parsePsf({'B', 'M', 0, 0}, error));
    // An exact match on a reused string: the call must replace the message of the failure before
    // it, not add to it.
    EXPECT_EQ(error, "not a PSF font");
    test::TempDrive dir("font");
    EXPECT_FALSE(PcFonts::load(dir.path(), error));
    // No font was put in the folder, and the message must give the full path of the file that was
    // looked for.
    EXPECT_NE(error.find((dir / "default8x16.psf.gz").string()), std::string::npos) << error;
}

TEST(PcFont, TheSystemFontsAreCodePage437InEveryHeight) {
    // Glyphs every PC font draws the same way: the full block, the box corners, the shades.
    const PcFonts& f = fonts();
    for (int height : {8, 14, 16}) {
        const PcGlyphs& g = f.forHeight(height);
        ASSERT_EQ(g.height, height);
        SCOPED_TRACE(height);
        for (int r = 0; r < height; ++r) EXPECT_EQ(g.row(0xDB, r), 0xFF);  // █
        EXPECT_EQ(g.row(0xDC, height - 1), 0xFF);                          // ▄
        EXPECT_EQ(g.row(0xDC, 0), 0x00);
        // The highest bit is the leftmost pixel, so a left half block is F0h.
        EXPECT_EQ(g.row(0xDD, height / 2), 0xF0);  // ▌
        // Only the two middle pixels are required; the mask leaves room for a thicker line.
        EXPECT_EQ(g.row(0xB3, 0) & 0x18, 0x18);    // │ at the top
        EXPECT_EQ(g.row(0xC4, 0), 0x00);           // ─
        EXPECT_EQ(g.row(0x20, height / 2), 0x00);
    }
    // The 14- and 8-line fonts are code page 865's, whose 9Bh is ø: code page 437's ¢ must
    // have taken its place.
    for (const char* name : {"cp865-8x14.psf.gz", "cp865-8x8.psf.gz"}) {
        std::string error;
        auto raw = loadPsf(std::string("/usr/share/consolefonts/") + name, error);
        ASSERT_TRUE(raw) << error;
        const PcGlyphs& g = f.forHeight(raw->height);
        int differing = 0;
        // Counts the rows where the glyph in use differs from the one in the file; each comparison
        // adds 0 or 1. One differing row is enough, since the two signs may share others.
        for (int r = 0; r < raw->height; ++r) differing += g.row(0x9B, r) != *raw->row(0x9B, r);
        EXPECT_GT(differing, 0) << name;
        // The letter A must match the file row for row, which shows that replacing one glyph
        // leaves this one as it was.
        for (int r = 0; r < raw->height; ++r) EXPECT_EQ(g.row(0x41, r), *raw->row(0x41, r)) << name;
    }
}

TEST(Picture, CellsAndAspectOfEachAdapter) {
    struct Case {
        Card card;
        bool monochrome;
        int columns;
        // Width, height and whether a ninth column is added. In the table monochrome screens have
        // it at 80 columns, but not at 132, where the cell is 8 wide.
        CellSize cell;
        // How many times each pixel is repeated across and down. For 720x350, {2, 3} gives
        // 1440x1050, close to 4:3.
        Aspect aspect;
    };
    const Case cases[] = {
        {Card::mda, true, 80, {9, 14, true}, {2, 3}},  // 720x350
        {Card::hercules, true, 80, {9, 14, true}, {2, 3}},
        {Card::everex, true, 132, {8, 14, false}, {3, 7}},  // 1056x350
        {Card::everex, false, 80, {8, 8, false}, {2, 5}},   // colour emulation: 640x200
        {Card::cga, false, 80, {8, 8, false}, {2, 5}},
        {Card::cga, false, 40, {8, 8, false}, {4, 5}},   // 320x200
        {Card::ega, false, 80, {8, 14, false}, {3, 4}},  // 640x350
        {Card::ega, true, 80, {9, 14, true}, {2, 3}},    // mode 7 on an EGA
        {Card::vga, false, 80, {8, 16, false}, {4, 5}},  // 640x400
    };
    for (const Case& c : cases) {
        TextScreen s(c.columns, 25, c.card, c.monochrome);
        const CellSize cell = cellSize(s.view);
        EXPECT_EQ(cell.width, c.cell.width) << int(c.card) << " " << c.columns;
        EXPECT_EQ(cell.height, c.cell.height) << int(c.card);
        EXPECT_EQ(cell.ninthColumn, c.cell.ninthColumn) << int(c.card);
        EXPECT_EQ(aspectFactors(s.view), c.aspect) << int(c.card) << " " << c.columns;
    }
    struct PageCase {
        int width, height;
        Aspect aspect;
    };
    for (const PageCase& p : {PageCase{640, 200, {2, 5}}, PageCase{320, 200, {4, 5}},
                              PageCase{720, 348, {2, 3}}, PageCase{640, 350, {3, 4}}}) {
        const Aspect a = aspectFactors(p.width, p.height);
        EXPECT_EQ(a, p.aspect) << p.width << "x" << p.height;
        const double ratio = double(p.width * a.x) / double(p.height * a.y);
        // Whole-number factors cannot always hit 4:3, so 5 percent is allowed: 640x200 becomes
        // 1280x1000, a ratio of 1.28 against 1.33.
        EXPECT_NEAR(ratio, 4.0 / 3.0, 4.0 / 3.0 * 0.05) << p.width << "x" << p.height;
    }
}

// The monochrome attributes, read at a pixel the glyph lights (the full block's) and one it
// leaves dark (the space's), and at the bottom line where the underline is.
TEST(Picture, MonochromeAttributes) {
    struct Case {
        uint8_t attr;
        bool blinkEnabled;
        bool charactersShown;
        Rgb ink, paper;
        bool underlined;
    };
    const Rgb off = kMonoOff, normal = kMonoNormal, bright = kMonoBright;
    // Bit 3 brightens and 01h underlines, so 09h does both. 00h, 08h and 80h show nothing at all.
    // Bit 7 blinks while blinking is enabled and otherwise brightens the background: 87h then has
    // normal ink on bright paper, even in the dark phase.
    const Case cases[] = {
        {0x07, true, true, normal, off, false},      {0x0F, true, true, bright, off, false},
        {0x01, true, true, normal, off, true},       {0x09, true, true, bright, off, true},
        {0x70, true, true, off, normal, false},  // reverse
        {0x00, true, true, off, off, false},     // invisible
        {0x08, true, true, off, off, false},         {0x80, true, true, off, off, false},
        {0x87, true, true, normal, off, false},       // blinking, shown
        {0x87, true, false, off, off, false},         // blinking, in its dark phase
        {0x87, false, false, normal, bright, false},  // bit 7 is a bright background
        {0xF0, false, true, off, bright, false},
    };
    for (const Case& c : cases) {
        TextScreen s(2, 1, Card::mda, true);
        s.view.blinkEnabled = c.blinkEnabled;
        // The same attribute on a full block and on a space gives one cell of pure ink and one of
        // pure paper.
        s.put(0, 0, 0xDB, c.attr);
        s.put(0, 1, ' ', c.attr);
        BlinkPhase phase;
        phase.characters = c.charactersShown;
        const Frame f = renderView(s.view, phase, fonts());
        // Two cells of 9 by 14 pixels; the offsets below rely on this size.
        ASSERT_EQ(f.width, 18);
        ASSERT_EQ(f.height, 14);
        SCOPED_TRACE(testing::Message() << std::hex << int(c.attr) << " blink " << c.blinkEnabled
                                        << " shown " << c.charactersShown);
        EXPECT_EQ(f.at(3, 5), c.ink);
        EXPECT_EQ(f.at(9 + 3, 5), c.paper);
        EXPECT_EQ(f.at(9 + 3, 13), c.underlined ? c.ink : c.paper);
    }
}

TEST(Picture, TheNinthColumnRepeatsTheEighthOnlyForTheLineCharacters) {
    // ─ (C4h), ┼ (C5h), █ (DBh) join their neighbours; A and ░ (B0h) do not, nor does ≡
    // (F0h) beyond DFh.
    struct Case {
        uint8_t ch;
        bool joined;
    };
    for (const Case c : {Case{0xC4, true}, Case{0xC5, true}, Case{0xDB, true}, Case{0xDF, true},
                         Case{0xB0, false}, Case{0x41, false}, Case{0xF0, false}}) {
        TextScreen s(1, 1, Card::mda, true);
        s.put(0, 0, c.ch, 0x07);
        const Frame f = renderView(s.view, BlinkPhase{}, fonts());
        const PcGlyphs& g = fonts().forHeight(14);
        for (int y = 0; y < 14; ++y) {
            // The lowest bit of a row is its eighth pixel, and x = 8 below is the ninth. DFh is
            // the last code that joins.
            const bool eighth = (g.row(c.ch, y) & 1) != 0;
            EXPECT_EQ(f.at(8, y), c.joined && eighth ? kMonoNormal : kMonoOff)
                << std::hex << int(c.ch) << " line " << std::dec << y;
        }
    }
}

TEST(Picture, CursorShapeIsStretchedOverTallerCells) {
    struct Case {
        Card card;
        int start, end, cellHeight;
        // With -1 for both, no line from 0 up satisfies the comparison below, so every line must
        // show the background.
        int firstLit, lastLit;  // -1: no cursor
        bool visible = true;
        bool phase = true;
    };
    const Case cases[] = {
        {Card::cga, 6, 7, 8, 6, 7},
        {Card::cga, 0, 7, 8, 0, 7},
        {Card::vga, 6, 7, 8, 12, 15},  // the CGA shape on the VGA's 16 lines
        {Card::ega, 11, 12, 14, 11, 12},
        {Card::cga, 6, 7, 8, -1, -1, false},
        {Card::cga, 6, 7, 8, -1, -1, true, false},  // in its dark phase
    };
    for (const Case& c : cases) {
        TextScreen s(1, 1, c.card, false);
        // The cell holds a space, so any pixel in colour 14 belongs to the cursor and not to a
        // glyph.
        s.put(0, 0, ' ', 0x1E);  // yellow on blue
        s.view.cursorVisible = c.visible;
        s.view.cursorStart = c.start;
        s.view.cursorEnd = c.end;
        // The scale in which the cursor's start and end are counted, which need not be the height
        // drawn. With 8 on the VGA's 16 lines each cursor line covers two: 6 becomes 12 and 13, 7
        // becomes 14 and 15.
        s.view.cellHeight = c.cellHeight;
        BlinkPhase phase;
        phase.cursor = c.phase;
        const Frame f = renderView(s.view, phase, fonts());
        for (int y = 0; y < f.height; ++y) {
            const bool lit = y >= c.firstLit && y <= c.lastLit;
            EXPECT_EQ(f.at(2, y), lit ? pcColours()[14] : pcColours()[1])
                << int(c.card) << " " << c.start << ".." << c.end << " line " << y;
        }
    }
}

TEST(Picture, BlinkPhasesFollowTheFrameCount) {
    // 60 frames a second: the cursor changes every 8, characters every 16.
    struct Case {
        uint64_t micros;
        bool cursor, characters;
    };
    // The times are frames 0, 8, 16, 24 and 32, rounded up to a whole microsecond: 133,333 would
    // still fall in frame 7. At frame 24 the cursor is in its fourth stretch and the characters in
    // their second, so both are dark.
    for (const Case c :
         {Case{0, true, true}, Case{133'334, false, true}, Case{266'667, true, false},
          Case{400'000, false, false}, Case{533'334, true, true}}) {
        const BlinkPhase p = BlinkPhase::at(c.micros);
        EXPECT_EQ(p.cursor, c.cursor) << c.micros;
        EXPECT_EQ(p.characters, c.characters) << c.micros;
    }
}

TEST(Picture, GraphicsColoursOfEachMode) {
    struct Case {
        int width, height;
        Card card;
        uint8_t colourSelect;
        std::vector<int> colours;  // the PC colour of pixel values 0, 1, ...
    };
    // In 640x200 the low four bits of the colour select give the ink on black. In 320x200 they
    // give the background instead, and the higher bits choose the other three: 01h leaves 2, 4, 6
    // on blue, while 30h gives 11, 13, 15 on black.
    const Case cases[] = {
        {640, 200, Card::cga, 0x0F, {0, 15}},
        {640, 200, Card::cga, 0x0A, {0, 10}},
        {640, 200, Card::ega, 0x0F, {0, 15}},          // the CGA mode on an EGA
        {320, 200, Card::cga, 0x01, {1, 2, 4, 6}},     // green, red, brown on blue
        {320, 200, Card::cga, 0x30, {0, 11, 13, 15}},  // bright cyan, magenta, white
        {640, 350, Card::ega, 0x00, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    };
    for (const Case& c : cases) {
        Page p(c.width, c.height, c.card);
        p.view.colourSelect = c.colourSelect;
        const auto colours = graphicsColours(p.view);
        // Only as many entries are compared as the mode has pixel values; what the result holds
        // beyond them is not checked.
        for (std::size_t i = 0; i < c.colours.size(); ++i)
            EXPECT_EQ(colours[i], pcColours()[static_cast<std::size_t>(c.colours[i])])
                << c.width << "x" << c.height << " value " << i;
    }
    // The Hercules page uses the monochrome shades, not entries of the PC palette.
    Page herc(720, 348, Card::hercules);
    EXPECT_EQ(graphicsColours(herc.view)[1], kMonoNormal);
    EXPECT_EQ(graphicsColours(herc.view)[0], kMonoOff);
}

TEST(Picture, TextScreensMatchTheirGoldenPictures) {
    // Every colour as ink and paper, a blinking cell in both phases, line characters that
    // join, the cursor.
    TextScreen colour = test::colourScreen(Card::vga);
    BlinkPhase hidden;
    hidden.characters = false;
    test::expectGolden(renderView(colour.view, BlinkPhase{}, fonts()), "text-vga.png");
    test::expectGolden(renderView(colour.view, hidden, fonts()), "text-vga-blink-off.png");

    // Changing only the card redraws the same cells at another height: 16 lines on the VGA, 14 on
    // the EGA, 8 on the CGA.
    colour.view.card = Card::ega;
    test::expectGolden(renderView(colour.view, BlinkPhase{}, fonts()), "text-ega.png");
    colour.view.card = Card::cga;
    test::expectGolden(renderView(colour.view, BlinkPhase{}, fonts()), "text-cga.png");

    const TextScreen mono = test::monoScreen();
    test::expectGolden(renderView(mono.view, BlinkPhase{}, fonts()), "text-mda.png");
}

TEST(Picture, GraphicsPagesMatchTheirGoldenPicturesAtTheMonitorsAspect) {
    test::TempDrive dir("picture");
    struct Case {
        int width, height;
        Card card;
        uint8_t colourSelect;
        const char* golden;
    };
    const Case cases[] = {
        {640, 200, Card::cga, 0x0F, "page-cga.png"},
        {720, 348, Card::hercules, 0, "page-hercules.png"},
        {640, 350, Card::ega, 0, "page-ega.png"},
    };
    for (const Case& c : cases) {
        const Page p = test::page(c.width, c.height, c.card, c.colourSelect);
        std::string error;
        // The golden name serves twice, for the file written to the temporary folder and for the
        // reference it is compared with.
        const std::string path = (dir / c.golden).string();
        ASSERT_TRUE(writePicture(path, p.view, BlinkPhase{}, error)) << error;
        auto png = readPng(path, error);
        ASSERT_TRUE(png) << error;
        // The frame is rebuilt from the file read back, so the comparison covers scaling and PNG
        // writing as well as rendering.
        Frame f;
        f.width = png->width;
        f.height = png->height;
        f.rgb = png->pixels;
        const Aspect a = aspectFactors(c.width, c.height);
        // The file holds the stretched picture: the 640x200 page is written as 1280x1000.
        EXPECT_EQ(f.width, c.width * a.x) << c.golden;
        EXPECT_EQ(f.height, c.height * a.y) << c.golden;
        test::expectGolden(f, c.golden);
    }
}

TEST(Picture, ABlankDisplayIsABlackPictureOfItsModesSize) {
    // Only the kind and the card are set, so the size must come from the card and the view's
    // defaults, with no cells or pixels supplied.
    VideoView v;
    v.kind = VideoView::Kind::blank;
    v.card = Card::ega;
    const Frame f = renderView(v, BlinkPhase{}, fonts());
    EXPECT_EQ(f.width, 640);
    EXPECT_EQ(f.height, 350);
    // Every colour byte of every pixel must be 0; the cast only gives both counts the same type.
    EXPECT_EQ(std::count(f.rgb.begin(), f.rgb.end(), 0), static_cast<long>(f.rgb.size()));
}

}  // namespace
}  // namespace orvex::host
