// The host's media-copy controls (CSI i, CSI ? i and their VT52 forms), which switch auto
// print and the printer controller and print the screen, a line or the host text.
#pragma once

#include <cstdint>

#include "core/subsystems.h"

namespace orvex {

class PrintControls {
  public:
    PrintControls(const StartupState& state, TerminalModes& modes, Printing& printing,
                  Tones& tones);
    void install(Parser& parser);

  private:
    void mediaCopy(const Sequence& s);  // CSI i and CSI ? i

    const StartupState& state_;
    TerminalModes& modes_;
    Printing& printing_;
    Tones& tones_;
};

}  // namespace orvex
