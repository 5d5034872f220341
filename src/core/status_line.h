// Row 24: banner, lock keys, indicators, clock or host name, modem lines and LEDs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/subsystems.h"

namespace orvex {

class StatusLine {
  public:
    StatusLine(pc::Machine& machine, Dos& dos, Bios& bios, UserMemory& um, TerminalModes& modes,
               const ScreenModel& model, SerialDriver& serial, Video& video);

    void drawStatusLine();
    void updateLockIndicators();
    void updateClockAndModem();
    // The main loop's idle work: the two above, each only when what it shows may have changed
    // (the BIOS tick count for the clock and modem lines, the shift state for the locks).
    void idleUpdate() {
        const auto tick = static_cast<uint16_t>(bdaBytes_[bdaTicks] | bdaBytes_[bdaTicks + 1] << 8);
        if (tick != idleTick_ || !locksUpToDate(bdaBytes_[bdaShiftState])) idleWork();
    }
    // updateLockIndicators when the BIOS data area shows that it has something to do (a lock
    // changed, or Shift, Ctrl or Alt is down): cheap enough for every received character.
    void refreshLockIndicators();
    // True when refreshLockIndicators has nothing to do for this BIOS shift state: the locks
    // are shown as they are and neither Shift, Ctrl nor Alt is down.
    bool locksUpToDate(uint8_t shiftState) const { return (shiftState & 0x7F) == shownLocks_; }

    // Single-field writers used by the terminal (cursor position kept, nothing in graphics).
    void showKeyboardLocked(bool locked);   // "KBD LOCKED" at 14, or the banner text back
    void showXoff(bool on);                 // "X" or blank at 41
    void showKeypadMode(bool application);  // E0h or blank at 40
    void showAutoPrint(bool on);            // "P" or blank at 42
    void showCapture(bool on);              // "RCV" or blanks at 45
    void showLeds(uint8_t ledState);        // L1..L4 at 70..77
    void showLocalBanner(bool local);       // "Local  " over columns 0-6, or the banner back

    // Row 24 primitives shared with the settings and critical-error messages: each keeps the
    // cursor position and writes any byte, '$' included.
    void writeRow24(uint8_t column, std::string_view text, uint8_t attr);
    void blankRow24(uint8_t attr);

    std::string hostField = "        ";  // 8 characters
    std::string clockText = "HH:MM:SS";  // as last written

    static constexpr std::string_view banner = "ON LINE  V10.1 ORVEX";

  private:
    // The BIOS data area from 0040:0000, which the status line reads on every pass.
    static constexpr int bdaTicks = 0x6C;
    static constexpr int bdaShiftState = 0x17;
    // idleUpdate's work once the tick count or the shift state has changed.
    void idleWork();
    bool graphicsMode() const;
    void writeField(uint8_t column, std::string_view text);
    void writeFieldHidden(uint8_t column, std::string_view text, bool shapeFromSetting);

    pc::Machine& machine_;
    Dos& dos_;
    Bios& bios_;
    UserMemory& um_;
    TerminalModes& modes_;
    const ScreenModel& model_;
    SerialDriver& serial_;
    Video& video_;
    // What the indicators last showed; values outside the register ranges force a redraw.
    uint16_t shownLocks_ = 0x100;
    uint16_t shownTick_ = 0x100;
    uint16_t shownModemStatus_ = 0x100;
    // The BIOS tick count as the idle work last saw it.
    uint32_t idleTick_ = 0x10000;
    const uint8_t* bdaBytes_;
};

}  // namespace orvex
