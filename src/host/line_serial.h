// A real serial device behind a COM port.
#pragma once

#include <termios.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/line_io.h"
#include "host/line_spec.h"

namespace orvex::host {

// Undoes the kernel's PARMRK marking: FF FF is a data FF, FF 00 x is x received with an
// error. Keeps its place across reads, since a mark may be split between two of them.
class ParityMarkDecoder {
  public:
    // parityOn: the line checks parity, so a marked byte is taken as a parity error (else as a
    // framing error). A marked NUL is a break or a framing error either way.
    void feed(uint8_t raw, bool parityOn, std::deque<ReceivedByte>& out);

  private:
    enum class State : uint8_t { plain, escape, marked };
    State state_ = State::plain;
};

// Speed (the nearest standard rate), word length, parity and stop bits into t.
void setLineTermios(termios& t, const LineSettings& settings);

// The UUCP lock file of a device: LCK..<name> in the lock directory holding our pid as ten
// ASCII digits and a newline. Removed when this object goes.
class UucpLock {
  public:
    // Takes the lock, removing a stale one (its process is gone). On refusal returns null and
    // says why in error ("COM1: /dev/ttyS0 is in use by process 1234").
    static std::unique_ptr<UucpLock> take(const std::string& directory, const std::string& device,
                                          const std::string& com, std::string& error);
    explicit UucpLock(std::string path) : path_(std::move(path)) {}
    ~UucpLock();
    UucpLock(const UucpLock&) = delete;
    UucpLock& operator=(const UucpLock&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

class SerialLine : public PolledLine {
  public:
    // Opens, locks and sets up the device; on failure returns a dead line saying why.
    static std::unique_ptr<OpenedLine> open(const LineSpec& lineSpec, int comIndex,
                                            std::string& error);

    // lockDirectory: where its UUCP lock is taken (empty: it has none).
    SerialLine(Fd device, std::unique_ptr<UucpLock> lock, const termios& original, std::string path,
               int comIndex, std::string lockDirectory = {});
    ~SerialLine() override;
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    std::optional<ReceivedByte> receive() override;  // with the device's parity and framing errors
    bool transmit(uint8_t byte) override;
    void configure(const LineSettings& settings) override;  // the device's speed and format
    void setBreak(bool on) override;                        // the device sends a break
    void setDtr(bool on) override;                          // the device's DTR and RTS pins
    void setRts(bool on) override;
    ModemLines modemLines() const override;  // the device's pins as last read (every 50 ms)
    std::string describe() const override;

    void close() override;
    std::string failure() const override;
    void tick() override;

    std::string lendablePath() const override;
    bool lendToChild() override;
    bool takeBackFromChild() override;

  private:
    int pollFd() const override { return fd_.get(); }
    short pollEvents() const override;
    void pollReady(short revents, short asked) override;

    void readDevice();
    void readModemLines();
    void lost(const std::string& why);
    void setModemBit(int bit, bool on);

    Fd fd_;
    std::unique_ptr<UucpLock> lock_;
    termios original_;
    std::string path_;
    int comIndex_;
    std::deque<ReceivedByte> in_;
    ByteQueue out_;
    ParityMarkDecoder decoder_;
    bool parityOn_ = false;
    ModemLines modem_;
    std::chrono::steady_clock::time_point nextModemRead_{};
    std::string failure_;
    std::string lockDirectory_;
    // While the device is lent to a child: its settings and modem control bits as this
    // program had them, put back when it is taken back.
    bool lent_ = false;
    termios lentSettings_{};
    int lentModemBits_ = 0;
};

}  // namespace orvex::host
