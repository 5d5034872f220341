// The command strings of dial strings and macro keys: fixed 50-character fields sent to the
// line character by character, with a small control language for pauses, waits for the modem
// lines or a host's character, a break, a DTR pulse and characters that cannot be typed.
#pragma once

#include <array>
#include <cstdint>

namespace orvex {

class Bios;
class Dos;
class MainLoop;
class SerialDriver;
class Tones;

// No length byte: an unterminated string runs to its 50th character; CTRL-X ends it earlier.
using CommandString = std::array<uint8_t, 50>;

// The control codes a command string acts on.
namespace CommandCode {
inline constexpr uint8_t pause = 0x02;          // CTRL-B: one wait step
inline constexpr uint8_t waitCarrier = 0x04;    // CTRL-D: until Data Carrier Detect
inline constexpr uint8_t waitDsr = 0x06;        // CTRL-F: until Data Set Ready
inline constexpr uint8_t quote = 0x11;          // CTRL-Q: the next character sent as it is
inline constexpr uint8_t dollar = 0x13;         // CTRL-S: sends '$'
inline constexpr uint8_t handshake = 0x14;      // CTRL-T: until the host sends the next one
inline constexpr uint8_t breakSignal = 0x16;    // CTRL-V: a break, then 16h itself
inline constexpr uint8_t longPause = 0x17;      // CTRL-W: five wait steps
inline constexpr uint8_t end = 0x18;            // CTRL-X
inline constexpr uint8_t dtrPulse = 0x1E;       // CTRL-^: DTR toggled for one wait step
inline constexpr uint8_t escape = '_';          // sends ESC
inline constexpr uint8_t carriageReturn = '~';  // sends CR; in a dial string, literal after it
}  // namespace CommandCode

class CommandStrings {
  public:
    // Dial strings skip spaces and '-' until a '~' and always end with a CR; macros send
    // every character and end with nothing.
    enum class Flavour : uint8_t { dial, macro };

    CommandStrings(Dos& dos, Bios& bios, SerialDriver& serial, MainLoop& mainLoop, Tones& tones);

    // Returns when the string ends: by CTRL-X, after its 50th position, or early when a key is
    // pressed between two positions (the key is discarded).
    void sendCommandString(const CommandString& field, Flavour flavour);

  private:
    // Sends one byte and shows what the host answered so far.
    void send(uint8_t b);
    // A click and one second during which received characters go on being shown.
    void waitStep();
    // Wait steps until the modem status shows `bit`, or until a key (read and discarded).
    void waitForModemLine(uint8_t bit);
    // Shows received characters until one, on seven bits, equals c, or until a key.
    void waitForCharacter(uint8_t c);
    // Reads and discards a waiting key; false when none waits.
    bool takeKey();

    Dos& dos_;
    Bios& bios_;
    SerialDriver& serial_;
    MainLoop& mainLoop_;
    Tones& tones_;
};

}  // namespace orvex
