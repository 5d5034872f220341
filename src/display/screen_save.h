// The one save area for the whole text screen, status line included.
#pragma once

#include <array>
#include <cstdint>

#include "core/subsystems.h"

namespace orvex {

class ScreenSave {
  public:
    ScreenSave(pc::Machine& machine, Bios& bios, UserMemory& um, const StartupState& state,
               Screen& screen, Video& video);
    void saveTextScreen();
    void restoreTextScreen();

    // Character in the low byte, attribute in the high byte; row by row, 132 x 25 at most.
    std::array<uint16_t, 3300> ScreenSaveArea{};

  private:
    pc::Machine& machine_;
    Bios& bios_;
    UserMemory& um_;
    const StartupState& state_;
    Screen& screen_;
    Video& video_;
};

}  // namespace orvex
