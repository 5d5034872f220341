// The PC's screen and keyboard with no terminal: for scripted runs and tests.
//
// Keeps a copy of the last frame the display presented and a queue of keys pressed by a
// script (or a test), which the virtual PC reads as typed keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "host/keys_table.h"
#include "pc/host.h"

namespace orvex::host {

// Where a script presses its keys.
class KeySink {
  public:
    virtual ~KeySink() = default;
    // A keystroke goes to the keyboard; a lock key toggles the shift state at once.
    virtual void pressKey(const keys::KeyAction& action) = 0;
    // Keystrokes pressed and not yet taken by the machine.
    virtual std::size_t keysWaiting() const = 0;
};

class HeadlessFrontend final : public Display, public Keyboard, public KeySink {
  public:
    HeadlessFrontend();

    // Display
    void present(const VideoView& view) override;
    void speaker(uint32_t hz) override;
    // Keyboard
    std::optional<KeyStroke> nextKey() override;
    uint8_t shiftState() override { return locks_; }
    // KeySink
    void pressKey(const keys::KeyAction& action) override;
    std::size_t keysWaiting() const override { return keys_.size(); }

    // The last frame presented (a blank screen before the first), pointing into our copy.
    const VideoView& view() const { return view_; }
    // Frames presented so far.
    uint64_t frames() const { return frames_; }
    // Tones started so far, and the one sounding now (0: silent).
    uint64_t tones() const { return tones_; }
    uint32_t speakerHz() const { return speakerHz_; }

  private:
    VideoView view_;
    std::vector<uint8_t> cells_;
    std::vector<uint8_t> pixels_;
    uint64_t frames_ = 0;
    uint64_t tones_ = 0;
    uint32_t speakerHz_ = 0;
    std::deque<KeyStroke> keys_;
    uint8_t locks_ = 0;
};

// The screen's rows as UTF-8 text, each ending in '\n' (spaces where there is no text).
std::string screenText(const VideoView& view);
// Each row's attributes as two hex digits per cell, each row ending in '\n'.
std::string screenAttributes(const VideoView& view);

}  // namespace orvex::host
