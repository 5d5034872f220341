// End to end: the real binary with its terminal frontend on a pseudo-terminal whose other
// side this program reads (and throws away, after a look for the final line), and COM1 a
// pseudo-terminal whose command copies a stream from a named pipe that this program fills as
// fast as it is emptied.
//
//   orvex_bench_e2e ORVEX_BINARY [--mb N] [--seed N] [--stream NAME] [--flow xon|none]
//                   [--repeat N] [--line pty|tcp|both]
//
// With --line tcp, COM1 is a TCP connection to this program instead, which writes the stream
// into it as fast as the connection takes it: a line whose own rate is far above the
// program's, so that what the table shows is the program with its frontend alone.
//
// For each stream: MB/s from the first byte written to the final line on the terminal, frames
// drawn per second (the frontend's count, less that of a run with an empty stream, which is
// what start-up and exit draw), and the CPU time the program used meanwhile (its own, not its
// line's command's), in user and system mode. Beside it, in turns with those runs, the same
// command on a pseudo-terminal read by nothing but a loop: what this machine's pseudo-terminals
// carry at most, which no program reading one can pass.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "streams.h"

namespace {

using namespace orvex::bench;

constexpr int termRows = 30;
constexpr int termColumns = 100;

// The CPU time a process has used so far: user and system.
struct CpuTime {
    double user = 0;
    double system = 0;
    CpuTime operator-(const CpuTime& o) const { return {user - o.user, system - o.system}; }
};

CpuTime cpuSeconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::size_t close = s.rfind(')');
    if (close == std::string::npos) return {};
    // Fields after the command name: state is field 3; utime and stime are 14 and 15.
    std::vector<std::string> fields;
    std::size_t at = close + 2;
    while (at < s.size()) {
        const std::size_t end = s.find(' ', at);
        fields.push_back(s.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    if (fields.size() < 13) return {};
    const auto tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    return {std::stod(fields[11]) / tick, std::stod(fields[12]) / tick};
}

// What the user's terminal would show: the frontend's output through libvterm.
class Viewer {
  public:
    Viewer() : vt_(vterm_new(termRows, termColumns)) {
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
    }
    ~Viewer() { vterm_free(vt_); }
    void feed(const char* bytes, std::size_t n) { vterm_input_write(vt_, bytes, n); }
    // The row the cursor is on, as ASCII.
    std::string cursorRow() {
        VTermPos pos{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        std::string row;
        for (int c = 0; c < termColumns; ++c) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen_, VTermPos{pos.row, c}, &cell);
            const uint32_t ch = cell.chars[0];
            row += ch == 0 ? ' ' : ch < 0x80 ? static_cast<char>(ch) : '?';
        }
        return row;
    }

  private:
    VTerm* vt_;
    VTermScreen* screen_;
};

struct Run {
    bool ok = false;
    std::string problem;
    double seconds = 0;
    CpuTime cpu;
    uint64_t frames = 0;
    uint64_t drawnBytes = 0;
};

// The command of the program's pty line: `cat` of the pipe, on a tty that changes nothing.
std::string lineCommand(const std::string& fifo) {
    return "stty -opost -echo; exec cat " + fifo;
}

// A writer still waiting in its open of the pipe, whose reader never came, goes on (and finds
// nobody reading).
void releasePipeWriter(const std::string& fifo) {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
}

// The line's command alone: the stream through `cat` on a pseudo-terminal set as the program's
// line sets it, its master read in 64 KB reads until every byte has come. MB/s, or 0 when the
// bytes did not all come (problem says why).
double ptyAlone(const Stream& stream, std::string& problem) {
    TempDir root;
    const std::string fifo = (root.path() / "stream").string();
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        problem = std::string("mkfifo: ") + std::strerror(errno);
        return 0;
    }
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        problem = std::string("forkpty: ") + std::strerror(errno);
        return 0;
    }
    if (pid == 0) {
        const std::string command = lineCommand(fifo);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::atomic<uint64_t> startedAt{0};
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        startedAt = nowMicros();
        writeAll(fd, stream.bytes.data(), stream.bytes.size());
        ::close(fd);
    });
    std::vector<char> buf(65536);
    std::size_t got = 0;
    const uint64_t giveUpAt = nowMicros() + 120'000'000;
    while (got < stream.bytes.size() && nowMicros() < giveUpAt) {
        pollfd pfd{master, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0) continue;
        const ssize_t n = ::read(master, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    const double seconds = startedAt != 0 ? secondsSince(startedAt) : 0;
    ::close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    if (startedAt == 0) releasePipeWriter(fifo);
    writer.join();
    if (got != stream.bytes.size() || seconds <= 0) {
        problem = "the pseudo-terminal alone carried " + std::to_string(got) + " bytes";
        return 0;
    }
    return static_cast<double>(stream.bytes.size()) / 1e6 / seconds;
}

enum class LineKind { pty, tcp };

// A socket listening on a free port of 127.0.0.1; -1 (and problem says why) when there is none.
int listenOnLoopback(uint16_t& port, std::string& problem) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd, 1) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        problem = std::string("listening on 127.0.0.1: ") + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

Run runOnce(const std::string& binary, const Stream& stream, uint8_t flowControl, LineKind kind) {
    Run run;
    TempDir root;
    writeParams(root.path() / "data", SessionSettings{true, flowControl});
    const std::string fifo = (root.path() / "stream").string();
    const std::string stats = (root.path() / "stats").string();
    std::string com1;
    int listener = -1;
    if (kind == LineKind::tcp) {
        uint16_t port = 0;
        listener = listenOnLoopback(port, run.problem);
        if (listener < 0) return run;
        com1 = "tcp:127.0.0.1:" + std::to_string(port);
    } else {
        if (mkfifo(fifo.c_str(), 0600) != 0) {
            run.problem = std::string("mkfifo: ") + std::strerror(errno);
            return run;
        }
        com1 = "pty:" + lineCommand(fifo);
    }
    winsize ws{};
    ws.ws_row = termRows;
    ws.ws_col = termColumns;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) {
        run.problem = std::string("forkpty: ") + std::strerror(errno);
        if (listener >= 0) ::close(listener);
        return run;
    }
    if (pid == 0) {
        setenv("TERM", "xterm-256color", 1);
        setenv("ORVEX", (root.path() / "data").c_str(), 1);
        setenv("ORVEX_STATS", stats.c_str(), 1);
        setenv("ORVEX_FRONTEND", "terminal", 1);
        setenv("ORVEX_COM1", com1.c_str(), 1);
        execl(binary.c_str(), binary.c_str(), "/g", static_cast<char*>(nullptr));
        _exit(127);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    // The writer: opening the pipe waits for cat, which starts once the program has raised DTR;
    // a connection comes as the program raises DTR.
    std::atomic<uint64_t> startedAt{0};
    CpuTime cpuAtStart;
    // The pipe (or the connection) stays open until the final line is shown: when cat ends,
    // the line's notice that its command has ended would otherwise be shown too, perhaps
    // before the last bytes.
    std::atomic<bool> finished{false};
    std::thread writer([&] {
        int fd = -1;
        if (kind == LineKind::tcp) {
            pollfd pfd{listener, POLLIN, 0};
            while (fd < 0 && !finished) {
                if (::poll(&pfd, 1, 100) > 0)
                    fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            }
        } else {
            fd = ::open(fifo.c_str(), O_WRONLY);
        }
        if (fd < 0) return;
        cpuAtStart = cpuSeconds(pid);
        startedAt = nowMicros();
        writeAll(fd, stream.bytes.data(), stream.bytes.size());
        while (!finished) usleep(10'000);
        ::close(fd);
    });

    Viewer viewer;
    const uint64_t giveUpAt = nowMicros() + 120'000'000;
    char buf[65536];
    bool seen = false;
    while (!seen && nowMicros() < giveUpAt) {
        pollfd pfd{master, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0) continue;
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            break;
        }
        run.drawnBytes += static_cast<uint64_t>(n);
        viewer.feed(buf, static_cast<std::size_t>(n));
        seen = startedAt != 0 && viewer.cursorRow().rfind(stream.marker, 0) == 0;
    }
    if (seen) {
        run.seconds = secondsSince(startedAt);
        run.cpu = cpuSeconds(pid) - cpuAtStart;
    }
    finished = true;
    // CTRL-F8 as xterm sends it ends the program.
    const char quit[] = "\033[19;5~";
    if (::write(master, quit, sizeof quit - 1) < 0) {
    }
    int status = 0;
    const uint64_t exitBy = nowMicros() + 10'000'000;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (nowMicros() > exitBy) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        while (::read(master, buf, sizeof buf) > 0) {
        }
        usleep(10'000);
    }
    ::close(master);
    // The writer may still wait for cat if the program never started it.
    if (startedAt == 0 && kind == LineKind::pty) releasePipeWriter(fifo);
    writer.join();
    if (listener >= 0) ::close(listener);
    std::ifstream sf(stats);
    std::string word;
    sf >> word >> run.frames;
    if (!seen) {
        run.problem = startedAt
                          ? "final line never shown (cursor row: \"" + viewer.cursorRow() + "\")"
                          : "the stream never started";
        return run;
    }
    run.ok = true;
    return run;
}

}  // namespace

// One table: every stream through one kind of line, each the best of `repeat` runs. The pty's
// runs take turns with the same command on a pseudo-terminal read by a bare loop.
bool runTable(const std::string& binary, const std::vector<Stream>& streams, const Run& baseline,
              uint8_t flow, int repeat, LineKind kind) {
    const bool pty = kind == LineKind::pty;
    std::printf("COM1: %s\n", pty ? "`cat` of a pipe on a pseudo-terminal"
                                  : "a TCP connection from 127.0.0.1 that this bench writes");
    std::printf("%-8s %10s %10s %12s %10s %10s", "stream", "MB/s", "frames/s", "drawn MB/s",
                "user s", "system s");
    if (pty) std::printf(" %10s %9s", "pty MB/s", "of pty");
    std::printf("  check\n");
    bool allOk = true;
    for (const Stream& stream : streams) {
        Run r;
        double alone = 0;
        std::string aloneProblem;
        for (int k = 0; k < repeat; ++k) {
            if (pty) alone = std::max(alone, ptyAlone(stream, aloneProblem));
            Run next = runOnce(binary, stream, flow, kind);
            if (k == 0 || !next.ok || next.seconds < r.seconds) r = next;
            if (!r.ok) break;
        }
        allOk = allOk && r.ok;
        const double frames =
            static_cast<double>(r.frames > baseline.frames ? r.frames - baseline.frames : 0);
        const double rate = r.ok ? static_cast<double>(stream.bytes.size()) / 1e6 / r.seconds : 0;
        std::string check = r.ok ? "ok" : r.problem;
        if (pty && alone == 0) check += ", " + aloneProblem;
        std::printf("%-8s %10.3f %10.1f %12.3f %10.2f %10.2f", stream.name.c_str(), rate,
                    r.ok ? frames / r.seconds : 0.0,
                    r.ok ? static_cast<double>(r.drawnBytes) / 1e6 / r.seconds : 0.0, r.cpu.user,
                    r.cpu.system);
        if (pty) std::printf(" %10.3f %9.2f", alone, alone > 0 ? rate / alone : 0.0);
        std::printf("  %s\n", check.c_str());
        std::fflush(stdout);
    }
    return allOk;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s ORVEX_BINARY [--mb N] [--seed N] [--stream NAME] "
                     "[--flow xon|none] [--repeat N] [--line pty|tcp|both]\n",
                     argv[0]);
        return 2;
    }
    const std::string binary = argv[1];
    double megabytes = 2;
    uint64_t seed = 20261220;
    std::string only;           // one stream alone (for a profile), or all of them
    uint8_t flow = 1;           // the program's flow control: XON/XOFF, or none
    int repeat = 3;             // runs of each stream; the fastest counts
    std::string line = "both";  // the tables: COM1 a pty, a TCP connection, or both
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mb") == 0) megabytes = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--seed") == 0) seed = std::strtoull(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--stream") == 0) only = argv[i + 1];
        if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--flow") == 0)
            flow = std::strcmp(argv[i + 1], "none") == 0 ? 0 : 1;
        if (std::strcmp(argv[i], "--line") == 0) line = argv[i + 1];
    }
    if (line != "pty" && line != "tcp" && line != "both") {
        std::fprintf(stderr, "--line %s: the line is pty, tcp or both\n", line.c_str());
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    Stream empty{"empty", {}, {}};
    empty.marker = "ORVEX-BENCH-END empty 0";
    empty.bytes = "\033[24;1H\r\n" + empty.marker;
    const Run baseline = runOnce(binary, empty, flow, LineKind::pty);
    if (!baseline.ok) {
        std::fprintf(stderr, "baseline run failed: %s\n", baseline.problem.c_str());
        return 1;
    }
    std::vector<Stream> streams;
    for (Stream& stream : allStreams(static_cast<std::size_t>(megabytes * 1e6), seed))
        if (only.empty() || stream.name == only) streams.push_back(std::move(stream));
    std::printf(
        "End to end through the terminal frontend (%dx%d pty), %.1f MB per stream, flow control "
        "%s, best of %d\n",
        termColumns, termRows, megabytes, flow ? "XON/XOFF" : "none", repeat);
    bool allOk = true;
    if (line != "tcp") allOk = runTable(binary, streams, baseline, flow, repeat, LineKind::pty);
    if (line == "both") std::printf("\n");
    if (line != "pty")
        allOk = runTable(binary, streams, baseline, flow, repeat, LineKind::tcp) && allOk;
    std::printf(
        "(start-up and exit draw %llu frames; they are not counted. pty MB/s: the line's "
        "command on a pseudo-terminal read by a bare loop, best of %d; of pty: MB/s over that)\n",
        static_cast<unsigned long long>(baseline.frames), repeat);
    return allOk ? 0 : 1;
}
