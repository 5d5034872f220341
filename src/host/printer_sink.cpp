#include "host/printer_sink.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "host/pc_font.h"
#include "host/png.h"

extern char** environ;

namespace orvex::host {

namespace {

// A full queue makes a write wait a moment for the reader (as a printer's busy line would)
// before the byte is refused; a reader that has stalled is not waited for again.
constexpr std::size_t queueBound = 4096;
constexpr int fullQueueWaitMs = 500;
constexpr int closeWaitMs = 5000;
constexpr std::size_t childSaidBound = 200;

std::string lptName(int n) {
    return "LPT" + std::to_string(n + 1);
}

std::string statusText(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "stopped";
}

// Writes to a pipe whose reader has gone must give EPIPE, not SIGPIPE, whatever the
// process's disposition of the signal is: it is blocked around the write and a pending one
// taken back.
int flushWithoutSigpipe(int fd, ByteQueue& out) {
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    const int error = flushTo(fd, out);
    if (error == EPIPE) {
        timespec zero{};
        while (sigtimedwait(&pipeSet, nullptr, &zero) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return error;
}

void setNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

std::optional<PrinterSpec> parsePrinterSpec(const std::string& text, const std::string& variable,
                                            const std::filesystem::path& base,
                                            const std::string& home, std::string& error) {
    PrinterSpec printer;
    if (text.empty() || text == "none") return printer;
    if (text.starts_with("file:")) {
        std::string path = text.substr(5);
        if (path.empty()) {
            error = variable + ": 'file:' needs a path (file:PATH)";
            return std::nullopt;
        }
        if (path.starts_with("~/") && !home.empty()) path = home + path.substr(1);
        std::filesystem::path p(path);
        if (p.is_relative()) p = base / p;
        printer.kind = PrinterSpec::Kind::file;
        printer.target = p.lexically_normal().string();
        return printer;
    }
    if (text.starts_with("png:")) {
        std::string path = text.substr(4);
        if (path.empty()) {
            error = variable + ": 'png:' needs a directory (png:DIR)";
            return std::nullopt;
        }
        if (path.starts_with("~/") && !home.empty()) path = home + path.substr(1);
        std::filesystem::path p(path);
        if (p.is_relative()) p = base / p;
        printer.kind = PrinterSpec::Kind::pictures;
        printer.target = p.lexically_normal().string();
        return printer;
    }
    if (text.starts_with("cmd:")) {
        printer.target = text.substr(4);
        if (printer.target.find_first_not_of(" \t") == std::string::npos) {
            error = variable + ": 'cmd:' needs a command (cmd:COMMAND)";
            return std::nullopt;
        }
        printer.kind = PrinterSpec::Kind::command;
        return printer;
    }
    error = variable + ": '" + text +
            "' is not a printer (use file:PATH, png:DIR, cmd:COMMAND or none)";
    return std::nullopt;
}

PrinterSink::PrinterSink(PrinterSpec printer, int n) : spec_(std::move(printer)), n_(n) {}

PrinterSink::~PrinterSink() {
    close();
}

std::string PrinterSink::describe() const {
    switch (spec_.kind) {
        case PrinterSpec::Kind::file:
            return lptName(n_) + ": file " + spec_.target;
        case PrinterSpec::Kind::command:
            return lptName(n_) + ": command '" + spec_.target + "'";
        case PrinterSpec::Kind::pictures:
            return lptName(n_) + ": pages in " + spec_.target;
        case PrinterSpec::Kind::none:
            break;
    }
    return lptName(n_) + ": none";
}

bool PrinterSink::write(uint8_t byte) {
    if (!failure_.empty() || spec_.kind == PrinterSpec::Kind::none) return false;
    if (spec_.kind == PrinterSpec::Kind::pictures) return printOnPage(byte);
    if (!fd_.valid() && !startJob()) return false;
    if (out_.size() >= queueBound) {
        if (!flush(busy_ ? 0 : fullQueueWaitMs, queueBound - 1)) return false;
        if (out_.size() >= queueBound) {
            // Refused, not lost: the queue keeps what it has for the reader, and the job (the
            // command and its pipe) stays as it is.
            if (!busy_) notice(describe() + ": it takes no more bytes for now (busy)");
            busy_ = true;
            return false;
        }
        busy_ = false;  // caught up
    }
    out_.push(byte);
    wroteSinceTick_ = true;
    return true;
}

bool PrinterSink::startJob() {
    if (spec_.kind == PrinterSpec::Kind::file) {
        // Non-blocking, so that a device or a FIFO named here cannot hold the machine up.
        const int fd = ::open(spec_.target.c_str(),
                              O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd < 0) {
            fail(errnoText(errno));
            return false;
        }
        fd_.reset(fd);
        return true;
    }
    // A command: everything it needs is built before fork(). The command of the previous job
    // may still be finishing its work.
    if (child_ != 0) orphans_.push_back(child_);
    child_ = 0;
    std::string shell = "/bin/sh";
    std::string dashC = "-c";
    std::string command = spec_.target;
    char* argv[] = {shell.data(), dashC.data(), command.data(), nullptr};
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0) {
        fail(errnoText(errno));
        return false;
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(input[0]);
        ::close(input[1]);
        fail(errnoText(error));
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here. The command gets default signals, a session
        // of its own (away from the terminal ORVEX draws on) and none of ORVEX's descriptors.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD, SIGTSTP, SIGTTIN,
                        SIGTTOU, SIGWINCH})
            sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        setsid();
        dup2(input[0], 0);
        dup2(output[1], 1);
        dup2(output[1], 2);
        close_range(3, ~0U, 0);
        execve(shell.c_str(), argv, environ);
        _exit(127);
    }
    const int forkError = errno;
    ::close(input[0]);
    ::close(output[1]);
    if (pid < 0) {
        ::close(input[1]);
        ::close(output[0]);
        fail(errnoText(forkError));
        return false;
    }
    child_ = pid;
    fd_.reset(input[1]);
    setNonBlocking(input[1]);
    childOutput_.reset(output[0]);
    setNonBlocking(output[0]);
    childSaid_.clear();
    return true;
}

bool PrinterSink::flush(int waitMs, std::size_t keep) {
    if (!fd_.valid()) return failure_.empty();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const int error = flushWithoutSigpipe(fd_.get(), out_);
        if (error == EPIPE && spec_.kind == PrinterSpec::Kind::command) {
            const auto ended = reapChild(true);
            fail("it stopped reading" + (ended ? " (" + ended->text + ")" : std::string()));
            return false;
        }
        if (error != 0) {
            fail(errnoText(error));
            return false;
        }
        if (out_.size() <= keep) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return true;  // the rest stays queued
        // A command that writes as it reads (tee, a chatty filter) must not stall on its own
        // full output while this side waits for it to read.
        pollfd p[2] = {{fd_.get(), POLLOUT, 0},
                       {childOutput_.valid() ? childOutput_.get() : -1, POLLIN, 0}};
        ::poll(p, 2, static_cast<int>(left));
        readChildOutput();
    }
}

void PrinterSink::readChildOutput() {
    if (!childOutput_.valid()) return;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(childOutput_.get(), buffer, sizeof buffer);
        if (n > 0) {
            const std::size_t room = childSaidBound - std::min(childSaidBound, childSaid_.size());
            childSaid_.append(buffer, std::min(room, static_cast<std::size_t>(n)));
            continue;
        }
        if (n == 0) childOutput_.reset();  // every writer has gone
        return;
    }
}

std::optional<PrinterSink::ChildEnd> PrinterSink::reapChild(bool wait) {
    if (child_ == 0) return std::nullopt;
    // A command that has just closed its input is given a moment to finish exiting.
    for (int i = 0; i < (wait ? 50 : 1); ++i) {
        int status = 0;
        const pid_t pid = child_;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) {
            child_ = 0;
            readChildOutput();
            // ECHILD: SIGCHLD is ignored, so the kernel reaped it and its status is lost.
            const bool known = r == pid;
            ChildEnd end{!known || (WIFEXITED(status) && WEXITSTATUS(status) == 0),
                         known ? statusText(status) : "ended"};
            const std::string said = childSaid_.substr(0, childSaid_.find('\n'));
            if (!said.empty()) end.text += ": " + said;
            return end;
        }
        if (wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

void PrinterSink::notice(const std::string& text) {
    if (text == lastNoticed_) return;
    lastNoticed_ = text;
    notices_.push_back(text);
}

void PrinterSink::fail(const std::string& reason) {
    failure_ = describe() + ": " + reason;
    failedAt_ = 0;
    busy_ = false;
    out_.clear();  // what could not be printed is lost
    fd_.reset();
    notice(failure_);
}

bool PrinterSink::endJob(int waitMs) {
    if (!flush(waitMs)) return false;
    if (!out_.empty()) {
        fail("it takes no more bytes (timed out)");  // what is left is lost
        return false;
    }
    fd_.reset();
    return true;
}

void PrinterSink::reapOrphans() {
    std::erase_if(orphans_, [](pid_t pid) {
        const pid_t r = waitpid(pid, nullptr, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
    });
}

bool PrinterSink::printOnPage(uint8_t byte) {
    if (!pages_) {
        std::error_code ec;
        const auto status = std::filesystem::status(spec_.target, ec);
        if (status.type() == std::filesystem::file_type::not_found) {
            fail("no such directory");
            return false;
        }
        if (!std::filesystem::is_directory(status)) {
            fail(ec ? ec.message() : "not a directory");
            return false;
        }
        if (::access(spec_.target.c_str(), W_OK) != 0) {
            fail(errnoText(errno));
            return false;
        }
        std::string why;
        const PcFonts* fonts = PcFonts::system(why);
        if (fonts == nullptr) {
            fail(why);
            return false;
        }
        pages_ = std::make_unique<PagePrinter>(fonts->forHeight(16));
    }
    pages_->put(byte);
    wroteSinceTick_ = true;
    return writePages(false);
}

bool PrinterSink::writePages(bool endOfJob) {
    if (!pages_) return true;
    if (endOfJob) pages_->finishPage();
    for (PrintedPage& page : pages_->takePages()) {
        // lpt1-20261221-153000-001.png: the time of the page, and a number counted through the
        // run that keeps two pages of one second apart.
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
        std::filesystem::path path;
        std::error_code ec;
        do {
            char name[64];
            std::snprintf(name, sizeof name, "lpt%d-%s-%03d.png", n_ + 1, stamp, ++pagesWritten_);
            path = std::filesystem::path(spec_.target) / name;
        } while (std::filesystem::exists(path, ec));
        std::string error;
        if (!writePng(path, PrintedPage::width, PrintedPage::height, 1, page.grey, error)) {
            pages_.reset();
            fail(error);
            return false;
        }
    }
    if (endOfJob) pages_.reset();
    return true;
}

void PrinterSink::tick(uint64_t monotonicMicros) {
    reapOrphans();
    if (spec_.kind == PrinterSpec::Kind::pictures) {
        if (!failure_.empty()) {
            if (failedAt_ == 0) {
                failedAt_ = monotonicMicros;
            } else if (monotonicMicros - failedAt_ >= retryMicros) {
                failure_.clear();
            }
            return;
        }
        if (wroteSinceTick_) {
            lastActivity_ = monotonicMicros;
            wroteSinceTick_ = false;
        }
        if (pages_ && monotonicMicros - lastActivity_ >= jobIdleMicros) writePages(true);
        return;
    }
    if (child_ != 0) readChildOutput();
    if (!failure_.empty()) {
        if (child_ != 0) reapChild(false);
        if (failedAt_ == 0) {
            failedAt_ = monotonicMicros;
        } else if (monotonicMicros - failedAt_ >= retryMicros) {
            failure_.clear();
        }
        return;
    }
    if (!fd_.valid()) {
        // A finished job's command: an unsuccessful end is worth a notice.
        if (auto ended = reapChild(false); ended && !ended->success)
            notice(describe() + ": " + ended->text);
        return;
    }
    if (wroteSinceTick_) {
        lastActivity_ = monotonicMicros;
        wroteSinceTick_ = false;
    }
    if (!flush(0)) return;
    if (busy_ && out_.size() < queueBound) busy_ = false;  // caught up: ready again
    if (spec_.kind == PrinterSpec::Kind::command) {
        // Its input is still open, so the command cannot have finished its job.
        if (auto ended = reapChild(false)) {
            fail("it ended before the print job did (" + ended->text + ")");
            return;
        }
    }
    if (out_.empty() && monotonicMicros - lastActivity_ >= jobIdleMicros) endJob(closeWaitMs);
}

void PrinterSink::close() {
    if (spec_.kind == PrinterSpec::Kind::pictures) {
        if (failure_.empty()) writePages(true);
        return;
    }
    using SteadyClock = std::chrono::steady_clock;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(exitGraceMillis);
    auto leftMs = [&] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        return static_cast<int>(std::max<int64_t>(0, left.count()));
    };
    // A command that did not take the last bytes in time is not waited for a second time.
    const bool delivered = !fd_.valid() || endJob(exitGraceMillis);
    while (delivered && child_ != 0 && leftMs() > 0) {
        readChildOutput();
        if (auto ended = reapChild(false)) {
            if (!ended->success) notice(describe() + ": " + ended->text);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (child_ != 0) orphans_.push_back(child_);
    child_ = 0;
    // The earlier jobs' commands share what is left of the grace.
    for (reapOrphans(); !orphans_.empty() && leftMs() > 0; reapOrphans())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (orphans_.empty()) return;
    // Still running: each command leads a process group of its own (its session), which is
    // ended as a whole, so that nothing it started outlives ORVEX.
    notice(describe() + ": the command did not finish within " +
           std::to_string(exitGraceMillis / 1000) + " s of the end; it was stopped");
    for (pid_t pid : orphans_) kill(-pid, SIGTERM);
    for (int waited = 0; !orphans_.empty() && waited < killWaitMillis; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        reapOrphans();
    }
    for (pid_t pid : orphans_) {
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    orphans_.clear();
}

}  // namespace orvex::host
