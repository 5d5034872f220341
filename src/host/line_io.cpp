/*
 * Supplies the system-call side of the lines: sleeping and waking on an atomic word, reading,
 * writing out a queue, owning a descriptor and choosing a baud rate. A polled line goes through
 * two steps: addPollFds enters its descriptor with the wanted events, then handlePoll passes the
 * answer to pollReady. The producer of a full ReadAhead naps, then sleeps until the consumer has
 * taken enough.
 */
#include "host/line_io.h"

#include <linux/futex.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace orvex::host {

// The kernel works on a plain 32-bit word, so the casts below need an atomic of just that size.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

// The kernel compares word with seen before it sleeps, so a change made just before the call is
// not missed. A signal can end the sleep too and the result is ignored, so the caller must check
// its condition again.
void futexWait(std::atomic<uint32_t>& word, uint32_t seen) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr,
            nullptr, 0);
}

void futexWake(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
}

void ReadAhead::waitForRoom(std::size_t most, const std::atomic<bool>& stop) {
    // About what the machine takes of a fast stream in a tenth of a bulk read's time.
    constexpr timespec nap{0, 50'000};
    constexpr int napsBeforeSleep = 40;
    for (int i = 0; i < napsBeforeSleep; ++i) {
        if (size() <= most || stop.load(std::memory_order_seq_cst)) return;
        nanosleep(&nap, nullptr);
    }
    waitsFor_.store(most, std::memory_order_relaxed);
    for (;;) {
        // The counter is read and the flag raised before size() is checked. Room made after that
        // check changes roomMade_, and futexWait then returns at once instead of sleeping on the
        // old value.
        const uint32_t seen = roomMade_.load(std::memory_order_seq_cst);
        producerWaits_.store(true, std::memory_order_seq_cst);
        if (size() <= most || stop.load(std::memory_order_seq_cst)) break;
        futexWait(roomMade_, seen);
    }
    producerWaits_.store(false, std::memory_order_relaxed);
}

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

constexpr std::array<std::pair<uint32_t, speed_t>, 30> standardRates{{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
}};

}  // namespace

uint32_t nearestStandardRate(uint32_t baud) {
    uint32_t best = standardRates.front().first;
    for (const auto& [rate, code] : standardRates) {
        // Subtracting the smaller from the larger avoids unsigned wrap. A tie keeps the earlier
        // rate: 122 is 12 from both 110 and 134 and gives 110.
        auto distance = [baud](uint32_t r) { return r > baud ? r - baud : baud - r; };
        if (distance(rate) < distance(best)) best = rate;
    }
    return best;
}

unsigned speedCode(uint32_t standardRate) {
    for (const auto& [rate, code] : standardRates)
        if (rate == standardRate) return code;
    return B9600;
}

std::string errnoText(int code) {
    char buffer[256];
    // The GNU strerror_r returns its text, which may or may not be the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return text;
}

void PolledLine::addPollFds(std::vector<pollfd>& fds) {
    // Cleared first, so that after a pass that enters nothing handlePoll ignores the array.
    polled_ = false;
    const int fd = pollFd();
    if (fd < 0) return;
    const short events = pollEvents();
    if (events == 0) return;
    fds.push_back(pollfd{fd, events, 0});
    polled_ = true;
}

void PolledLine::handlePoll(const pollfd* fds, std::size_t count) {
    if (!polled_ || count == 0 || fds[0].revents == 0) return;
    const int fd = pollFd();
    // The line may have changed its descriptor since poll(), and the answer belongs to the old
    // one.
    if (fd < 0 || fds[0].fd != fd) return;
    pollReady(fds[0].revents, fds[0].events);
}

ssize_t readChunk(int fd, uint8_t (&chunk)[lineInputBound]) {
    return readSome(fd, chunk, sizeof chunk);
}

ssize_t readSome(int fd, uint8_t* into, std::size_t size) {
    ssize_t n;
    do {
        n = ::read(fd, into, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

int flushTo(int fd, ByteQueue& out, bool isSocket) {
    while (!out.empty()) {
        // A socket whose peer went away must report EPIPE, not raise SIGPIPE.
        ssize_t n = isSocket ? ::send(fd, out.data(), out.size(), MSG_NOSIGNAL)
                             : ::write(fd, out.data(), out.size());
        if (n > 0) {
            out.drop(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // What is left stays queued for a later call. fd must already be non-blocking, as neither
        // call above asks for it.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        // A write of 0 bytes with data waiting counts as EIO, so the loop cannot spin.
        return n < 0 ? errno : EIO;
    }
    return 0;
}

}  // namespace orvex::host
