// XMODEM: 128-byte blocks with an 8-bit checksum or the 16-bit CRC, one acknowledged block at
// a time. Both sides take their bytes straight from the receive ring; the emulator never sees
// them. Progress is text in the transfer window.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "pc/machine.h"

namespace orvex {

class Dos;
class Bios;
struct UserMemory;
class TerminalModes;
class SerialDriver;
class StatusLine;
class Tones;
class TransferConsole;

namespace xmodem {
inline constexpr uint8_t soh = 0x01;
inline constexpr uint8_t eot = 0x04;
inline constexpr uint8_t ack = 0x06;
inline constexpr uint8_t nak = 0x15;
inline constexpr uint8_t can = 0x18;
inline constexpr uint8_t crcRequest = 'C';
inline constexpr uint8_t padding = 0x1A;
inline constexpr int blockSize = 128;
inline constexpr int errorLimit = 10;

// One step of the CRC accumulator (polynomial 1021h, MSB first, message augmented by two
// zero bytes): the sender runs the data and two 00h through it and sends the result; the
// receiver runs the data and the two CRC bytes and accepts a block that ends at 0.
uint16_t crcStep(uint16_t crc, uint8_t byte);
}  // namespace xmodem

class Xmodem {
  public:
    Xmodem(pc::Machine& machine, Dos& dos, Bios& bios, UserMemory& um, TerminalModes& modes,
           SerialDriver& serial, StatusLine& statusLine, Tones& tones, TransferConsole& console);

    // With the receive file open; closes it. True when the sender's end of file was
    // acknowledged.
    bool xmodemReceive(uint16_t handle, bool crcMode, bool trimAtCtrlZ);
    // With the file open at its start; closes it. True when the receiver acknowledged the end
    // of file.
    bool xmodemSend(uint16_t handle);

  private:
    // A byte from the ring within seconds..seconds + 1 seconds; none on a time-out or a
    // keyboard abort.
    std::optional<uint8_t> timedRead(int seconds);
    // CTRL-X aborts (ten CAN and ten erase characters go out), CTRL-C runs the Ctrl-C handler,
    // every other key is discarded. True when the transfer is aborted.
    bool checkKeyboard();
    void send(uint8_t b);
    void sendCancelBytes();
    void purge(int seconds);
    void cancel();
    void applyLineSettings();
    void restoreLineSettings();
    void refreshClock();
    std::string counterText() const;
    void closeFile(uint16_t handle);

    pc::Machine& machine_;
    Dos& dos_;
    Bios& bios_;
    UserMemory& um_;
    TerminalModes& modes_;
    SerialDriver& serial_;
    StatusLine& statusLine_;
    Tones& tones_;
    TransferConsole& console_;

    bool abort_ = false;
    bool crcMode_ = false;
    uint8_t block_ = 0;
    uint16_t displayCounter_ = 0;
    int errors_ = 0;
    uint8_t savedLineSettings_ = 0;
    uint8_t checksum_ = 0;
    uint16_t crc_ = 0;
    std::array<uint8_t, xmodem::blockSize> buffer_{};
};

}  // namespace orvex
