#include "host/frontend_terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "host/cp437.h"
#include "host/picture.h"
#include "host/terminal_graphics.h"

namespace orvex::host {

namespace {

// CAN first: it ends any escape sequence a frame cut short left open in the terminal.
constexpr char kRestoreSequence[] =
    "\x18\033[0m\033[r\033[?25h\033[0 q\033[?7h\033[?1036r\033[?1039r\033>\033[?1049l";

constexpr char kTakeOverSequence[] =
    "\033[?1049h\033[?25l\033[?7l\033[?2004l\033[?1036s\033[?1036h\033[?1039s\033[?1039h";

// The same modes again, on a terminal that others used while the process was stopped. CAN
// ends a sequence the stop cut short; leaving the alternate screen first keeps the cursor it
// saved (xterm saves it again on every 1049h), and entering it again clears whatever was
// drawn there. The modes saved at the take-over stay saved: saving them again would save
// ours.
constexpr char kRetakeSequence[] =
    "\x18\033[?1049l\033[?1049h\033[?25l\033[?7l\033[?2004l\033[?1036h\033[?1039h";

constexpr uint64_t kBellIntervalMicros = 100'000;

// The one datum a signal handler can reach: the terminal to give back and how. Set while a
// frontend has the terminal, cleared when it gives it back.
struct EmergencyRestore {
    volatile sig_atomic_t armed = 0;
    int outFd = -1;
    int ttyFd = -1;
    termios saved{};
};
constinit EmergencyRestore gEmergency{};

// PC colour order (black blue green cyan red magenta brown grey) to ANSI order.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void appendNumber(std::string& out, int n) {
    out += std::to_string(n);
}

void writeAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

// A descriptor of its own for the terminal behind fd, non-blocking; -1 when it cannot open.
int openOwn(int fd, int flags) {
    char name[256];
    if (::ttyname_r(fd, name, sizeof name) != 0) return -1;
    return ::open(name, flags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

TerminalFrontend::TerminalFrontend(int inFd, int outFd, Options options)
    : inFd_(inFd),
      outFd_(outFd),
      options_(std::move(options)),
      decoder_(options_.flavour ? *options_.flavour
                                : KeyDecoder::flavourForTerm(std::getenv("TERM"))) {
    if (::tcgetattr(inFd_, &saved_) != 0) {
        throw std::runtime_error(std::string("the terminal frontend needs a terminal: ") +
                                 std::strerror(errno));
    }
    readFd_ = openOwn(inFd_, O_RDONLY);
    writeFd_ = openOwn(outFd_, O_WRONLY);
    if (readFd_ < 0) readFd_ = inFd_;  // read only after POLLIN: a read then never blocks
    if (writeFd_ < 0) writeFd_ = outFd_;
    want_.assign(static_cast<std::size_t>(wantRows_ * wantColumns_), Cell{});
    takeOver();
}

TerminalFrontend::~TerminalFrontend() {
    restore();
}

uint64_t TerminalFrontend::now() const {
    if (options_.clock) return options_.clock();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

termios TerminalFrontend::rawModes() const {
    termios raw = saved_;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

void TerminalFrontend::takeOver() {
    const termios raw = rawModes();
    gEmergency.armed = 0;
    gEmergency.outFd = outFd_;
    gEmergency.ttyFd = inFd_;
    gEmergency.saved = saved_;
    gEmergency.armed = 1;
    ::tcsetattr(inFd_, TCSANOW, &raw);

    active_ = true;
    out_.clear();
    out_ += kTakeOverSequence;
    if (options_.applicationKeypad) out_ += "\033=";
    shownValid_ = false;
    shownCursor_ = Cursor{};
    penValid_ = false;
    measure();
    render();
}

void TerminalFrontend::giveBack() {
    if (!active_) return;
    active_ = false;
    // What a frame left unwritten is dropped: the screen it was for goes away.
    out_.clear();
    dirty_ = false;
    writeAll(outFd_, kRestoreSequence, sizeof kRestoreSequence - 1);
    ::tcsetattr(inFd_, TCSADRAIN, &saved_);
    gEmergency.armed = 0;
}

void TerminalFrontend::restore() {
    if (restored_) return;
    giveBack();
    restored_ = true;
    if (const char* stats = std::getenv("ORVEX_STATS"); stats && *stats) {
        if (FILE* f = std::fopen(stats, "w")) {
            std::fprintf(f, "frames %llu\n", static_cast<unsigned long long>(framesDrawn_));
            std::fclose(f);
        }
    }
    if (readFd_ != inFd_) ::close(readFd_);
    if (writeFd_ != outFd_) ::close(writeFd_);
    readFd_ = inFd_;
    writeFd_ = outFd_;
}

void TerminalFrontend::suspend() {
    giveBack();
}

void TerminalFrontend::resume() {
    if (restored_ || active_) return;
    takeOver();
}

void TerminalFrontend::onContinue() {
    if (!active_ || outputBroken_) return;
    // First the modes: continued in the background, this stops the process again (SIGTTOU)
    // until the shell brings it to the foreground, before anything is drawn.
    const termios raw = rawModes();
    ::tcsetattr(inFd_, TCSANOW, &raw);
    // What was queued before the stop was for a screen that is gone.
    out_.clear();
    out_ += kRetakeSequence;
    if (options_.applicationKeypad) out_ += "\033=";
    shownValid_ = false;
    shownCursor_ = Cursor{};
    penValid_ = false;
    penRow_ = penColumn_ = -1;
    measure();
    render();
}

void TerminalFrontend::emergencyRestore() {
    if (!gEmergency.armed) return;
    gEmergency.armed = 0;
    const char* p = kRestoreSequence;
    std::size_t n = sizeof kRestoreSequence - 1;
    while (n > 0) {
        ssize_t w = ::write(gEmergency.outFd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            break;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    ::tcsetattr(gEmergency.ttyFd, TCSANOW, &gEmergency.saved);
}

void TerminalFrontend::measure() {
    winsize ws{};
    if (::ioctl(outFd_, TIOCGWINSZ, &ws) == 0 || ::ioctl(inFd_, TIOCGWINSZ, &ws) == 0) {
        termRows_ = ws.ws_row;
        termColumns_ = ws.ws_col;
        termPixelWidth_ = ws.ws_xpixel;
        termPixelHeight_ = ws.ws_ypixel;
    } else {
        termRows_ = termColumns_ = 0;
        termPixelWidth_ = termPixelHeight_ = 0;
    }
}

void TerminalFrontend::onResize() {
    measure();
    shownValid_ = false;
    stripHash_.clear();
    if (haveView_) buildFrame(view_);
    render();
}

void TerminalFrontend::redraw() {
    shownValid_ = false;
    render();
}

// ---- building the frame ---------------------------------------------------------------

void TerminalFrontend::buildFrame(const VideoView& view) {
    const bool graphics = view.kind == VideoView::Kind::graphics && view.pixels != nullptr;
    if (graphics != graphicsShown_) {
        // Between a page and text everything is drawn anew (a sixel image is no cells).
        graphicsShown_ = graphics;
        shownValid_ = false;
        stripHash_.clear();
    }
    if (graphics) {
        buildGraphics(view);
        overlayMessage();
        return;
    }
    const bool text = view.kind == VideoView::Kind::text && view.cells != nullptr;
    wantRows_ = text ? view.rows : 25;
    wantColumns_ = text ? view.columns : 80;
    const std::size_t count = static_cast<std::size_t>(wantRows_ * wantColumns_);
    want_.assign(count, Cell{' ', 0, 0, 0});
    wantCursor_ = Cursor{};

    if (!text) {
        overlayMessage();
        return;  // a blank screen is all black
    }

    // What each attribute byte draws with is worked out once per kind of display.
    const int attrKey = (view.monochrome ? 2 : 0) | (view.blinkEnabled ? 1 : 0);
    if (attrKey != attrKey_) {
        attrKey_ = attrKey;
        for (int a = 0; a < 256; ++a)
            attrCells_[static_cast<std::size_t>(a)] =
                cellFor(static_cast<uint8_t>(a), view.monochrome, view.blinkEnabled);
    }
    for (std::size_t i = 0; i < count; ++i) {
        Cell cell = attrCells_[view.cells[2 * i + 1]];
        // A cell whose attribute shows nothing keeps its blank.
        if (cell.ch == 0) cell.ch = view.cells[2 * i];
        want_[i] = cell;
    }

    // The cursor: hidden by the program, or placed below the cell or off the screen.
    const bool inCell = view.cursorStart < view.cellHeight && (view.cursorStart & 0x20) == 0;
    const bool onScreen = view.cursorRow >= 0 && view.cursorRow < wantRows_ &&
                          view.cursorColumn >= 0 && view.cursorColumn < wantColumns_;
    if (view.cursorVisible && inCell && onScreen) {
        wantCursor_.visible = true;
        wantCursor_.row = view.cursorRow;
        wantCursor_.column = view.cursorColumn;
        const int lines = view.cursorEnd - view.cursorStart + 1;
        // A start below the end wraps round the cell on the PC: count it as a block.
        const bool block = view.cursorEnd < view.cursorStart || 2 * lines > view.cellHeight;
        wantCursor_.style = block ? 1 : 3;  // the PC's cursor always blinks
    }
    overlayMessage();
}

TerminalFrontend::Cell TerminalFrontend::cellFor(uint8_t attr, bool monochrome, bool blinkEnabled) {
    Cell cell{0, 7, 0, 0};  // ch 0: the character in the cell is drawn
    if (monochrome) {
        if ((attr & 0x77) == 0x00) return Cell{' ', 0, 0, 0};  // 00h, 08h, 80h, 88h show nothing
        if ((attr & 0x77) == 0x70) {
            cell.fg = (attr & 0x08) != 0 ? 8 : 0;  // reverse video
            cell.bg = 7;
        } else {
            cell.fg = (attr & 0x08) != 0 ? 15 : 7;
            if ((attr & 0x77) == 0x01) cell.flags |= kUnderline;
        }
        if (blinkEnabled && (attr & 0x80) != 0) cell.flags |= kBlink;
        return cell;
    }
    cell.fg = attr & 0x0F;
    if (blinkEnabled) {
        cell.bg = (attr >> 4) & 0x07;
        if ((attr & 0x80) != 0) cell.flags |= kBlink;
    } else {
        cell.bg = attr >> 4;
    }
    return cell;
}

void TerminalFrontend::buildGraphics(const VideoView& view) {
    if (sixelState_ == SixelState::unknown) {
        if (options_.sixel) {
            sixelState_ = *options_.sixel ? SixelState::yes : SixelState::no;
        } else {
            // Braille until the terminal has answered.
            out_ += "\033[c";
            sixelState_ = SixelState::asking;
            daDeadline_ = now() + kDaWaitMicros;
        }
    }
    wantRows_ = termRows_ > 1 ? termRows_ : 25;
    wantColumns_ = termColumns_ > 0 ? termColumns_ : 80;
    wantCursor_ = Cursor{};
    // The same page on the same terminal draws the same cells: they are kept, not made again
    // (a page of pixels costs far more than a screen of text).
    const std::size_t pixelCount = static_cast<std::size_t>(view.width * view.height);
    const GraphicsKey key{view.width,        view.height,      view.card,
                          view.colourSelect, wantRows_,        wantColumns_,
                          termPixelWidth_,   termPixelHeight_, sixelState_ == SixelState::yes};
    if (key == graphicsKey_ && !graphicsCells_.empty() && graphicsPixels_.size() == pixelCount &&
        std::equal(graphicsPixels_.begin(), graphicsPixels_.end(), view.pixels) &&
        (!key.sixel || !stripHash_.empty())) {
        want_ = graphicsCells_;
        return;
    }
    graphicsKey_ = key;
    graphicsPixels_.assign(view.pixels, view.pixels + pixelCount);
    want_.assign(static_cast<std::size_t>(wantRows_ * wantColumns_), Cell{' ', 7, 0, 0});
    const int pageRows = wantRows_ - 1;

    if (sixelState_ == SixelState::yes) {
        // Cells of the size the terminal tells, else of 10 by 20 pixels.
        const int cw =
            termPixelWidth_ > 0 && termColumns_ > 0 ? termPixelWidth_ / termColumns_ : 10;
        const int ch = termPixelHeight_ > 0 && termRows_ > 0 ? termPixelHeight_ / termRows_ : 20;
        const FitSize fit = fitMonitor(wantColumns_ * std::max(1, cw), pageRows * std::max(1, ch));
        const Frame image = resampleFrame(renderPage(view), fit.width, fit.height);
        const int rows = (fit.height + ch - 1) / ch;
        imageColumn_ = (wantColumns_ * cw - fit.width) / 2 / std::max(1, cw);
        if (rows != imageRows_ || stripHash_.size() != static_cast<std::size_t>(rows)) {
            imageRows_ = rows;
            stripHash_.assign(static_cast<std::size_t>(rows), 0);
            stripDirty_.assign(static_cast<std::size_t>(rows), true);
            strips_.assign(static_cast<std::size_t>(rows), std::string());
        }
        const std::size_t rowBytes = static_cast<std::size_t>(fit.width) * 3;
        for (int r = 0; r < rows; ++r) {
            Frame strip;
            strip.width = fit.width;
            const int y0 = r * ch;
            strip.height = std::min(ch, fit.height - y0);
            strip.rgb.assign(
                image.rgb.begin() + static_cast<std::ptrdiff_t>(y0 * rowBytes),
                image.rgb.begin() + static_cast<std::ptrdiff_t>((y0 + strip.height) * rowBytes));
            std::string sixel = encodeSixel(strip);
            const uint64_t hash = std::hash<std::string>{}(sixel);
            const auto k = static_cast<std::size_t>(r);
            if (hash != stripHash_[k] || strips_[k].empty()) {
                stripHash_[k] = hash;
                strips_[k] = std::move(sixel);
                stripDirty_[k] = true;
            }
        }
        // The cells the image covers whole are its own; those round it, and those it covers
        // in part, are black (drawn before the image, which then covers its part of them).
        const int endColumn =
            std::min(wantColumns_, (imageColumn_ * std::max(1, cw) + fit.width) / std::max(1, cw));
        const int endRow = std::min(pageRows, fit.height / std::max(1, ch));
        for (int r = 0; r < endRow; ++r)
            for (int c = imageColumn_; c < endColumn; ++c)
                want_[static_cast<std::size_t>(r * wantColumns_ + c)] = Cell{' ', 7, 0, kImage};
    } else {
        const std::vector<BrailleCell> cells = brailleCells(view, wantColumns_, pageRows);
        for (std::size_t i = 0; i < cells.size(); ++i)
            if (cells[i].dots != 0) want_[i] = Cell{cells[i].dots, cells[i].colour, 0, kBraille};
    }
    // The last row stays text.
    const std::string label = " ORVEX graphics " + std::to_string(view.width) + "x" +
                              std::to_string(view.height) + "   ALT-F12 picture";
    const std::size_t base = static_cast<std::size_t>(pageRows * wantColumns_);
    for (std::size_t i = 0; i < label.size() && i < static_cast<std::size_t>(wantColumns_); ++i)
        want_[base + i] = Cell{static_cast<uint8_t>(label[i]), 8, 0, 0};
    graphicsCells_ = want_;
}

void TerminalFrontend::overlayMessage() {
    if (message_.empty()) return;
    if (now() >= messageUntil_) {
        message_.clear();
        return;
    }
    // Over the last row (the status line's message row), in reverse video.
    const std::size_t base = static_cast<std::size_t>((wantRows_ - 1) * wantColumns_);
    for (int c = 0; c < wantColumns_; ++c) {
        const auto k = static_cast<std::size_t>(c);
        uint8_t ch = ' ';
        if (k < message_.size()) {
            const auto b = static_cast<uint8_t>(message_[k]);
            ch = b >= 0x20 && b < 0x7F ? b : '?';
        }
        want_[base + k] = Cell{ch, 0, 7, 0};
    }
}

void TerminalFrontend::keepView(const VideoView& view) {
    view_ = view;
    haveView_ = true;
    if (view.kind == VideoView::Kind::text && view.cells != nullptr) {
        viewCells_.assign(view.cells,
                          view.cells + static_cast<std::size_t>(view.rows * view.columns) * 2);
        view_.cells = viewCells_.data();
    } else {
        view_.cells = nullptr;
    }
    if (view.kind == VideoView::Kind::graphics && view.pixels != nullptr) {
        viewPixels_.assign(view.pixels,
                           view.pixels + static_cast<std::size_t>(view.width * view.height));
        view_.pixels = viewPixels_.data();
    } else {
        view_.pixels = nullptr;
    }
}

void TerminalFrontend::rebuild() {
    if (haveView_) buildFrame(view_);
    render();
}

bool TerminalFrontend::showsAlready(const VideoView& view) const {
    // Only a text screen drawn in full, with nothing queued or waiting to be drawn over it.
    if (!haveView_ || !active_ || outputBroken_ || !shownValid_ || dirty_ || !out_.empty() ||
        !message_.empty() || graphicsShown_)
        return false;
    const VideoView& kept = view_;
    if (view.kind != VideoView::Kind::text || kept.kind != VideoView::Kind::text ||
        view.cells == nullptr || kept.cells == nullptr)
        return false;
    if (view.columns != kept.columns || view.rows != kept.rows ||
        view.monochrome != kept.monochrome || view.blinkEnabled != kept.blinkEnabled ||
        view.cursorRow != kept.cursorRow || view.cursorColumn != kept.cursorColumn ||
        view.cursorVisible != kept.cursorVisible || view.cursorStart != kept.cursorStart ||
        view.cursorEnd != kept.cursorEnd || view.cellHeight != kept.cellHeight ||
        view.card != kept.card)
        return false;
    return std::memcmp(view.cells, kept.cells,
                       static_cast<std::size_t>(view.rows * view.columns) * 2) == 0;
}

void TerminalFrontend::present(const VideoView& view) {
    if (sixelState_ == SixelState::asking && now() >= daDeadline_) settleDa(false, false);
    // The machine presents before every wait, many times a second while the screen stands
    // still: a screen the terminal shows already costs one comparison.
    if (showsAlready(view)) return;
    keepView(view);
    buildFrame(view_);
    render();
}

std::string TerminalFrontend::takePicture() {
    const std::string message =
        haveView_ ? writeStampedPicture(options_.pictureDirectory, view_, BlinkPhase::at(now()))
                  : "No picture: nothing is shown yet";
    message_ = message;
    messageUntil_ = now() + kMessageMicros;
    rebuild();
    return message;
}

// ---- drawing --------------------------------------------------------------------------

void TerminalFrontend::moveTo(std::string& out, int row, int column) {
    if (penRow_ == row && penColumn_ == column) return;
    out += "\033[";
    appendNumber(out, row + 1);
    if (column > 0) {
        out += ';';
        appendNumber(out, column + 1);
    }
    out += 'H';
    penRow_ = row;
    penColumn_ = column;
}

void TerminalFrontend::setPen(std::string& out, const Cell& cell) {
    Cell style = cell;
    style.ch = 0;
    style.flags &= kBlink | kUnderline;  // what the pen draws with
    if (penValid_ && style == pen_) return;
    out += "\033[0;";
    appendNumber(out, (cell.fg < 8 ? 30 : 90) + kAnsiColour[cell.fg & 7]);
    out += ';';
    appendNumber(out, (cell.bg < 8 ? 40 : 100) + kAnsiColour[cell.bg & 7]);
    if ((cell.flags & kUnderline) != 0) out += ";4";
    if ((cell.flags & kBlink) != 0) out += ";5";
    out += 'm';
    pen_ = style;
    penValid_ = true;
}

// A screen that scrolled since the last frame has the terminal scroll the same rows, so that
// only the rows brought in are drawn. The region runs from the first to the last row that
// differs; the distance chosen is the one that leaves the fewest rows to draw, and the
// terminal scrolls only when that saves at least two rows. Whatever the choice, the cells
// are compared afterwards as always, so the picture stays exact.
bool TerminalFrontend::scrollShown(std::string& out) {
    const int rows = wantRows_;
    const auto columns = static_cast<std::size_t>(wantColumns_);
    if (rows < 3 || shown_.size() != want_.size()) return false;
    auto wantRow = [&](int r) {
        return want_.begin() + static_cast<std::ptrdiff_t>(r) * wantColumns_;
    };
    auto shownRow = [&](int r) {
        return shown_.begin() + static_cast<std::ptrdiff_t>(r) * wantColumns_;
    };
    static_assert(sizeof(Cell) == 4, "a row compares as plain bytes");
    auto equalRows = [&](int w, int s) {
        return std::memcmp(&*wantRow(w), &*shownRow(s), columns * sizeof(Cell)) == 0;
    };
    std::vector<bool>& unchanged = unchangedRows_;
    unchanged.assign(static_cast<std::size_t>(rows), false);
    int top = -1;
    int bottom = -1;
    for (int r = 0; r < rows; ++r) {
        unchanged[static_cast<std::size_t>(r)] = equalRows(r, r);
        if (unchanged[static_cast<std::size_t>(r)]) continue;
        if (top < 0) top = r;
        bottom = r;
    }
    if (top < 0 || bottom - top < 2) return false;
    // Rows are told apart by a hash first, so that trying every distance stays cheap.
    auto hashOf = [&](std::vector<Cell>::const_iterator c) {
        uint64_t h = 14695981039346656037u;
        for (std::size_t i = 0; i < columns; ++i, ++c) {
            const uint32_t v = uint32_t{c->ch} | uint32_t{c->fg} << 8 | uint32_t{c->bg} << 16 |
                               uint32_t{c->flags} << 24;
            h = (h ^ v) * 1099511628211u;
        }
        return h;
    };
    std::vector<uint64_t>& wantHash = wantHash_;
    std::vector<uint64_t>& shownHash = shownHash_;
    wantHash.assign(static_cast<std::size_t>(rows), 0);
    shownHash.assign(static_cast<std::size_t>(rows), 0);
    for (int r = top; r <= bottom; ++r) {
        wantHash[static_cast<std::size_t>(r)] = hashOf(wantRow(r));
        shownHash[static_cast<std::size_t>(r)] = hashOf(shownRow(r));
    }
    auto same = [&](int w, int s) {
        return wantHash[static_cast<std::size_t>(w)] == shownHash[static_cast<std::size_t>(s)] &&
               equalRows(w, s);
    };
    int bestGain = 1;
    int bestK = 0;
    for (int k = 1; k < bottom - top; ++k) {
        // Rows the scroll puts right, less rows that were right and no longer are (those
        // moved off and those brought in, which are drawn in full).
        int gain = 0;
        for (int r = top; r <= bottom; ++r) {
            const bool was = unchanged[static_cast<std::size_t>(r)];
            const bool now = r + k <= bottom && same(r, r + k);
            gain += (now ? 1 : 0) - (was ? 1 : 0);
        }
        if (gain > bestGain) {
            bestGain = gain;
            bestK = k;
        }
    }
    if (bestK == 0) return false;
    // The rows brought in are blank in the terminal's own colours, which are none of the PC's:
    // they count as never drawn.
    out += "\033[0m\033[";
    appendNumber(out, top + 1);
    out += ';';
    appendNumber(out, bottom + 1);
    out += 'r';  // the scrolling region; the cursor goes home
    penRow_ = penColumn_ = -1;
    moveTo(out, bottom, 0);
    out.append(static_cast<std::size_t>(bestK), '\n');
    out += "\033[r";
    penRow_ = penColumn_ = -1;
    penValid_ = false;
    std::copy(shownRow(top + bestK), shownRow(bottom + 1), shownRow(top));
    std::fill(shownRow(bottom + 1 - bestK), shownRow(bottom + 1), Cell{0, 0, 0, kNever});
    return true;
}

void TerminalFrontend::renderTooSmall(const std::string& msg) {
    out_ += "\033[?25l\033[0m\033[H\033[2J";
    // Broken into lines as wide as the terminal, centred.
    const int width = termColumns_ > 0 ? termColumns_ : 80;
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < msg.size(); i += static_cast<std::size_t>(width)) {
        lines.push_back(msg.substr(i, static_cast<std::size_t>(width)));
    }
    int top = (termRows_ - static_cast<int>(lines.size())) / 2;
    if (top < 0) top = 0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        int col = (width - static_cast<int>(lines[k].size())) / 2;
        penRow_ = penColumn_ = -1;
        moveTo(out_, top + static_cast<int>(k), col);
        out_ += lines[k];
    }
    penRow_ = penColumn_ = -1;
    penValid_ = false;
    shownCursor_ = Cursor{};
    shownValid_ = false;
    tooSmallShown_ = true;
    tooSmallMessage_ = msg;
}

void TerminalFrontend::render() {
    if (!active_ || outputBroken_) return;
    if (!out_.empty()) {
        // Finish the backlog first; the newest frame is drawn after it, frames between merge.
        dirty_ = true;
        flushOut();
        if (!out_.empty()) return;
    }
    dirty_ = false;

    const bool tooSmall =
        termRows_ > 0 && termColumns_ > 0 && (termRows_ < wantRows_ || termColumns_ < wantColumns_);
    if (tooSmall) {
        std::string msg = "ORVEX needs a terminal of at least " + std::to_string(wantColumns_) +
                          "x" + std::to_string(wantRows_) + " (this one is " +
                          std::to_string(termColumns_) + "x" + std::to_string(termRows_) + ")";
        // The message stays until the terminal's size or the screen's width changes.
        if (!tooSmallShown_ || !shownValid_ || msg != tooSmallMessage_) {
            renderTooSmall(msg);
            shownValid_ = true;
            flushOut();
        }
        return;
    }
    if (tooSmallShown_) {
        tooSmallShown_ = false;
        shownValid_ = false;
    }

    const std::size_t count = want_.size();
    std::string& body = body_;
    body.clear();
    bool cleared = false;
    if (!shownValid_ || shown_.size() != count) {
        body += "\033[0m\033[H\033[2J";
        penRow_ = 0;
        penColumn_ = 0;
        penValid_ = false;
        shown_.assign(count, Cell{0, 0, 0, kNever});
        shownValid_ = true;
        cleared = true;
    }
    // The cells under the sixel image are the image's.
    if (graphicsShown_)
        for (std::size_t i = 0; i < count; ++i)
            if ((want_[i].flags & kImage) != 0) shown_[i] = want_[i];

    bool cellsChanged = graphicsShown_ ? false : scrollShown(body);
    // Runs of changed cells; a gap of a few unchanged cells is rewritten rather than jumped,
    // since a cursor move costs more bytes.
    constexpr int kGap = 4;
    for (int r = 0; r < wantRows_; ++r) {
        const std::size_t base = static_cast<std::size_t>(r * wantColumns_);
        // Most rows of most frames are as shown.
        if (std::memcmp(&want_[base], &shown_[base],
                        static_cast<std::size_t>(wantColumns_) * sizeof(Cell)) == 0)
            continue;
        int c = 0;
        while (c < wantColumns_) {
            if (want_[base + c] == shown_[base + c]) {
                ++c;
                continue;
            }
            int last = c;
            for (int k = c + 1; k < wantColumns_ && k - last <= kGap; ++k) {
                if (!(want_[base + k] == shown_[base + k])) last = k;
            }
            moveTo(body, r, c);
            for (int k = c; k <= last; ++k) {
                const Cell& cell = want_[base + k];
                if ((cell.flags & kImage) != 0) {
                    // Never written over: the run goes round it.
                    penRow_ = penColumn_ = -1;
                    continue;
                }
                if (penRow_ < 0) moveTo(body, r, k);
                setPen(body, cell);
                appendUtf8(body, (cell.flags & kBraille) != 0 ? char32_t{0x2800} + cell.ch
                                                              : cp437ToUnicode(cell.ch));
                shown_[base + k] = cell;
                penRow_ = r;
                penColumn_ = k + 1;
            }
            // At the right edge the terminal's cursor stays put: its place is not known.
            if (termColumns_ <= 0 || penColumn_ >= termColumns_) penRow_ = penColumn_ = -1;
            cellsChanged = true;
            c = last + 1;
        }
    }
    if (graphicsShown_ && sixelState_ == SixelState::yes) {
        for (int r = 0; r < imageRows_; ++r) {
            const auto k = static_cast<std::size_t>(r);
            if (!cleared && !stripDirty_[k]) continue;
            penRow_ = penColumn_ = -1;
            moveTo(body, r, imageColumn_);
            body += strips_[k];
            stripDirty_[k] = false;
            penRow_ = penColumn_ = -1;  // where the image leaves the cursor is the terminal's
            cellsChanged = true;
        }
    }

    std::string& frame = frame_;
    frame.clear();
    if (cellsChanged && shownCursor_.visible) {
        frame += "\033[?25l";  // no cursor flying over the screen while it is drawn
        shownCursor_.visible = false;
    }
    frame += body;
    if (wantCursor_.visible) {
        moveTo(frame, wantCursor_.row, wantCursor_.column);
        if (shownCursor_.style != wantCursor_.style) {
            frame += "\033[";
            appendNumber(frame, wantCursor_.style);
            frame += " q";
        }
        if (!shownCursor_.visible) frame += "\033[?25h";
        shownCursor_ = wantCursor_;
    } else if (shownCursor_.visible) {
        frame += "\033[?25l";
        shownCursor_.visible = false;
    }
    if (!frame.empty()) ++framesDrawn_;
    out_ += frame;
    flushOut();
}

void TerminalFrontend::flushOut() {
    while (!out_.empty() && !outputBroken_) {
        ssize_t w = ::write(writeFd_, out_.data(), out_.size());
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            outputBroken_ = true;  // the terminal is gone: nothing more to draw on
            out_.clear();
            return;
        }
        out_.erase(0, static_cast<std::size_t>(w));
    }
}

// ---- speaker and keyboard -------------------------------------------------------------

void TerminalFrontend::speaker(uint32_t hz) {
    const bool starts = hz >= 50 && hz <= 5000 && hz != speakerHz_;
    speakerHz_ = hz;
    if (!starts || !active_) return;
    const uint64_t t = now();
    if (lastBell_ && t - *lastBell_ < kBellIntervalMicros) return;
    lastBell_ = t;
    out_ += '\a';
    flushOut();
}

std::optional<KeyStroke> TerminalFrontend::nextKey() {
    while (auto key = decoder_.next()) {
        if (key->code == kPictureKey) {
            takePicture();
            continue;
        }
        return key;
    }
    return std::nullopt;
}

void TerminalFrontend::settleDa(bool answered, bool sixel) {
    (void)answered;
    sixelState_ = sixel ? SixelState::yes : SixelState::no;
    if (!daHeld_.empty()) {
        decoder_.feed(reinterpret_cast<const uint8_t*>(daHeld_.data()), daHeld_.size(), now());
        daHeld_.clear();
    }
    if (graphicsShown_) {
        shownValid_ = false;
        stripHash_.clear();
        rebuild();
    }
}

void TerminalFrontend::feedInput(const uint8_t* bytes, std::size_t n) {
    if (sixelState_ != SixelState::asking) {
        decoder_.feed(bytes, n, now());
        return;
    }
    // The answer to DA (ESC [ ? digits and semicolons c) is taken out of the keys.
    daHeld_.append(reinterpret_cast<const char*>(bytes), n);
    for (;;) {
        const std::size_t start = daHeld_.find("\033[?");
        if (start == std::string::npos) break;
        std::size_t end = start + 3;
        while (end < daHeld_.size() &&
               (std::isdigit(static_cast<unsigned char>(daHeld_[end])) || daHeld_[end] == ';'))
            ++end;
        if (end >= daHeld_.size()) break;  // not complete yet
        if (daHeld_[end] != 'c') {
            // Something else: the keys up to here are keys.
            decoder_.feed(reinterpret_cast<const uint8_t*>(daHeld_.data()), end, now());
            daHeld_.erase(0, end);
            continue;
        }
        const std::string answer = daHeld_.substr(start, end + 1 - start);
        daHeld_.erase(start, end + 1 - start);
        settleDa(true, daAnswerHasSixel(answer));
        return;
    }
    // Hold only what may still become the answer: from its last ESC on.
    const std::size_t esc = daHeld_.rfind('\033');
    const std::size_t keep = esc == std::string::npos ? daHeld_.size() : esc;
    if (keep > 0) {
        decoder_.feed(reinterpret_cast<const uint8_t*>(daHeld_.data()), keep, now());
        daHeld_.erase(0, keep);
    }
}

uint8_t TerminalFrontend::shiftState() {
    return decoder_.lockState();
}

int TerminalFrontend::pollTimeoutMillis() const {
    auto d = decoder_.deadline();
    if (sixelState_ == SixelState::asking && (!d || daDeadline_ < *d)) d = daDeadline_;
    if (!message_.empty() && (!d || messageUntil_ < *d)) d = messageUntil_;
    if (!d) return -1;
    uint64_t t = now();
    if (*d <= t) return 0;
    return static_cast<int>((*d - t + 999) / 1000);
}

void TerminalFrontend::addPollFds(std::vector<pollfd>& fds) {
    // Not while suspended: the keys then belong to the child program.
    pollInput_ = active_ && !inputClosed_;
    pollOutput_ = active_ && !out_.empty();
    if (pollInput_) fds.push_back(pollfd{readFd_, POLLIN, 0});
    if (pollOutput_) fds.push_back(pollfd{writeFd_, POLLOUT, 0});
}

void TerminalFrontend::handlePoll(const pollfd* fds, std::size_t count) {
    std::size_t i = 0;
    if (pollInput_ && i < count) {
        const short ev = fds[i++].revents;
        if ((ev & (POLLIN | POLLHUP | POLLERR)) != 0) {
            uint8_t buf[4096];
            for (;;) {
                ssize_t n = ::read(readFd_, buf, sizeof buf);
                if (n > 0) {
                    feedInput(buf, static_cast<std::size_t>(n));
                    // Read again only on our own non-blocking descriptor.
                    if (static_cast<std::size_t>(n) == sizeof buf && readFd_ != inFd_) continue;
                    break;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    inputClosed_ = true;
                }
                break;
            }
        }
    }
    if (pollOutput_ && i < count) {
        const short ev = fds[i++].revents;
        if ((ev & POLLOUT) != 0) flushOut();
        if ((ev & (POLLERR | POLLHUP)) != 0 && (ev & POLLOUT) == 0) {
            outputBroken_ = true;
            out_.clear();
        }
    }
    if (sixelState_ == SixelState::asking && now() >= daDeadline_) settleDa(false, false);
    decoder_.expire(now());
    if (!message_.empty() && now() >= messageUntil_) {
        rebuild();  // the message's time is up: the program's row again
    } else if (dirty_ && out_.empty()) {
        render();
    }
}

}  // namespace orvex::host
