// The real lines behind the COM ports, and the text that chooses one ("pty", "serial:/dev/ttyS0",
// "tcp:127.0.0.1:2323", ...).
//
// What each kind of line does with the UART's signals:
//
//   none    Nothing attached. All modem lines off; what is sent goes nowhere.
//
//   pty     A command on a pseudo-terminal: the user's shell ($SHELL, else /bin/sh) for "pty",
//           or "/bin/sh -c COMMAND" for "pty:COMMAND". The child sees the TERM that
//           setTerminalType chooses when it starts (vt102 unless told), COLUMNS=80,
//           LINES=24 and a 24x80 window (setWindowSize changes the window for 132 columns).
//           The command starts when DTR is first raised (the terminal is ready to listen).
//           CTS, DSR and DCD are on while the child runs (until all it wrote has been read)
//           and off after it ended. Dropping DTR hangs up: the child's process group gets
//           SIGHUP and the pseudo-terminal is closed. Raising DTR again on a line that is down
//           starts the command afresh. (DTR reported off before it was ever raised, as by a
//           UART reset, hangs up nothing.) RTS is ignored.
//           Break acts as a break on a real tty would: with BRKINT set on the child's side its
//           queues are flushed and its foreground process group gets SIGINT; otherwise
//           (IGNBRK clear) it reads a NUL. The chosen speed is set on the child's termios, so
//           `stty` shows it; it changes nothing else.
//           XON/XOFF: while the child's tty has IXON, the line does what that tty would do
//           with them, in its place: XOFF holds back delivery (reading stops, so the kernel's
//           buffer fills and the child's writes wait) until XON (or any byte, with IXANY).
//           They are not passed on, as the tty would not pass them on either. Without IXON
//           (an editor in raw mode) they reach the child like any other byte. Received data
//           is read in chunks of at most 256 bytes and reading stops while 256 bytes wait
//           here, so the kernel's flow control applies. A child that keeps the line full
//           while its tty has IXON (the line then holds at once whatever it holds) is read
//           4096 bytes at a time.
//
//   serial  A serial device, opened for this program alone: an exclusive flock() and, where
//           the lock directory (/var/lock or /run/lock) is writable, a UUCP lock file
//           LCK..<name> holding our pid; a stale lock file is removed, a live one refuses
//           the open. ",lock=no" skips the lock file. The line is raw, with CLOCAL set so
//           that nothing waits for carrier. Speed (the nearest standard rate), data bits,
//           parity (mark and space included) and stop bits follow the UART. Parity and
//           framing errors are reported per byte. Break, DTR and RTS are the device's own;
//           CTS, DSR, RI and DCD are read from the device at most every 50 ms (a device that
//           cannot report them reads CTS, DSR and DCD on). A child program (KERMIT, DSZ)
//           is lent the device itself: its settings as found, its lock and flock released;
//           the line takes it back, locked and set up again, when the child ends.
//
//   tcp     A TCP connection to HOST:PORT. While connecting all modem lines are off; once
//           connected CTS, DSR and DCD are on; when the peer closes they go off again (once
//           what it sent before has been taken). What is typed while connecting goes out once
//           connected. Dropping DTR hangs up (closes the socket); raising DTR again
//           reconnects, which is how a "redial" works without a modem. Break does nothing.
//           The name is looked up when the line opens or redials, and that lookup blocks.
//
//   telnet  tcp with the telnet protocol (port 23 unless given): binary and suppress-go-ahead
//           both ways, the peer's echo accepted, terminal type "VT102", window size 80x24;
//           everything else refused. Break is sent as the telnet BRK command.
//
//   modem   An emulated Hayes-compatible modem (line_modem.h) that places calls over TCP
//           (telnet or raw) and answers them on a listening port. CTS and DSR are on while
//           the line is open; DCD follows the call (or stays on, with AT&C0); RI rings with
//           RING; DTR does what AT&D says. Bytes move at the UART's speed unless pace=no.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/pollable.h"
#include "pc/host.h"

namespace orvex::host {

struct LineSpec {
    enum class Kind : uint8_t { none, pty, serial, tcp, telnet, modem };
    Kind kind = Kind::none;
    // pty: the command for /bin/sh -c; empty runs the user's shell.
    std::string command;
    // serial: the device path, whether to take a UUCP lock file, and where (empty: /var/lock,
    // else /run/lock).
    std::string device;
    bool lockFile = true;
    std::string lockDirectory;
    // tcp, telnet: host name or address (IPv6 without its brackets) and port. modem: the
    // address and port answer mode listens on (port 0: calls are not answered).
    std::string host;
    uint16_t port = 0;
    // modem: the phone list (empty: phones.txt in the data directory; a relative path is
    // taken from the data directory), and whether bytes move at the UART's speed.
    std::string phoneList;
    bool pacing = true;
};

// What opening a line may need besides its text.
struct LineContext {
    // Where a modem's phone list is looked for.
    std::filesystem::path dataDirectory;
    // The clock a modem times its guard times, rings and pacing by (nullptr: the system's).
    Clock* clock = nullptr;
};

// Reads a line's text. On failure returns nothing and sets error to what is wrong, naming the
// text; with comIndex 0..5 the error starts with "COM1: " .. "COM6: ".
std::optional<LineSpec> parseLineSpec(std::string_view text, std::string& error, int comIndex = -1);

// A line the host owns and polls.
class OpenedLine : public Line, public Pollable {
  public:
    // Releases the device, socket or child. The line then reads all modem lines off.
    virtual void close() = 0;
    // What went wrong at open or since ("COM1: 127.0.0.1:2323: Connection refused"), empty
    // while the line is sound.
    virtual std::string failure() const = 0;
    // Called once per pass of the host's poll loop, whatever poll() returned: the place for
    // rationed system calls (modem status, reaping a child, reconnecting).
    virtual void tick() {}
    // The TERM a line's command is given each time it starts (pty), asked at that moment.
    virtual void setTerminalType(std::function<std::string()> choose) { (void)choose; }
    // The terminal's screen size, for a line that can tell the peer (pty, telnet).
    virtual void setWindowSize(int rows, int columns) {
        (void)rows;
        (void)columns;
    }
    // The moment (monotonic microseconds) the line has something to do with no descriptor
    // ready (a paced byte due, a timer), so that the host's wait ends then; 0 for none.
    virtual uint64_t wakeMicros() const { return 0; }
    // Nothing is behind the line and it has nothing to say ("none"): the host then offers the
    // machine no line at all for its port, which reads the same (modem lines off, what is
    // sent going nowhere) and leaves the port to a line that shares its UART.
    virtual bool carriesNothing() const { return false; }
    // Every byte receive() would give now is in heldBytes(): none is held back for an error
    // or a pace, so an empty heldBytes() means receive() gives nothing. False for a line
    // that cannot say.
    virtual bool receivesOnlyHeld() const { return false; }
    // A pass of the host's poll loop now could move something: there is room for what the
    // peer sends, output waits, or the line is still to be brought up. A busy host skips its
    // quick passes while no line wants one.
    virtual bool wantsPoll() const { return true; }
    // A thread of the line's own reads what the peer sends as fast as it comes (the peer keeps
    // the line full): a pass is not needed to read it, but a host that gathers a trickle
    // should wait for it instead of sleeping blind.
    virtual bool readsAhead() const { return false; }
    // The pass a line wants, done without poll(): what the line can read or write now is
    // moved with non-blocking calls, and the host's full pass still follows at its regular
    // time. False for a line that needs poll() to know (a connection being made, a device's
    // events): the host then polls.
    virtual bool serviceWithoutPoll() { return false; }

    // A line that is a device a child program can open itself (a serial device) lends it to
    // the child instead of a relay: the device's path, empty for a line that cannot.
    virtual std::string lendablePath() const { return {}; }
    // Lets go of the device for the child: the settings it found put back, its descriptor
    // closed, its lock removed. False when it cannot (then the child gets a relay).
    virtual bool lendToChild() { return false; }
    // Takes the device back when the child has ended: opened and locked again, with the
    // settings and modem lines it had before. False when it cannot: failure() then says why
    // and the line stays down.
    virtual bool takeBackFromChild() { return true; }
};

// A line that hands everything to an opened line it owns. A wrapper that watches or adds to
// what passes (the host's notices, a test's counters) overrides receive or transmit only.
// The inner line's heldBytes() and takeHeld() are not handed on: a machine taking bytes
// through them would bypass the wrapper's receive(), so a wrapper offers none unless it
// overrides them itself, as one that watches nothing of what is received may.
class WrappedLine : public Line {
  public:
    explicit WrappedLine(std::unique_ptr<OpenedLine> inner) : inner_(std::move(inner)) {}
    std::optional<ReceivedByte> receive() override { return inner_->receive(); }
    bool transmit(uint8_t byte) override { return inner_->transmit(byte); }
    void configure(const LineSettings& s) override { inner_->configure(s); }
    void setBreak(bool on) override { inner_->setBreak(on); }
    void setDtr(bool on) override { inner_->setDtr(on); }
    void setRts(bool on) override { inner_->setRts(on); }
    ModemLines modemLines() const override { return inner_->modemLines(); }
    std::string describe() const override { return inner_->describe(); }
    OpenedLine& inner() { return *inner_; }

  protected:
    std::unique_ptr<OpenedLine> inner_;
};

// Opens the line for COM port comIndex (0 = COM1). Never returns null: a line that cannot be
// opened comes back as a dead line (modem lines off, output swallowed) whose describe() and
// failure() give the reason, which is also put into error.
std::unique_ptr<OpenedLine> openLine(const LineSpec& lineSpec, int comIndex, std::string& error,
                                     const LineContext& context = {});

// "COM1" .. "COM6".
std::string comName(int comIndex);

}  // namespace orvex::host
