/*
 * Draws a view of the PC's display into an RGB frame and can save it as a PNG. Text cells become
 * dots through the PC font and a pair of pens worked out from the attribute; graphics pixels go
 * through a colour table; a view with nothing to draw becomes a black frame. The frame is then
 * enlarged by whole factors taken from the same view, so rendering comes first and scaling second.
 * Blinking depends on a phase the caller passes in, so drawing itself reads no clock.
 */
#include "host/picture.h"

#include <cmath>
#include <ctime>

#include "host/png.h"

namespace orvex::host {

namespace {

using Card = VideoView::Card;

bool monoCard(Card c) {
    return c == Card::mda || c == Card::hercules || c == Card::everex;
}

// The size of the picture a blank display shows, by the mode it would show.
std::pair<int, int> blankSize(const VideoView& v) {
    // These are 25 rows of 80 cells: 80 * 9 by 25 * 14 here, and 8-dot cells of 14, 16 or 8 lines
    // below.
    if (monoCard(v.card) || v.monochrome) return {720, 350};
    switch (v.card) {
        case Card::ega:
            return {640, 350};
        case Card::vga:
            return {640, 400};
        default:
            return {640, 200};
    }
}

// A frame being drawn, black at first. set() does no bounds check, so callers keep x and y inside
// the picture; take() moves the frame out and ends the canvas's use.
class Canvas {
  public:
    Canvas(int width, int height) {
        f_.width = width;
        f_.height = height;
        f_.rgb.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 0);
    }
    void set(int x, int y, Rgb c) {
        const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(f_.width) +
                               static_cast<std::size_t>(x)) *
                              3;
        f_.rgb[i] = c.r;
        f_.rgb[i + 1] = c.g;
        f_.rgb[i + 2] = c.b;
    }
    Frame take() { return std::move(f_); }

  private:
    Frame f_;
};

// One cell's pens.
struct Pens {
    Rgb fg;
    Rgb bg;
    bool underline = false;
    bool hidden = false;  // drawn in the background (invisible, or blinking and off)
};

// Bit 7 means blink or a bright background, depending on blinkEnabled. Attribute 9Eh has
// foreground 14; with blink on its background is 1 and the character comes and goes, with blink
// off its background is 9 and it stays.
Pens colourPens(uint8_t a, const VideoView& v, const BlinkPhase& phase) {
    const auto& pal = pcColours();
    Pens p;
    p.fg = pal[a & 0x0F];
    if (v.blinkEnabled) {
        p.bg = pal[(a >> 4) & 0x07];
        p.hidden = (a & 0x80) && !phase.characters;
    } else {
        p.bg = pal[a >> 4];
    }
    return p;
}

// The monochrome adapter's attributes: 00h, 08h, 80h and 88h show nothing; x0h with a
// background of 7 is reverse video; a foreground of 1 is underlined; bit 3 is bright.
Pens monoPens(uint8_t a, const VideoView& v, const BlinkPhase& phase) {
    Pens p;
    const bool brightBackground = !v.blinkEnabled && (a & 0x80);
    const bool blink = v.blinkEnabled && (a & 0x80);
    // The mask ignores bits 3 and 7, which is how one test catches all four invisible attributes.
    // They return early, so the blink phase has no effect on them.
    if ((a & 0x77) == 0x00) {
        p.fg = p.bg = brightBackground ? kMonoBright : kMonoOff;
        p.hidden = true;
        return p;
    }
    if ((a & 0x77) == 0x70) {
        p.fg = kMonoOff;
        p.bg = brightBackground ? kMonoBright : kMonoNormal;
    } else {
        // Any other background bits are dropped: 1Fh is drawn like 0Fh, bright on black.
        p.fg = (a & 0x08) ? kMonoBright : kMonoNormal;
        p.bg = brightBackground ? kMonoBright : kMonoOff;
        p.underline = (a & 0x07) == 0x01;
    }
    p.hidden = blink && !phase.characters;
    return p;
}

void renderText(Canvas& canvas, const VideoView& v, const BlinkPhase& phase, const PcFonts& fonts) {
    const CellSize cell = cellSize(v);
    const PcGlyphs& glyphs = fonts.forHeight(cell.height);
    for (int row = 0; row < v.rows; ++row) {
        for (int col = 0; col < v.columns; ++col) {
            const std::size_t at =
                (static_cast<std::size_t>(row) * static_cast<std::size_t>(v.columns) +
                 static_cast<std::size_t>(col)) *
                2;
            const uint8_t ch = v.cells[at];
            const uint8_t attr = v.cells[at + 1];
            const Pens pens = v.monochrome ? monoPens(attr, v, phase) : colourPens(attr, v, phase);
            // In C0h to DFh lie line-drawing characters; without the repeated dot a horizontal
            // line would show a gap between 9-dot cells.
            const bool repeatEighth = cell.ninthColumn && ch >= 0xC0 && ch <= 0xDF;
            for (int y = 0; y < cell.height; ++y) {
                uint16_t bits = glyphs.row(ch, y);
                // Shifting makes room for a ninth dot, so bit 8 is the leftmost and bit 0 the
                // ninth. A row of FFh becomes 1FFh when the eighth dot is repeated and 1FEh when
                // it is not. An 8-dot cell stops at x = 7 and does not reach bit 0.
                bits = static_cast<uint16_t>(bits << 1 | (repeatEighth ? (bits & 1) : 0));
                if (pens.underline && y == cell.height - 1) bits = 0x1FF;
                // Comes after the underline so that a hidden character loses its underline too.
                if (pens.hidden) bits = 0;
                for (int x = 0; x < cell.width; ++x) {
                    const bool on = (bits >> (8 - x)) & 1;
                    canvas.set(col * cell.width + x, row * cell.height + y, on ? pens.fg : pens.bg);
                }
            }
        }
    }
    // The position is tested before it is used to index the cells below; a cursor outside the page
    // is simply not drawn.
    if (!v.cursorVisible || !phase.cursor || v.cursorRow >= v.rows || v.cursorColumn >= v.columns ||
        v.cursorRow < 0 || v.cursorColumn < 0)
        return;
    // The shape counts in cellHeight lines; a taller cell stretches it as the BIOS does.
    const int scaleFrom = v.cellHeight > 0 ? v.cellHeight : cell.height;
    const int start = v.cursorStart * cell.height / scaleFrom;
    const int end = std::min(cell.height - 1, (v.cursorEnd + 1) * cell.height / scaleFrom - 1);
    const std::size_t at =
        (static_cast<std::size_t>(v.cursorRow) * static_cast<std::size_t>(v.columns) +
         static_cast<std::size_t>(v.cursorColumn)) *
        2;
    const uint8_t attr = v.cells[at + 1];
    // Taken from the attribute and not from the pens, so the cursor does not vanish with a
    // character that is blinked off.
    Rgb colour =
        v.monochrome ? ((attr & 0x08) ? kMonoBright : kMonoNormal) : pcColours()[attr & 0x0F];
    for (int y = start; y <= end; ++y)
        for (int x = 0; x < cell.width; ++x)
            canvas.set(v.cursorColumn * cell.width + x, v.cursorRow * cell.height + y, colour);
}

void renderGraphics(Canvas& canvas, const VideoView& v) {
    // Built once for the whole picture, not per pixel.
    const std::array<Rgb, 256> colours = graphicsColours(v);
    for (int y = 0; y < v.height; ++y)
        for (int x = 0; x < v.width; ++x)
            canvas.set(
                x, y,
                colours[v.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(v.width) +
                                 static_cast<std::size_t>(x)]]);
}

}  // namespace

std::array<Rgb, 256> graphicsColours(const VideoView& v) {
    const auto& pal = pcColours();
    // Starts all black, so pixel values a mode does not set below are drawn black.
    std::array<Rgb, 256> colours{};
    // Chosen by the picture's height and tested before the card, so a 200-line picture on a
    // monochrome card gets these colours as well.
    if (v.height == 200) {
        // The CGA's modes (also on an EGA or VGA, which copy them).
        if (v.width >= 640) {
            colours[1] = pal[v.colourSelect & 0x0F];
        } else {
            // Here the low four bits give the background, while at 640 dots they give the
            // foreground. With colourSelect 30h, values 1 to 3 take entries 3, 5 and 7 plus 8,
            // that is 11, 13 and 15; with 00h they take 2, 4 and 6.
            colours[0] = pal[v.colourSelect & 0x0F];
            const int intensity = (v.colourSelect & 0x10) ? 8 : 0;
            const bool cyanMagenta = (v.colourSelect & 0x20) != 0;
            for (int i = 1; i < 4; ++i)
                colours[static_cast<std::size_t>(i)] =
                    pal[static_cast<std::size_t>((cyanMagenta ? 2 * i + 1 : 2 * i) + intensity)];
        }
    } else if (monoCard(v.card)) {
        colours[1] = kMonoNormal;
    } else {
        for (std::size_t i = 0; i < 256; ++i) colours[i] = pal[i & 0x0F];
    }
    return colours;
}

// The order matters: attribute halves and the colour select bits index this table directly. It is
// static, so the reference stays valid.
const std::array<Rgb, 16>& pcColours() {
    static const std::array<Rgb, 16> colours = {{
        {0x00, 0x00, 0x00},
        {0x00, 0x00, 0xAA},
        {0x00, 0xAA, 0x00},
        {0x00, 0xAA, 0xAA},
        {0xAA, 0x00, 0x00},
        {0xAA, 0x00, 0xAA},
        {0xAA, 0x55, 0x00},
        {0xAA, 0xAA, 0xAA},
        {0x55, 0x55, 0x55},
        {0x55, 0x55, 0xFF},
        {0x55, 0xFF, 0x55},
        {0x55, 0xFF, 0xFF},
        {0xFF, 0x55, 0x55},
        {0xFF, 0x55, 0xFF},
        {0xFF, 0xFF, 0x55},
        {0xFF, 0xFF, 0xFF},
    }};
    return colours;
}

BlinkPhase BlinkPhase::at(uint64_t monotonicMicros) {
    // 60 frames a second: the cursor changes every 8 frames, characters every 16.
    const uint64_t frames = monotonicMicros * 60 / 1'000'000;
    BlinkPhase p;
    p.cursor = (frames / 8) % 2 == 0;
    p.characters = (frames / 16) % 2 == 0;
    return p;
}

CellSize cellSize(const VideoView& v) {
    // The view's monochrome flag is asked before the card, so a card that can do both gets the
    // cell of the mode it is in.
    if (v.monochrome) {
        if (v.columns > 80) return {8, 14, false};
        return {9, 14, true};
    }
    switch (v.card) {
        case Card::ega:
            return {8, 14, false};
        case Card::vga:
            return {8, 16, false};
        default:
            return {8, 8, false};
    }
}

// Tries pairs by rising product, so the first product with a pair inside 5 % gives the least
// enlargement; among pairs of that product the closest wins. For 640x200 that is 2 by 5: 1280x1000
// has a ratio of 1.28, 4 % off. An empty size, or one no product up to 64 can bring close enough,
// stays at 1 by 1.
Aspect aspectFactors(int width, int height) {
    if (width <= 0 || height <= 0) return {};
    const double want = 4.0 / 3.0;
    Aspect best;
    for (int product = 1; product <= 64; ++product) {
        double bestError = 1e9;
        for (int x = 1; x <= product; ++x) {
            if (product % x != 0) continue;
            const int y = product / x;
            const double ratio = static_cast<double>(width) * x / (static_cast<double>(height) * y);
            const double error = std::fabs(ratio / want - 1.0);
            if (error <= 0.05 && error < bestError) {
                bestError = error;
                best = {x, y};
            }
        }
        if (bestError <= 0.05) return best;
    }
    return {};
}

Aspect aspectFactors(const VideoView& v) {
    if (v.kind == VideoView::Kind::graphics) return aspectFactors(v.width, v.height);
    if (v.kind == VideoView::Kind::blank) {
        auto [w, h] = blankSize(v);
        return aspectFactors(w, h);
    }
    const CellSize cell = cellSize(v);
    // Uses 25 rows whatever v.rows says, so a view with fewer rows keeps the same dot shape and
    // comes out less tall.
    return aspectFactors(v.columns * cell.width, 25 * cell.height);
}

Frame renderPage(const VideoView& v) {
    // A graphics view without pixels or with an empty size falls through to the black picture.
    if (v.kind == VideoView::Kind::graphics && v.pixels != nullptr && v.width > 0 && v.height > 0) {
        Canvas canvas(v.width, v.height);
        renderGraphics(canvas, v);
        return canvas.take();
    }
    auto [w, h] = blankSize(v);
    return Canvas(w, h).take();
}

Frame renderView(const VideoView& v, const BlinkPhase& phase, const PcFonts& fonts) {
    if (v.kind == VideoView::Kind::graphics) return renderPage(v);
    // The tests on cells, columns and rows protect the drawing below; a text view that fails them
    // is shown as blank.
    if (v.kind == VideoView::Kind::text && v.cells != nullptr && v.columns > 0 && v.rows > 0) {
        const CellSize cell = cellSize(v);
        Canvas canvas(v.columns * cell.width, v.rows * cell.height);
        renderText(canvas, v, phase, fonts);
        return canvas.take();
    }
    auto [w, h] = blankSize(v);
    return Canvas(w, h).take();
}

// Widens each row once and then copies the finished row a.y - 1 times. With factors 2 and 5 every
// pixel is written twice across and its row copied four times. Both factors must be at least 1.
Frame scaleFrame(const Frame& frame, Aspect a) {
    if (a.x == 1 && a.y == 1) return frame;
    Frame out;
    out.width = frame.width * a.x;
    out.height = frame.height * a.y;
    out.rgb.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3);
    const std::size_t outRow = static_cast<std::size_t>(out.width) * 3;
    for (int y = 0; y < frame.height; ++y) {
        uint8_t* row =
            out.rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(a.y) * outRow;
        const uint8_t* in = frame.rgb.data() +
                            static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width) * 3;
        uint8_t* o = row;
        for (int x = 0; x < frame.width; ++x)
            for (int k = 0; k < a.x; ++k) {
                *o++ = in[3 * x];
                *o++ = in[3 * x + 1];
                *o++ = in[3 * x + 2];
            }
        for (int k = 1; k < a.y; ++k)
            std::copy(row, row + outRow, row + static_cast<std::size_t>(k) * outRow);
    }
    return out;
}

Frame monitorFrame(const VideoView& view, const BlinkPhase& phase, const PcFonts& fonts) {
    return scaleFrame(renderView(view, phase, fonts), aspectFactors(view));
}

bool writePicture(const std::filesystem::path& path, const VideoView& view, const BlinkPhase& phase,
                  std::string& error) {
    // Graphics and blank views take this path without loading the fonts, so their pictures can be
    // written where no PC fonts are installed.
    if (view.kind != VideoView::Kind::text) {
        const Frame frame = scaleFrame(renderPage(view), aspectFactors(view));
        return writePng(path, frame.width, frame.height, 3, frame.rgb, error);
    }
    std::string why;
    // The fonts are loaded at most once in the process, so later pictures do not read the font
    // files again.
    const PcFonts* fonts = PcFonts::system(why);
    if (fonts == nullptr) {
        error = path.string() + ": cannot draw the screen: " + why;
        return false;
    }
    const Frame frame = monitorFrame(view, phase, *fonts);
    return writePng(path, frame.width, frame.height, 3, frame.rgb, error);
}

std::string writeStampedPicture(const std::filesystem::path& dir, const VideoView& view,
                                const BlinkPhase& phase) {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const std::filesystem::path folder = dir.empty() ? std::filesystem::path(".") : dir;
    std::filesystem::path path = folder / (std::string("orvex-") + stamp + ".png");
    std::error_code ec;
    // The overload with ec does not throw and returns false on an error, so an unreadable folder
    // ends the loop and the reason comes from the attempt to write.
    for (int n = 2; std::filesystem::exists(path, ec); ++n)
        path = folder / (std::string("orvex-") + stamp + "-" + std::to_string(n) + ".png");
    std::string error;
    if (writePicture(path, view, phase, error)) return "Picture written: " + path.string();
    return "No picture: " + error;
}

}  // namespace orvex::host
