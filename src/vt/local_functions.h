// The local functions that a host's private escape or a key starts and that belong to other
// subsystems: capture, transmit, change of directory, Kermit, the DOS gateway, help and the
// graphics mode. Each has this one entry point; its subsystem fills it.
#pragma once

#include <cstdint>

#include "core/subsystems.h"

namespace orvex {

class LocalFunctions {
  public:
    LocalFunctions(Tones& tones, HelpViewer& help);

    // Ends a capture in progress, or starts a receive (into the host text's file when it is
    // ready).
    void captureToggle();
    // Transmits a file (named by the host text when it is ready).
    void transmitFile();
    // Changes the default directory (named by the host text when it is ready).
    void changeDirectory();
    // Runs Kermit as an external program, with an empty command tail (interactive).
    void runKermit();
    // Runs the command interpreter (the host text as its command when it is ready); with
    // waitForKey, "Press any key to return to ORVEX...." afterwards.
    void dosGateway(bool waitForKey);
    // The help viewer on the emulator's help.
    void emulatorHelp();
    // Enters the graphics (Tektronix 4014) mode.
    void enterGraphicsMode();

    // The file transfers (set by FileTransfer::install).
    FileTransfer* fileTransfer = nullptr;
    // The graphics mode (set by TekTerminal::install, which is built after this).
    TekTerminal* graphics = nullptr;
    // KERMIT and the DOS gateway (set by ExternalPrograms::install, built after this).
    ExternalPrograms* externalPrograms = nullptr;

  private:
    Tones& tones_;
    HelpViewer& help_;
};

}  // namespace orvex
