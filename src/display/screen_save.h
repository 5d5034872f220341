// The one save area for the whole text screen, status line included.
#pragma once

#include <array>
#include <cstdint>

namespace orvex {

class Program;

class ScreenSave {
  public:
    explicit ScreenSave(Program& p);
    void saveTextScreen();
    void restoreTextScreen();

    // Character in the low byte, attribute in the high byte; row by row, 132 x 25 at most.
    std::array<uint16_t, 3300> ScreenSaveArea{};

  private:
    Program& p_;
};

}  // namespace orvex
