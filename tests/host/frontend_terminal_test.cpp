/*
 * Runs the terminal frontend against a pseudo-terminal and a pipe and checks what a user would
 * see. The pty's slave side supplies modes, size and keys; output goes to the pipe, which the
 * tests drain without blocking and feed to a small terminal model. Screens and graphics pages are
 * built in memory and handed over as views that point into them. Time is a counter moved by hand,
 * so a time-out is run by advancing it and then calling the poll handler. Sixel images are cut out
 * of the output and decoded to pixels separately, as the model knows text only.
 */
#include "host/frontend_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/cp437.h"
#include "host/terminal_graphics.h"
#include "support/temp_drive.h"

namespace orvex::host {
namespace {

// Just enough of a terminal to see what the frontend's bytes put on the screen.
class TerminalModel {
  public:
    struct Cell {
        char32_t ch = U' ';
        int fg = -1;  // SGR colour number (30..37, 90..97), -1 default
        int bg = -1;  // 40..47, 100..107
        bool underline = false;
        bool blink = false;
    };

    TerminalModel(int rows, int columns) : rows_(rows), columns_(columns) { clear(); }

    // Each branch takes one unit, an escape sequence, a control byte or a UTF-8 character, and
    // moves i past it. Carriage return and backspace fall under the ignored controls, so here the
    // cursor moves left only through an escape sequence.
    void feed(const std::string& bytes) {
        for (std::size_t i = 0; i < bytes.size();) {
            auto b = static_cast<unsigned char>(bytes[i]);
            if (b == 0x1B) {
                i = escape(bytes, i);
            } else if (b == 0x07) {
                ++bells;
                ++i;
            } else if (b == 0x0A) {
                lineFeed();
                ++i;
            } else if (b < 0x20) {
                ++i;  // CAN and the like
            } else {
                int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
                // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for 2, 3 or
                // 4 bytes. For E2 94 8C the lead gives 2, the next byte makes it 0x94 and the last
                // one 0x250C.
                char32_t cp = len == 1 ? b : b & (0x3F >> (len - 1));
                for (int k = 1; k < len; ++k) cp = (cp << 6) | (bytes[i + k] & 0x3F);
                put(cp);
                i += static_cast<std::size_t>(len);
            }
        }
    }

    const Cell& at(int row, int column) const { return cells_[row * columns_ + column]; }
    std::string rowText(int row) const {
        std::string out;
        for (int c = 0; c < columns_; ++c) appendUtf8(out, at(row, c).ch);
        return out;
    }

    int cursorRow = 0;
    int cursorColumn = 0;
    bool cursorVisible = true;
    int cursorStyle = 0;
    bool altScreen = false;
    bool autoWrap = true;
    bool keypadApplication = false;
    int bells = 0;
    int clears = 0;

  private:
    void clear() { cells_.assign(static_cast<std::size_t>(rows_ * columns_), Cell{}); }

    // At the bottom of the scrolling region the region's rows move up and a blank one comes
    // in, in the current background (as xterm does).
    void lineFeed() {
        // Only the region's bottom row scrolls. Elsewhere the cursor just steps down, and on the
        // last row of the screen, when that lies below the region, it stays where it is.
        if (cursorRow != bottom_) {
            if (cursorRow < rows_ - 1) ++cursorRow;
            return;
        }
        auto row = [&](int r) { return cells_.begin() + r * columns_; };
        // Source and target overlap, which std::copy allows here because the target starts before
        // the source. The row above the region's top is not touched.
        std::copy(row(top_ + 1), row(bottom_ + 1), row(top_));
        Cell blank;
        blank.bg = pen_.bg;
        std::fill(row(bottom_), row(bottom_ + 1), blank);
    }

    void put(char32_t cp) {
        if (cursorRow < rows_ && cursorColumn < columns_) {
            Cell& c = cells_[cursorRow * columns_ + cursorColumn];
            // The pen is copied whole, so colours, underline and blink come along; its own
            // character is then replaced by the one written.
            c = pen_;
            c.ch = cp;
        }
        // The cursor stops in the last column whatever autoWrap says, so a further character
        // overwrites that cell instead of going to the next row.
        if (cursorColumn < columns_ - 1) ++cursorColumn;
    }

    std::size_t escape(const std::string& s, std::size_t i) {
        if (i + 1 >= s.size()) return s.size();
        char k = s[i + 1];
        if (k == '=') keypadApplication = true;
        if (k == '>') keypadApplication = false;
        // Other escapes are taken as two bytes long, and of these only the keypad modes leave a
        // trace. The result is the index of the first byte after the sequence.
        if (k != '[') return i + 2;
        std::size_t j = i + 2;
        // A control sequence is parameter bytes 0x30 to 0x3F, then intermediate bytes 0x20 to
        // 0x2F, then one final byte. The '?' of private modes lies in the first range and so ends
        // up in params.
        std::string params, inter;
        while (j < s.size() && s[j] >= 0x30 && s[j] <= 0x3F) params += s[j++];
        while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x2F) inter += s[j++];
        // A sequence cut off by the end of the bytes gets final byte 0, which matches no branch of
        // csi(), and the index returned then lies past the end and stops feed().
        char final = j < s.size() ? s[j] : 0;
        csi(params, inter, final);
        return j + 1;
    }

    static std::vector<int> numbers(const std::string& p) {
        std::vector<int> v;
        // -1 stands for a number left out, so that csi() can tell it from a written 0 and put in
        // the default. "24;80" gives {24, 80}, ";5" gives {-1, 5} and an empty string gives {-1}.
        int n = -1;
        for (char c : p) {
            if (c >= '0' && c <= '9') {
                n = (n < 0 ? 0 : n) * 10 + (c - '0');
            } else if (c == ';') {
                v.push_back(n);
                n = -1;
            }
        }
        // The last number has no semicolon after it, so it is added here; the result therefore has
        // at least one element.
        v.push_back(n);
        return v;
    }

    void csi(const std::string& params, const std::string& inter, char final) {
        bool priv = !params.empty() && params[0] == '?';
        std::vector<int> n = numbers(priv ? params.substr(1) : params);
        auto arg = [&](std::size_t k, int d) { return k < n.size() && n[k] >= 0 ? n[k] : d; };
        // The cursor style is told from other sequences ending in 'q' by the space before the
        // final byte.
        if (inter == " " && final == 'q') {
            cursorStyle = arg(0, 0);
        } else if (priv && (final == 'h' || final == 'l')) {
            bool on = final == 'h';
            // One sequence may carry several modes, as in "?7;25l", so each number is looked at.
            for (int m : n) {
                if (m == 25) cursorVisible = on;
                if (m == 1049) altScreen = on;
                if (m == 7) autoWrap = on;
            }
        } else if (final == 'H') {
            // Terminal positions count from 1 and the model's from 0: "\033[4;11H" puts the cursor
            // at row 3, column 10, and a bare "\033[H" at 0, 0.
            cursorRow = arg(0, 1) - 1;
            cursorColumn = arg(1, 1) - 1;
        } else if (final == 'r') {
            // Without numbers the region becomes the whole screen again. Setting it also sends the
            // cursor home, so output that follows has to position the cursor anew.
            top_ = arg(0, 1) - 1;
            bottom_ = arg(1, rows_) - 1;
            cursorRow = cursorColumn = 0;
        } else if (final == 'J' && arg(0, 0) == 2) {
            // The cells go back to the defaults, not to the pen's colours, and neither the cursor
            // nor the region moves.
            clear();
            ++clears;
        } else if (final == 'm') {
            // Numbers act in order on a pen that lasts until changed: "0;30;47" resets it first
            // and then sets both colours. A missing number counts as 0, and numbers not listed
            // here, such as 1 for bold, have no effect.
            for (std::size_t k = 0; k < n.size(); ++k) {
                int v = n[k] < 0 ? 0 : n[k];
                if (v == 0) pen_ = Cell{};
                if (v == 4) pen_.underline = true;
                if (v == 5) pen_.blink = true;
                if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) pen_.fg = v;
                if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107)) pen_.bg = v;
            }
        }
    }

    int rows_;
    int columns_;
    int top_ = 0;
    // This reads rows_, so rows_ must stay declared above it: members are initialised in the order
    // of declaration.
    int bottom_ = rows_ - 1;
    std::vector<Cell> cells_;
    Cell pen_;
};

// A text screen as the virtual PC's display shows it.
struct Screen {
    int columns = 80;
    std::vector<uint8_t> cells;
    VideoView view;

    // Each cell is two bytes, the character and then its attribute, on 25 rows. The view points
    // into the vector, which must not be resized afterwards. A copied Screen has cells of its own,
    // but its view still points at those of the original.
    explicit Screen(int cols = 80, uint8_t attr = 0x07) : columns(cols) {
        cells.resize(static_cast<std::size_t>(25 * cols * 2));
        for (std::size_t i = 0; i < cells.size(); i += 2) {
            cells[i] = ' ';
            cells[i + 1] = attr;
        }
        view.cells = cells.data();
        view.columns = cols;
        view.cursorRow = 0;
        view.cursorColumn = 0;
    }
    // The text holds code page 437 bytes, not UTF-8. Row 5, column 6 on 80 columns starts at byte
    // (5 * 80 + 6) * 2 = 812; text too long for its row runs on into the next one.
    void put(int row, int col, const std::string& text, uint8_t attr = 0x07) {
        for (std::size_t k = 0; k < text.size(); ++k) {
            std::size_t i = static_cast<std::size_t>((row * columns + col + int(k)) * 2);
            cells[i] = static_cast<uint8_t>(text[k]);
            cells[i + 1] = attr;
        }
    }
};

class TerminalFrontendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        resizeTo(25, 80);
        int p[2];
        // Non-blocking at both ends: take() can read until the pipe is empty without hanging, and
        // a write to a full pipe returns instead of waiting for a reader in the same thread.
        ASSERT_EQ(::pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
        readEnd_ = p[0];
        writeEnd_ = p[1];
        ::tcgetattr(slave_, &before_);
    }
    void TearDown() override {
        // The frontend goes first, while the descriptors it was given are still open.
        frontend.reset();
        for (int fd : {master_, slave_, readEnd_, writeEnd_}) ::close(fd);
    }

    void start(TerminalFrontend::Options options = {}) {
        // The clock is read through the fixture, so a test moves the frontend's time by changing
        // the member. Any clock a caller put in the options is replaced.
        options.clock = [this] { return clock; };
        frontend = std::make_unique<TerminalFrontend>(slave_, writeEnd_, std::move(options));
    }
    // The size is set from the master side and the frontend reads it from the slave. Once the
    // frontend is running, a test has to call onResize() itself after this. The pixel size stays
    // 0.
    void resizeTo(int rows, int cols) {
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_col = static_cast<unsigned short>(cols);
        ::ioctl(master_, TIOCSWINSZ, &ws);
    }
    // Everything the frontend wrote since the last call.
    std::string take() {
        std::string out;
        char buf[65536];
        // On an empty pipe read() returns -1 at once, as the read end does not block, and that
        // ends the loop.
        for (ssize_t n; (n = ::read(readEnd_, buf, sizeof buf)) > 0;) out.append(buf, n);
        return out;
    }
    // Returns the bytes as well as feeding them, so a test can check both the picture and what it
    // cost to draw. Output still waiting in the pipe from start() is included.
    std::string show(const Screen& s) {
        frontend->present(s.view);
        std::string bytes = take();
        model.feed(bytes);
        return bytes;
    }

    int master_ = -1, slave_ = -1, readEnd_ = -1, writeEnd_ = -1;
    termios before_{};
    uint64_t clock = 1'000'000;
    std::unique_ptr<TerminalFrontend> frontend;
    TerminalModel model{25, 80};
};

TEST_F(TerminalFrontendTest, TakesOverTheTerminalAndDrawsTheWholeScreen) {
    start();
    Screen s;
    s.put(0, 0, "ON LINE", 0x70);
    s.put(24, 75, "\xDA\xC4\xBF\x01\xE0");
    s.view.cursorRow = 3;
    s.view.cursorColumn = 10;
    model.feed(take());
    show(s);

    termios t{};
    ::tcgetattr(slave_, &t);
    // Line input, echo and signal keys must be off so that each key reaches the frontend as typed;
    // with OPOST off the terminal driver leaves the output bytes unchanged.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_TRUE(model.altScreen);
    EXPECT_FALSE(model.autoWrap);
    EXPECT_TRUE(model.keypadApplication);
    EXPECT_EQ(model.rowText(0).substr(0, 8), "ON LINE ");
    EXPECT_EQ(model.at(0, 0).fg, 30);
    EXPECT_EQ(model.at(0, 0).bg, 47);
    // The 75 columns before the glyphs are spaces of one byte each, so column and byte offset
    // agree. The text ends in the bottom right cell, which must be drawn without scrolling the
    // screen.
    EXPECT_EQ(model.rowText(24).substr(75 * 1), "┌─┐☺α");
    EXPECT_EQ(model.at(24, 79).fg, 37);
    EXPECT_EQ(model.at(24, 79).bg, 40);
    EXPECT_TRUE(model.cursorVisible);
    EXPECT_EQ(model.cursorRow, 3);
    EXPECT_EQ(model.cursorColumn, 10);
}

TEST_F(TerminalFrontendTest, LaterFramesRewriteOnlyTheChangedCells) {
    start();
    Screen s;
    s.put(5, 0, "hello world");
    show(s);

    s.put(5, 6, "W");
    s.put(20, 70, "xyz", 0x1E);
    std::string bytes = show(s);
    EXPECT_EQ(bytes.find("\033[2J"), std::string::npos);
    // The model alone could not tell a full redraw from a small update, so the bytes are checked
    // too: the unchanged word must not be sent again.
    EXPECT_EQ(bytes.find("hello"), std::string::npos);
    EXPECT_NE(bytes.find('W'), std::string::npos);
    EXPECT_LT(bytes.size(), 80u);
    EXPECT_EQ(model.rowText(5).substr(0, 11), "hello World");
    EXPECT_EQ(model.rowText(20).substr(70, 3), "xyz");
    EXPECT_EQ(model.at(20, 70).fg, 93);  // yellow (bright brown)
    EXPECT_EQ(model.at(20, 70).bg, 44);  // blue

    // Nothing changed, nothing written.
    EXPECT_EQ(show(s), "");
}

TEST_F(TerminalFrontendTest, AScreenShownAlreadyIsNotDrawnAgainButEveryChangeOfItIs) {
    struct Case {
        const char* what;
        std::function<void(Screen&)> change;
    };
    const Case cases[] = {
        {"a character", [](Screen& s) { s.put(12, 40, "x"); }},
        {"an attribute", [](Screen& s) { s.cells[2 * (3 * 80 + 5) + 1] = 0x1F; }},
        {"the last cell", [](Screen& s) { s.put(24, 79, "z"); }},
        {"the cursor's column", [](Screen& s) { s.view.cursorColumn = 11; }},
        {"the cursor's row", [](Screen& s) { s.view.cursorRow = 4; }},
        {"the cursor hidden", [](Screen& s) { s.view.cursorVisible = false; }},
        {"the cursor's shape", [](Screen& s) { s.view.cursorStart = 0; }},
        {"a cell too short for the cursor", [](Screen& s) { s.view.cellHeight = 4; }},
        {"blink off", [](Screen& s) { s.view.blinkEnabled = false; }},
        {"monochrome", [](Screen& s) { s.view.monochrome = true; }},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Screen s;
        // The blinking text gives the blink switch something to change, and the blue text does the
        // same for monochrome, where attribute 0x01 means underline.
        s.put(2, 0, "blinking", 0x87);
        s.put(3, 0, "blue", 0x01);
        s.view.cursorRow = 2;
        s.view.cursorColumn = 10;
        show(s);
        // The first show() brings the terminal from the state the previous case left to this base
        // screen; only from the second one on does silence prove that nothing changed.
        EXPECT_EQ(show(s), "");
        c.change(s);
        EXPECT_NE(show(s), "");
        EXPECT_EQ(show(s), "");
    }
}

// The model must show exactly what the program's screen shows, cell by cell.
void expectSameAs(const TerminalModel& model, const Screen& s) {
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < s.columns; ++c) {
            const auto i = static_cast<std::size_t>((r * s.columns + c) * 2);
            const TerminalModel::Cell& cell = model.at(r, c);
            ASSERT_EQ(cell.ch, cp437ToUnicode(s.cells[i])) << r << "," << c;
            // The string turns PC colour numbers into ANSI ones, where red and blue trade places.
            // For attribute 0x4E the foreground 14 gives 90 + 3 = 93 and the background 4 gives 40
            // + 1 = 41. The top attribute bit is masked off, so blinking is not compared.
            const int fg = s.cells[i + 1] & 0x0F;
            ASSERT_EQ(cell.fg, (fg < 8 ? 30 : 90) + "04261537"[fg & 7] - '0') << r << "," << c;
            ASSERT_EQ(cell.bg, 40 + "04261537"[(s.cells[i + 1] >> 4) & 7] - '0') << r << "," << c;
        }
    }
}

TEST_F(TerminalFrontendTest, ScrolledRowsAreScrolledOnTheTerminalNotRedrawn) {
    struct Case {
        int top, bottom, lines;
    };
    for (const Case& k :
         {Case{0, 23, 1}, Case{0, 23, 3}, Case{0, 23, 20}, Case{5, 19, 2}, Case{0, 24, 4}}) {
        SCOPED_TRACE(::testing::Message() << k.top << ".." << k.bottom << " by " << k.lines);
        model = TerminalModel{25, 80};
        start();
        Screen s;
        // Each row carries its number twice, at columns 0 and 40, and the colours alternate by
        // row, so a row that lands one line off differs in both text and attributes.
        auto fill = [&](int row, int n) {
            const std::string text = "line " + std::to_string(n) + " of the log";
            s.put(row, 0, text, static_cast<uint8_t>(n % 2 ? 0x1F : 0x07));
            s.put(row, 40, text, 0x4E);
        };
        for (int r = 0; r < 25; ++r) fill(r, r);
        s.put(24, 0, "ON LINE  status line stays", 0x70);
        show(s);

        // The region moves up by the given lines and new ones come in at its bottom.
        Screen before = s;
        for (int r = k.top; r <= k.bottom; ++r) {
            const int from = r + k.lines;
            for (int c = 0; c < 160; ++c) {
                const auto i = static_cast<std::size_t>(r * 160 + c);
                s.cells[i] = from <= k.bottom
                                 ? before.cells[static_cast<std::size_t>(from * 160 + c)]
                                 : (c % 2 ? uint8_t{0x07} : uint8_t{' '});
            }
            if (from > k.bottom) fill(r, 100 + r);
        }
        const std::string bytes = show(s);
        expectSameAs(model, s);
        EXPECT_EQ(bytes.find("\033[2J"), std::string::npos);
        // Only the rows brought in are written (all 80 cells, about 120 bytes with their pens,
        // where the diff alone would write some 60 bytes on every row), and the region is put
        // back for whatever follows.
        EXPECT_LT(bytes.size(), 40u + 125u * static_cast<unsigned>(k.lines));
        // First and last match agree, so the bare reset of the region is sent at most once. A
        // sequence that sets a region has numbers before the 'r' and does not match.
        EXPECT_EQ(bytes.rfind("\033[r"), bytes.find("\033[r"));

        // A frame that scrolls by a different distance from the last one draws right too.
        for (int r = 0; r < 24; ++r) fill(r, 200 + r);
        show(s);
        expectSameAs(model, s);
        // The old frontend must be gone before the next start(), which builds the new one before
        // the assignment would drop the old. Bytes left in the pipe are thrown away so that they
        // do not count in the next round.
        frontend.reset();
        take();
    }
}

TEST_F(TerminalFrontendTest, AttributesBecomeColoursBlinkAndMonochromeLooks) {
    struct Case {
        uint8_t attr;
        bool monochrome;
        bool blinkEnabled;
        int fg, bg;
        bool underline, blink;
        bool blank;  // the glyph is not shown
    };
    // 0xC1 shows both meanings of the top bit: with blink enabled it is colour 4 on the
    // background, 41, and blinking; with blink disabled the background is colour 12, which gives
    // 101 and no blinking.
    const Case cases[] = {
        // Colour: PC order to ANSI order, bright foregrounds, blink or bright backgrounds.
        {0x07, false, true, 37, 40, false, false, false},
        {0x1F, false, true, 97, 44, false, false, false},
        {0x42, false, true, 32, 41, false, false, false},
        {0x36, false, true, 33, 46, false, false, false},
        {0x58, false, true, 90, 45, false, false, false},
        {0xC1, false, true, 34, 41, false, true, false},
        {0xC1, false, false, 34, 101, false, false, false},
        // Monochrome: underline, bright, invisible, reverse, the rest normal.
        {0x01, true, true, 37, 40, true, false, false},
        {0x09, true, true, 97, 40, true, false, false},
        {0x0F, true, true, 97, 40, false, false, false},
        {0x00, true, true, 30, 40, false, false, true},
        {0x88, true, true, 30, 40, false, false, true},
        {0x70, true, true, 30, 47, false, false, false},
        {0x78, true, true, 90, 47, false, false, false},
        {0xF0, true, true, 30, 47, false, true, false},
        {0x17, true, true, 37, 40, false, false, false},
        {0x87, true, true, 37, 40, false, true, false},
    };
    start();
    for (const Case& c : cases) {
        // A new screen for each case puts the other cells back to 0x07, and the video mode flags
        // are set before anything is drawn.
        Screen s;
        s.view.monochrome = c.monochrome;
        s.view.blinkEnabled = c.blinkEnabled;
        s.put(2, 2, "A", c.attr);
        show(s);
        const auto& cell = model.at(2, 2);
        SCOPED_TRACE(testing::Message() << "attr " << std::hex << int(c.attr) << " mono "
                                        << c.monochrome << " blink " << c.blinkEnabled);
        EXPECT_EQ(cell.fg, c.fg);
        EXPECT_EQ(cell.bg, c.bg);
        EXPECT_EQ(cell.underline, c.underline);
        EXPECT_EQ(cell.blink, c.blink);
        // A blank case expects a space in the cell, not an 'A' in the background's colour.
        EXPECT_EQ(cell.ch, c.blank ? U' ' : U'A');
    }
}

TEST_F(TerminalFrontendTest, CursorShapeFollowsTheScanLines) {
    struct Case {
        bool visible;
        int start, end, height;
        bool shown;
        int style;
    };
    // Style 1 is the blinking block and 3 the blinking underline. Lines count inclusively: 4..7 of
    // 8 is four lines, exactly half, and stays an underline, while 3..7 is five lines and becomes
    // a block.
    const Case cases[] = {
        {true, 6, 7, 8, true, 3},     // colour underline
        {true, 0, 7, 8, true, 1},     // colour block
        {true, 11, 12, 14, true, 3},  // monochrome underline
        {true, 0, 12, 14, true, 1},   // monochrome block
        {true, 4, 7, 8, true, 3},     // half the cell is not more than half
        {true, 3, 7, 8, true, 1},     {false, 6, 7, 8, false, 0},  // hidden by the program
        {true, 15, 15, 8, false, 0},                               // 0F0Fh: below the cell
        {true, 0x20, 7, 8, false, 0},  // the hide bit of the start register
    };
    start();
    for (const Case& c : cases) {
        Screen s;
        s.view.cursorVisible = c.visible;
        s.view.cursorStart = c.start;
        s.view.cursorEnd = c.end;
        s.view.cellHeight = c.height;
        s.view.cursorRow = 7;
        s.view.cursorColumn = 9;
        show(s);
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end << " of " << c.height);
        EXPECT_EQ(model.cursorVisible, c.shown);
        // Style and position are checked only for a cursor that shows; for a hidden one they are
        // left open.
        if (c.shown) {
            EXPECT_EQ(model.cursorStyle, c.style);
            EXPECT_EQ(model.cursorRow, 7);
            EXPECT_EQ(model.cursorColumn, 9);
        }
    }
}

TEST_F(TerminalFrontendTest, BlankAndGraphicsScreensShowNoTextAndNoCursor) {
    start();
    Screen s;
    s.put(0, 0, "text");
    show(s);
    // A blank view carries no cells, so the text drawn before must be erased, not merely left
    // without updates.
    VideoView blank;
    blank.kind = VideoView::Kind::blank;
    frontend->present(blank);
    model.feed(take());
    EXPECT_EQ(model.rowText(0), std::string(80, ' '));
    EXPECT_EQ(model.at(0, 0).bg, 40);
    EXPECT_FALSE(model.cursorVisible);

    // A page without text: its last row says what it is, and no cursor shows.
    std::vector<uint8_t> page(640u * 200u, 0);
    VideoView graphics;
    graphics.kind = VideoView::Kind::graphics;
    graphics.pixels = page.data();
    graphics.width = 640;
    graphics.height = 200;
    frontend->present(graphics);
    model.feed(take());
    EXPECT_NE(model.rowText(24).find("graphics 640x200"), std::string::npos);
    EXPECT_FALSE(model.cursorVisible);
}

// A graphics page for the frontend: 128x96 fits 80x24 cells exactly, one pixel a Braille dot
// (128x96 dots at 4:3, 8 cells in from the left).
struct GraphicsPage {
    std::vector<uint8_t> pixels;
    VideoView view;
    GraphicsPage(int width = 128, int height = 96) {
        // One byte holds one pixel's PC colour number. A Braille cell has 2x4 dots, so 128x96
        // pixels need 64x24 cells; the 16 columns left over on 80 make the margin of 8 on each
        // side and leave the last row free for the description.
        pixels.assign(static_cast<std::size_t>(width * height), 0);
        view.kind = VideoView::Kind::graphics;
        view.card = VideoView::Card::ega;
        view.pixels = pixels.data();
        view.width = width;
        view.height = height;
    }
    void set(int x, int y, uint8_t v) { pixels[static_cast<std::size_t>(y * view.width + x)] = v; }
};

// The sixel images in the frontend's bytes, each with the cell it was drawn at (from the
// cursor move before it), and the bytes without them.
struct Sixels {
    struct Image {
        int row = -1, column = -1;
        std::string dcs;
    };
    std::vector<Image> images;
    std::string rest;
    explicit Sixels(const std::string& bytes) {
        int row = -1, column = -1;
        for (std::size_t i = 0; i < bytes.size();) {
            if (bytes.compare(i, 2, "\033P") == 0) {
                const std::size_t end = bytes.find("\033\\", i);
                images.push_back({row, column, bytes.substr(i, end + 2 - i)});
                i = end + 2;
                continue;
            }
            if (bytes.compare(i, 2, "\033[") == 0) {
                std::size_t j = i + 2;
                while (j < bytes.size() &&
                       (std::isdigit(static_cast<unsigned char>(bytes[j])) || bytes[j] == ';'))
                    ++j;
                if (j < bytes.size() && bytes[j] == 'H') {
                    const std::string p = bytes.substr(i + 2, j - i - 2);
                    // Numbers count from 1 and missing ones mean the first row or column: "5;9"
                    // becomes row 4, column 8. Only moves ending in 'H' are followed.
                    row = p.empty() ? 0 : std::stoi(p) - 1;
                    const std::size_t semi = p.find(';');
                    column = semi == std::string::npos ? 0 : std::stoi(p.substr(semi + 1)) - 1;
                }
            }
            // The cursor moves are copied too, since the scan above uses its own index and leaves
            // i alone. The remaining bytes can therefore be fed to the model as they are.
            rest += bytes[i++];
        }
    }
};

// Reads the sixel strip's pixels that are set in the colour nearest to PC colour `colour`.
std::map<std::pair<int, int>, bool> sixelInk(const std::string& dcs, int colour) {
    std::map<std::pair<int, int>, bool> ink;
    std::map<int, int> paletteColour;
    // The first 'q' ends the introducer; the image data follow it.
    std::size_t i = dcs.find('q') + 1;
    int pen = -1, x = 0, band = 0;
    auto number = [&] {
        int n = 0;
        while (i < dcs.size() && std::isdigit(static_cast<unsigned char>(dcs[i])))
            n = n * 10 + (dcs[i++] - '0');
        return n;
    };
    while (i < dcs.size() && dcs[i] != '\033') {
        const char c = dcs[i];
        if (c == '"') {
            // Four raster numbers follow the quote. They are read only to get past them: each step
            // skips the quote or a semicolon and then the digits.
            for (int k = 0; k < 4; ++k) {
                ++i;
                number();
            }
        } else if (c == '#') {
            ++i;
            const int n = number();
            // A '#' with a number alone selects a colour; with a semicolon it defines one first,
            // as a colour space followed by three percentages. Both forms leave that colour
            // selected.
            if (dcs[i] == ';') {
                int v[4];
                for (int& k : v) {
                    ++i;
                    k = number();
                }
                // Percentages are too coarse to give back the exact colour, 67 becoming 170 for
                // example, so the result is matched to the nearest PC colour.
                auto b = [](int p) { return static_cast<uint8_t>(p * 255 / 100); };
                paletteColour[n] = nearestPcColour(Rgb{b(v[1]), b(v[2]), b(v[3])});
            }
            pen = paletteColour[n];
        } else if (c == '$') {
            // Back to the left edge of the same band, where the next colour is laid over the
            // pixels already drawn; '-' also moves six rows down.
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
            // Each data character less 63 is a column of six pixels with bit 0 at the top: '@'
            // sets just the top one and '~' all six. A run repeats the column, and x advances for
            // other colours too, or the columns after them would shift.
            const int bits = dcs[i++] - 63;
            for (int k = 0; k < run; ++k, ++x)
                for (int b = 0; b < 6; ++b)
                    if ((bits & (1 << b)) && pen == colour) ink[{x, band + b}] = true;
        }
    }
    return ink;
}

TEST_F(TerminalFrontendTest, GraphicsPageInBrailleDrawsAgainOnlyWhatChanged) {
    TerminalFrontend::Options options;
    options.sixel = false;
    start(options);
    model.feed(take());
    GraphicsPage page;
    for (int x = 0; x < 128; ++x) page.set(x, 0, 12);
    frontend->present(page.view);
    std::string bytes = take();
    EXPECT_EQ(bytes.find("\033[c"), std::string::npos);  // told, not asked
    model.feed(bytes);
    // The row of pixels at y = 0 sets the top dots of both columns in each cell, dots 1 and 4:
    // 0x2800 + 0x01 + 0x08 = 0x2809. 64 such cells stand between margins of 8.
    EXPECT_EQ(
        model.rowText(0), std::string(8, ' ') + [] {
            std::string s;
            for (int i = 0; i < 64; ++i) appendUtf8(s, 0x2809);
            return s;
        }() + std::string(8, ' '));
    EXPECT_EQ(model.at(0, 8).fg, 91);  // bright red
    EXPECT_NE(model.rowText(24).find("graphics 128x96"), std::string::npos);

    page.set(0, 5, 10);  // dot 2 of the cell below, in bright green
    frontend->present(page.view);
    bytes = take();
    model.feed(bytes);
    std::string dot;
    // Pixel 0,5 lies in cell row 5 / 4 = 1, on its second line of dots. That is dot 2 with value
    // 0x02, hence 0x2802.
    appendUtf8(dot, 0x2802);
    EXPECT_EQ(model.rowText(1).substr(8, dot.size()), dot);
    EXPECT_EQ(model.at(1, 8).fg, 92);
    std::string line;
    appendUtf8(line, 0x2809);
    EXPECT_EQ(bytes.find(line), std::string::npos) << "the unchanged line was drawn again";
    EXPECT_LT(bytes.size(), 40u);

    frontend->present(page.view);
    EXPECT_EQ(take(), "");  // nothing changed, nothing drawn
}

TEST_F(TerminalFrontendTest, GraphicsPageAsSixelStripsDrawsAgainOnlyTheStripThatChanged) {
    // 80x25 cells of 8x16 pixels: the page fills 512x384 pixels, 8 cells in, one strip per
    // row of cells, each page pixel 4x4 of the image's.
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ws.ws_xpixel = 640;
    ws.ws_ypixel = 400;
    ::ioctl(master_, TIOCSWINSZ, &ws);
    TerminalFrontend::Options options;
    options.sixel = true;
    start(options);
    // The start sequences are dropped here, so that what follows holds only the output of
    // present().
    take();
    GraphicsPage page;
    for (int x = 0; x < 128; ++x) page.set(x, 0, 12);
    page.set(127, 95, 15);
    frontend->present(page.view);
    Sixels first(take());
    ASSERT_EQ(first.images.size(), 24u);
    for (int r = 0; r < 24; ++r) {
        EXPECT_EQ(first.images[r].row, r);
        EXPECT_EQ(first.images[r].column, 8);
    }
    EXPECT_TRUE(frontend->sixelImages());
    auto red = sixelInk(first.images[0].dcs, 12);
    // The decoded map holds only pixels that are set, and looking up another one gives false. The
    // extra parentheses keep the macro from splitting its argument at the comma inside the braces.
    EXPECT_TRUE((red[{0, 0}]));
    EXPECT_TRUE((red[{511, 3}]));
    EXPECT_FALSE((red[{0, 4}]));
    auto white = sixelInk(first.images[23].dcs, 15);
    // Page pixel 127,95 covers image columns 508 to 511 and rows 380 to 383. The last strip starts
    // at row 23 * 16 = 368, so within it these are rows 12 to 15.
    EXPECT_TRUE((white[{508, 15}]));
    EXPECT_FALSE((white[{507, 15}]));
    model.feed(first.rest);
    EXPECT_NE(model.rowText(24).find("graphics 128x96"), std::string::npos);

    page.set(10, 50, 12);  // image rows 200..203: the strip of cell row 12
    frontend->present(page.view);
    Sixels second(take());
    ASSERT_EQ(second.images.size(), 1u);
    EXPECT_EQ(second.images[0].row, 12);
    EXPECT_EQ(second.images[0].column, 8);
    auto changed = sixelInk(second.images[0].dcs, 12);
    // Page pixel 10,50 covers image columns 40 to 43 and, from the strip's first row 12 * 16 =
    // 192, strip rows 8 to 11. Column 44 is the first one outside.
    EXPECT_TRUE((changed[{40, 8}]));
    EXPECT_TRUE((changed[{43, 11}]));
    EXPECT_FALSE((changed[{44, 8}]));
}

TEST_F(TerminalFrontendTest, AsksTheTerminalForSixelAndKeepsItsAnswerOutOfTheKeys) {
    struct Case {
        std::string answer;  // what the terminal sends, keys around it
        bool sixel;
    };
    // In the answer to the device attributes request, a 4 in the list announces sixel. The second
    // answer lacks it, so Braille has to stay.
    const Case cases[] = {
        {"a\033[?63;1;2;4;6cb", true},
        {"a\033[?62;1;6cb", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.substr(1));
        // Each case needs a new terminal that has not been asked yet, so the fixture is taken down
        // and set up by hand. The pairs still match: the set-up made last is closed by the test's
        // own tear-down.
        TearDown();
        SetUp();
        start();
        take();
        GraphicsPage page;
        page.set(0, 0, 15);
        frontend->present(page.view);
        const std::string asked = take();
        EXPECT_NE(asked.find("\033[c"), std::string::npos);
        EXPECT_EQ(Sixels(asked).images.size(), 0u);  // Braille until it answers
        EXPECT_FALSE(frontend->sixelImages());
        // The answer comes in two reads, split inside it.
        const std::size_t half = c.answer.size() / 2;
        std::vector<KeyStroke> keys;
        for (const std::string& part : {c.answer.substr(0, half), c.answer.substr(half)}) {
            ASSERT_EQ(::write(master_, part.data(), part.size()),
                      static_cast<ssize_t>(part.size()));
            std::vector<pollfd> fds;
            frontend->addPollFds(fds);
            ASSERT_GT(::poll(fds.data(), fds.size(), 5000), 0);
            frontend->handlePoll(fds.data(), fds.size());
            while (auto k = frontend->nextKey()) keys.push_back(*k);
        }
        // Past the escape time-out a half-read sequence would be let go as keys. Exactly two keys
        // after this therefore means the whole answer was taken out of the input.
        clock += KeyDecoder::kEscapeTimeoutMicros;
        std::vector<pollfd> none;
        frontend->addPollFds(none);
        frontend->handlePoll(none.data(), 0);
        while (auto k = frontend->nextKey()) keys.push_back(*k);
        ASSERT_EQ(keys.size(), 2u);
        // A key code is the scan code in the high byte and the character in the low one: 1E and 61
        // for 'a', 30 and 62 for 'b'.
        EXPECT_EQ(keys[0].code, 0x1E61);
        EXPECT_EQ(keys[1].code, 0x3062);
        EXPECT_EQ(frontend->sixelImages(), c.sixel);
        // The page is not presented again, so images found here show that a positive answer alone
        // has the current page redrawn as sixel.
        EXPECT_EQ(Sixels(take()).images.empty(), !c.sixel);
    }
}

TEST_F(TerminalFrontendTest, ATerminalThatNeverAnswersGetsBrailleAndItsKeysStillCome) {
    start();
    take();
    GraphicsPage page;
    frontend->present(page.view);
    take();
    ASSERT_EQ(::write(master_, "\033", 1), 1);  // Esc pressed while the answer is awaited
    std::vector<pollfd> fds;
    frontend->addPollFds(fds);
    ASSERT_GT(::poll(fds.data(), fds.size(), 5000), 0);
    frontend->handlePoll(fds.data(), fds.size());
    // The escape byte could be the beginning of the answer, so no key may come out yet.
    EXPECT_FALSE(frontend->nextKey());
    EXPECT_LE(frontend->pollTimeoutMillis(), 1000);
    // Two waits have to pass: first the one for the terminal's answer, then the usual one that
    // tells a lone Esc from a sequence. The poll handler runs after each step with no events, on
    // time alone.
    clock += TerminalFrontend::kDaWaitMicros;
    fds.clear();
    frontend->addPollFds(fds);
    frontend->handlePoll(fds.data(), 0);
    clock += KeyDecoder::kEscapeTimeoutMicros;
    frontend->handlePoll(fds.data(), 0);
    auto k = frontend->nextKey();
    ASSERT_TRUE(k);
    EXPECT_EQ(k->code, 0x011B);
    EXPECT_FALSE(frontend->sixelImages());
}

TEST_F(TerminalFrontendTest, AltF12WritesAPictureAndSaysWhereOnTheMessageRow) {
    test::TempDrive dir("frontend");
    TerminalFrontend::Options options;
    options.pictureDirectory = dir.path();
    start(options);
    Screen s;
    s.put(0, 0, "hello");
    s.put(24, 0, "ON LINE", 0x70);
    show(s);
    // F12 is number 24 and the modifier 3 means Alt. The array's closing zero byte is left out
    // when it is written.
    const char altF12[] = "\033[24;3~";
    ASSERT_EQ(::write(master_, altF12, sizeof altF12 - 1), static_cast<ssize_t>(sizeof altF12 - 1));
    std::vector<pollfd> fds;
    frontend->addPollFds(fds);
    ASSERT_GT(::poll(fds.data(), fds.size(), 5000), 0);
    frontend->handlePoll(fds.data(), fds.size());
    EXPECT_FALSE(frontend->nextKey());  // the key is the frontend's, not the program's
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    EXPECT_TRUE(name.starts_with("orvex-") && name.ends_with(".png")) << name;
    EXPECT_GT(std::filesystem::file_size(files[0]), 100u);
    model.feed(take());
    // Searching backwards from position 0 can match only at the start, so this checks a prefix.
    // The row has 80 cells and the words before the path take 17, which leaves 63 for the path.
    EXPECT_EQ(model.rowText(24).rfind("Picture written: " + files[0].string(), 0), 0u)
        << model.rowText(24);
    EXPECT_EQ(model.at(24, 0).bg, 47);
    EXPECT_EQ(model.rowText(0).substr(0, 5), "hello");

    // A second picture in the same second gets a name of its own.
    frontend->takePicture();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              2);

    // Both pictures were taken at the same clock value, so one step ends the message of the second
    // as well. The row then shows the program's text again without a new present().
    clock += TerminalFrontend::kMessageMicros;
    fds.clear();
    frontend->addPollFds(fds);
    frontend->handlePoll(fds.data(), 0);
    model.feed(take());
    EXPECT_EQ(model.rowText(24).substr(0, 8), "ON LINE ");

    // A directory that cannot be written: the message says so.
    std::filesystem::remove_all(dir.path());
    // The failure is reported in the returned text and on the message row, and no exception leaves
    // the call.
    const std::string said = frontend->takePicture();
    EXPECT_EQ(said.rfind("No picture: " + dir.path().string(), 0), 0u) << said;
    model.feed(take());
    EXPECT_EQ(model.rowText(24).rfind("No picture: ", 0), 0u);
}

TEST_F(TerminalFrontendTest, TooSmallTerminalShowsAMessageUntilItGrows) {
    resizeTo(20, 70);
    start();
    Screen s;
    s.put(0, 0, "status");
    // The model must have the terminal's size: it drops characters outside its cells and stops the
    // cursor in its own last column.
    model = TerminalModel(20, 70);
    show(s);
    std::string all;
    // The rows are joined so that the check does not depend on which row the message is placed in.
    for (int r = 0; r < 20; ++r) all += model.rowText(r);
    // Sizes in the message read columns by rows, the reverse of the argument order of resizeTo()
    // and the model.
    EXPECT_NE(all.find("ORVEX needs a terminal of at least 80x25 (this one is 70x20)"),
              std::string::npos);
    EXPECT_EQ(all.find("status"), std::string::npos);
    EXPECT_FALSE(model.cursorVisible);

    // A 132-column screen asks for 132 columns, even on an 80x25 terminal.
    resizeTo(25, 100);
    frontend->onResize();
    Screen wide(132);
    model = TerminalModel(25, 100);
    show(wide);
    all.clear();
    for (int r = 0; r < 25; ++r) all += model.rowText(r);
    EXPECT_NE(all.find("at least 132x25 (this one is 100x25)"), std::string::npos);

    resizeTo(25, 80);
    frontend->onResize();
    // The new model starts blank, so the text can appear in it only if the whole screen is drawn
    // after the resize, though the same screen was shown before.
    model = TerminalModel(25, 80);
    show(s);
    EXPECT_EQ(model.rowText(0).substr(0, 6), "status");
}

TEST_F(TerminalFrontendTest, ResizeAndRedrawDrawEverythingAgain) {
    start();
    Screen s;
    s.put(3, 3, "keep");
    show(s);
    // No screen is passed in: redraw() repeats the one presented last. Feeding a blank model
    // proves that nothing relies on what the terminal showed before.
    frontend->redraw();
    TerminalModel fresh(25, 80);
    std::string bytes = take();
    fresh.feed(bytes);
    EXPECT_NE(bytes.find("\033[2J"), std::string::npos);
    EXPECT_EQ(fresh.rowText(3).substr(3, 4), "keep");
}

TEST_F(TerminalFrontendTest, RestoreGivesTheTerminalBackOnce) {
    start();
    Screen s;
    show(s);
    frontend->restore();
    model.feed(take());
    termios t{};
    ::tcgetattr(slave_, &t);
    EXPECT_EQ(t.c_lflag, before_.c_lflag);
    EXPECT_EQ(t.c_iflag, before_.c_iflag);
    EXPECT_EQ(t.c_oflag, before_.c_oflag);
    EXPECT_FALSE(model.altScreen);
    EXPECT_TRUE(model.cursorVisible);
    EXPECT_TRUE(model.autoWrap);
    EXPECT_FALSE(model.keypadApplication);
    // Style 0 hands the cursor's shape back to the terminal's default.
    EXPECT_EQ(model.cursorStyle, 0);

    // After the first restore() the terminal belongs to others, so neither a second call nor a
    // late frame may write a byte.
    frontend->restore();
    s.put(0, 0, "late");
    frontend->present(s.view);
    EXPECT_EQ(take(), "");
}

TEST_F(TerminalFrontendTest, EmergencyRestoreWritesTheRestoreSequence) {
    start();
    take();
    // Called on the class and not on an object, so it works from what the live frontend has
    // registered. It must put back the terminal modes as well as send the screen sequences.
    TerminalFrontend::emergencyRestore();
    model.feed(take());
    termios t{};
    ::tcgetattr(slave_, &t);
    EXPECT_EQ(t.c_lflag, before_.c_lflag);
    EXPECT_FALSE(model.altScreen);
    EXPECT_TRUE(model.cursorVisible);
    // Disarmed once used, and by a normal restore.
    TerminalFrontend::emergencyRestore();
    EXPECT_EQ(take(), "");
}

TEST_F(TerminalFrontendTest, SuspendAndResumeRedrawTheScreen) {
    start();
    Screen s;
    s.put(1, 1, "before");
    show(s);
    frontend->suspend();
    model.feed(take());
    EXPECT_FALSE(model.altScreen);
    s.put(1, 1, "during");
    frontend->present(s.view);
    EXPECT_EQ(take(), "");  // nothing drawn while a child program has the terminal
    // The frame presented during the pause was not written but must not be lost: it appears now
    // without another present().
    frontend->resume();
    model.feed(take());
    EXPECT_TRUE(model.altScreen);
    EXPECT_EQ(model.rowText(1).substr(1, 6), "during");
}

// Continued after a stop it did not see coming, with a shell's modes and words on the
// terminal: the modes are taken back, everything is drawn again, and the terminal is given
// back at the end in the modes it had before the program started.
TEST_F(TerminalFrontendTest, ContinuedAfterAStopTheModesAndTheWholeScreenAreTakenBack) {
    start();
    Screen s;
    s.put(2, 0, "$ echo xyz");
    show(s);
    ::tcsetattr(slave_, TCSANOW, &before_);
    // The shell's words go to the model only, and the frontend never hears of them. A comparison
    // with its last frame would find nothing to draw and leave them standing, so the check of all
    // cells needs a full redraw.
    model.feed("\033[4;1H[1]+  Stopped\r\n$ fg");

    frontend->onContinue();
    model.feed(take());
    termios t{};
    ::tcgetattr(slave_, &t);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    expectSameAs(model, s);
    EXPECT_TRUE(model.altScreen);
    EXPECT_TRUE(model.keypadApplication);

    frontend->restore();
    ::tcgetattr(slave_, &t);
    EXPECT_EQ(t.c_lflag, before_.c_lflag);
    EXPECT_EQ(t.c_iflag, before_.c_iflag);
}

TEST_F(TerminalFrontendTest, BackedUpOutputIsFinishedFromPollAndFramesMerge) {
    // A pipe of one page makes the output back up quickly; the request to change its size is
    // specific to Linux.
    ASSERT_GT(::fcntl(writeEnd_, F_SETPIPE_SZ, 4096), 0);
    start();
    model.feed(take());
    Screen s(80, 0x1F);
    // The shade characters take three bytes each in UTF-8, so 2000 cells come to at least 6000
    // bytes before any colours or cursor moves, against 4096 in the pipe.
    for (int r = 0; r < 25; ++r) s.put(r, 0, std::string(80, static_cast<char>(0xB0 + r % 3)));
    frontend->present(s.view);  // far more than the pipe holds
    EXPECT_TRUE(frontend->outputPending());
    Screen latest(80, 0x2E);
    latest.put(0, 0, "latest");
    frontend->present(latest.view);  // arrives while the first one is still being written

    // Each round empties the pipe and then reports the output as writable by hand, since there is
    // room now. The limit on the rounds makes a frontend that never finishes fail the test instead
    // of hanging it.
    for (int rounds = 0; frontend->outputPending() && rounds < 1000; ++rounds) {
        model.feed(take());
        std::vector<pollfd> fds;
        frontend->addPollFds(fds);
        ASSERT_FALSE(fds.empty());
        // The entry for pending output is the last one added, after that for the input.
        EXPECT_EQ(fds.back().events, POLLOUT);
        fds.back().revents = POLLOUT;
        frontend->handlePoll(fds.data(), fds.size());
    }
    model.feed(take());
    EXPECT_FALSE(frontend->outputPending());
    EXPECT_EQ(model.rowText(0).substr(0, 7), "latest ");
    // The last cell must carry the second frame's attribute 0x2E: background 2 gives 42 and
    // foreground 14 gives 93. The first frame's 0x1F would give 44 and 97.
    EXPECT_EQ(model.at(24, 79).bg, 42);
    EXPECT_EQ(model.at(24, 79).fg, 93);
}

TEST_F(TerminalFrontendTest, SpeakerRingsTheBellAtMostEveryTenthOfASecond) {
    start();
    take();
    struct Step {
        uint64_t at;
        uint32_t hz;
    };
    // Times are microseconds from the start. The tones at 0, 130'000 and 400'000 ring; the one at
    // 20'000 comes less than 100'000 after the first, and the 22'000 Hz one makes no sound, which
    // leaves three bells.
    const Step steps[] = {
        {0, 440},     {10'000, 0},       {20'000, 440},  // too soon after the first
        {30'000, 0},  {130'000, 880},                    // rings again
        {140'000, 0}, {250'000, 22'000},                 // the key click is silent
        {260'000, 0}, {400'000, 100},                    // the toggle tone rings
        {500'000, 0},
    };
    for (const Step& st : steps) {
        clock = 1'000'000 + st.at;
        frontend->speaker(st.hz);
    }
    model.feed(take());
    EXPECT_EQ(model.bells, 3);
}

TEST_F(TerminalFrontendTest, KeysTypedOnTheTerminalBecomeKeystrokes) {
    start();
    // Cursor up, the letter 'a' and F12, in one write.
    const char typed[] = "\x1b[Aa\x1b[24~";
    ASSERT_EQ(::write(master_, typed, sizeof typed - 1), static_cast<ssize_t>(sizeof typed - 1));
    std::vector<KeyStroke> keys;
    // The terminal may hand over the bytes in several reads, so polling goes on until both keys
    // are there, with a limit on the rounds.
    for (int rounds = 0; keys.size() < 2 && rounds < 100; ++rounds) {
        std::vector<pollfd> fds;
        frontend->addPollFds(fds);
        // With no output waiting, the input is the only descriptor to watch.
        ASSERT_EQ(fds.size(), 1u);
        ASSERT_GT(::poll(fds.data(), fds.size(), 5000), 0);  // waits for the pty, not a timer
        frontend->handlePoll(fds.data(), fds.size());
        while (auto k = frontend->nextKey()) keys.push_back(*k);
    }
    ASSERT_EQ(keys.size(), 2u);
    // Cursor up has scan code 48 and no character, so its low byte is 0.
    EXPECT_EQ(keys[0].code, 0x4800);
    EXPECT_EQ(keys[1].code, 0x1E61);
    // F12 gives no keystroke; it shows up as the scroll lock state instead.
    EXPECT_EQ(frontend->shiftState(), shift::scrollLock);
}

TEST_F(TerminalFrontendTest, LoneEscIsAKeyAfterTheTimeOut) {
    start();
    ASSERT_EQ(::write(master_, "\x1b", 1), 1);
    std::vector<pollfd> fds;
    frontend->addPollFds(fds);
    ASSERT_GT(::poll(fds.data(), fds.size(), 5000), 0);
    frontend->handlePoll(fds.data(), fds.size());
    EXPECT_FALSE(frontend->nextKey().has_value());
    // While an Esc is held back the caller's poll() must wake by itself, or the key would wait for
    // the next byte typed.
    EXPECT_EQ(frontend->pollTimeoutMillis(), 50);

    clock += KeyDecoder::kEscapeTimeoutMicros;
    fds.clear();
    frontend->addPollFds(fds);
    frontend->handlePoll(fds.data(), fds.size());  // poll() timed out: no events
    auto k = frontend->nextKey();
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(k->code, 0x011B);
    // With nothing held back there is no deadline left, and -1 lets poll() wait without limit.
    EXPECT_EQ(frontend->pollTimeoutMillis(), -1);
}

TEST(TerminalFrontend, RefusesSomethingThatIsNotATerminal) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // The constructor throws, so no frontend exists to be destroyed, and the test closes both ends
    // of the pipe itself.
    EXPECT_THROW(TerminalFrontend(p[0], p[1]), std::runtime_error);
    ::close(p[0]);
    ::close(p[1]);
}

}  // namespace
}  // namespace orvex::host
