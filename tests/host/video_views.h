// Small video views for the tests of what draws the PC's display (the pictures, the window),
// and the golden pictures in tests/host/golden they are compared with.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/picture.h"
#include "host/png.h"
#include "png_decode.h"

namespace orvex::test {

using host::Frame;
using host::VideoView;
using Card = VideoView::Card;

// A text screen of a few cells.
struct TextScreen {
    std::vector<uint8_t> cells;
    VideoView view;
    TextScreen(int columns, int rows, Card card, bool monochrome) {
        cells.assign(static_cast<std::size_t>(columns * rows) * 2, 0);
        for (std::size_t i = 0; i < cells.size(); i += 2) {
            cells[i] = ' ';
            cells[i + 1] = 0x07;
        }
        view.kind = VideoView::Kind::text;
        view.cells = cells.data();
        view.columns = columns;
        view.rows = rows;
        view.card = card;
        view.monochrome = monochrome;
        view.cursorVisible = false;
        view.cellHeight = monochrome ? 14 : 8;
    }
    void put(int row, int column, uint8_t ch, uint8_t attr) {
        const std::size_t i = static_cast<std::size_t>(row * view.columns + column) * 2;
        cells[i] = ch;
        cells[i + 1] = attr;
    }
};

// A graphics page with a few lines drawn.
struct Page {
    std::vector<uint8_t> pixels;
    VideoView view;
    Page(int width, int height, Card card) {
        pixels.assign(static_cast<std::size_t>(width * height), 0);
        view.kind = VideoView::Kind::graphics;
        view.pixels = pixels.data();
        view.width = width;
        view.height = height;
        view.card = card;
    }
    void set(int x, int y, uint8_t v) { pixels[static_cast<std::size_t>(y * view.width + x)] = v; }
    void line(int x0, int y0, int x1, int y1, uint8_t v) {
        const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        for (int i = 0; i <= steps; ++i)
            set(x0 + (x1 - x0) * i / std::max(1, steps), y0 + (y1 - y0) * i / std::max(1, steps),
                v);
    }
};

// The screens and pages of the golden pictures: colourScreen on any colour card (the
// text-vga/ega/cga goldens), monoScreen (text-mda), page (page-cga/hercules/ega).
inline TextScreen colourScreen(Card card) {
    // The screen of the golden text pictures: every colour as ink and paper, blinking cells,
    // line characters, the cursor.
    TextScreen colour(16, 3, card, false);
    colour.view.blinkEnabled = true;
    for (int i = 0; i < 16; ++i) {
        colour.put(0, i, static_cast<uint8_t>('0' + i % 10), static_cast<uint8_t>(i));
        colour.put(1, i, static_cast<uint8_t>(0xC4 + (i % 3)), static_cast<uint8_t>(i << 4 | 0x0F));
    }
    const char* text =
        "\xC9\xCD\xBB"
        "Ab\x01\x03\xE0\xB0\xB1\xB2\xDB"
        "blink";
    for (int i = 0; i < 16; ++i)
        colour.put(2, i, static_cast<uint8_t>(text[i]), i >= 11 ? 0x8E : 0x1F);
    colour.view.cursorVisible = true;
    colour.view.cursorRow = 2;
    colour.view.cursorColumn = 4;
    colour.view.cursorStart = 6;
    colour.view.cursorEnd = 7;
    colour.view.cellHeight = 8;
    return colour;
}

inline TextScreen monoScreen() {
    TextScreen mono(12, 2, Card::mda, true);
    const uint8_t attrs[] = {0x07, 0x0F, 0x01, 0x09, 0x70, 0x00,
                             0x87, 0x78, 0x07, 0x07, 0x07, 0x07};
    const char* monoText = "Nb_U Rx\xC4\xC5\xC4\xB0";
    for (int i = 0; i < 12; ++i) mono.put(0, i, static_cast<uint8_t>(monoText[i]), attrs[i]);
    for (int i = 0; i < 12; ++i) mono.put(1, i, 0xCD, 0x07);
    mono.view.cursorVisible = true;
    mono.view.cursorRow = 1;
    mono.view.cursorColumn = 2;
    mono.view.cursorStart = 11;
    mono.view.cursorEnd = 12;
    mono.view.cellHeight = 14;
    return mono;
}

inline Page page(int width, int height, Card card, uint8_t colourSelect) {
    Page p(width, height, card);
    p.view.colourSelect = colourSelect;
    const uint8_t ink = card == Card::ega ? 14 : 1;
    p.line(0, 0, width - 1, 0, ink);
    p.line(0, height - 1, width - 1, height - 1, ink);
    p.line(0, 0, 0, height - 1, ink);
    p.line(width - 1, 0, width - 1, height - 1, ink);
    p.line(0, 0, width - 1, height - 1, card == Card::ega ? 12 : ink);
    p.line(0, height - 1, width - 1, 0, card == Card::ega ? 9 : ink);
    for (int y = height / 2 - 5; y < height / 2 + 5; ++y)
        p.line(width / 2 - 20, y, width / 2 + 20, y, card == Card::ega ? 2 : ink);
    return p;
}

// Compares a frame with a golden picture in tests/host/golden; with ORVEX_UPDATE_GOLDEN set,
// writes the golden picture instead (to be looked at before it is checked in).
inline void expectGolden(const Frame& frame, const std::string& name) {
    const std::string path = std::string(ORVEX_TESTS_DIR) + "/host/golden/" + name;
    if (std::getenv("ORVEX_UPDATE_GOLDEN") != nullptr) {
        std::string error;
        ASSERT_TRUE(host::writePng(path, frame.width, frame.height, 3, frame.rgb, error)) << error;
        return;
    }
    std::string error;
    auto golden = readPng(path, error);
    ASSERT_TRUE(golden) << error;
    ASSERT_EQ(golden->channels, 3) << name;
    ASSERT_EQ(golden->width, frame.width) << name;
    ASSERT_EQ(golden->height, frame.height) << name;
    int differing = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * frame.width + x) * 3;
            if (!std::equal(&frame.rgb[i], &frame.rgb[i] + 3, &golden->pixels[i])) {
                if (differing++ < 5)
                    ADD_FAILURE() << name << ": pixel " << x << "," << y << " differs";
            }
        }
    EXPECT_EQ(differing, 0) << name;
}

// A golden picture as a frame (empty, with a failure, when it cannot be read).
inline Frame goldenFrame(const std::string& name) {
    std::string error;
    auto png = readPng(std::string(ORVEX_TESTS_DIR) + "/host/golden/" + name, error);
    Frame f;
    if (!png || png->channels != 3) {
        ADD_FAILURE() << name << ": " << error;
        return f;
    }
    f.width = png->width;
    f.height = png->height;
    f.rgb = png->pixels;
    return f;
}

}  // namespace orvex::test
