// The host of a real run: the system clock, the configured lines, the user's terminal (or a
// headless screen), all served by one poll() loop.
#pragma once

#include <array>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/line_spec.h"
#include "host/pollable.h"
#include "host/printer_sink.h"
#include "pc/host.h"

namespace orvex::host {

class LineRelay;

class SystemClock : public Clock {
  public:
    uint64_t monotonicMicros() override;
    LocalTime localTime() override;

  private:
    long cachedSecond_ = -1;
    LocalTime cached_;
};

// A line as the machine sees it: the opened line, plus the host's own notices ("COM2:
// /dev/ttyUSB0: No such file or directory") delivered through the receive path once each, so
// the user reads them on the terminal's screen where the port is in use.
class NoticeLine : public WrappedLine {
  public:
    using WrappedLine::WrappedLine;
    std::optional<ReceivedByte> receive() override;
    // The opened line's held bytes, and once it has nothing to give, the notice.
    std::span<const uint8_t> heldBytes() override;
    void takeHeld(std::size_t n) override;
    // Queues the line's failure text when it is new.
    void checkFailure();
    const std::vector<std::string>& notices() const { return notices_; }

  private:
    std::string pending_;
    std::size_t pendingPos_ = 0;
    bool heldNotice_ = false;  // the last heldBytes() showed the notice
    std::string lastFailure_;
    std::vector<std::string> notices_;
};

// What a frontend offers the real host beyond the machine's Display and Keyboard.
class Frontend : public Display, public Keyboard, public Pollable {
  public:
    // Called after every pass of the poll loop (for a script: time-outs and steps).
    virtual void tick(uint64_t monotonicMicros) { (void)monotonicMicros; }
    virtual void onResize() {}
    // Puts the user's terminal back as it was (idempotent).
    virtual void restore() {}
    // Around a stop of the whole process (Ctrl-Z from a job-control shell, SIGTSTP): give the
    // terminal back, then take it over again and redraw.
    virtual void suspend() {}
    virtual void resume() {}
    // The process goes on after a stop that came without SIGTSTP (SIGSTOP, SIGTTIN, SIGTTOU):
    // take the terminal's modes back and draw everything again.
    virtual void onContinue() {}
    // A script asked for the run to end (and with which status, see exitStatus).
    virtual bool endRequested() { return false; }
    virtual int exitStatus() const { return 0; }
};

class RealHost : public Host, public Display {
  public:
    RealHost(std::array<std::unique_ptr<OpenedLine>, 6> lines, std::unique_ptr<Frontend> frontend,
             std::array<std::unique_ptr<PrinterSink>, 4> printers = {});
    ~RealHost() override;

    Clock& clock() override { return clock_; }
    Keyboard& keyboard() override { return *frontend_; }
    Display& display() override { return *this; }
    // The frontend draws; the lines hear of a change of screen width, so that a shell on a
    // pseudo-terminal wraps at 132 columns when the program shows 132.
    void present(const VideoView& view) override;
    void speaker(uint32_t hz) override { frontend_->speaker(hz); }
    Line* line(int n) override;  // none for a port with nothing attached ("none")
    Printer* printer(int n) override;
    uint64_t pump() override;
    void idle(uint64_t deadlineMicros) override;
    // A frame (20 ms): a trickle shows no later than it would be drawn anyway.
    uint64_t gatherMicros() const override { return 20000; }
    void gather(uint64_t untilMicros) override;
    bool endRequested() override;
    // The child runs in a process group of its own, in the terminal's foreground; the line
    // of child.comPort is offered to it as a pseudo-terminal named in ORVEX_TTY (its port
    // number in ORVEX_TTY_PORT), relayed to the line byte for byte.
    ChildOutcome runProgram(const ChildProgram& child,
                            const std::function<void()>& serveLines) override;

    Frontend& frontend() { return *frontend_; }
    // Every notice the lines and the printers gave during the run, for the final report on
    // the terminal.
    std::vector<std::string> notices() const;
    void closeLines();
    // Ends the print jobs: the last bytes are written and the commands finish.
    void closePrinters();

  private:
    // One pass: poll() (with the frontend left out when it is known to have nothing), then
    // every line's, printer's and the frontend's work.
    void pollOnce(int timeoutMs, bool frontendQuiet = false);
    // True when the child may have ended or stopped.
    bool pollLines(int timeoutMs, int pidFd, LineRelay* relay, NoticeLine* relayed);
    // Moves bytes between the relay and its line until neither side has more to give or can
    // take more, looking at just their two descriptors (without waiting) between passes.
    void relayBurst(LineRelay& relay, NoticeLine& relayed);

    SystemClock clock_;
    std::array<std::unique_ptr<NoticeLine>, 6> lines_;
    std::vector<NoticeLine*> polledLines_;  // the lines a busy pump asks whether they want a pass
    std::array<std::unique_ptr<PrinterSink>, 4> printers_;
    std::unique_ptr<Frontend> frontend_;
    int columns_ = 80;
    uint64_t lastPollAt_ = 0;  // when pollOnce last asked the descriptors
    std::vector<pollfd> fds_;
    std::vector<std::pair<Pollable*, std::size_t>> owners_;
};

// Signals: SIGTERM, SIGHUP, SIGINT and SIGQUIT ask for an orderly end; SIGWINCH a redraw;
// SIGTSTP stops the process with the terminal given back; SIGCONT after any other stop takes
// the terminal back; a crash restores the terminal before the default action.
void installSignalHandlers(void (*emergencyRestore)());
bool endSignalled();
// The signal that asked for the end (0: none). The process then exits with 128 plus its
// number, as one ended by that signal reports itself to a shell.
int endSignalNumber();
bool resizeSignalled();    // and clears the flag
bool stopSignalled();      // SIGTSTP arrived; clears the flag
bool continueSignalled();  // SIGCONT arrived; clears the flag

}  // namespace orvex::host
