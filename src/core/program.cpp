#include "core/program.h"

#include "core/main_loop.h"
#include "core/settings.h"
#include "core/setup_screens.h"
#include "core/startup.h"
#include "core/status_line.h"
#include "core/tones.h"
#include "display/printer.h"
#include "display/screen_save.h"
#include "display/scroll_back.h"
#include "display/video.h"
#include "help/help_viewer.h"
#include "serial/serial_driver.h"
#include "transfer/file_transfer.h"
#include "vt/editing.h"
#include "vt/key_strings.h"
#include "vt/local_functions.h"
#include "vt/mode_sequences.h"
#include "vt/parser.h"
#include "vt/print_controls.h"
#include "vt/reports.h"
#include "vt/screen.h"
#include "vt/terminal_modes.h"

namespace orvex {

// None of the subsystems touches the machine before entry() runs. Those that are handed their
// collaborators (Editing) are built after them: the members are built in the order declared.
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
      screenSave_(std::make_unique<ScreenSave>(*this)),
      editing_(std::make_unique<Editing>(*screen_, bios, um)),
      modeSequences_(std::make_unique<ModeSequences>(*this)),
      reports_(std::make_unique<Reports>(*this)),
      localFunctions_(std::make_unique<LocalFunctions>(*this)),
      printControls_(std::make_unique<PrintControls>(*this)),
      printing_(std::make_unique<Printing>(*this)),
      scrollBack_(std::make_unique<ScrollBack>(m, dos, bios, um, *startup_, *screen_, *video_,
                                               *statusLine_, *tones_)),
      helpViewer_(std::make_unique<HelpViewer>(m, dos, bios, um, *startup_, *screen_, *screenSave_,
                                               *video_, *statusLine_, *modes_)),
      setupScreens_(std::make_unique<SetupScreens>(bios, um, *settings_, *tones_, *screenSave_,
                                                   *screen_, *modeSequences_, *reports_, *video_,
                                                   *statusLine_, *helpViewer_)),
      fileTransfer_(std::make_unique<FileTransfer>(
          m, dos, bios, um, *modes_, *screen_, *screenSave_, *statusLine_, *tones_, *serial_,
          startup_->machineId, [this] { return mainLoop_->serviceReceive(); },
          mainLoop_->lastReceivedChar)) {
    // Each sequence family puts its handlers into the parser's final tables; no two families
    // share a final.
    editing_->install(*parser_);
    modeSequences_->install(*parser_);
    reports_->install(*parser_);
    printControls_->install(*parser_);
    // The scroll-back buffer hooks into the scrolls, the text modes and the hold points.
    scrollBack_->install(*parser_, *mainLoop_);
    // The file transfers hook into the receive service, the keys, the local functions, the
    // local view and the end.
    fileTransfer_->install(*localFunctions_, *mainLoop_, *parser_, *serial_, *startup_);
}

Program::~Program() = default;

void Program::entry() {
    startup().run();
}

}  // namespace orvex
