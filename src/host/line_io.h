// Pieces shared by the real lines: byte queues, descriptor ownership, the poll skeleton,
// error texts.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/line_spec.h"

namespace orvex::host {

// Most bytes a line holds for the peer before transmit() refuses more.
inline constexpr std::size_t lineOutputBound = 4096;
// A line stops reading its descriptor while this many received bytes wait for the UART, and
// reads at most this many at once.
inline constexpr std::size_t lineInputBound = 256;
// The most a line that holds its delivery itself the moment it is asked to (a pseudo-terminal
// whose tty honours XON/XOFF) reads at once, after a read that came back full: the child
// writes faster than the machine takes, and one read of this size costs what one of
// lineInputBound does. A pseudo-terminal's kernel side never holds more than this.
inline constexpr std::size_t lineBulkRead = 4096;

// The most a pseudo-terminal line whose child's tty honours XON/XOFF holds read ahead of the
// machine: four bulk reads, so that the next is read while the machine takes the others.
inline constexpr std::size_t lineReadAhead = 4 * lineBulkRead;

// A byte received without an error. Built as one word: put together field by field, the
// optional a receive() returns goes through memory a byte at a time and stalls every call.
inline ReceivedByte plainReceived(uint8_t value) {
    static_assert(sizeof(ReceivedByte) == 4 && std::endian::native == std::endian::little);
    return std::bit_cast<ReceivedByte>(static_cast<uint32_t>(value));
}

// First in, first out, without moving bytes on every take.
class ByteQueue {
  public:
    bool empty() const { return head_ == bytes_.size(); }
    std::size_t size() const { return bytes_.size() - head_; }
    const uint8_t* data() const { return bytes_.data() + head_; }
    // What the queue holds, valid until it next changes.
    std::span<const uint8_t> held() const { return {data(), size()}; }
    // Bytes of storage in use, taken ones included.
    std::size_t footprint() const { return bytes_.size(); }
    void push(uint8_t b) {
        compact();
        bytes_.push_back(b);
    }
    void append(const uint8_t* p, std::size_t n) {
        compact();
        bytes_.insert(bytes_.end(), p, p + n);
    }
    uint8_t take() {
        uint8_t b = bytes_[head_++];
        if (head_ == bytes_.size()) clear();
        return b;
    }
    void drop(std::size_t n) {
        head_ += n;
        if (head_ >= bytes_.size()) clear();
    }
    void clear() {
        bytes_.clear();
        head_ = 0;
    }

  private:
    // A queue that is never quite empty must not grow for ever: taken bytes are let go of
    // once there are enough of them to be worth the move.
    void compact() {
        if (head_ < 4096) return;
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }

    std::vector<uint8_t> bytes_;
    std::size_t head_ = 0;
};

// Sleeps while word still reads seen (or until woken); wakes the one sleeper on word.
// Straight to the kernel: a spinning wait would burn the core the machine may need.
void futexWait(std::atomic<uint32_t>& word, uint32_t seen);
void futexWake(std::atomic<uint32_t>& word);

// Bytes read ahead by one thread (the producer) for another (the consumer), in a fixed ring:
// neither side takes a lock or makes a system call, but for a producer that waits for room
// and the consumer that then makes some. What the consumer was shown stays where it is until
// it takes it. The producer may change threads where the two hand over with a sequentially
// consistent store and load.
class ReadAhead {
  public:
    static constexpr std::size_t capacity = lineReadAhead;
    static_assert(std::has_single_bit(capacity));

    // Consumer: what is held, as far as the ring's end (the rest follows once this is taken).
    std::span<const uint8_t> held() const {
        const uint64_t tail = tail_.load(std::memory_order_relaxed);
        const uint64_t head = head_.load(std::memory_order_seq_cst);
        const std::size_t at = static_cast<std::size_t>(tail) & (capacity - 1);
        const std::size_t n = std::min(static_cast<std::size_t>(head - tail), capacity - at);
        return {bytes_ + at, n};
    }
    // Consumer: the first n held bytes are gone (never more than are held).
    void take(std::size_t n) {
        const uint64_t tail = tail_.load(std::memory_order_relaxed);
        const uint64_t head = head_.load(std::memory_order_acquire);
        n = std::min<uint64_t>(n, head - tail);
        if (n == 0) return;
        tail_.store(tail + n, std::memory_order_seq_cst);
        // The producer is woken once, when what is held comes down to what it waits for.
        if (producerWaits_.load(std::memory_order_seq_cst) &&
            head - (tail + n) <= waitsFor_.load(std::memory_order_relaxed))
            wakeProducer();
    }
    // Either side: how many bytes are held (the other side may be changing it).
    std::size_t size() const {
        return static_cast<std::size_t>(head_.load(std::memory_order_seq_cst) -
                                        tail_.load(std::memory_order_seq_cst));
    }
    // While no producer runs: empty.
    void clear() {
        head_.store(0);
        tail_.store(0);
    }

    // Producer: where the next bytes go, as two pieces (the second from the ring's start);
    // together they are all the room there is.
    std::array<std::span<uint8_t>, 2> room() {
        const uint64_t head = head_.load(std::memory_order_relaxed);
        const uint64_t tail = tail_.load(std::memory_order_acquire);
        const std::size_t at = static_cast<std::size_t>(head) & (capacity - 1);
        const std::size_t free = capacity - static_cast<std::size_t>(head - tail);
        const std::size_t first = std::min(free, capacity - at);
        return {std::span<uint8_t>(bytes_ + at, first), std::span<uint8_t>(bytes_, free - first)};
    }
    // Producer: n bytes written into room() are held. True when the consumer may have found
    // the ring empty before they came (and may be waiting to be told).
    bool publish(std::size_t n) {
        const uint64_t head = head_.load(std::memory_order_relaxed);
        head_.store(head + n, std::memory_order_seq_cst);
        return tail_.load(std::memory_order_seq_cst) == head;
    }
    // Producer: waits until at most most bytes are held, or until stop is set (and
    // wakeProducer called). It naps a while first, looking again after each nap, so that a
    // consumer that is taking never has to wake it: a wake-up across cores costs the waker
    // more than a read. Only a consumer that stops taking for longer is asked to.
    void waitForRoom(std::size_t most, const std::atomic<bool>& stop);
    // Ends a producer's wait for room.
    void wakeProducer() {
        roomMade_.fetch_add(1, std::memory_order_seq_cst);
        futexWake(roomMade_);
    }

  private:
    alignas(64) std::atomic<uint64_t> head_{0};  // bytes ever published
    alignas(64) std::atomic<uint64_t> tail_{0};  // bytes ever taken
    std::atomic<uint32_t> roomMade_{0};
    std::atomic<bool> producerWaits_{false};
    std::atomic<std::size_t> waitsFor_{0};
    alignas(64) uint8_t bytes_[capacity]{};
};

// Owns one descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// What poll() answered for a line's descriptor: it is to be read (data, a hang-up or an
// error) when reading was asked for, and written when it takes output.
inline bool readable(short revents, short asked) {
    return (revents & (POLLIN | POLLHUP | POLLERR)) != 0 && (asked & POLLIN) != 0;
}
inline bool writable(short revents) {
    return (revents & POLLOUT) != 0;
}

// The poll skeleton of a line over one descriptor (a pty's master, a device, a socket): the
// descriptor goes into the poll set with the events the line wants now, and what poll()
// answered for it comes back to the line. What the events mean stays with each line.
class PolledLine : public OpenedLine {
  public:
    void addPollFds(std::vector<pollfd>& fds) final;
    void handlePoll(const pollfd* fds, std::size_t count) final;
    // A line without a descriptor yet (a command starting, a connection being made) is
    // brought up by the pass's tick. Room for input counts only while the peer keeps the
    // line full (peerKeepsUp): a line that brought in all it had on its last read has nothing
    // more a moment later, and is read on the host's next regular pass.
    bool wantsPoll() const final {
        if (pollFd() < 0) return true;
        const short events = pollEvents();
        return (events & POLLOUT) != 0 || ((events & POLLIN) != 0 && peerKeepsUp());
    }

  protected:
    // The descriptor to poll now; -1 while there is none.
    virtual int pollFd() const = 0;
    // The events wanted now: POLLIN while there is room for what arrives, POLLOUT while
    // output waits. None leaves the descriptor out of the set, so that an idle host sleeps.
    virtual short pollEvents() const = 0;
    // poll() answered revents (never none) for the events asked.
    virtual void pollReady(short revents, short asked) = 0;
    // The last read filled what it asked for: the peer sends faster than the line is read,
    // and a pass now would likely find more. True for a line that cannot tell.
    virtual bool peerKeepsUp() const { return true; }

  private:
    bool polled_ = false;  // the descriptor went into the last poll set
};

// Reads what fd has, at most a chunk (or size bytes), retrying when interrupted: the count, 0
// at the end, or -1 with errno set (EAGAIN or EWOULDBLOCK: nothing there yet).
ssize_t readChunk(int fd, uint8_t (&chunk)[lineInputBound]);
ssize_t readSome(int fd, uint8_t* into, std::size_t size);

// The standard termios rate nearest to baud (50 .. 4000000), and its speed code.
uint32_t nearestStandardRate(uint32_t baud);
unsigned speedCode(uint32_t standardRate);

// strerror(code), thread-safe.
std::string errnoText(int code);

// Writes what the queue holds to fd without blocking. Returns 0, or the errno that makes the
// descriptor useless (EAGAIN is not one).
int flushTo(int fd, ByteQueue& out, bool isSocket = false);

// A line with nothing behind it: "none", or one that could not be opened (its failure text
// given). Modem lines off, output swallowed.
class DeadLine : public OpenedLine {
  public:
    DeadLine(std::string description, std::string failureText)
        : description_(std::move(description)), failure_(std::move(failureText)) {}
    std::optional<ReceivedByte> receive() override { return std::nullopt; }
    bool transmit(uint8_t) override { return true; }
    void configure(const LineSettings&) override {}
    void setBreak(bool) override {}
    void setDtr(bool) override {}
    void setRts(bool) override {}
    ModemLines modemLines() const override { return {}; }
    std::string describe() const override { return description_; }
    void addPollFds(std::vector<pollfd>&) override {}
    void handlePoll(const pollfd*, std::size_t) override {}
    bool wantsPoll() const override { return false; }
    bool receivesOnlyHeld() const override { return true; }
    bool carriesNothing() const override { return failure_.empty(); }
    void close() override {}
    std::string failure() const override { return failure_; }

  private:
    std::string description_;
    std::string failure_;
};

}  // namespace orvex::host
