/*
 * Builds the console, XMODEM, capture and transmit parts around one shared console, then hands
 * their addresses to the loops and drivers that call them.
 */
#include "transfer/file_transfer.h"

#include <utility>

#include "core/key_codes.h"
#include "core/main_loop.h"
#include "core/startup.h"
#include "serial/serial_driver.h"
#include "transfer/external_programs.h"
#include "vt/local_functions.h"
#include "vt/parser.h"

namespace orvex {

// Members are constructed in the order the class declares them, console first, because later ones
// are given references to earlier ones; moving a declaration could hand out an object not yet
// constructed.
FileTransfer::FileTransfer(pc::Machine& machine, Dos& dos, Bios& bios, UserMemory& um,
                           TerminalModes& modes, Screen& screen, ScreenSave& screenSave,
                           StatusLine& statusLine, Tones& tones, SerialDriver& serial,
                           ExternalPrograms& external, const uint8_t& machineId,
                           std::function<bool()> serviceReceive, const uint8_t& lastReceivedChar)
    : console_(dos, bios, um, modes, screen, screenSave, statusLine, tones, serial),
      xmodem_(machine, dos, bios, um, modes, serial, statusLine, tones, console_),
      capture_(dos, um, modes, statusLine, tones, serial, console_, xmodem_, external, machineId,
               lastReceivedChar),
      transmit_(dos, bios, um, modes, serial, tones, console_, xmodem_, external,
                std::move(serviceReceive), lastReceivedChar, machineId) {}

// The hooks are plain pointers into this object, so it must stay at one address while their
// holders can use them.
void FileTransfer::install(LocalFunctions& localFunctions, MainLoop& mainLoop, Parser& parser,
                           SerialDriver& serial, Startup& startup, ExternalPrograms& external) {
    localFunctions.fileTransfer = this;
    mainLoop.capture = &capture_;
    parser.capture = &capture_;
    serial.capture = &capture_;
    startup.capture = &capture_;
    external.transferWindow = &console_;
    // Goes through the pointer set above, so the handler captures nothing.
    mainLoop.KeyHandlerTable[KeyCode::altJ] = [](MainLoop& m) { m.capture->timeStampKey(); };
}

}  // namespace orvex
