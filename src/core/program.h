// One running copy of the terminal program on one virtual PC. Every subsystem is a member,
// handed the others it uses when it is built (program.cpp); nothing is global, so several
// programs can run side by side (as the tests do).
#pragma once

#include <memory>

#include "core/pcapi.h"
#include "core/startup.h"
#include "core/subsystems.h"
#include "core/user_memory.h"
#include "macros/macro_table.h"
#include "pc/machine.h"
#include "vt/screen.h"

namespace orvex {

class Program {
  public:
    explicit Program(pc::Machine& machine);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The DOS program's entry: start-up, then the main loop. Ends only through DOS's exit.
    void entry();

    pc::Machine& machine;
    Dos dos;    // DOS services (INT 21h) in typed form
    Bios bios;  // BIOS services in typed form
    UserMemory um;
    // The ten macro definitions (macro.dat's contents).
    MacroTable macroTable = defaultMacroTable();
    // What start-up found and decided (filled by Startup, read by the others).
    StartupState startupState;
    // The screen's geometry and margins: the video code sets them with a mode, the screen and
    // the sequence handlers work within them.
    ScreenModel screenModel;

    // Subsystems, each owned here and built in the constructor. The accessors are for the
    // tests; a subsystem reaches only what it was handed.
    Startup& startup() { return *startup_; }
    Settings& settings() { return *settings_; }
    MainLoop& mainLoop() { return *mainLoop_; }
    StatusLine& statusLine() { return *statusLine_; }
    Tones& tones() { return *tones_; }
    SerialDriver& serial() { return *serial_; }
    Screen& screen() { return *screen_; }
    Parser& parser() { return *parser_; }
    TerminalModes& modes() { return *modes_; }
    KeyStrings& keyStrings() { return *keyStrings_; }
    Video& video() { return *video_; }
    ScreenSave& screenSave() { return *screenSave_; }
    Editing& editing() { return *editing_; }
    ModeSequences& modeSequences() { return *modeSequences_; }
    Reports& reports() { return *reports_; }
    LocalFunctions& localFunctions() { return *localFunctions_; }
    PrintControls& printControls() { return *printControls_; }
    Printing& printing() { return *printing_; }
    ScrollBack& scrollBack() { return *scrollBack_; }
    HelpViewer& helpViewer() { return *helpViewer_; }
    SetupScreens& setupScreens() { return *setupScreens_; }
    CommandStrings& commandStrings() { return *commandStrings_; }
    DialingDirectory& dialingDirectory() { return *dialingDirectory_; }
    MacroKeys& macroKeys() { return *macroKeys_; }
    FileTransfer& fileTransfer() { return *fileTransfer_; }
    TekDrawing& tekDrawing() { return *tekDrawing_; }
    TekTerminal& tek() { return *tek_; }
    ExternalPrograms& externalPrograms() { return *externalPrograms_; }

  private:
    // Built in this order, each after those it is handed (program.cpp).
    std::unique_ptr<Tones> tones_;
    std::unique_ptr<SerialDriver> serial_;
    std::unique_ptr<TerminalModes> modes_;
    std::unique_ptr<KeyStrings> keyStrings_;
    std::unique_ptr<Video> video_;
    std::unique_ptr<StatusLine> statusLine_;
    std::unique_ptr<Screen> screen_;
    std::unique_ptr<ScrollBack> scrollBack_;
    std::unique_ptr<ScreenSave> screenSave_;
    std::unique_ptr<HelpViewer> helpViewer_;
    std::unique_ptr<LocalFunctions> localFunctions_;
    std::unique_ptr<Printing> printing_;
    std::unique_ptr<Parser> parser_;
    std::unique_ptr<Editing> editing_;
    std::unique_ptr<Reports> reports_;
    std::unique_ptr<Settings> settings_;
    std::unique_ptr<ModeSequences> modeSequences_;
    std::unique_ptr<PrintControls> printControls_;
    std::unique_ptr<SetupScreens> setupScreens_;
    std::unique_ptr<MacroKeys> macroKeys_;
    std::unique_ptr<MainLoop> mainLoop_;
    std::unique_ptr<CommandStrings> commandStrings_;
    std::unique_ptr<DialingDirectory> dialingDirectory_;
    std::unique_ptr<TekDrawing> tekDrawing_;
    std::unique_ptr<TekTerminal> tek_;
    std::unique_ptr<Startup> startup_;
    std::unique_ptr<ExternalPrograms> externalPrograms_;
    // Built last: it is handed the receive service and the start-up's machine identity.
    std::unique_ptr<FileTransfer> fileTransfer_;
};

}  // namespace orvex
