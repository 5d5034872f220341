// Child programs of a real run (DOS EXEC): the user's terminal handed to the child and taken
// back, the COM line offered to it (a serial device as itself, any other line as a
// pseudo-terminal that the host relays to the line), and
// the lines that stay with the machine served while it runs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "host/cp437.h"
#include "host/line_io.h"
#include "host/real_host.h"

extern char** environ;

namespace orvex::host {

namespace {
// Most bytes the relay holds in either direction before it stops reading that side, so that
// each side's own flow control (the kernel's, the line's) holds the sender.
constexpr std::size_t relayBound = 64 * 1024;
// The most the relay reads from the child at once.
constexpr std::size_t relayChunk = 16 * 1024;
// The most passes of one burst: a side that never runs dry still lets the child's end, the
// other lines and the machine be looked at.
constexpr int relayBurstPasses = 256;
// The longest sleep while a child runs: the machine's timer tick.
constexpr int childPollMillis = 55;
}  // namespace

// The pseudo-terminal a child is given for a COM line: the child opens the slave by its path;
// the host keeps the master and moves bytes between it and the line, unchanged both ways.
// Each direction is held in a queue of at most relayBound bytes: while one is full the side
// that fills it is not read, so a slow child or a slow line holds its sender back through its
// own flow control and nothing is lost.
class LineRelay {
  public:
    bool open(std::string& failure) {
        master_ = Fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!master_.valid() || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0) {
            failure = errnoText(errno);
            return false;
        }
        const char* name = ::ptsname(master_.get());
        if (name == nullptr) {
            failure = errnoText(errno);
            return false;
        }
        path_ = name;
        // Held open here as well, so that the master reads no hang-up while the child has
        // not opened it yet or has closed and reopens it, and its raw modes persist.
        slave_ = Fd(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!slave_.valid()) {
            failure = errnoText(errno);
            return false;
        }
        termios raw{};
        ::tcgetattr(slave_.get(), &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave_.get(), TCSANOW, &raw);
        ::fcntl(master_.get(), F_SETFL, ::fcntl(master_.get(), F_GETFL) | O_NONBLOCK);
        return true;
    }
    const std::string& path() const { return path_; }

    void addPollFd(std::vector<pollfd>& fds) const {
        short events = 0;
        if (toLine_.size() < relayBound) events |= POLLIN;
        if (!toChild_.empty()) events |= POLLOUT;
        fds.push_back(pollfd{master_.get(), events, 0});
    }

    // Moves what it can: the line's bytes to the child, the child's to the line. True when
    // any byte moved.
    bool move(OpenedLine& line) {
        bool moved = false;
        while (toChild_.size() < relayBound) {
            // What the line holds goes over as a run; a byte it gives only one at a time
            // (one with an error, say) through receive().
            const std::span<const uint8_t> held = line.heldBytes();
            if (!held.empty()) {
                const std::size_t n = std::min(held.size(), relayBound - toChild_.size());
                toChild_.append(held.data(), n);
                line.takeHeld(n);
                moved = true;
                continue;
            }
            const auto b = line.receive();
            if (!b) break;
            toChild_.push(b->value);
            moved = true;
        }
        while (!toChild_.empty()) {
            const ssize_t n = ::write(master_.get(), toChild_.data(), toChild_.size());
            if (n <= 0) break;
            toChild_.drop(static_cast<std::size_t>(n));
            moved = true;
        }
        while (toLine_.size() < relayBound) {
            uint8_t chunk[relayChunk];
            const std::size_t room = std::min(sizeof chunk, relayBound - toLine_.size());
            const ssize_t n = ::read(master_.get(), chunk, room);
            if (n <= 0) break;
            toLine_.append(chunk, static_cast<std::size_t>(n));
            moved = true;
        }
        while (!toLine_.empty() && line.transmit(*toLine_.data())) {
            toLine_.drop(1);
            moved = true;
        }
        return moved;
    }
    bool drained() const { return toLine_.empty(); }

  private:
    Fd master_;
    Fd slave_;
    std::string path_;
    ByteQueue toChild_;
    ByteQueue toLine_;
};

namespace {

// The child's environment: the host's own, with the DOS environment's variables over it.
std::vector<std::string> childEnvironment(const ChildProgram& child, const std::string& ttyPath) {
    std::map<std::string, std::string> vars;
    std::vector<std::string> order;
    auto set = [&](const std::string& entry) {
        const std::size_t eq = entry.find('=');
        if (eq == std::string::npos) return;
        const std::string key = entry.substr(0, eq);
        if (vars.find(key) == vars.end()) order.push_back(key);
        vars[key] = entry.substr(eq + 1);
    };
    for (char** e = environ; e && *e; ++e) set(*e);
    for (const std::string& e : child.environment) set(e);
    vars.erase("ORVEX_TTY");
    vars.erase("ORVEX_TTY_PORT");
    if (!ttyPath.empty()) {
        set("ORVEX_TTY=" + ttyPath);
        set("ORVEX_TTY_PORT=" + std::to_string(child.comPort + 1));
    }
    std::vector<std::string> out;
    for (const std::string& key : order)
        if (auto it = vars.find(key); it != vars.end()) out.push_back(key + "=" + it->second);
    return out;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void execChild(const char* path, char* const* argv, char* const* envp,
                            const char* directory, int errorPipe) {
    ::setpgid(0, 0);
    // A directory that has gone leaves the child where this program is.
    if (directory[0] != '\0') [[maybe_unused]]
        int ignored = ::chdir(directory);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU,
                    SIGWINCH, SIGALRM, SIGUSR1, SIGUSR2})
        ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The lines' descriptors stay with the host: a pseudo-terminal whose master lived on in
    // the child would never hang up, and a serial device would stay open behind its lock.
    if (errorPipe != 3) {
        ::dup2(errorPipe, 3);
        errorPipe = 3;
    }
    ::fcntl(errorPipe, F_SETFD, FD_CLOEXEC);
    ::close_range(4, ~0U, 0);
    ::execve(path, argv, envp);
    int code = errno;
    [[maybe_unused]] ssize_t n = ::write(errorPipe, &code, sizeof code);
    ::_exit(127);
}

// The terminal's foreground goes to the child's process group (so that its Ctrl-C and
// Ctrl-Z reach the child, not this program) and comes back afterwards.
class Foreground {
  public:
    explicit Foreground(pid_t group) {
        if (!::isatty(STDIN_FILENO) || ::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) return;
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        ::sigprocmask(SIG_BLOCK, &ttou, &saved_);
        handed_ = ::tcsetpgrp(STDIN_FILENO, group) == 0;
        if (!handed_) ::sigprocmask(SIG_SETMASK, &saved_, nullptr);
    }
    ~Foreground() {
        if (!handed_) return;
        ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
        ::sigprocmask(SIG_SETMASK, &saved_, nullptr);
    }
    Foreground(const Foreground&) = delete;
    Foreground& operator=(const Foreground&) = delete;

  private:
    bool handed_ = false;
    sigset_t saved_{};
};

}  // namespace

// One wait of the loop that runs while a child has the terminal: the child's end, the relay
// and the lines (never the terminal, which is the child's).
bool RealHost::pollLines(int timeoutMs, int pidFd, LineRelay* relay, NoticeLine* relayed) {
    fds_.clear();
    owners_.clear();
    if (pidFd >= 0) fds_.push_back(pollfd{pidFd, POLLIN, 0});
    if (relay) relay->addPollFd(fds_);
    const std::size_t linesFrom = fds_.size();
    for (auto& l : lines_) {
        if (!l) continue;
        const std::size_t before = fds_.size();
        l->inner().addPollFds(fds_);
        owners_.emplace_back(&l->inner(), fds_.size() - before);
    }
    // Without a process descriptor to wake on, the child's end is looked for every 10 ms.
    if (pidFd < 0) timeoutMs = std::min(timeoutMs, 10);
    const int ready = ::poll(fds_.data(), fds_.size(), timeoutMs);
    if (ready < 0 && errno != EINTR) ::usleep(10000);
    // The child's state is worth a look when it ended, or when nothing else woke us (a stop).
    const bool childNews = pidFd < 0 || ready <= 0 || fds_[0].revents != 0;
    std::size_t at = linesFrom;
    for (auto& [owner, count] : owners_) {
        if (count) owner->handlePoll(fds_.data() + at, count);
        at += count;
    }
    for (auto& l : lines_) {
        if (!l) continue;
        l->inner().tick();
        if (l.get() != relayed) l->checkFailure();
    }
    const uint64_t now = clock_.monotonicMicros();
    for (auto& p : printers_)
        if (p) p->tick(now);
    return childNews;
}

void RealHost::relayBurst(LineRelay& relay, NoticeLine& relayed) {
    OpenedLine& line = relayed.inner();
    std::vector<pollfd> fds;
    for (int pass = 0; pass < relayBurstPasses; ++pass) {
        const bool moved = relay.move(line);
        // What either side has now is taken at once, instead of after another wait of the
        // whole loop: the line's reads and writes go on while both sides keep up.
        fds.clear();
        relay.addPollFd(fds);
        line.addPollFds(fds);
        const bool ready = ::poll(fds.data(), fds.size(), 0) > 0;
        const bool lineReady = ready && fds.size() > 1 && fds[1].revents != 0;
        if (lineReady) line.handlePoll(fds.data() + 1, fds.size() - 1);
        if (!moved && !ready) break;
    }
    // What the last read brought goes on to the child now, so that the line, emptied, is
    // read again in the next wait.
    relay.move(line);
}

ChildOutcome RealHost::runProgram(const ChildProgram& child,
                                  const std::function<void()>& serveLines) {
    ChildOutcome outcome;
    NoticeLine* relayed = nullptr;
    LineRelay relay;
    std::string ttyPath;
    // A serial device goes to the child as itself (its speed is the child's to set), and comes
    // back when the child has ended, whatever way this function returns.
    struct Lent {
        OpenedLine* line = nullptr;
        ~Lent() {
            if (line) line->takeBackFromChild();
        }
    } lent;
    if (child.comPort >= 0 && child.comPort < 6 &&
        lines_[static_cast<std::size_t>(child.comPort)]) {
        NoticeLine* line = lines_[static_cast<std::size_t>(child.comPort)].get();
        const std::string device = line->inner().lendablePath();
        if (!device.empty() && line->inner().lendToChild()) {
            lent.line = &line->inner();
            ttyPath = device;
        } else {
            relayed = line;
            std::string failure;
            if (!relay.open(failure)) {
                outcome.error = errno != 0 ? errno : EIO;
                return outcome;
            }
            ttyPath = relay.path();
        }
    }

    const std::vector<std::string> env = childEnvironment(child, ttyPath);
    std::vector<std::string> args;
    args.push_back(child.path);
    args.insert(args.end(), child.arguments.begin(), child.arguments.end());
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        outcome.error = errno;
        return outcome;
    }
    frontend_->suspend();
    // The console starts with what the PC's screen showed (the gateway's banner).
    if (!child.consoleText.empty() && ::isatty(STDOUT_FILENO)) {
        std::string text;
        for (std::size_t i = 0; i < child.consoleText.size(); ++i) {
            const std::string& row = child.consoleText[i];
            text += cp437ToUtf8(reinterpret_cast<const uint8_t*>(row.data()), row.size());
            if (i + 1 < child.consoleText.size()) text += "\r\n";
        }
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(errorPipe[0]);
        execChild(child.path.c_str(), argv.data(), envp.data(), child.directory.c_str(),
                  errorPipe[1]);
    }
    const int forkError = errno;
    ::close(errorPipe[1]);
    if (pid < 0) {
        ::close(errorPipe[0]);
        frontend_->resume();
        outcome.error = forkError;
        return outcome;
    }
    ::setpgid(pid, pid);
    int execError = 0;
    ssize_t got;
    do {
        got = ::read(errorPipe[0], &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    ::close(errorPipe[0]);
    if (got == static_cast<ssize_t>(sizeof execError)) {
        ::waitpid(pid, nullptr, 0);
        frontend_->resume();
        outcome.error = execError;
        return outcome;
    }
    outcome.started = true;

    {
        Foreground foreground(pid);
        Fd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        uint64_t endAskedAt = 0;
        bool childNews = true;
        for (;;) {
            int status = 0;
            const pid_t r = childNews ? ::waitpid(pid, &status, WNOHANG | WUNTRACED) : 0;
            if (r == pid && WIFSTOPPED(status)) {
                // A child cannot be stopped under this program (there is no shell to continue
                // it from): it goes on.
                ::kill(-pid, SIGCONT);
            } else if (r == pid) {
                outcome.signalled = WIFSIGNALED(status);
                outcome.exitCode = static_cast<uint8_t>(outcome.signalled ? WTERMSIG(status)
                                                                          : WEXITSTATUS(status));
                break;
            } else if (r < 0 && errno != EINTR) {
                break;  // reaped elsewhere: its status is lost, taken as a plain end
            }
            if (endSignalled()) {
                // The run is asked to end: the child first, then the program within a second.
                const uint64_t now = clock_.monotonicMicros();
                if (endAskedAt == 0) {
                    endAskedAt = now;
                    ::kill(-pid, SIGTERM);
                } else if (now - endAskedAt > 500000) {
                    ::kill(-pid, SIGKILL);
                }
            }

            childNews = pollLines(endAskedAt ? 10 : childPollMillis, pidFd.get(),
                                  relayed ? &relay : nullptr, relayed) ||
                        endAskedAt != 0;
            if (relayed) relayBurst(relay, *relayed);
            serveLines();
        }
        // The child's last words (a transfer's closing bytes) still go out on the line.
        if (relayed) {
            for (int i = 0; i < 100 && !relay.drained(); ++i) {
                relay.move(relayed->inner());
                pollLines(10, -1, &relay, relayed);
            }
            relay.move(relayed->inner());
        }
    }
    // Signals that came while the child had the terminal were the child's.
    resizeSignalled();
    frontend_->resume();
    return outcome;
}

}  // namespace orvex::host
