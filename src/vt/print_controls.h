// The host's media-copy controls (CSI i, CSI ? i and their VT52 forms), which switch auto
// print and the printer controller and print the screen, a line or the host text.
#pragma once

#include <cstdint>

namespace orvex {

class Program;
class Parser;

class PrintControls {
  public:
    explicit PrintControls(Program& p);
    void install(Parser& parser);

  private:
    Program& p_;
};

}  // namespace orvex
