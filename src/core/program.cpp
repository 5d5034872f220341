#include "core/program.h"

#include "core/main_loop.h"
#include "core/settings.h"
#include "core/setup_screens.h"
#include "core/startup.h"
#include "core/status_line.h"
#include "core/tones.h"
#include "dialer/command_string.h"
#include "dialer/dialing_directory.h"
#include "display/printer.h"
#include "display/screen_save.h"
#include "display/scroll_back.h"
#include "display/video.h"
#include "help/help_viewer.h"
#include "macros/macro_keys.h"
#include "serial/serial_driver.h"
#include "tek/tek_drawing.h"
#include "tek/tek_terminal.h"
#include "transfer/external_programs.h"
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

// None of the subsystems touches the machine before entry() runs. Each is built after the
// ones it is handed (the members are built in the order declared), so the references are valid
// from the start. Four calls run against that order, and the wiring hands each over as a
// function that reaches its subsystem once it exists: the receive service for the tones' waits,
// the screen's part of a video mode change, auto print's echo of each character, and start-up's
// steps 22 to 27 for ALT-R. ENQ's answerback is installed by Reports like its sequences.
Program::Program(pc::Machine& m)
    : machine(m),
      dos(m),
      bios(m),
      um(builtInUserMemory()),
      tones_(std::make_unique<Tones>(m, dos, [this] { return mainLoop_->serviceReceive(); })),
      serial_(std::make_unique<SerialDriver>(m, dos, um, *tones_)),
      modes_(std::make_unique<TerminalModes>()),
      keyStrings_(std::make_unique<KeyStrings>(um, *modes_, *tones_, *serial_)),
      video_(std::make_unique<Video>(m, bios, um, startupState, screenModel, *tones_,
                                     [this] {
                                         screen_->clearOriginRegion();
                                         screen_->homeCursor();
                                         statusLine_->drawStatusLine();
                                     })),
      statusLine_(
          std::make_unique<StatusLine>(m, dos, bios, um, *modes_, screenModel, *serial_, *video_)),
      screen_(std::make_unique<Screen>(m, bios, um, *modes_, screenModel, startupState.textSegment,
                                       *tones_, *video_, *statusLine_,
                                       [this](uint8_t c) { printing_->autoPrintEcho(c); })),
      scrollBack_(std::make_unique<ScrollBack>(m, dos, bios, um, startupState, *screen_, *video_,
                                               *statusLine_, *tones_)),
      screenSave_(std::make_unique<ScreenSave>(m, bios, um, startupState, *screen_, *video_)),
      helpViewer_(std::make_unique<HelpViewer>(m, dos, bios, um, startupState, *screen_,
                                               *screenSave_, *video_, *statusLine_, *modes_)),
      localFunctions_(std::make_unique<LocalFunctions>(*tones_, *helpViewer_)),
      printing_(std::make_unique<Printing>(m, dos, bios, um, *modes_, startupState, *screen_,
                                           *statusLine_, *serial_, *tones_)),
      parser_(std::make_unique<Parser>(um, *modes_, *screen_, *printing_, *serial_, *statusLine_,
                                       *tones_)),
      editing_(std::make_unique<Editing>(*screen_, bios, um)),
      reports_(std::make_unique<Reports>(m, um, startupState, *modes_, macroTable, *screen_,
                                         *parser_, *serial_, *keyStrings_, *printing_,
                                         *localFunctions_, *tones_)),
      settings_(std::make_unique<Settings>(dos, bios, um, startupState, *screen_, *statusLine_,
                                           *video_, *serial_, *keyStrings_, *scrollBack_, *tones_)),
      modeSequences_(std::make_unique<ModeSequences>(bios, um, *modes_, startupState, *screen_,
                                                     *statusLine_, *video_, *serial_, *keyStrings_,
                                                     *reports_, *settings_, *localFunctions_)),
      printControls_(std::make_unique<PrintControls>(startupState, *modes_, *printing_, *tones_)),
      setupScreens_(std::make_unique<SetupScreens>(bios, um, *settings_, *tones_, *screenSave_,
                                                   *screen_, *modeSequences_, *reports_, *video_,
                                                   *statusLine_, *helpViewer_)),
      macroKeys_(std::make_unique<MacroKeys>(dos, bios, um, startupState.dataDirectory, macroTable,
                                             *tones_, *statusLine_, *screenSave_, screenModel,
                                             *video_, *helpViewer_)),
      mainLoop_(std::make_unique<MainLoop>(m, dos, bios, um, *modes_, *tones_, *serial_, *parser_,
                                           *statusLine_, *video_, *keyStrings_, *modeSequences_,
                                           *reports_, *printing_, *localFunctions_, *setupScreens_,
                                           [this] { startup_->prepareRunning(false); })),
      commandStrings_(std::make_unique<CommandStrings>(dos, bios, *serial_, *mainLoop_, *tones_)),
      dialingDirectory_(std::make_unique<DialingDirectory>(
          dos, bios, um, startupState, *settings_, *tones_, *serial_, *screen_, *screenSave_,
          *statusLine_, *video_, *commandStrings_, *helpViewer_)),
      tekDrawing_(std::make_unique<TekDrawing>(m, bios, dos, um, *tones_, *printing_)),
      tek_(std::make_unique<TekTerminal>(m, bios, dos, um, startupState, *parser_, *screen_,
                                         *keyStrings_, *video_, *statusLine_, *tones_, *serial_,
                                         *printing_, *helpViewer_, *mainLoop_, *tekDrawing_)),
      startup_(std::make_unique<Startup>(m, dos, bios, um, startupState, *tones_, *serial_,
                                         *screen_, *statusLine_, *video_, *keyStrings_, *settings_,
                                         *scrollBack_, *macroKeys_, *mainLoop_)),
      externalPrograms_(std::make_unique<ExternalPrograms>(dos, bios, um, startupState, *startup_,
                                                           *screen_, *screenSave_, *serial_,
                                                           *video_, *modes_, *tek_)),
      fileTransfer_(std::make_unique<FileTransfer>(
          m, dos, bios, um, *modes_, *screen_, *screenSave_, *statusLine_, *tones_, *serial_,
          *externalPrograms_, startupState.machineId,
          [this] { return mainLoop_->serviceReceive(); }, mainLoop_->lastReceivedChar)) {
    // Each sequence family puts its handlers into the parser's final tables; no two families
    // share a final.
    editing_->install(*parser_);
    modeSequences_->install(*parser_);
    reports_->install(*parser_);
    printControls_->install(*parser_);
    // The scroll-back buffer hooks into the scrolls, the text modes and the hold points.
    scrollBack_->install(*parser_, *mainLoop_);
    // The dialing directory's keys, and its places in start-up, SETUP and the terminal reset.
    dialingDirectory_->install(*mainLoop_, *startup_, *setupScreens_, *modeSequences_);
    // ALT-O, CTRL-F10 and the ten macro keys.
    macroKeys_->install(*mainLoop_, *commandStrings_);
    // The file transfers hook into the receive service, the keys, the local functions, the
    // local view and the end.
    fileTransfer_->install(*localFunctions_, *mainLoop_, *parser_, *serial_, *startup_,
                           *externalPrograms_);
    // The graphics mode takes the receive path, the character output and the keys while on.
    tek_->install(*localFunctions_, *startup_);
    // ALT-K, ALT-F and Ins, and the host's requests for Kermit and the gateway.
    externalPrograms_->install(*localFunctions_);
}

Program::~Program() = default;

void Program::entry() {
    startup().run();
}

}  // namespace orvex
