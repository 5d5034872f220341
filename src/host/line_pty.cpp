#include "host/line_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace orvex::host {

namespace {

constexpr auto reapInterval = std::chrono::milliseconds(100);

std::string statusText(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "stopped";
}

// The user's shell when it is an absolute path, else /bin/sh.
std::string userShell() {
    const char* shell = std::getenv("SHELL");
    if (shell != nullptr && shell[0] == '/') return shell;
    return "/bin/sh";
}

// Everything the child needs, built before fork(): after it only async-signal-safe calls
// are allowed, and the host may have threads.
struct ChildImage {
    std::string path;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<char*> argv;
    std::vector<char*> envp;

    void seal() {
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
};

ChildImage childImage(const std::string& command, int rows, int columns,
                      const std::string& terminalType) {
    ChildImage image;
    if (command.empty()) {
        image.path = userShell();
        auto slash = image.path.rfind('/');
        image.args = {image.path.substr(slash + 1)};
    } else {
        image.path = "/bin/sh";
        image.args = {"sh", "-c", command};
    }
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        if (entry.starts_with("TERM=") || entry.starts_with("COLUMNS=") ||
            entry.starts_with("LINES=") || entry.starts_with("LANG=") || entry.starts_with("LC_"))
            continue;
        image.env.emplace_back(entry);
    }
    image.env.push_back("TERM=" + terminalType);
    // The terminal shows code page 437, not UTF-8: the command speaks the C locale's ASCII
    // unless ORVEX_LOCALE names another (for a host that speaks code page 437 or Latin-1).
    const char* locale = std::getenv("ORVEX_LOCALE");
    image.env.push_back(std::string("LANG=") + (locale && *locale ? locale : "C"));
    image.env.push_back("COLUMNS=" + std::to_string(columns));
    image.env.push_back("LINES=" + std::to_string(rows));
    image.seal();
    return image;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void execChild(const ChildImage& image, int errorPipe) {
    // The host's handlers and mask must not leak into the command.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU,
                    SIGWINCH, SIGALRM, SIGUSR1, SIGUSR2})
        sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Other lines' descriptors must not stay open in here: a pseudo-terminal whose master
    // lives on in a child never hangs up.
    if (errorPipe != 3) {
        dup2(errorPipe, 3);
        errorPipe = 3;
    }
    fcntl(errorPipe, F_SETFD, FD_CLOEXEC);
    close_range(4, ~0U, 0);
    execve(image.path.c_str(), image.argv.data(), image.envp.data());
    int code = errno;
    [[maybe_unused]] ssize_t n = write(errorPipe, &code, sizeof code);
    _exit(127);
}

}  // namespace

PtyLine::PtyLine(std::string command, int comIndex)
    : command_(std::move(command)), comIndex_(comIndex) {
    program_ = command_.empty() ? userShell() : command_;
    // The command starts when the terminal raises DTR, as a host answers a terminal that has
    // come ready: what it says first then reaches a terminal that listens, not one that is
    // still setting up its port and would throw the first bytes away.
}

PtyLine::~PtyLine() {
    close();
    // A child that shrugs off SIGHUP gets half a second, then SIGKILL: no zombies are left.
    for (int i = 0; i < 50 && !orphans_.empty(); ++i) {
        reapChildren();
        if (!orphans_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (pid_t pid : orphans_) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

bool PtyLine::start() {
    // The terminal type is chosen now: it follows the terminal's settings at this moment.
    ChildImage image =
        childImage(command_, rows_, columns_, terminalType_ ? terminalType_() : "vt102");
    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0) {
        startFailure_ = comName(comIndex_) + ": " + program_ + ": " + errnoText(errno);
        return false;
    }
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows_);
    size.ws_col = static_cast<unsigned short>(columns_);
    int masterFd = -1;
    pid_t pid = forkpty(&masterFd, nullptr, nullptr, &size);
    if (pid == 0) {
        ::close(errorPipe[0]);
        execChild(image, errorPipe[1]);
    }
    int forkError = errno;
    ::close(errorPipe[1]);
    if (pid < 0) {
        ::close(errorPipe[0]);
        startFailure_ = comName(comIndex_) + ": " + program_ + ": " + errnoText(forkError);
        return false;
    }
    Fd master(masterFd);
    fcntl(master.get(), F_SETFD, FD_CLOEXEC);
    fcntl(master.get(), F_SETFL, fcntl(master.get(), F_GETFL) | O_NONBLOCK);

    // The pipe closes on a successful exec, or carries the exec's errno.
    int execError = 0;
    ssize_t n;
    do {
        n = ::read(errorPipe[0], &execError, sizeof execError);
    } while (n < 0 && errno == EINTR);
    ::close(errorPipe[0]);
    if (n == static_cast<ssize_t>(sizeof execError)) {
        waitpid(pid, nullptr, 0);
        startFailure_ = comName(comIndex_) + ": " + image.path + ": " + errnoText(execError);
        return false;
    }

    master_ = std::move(master);
    child_ = pid;
    startFailure_.clear();
    endReason_.clear();
    exitStatus_.clear();
    in_.clear();
    out_.clear();
    held_ = false;
    childSideClosed_ = false;
    refreshTermios();
    lastReadFull_ = false;
    lastReadFilled_ = false;
    ended_ = false;
    applySpeed();
    return true;
}

namespace {

// One read of at most size bytes into the ring's room, across its end: the count, 0 at the
// end, or -1 with errno set. asked is what was asked for; fromEmpty, when given, whether the
// consumer may have found the ring empty before the bytes came (ReadAhead::publish).
ssize_t readInto(int fd, ReadAhead& ring, std::size_t size, std::size_t& asked,
                 bool* fromEmpty = nullptr) {
    const auto room = ring.room();
    const std::size_t first = std::min(size, room[0].size());
    asked = first + std::min(size - first, room[1].size());
    iovec pieces[2] = {{room[0].data(), first}, {room[1].data(), asked - first}};
    ssize_t n;
    do {
        n = ::readv(fd, pieces, asked > first ? 2 : 1);
    } while (n < 0 && errno == EINTR);
    const bool wasEmpty = n > 0 && ring.publish(static_cast<std::size_t>(n));
    if (fromEmpty) *fromEmpty = wasEmpty;
    return n;
}

bool honoursXonXoff(int fd) {
    termios t{};
    return tcgetattr(fd, &t) == 0 && (t.c_iflag & IXON) != 0;
}

void signalEvent(const Fd& fd) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd.get(), &one, sizeof one);
}

void drainEvent(const Fd& fd) {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t n = ::read(fd.get(), &count, sizeof count);
}

}  // namespace

void PtyLine::handOverToReader() {
    if (!reader_.joinable()) {
        if (!readerWake_.valid()) readerWake_ = Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!readerStop_.valid()) readerStop_ = Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        // No reader without its wake-ups: the host's thread goes on reading.
        if (!readerWake_.valid() || !readerStop_.valid()) return;
        drainEvent(readerStop_);
        drainEvent(readerWake_);
        ended_ = false;
        readerState_ = readerReads;
        // Signals are the host's thread's to take (an end asked for wakes its poll at once).
        sigset_t all;
        sigset_t before;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before);
        reader_ = std::thread([this] { readAhead(); });
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return;
    }
    readerState_.store(readerReads);
    futexWake(readerState_);
}

void PtyLine::stopReader() {
    if (!reader_.joinable()) return;
    stopping_ = true;
    readerState_.store(readerStops);
    futexWake(readerState_);
    signalEvent(readerStop_);
    in_.wakeProducer();
    reader_.join();
    readerState_ = readerIdle;
    stopping_ = false;
}

void PtyLine::readAhead() {
    // The reader reads lineBulkRead bytes at once while the machine takes what came before,
    // lineReadAhead in all: the child's tty honours XON/XOFF (as it is now, asked before each
    // read), so the line holds delivery at once whatever it holds. Not reading when that much
    // waits leaves the rest in the kernel, which stops the child: that is the flow control. A
    // read that brings less than lineInputBound (a trickle), or a tty that passes XON/XOFF
    // on, hands reading back to the host's thread.
    const int fd = master_.get();
    pollfd fds[2] = {{fd, POLLIN, 0}, {readerStop_.get(), POLLIN, 0}};
    for (;;) {
        uint32_t state = readerState_.load();
        while (state == readerIdle) {
            futexWait(readerState_, readerIdle);
            state = readerState_.load();
        }
        if (state == readerStops) return;
        bool handBack = !honoursXonXoff(fd);
        if (!handBack) {
            in_.waitForRoom(lineReadAhead - lineBulkRead, stopping_);
            if (readerState_.load() == readerStops) return;
            std::size_t asked = 0;
            bool fromEmpty = false;
            const ssize_t n = readInto(fd, in_, lineBulkRead, asked, &fromEmpty);
            if (n > 0) {
                if (fromEmpty) signalEvent(readerWake_);
                handBack = static_cast<std::size_t>(n) < lineInputBound;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                fds[0].revents = fds[1].revents = 0;
                ::poll(fds, 2, -1);
                continue;
            } else {
                // EIO (or 0): every descriptor of the child's side is closed and all it wrote
                // was read.
                ended_.store(true);
                signalEvent(readerWake_);
                return;
            }
        }
        uint32_t reads = readerReads;
        if (handBack && readerState_.compare_exchange_strong(reads, readerIdle))
            signalEvent(readerWake_);
    }
}

void PtyLine::refreshTermios() {
    termios t{};
    if (!master_.valid() || tcgetattr(master_.get(), &t) != 0) return;
    ixon_ = (t.c_iflag & IXON) != 0;
    ixany_ = (t.c_iflag & IXANY) != 0;
    stopChar_ = t.c_cc[VSTOP];
    startChar_ = t.c_cc[VSTART];
    // A tty that stopped honouring XON/XOFF no longer holds its output.
    if (!ixon_) held_ = false;
}

void PtyLine::applySpeed() {
    termios t{};
    if (baud_ == 0 || !master_.valid() || tcgetattr(master_.get(), &t) != 0) return;
    // On Linux the master's termios calls reach the child's side.
    speed_t code = speedCode(nearestStandardRate(baud_));
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    tcsetattr(master_.get(), TCSANOW, &t);
}

std::optional<ReceivedByte> PtyLine::receive() {
    std::optional<ReceivedByte> b;
    if (held_) return b;
    const std::span<const uint8_t> held = in_.held();
    if (held.empty()) return b;
    b = plainReceived(held[0]);
    in_.take(1);
    return b;
}

std::span<const uint8_t> PtyLine::heldBytes() {
    if (held_) return {};
    return in_.held();
}

void PtyLine::takeHeld(std::size_t n) {
    in_.take(n);
}

bool PtyLine::transmit(uint8_t byte) {
    // Nobody there: the byte is lost, as on a dead line.
    if (!master_.valid()) return true;
    // A closed child's side takes everything (and loses it, below).
    const bool full = !childSideClosed_ && out_.size() >= lineOutputBound;
    // Only XOFF and XON get past a full output (below), so nothing else asks the tty again.
    if (full && !(ixon_ && (byte == stopChar_ || byte == startChar_))) return false;
    refreshTermios();  // the child's tty as it is now
    // With IXON the child's tty would take XOFF and XON for itself: the line acts on them in
    // its place and keeps them. Stopping the tty instead races with a writer in the kernel,
    // which then loses the CR LF of a line feed now and then; holding delivery here stops the
    // child just as well, because the kernel's buffer fills and its writes wait. They are taken
    // even while the output waits for a child that does not read: a tty's line discipline acts
    // on them as they arrive, and an XOFF refused then would let the child overrun the ring.
    // And they are taken after the child's side has closed: what the child wrote before it
    // ended still waits behind the XOFF, and only the XON lets it (and the end) through.
    if (ixon_) {
        if (byte == stopChar_) {
            held_ = true;
            return true;
        }
        if (byte == startChar_) {
            held_ = false;
            return true;
        }
    }
    if (full) return false;
    if (ixon_ && held_ && ixany_) held_ = false;
    // The child's side is gone: nobody reads the byte, which is lost as on a dead line.
    if (childSideClosed_) return true;
    out_.push(byte);
    return true;
}

void PtyLine::configure(const LineSettings& settings) {
    if (settings.baud == 0) return;
    baud_ = settings.baud;
    applySpeed();
}

void PtyLine::setBreak(bool on) {
    bool rising = on && !breakOn_;
    breakOn_ = on;
    termios t{};
    if (!rising || !master_.valid() || tcgetattr(master_.get(), &t) != 0) return;
    if ((t.c_iflag & IGNBRK) != 0) return;
    if ((t.c_iflag & BRKINT) != 0) {
        tcflush(master_.get(), TCIOFLUSH);
        if (ioctl(master_.get(), TIOCSIG, SIGINT) != 0) {
            pid_t group = tcgetpgrp(master_.get());
            if (group > 0) kill(-group, SIGINT);
        }
        return;
    }
    if (out_.size() < lineOutputBound) out_.push(0);
}

void PtyLine::setDtr(bool on) {
    Dtr before = dtr_;
    dtr_ = on ? Dtr::on : Dtr::off;
    if (!on && before == Dtr::on && master_.valid()) hangUp("hung up (DTR dropped)");
    // Raising DTR on a line that is down starts a new session (in tick, out of the UART's way).
    if (on && before != Dtr::on && !master_.valid()) restartWanted_ = true;
    if (!on) restartWanted_ = false;
}

void PtyLine::setRts(bool) {}

ModemLines PtyLine::modemLines() const {
    if (!master_.valid()) return {};
    return ModemLines{.cts = true, .dsr = true, .ri = false, .dcd = true};
}

std::string PtyLine::describe() const {
    if (std::string down = failure(); !down.empty()) return down;
    return comName(comIndex_) + ": " + program_ + " on a pseudo-terminal";
}

short PtyLine::pollEvents() const {
    short events = 0;
    // Not reading while held or full leaves the child's output in the kernel, which then
    // stops the child: that is the flow control. While the reader reads, the master is asked
    // only for output.
    if (!held_ && in_.size() < lineInputBound && readerState_.load() == readerIdle)
        events |= POLLIN;
    if (!out_.empty() && !childSideClosed_) events |= POLLOUT;
    return events;
}

void PtyLine::addPollFds(std::vector<pollfd>& fds) {
    // An end that came while the line held more is taken before the host waits.
    takeEnd();
    // The reader's wake-up only while it reads and the line could take more, as the master
    // is asked while the host's thread reads: a parked reader says nothing (what it said as
    // it handed back is read the next time), and one held by XOFF or ahead of the machine has
    // nothing the host waits for.
    readerWakeAsked_ = reader_.joinable() && readerState_.load() == readerReads && !held_ &&
                       in_.size() < lineInputBound;
    if (readerWakeAsked_) fds.push_back(pollfd{readerWake_.get(), POLLIN, 0});
    // A master whose child is gone reports POLLHUP for ever: it is left out while not reading.
    masterAsked_ = master_.valid() ? pollEvents() : 0;
    if (masterAsked_ != 0) fds.push_back(pollfd{master_.get(), masterAsked_, 0});
}

void PtyLine::handlePoll(const pollfd* fds, std::size_t count) {
    std::size_t at = 0;
    if (readerWakeAsked_ && at < count) {
        if (fds[at].revents != 0) drainEvent(readerWake_);
        ++at;
    }
    const short asked = masterAsked_;
    readerWakeAsked_ = false;
    masterAsked_ = 0;
    if (asked != 0 && at < count && master_.valid() && fds[at].fd == master_.get() &&
        fds[at].revents != 0) {
        const short revents = fds[at].revents;
        if ((revents & (POLLHUP | POLLERR)) != 0 && (asked & POLLIN) == 0) {
            childSideClosed_ = true;
            out_.clear();
        } else {
            if (writable(revents)) flushOutput();
            if (readable(revents, asked)) readMaster();
        }
    }
    takeEnd();
}

bool PtyLine::wantsPoll() const {
    // A line down is brought up by the pass's tick.
    if (!master_.valid()) return true;
    const short events = pollEvents();
    if ((events & POLLOUT) != 0) return true;
    if (held_) return false;
    // A child that keeps the line full is no trickle: what it sends now is read at once.
    if (ended_.load() && in_.size() < lineInputBound) return true;
    return (events & POLLIN) != 0 && lastReadFilled_;
}

bool PtyLine::readsAhead() const {
    return master_.valid() && !held_ && readerState_.load() == readerReads;
}

void PtyLine::flushOutput() {
    // EIO: the child's side is closed; what it wrote is still read.
    if (flushTo(master_.get(), out_) != 0) out_.clear();
}

void PtyLine::readMaster() {
    // A read of lineInputBound bytes at most keeps what waits here small while the machine
    // does not take it, and it is all that a line whose child's tty passes XON/XOFF on may
    // hold: a child that acts on them itself stops only after what is here. After a read
    // that brought that much, the child is writing faster than the machine takes; if its tty
    // honours XON/XOFF (as it is now, not as it was when a byte was last sent) the line holds
    // delivery at once whatever it holds, and one read of lineBulkRead bytes does the work
    // of sixteen. When that comes back full too, the reader takes over.
    std::size_t size = lineInputBound;
    if (lastReadFull_) {
        refreshTermios();
        if (ixon_) size = lineBulkRead;
    }
    std::size_t asked = 0;
    const ssize_t n = readInto(master_.get(), in_, size, asked);
    if (n > 0) {
        lastReadFull_ = static_cast<std::size_t>(n) >= lineInputBound;
        lastReadFilled_ = static_cast<std::size_t>(n) + 1 >= asked;
        if (size == lineBulkRead && lastReadFilled_) handOverToReader();
        return;
    }
    lastReadFull_ = false;
    lastReadFilled_ = false;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // EIO (or 0): every descriptor of the child's side is closed and all it wrote was read.
    endOfOutput();
}

bool PtyLine::serviceWithoutPoll() {
    // A master whose child's side has closed is known only by poll()'s hang-up while the line
    // does not read.
    if (!master_.valid() || childSideClosed_) return false;
    const short events = pollEvents();
    if ((events & POLLOUT) != 0) flushOutput();
    if ((events & POLLIN) != 0) readMaster();
    takeEnd();
    return true;
}

void PtyLine::takeEnd() {
    // The end is taken, as a read of the host's thread would find it, once what waits here
    // comes down to a small read's worth: until then the line stays up, and an XOFF still
    // holds what the child wrote before it ended (an XOFF sent to a line that is down goes
    // nowhere). Behind an XOFF, the line stays up until XON lets the rest (and the end)
    // through.
    if (held_ || !ended_.load() || !master_.valid() || in_.size() >= lineInputBound) return;
    endOfOutput();
}

void PtyLine::endOfOutput() {
    stopReader();
    master_.reset();
    out_.clear();
    held_ = false;
    childSideClosed_ = false;
    // The child is exiting: wait for it a moment, so that the message the user sees (once)
    // carries its status. One that lingers is reaped later, without changing the message.
    for (int i = 0; i < 50 && child_ != 0; ++i) {
        reapChildren();
        if (child_ != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    endReason_ = "has ended";
}

void PtyLine::hangUp(const std::string& why) {
    if (child_ != 0) {
        kill(-child_, SIGHUP);
        orphans_.push_back(child_);
        child_ = 0;
    }
    // Closing the master hangs up the child's tty as well.
    stopReader();
    master_.reset();
    in_.clear();
    out_.clear();
    held_ = false;
    childSideClosed_ = false;
    endReason_ = why;
    exitStatus_.clear();
}

void PtyLine::reapChildren() {
    int status = 0;
    if (child_ != 0) {
        pid_t r = waitpid(child_, &status, WNOHANG);
        // A grandchild may still hold the tty: the line stays up until its output ends.
        if (r == child_ && endReason_.empty()) exitStatus_ = statusText(status);
        // ECHILD: SIGCHLD is ignored, so the kernel reaped it and its status is lost.
        if (r == child_ || (r < 0 && errno == ECHILD)) child_ = 0;
    }
    std::erase_if(orphans_, [](pid_t pid) {
        pid_t r = waitpid(pid, nullptr, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
    });
}

void PtyLine::tick() {
    takeEnd();
    auto now = std::chrono::steady_clock::now();
    // Held output is let go when the child's tty stops honouring XON/XOFF; the rest of the
    // tty's settings matter only to what is sent, which reads them itself.
    if (master_.valid() && held_) refreshTermios();
    if ((child_ != 0 || !orphans_.empty()) && now >= nextReap_) {
        nextReap_ = now + reapInterval;
        reapChildren();
    }
    if (restartWanted_ && !master_.valid()) {
        restartWanted_ = false;
        reapChildren();
        if (child_ != 0) {
            orphans_.push_back(child_);
            child_ = 0;
        }
        start();
    }
}

void PtyLine::close() {
    if (master_.valid() || child_ != 0) hangUp("closed");
    restartWanted_ = false;
    reapChildren();
}

std::string PtyLine::failure() const {
    if (!startFailure_.empty()) return startFailure_;
    if (master_.valid() || endReason_.empty()) return {};
    std::string text = comName(comIndex_) + ": " + program_ + " " + endReason_;
    if (!exitStatus_.empty()) text += " (" + exitStatus_ + ")";
    return text;
}

void PtyLine::setTerminalType(std::function<std::string()> choose) {
    terminalType_ = std::move(choose);
}

void PtyLine::setWindowSize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    if (!master_.valid()) return;
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_.get(), TIOCSWINSZ, &size);
}

}  // namespace orvex::host
