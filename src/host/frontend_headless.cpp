/*
 * Stands in for screen and keyboard in memory. Frames go into buffers owned by the object, and
 * pressed keys wait in a queue until nextKey takes them, oldest first. Two free functions turn a
 * view, such as the kept one, into text or hex attributes.
 */
#include "host/frontend_headless.h"

#include "host/cp437.h"

namespace orvex::host {

HeadlessFrontend::HeadlessFrontend() {
    view_.kind = VideoView::Kind::blank;
}

void HeadlessFrontend::present(const VideoView& view) {
    ++frames_;
    // This also copies the caller's pointers, so each is then redirected to our own buffer or
    // nulled, lest view_ point into memory the caller may reuse.
    view_ = view;
    if (view.kind == VideoView::Kind::text && view.cells != nullptr) {
        // Two bytes a cell, character then attribute: 80 by 25 takes 4000 bytes.
        cells_.assign(view.cells,
                      view.cells + static_cast<std::size_t>(view.rows * view.columns) * 2);
        view_.cells = cells_.data();
    } else {
        view_.cells = nullptr;
    }
    if (view.kind == VideoView::Kind::graphics && view.pixels != nullptr) {
        pixels_.assign(view.pixels,
                       view.pixels + static_cast<std::size_t>(view.width * view.height));
        view_.pixels = pixels_.data();
    } else {
        view_.pixels = nullptr;
    }
}

void HeadlessFrontend::speaker(uint32_t hz) {
    // Repeating the sounding pitch starts no new tone, but a silence between does: 440, 440, 0,
    // 440 counts two.
    if (hz != 0 && hz != speakerHz_) ++tones_;
    speakerHz_ = hz;
}

std::optional<KeyStroke> HeadlessFrontend::nextKey() {
    if (keys_.empty()) return std::nullopt;
    KeyStroke k = keys_.front();
    keys_.pop_front();
    return k;
}

void HeadlessFrontend::pressKey(const keys::KeyAction& action) {
    if (action.type == keys::KeyAction::Type::toggleLocks) {
        // Exclusive or, so pressing the same lock twice restores the state.
        locks_ = static_cast<uint8_t>(locks_ ^ action.locks);
    } else {
        keys_.push_back(KeyStroke{action.code});
    }
}

namespace {

bool hasText(const VideoView& view) {
    return view.kind == VideoView::Kind::text && view.cells != nullptr;
}

// Without text the size falls back to 25 by 80, so a blank or graphics view still yields a full
// screen.
int rowsOf(const VideoView& view) {
    return hasText(view) ? view.rows : 25;
}
int columnsOf(const VideoView& view) {
    return hasText(view) ? view.columns : 80;
}

}  // namespace

std::string screenText(const VideoView& view) {
    std::string out;
    const int rows = rowsOf(view);
    const int cols = columnsOf(view);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            uint8_t ch = hasText(view) ? view.cells[(r * cols + c) * 2] : ' ';
            appendUtf8(out, cp437ToUnicode(ch));
        }
        out += '\n';
    }
    return out;
}

std::string screenAttributes(const VideoView& view) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    const int rows = rowsOf(view);
    const int cols = columnsOf(view);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            // The attribute is the odd byte of the pair; 1Fh prints as "1F", and a view without
            // text prints "00" throughout.
            uint8_t a = hasText(view) ? view.cells[(r * cols + c) * 2 + 1] : 0;
            out += kHex[a >> 4];
            out += kHex[a & 0x0F];
        }
        out += '\n';
    }
    return out;
}

}  // namespace orvex::host
