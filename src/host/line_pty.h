// A command running on a pseudo-terminal, as the host at the far end of a COM port.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "host/line_io.h"
#include "host/line_spec.h"

namespace orvex::host {

class PtyLine : public PolledLine {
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

    // The running child's process id, 0 when there is none.
    pid_t childPid() const { return child_; }

  private:
    int pollFd() const override { return master_.get(); }
    short pollEvents() const override;
    void pollReady(short revents, short asked) override;
    bool peerKeepsUp() const override { return lastReadFilled_; }

    bool start();
    void hangUp(const std::string& why);
    void endOfOutput();
    void readMaster();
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
    ByteQueue in_;
    ByteQueue out_;

    // The child's tty as last read: output stops on stopChar_ under IXON.
    bool ixon_ = true;
    bool ixany_ = false;
    uint8_t stopChar_ = 0x13;
    uint8_t startChar_ = 0x11;
    // Delivery held since XOFF went out.
    bool held_ = false;
    // The last read brought lineInputBound bytes or more: the child writes faster than the machine
    // takes, so the next may read lineBulkRead bytes at once if the tty still honours XON/XOFF.
    bool lastReadFull_ = false;
    // The last read brought all it asked for (or all but the byte a pseudo-terminal's kernel
    // side never fills): more is likely waiting already.
    bool lastReadFilled_ = false;
    // The master hung up while the line was not reading (the UART is full): every descriptor
    // of the child's side is closed, so what is sent goes nowhere, and the master is left out
    // of the poll set until reading is wanted again (it reports the hang-up for ever).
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
