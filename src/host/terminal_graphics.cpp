/*
 * Turns a graphics page into something a character terminal can draw, along two separate paths.
 * brailleCells works on the page's pixel indices, taking its size from fitMonitor, its colours
 * from nearestPcColour and its dot patterns from brailleBit. encodeSixel works on an RGB frame,
 * which resampleFrame can bring to size beforehand, and returns the whole escape sequence as a
 * string. daAnswerHasSixel reads the terminal's reply that tells whether it can show such an
 * image. The functions keep no state of their own between calls.
 */
#include "host/terminal_graphics.h"

#include <algorithm>
#include <array>
#include <map>

namespace orvex::host {

FitSize fitMonitor(int maxWidth, int maxHeight) {
    if (maxWidth <= 0 || maxHeight <= 0) return {};
    FitSize f;
    // The tighter limit decides: 160 x 96 gives min(160, 128) = 128 wide and 96 high, while 100 x
    // 96 gives 100 wide and 75 high.
    f.width = std::min(maxWidth, maxHeight * 4 / 3);
    f.height = f.width * 3 / 4;
    if (f.height > maxHeight) {
        f.height = maxHeight;
        f.width = f.height * 4 / 3;
    }
    // Integer division can reach 0 (1 x 1 gives a height of 3 / 4 = 0), and brailleCells divides
    // by both sizes.
    f.width = std::max(1, f.width);
    f.height = std::max(1, f.height);
    return f;
}

Frame resampleFrame(const Frame& frame, int width, int height) {
    Frame out;
    out.width = width;
    out.height = height;
    out.rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    // An empty source leaves the output at its full size and black, since resize has zeroed it.
    if (frame.width <= 0 || frame.height <= 0) return out;
    uint8_t* o = out.rgb.data();
    for (int y = 0; y < height; ++y) {
        // Rounds down, so the source row stays below frame.height: 2 rows stretched to 3 read rows
        // 0, 0 and 1. The product is taken as long before the division.
        const int sy = static_cast<int>(static_cast<long>(y) * frame.height / height);
        for (int x = 0; x < width; ++x) {
            const int sx = static_cast<int>(static_cast<long>(x) * frame.width / width);
            const Rgb c = frame.at(sx, sy);
            *o++ = c.r;
            *o++ = c.g;
            *o++ = c.b;
        }
    }
    return out;
}

uint8_t brailleBit(int x, int y) {
    static constexpr uint8_t kBits[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
    return kBits[y][x];
}

uint8_t nearestPcColour(Rgb c) {
    const auto& pal = pcColours();
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < 16; ++i) {
        const long dr = long{c.r} - pal[static_cast<std::size_t>(i)].r;
        const long dg = long{c.g} - pal[static_cast<std::size_t>(i)].g;
        const long db = long{c.b} - pal[static_cast<std::size_t>(i)].b;
        const long d = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the lower number when two PC colours are equally near; the
        // negative start value lets the first one in.
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

std::vector<BrailleCell> brailleCells(const VideoView& page, int columns, int rows) {
    std::vector<BrailleCell> cells(static_cast<std::size_t>(std::max(0, columns)) *
                                   static_cast<std::size_t>(std::max(0, rows)));
    // Anything that cannot be drawn still returns the full grid, with no dots set.
    if (page.kind != VideoView::Kind::graphics || page.pixels == nullptr || page.width <= 0 ||
        page.height <= 0 || cells.empty())
        return cells;
    const std::array<Rgb, 256> colours = graphicsColours(page);
    std::array<uint8_t, 256> pc{};
    std::array<bool, 256> ink{};
    for (std::size_t i = 0; i < 256; ++i) {
        pc[i] = nearestPcColour(colours[i]);
        // Compares colours, not indices: a pixel whose index is not 0 but whose colour equals that
        // of index 0 counts as background too.
        ink[i] = !(colours[i] == colours[0]);
    }
    const int dotsWide = columns * 2;
    const int dotsHigh = rows * 4;
    const FitSize fit = fitMonitor(dotsWide, dotsHigh);
    const int left = (dotsWide - fit.width) / 2;
    const int top = (dotsHigh - fit.height) / 2;
    // Per cell, how many set pixels each colour has.
    std::vector<std::array<uint16_t, 16>> tally(cells.size());
    for (int dy = 0; dy < fit.height; ++dy) {
        const int y0 = static_cast<int>(static_cast<long>(dy) * page.height / fit.height);
        // Each dot covers a box of pixels, at least one in each direction so that a page smaller
        // than the dot grid still fills every dot. A page 320 wide on 128 dots gives dot 1 the
        // columns 2 to 4 (x0 = 2, x1 = 5).
        const int y1 = std::max(
            y0 + 1, static_cast<int>(static_cast<long>(dy + 1) * page.height / fit.height));
        for (int dx = 0; dx < fit.width; ++dx) {
            const int x0 = static_cast<int>(static_cast<long>(dx) * page.width / fit.width);
            const int x1 = std::max(
                x0 + 1, static_cast<int>(static_cast<long>(dx + 1) * page.width / fit.width));
            // From the fitted picture to the whole grid: with 80 columns and a left margin of 16,
            // dx = 5 and dy = 6 give gx = 21 and gy = 6, so cell 1 * 80 + 10 = 90 and its dot at
            // (1, 2).
            const int gx = left + dx;
            const int gy = top + dy;
            const std::size_t cell =
                static_cast<std::size_t>(gy / 4) * static_cast<std::size_t>(columns) +
                static_cast<std::size_t>(gx / 2);
            bool on = false;
            for (int y = y0; y < y1; ++y) {
                const uint8_t* row = page.pixels + static_cast<std::size_t>(y) *
                                                       static_cast<std::size_t>(page.width);
                for (int x = x0; x < x1; ++x) {
                    const uint8_t p = row[x];
                    // The loop does not stop at the first set pixel, because the tally needs them
                    // all to choose the cell's colour.
                    if (!ink[p]) continue;
                    on = true;
                    auto& t = tally[cell][pc[p]];
                    // Stops at the top of the counter instead of wrapping to 0, which would make
                    // the commonest colour look the rarest.
                    if (t < 0xFFFF) ++t;
                }
            }
            if (on) cells[cell].dots |= brailleBit(gx % 2, gy % 4);
        }
    }
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // A cell without dots keeps its default colour, so all blank cells compare equal. In the
        // others max_element takes the first maximum, so a tie goes to the lower colour number.
        if (cells[i].dots == 0) continue;
        const auto& t = tally[i];
        cells[i].colour = static_cast<uint8_t>(std::max_element(t.begin(), t.end()) - t.begin());
    }
    return cells;
}

std::string encodeSixel(const Frame& frame) {
    std::string out =
        "\033P0;1q\"1;1;" + std::to_string(frame.width) + ";" + std::to_string(frame.height);
    // An empty frame still gives a complete sequence, closed by its terminator.
    if (frame.width <= 0 || frame.height <= 0) return out + "\033\\";
    // The palette: each colour of the frame in the order met.
    std::map<uint32_t, int> index;
    std::vector<uint8_t> indices(static_cast<std::size_t>(frame.width) *
                                 static_cast<std::size_t>(frame.height));
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const uint32_t key = uint32_t{frame.rgb[3 * i]} << 16 |
                             uint32_t{frame.rgb[3 * i + 1]} << 8 | frame.rgb[3 * i + 2];
        // The size is read before the insertion, so a new colour gets the next free number from 0;
        // a known one keeps its own.
        auto [it, added] = index.emplace(key, static_cast<int>(index.size()));
        if (added) {
            // Sixel colour parts run from 0 to 100; adding 127 rounds to the nearest: 170 gives
            // 17127 / 255 = 67.
            auto percent = [](uint32_t v) { return std::to_string((v * 100 + 127) / 255); };
            out += "#" + std::to_string(it->second) + ";2;" + percent(key >> 16) + ";" +
                   percent((key >> 8) & 0xFF) + ";" + percent(key & 0xFF);
        }
        // Frames drawn here hold the 16 PC colours at most; more would share the last entry.
        indices[i] = static_cast<uint8_t>(std::min(it->second, 255));
    }
    const int colourCount = std::min(static_cast<int>(index.size()), 256);
    std::vector<uint8_t> bits(static_cast<std::size_t>(frame.width));
    // A sixel character holds six rows of one column, so the image goes out in bands of six, with
    // '-' moving on to the next. Within a band each colour present makes its own pass over the
    // full width.
    for (int y0 = 0; y0 < frame.height; y0 += 6) {
        if (y0 > 0) out += '-';
        std::vector<bool> present(static_cast<std::size_t>(colourCount), false);
        for (int y = y0; y < std::min(y0 + 6, frame.height); ++y)
            for (int x = 0; x < frame.width; ++x)
                present[indices[static_cast<std::size_t>(y) *
                                    static_cast<std::size_t>(frame.width) +
                                static_cast<std::size_t>(x)]] = true;
        bool firstColour = true;
        for (int c = 0; c < colourCount; ++c) {
            if (!present[static_cast<std::size_t>(c)]) continue;
            std::fill(bits.begin(), bits.end(), 0);
            // Bit 0 is the band's top row. The last band may be short: with 200 rows it starts at
            // 198 and sets only bits 0 and 1.
            for (int k = 0; k < 6 && y0 + k < frame.height; ++k) {
                const std::size_t row =
                    static_cast<std::size_t>(y0 + k) * static_cast<std::size_t>(frame.width);
                for (int x = 0; x < frame.width; ++x)
                    if (indices[row + static_cast<std::size_t>(x)] == c)
                        bits[static_cast<std::size_t>(x)] |= static_cast<uint8_t>(1 << k);
            }
            // Returns to the left edge of the same band, so that this colour is laid over the ones
            // before.
            if (!firstColour) out += '$';
            firstColour = false;
            out += '#' + std::to_string(c);
            // Runs of one sixel: "!n" and the character.
            int x = 0;
            while (x < frame.width) {
                int run = 1;
                while (x + run < frame.width &&
                       bits[static_cast<std::size_t>(x + run)] == bits[static_cast<std::size_t>(x)])
                    ++run;
                const char ch = static_cast<char>(63 + bits[static_cast<std::size_t>(x)]);
                // From four on the repeat form is shorter: "!4" and the character take three bytes
                // instead of four.
                if (run >= 4) {
                    out += '!' + std::to_string(run) + ch;
                } else {
                    out.append(static_cast<std::size_t>(run), ch);
                }
                x += run;
            }
        }
    }
    return out + "\033\\";
}

bool daAnswerHasSixel(const std::string& answer) {
    const std::size_t start = answer.find("\033[?");
    if (start == std::string::npos) return false;
    const std::size_t end = answer.find('c', start);
    if (end == std::string::npos) return false;
    const std::string params = answer.substr(start + 3, end - start - 3);
    // The first number is the terminal's class (62 VT220, 63 VT320, ...); attributes follow.
    std::size_t at = params.find(';');
    // Whole parameters are compared, so 14 or 42 does not pass for 4. In "62;4;6" the first ';' is
    // at 2 and the next at 4, which cuts out "4".
    while (at != std::string::npos) {
        const std::size_t next = params.find(';', at + 1);
        if (params.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1) ==
            "4")
            return true;
        at = next;
    }
    return false;
}

}  // namespace orvex::host
