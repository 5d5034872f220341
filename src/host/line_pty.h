// A command running on a pseudo-terminal, as the host at the far end of a COM port.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/line_io.h"
#include "host/line_spec.h"

namespace orvex::host {

// While the child keeps the line full and its tty honours XON/XOFF, its output is read by a
// thread of the line's own into a small ring, as the machine works: the machine takes it from
// memory, and the master's reads (and the kernel's wake-ups of the writer they cause) cost it
// nothing. A trickle, a raw tty and everything else (writes to the child, its tty's settings,
// its end) stay on the host's thread, which reads a trickle once in a while where a thread
// would wake for every piece.
class PtyLine : public OpenedLine {
  public:
    // Runs the command (empty: the user's shell) once DTR is raised. A start that fails
    // leaves the line down, with failure() saying why.
    PtyLine(std::string command, int comIndex);
    ~PtyLine() override;
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    // What the UART's wires mean to the child.
    std::optional<ReceivedByte> receive() override;  // nothing while XOFF holds it
    std::span<const uint8_t> heldBytes() override;   // likewise
    void takeHeld(std::size_t n) override;
    bool receivesOnlyHeld() const override { return true; }
    bool transmit(uint8_t byte) override;                   // XON and XOFF act here under IXON
    void configure(const LineSettings& settings) override;  // the speed of the child's tty
    void setBreak(bool on) override;  // as the tty's BRKINT or IGNBRK say: SIGINT, NUL, nothing
    void setDtr(bool on) override;    // raised: starts the command; dropped: hangs up
    void setRts(bool on) override;    // goes nowhere
    ModemLines modemLines() const override;  // all up while the child's side is open
    std::string describe() const override;

    void close() override;
    std::string failure() const override;
    void tick() override;
    void setWindowSize(int rows, int columns) override;
    void setTerminalType(std::function<std::string()> choose) override;
    // A read or write of the master that finds nothing to do says EAGAIN; a hang-up or the
    // child's end reads as EIO, as after poll().
    bool serviceWithoutPoll() override;
    // The child's side as the host's poll set sees it: the master, and the reader's wake-up
    // once there is a reader.
    void addPollFds(std::vector<pollfd>& fds) override;
    void handlePoll(const pollfd* fds, std::size_t count) override;
    // A pass now could move something: output waits, the end has come, the line is still to
    // be brought up, or the child keeps the line full while the host's thread reads it.
    bool wantsPoll() const override;
    bool readsAhead() const override;

    // The running child's process id, 0 when there is none.
    pid_t childPid() const { return child_; }

  private:
    bool start();
    void hangUp(const std::string& why);
    void endOfOutput();
    short pollEvents() const;
    void readMaster();
    // The reader's end, taken once nothing holds delivery.
    void takeEnd();
    void flushOutput();
    void handOverToReader();
    void stopReader();  // joined before the master may be closed
    void readAhead();   // the reader thread
    void refreshTermios();
    void reapChildren();
    void applySpeed();

    std::string command_;                        // empty: the user's shell
    std::function<std::string()> terminalType_;  // the child's TERM; unset: vt102
    std::string program_;                        // what is executed, for messages
    int comIndex_;
    Fd master_;
    pid_t child_ = 0;             // the current child, until reaped
    std::vector<pid_t> orphans_;  // children hung up on, not yet reaped
    ReadAhead in_;                // filled by the reader, taken by the machine
    ByteQueue out_;

    std::thread reader_;
    Fd readerWake_;  // eventfd: the reader brought bytes to an empty ring, handed back, or ended
    Fd readerStop_;  // eventfd: the reader is to stop
    // Who reads the master: the host's thread (readerIdle), the reader, or nobody any more.
    enum ReaderState : uint32_t { readerIdle, readerReads, readerStops };
    std::atomic<uint32_t> readerState_{readerIdle};
    std::atomic<bool> stopping_{false};  // ends the reader's wait for room
    std::atomic<bool> ended_{false};     // the reader read the end: every byte is in in_
    bool readerWakeAsked_ = false;       // the last poll set held readerWake_
    short masterAsked_ = 0;              // ... and the master, for these events

    // The child's tty as last read: output stops on stopChar_ under IXON.
    bool ixon_ = true;
    bool ixany_ = false;
    uint8_t stopChar_ = 0x13;
    uint8_t startChar_ = 0x11;
    // Delivery held since XOFF went out.
    bool held_ = false;
    // The host's thread's last read brought lineInputBound bytes or more: the child writes
    // faster than the machine takes, so the next may read lineBulkRead bytes at once if the
    // tty still honours XON/XOFF (and one that fills that hands reading to the reader).
    bool lastReadFull_ = false;
    // The last read brought all it asked for (or all but the byte a pseudo-terminal's kernel
    // side never fills): more is likely waiting already.
    bool lastReadFilled_ = false;
    // The master hung up while output waited: every descriptor of the child's side is closed,
    // so what is sent goes nowhere, and the master is left out of the poll set (it reports the
    // hang-up for ever).
    bool childSideClosed_ = false;

    enum class Dtr : uint8_t { unknown, on, off };
    Dtr dtr_ = Dtr::unknown;
    bool restartWanted_ = false;
    bool breakOn_ = false;
    uint32_t baud_ = 0;
    int rows_ = 24;
    int columns_ = 80;
    std::string startFailure_;  // why the last start failed
    std::string endReason_;     // "has ended", "hung up (DTR dropped)"
    std::string exitStatus_;    // "exit status 0", once the child is reaped
    std::chrono::steady_clock::time_point nextReap_{};
};

}  // namespace orvex::host
