#include "core/program.h"

#include "core/main_loop.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/status_line.h"
#include "core/tones.h"
#include "display/screen_save.h"
#include "display/video.h"
#include "serial/serial_driver.h"
#include "vt/key_strings.h"
#include "vt/parser.h"
#include "vt/screen.h"
#include "vt/terminal_modes.h"

namespace orvex {

// The subsystems only remember the program here; none of them touches the machine before
// entry() runs, so the order of construction does not matter.
Program::Program(pc::Machine& m)
    : machine(m),
      dos(m),
      bios(m),
      um(builtInUserMemory()),
      startup_(std::make_unique<Startup>(*this)),
      settings_(std::make_unique<Settings>(*this)),
      mainLoop_(std::make_unique<MainLoop>(*this)),
      statusLine_(std::make_unique<StatusLine>(*this)),
      tones_(std::make_unique<Tones>(*this)),
      serial_(std::make_unique<SerialDriver>(*this)),
      screen_(std::make_unique<Screen>(*this)),
      parser_(std::make_unique<Parser>(*this)),
      modes_(std::make_unique<TerminalModes>()),
      keyStrings_(std::make_unique<KeyStrings>(*this)),
      video_(std::make_unique<Video>(*this)),
      screenSave_(std::make_unique<ScreenSave>(*this)) {}

Program::~Program() = default;

void Program::entry() {
    startup().run();
}

}  // namespace orvex
