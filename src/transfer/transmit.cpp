/*
 * Sends a file to the host or shows it locally. transmitCommand() gets the name, chooseKind()
 * picks the method, and the work goes to an external program, to XMODEM or to the byte loop in
 * upload(). After each file byte that loop calls serveWhileSending(), which handles keys and
 * received bytes and does not return for the next byte while holding() forbids it.
 * awaitingTurnaround_ links them: upload() sets it at a carriage return, and a key or a received
 * character clears it. endOfUpload() closes the file and deals with the end-of-file character.
 */
#include "transfer/transmit.h"

#include <optional>
#include <utility>

#include "core/pcapi.h"
#include "core/tones.h"
#include "core/user_memory.h"
#include "pc/uart_registers.h"
#include "serial/serial_driver.h"
#include "transfer/external_programs.h"
#include "transfer/transfer_console.h"
#include "transfer/transfer_modes.h"
#include "transfer/xmodem.h"
#include "vt/terminal_modes.h"

namespace orvex {

namespace {
constexpr uint8_t ctrlA = 0x01;
constexpr uint8_t ctrlB = 0x02;
constexpr uint8_t ctrlD = 0x04;
constexpr uint8_t lf = 0x0A;
constexpr uint8_t cr = 0x0D;
constexpr uint8_t xon = 0x11;
constexpr uint8_t xoff = 0x13;
constexpr uint8_t ctrlT = 0x14;
constexpr uint8_t ctrlY = 0x19;
constexpr uint8_t ctrlZ = 0x1A;
constexpr uint8_t pcjrId = 0xFD;
constexpr uint8_t ctrlF4 = 0x61;  // scan code of the key
}  // namespace

Transmit::Transmit(Dos& dos, Bios& bios, UserMemory& um, TerminalModes& modes, SerialDriver& serial,
                   Tones& tones, TransferConsole& console, Xmodem& xmodem,
                   ExternalPrograms& external, std::function<bool()> serviceReceive,
                   const uint8_t& lastReceivedChar, const uint8_t& machineId)
    : dos_(dos),
      bios_(bios),
      um_(um),
      modes_(modes),
      serial_(serial),
      tones_(tones),
      console_(console),
      xmodem_(xmodem),
      external_(external),
      serviceReceive_(std::move(serviceReceive)),
      lastReceivedChar_(lastReceivedChar),
      machineId_(machineId) {}

// The suffix is cut off before its letter is examined, so an unknown letter is lost too and the
// setting decides: "A.TXT=q" becomes "A.TXT", sent in the default mode.
Transmit::Kind Transmit::chooseKind(std::string& name) const {
    if (name.size() >= 2 && name[name.size() - 2] == '=') {
        const char letter = name.back();
        name.resize(name.size() - 2);
        // Has to come before the case folding: capital Z means ASCII up to CTRL-Z, small z means
        // ZMODEM.
        if (letter == 'Z') return Kind::asciiCtrlZ;
        switch (letter | 0x20) {
            case 'a':
                return Kind::ascii;
            case 't':
                return Kind::turnaround;
            case 'x':
            case 'c':
                return Kind::xmodem;
            case 'v':
                return Kind::view;
            case 'k':
                return Kind::kermit;
            case 'y':
                return Kind::ymodem;
            case 'z':
                return Kind::zmodem;
            default:
                break;
        }
    }
    switch (um_.transferMode) {
        case TransferMode::xmodem:
        case TransferMode::xmodemCrc:
            return Kind::xmodem;
        case TransferMode::asciiCtrlZ:
            return Kind::asciiCtrlZ;
        case TransferMode::asciiTurnaround:
            return Kind::turnaround;
        case TransferMode::viewFile:
            return Kind::view;
        case TransferMode::kermit:
            return Kind::kermit;
        case TransferMode::ymodem:
            return Kind::ymodem;
        case TransferMode::zmodem:
            return Kind::zmodem;
        // Takes in asciiWaitForLf and asciiImmediate, which upload() does not tell apart.
        default:
            return Kind::ascii;
    }
}

// Goes round again only when a name typed at the keyboard could not be opened; a name from the
// host gets one attempt.
void Transmit::transmitCommand() {
    console_.escFlag = false;
    console_.showLocalBanner();
    const std::optional<std::string> fromHost = console_.hostText();
    // Each exit before upload() needs these steps; after an upload, endOfUpload() does the same.
    const auto finish = [&] {
        console_.closeTransferWindow();
        console_.restoreBanner();
        console_.clearHostText();
    };
    for (;;) {
        std::string line;
        if (fromHost) {
            line = *fromHost;
        } else {
            console_.openTransferWindow();
            console_.print(" === ORVEX Transmit a File ===\r\n");
            console_.print("\r\nCurrent default directory is\r\n");
            console_.showCurrentDirectory();
            console_.print("Default File Transfer Mode is " + transferModeName(um_.transferMode));
            console_.print("\r\nEnter Name of the PC File to Transmit\r\n");
            console_.print("[d:][path][filename[.ext]][={a,Z,x,y,z,c,k,t,v}]\r\n");
            console_.print("(Press <Esc> to cancel upload and return to emulator)\a\r\n");
            line = console_.readInputLine(66);
            console_.print(line);
            console_.print("\r\n");
        }
        // ESC and a bare Enter both end here. A host that asked without giving a name is sent the
        // cancel sequence.
        if (line.empty()) {
            if (fromHost) console_.sendHostCancel();
            finish();
            return;
        }
        std::string name = line;
        const Kind kind = chooseKind(name);
        if (kind == Kind::kermit || kind == Kind::ymodem || kind == Kind::zmodem) {
            // The program opens the file itself.
            external_.transfer(kind == Kind::kermit   ? ExternalTransfer::kermitSend
                               : kind == Kind::ymodem ? ExternalTransfer::ymodemSend
                                                      : ExternalTransfer::zmodemSend,
                               name);
            finish();
            return;
        }
        const DosResult<uint16_t> opened = dos_.open(name, OpenMode::read);
        if (!opened.ok()) {
            modes_.lastStatusCode = static_cast<uint8_t>(opened.error);
            if (fromHost) {
                console_.sendHostCancel();
                finish();
                return;
            }
            console_.print("Filename is not in correct format or File not found\r\n");
            continue;
        }
        const uint16_t handle = opened.value;
        const uint32_t size = dos_.seek(handle, 0, SeekFrom::end).value;
        // Without the seek back to the start, the first read would find the end of the file.
        dos_.seek(handle, 0, SeekFrom::start);
        // Rounds up: 300 bytes are 2 full blocks and a rest, so 3; 256 bytes are exactly 2; an
        // empty file has 0.
        const uint32_t blocks = size / 128 + (size % 128 != 0 ? 1 : 0);
        // For a name from the host this is the first opening; after keyboard input the window is
        // already there and the call does nothing.
        console_.openTransferWindow();
        console_.print("Transmitting " + TransferConsole::numberFormat(size) + "bytes (" +
                       TransferConsole::numberFormat(blocks) + "blocks)\r\n");
        if (kind == Kind::xmodem) {
            xmodem_.xmodemSend(handle);
            finish();
            return;
        }
        if (kind != Kind::view) console_.print("Transmission Started\r\n");
        console_.restoreBanner();
        // The window goes before the first byte is sent, so the host's echo or the viewed file
        // appears on the whole terminal screen.
        console_.closeTransferWindow();
        // Must be set before upload() puts the first byte into the ring; endOfUpload() clears it.
        serial_.localView = kind == Kind::view;
        // An upload cancelled while waiting leaves this set, and it would hold up the next
        // turnaround upload.
        awaitingTurnaround_ = false;
        const bool cancelled = upload(handle, size, kind);
        endOfUpload(handle, kind, cancelled, fromHost.has_value());
        return;
    }
}

// One click and one second, with processWhileWaiting on for that time and the caller's setting put
// back afterwards.
void Transmit::waitStep() {
    tones_.click();
    const bool kept = tones_.processWhileWaiting;
    tones_.processWhileWaiting = true;
    tones_.waitHundredths(100);
    tones_.processWhileWaiting = kept;
}

// Brackets each disk read with XOFF and XON on this one machine type. The two seconds after XOFF
// give the host time to stop before the read starts.
void Transmit::pcjrHold(bool on) {
    if (machineId_ != pcjrId || um_.flowControl != FlowControl::xonXoff) return;
    serial_.transmitByte(on ? xoff : xon);
    if (on) tones_.waitHundredths(200);
}

// A byte is held back while the host has said XOFF, while a turnaround is awaited, and (a
// line with hardware flow control) while CTS is low, which would make the byte refused and
// lost.
bool Transmit::holding(Kind kind) const {
    if (kind == Kind::view) return false;
    // upload() sets the flag after a carriage return in other kinds too, but only a turnaround
    // upload is held by it.
    if (kind == Kind::turnaround && awaitingTurnaround_) return true;
    if (serial_.xoffReceived && um_.flowControl == FlowControl::xonXoff) return true;
    if (um_.flowControl == FlowControl::ctsRts &&
        (serial_.readModemStatus() & pc::uart::msr::cts) == 0)
        return true;
    return false;
}

// Returns true to cancel the upload and false when the next byte may go. Received bytes are used
// up before holding() is asked, since one of them can be the turnaround character that ends the
// wait.
bool Transmit::serveWhileSending(Kind kind) {
    for (;;) {
        bool busy = false;
        if (bios_.peekKey()) {
            busy = true;
            const uint16_t key = bios_.readKey();
            const auto c = static_cast<uint8_t>(key & 0xFF);
            const auto scan = static_cast<uint8_t>(key >> 8);
            if ((c == 0 && scan == ctrlF4) || c == ctrlY || c == ctrlD) return true;
            // The space bar releases an upload whose turnaround character does not come.
            if (c == ' ') awaitingTurnaround_ = false;
        }
        if (!serial_.ring.empty()) {
            busy = true;
            serviceReceive_();
            // Valid only after the service call above, which takes the byte out of the ring.
            const uint8_t r = lastReceivedChar_;
            // From the host, CTRL-Z stops the upload; during a view the ring carries the file's
            // own bytes, where it is plain data.
            if (r == ctrlZ && kind != Kind::view) return true;
            // Bit 7 of the setting is ignored, so 91h matches a received 11h; a setting of 0 turns
            // the comparison off.
            if (um_.turnaroundChar != 0 && r == (um_.turnaroundChar & 0x7F)) {
                awaitingTurnaround_ = false;
                if (kind == Kind::turnaround && postTurnaroundDelay != 0) {
                    const bool kept = tones_.processWhileWaiting;
                    tones_.processWhileWaiting = true;
                    tones_.waitHundredths(postTurnaroundDelay);
                    tones_.processWhileWaiting = kept;
                }
            }
            continue;  // the keyboard again, then the next received byte
        }
        if (!holding(kind)) return false;
        // Gives the time slice away only when this pass found no key and the upload is still held.
        if (!busy) dos_.releaseTimeSlice();
    }
}

// Returns true only when the user or the host cancelled. Plain ASCII and view stop after the size
// measured at the start; the other two kinds run until a CTRL-Z or the end of the file.
bool Transmit::upload(uint16_t handle, uint32_t size, Kind kind) {
    const bool endsAtCtrlZ = kind == Kind::asciiCtrlZ || kind == Kind::turnaround;
    uint32_t remaining = size;
    // Both flags live outside the block loop, because a command byte can be the last of one block
    // and its argument the first of the next.
    bool nextIsTurnaroundChar = false;
    bool nextIsDelay = false;
    for (;;) {
        pcjrHold(true);
        const DosResult<uint16_t> got = dos_.read(handle, FileBlockBuffer);
        pcjrHold(false);
        if (!got.ok() || got.value == 0) return false;
        for (uint16_t i = 0; i < got.value; ++i) {
            const uint8_t b = FileBlockBuffer[i];
            if (!endsAtCtrlZ) {
                if (remaining == 0) return false;
                --remaining;
            }
            bool sendIt = true;
            // The argument tests come first, so an argument may have the value of a command byte,
            // and even 1Ah is then taken as an argument and not as the end of the file.
            if (kind == Kind::turnaround) {
                if (nextIsDelay) {
                    // Whole seconds turned into hundredths: a byte of 3 gives 300, and the
                    // largest, 255, gives 25500, which fits in 16 bits.
                    postTurnaroundDelay = static_cast<uint16_t>(b * 100);
                    nextIsDelay = false;
                    sendIt = false;
                } else if (nextIsTurnaroundChar) {
                    // Changes the setting itself, so it stays in force after the upload; a 0 here
                    // stops later carriage returns from starting a wait.
                    um_.turnaroundChar = b;
                    nextIsTurnaroundChar = false;
                    sendIt = false;
                } else if (b == ctrlA) {
                    nextIsTurnaroundChar = true;
                    sendIt = false;
                } else if (b == ctrlT) {
                    nextIsDelay = true;
                    sendIt = false;
                } else if (b == ctrlB) {
                    waitStep();
                    sendIt = false;
                }
            }
            if (sendIt && endsAtCtrlZ && b == ctrlZ) return false;
            if (sendIt) {
                if (kind == Kind::view) {
                    // The byte takes the path of received data: serveWhileSending() below empties
                    // the ring through the receive service before the next one is put in.
                    serial_.putRingByte(b);
                } else if (b == lf) {
                    // A line ending in CR LF goes out with CR alone unless local echo is on.
                    if (um_.localEcho == OnOff::on) serial_.transmitByte(b);
                } else {
                    // Set before serveWhileSending() runs, so that call already waits for the
                    // host's answer to this line.
                    if (b == cr && um_.turnaroundChar != 0) awaitingTurnaround_ = true;
                    serial_.transmitByte(b);
                }
            }
            if (serveWhileSending(kind)) return true;
        }
    }
}

void Transmit::endOfUpload(uint16_t handle, Kind kind, bool cancelled, bool fromHost) {
    if (cancelled && kind != Kind::view) {
        if (kind != Kind::turnaround)
            for (int i = 0; i < 3; ++i) waitStep();
        // The XOFF belonged to the cancelled upload; left set, it would hold the next one at its
        // first byte.
        serial_.xoffReceived = false;
        console_.openTransferWindow();
        console_.print("\r\nTransmission Canceled\r\n");
    }
    pcjrHold(false);
    dos_.close(handle);
    serial_.localView = false;
    // View sent nothing to the host, and a turnaround upload ends without an end-of-file
    // character.
    if (kind != Kind::view && kind != Kind::turnaround) {
        const bool vms = um_.operatingSystem == OperatingSystem::vmsEdtEve;
        const uint8_t endChar = vms ? ctrlZ : ctrlD;
        // A host that named the file gets the character unasked; for a name typed here the user
        // decides.
        if (fromHost) {
            serial_.transmitByte(endChar);
        } else {
            // About five seconds in which received data is still processed, before the window
            // covers the screen.
            for (int i = 0; i < 5; ++i) waitStep();
            console_.openTransferWindow();
            console_.print(vms ? "\r\nShould a CTRL-Z be transmitted? (y or n)  : \a"
                               : "\r\nShould a CTRL-D be transmitted? (y or n)  : \a");
            // A size of 2 admits one character. ESC gives an empty answer, which counts as no, and
            // makes the close below skip its pause.
            const std::string answer = console_.readInputLine(2);
            console_.print(answer + "\r\n");
            if (answer == "y" || answer == "Y") serial_.transmitByte(endChar);
        }
    }
    // Does nothing when the window was not opened again, as after a view.
    console_.closeTransferWindow();
    console_.restoreBanner();
    console_.clearHostText();
}

}  // namespace orvex
