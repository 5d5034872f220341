/*
 * Shows a PC's text or graphics screen in an SDL window and turns what the user types, pastes or
 * selects there into keystrokes and clipboard text. Data for the screen runs from present()
 * through keepView(), which copies it, to draw(), which renders it to RGB, sizes the window when
 * the picture's size changes and scales the changed part into the window's surface. Input runs
 * from tick() through handleEvents() into queue_, which nextKey() empties one keystroke at a time.
 * tick() has to be called regularly, since it also redraws for the blink and ends title messages.
 * After restore() the window is gone, and present() and tick() return at once.
 */
#include "host/frontend_window.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/cp437.h"

namespace orvex::host {

namespace {

// Looked up in the data directory, or in the current directory when none is set.
constexpr const char* kSizeFile = "window.cfg";
// The sizes window.cfg may hold.
constexpr int kMinimumSide = 64;
constexpr int kLargestSide = 16384;

// The cells and pixels pointers are left out on purpose: a caller may reuse one buffer for new
// content, so keepView() compares the bytes behind them instead.
bool sameView(const VideoView& a, const VideoView& b) {
    return a.kind == b.kind && a.columns == b.columns && a.rows == b.rows &&
           a.monochrome == b.monochrome && a.blinkEnabled == b.blinkEnabled &&
           a.cursorRow == b.cursorRow && a.cursorColumn == b.cursorColumn &&
           a.cursorVisible == b.cursorVisible && a.cursorStart == b.cursorStart &&
           a.cursorEnd == b.cursorEnd && a.cellHeight == b.cellHeight && a.width == b.width &&
           a.height == b.height && a.card == b.card && a.colourSelect == b.colourSelect;
}

// Two bytes a cell, the character code first (selectedText() relies on that): 25 rows of 80
// columns take 4000 bytes.
std::size_t cellBytes(const VideoView& v) {
    return static_cast<std::size_t>(v.rows) * static_cast<std::size_t>(v.columns) * 2;
}

// One byte a pixel, with no padding between rows: 320 by 200 takes 64000 bytes.
std::size_t pixelBytes(const VideoView& v) {
    return static_cast<std::size_t>(v.width) * static_cast<std::size_t>(v.height);
}

}  // namespace

// ---- window.cfg ---------------------------------------------------------------------------

std::optional<WindowSize> readWindowSize(const std::filesystem::path& file, std::string& error) {
    std::ifstream in(file);
    if (!in) {
        error.clear();
        // A file that does not exist is an ordinary case and gives no size and an empty error. The
        // caller tells it from a broken file by error alone, as both return nullopt.
        std::error_code ec;
        if (std::filesystem::exists(file, ec)) error = file.string() + ": cannot be read";
        return std::nullopt;
    }
    std::string word;
    WindowSize size;
    // The numbers are looked at only once all three reads have succeeded. Both limits are
    // inclusive, so "size 64 64" passes and "size 63 400" does not; anything after the height is
    // ignored.
    if (!(in >> word >> size.width >> size.height) || word != "size" || size.width < kMinimumSide ||
        size.height < kMinimumSide || size.width > kLargestSide || size.height > kLargestSide) {
        error = file.string() + ": not a window size (\"size WIDTH HEIGHT\", " +
                std::to_string(kMinimumSide) + " to " + std::to_string(kLargestSide) + ")";
        return std::nullopt;
    }
    return size;
}

bool writeWindowSize(const std::filesystem::path& file, WindowSize size, std::string& error) {
    // Written beside and renamed over, so that a failed write leaves the old size.
    const std::filesystem::path temporary = file.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "size " << size.width << ' ' << size.height << '\n';
        // Flushed before the test, because a full disk may show only when the buffer is written
        // out. A failed open also leaves the stream in a failed state, so the one test covers
        // opening and writing. The enclosing block closes the file before the rename.
        out.flush();
        if (!out) {
            error = temporary.string() + ": cannot be written";
            std::error_code ec;
            std::filesystem::remove(temporary, ec);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, file, ec);
    if (ec) {
        // The message is taken first, since the remove() below overwrites ec.
        error = file.string() + ": " + ec.message();
        std::filesystem::remove(temporary, ec);
        return false;
    }
    return true;
}

// Picks whole-number factors for a picture of width by height in the given window. The largest
// multiple of the aspect a is preferred: 640x400 with a = {1, 1} in 1300x900 gives k = min(2, 2),
// so {2, 2}. Where not even one multiple fits, the pair nearest to a 4:3 picture is searched for.
// Both parts of a must be nonzero, as they are divided by.
Aspect windowFactors(int width, int height, Aspect a, int windowWidth, int windowHeight) {
    if (width <= 0 || height <= 0) return {};
    const int k = std::min(windowWidth / (width * a.x), windowHeight / (height * a.y));
    if (k >= 1) return {k * a.x, k * a.y};
    // Stays as constructed when the window is smaller than the unscaled picture, for then the
    // loops below have nothing to try.
    Aspect best;
    double bestError = 1e9;
    long bestArea = 0;
    for (int x = 1; x <= windowWidth / width; ++x)
        for (int y = 1; y <= windowHeight / height; ++y) {
            const double ratio = static_cast<double>(width) * x / (static_cast<double>(height) * y);
            // The error is 0 for a picture exactly 4:3. For 320x200 with a = {5, 6} in 1000x700, k
            // is 0 and x and y run to 3; the ratio test becomes 1.2 * x / y - 1, so {1, 1} and {2,
            // 3} are both off by 0.2, and {3, 3} wins by its area.
            const double error = std::fabs(ratio * 3.0 / 4.0 - 1.0);
            const long area = static_cast<long>(x) * y;
            // Equal shapes such as {1, 1} and {2, 2} may differ by rounding, so errors within 1e-9
            // count as a tie and the larger picture is taken.
            if (error < bestError - 1e-9 ||
                (std::fabs(error - bestError) <= 1e-9 && area > bestArea)) {
                best = {x, y};
                bestError = error;
                bestArea = area;
            }
        }
    return best;
}

// ---- the window ---------------------------------------------------------------------------

WindowFrontend::WindowFrontend(Options options) : options_(std::move(options)) {
    std::string why;
    // Loaded before SDL is started, so that this throw has nothing to undo.
    fonts_ = PcFonts::system(why);
    if (fonts_ == nullptr) throw std::runtime_error("cannot draw the PC's screen: " + why);
    // The host has its own signal handlers; nearest-pixel scaling keeps the dots crisp.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    // The window's surface is the display's own (shared memory on X11), not a texture that a
    // software OpenGL would spend threads and time on.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // With no display SDL would take a driver that shows nothing (offscreen, a console's
    // framebuffer) and the program would run unseen: such a driver only when the user names it.
    auto set = [](const char* name) {
        // A variable set to an empty string counts as not set.
        const char* v = std::getenv(name);
        return v != nullptr && *v != '\0';
    };
    if (!set("SDL_VIDEODRIVER") && !set("DISPLAY") && !set("WAYLAND_DISPLAY"))
        throw std::runtime_error(
            "no display for a window: neither DISPLAY nor WAYLAND_DISPLAY is set");
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        throw std::runtime_error(std::string("no display for a window: ") + SDL_GetError());
    // Created hidden at a provisional size; fitWindow() gives it its real size and shows it when
    // the first picture is drawn.
    window_ = SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 400,
                               SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    // Drawn straight into the window's surface, so that a blink sends the X server only the
    // cell that changed.
    if (window_ == nullptr || SDL_GetWindowSurface(window_) == nullptr) {
        // Copied before the calls below can replace SDL's error text. The cleanup is done by hand
        // because a destructor does not run for an object whose constructor throws.
        const std::string error = SDL_GetError();
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        window_ = nullptr;
        SDL_Quit();
        throw std::runtime_error("cannot open a window: " + error);
    }
    // Without this SDL need not send the SDL_TEXTINPUT events that handleEvents() passes to keys_.
    SDL_StartTextInput();
    // Opened before the machine runs: opening quietens stderr for a moment. Nothing where the
    // machine has no sound device, and the speaker is then silent.
    if (options_.sound) speakerAudio_ = SpeakerAudio::open();
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo needs the version filled in beforehand and fails without it.
    SDL_VERSION(&info.version);
#if defined(SDL_VIDEO_DRIVER_X11)
    // The X connection's descriptor lets the caller's poll wake up for window events; see
    // addPollFds().
    if (SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11)
        connectionFd_ = ConnectionNumber(info.info.x11.display);
#endif
}

WindowFrontend::~WindowFrontend() {
    restore();
}

// Microseconds, from the caller's clock if it gave one. The blink, the speaker and the expiry of
// messages all use this time, so a replacement clock must count in the same unit.
uint64_t WindowFrontend::now() const {
    if (options_.clock) return options_.clock();
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

void WindowFrontend::restore() {
    // Runs once: the destructor calls it again after an explicit call, and a second pass would
    // find the window already destroyed.
    if (restored_) return;
    restored_ = true;
    // The size is kept only if fitWindow() has set one, and not in full screen, where it would be
    // the desktop's size and not the one the user chose.
    if (window_ != nullptr && shownOnce_ && !fullScreen_) {
        WindowSize size;
        SDL_GetWindowSize(window_, &size.width, &size.height);
        std::string error;
        const std::filesystem::path dir =
            options_.dataDirectory.empty() ? std::filesystem::path(".") : options_.dataDirectory;
        if (!writeWindowSize(dir / kSizeFile, size, error))
            std::fprintf(stderr, "orvex: the window's size is not kept: %s\n", error.c_str());
    }
    speakerAudio_.reset();
    // The null pointer left below is what draw(), readBack(), setTitle() and handleEvents() test
    // before they touch the window.
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    window_ = nullptr;
    connectionFd_ = -1;
    // SDL stays initialised until the process ends: SDL_Quit would unload the display's
    // libraries (X11, D-Bus) with what they still hold, and the run is over anyway.
}

// Takes a private copy of the view, so that later redraws (blink, resize, selection) do not depend
// on the caller's buffers, and sets viewChanged_ only if something really differs. An unchanged
// screen presented again and again therefore costs a comparison and no rendering.
void WindowFrontend::keepView(const VideoView& view) {
    bool same = haveView_ && sameView(view, view_);
    if (view.kind == VideoView::Kind::text && view.cells != nullptr) {
        const std::size_t n = cellBytes(view);
        same = same && viewCells_.size() == n &&
               std::equal(view.cells, view.cells + n, viewCells_.begin());
        if (!same) viewCells_.assign(view.cells, view.cells + n);
    } else {
        // With no cells to compare, the views match only if the last one had none either; the
        // pixels below follow the same rule.
        same = same && view_.cells == nullptr;
    }
    if (view.kind == VideoView::Kind::graphics && view.pixels != nullptr) {
        const std::size_t n = pixelBytes(view);
        same = same && viewPixels_.size() == n &&
               std::equal(view.pixels, view.pixels + n, viewPixels_.begin());
        if (!same) viewPixels_.assign(view.pixels, view.pixels + n);
    } else {
        same = same && view_.pixels == nullptr;
    }
    // viewChanged_ is left alone here, so a change not yet drawn is not forgotten.
    if (same) return;
    // A selection belongs to the text it was made on.
    if (!haveView_ || view.kind != view_.kind || view.columns != view_.columns) selecting_ = false;
    view_ = view;
    // The assignment above brought in the caller's pointers; they are turned to the copies before
    // anyone reads through them.
    view_.cells = view.kind == VideoView::Kind::text && view.cells ? viewCells_.data() : nullptr;
    view_.pixels =
        view.kind == VideoView::Kind::graphics && view.pixels ? viewPixels_.data() : nullptr;
    haveView_ = true;
    viewChanged_ = true;
}

void WindowFrontend::present(const VideoView& view) {
    if (restored_) return;
    keepView(view);
    draw(false);
}

void WindowFrontend::speaker(uint32_t hz) {
    // The tone at hz (0: silence) sounds through SDL audio, where there is a sound device.
    speakerHz_ = hz;
    if (speakerAudio_) speakerAudio_->setTone(hz, now());
}

// Renders the view and brings the window up to date. Without force it returns early unless the
// view or a blink phase has changed. The selection and the window's size are not part of that
// test, so code that changes either has to pass true.
void WindowFrontend::draw(bool force) {
    if (!haveView_ || window_ == nullptr) return;
    BlinkPhase phase = BlinkPhase::at(now());
    // Only text blinks.
    if (view_.kind != VideoView::Kind::text) phase = BlinkPhase{};
    if (!force && !viewChanged_ && phase.characters == shownPhase_.characters &&
        phase.cursor == shownPhase_.cursor)
        return;
    // Saved before shown_ is replaced: fitWindow() needs the old picture's size, aspect included,
    // to work out the scale the window had.
    const int oldWidth = shown_.width;
    const int oldHeight = shown_.height;
    const Aspect oldAspect = shownAspect_;
    shown_ = renderView(view_, phase, *fonts_);
    shownAspect_ = aspectFactors(view_);
    shownPhase_ = phase;
    viewChanged_ = false;
    if (selecting_ && view_.kind == VideoView::Kind::text) {
        // The selected cells in reverse.
        const CellSize cell = cellSize(view_);
        // A drag may run backwards, so the ends are put in order. The cells go in reading order
        // and not as a rectangle: with 80 columns, 78 to 82 is the last two cells of row 0 and the
        // first three of row 1.
        const int from = std::min(selectFrom_, selectTo_);
        const int to = std::max(selectFrom_, selectTo_);
        for (int at = from; at <= to; ++at) {
            const int x0 = (at % view_.columns) * cell.width;
            const int y0 = (at / view_.columns) * cell.height;
            for (int y = y0; y < y0 + cell.height && y < shown_.height; ++y)
                for (int x = x0; x < x0 + cell.width && x < shown_.width; ++x) {
                    const std::size_t i =
                        (static_cast<std::size_t>(y) * static_cast<std::size_t>(shown_.width) +
                         static_cast<std::size_t>(x)) *
                        3;
                    // Inverting works because shown_ was rendered afresh above; on an already
                    // inverted frame it would undo the selection.
                    for (int k = 0; k < 3; ++k) shown_.rgb[i + k] ^= 0xFF;
                }
        }
    }
    if (shown_.width != oldWidth || shown_.height != oldHeight)
        fitWindow(oldWidth * oldAspect.x, oldHeight * oldAspect.y);
    // Fetched anew on every draw and only after fitWindow(), because a change of the window's size
    // makes SDL's earlier surface invalid.
    SDL_Surface* target = SDL_GetWindowSurface(window_);
    if (target == nullptr) return;
    const Aspect factors =
        windowFactors(shown_.width, shown_.height, aspectFactors(view_), target->w, target->h);
    Place place;
    place.width = shown_.width * factors.x;
    place.height = shown_.height * factors.y;
    // Centred, with the rest as border: 640x400 at {2, 2} in 1300x900 is 1280x800, placed at 10,
    // 50. A picture larger than the window starts at 0 and loses its right and bottom edges.
    place.x = std::max(0, (target->w - place.width) / 2);
    place.y = std::max(0, (target->h - place.height) / 2);
    // All of it when the window or the picture's place changed, else the rows and columns
    // that differ from what the window shows.
    const bool whole = force || target != surface_ || factors != factors_ || place.x != place_.x ||
                       place.y != place_.y || drawn_.width != shown_.width ||
                       drawn_.height != shown_.height;
    factors_ = factors;
    place_ = place;
    surface_ = target;
    int x0 = 0, y0 = 0, x1 = shown_.width, y1 = shown_.height;
    if (!whole) {
        // Starts as an inside-out box that each differing pixel widens. If none differs it stays
        // inside out, and the test after the loops returns without touching the window.
        x0 = shown_.width;
        y0 = shown_.height;
        x1 = y1 = 0;
        // drawn_ can be indexed like shown_ here, since a difference in width or height would have
        // made whole true.
        for (int y = 0; y < shown_.height; ++y)
            for (int x = 0; x < shown_.width; ++x) {
                const std::size_t i =
                    (static_cast<std::size_t>(y) * static_cast<std::size_t>(shown_.width) +
                     static_cast<std::size_t>(x)) *
                    3;
                if (shown_.rgb[i] != drawn_.rgb[i] || shown_.rgb[i + 1] != drawn_.rgb[i + 1] ||
                    shown_.rgb[i + 2] != drawn_.rgb[i + 2]) {
                    x0 = std::min(x0, x);
                    y0 = std::min(y0, y);
                    // The right and bottom edges are exclusive, hence the + 1. It is a single box,
                    // so two changes in opposite corners redraw everything between them.
                    x1 = std::max(x1, x + 1);
                    y1 = std::max(y1, y + 1);
                }
            }
    }
    drawn_ = shown_;
    if (x1 <= x0 || y1 <= y0) return;
    // The surface uses shown_.rgb in place and does not own it, so the vector must stay unchanged
    // until SDL_FreeSurface.
    SDL_Surface* source =
        SDL_CreateRGBSurfaceWithFormatFrom(shown_.rgb.data(), shown_.width, shown_.height, 24,
                                           shown_.width * 3, SDL_PIXELFORMAT_RGB24);
    if (source == nullptr) return;
    // from is in picture pixels, to in window pixels. With factors {2, 2} and the picture at 10,
    // 50, a changed 8x16 cell at 80, 32 goes to 170, 114 and is 16x32 there.
    SDL_Rect from{x0, y0, x1 - x0, y1 - y0};
    SDL_Rect to{place_.x + x0 * factors_.x, place_.y + y0 * factors_.y, from.w * factors_.x,
                from.h * factors_.y};
    // Clears the border, which could still hold parts of a picture drawn at another place or
    // scale.
    if (whole) SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
    SDL_BlitScaled(source, &from, target, &to);
    SDL_FreeSurface(source);
    if (whole)
        SDL_UpdateWindowSurface(window_);
    else
        SDL_UpdateWindowSurfaceRects(window_, &to, 1);
    ++framesDrawn_;
}

// Sizes the window for the picture in shown_. The first call chooses the starting size and shows
// the window; later ones carry the current scale over to a new picture size. oldWidth and
// oldHeight are the previous picture's with its aspect factors applied.
void WindowFrontend::fitWindow(int oldWidth, int oldHeight) {
    // In full screen the window keeps the desktop's size, and draw() fits the picture into it.
    if (fullScreen_) return;
    const Aspect a = aspectFactors(view_);
    int boundWidth = 0, boundHeight = 0;
    if (!shownOnce_) {
        shownOnce_ = true;
        std::string error;
        const std::filesystem::path dir =
            options_.dataDirectory.empty() ? std::filesystem::path(".") : options_.dataDirectory;
        std::optional<WindowSize> kept;
        // A scale given in the options wins, and window.cfg is then not even read. A broken file
        // is reported, and the start goes on as if there were none.
        if (!options_.scale) {
            kept = readWindowSize(dir / kSizeFile, error);
            if (!error.empty()) std::fprintf(stderr, "orvex: %s\n", error.c_str());
        }
        if (options_.scale) {
            // Exactly k times the aspect-corrected picture, so windowFactors() below returns k
            // times the aspect. Values under 1 count as 1.
            const int k = std::max(1, *options_.scale);
            boundWidth = shown_.width * a.x * k;
            boundHeight = shown_.height * a.y * k;
        } else if (kept) {
            boundWidth = kept->width;
            boundHeight = kept->height;
        } else {
            // Nine tenths of the desktop at most.
            SDL_Rect bounds{0, 0, 0, 0};
            if (SDL_GetDisplayUsableBounds(0, &bounds) != 0 || bounds.w <= 0 || bounds.h <= 0)
                bounds = {0, 0, 1024, 768};
            // Multiplied before dividing, to stay in whole numbers: 1920x1080 gives 1728x972.
            boundWidth = bounds.w * 9 / 10;
            boundHeight = bounds.h * 9 / 10;
        }
        const Aspect f = windowFactors(shown_.width, shown_.height, a, boundWidth, boundHeight);
        // A kept size is the user's: the picture is centred in it.
        if (kept)
            SDL_SetWindowSize(window_, kept->width, kept->height);
        else
            SDL_SetWindowSize(window_, shown_.width * f.x, shown_.height * f.y);
        SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        if (!options_.hidden) SDL_ShowWindow(window_);
        return;
    }
    // Another mode: the scale the window had (at the old mode's aspect), as far as the
    // desktop allows.
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    int scale = 1;
    // The scale is the whole number of old pictures that fitted on the tighter axis: 640x480 in a
    // 1280x1000 window gives min(2, 2) = 2. The border is dropped by the rounding.
    if (oldWidth > 0 && oldHeight > 0) scale = std::max(1, std::min(w / oldWidth, h / oldHeight));
    boundWidth = shown_.width * a.x * scale;
    boundHeight = shown_.height * a.y * scale;
    SDL_Rect bounds{0, 0, 0, 0};
    if (SDL_GetDisplayUsableBounds(0, &bounds) == 0 && bounds.w > 0 && bounds.h > 0) {
        // The limit is nine tenths of the desktop or the present width, whichever is larger, so a
        // window the user has already made bigger than that is not held to the lower limit.
        boundWidth = std::min(boundWidth, std::max(w, bounds.w * 9 / 10));
        boundHeight = std::min(boundHeight, std::max(h, bounds.h * 9 / 10));
    }
    const Aspect f = windowFactors(shown_.width, shown_.height, a, boundWidth, boundHeight);
    SDL_SetWindowSize(window_, shown_.width * f.x, shown_.height * f.y);
}

// Reads the window's surface and not shown_, so the result has the window's size, with the scaling
// and the border in it. Without a window or surface, or if the conversion fails, the frame is
// empty.
Frame WindowFrontend::readBack() const {
    Frame f;
    SDL_Surface* target = window_ != nullptr ? SDL_GetWindowSurface(window_) : nullptr;
    if (target == nullptr) return f;
    f.width = target->w;
    f.height = target->h;
    f.rgb.assign(static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height) * 3, 0);
    // The surface may pad its rows and use another pixel format, so its own pitch and format are
    // passed; the result is packed RGB.
    if (SDL_ConvertPixels(f.width, f.height, target->format->format, target->pixels, target->pitch,
                          SDL_PIXELFORMAT_RGB24, f.rgb.data(), f.width * 3) != 0)
        return Frame{};
    return f;
}

// Builds the title from message_, so whoever changes message_ must call this afterwards.
void WindowFrontend::setTitle() {
    if (window_ == nullptr) return;
    const std::string title = message_.empty() ? kTitle : std::string(kTitle) + " - " + message_;
    SDL_SetWindowTitle(window_, title.c_str());
}

std::string WindowFrontend::takePicture() {
    // The frame shown, in the blink phase it was drawn in.
    const std::string message =
        haveView_ ? writeStampedPicture(options_.dataDirectory, view_, shownPhase_)
                  : "No picture: nothing is shown yet";
    message_ = message;
    // tick() takes the message off the title again once this time is reached.
    messageUntil_ = now() + kMessageMicros;
    setTitle();
    return message;
}

// Turns a window position into a row and column, using the place and factors of the last draw.
// Positions in the border are clamped to the nearest edge cell, so a drag may leave the picture.
// With the picture at x = 10 and cells 8 wide at factor 2, x = 50 is column 40 / 16 = 2.
std::optional<std::pair<int, int>> WindowFrontend::cellAt(int x, int y) const {
    if (!haveView_ || view_.kind != VideoView::Kind::text || view_.columns <= 0)
        return std::nullopt;
    const CellSize cell = cellSize(view_);
    const int row =
        std::clamp((y - place_.y) / std::max(1, cell.height * factors_.y), 0, view_.rows - 1);
    const int column =
        std::clamp((x - place_.x) / std::max(1, cell.width * factors_.x), 0, view_.columns - 1);
    return std::pair{row, column};
}

// Returns the cells between two positions, both included and in either order, as UTF-8. The range
// follows reading order: the first and last rows may be partial, those between are whole.
std::string WindowFrontend::selectedText(int fromRow, int fromColumn, int toRow,
                                         int toColumn) const {
    if (!haveView_ || view_.kind != VideoView::Kind::text || view_.cells == nullptr) return {};
    int from = fromRow * view_.columns + fromColumn;
    int to = toRow * view_.columns + toColumn;
    if (from > to) std::swap(from, to);
    from = std::max(from, 0);
    to = std::min(to, view_.rows * view_.columns - 1);
    std::string out;
    for (int row = from / view_.columns; row <= to / view_.columns; ++row) {
        const int first = row == from / view_.columns ? from % view_.columns : 0;
        const int last = row == to / view_.columns ? to % view_.columns : view_.columns - 1;
        std::string codes;
        for (int column = first; column <= last; ++column) {
            const uint8_t c = view_.cells[(static_cast<std::size_t>(row) *
                                               static_cast<std::size_t>(view_.columns) +
                                           static_cast<std::size_t>(column)) *
                                          2];
            // Code 0 becomes a space, so that it is trimmed at a row's end like other blanks and
            // cannot cut short the C string given to the clipboard.
            codes.push_back(static_cast<char>(c == 0 ? ' ' : c));
        }
        while (!codes.empty() && codes.back() == ' ') codes.pop_back();
        // Put before each row but the first, so the text has no newline at its end while empty
        // rows inside the selection keep their line.
        if (row != from / view_.columns) out += '\n';
        out += cp437ToUtf8(reinterpret_cast<const uint8_t*>(codes.data()), codes.size());
    }
    return out;
}

void WindowFrontend::selectTo(int x, int y) {
    if (auto cell = cellAt(x, y)) {
        const int at = cell->first * view_.columns + cell->second;
        // The mouse sends many moves within one cell; only a new cell is worth a full redraw.
        if (at != selectTo_) {
            selectTo_ = at;
            draw(true);
        }
    }
}

void WindowFrontend::copySelection() {
    if (!selecting_ || view_.columns <= 0) return;
    // A position is row * columns + column, so dividing by the columns gives back both parts. A
    // click without a drag has equal ends and copies that one cell.
    const std::string text = selectedText(selectFrom_ / view_.columns, selectFrom_ % view_.columns,
                                          selectTo_ / view_.columns, selectTo_ % view_.columns);
    selecting_ = false;
    // Forced, because draw() would not notice by itself that the reversed cells have to return to
    // normal.
    draw(true);
    if (SDL_SetClipboardText(text.c_str()) != 0) {
        message_ = std::string("Nothing copied: ") + SDL_GetError();
        messageUntil_ = now() + kMessageMicros;
        setTitle();
    }
}

void WindowFrontend::typeText(const std::string& utf8) {
    // Added at the back, so typed text waits behind the keystrokes already queued and comes out in
    // order.
    for (uint16_t code : keystrokesForText(utf8)) queue_.push_back(KeyStroke{code});
}

void WindowFrontend::paste() {
    if (SDL_HasClipboardText() != SDL_TRUE) return;
    char* text = SDL_GetClipboardText();
    if (text == nullptr) return;
    typeText(text);
    // The clipboard text belongs to the caller and must be released with SDL's own function.
    // typeText() has finished with it by now, having worked on a std::string copy.
    SDL_free(text);
}

// Reads all waiting events. Window and mouse events act at once, while key and text events are
// collected in keys_ and reach queue_ only after the loop.
void WindowFrontend::handleEvents() {
    if (window_ == nullptr) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT:
                closeRequested_ = true;
                break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) closeRequested_ = true;
                // The release of a key still held goes to another window once the focus is lost,
                // so the PC would see that key as held down.
                if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) keys_.releaseAll();
                // The surface's content can be lost or its size changed here, so a comparison with
                // drawn_ is not enough. The size event also follows sizes set by fitWindow().
                if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                    e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                    draw(true);
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                WindowKeyEvent k;
                k.kind = e.type == SDL_KEYDOWN ? WindowKeyEvent::Kind::press
                                               : WindowKeyEvent::Kind::release;
                k.scancode = e.key.keysym.scancode;
                k.keycode = e.key.keysym.sym;
                k.repeat = e.key.repeat != 0;
                // A key may be a command for the window itself; it is carried out here, before the
                // collected keystrokes are fetched.
                switch (keys_.feed(k)) {
                    case WindowKeys::Command::fullScreen:
                        fullScreen_ = !fullScreen_;
                        SDL_SetWindowFullscreen(window_,
                                                fullScreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
                        draw(true);
                        break;
                    case WindowKeys::Command::paste:
                        paste();
                        break;
                    case WindowKeys::Command::picture:
                        takePicture();
                        break;
                    case WindowKeys::Command::none:
                        break;
                }
                break;
            }
            case SDL_TEXTINPUT: {
                WindowKeyEvent k;
                k.kind = WindowKeyEvent::Kind::text;
                k.text = e.text.text;
                keys_.feed(k);
                break;
            }
            case SDL_MOUSEBUTTONDOWN:
                if (e.button.button == SDL_BUTTON_LEFT) {
                    if (auto cell = cellAt(e.button.x, e.button.y)) {
                        selecting_ = true;
                        // Both ends start on the clicked cell; only selectTo_ moves afterwards, so
                        // selectFrom_ stays the anchor of the drag.
                        selectFrom_ = selectTo_ = cell->first * view_.columns + cell->second;
                        draw(true);
                    }
                }
                break;
            case SDL_MOUSEMOTION:
                if (selecting_ && (e.motion.state & SDL_BUTTON_LMASK))
                    selectTo(e.motion.x, e.motion.y);
                break;
            case SDL_MOUSEBUTTONUP:
                if (e.button.button == SDL_BUTTON_LEFT && selecting_) {
                    // The release may be at a place no motion event reported, so the end is
                    // updated before copying.
                    selectTo(e.button.x, e.button.y);
                    copySelection();
                } else if (e.button.button == SDL_BUTTON_MIDDLE) {
                    paste();
                }
                break;
            default:
                break;
        }
    }
    // Must come before next(): it tells keys_ that no further event of this batch will follow.
    keys_.endOfBatch();
    while (auto k = keys_.next()) queue_.push_back(*k);
}

// One pass of the window's work. Input comes first, so that its effects are in the draw at the
// end, which also keeps the blink going when no new view is presented.
void WindowFrontend::tick() {
    if (restored_) return;
    handleEvents();
    if (!message_.empty() && now() >= messageUntil_) {
        message_.clear();
        setTitle();
    }
    draw(false);
}

std::optional<KeyStroke> WindowFrontend::nextKey() {
    if (queue_.empty()) return std::nullopt;
    const KeyStroke k = queue_.front();
    queue_.pop_front();
    return k;
}

void WindowFrontend::addPollFds(std::vector<pollfd>& fds) {
    // A negative descriptor means there is none to wait on; the caller must then call tick() on
    // time by itself.
    if (connectionFd_ >= 0) fds.push_back(pollfd{connectionFd_, POLLIN, 0});
}

void WindowFrontend::handlePoll(const pollfd*, std::size_t) {
    // The events are read in tick(), after every pass of the loop.
}

}  // namespace orvex::host
