// The receive command and the capture: a file name with a mode letter, the overwrite question
// or the automatic rename, then an ASCII capture in the background (the receive service hands
// every received byte to captureChar) or an XMODEM receive. ALT-J's time-stamped log is a
// capture to time.000.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace orvex {

class Dos;
struct UserMemory;
class TerminalModes;
class StatusLine;
class Tones;
class SerialDriver;
class TransferConsole;
class Xmodem;
class ExternalPrograms;

class Capture {
  public:
    // machineId: the start-up's machine identity (FDh: a PCjr, which holds the host with XOFF
    // around its disk writes). lastReceivedChar: the receive service's last byte, on 7 bits.
    Capture(Dos& dos, UserMemory& um, TerminalModes& modes, StatusLine& statusLine, Tones& tones,
            SerialDriver& serial, TransferConsole& console, Xmodem& xmodem,
            ExternalPrograms& external, const uint8_t& machineId, const uint8_t& lastReceivedChar);

    // PgDn, CTRL-F3 and the host's request: closes a capture in progress, or asks for a file
    // (the host's text when it is ready) and starts receiving.
    void receiveCommand();
    // ALT-J: starts or ends the time-stamped log.
    void timeStampKey();
    // Every byte the receive service takes while capture is on, as received.
    void captureChar(uint8_t c);
    // A received SUB (or EOT from a unix host) ends the capture; no cancel goes to the host.
    void endByHost();
    // Enter while the log runs: the status-line clock text into the file.
    void stampTime(const std::string& clockText);
    // The program's end: what is buffered is written and the file closed.
    void closeAtExit();

    bool captureOn() const;
    bool timeStampCapture = false;

  private:
    enum class Action : uint8_t {
        captureNow,
        captureAfterLf,
        xmodemChecksum,
        xmodemCrc,
        xmodemTrim,
        kermit,
        ymodem,
        zmodem
    };
    Action chooseAction(std::string& name) const;
    void captureClose();
    // Writes the buffer; false when the write failed or was short.
    bool flush();
    bool pcjrHold() const;
    void hold(bool on);
    void endCommand();
    void receiveFrom(std::string line, bool fromHost);
    // Kermit, YMODEM or ZMODEM received by the external program (name empty: the sender
    // names the files).
    void receiveExternally(Action action, const std::string& name);

    Dos& dos_;
    UserMemory& um_;
    TerminalModes& modes_;
    StatusLine& statusLine_;
    Tones& tones_;
    SerialDriver& serial_;
    TransferConsole& console_;
    Xmodem& xmodem_;
    ExternalPrograms& external_;
    const uint8_t& machineId_;
    const uint8_t& lastReceivedChar_;

    uint16_t handle_ = 0;
    std::array<uint8_t, 128> CaptureBuffer{};
    std::size_t fill_ = 0;
    bool skipToLf_ = false;
    bool hostStarted_ = false;
    char renameDigit_ = '0';
};

}  // namespace orvex
