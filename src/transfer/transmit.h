// The transmit command: a file name with a mode letter, then an ASCII upload paced on the
// host's echo (plain, to the first CTRL-Z, or with turnaround), a local view of the file
// through the emulator, an XMODEM send, or a Kermit, YMODEM or ZMODEM send by the external
// programs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace orvex {

class Dos;
class Bios;
struct UserMemory;
class TerminalModes;
class SerialDriver;
class Tones;
class TransferConsole;
class Xmodem;
class ExternalPrograms;

class Transmit {
  public:
    // serviceReceive: one received byte through the emulator (false when the ring was empty).
    Transmit(Dos& dos, Bios& bios, UserMemory& um, TerminalModes& modes, SerialDriver& serial,
             Tones& tones, TransferConsole& console, Xmodem& xmodem, ExternalPrograms& external,
             std::function<bool()> serviceReceive, const uint8_t& lastReceivedChar,
             const uint8_t& machineId);

    // PgUp, CTRL-F4 and the host's request.
    void transmitCommand();

    // Hundredths of a second after each turnaround, set by the file's CTRL-T; kept between
    // uploads.
    uint16_t postTurnaroundDelay = 0;

  private:
    enum class Kind : uint8_t {
        ascii,
        asciiCtrlZ,
        turnaround,
        view,
        xmodem,
        kermit,
        ymodem,
        zmodem
    };
    Kind chooseKind(std::string& name) const;
    // The upload loop; true when it was cancelled.
    bool upload(uint16_t handle, uint32_t size, Kind kind);
    // Keys and received bytes while a byte is out: false to go on, true to cancel.
    bool serveWhileSending(Kind kind);
    bool holding(Kind kind) const;
    void waitStep();
    void pcjrHold(bool on);
    void endOfUpload(uint16_t handle, Kind kind, bool cancelled, bool fromHost);

    Dos& dos_;
    Bios& bios_;
    UserMemory& um_;
    TerminalModes& modes_;
    SerialDriver& serial_;
    Tones& tones_;
    TransferConsole& console_;
    Xmodem& xmodem_;
    ExternalPrograms& external_;
    std::function<bool()> serviceReceive_;
    const uint8_t& lastReceivedChar_;
    const uint8_t& machineId_;

    bool awaitingTurnaround_ = false;
    std::array<uint8_t, 128> FileBlockBuffer{};
};

}  // namespace orvex
