// The narrow boundary between the virtual PC and the real world.
//
// The machine (src/pc) sees the host only through these interfaces: a clock, one line per
// serial port, a keyboard, a display, a speaker, printers and the idle wait. A real run plugs
// in pseudo-terminals, serial devices, sockets and the user's terminal; a test plugs in a
// scripted host with a virtual clock.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvex::host {

// Local calendar time, as the DOS date and time services report it.
struct LocalTime {
    int year = 1990;
    int month = 1;    // 1..12
    int day = 1;      // 1..31
    int weekday = 1;  // 0 = Sunday
    int hour = 0;
    int minute = 0;
    int second = 0;
    int hundredths = 0;
};

class Clock {
  public:
    virtual ~Clock() = default;
    // Microseconds on a clock that never goes back.
    virtual uint64_t monotonicMicros() = 0;
    virtual LocalTime localTime() = 0;
};

// Settings the program wrote into the UART, in plain terms. baud 0 means the port was
// never programmed (speed code "INIT"): the line keeps whatever it had.
struct LineSettings {
    uint32_t baud = 0;
    uint8_t dataBits = 8;  // 5..8
    char parity = 'N';     // 'N', 'O', 'E', 'M' (mark), 'S' (space)
    uint8_t stopBits = 1;  // 1 or 2
    bool operator==(const LineSettings&) const = default;
};

// The peer's side of the modem control lines, as the UART's modem status register shows them.
struct ModemLines {
    bool cts = false;
    bool dsr = false;
    bool ri = false;
    bool dcd = false;
    bool operator==(const ModemLines&) const = default;
};

struct ReceivedByte {
    uint8_t value = 0;
    bool parityError = false;
    bool framingError = false;
    bool overrun = false;
};

// One serial line behind a UART. The UART takes a byte only when its receive buffer register is
// empty, so a line never loses data on its own: it holds what the peer sent until asked.
class Line {
  public:
    virtual ~Line() = default;
    // Next byte from the peer, if one has arrived. Never blocks and makes no system call.
    virtual std::optional<ReceivedByte> receive() = 0;
    // The bytes receive() would give next, as far as the line holds them already and none
    // carries an error: a machine may take several at once. The span stays valid until the
    // next call on the line. Empty when there are none, or when the next byte must come
    // through receive() alone (it carries an error, it is paced, the line is held).
    virtual std::span<const uint8_t> heldBytes() { return {}; }
    // The first n bytes of heldBytes() are taken, as by n calls of receive().
    virtual void takeHeld(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) (void)receive();
    }
    // Offers one byte to the peer; false when the line cannot take it now (output backed up).
    virtual bool transmit(uint8_t byte) = 0;
    virtual void configure(const LineSettings& settings) = 0;
    virtual void setBreak(bool on) = 0;
    virtual void setDtr(bool on) = 0;
    virtual void setRts(bool on) = 0;
    virtual ModemLines modemLines() const = 0;
    // For messages: "COM1: /bin/bash on a pseudo-terminal", "COM2: /dev/ttyUSB0 (busy: ...)".
    virtual std::string describe() const = 0;
};

// One keystroke as the BIOS keyboard buffer holds it: scan code in the high byte, character
// code in the low byte (0 for extended keys). 0000h is Ctrl-Break.
struct KeyStroke {
    uint16_t code = 0;
    uint8_t scan() const { return static_cast<uint8_t>(code >> 8); }
    uint8_t ch() const { return static_cast<uint8_t>(code & 0xFF); }
};

// Bits of the BIOS shift-state byte (data area 0040:0017).
namespace shift {
inline constexpr uint8_t rightShift = 0x01;
inline constexpr uint8_t leftShift = 0x02;
inline constexpr uint8_t ctrl = 0x04;
inline constexpr uint8_t alt = 0x08;
inline constexpr uint8_t scrollLock = 0x10;
inline constexpr uint8_t numLock = 0x20;
inline constexpr uint8_t capsLock = 0x40;
inline constexpr uint8_t insert = 0x80;
}  // namespace shift

class Keyboard {
  public:
    virtual ~Keyboard() = default;
    // Next keystroke typed, if any. Never blocks and makes no system call.
    virtual std::optional<KeyStroke> nextKey() = 0;
    // The shift-state byte: lock toggles and, where the frontend knows them, held modifiers.
    virtual uint8_t shiftState() = 0;
};

// What the display hardware shows at this moment, read by a frontend to draw it.
struct VideoView {
    enum class Kind : uint8_t { text, graphics, blank };
    Kind kind = Kind::text;
    // Text: cells of character then attribute, rows * columns of them, row after row.
    const uint8_t* cells = nullptr;
    int columns = 80;
    int rows = 25;
    bool monochrome = false;   // attributes read as MDA attributes (underline, bright, invisible)
    bool blinkEnabled = true;  // attribute bit 7 blinks (else it selects a bright background)
    int cursorRow = 0;
    int cursorColumn = 0;
    bool cursorVisible = true;
    // Cursor scan lines within a character cell of cellHeight lines.
    int cursorStart = 6;
    int cursorEnd = 7;
    int cellHeight = 8;
    // Graphics: pixels, one byte per pixel (colour index), width * height.
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    // The card whose monitor shows it, so that a frontend can draw it as that monitor would:
    // its character cell (9x14 monochrome, 8x8 CGA, 8x14 EGA, 8x16 VGA) and its aspect.
    enum class Card : uint8_t { cga, mda, hercules, everex, ega, vga };
    Card card = Card::cga;
    // The CGA's colour select register (3D9h): the 640-dot foreground, the 320-dot background
    // and palette.
    uint8_t colourSelect = 0;
};

class Display {
  public:
    virtual ~Display() = default;
    // Draws what changed since the last call. The machine calls it at most a few dozen times a
    // second while the screen changes, and before it waits for input.
    virtual void present(const VideoView& view) = 0;
    // The PC speaker: square wave at hz, or silent with 0.
    virtual void speaker(uint32_t hz) = 0;
};

// A parallel printer's sink (LPT1..LPT4).
class Printer {
  public:
    virtual ~Printer() = default;
    // Accepts one byte; false when the sink cannot be written (the BIOS reports a time-out).
    virtual bool write(uint8_t byte) = 0;
    virtual bool ready() const = 0;
};

// A host program that DOS's EXEC asks to run: the file, its arguments (the command tail split
// at blanks, without the program's own name), and the variables of the DOS environment with
// their paths turned into host paths. The host adds its own environment beneath them.
struct ChildProgram {
    std::string path;
    std::vector<std::string> arguments;
    std::string commandTail;  // the tail as DOS passed it, without its length byte and CR
    std::vector<std::string> environment;  // "NAME=value"
    // The COM port whose line the child is given as a terminal device (0 = COM1 .. 5 = COM6),
    // or -1: the line stays with the machine, which serves it while the child runs.
    int comPort = -1;
    // The host directory the child starts in (DOS's current directory).
    std::string directory;
    // What the PC's screen shows above the cursor when the child starts (display codes, one
    // row each, trailing blanks dropped; the last row ends at the cursor): the console the
    // child writes on starts with it, as a PC's would.
    std::vector<std::string> consoleText;
};

// How a child ended. When it could not be started, started is false and error is the
// operating system's reason (an errno value).
struct ChildOutcome {
    bool started = false;
    int error = 0;
    uint8_t exitCode = 0;
    bool signalled = false;  // ended by a signal (exitCode is then its number)
};

// Thrown out of Host::idle by a test host to end a run that has nothing left to do.
struct RunStopped {};

class Host {
  public:
    virtual ~Host() = default;
    virtual Clock& clock() = 0;
    virtual Keyboard& keyboard() = 0;
    virtual Display& display() = 0;
    // The line of serial port n (0 = COM1 .. 5 = COM6); nullptr when nothing is attached, so
    // that the port's modem lines read off and what is sent goes nowhere.
    virtual Line* line(int n) = 0;
    // The sink of parallel printer n (0 = LPT1 .. 3 = LPT4), nullptr when not configured.
    virtual Printer* printer(int n) = 0;
    // Gathers input and flushes output without blocking. The machine calls it often while the
    // program is busy (not on every port access: it rations the calls by its own counter).
    // Returns the monotonic time it read as its last step, which is the time now, or 0 when
    // it read none (the machine then reads the clock itself).
    virtual uint64_t pump() = 0;
    // The program has nothing to do: sleep until input arrives or the monotonic clock reaches
    // deadlineMicros. A test host advances its virtual clock instead, or throws RunStopped.
    virtual void idle(uint64_t deadlineMicros) = 0;
    // How long the machine may leave a steady trickle of received bytes gathering before it
    // looks again (a first trickle gathers for at most 5 ms of it; 0: never; a test host keeps
    // every wait as it is scripted).
    virtual uint64_t gatherMicros() const { return 0; }
    // Sleeps until untilMicros, or until a key (or other frontend input) comes, without waking
    // for what the lines receive; then gathers input as pump does.
    virtual void gather(uint64_t untilMicros) {
        (void)untilMicros;
        pump();
    }
    // A signal asked the program to end (SIGTERM, SIGHUP): the machine raises Ctrl-Break.
    virtual bool endRequested() = 0;
    // Runs a child program to its end, with the user's terminal as its console (handed over
    // and taken back, the screen drawn again afterwards). serveLines is called whenever the
    // lines that stay with the machine may have something to move, and at least every timer
    // tick. A host that cannot run programs refuses with ENOSYS.
    virtual ChildOutcome runProgram(const ChildProgram& child,
                                    const std::function<void()>& serveLines) {
        (void)child;
        (void)serveLines;
        return ChildOutcome{false, ENOSYS};
    }
};

}  // namespace orvex::host
