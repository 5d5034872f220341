// A real serial device behind a COM port.
#pragma once

#include <termios.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <span>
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
    // framing error). A marked NUL is a break or a framing error either way. Out is anything
    // with push_back(ReceivedByte).
    template <class Out>
    void feed(uint8_t raw, bool parityOn, Out& out) {
        switch (state_) {
            case State::plain:
                if (raw == 0xFF)
                    state_ = State::escape;
                else
                    out.push_back(ReceivedByte{raw});
                return;
            case State::escape:
                if (raw == 0x00) {
                    state_ = State::marked;
                    return;
                }
                // FF FF is a data FF; anything else after FF cannot come from the kernel, and
                // the FF is kept as data.
                out.push_back(ReceivedByte{0xFF});
                state_ = State::plain;
                if (raw != 0xFF) feed(raw, parityOn, out);
                return;
            case State::marked: {
                ReceivedByte b{raw};
                if (parityOn && raw != 0)
                    b.parityError = true;
                else
                    b.framingError = true;
                out.push_back(b);
                state_ = State::plain;
                return;
            }
        }
    }

  private:
    enum class State : uint8_t { plain, escape, marked };
    State state_ = State::plain;
};

// What a serial line received, in order: plain bytes, with the few that carry an error
// marked beside them, so that the bytes up to the next error can be handed over at once.
class ReceivedQueue {
  public:
    bool empty() const { return bytes_.empty(); }
    std::size_t size() const { return bytes_.size(); }
    void push_back(const ReceivedByte& b) {
        if (b.parityError || b.framingError || b.overrun) marks_.push_back(Mark{pushed_, b});
        bytes_.push(b.value);
        ++pushed_;
    }
    // The bytes before the next one that carries an error.
    std::span<const uint8_t> plainRun() const {
        std::size_t n = bytes_.size();
        if (!marks_.empty()) n = std::min<std::size_t>(n, marks_.front().at - taken_);
        return {bytes_.data(), n};
    }
    // Every byte held is plain.
    bool allPlain() const { return marks_.empty(); }
    ReceivedByte take() {
        ReceivedByte b{bytes_.take()};
        if (!marks_.empty() && marks_.front().at == taken_) {
            b = marks_.front().byte;
            marks_.pop_front();
        }
        ++taken_;
        return b;
    }
    // Takes the first n bytes of plainRun().
    void drop(std::size_t n) {
        bytes_.drop(n);
        taken_ += n;
    }

  private:
    struct Mark {
        uint64_t at;  // the byte's place in the count of all ever pushed
        ReceivedByte byte;
    };
    ByteQueue bytes_;
    std::deque<Mark> marks_;
    uint64_t pushed_ = 0;
    uint64_t taken_ = 0;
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
    std::span<const uint8_t> heldBytes() override;   // up to the next byte with an error
    void takeHeld(std::size_t n) override;
    bool receivesOnlyHeld() const override { return in_.allPlain(); }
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
    ReceivedQueue in_;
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
