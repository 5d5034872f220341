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
