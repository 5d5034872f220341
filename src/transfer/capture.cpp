/*
 * Receives files from the host, either by capturing incoming characters in the background or by
 * running XMODEM or an external program. receiveFrom turns a typed or given name into an action,
 * settles name clashes, creates the file and starts the receive. A capture then stays open with
 * modes_.captureOn set: captureChar gathers bytes in CaptureBuffer, flush writes it when full, and
 * captureClose writes the rest and closes handle_. hostStarted_ remembers that the host asked for
 * the receive, which decides whether an early end also sends it the cancel sequence.
 */
#include "transfer/capture.h"

#include <span>

#include "core/pcapi.h"
#include "core/status_line.h"
#include "core/tones.h"
#include "core/user_memory.h"
#include "serial/serial_driver.h"
#include "transfer/external_programs.h"
#include "transfer/transfer_console.h"
#include "transfer/transfer_modes.h"
#include "transfer/xmodem.h"
#include "vt/terminal_modes.h"

namespace orvex {

namespace {
constexpr uint8_t lf = 0x0A;
constexpr uint8_t sub = 0x1A;
constexpr uint8_t xon = 0x11;
constexpr uint8_t xoff = 0x13;
constexpr uint8_t pcjrId = 0xFD;
constexpr uint16_t normalFiles = 0;
}  // namespace

Capture::Capture(Dos& dos, UserMemory& um, TerminalModes& modes, StatusLine& statusLine,
                 Tones& tones, SerialDriver& serial, TransferConsole& console, Xmodem& xmodem,
                 ExternalPrograms& external, const uint8_t& machineId,
                 const uint8_t& lastReceivedChar)
    : dos_(dos),
      um_(um),
      modes_(modes),
      statusLine_(statusLine),
      tones_(tones),
      serial_(serial),
      console_(console),
      xmodem_(xmodem),
      external_(external),
      machineId_(machineId),
      lastReceivedChar_(lastReceivedChar) {}

bool Capture::captureOn() const {
    return modes_.captureOn;
}

// Both conditions are needed: under another flow control the host would not take XOFF and XON as
// stop and go.
bool Capture::pcjrHold() const {
    return machineId_ == pcjrId && um_.flowControl == FlowControl::xonXoff;
}

// A PCjr cannot take serial interrupts during a disk write: the host is held for two seconds
// before it and let go after it.
void Capture::hold(bool on) {
    if (!pcjrHold()) return;
    serial_.transmitByte(on ? xoff : xon);
    // The wait follows the XOFF, so that characters already under way can still arrive before the
    // disk write. Letting go needs no wait.
    if (on) tones_.waitHundredths(200);
}

// A trailing "=" and letter picks the action and is cut from name in place, leaving the caller the
// bare file name; without one the default transfer mode decides. "log.txt=a" becomes "log.txt" and
// captures after the next LF.
Capture::Action Capture::chooseAction(std::string& name) const {
    if (name.size() >= 2 && name[name.size() - 2] == '=') {
        const char letter = name.back();
        // The cut comes before the letter is looked at, so an unknown letter is dropped as well:
        // "log.txt=q" is received as "log.txt" in the default mode.
        name.resize(name.size() - 2);
        switch (letter) {
            // Case matters for this letter alone: "a" waits for a line feed, "A" captures at once.
            case 'a':
                return Action::captureAfterLf;
            case 'A':
                return Action::captureNow;
            case 'x':
            case 'X':
                return Action::xmodemChecksum;
            case 'c':
            case 'C':
                return Action::xmodemCrc;
            case 'i':
            case 'I':
                return Action::xmodemTrim;
            case 'k':
            case 'K':
                return Action::kermit;
            case 'y':
            case 'Y':
                return Action::ymodem;
            case 'z':
            case 'Z':
                return Action::zmodem;
            default:
                break;
        }
    }
    switch (um_.transferMode) {
        case TransferMode::xmodem:
            return Action::xmodemChecksum;
        case TransferMode::xmodemCrc:
            return Action::xmodemCrc;
        case TransferMode::asciiImmediate:
            return Action::captureAfterLf;
        case TransferMode::kermit:
            return Action::kermit;
        case TransferMode::ymodem:
            return Action::ymodem;
        case TransferMode::zmodem:
            return Action::zmodem;
        default:
            return Action::captureNow;
    }
}

void Capture::receiveCommand() {
    if (captureOn()) {
        // Read before captureClose, which clears hostStarted_; read afterwards, the host would not
        // get its cancel sequence.
        const bool cancelHost = hostStarted_;
        captureClose();
        if (cancelHost) console_.sendHostCancel();
        return;
    }
    console_.escFlag = false;
    console_.showLocalBanner();
    if (const std::optional<std::string> text = console_.hostText()) {
        hostStarted_ = true;
        // Each host request starts the rename digits afresh. A typed name needs none, since the
        // user is asked about overwriting instead.
        renameDigit_ = '0';
        receiveFrom(*text, true);
        return;
    }
    hostStarted_ = false;
    receiveFrom({}, false);
}

// A running log is closed; any other capture is closed without starting a log, so that takes a
// second press; with nothing running the log starts.
void Capture::timeStampKey() {
    if (timeStampCapture) {
        timeStampCapture = false;
        if (captureOn()) captureClose();
        return;
    }
    if (captureOn()) {
        receiveCommand();  // the receive command closes the capture that runs
        return;
    }
    // Set ahead of the receive and taken back below if no capture came of it, for instance when
    // the create failed.
    timeStampCapture = true;
    console_.escFlag = false;
    console_.showLocalBanner();
    // Named without prompts and renamed like a host's file, but the host is never sent the
    // cancel sequence for the log: on a unix host it would end the shell.
    hostStarted_ = false;
    // The first clash puts "0" back and finds time.000 again, the next gives time.001. The log so
    // takes the first free name up to time.009, and none is started when all ten exist.
    renameDigit_ = '0';
    receiveFrom("time.000=A", true);
    if (!captureOn()) timeStampCapture = false;
}

// One pass of the prompt: the line given (the host's or the log's) or typed, then the name
// checks, the create and the start of the transfer.
void Capture::receiveFrom(std::string line, bool named) {
    // For the ends at which nothing was received: a host that asked for the receive is told to
    // stop, and the flag is dropped with it.
    const auto endWithoutData = [&] {
        if (hostStarted_) console_.sendHostCancel();
        hostStarted_ = false;
        endCommand();
    };
    // YMODEM and ZMODEM name their files themselves: no prompt.
    if (!named &&
        (um_.transferMode == TransferMode::ymodem || um_.transferMode == TransferMode::zmodem)) {
        // An empty name takes chooseAction straight to the default mode, which the test above has
        // narrowed to YMODEM or ZMODEM.
        std::string none;
        receiveExternally(chooseAction(none), none);
        return;
    }
    for (;;) {
        if (!named) {
            console_.openTransferWindow();
            console_.print(" === ORVEX Receive a File ===\r\n");
            console_.print("\r\nCurrent default directory is\r\n");
            console_.showCurrentDirectory();
            console_.print("Default File Transfer Mode is " + transferModeName(um_.transferMode));
            console_.print("\r\nEnter Name of the PC File to Receive\r\n");
            console_.print("[d:][path][filename[.ext]][={a,A,x,y,z,c,k}]\r\n");
            console_.print("(Press <Esc> to cancel download and return to emulator)\a\r\n");
            line = console_.readInputLine(66);
            console_.print(line);
            console_.print("\r\n");
        }
        if (line.empty()) {
            // An empty line is valid for the external programs, which can learn the names from the
            // sender. In the other modes it ends the command.
            if (um_.transferMode == TransferMode::kermit ||
                um_.transferMode == TransferMode::ymodem ||
                um_.transferMode == TransferMode::zmodem) {
                receiveExternally(chooseAction(line), line);
                return;
            }
            endWithoutData();
            return;
        }
        std::string name = line;
        const Action action = chooseAction(name);
        // These leave before the existence test and the create, because the external program
        // writes the files itself.
        if (action == Action::kermit || action == Action::ymodem || action == Action::zmodem) {
            receiveExternally(action, name);
            return;
        }
        bool again = false;
        // A typed name goes through once, ending in a break or a return. A given name is changed
        // and tested again until it is free or the digits run out.
        while (dos_.findFirst(name, normalFiles).ok()) {
            modes_.lastStatusCode = TransferStatus::fileExisted;
            if (!named) {
                console_.print("File already exists. Do you want to overwrite it? (y or n)  :");
                const std::string answer = console_.readInputLine(2);
                console_.print(answer + "\r\n");
                if (answer != "y" && answer != "Y") {
                    endCommand();
                    return;
                }
                console_.print("File is being overwritten\r\n");
                const DosResult<int> removed = dos_.remove(name);
                if (!removed.ok()) {
                    modes_.lastStatusCode = static_cast<uint8_t>(removed.error);
                    console_.print("Filename is not in correct format\r\n");
                    // Leads back to the prompt for another name. Only the prompted branch sets it,
                    // so a given line is not repeated endlessly.
                    again = true;
                }
                break;
            }
            console_.openTransferWindow();
            if (renameDigit_ > '9') {
                console_.print("Duplicate filename found, unable to rename, aborting\r\n");
                endWithoutData();
                return;
            }
            // The last character is replaced, not added to, so the name keeps its length:
            // "data.txt" becomes "data.tx0", then "data.tx1", up to "data.tx9".
            name.back() = renameDigit_++;
            console_.print("Duplicate filename found, received file renamed \r\n" + name + "\r\n");
        }
        if (again) continue;

        const DosResult<uint16_t> created = dos_.create(name);
        if (!created.ok()) {
            modes_.lastStatusCode = static_cast<uint8_t>(created.error);
            console_.openTransferWindow();
            console_.print("\r\nInvalid path/filename or directory full. Receive terminated\r\n");
            endWithoutData();
            return;
        }
        handle_ = created.value;
        fill_ = 0;
        // A capture returns with the file open and hostStarted_ unchanged, since its bytes come
        // later and a full disk or an early stop must still cancel the host. endCommand is not
        // used here because it would switch the capture display off.
        if (action == Action::captureNow || action == Action::captureAfterLf) {
            skipToLf_ = action == Action::captureAfterLf;
            modes_.captureOn = true;
            console_.closeTransferWindow();
            statusLine_.showCapture(true);
            console_.restoreBanner();
            console_.clearHostText();
            return;
        }
        console_.openTransferWindow();
        statusLine_.showCapture(true);
        // captureOn stays false during XMODEM, so captureChar ignores whatever it is handed. The
        // plain checksum variant is the one with both flags false.
        xmodem_.xmodemReceive(handle_, action == Action::xmodemCrc, action == Action::xmodemTrim);
        hostStarted_ = false;
        endCommand();
        return;
    }
}

// Kermit is the starting value, so it stands for every action but the two tested; the callers pass
// only these three.
void Capture::receiveExternally(Action action, const std::string& name) {
    ExternalTransfer kind = ExternalTransfer::kermitReceive;
    if (action == Action::ymodem) kind = ExternalTransfer::ymodemReceive;
    if (action == Action::zmodem) kind = ExternalTransfer::zmodemReceive;
    external_.transfer(kind, name);
    hostStarted_ = false;
    endCommand();
}

void Capture::endCommand() {
    console_.closeTransferWindow();
    console_.restoreBanner();
    statusLine_.showCapture(false);
    console_.clearHostText();
}

// DOS reports a full disk as a successful write of fewer bytes, so the count is checked too. If
// 100 of 128 bytes went out, the status code becomes 100; after an error it is the DOS code. The
// buffer is emptied either way, and what was not written is lost.
bool Capture::flush() {
    if (fill_ == 0) return true;
    hold(true);
    const DosResult<uint16_t> written =
        dos_.write(handle_, std::span<const uint8_t>(CaptureBuffer.data(), fill_));
    // Let go before the result is judged, so that a failed write does not leave the host held.
    hold(false);
    const bool whole = written.ok() && written.value == fill_;
    if (!whole)
        modes_.lastStatusCode = static_cast<uint8_t>(written.ok() ? written.value : written.error);
    fill_ = 0;
    return whole;
}

// Writes whenever the buffer reaches 128 bytes, so fill_ is at most 127 on return. captureClose
// relies on that free place for its SUB.
void Capture::captureChar(uint8_t c) {
    if (!captureOn()) return;
    // The LF that ends the skipping is dropped too: of "list", LF, "data" only "data" reaches the
    // file.
    if (skipToLf_) {
        if (c == lf) skipToLf_ = false;
        return;
    }
    // Unless 256 characters are shown, the top bit is removed: C1h is stored as 41h.
    if (um_.show256Chars != OnOff::on) c &= 0x7F;
    CaptureBuffer[fill_++] = c;
    if (fill_ < CaptureBuffer.size()) return;
    if (flush()) return;
    console_.openTransferWindow();
    console_.print("\r\nDisk full. Receive terminated\r\n");
    // Ended here and not through captureClose, which would append a SUB and write to the full disk
    // once more.
    modes_.captureOn = false;
    timeStampCapture = false;
    if (hostStarted_) console_.sendHostCancel();
    hostStarted_ = false;
    dos_.close(handle_);
    statusLine_.showCapture(false);
    console_.restoreBanner();
    console_.closeTransferWindow();
}

// Completes the file with SUB, the DOS end-of-text mark, unless the last received byte was one. It
// sends no cancel sequence; a caller that wants one sends it afterwards.
void Capture::captureClose() {
    console_.showLocalBanner();
    if (lastReceivedChar_ != sub) CaptureBuffer[fill_++] = sub;
    const std::size_t pending = fill_;
    // The matching XON is the last step of the method, so a held host stays quiet through the
    // close and the screen work as well.
    hold(true);
    const DosResult<uint16_t> written =
        dos_.write(handle_, std::span<const uint8_t>(CaptureBuffer.data(), pending));
    fill_ = 0;
    // A failed write is only reported; the file is still closed and the flags reset below.
    if (!written.ok() || written.value != pending) {
        modes_.lastStatusCode = TransferStatus::writeFailed;
        console_.openTransferWindow();
        console_.print("\r\nDisk full. Receive terminated\r\n");
    }
    dos_.close(handle_);
    modes_.captureOn = false;
    timeStampCapture = false;
    hostStarted_ = false;
    console_.closeTransferWindow();
    statusLine_.showCapture(false);
    console_.restoreBanner();
    if (pcjrHold()) serial_.transmitByte(xon);
}

void Capture::endByHost() {
    if (!captureOn()) return;
    hostStarted_ = false;
    captureClose();
}

// The first eight characters take the path of received bytes and share its buffering and disk-full
// handling. If the disk fills midway, captureOn falls and the remaining characters are ignored.
void Capture::stampTime(const std::string& clockText) {
    if (!timeStampCapture || !captureOn()) return;
    for (const char ch : clockText.substr(0, 8)) captureChar(static_cast<uint8_t>(ch));
}

void Capture::closeAtExit() {
    if (captureOn()) captureClose();
}

}  // namespace orvex
