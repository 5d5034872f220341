// The file-transfer subsystem: the console, capture and the receive command, the transmit
// command, XMODEM. install() hooks it into the receive service, the keys, the local functions
// the host's private escapes reach, the serial driver's local view and the program's end.
#pragma once

#include <cstdint>
#include <functional>

#include "pc/machine.h"
#include "transfer/capture.h"
#include "transfer/transfer_console.h"
#include "transfer/transmit.h"
#include "transfer/xmodem.h"

namespace orvex {

class Dos;
class Bios;
struct UserMemory;
class TerminalModes;
class Screen;
class ScreenSave;
class StatusLine;
class Tones;
class SerialDriver;
class MainLoop;
class Parser;
class LocalFunctions;
class Startup;
class ExternalPrograms;

class FileTransfer {
  public:
    // machineId: the start-up's machine identity; serviceReceive and lastReceivedChar: the
    // main loop's receive service and the byte it last took.
    FileTransfer(pc::Machine& machine, Dos& dos, Bios& bios, UserMemory& um, TerminalModes& modes,
                 Screen& screen, ScreenSave& screenSave, StatusLine& statusLine, Tones& tones,
                 SerialDriver& serial, ExternalPrograms& external, const uint8_t& machineId,
                 std::function<bool()> serviceReceive, const uint8_t& lastReceivedChar);

    void install(LocalFunctions& localFunctions, MainLoop& mainLoop, Parser& parser,
                 SerialDriver& serial, Startup& startup, ExternalPrograms& external);

    TransferConsole& console() { return console_; }
    Capture& capture() { return capture_; }
    Transmit& transmit() { return transmit_; }
    Xmodem& xmodem() { return xmodem_; }

  private:
    TransferConsole console_;
    Xmodem xmodem_;
    Capture capture_;
    Transmit transmit_;
};

}  // namespace orvex
