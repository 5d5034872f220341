// The real binary on a pseudo-terminal the test owns, read through libvterm as a terminal
// shows it. Whatever else the terminal showed meanwhile (the size message, a shell while the
// program was stopped), once the program draws again the terminal shows the PC's screen and
// what is typed lands where the PC's screen has it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "e2e/tmux_session.h"
#include "host/cp437.h"

extern char** environ;

namespace orvex::e2e {
namespace {

class OwnedTerminal {
  public:
    OwnedTerminal(int rows, int columns) : rows_(rows), columns_(columns) {
        winsize ws = size(rows, columns);
        if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
        ::tcgetattr(slave_, &cooked_);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        vt_ = vterm_new(rows, columns);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_enable_altscreen(screen_, 1);
        vterm_screen_reset(screen_, 1);
    }
    ~OwnedTerminal() {
        if (pid_ > 0) {
            ::kill(pid_, SIGCONT);
            ::kill(pid_, SIGTERM);
        }
        if (shell_ > 0) {
            // The shell ends with its job.
            for (int i = 0; i < 200 && ::waitpid(shell_, nullptr, WNOHANG) == 0; ++i) pump(10);
            if (::waitpid(shell_, nullptr, WNOHANG) == 0) {
                if (pid_ > 0) ::kill(pid_, SIGKILL);
                ::waitpid(shell_, nullptr, 0);
            }
        }
        if (vt_) vterm_free(vt_);
        for (int fd : {master_, slave_})
            if (fd >= 0) ::close(fd);
    }

    // The program with COM1 on a shell whose prompt is "$ ", started as a job-control shell
    // starts a job: in a process group of its own, in the terminal's foreground, its parent
    // (standing for the shell) in the session's first group. Stop signals from the terminal
    // (SIGTTIN, SIGTSTP) reach only such a group.
    void start(const TempDir& data) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry(*e);
            if (!entry.starts_with("ORVEX") && !entry.starts_with("TERM=")) env.push_back(entry);
        }
        env.push_back("TERM=xterm");
        env.push_back("ORVEX=" + data.path().string());
        env.push_back("ORVEX_COM1=pty:PS1=\"$ \" /bin/sh");
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string binary = ORVEX_BINARY;
        std::string noBox = "/g";
        char* argv[] = {binary.data(), noBox.data(), nullptr};
        int report[2];
        int go[2];
        if (::pipe(report) != 0 || ::pipe(go) != 0) return;
        shell_ = ::fork();
        if (shell_ == 0) {
            ::close(master_);
            ::close(report[0]);
            ::login_tty(slave_);
            const pid_t job = ::fork();
            if (job == 0) {
                ::close(go[1]);
                ::setpgid(0, 0);
                char c;
                while (::read(go[0], &c, 1) > 0) {
                }
                ::execve(argv[0], argv, envp.data());
                ::_exit(127);
            }
            ::setpgid(job, job);
            ::tcsetpgrp(0, job);
            ::close(go[1]);
            [[maybe_unused]] ssize_t n = ::write(report[1], &job, sizeof job);
            ::close(report[1]);
            int status = 0;
            while (::waitpid(job, &status, WUNTRACED) == job && WIFSTOPPED(status)) {
            }
            ::_exit(0);
        }
        ::close(report[1]);
        ::close(go[0]);
        ::close(go[1]);
        if (::read(report[0], &pid_, sizeof pid_) != sizeof pid_) pid_ = -1;
        ::close(report[0]);
    }
    pid_t pid() const { return pid_; }
    // The program is stopped (its state in /proc reads T).
    bool stopped() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto end = line.rfind(')');
        return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'T';
    }

    // Reads what the program wrote, for up to `millis` when nothing is there yet.
    void pump(int millis) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, millis) <= 0) return;
        char buf[65536];
        for (ssize_t n; (n = ::read(master_, buf, sizeof buf)) > 0;) {
            vterm_input_write(vt_, buf, static_cast<std::size_t>(n));
        }
    }
    bool waitFor(const std::function<bool()>& shown, double seconds = 10) {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!shown()) {
            if (std::chrono::steady_clock::now() > until) return false;
            pump(20);
        }
        return true;
    }
    bool waitForText(const std::string& text) {
        return waitFor([&] { return screen().find(text) != std::string::npos; });
    }

    // As a terminal does: its own grid first, then the size the program reads (SIGWINCH).
    void resize(int rows, int columns) {
        rows_ = rows;
        columns_ = columns;
        vterm_set_size(vt_, rows, columns);
        winsize ws = size(rows, columns);
        ::ioctl(master_, TIOCSWINSZ, &ws);
    }
    void type(const std::string& keys) {
        [[maybe_unused]] ssize_t n = ::write(master_, keys.data(), keys.size());
    }
    // What a shell does with the terminal while the program is stopped: its own modes back,
    // its words on the screen.
    void shellMeanwhile(const std::string& words) {
        ::tcsetattr(slave_, TCSANOW, &cooked_);
        [[maybe_unused]] ssize_t n = ::write(slave_, words.data(), words.size());
    }
    termios modes() const {
        termios t{};
        ::tcgetattr(slave_, &t);
        return t;
    }

    // A row's text without its trailing blanks.
    std::string row(int r) const {
        std::string out;
        for (int c = 0; c < columns_; ++c) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
            host::appendUtf8(out, cell.chars[0] != 0 ? static_cast<char32_t>(cell.chars[0]) : U' ');
            c += cell.width > 1 ? cell.width - 1 : 0;
        }
        return out.erase(out.find_last_not_of(' ') + 1);
    }
    std::string screen() const {
        std::string all;
        for (int r = 0; r < rows_; ++r) all += row(r) + "\n";
        return all;
    }
    // The last row that reads exactly `text`; -1 when none does.
    int lastRowReading(const std::string& text) const {
        for (int r = rows_ - 1; r >= 0; --r)
            if (row(r) == text) return r;
        return -1;
    }

  private:
    static winsize size(int rows, int columns) {
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_col = static_cast<unsigned short>(columns);
        return ws;
    }

    int rows_;
    int columns_;
    int master_ = -1;
    int slave_ = -1;
    termios cooked_{};
    pid_t shell_ = -1;
    pid_t pid_ = -1;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
};

// The shell's prompt is on the screen, below the status line's first draw.
void waitForPrompt(OwnedTerminal& t) {
    ASSERT_TRUE(t.waitFor([&] {
        return t.row(24).starts_with("ON LINE") && t.lastRowReading("$") >= 0;
    })) << t.screen();
}

// Typed at the prompt, `echo xyz` shows once on the prompt's row, its output below, the next
// prompt below that.
void expectEchoLandsInPlace(OwnedTerminal& t) {
    t.type("echo xyz");
    ASSERT_TRUE(t.waitForText("$ echo xyz")) << t.screen();
    t.type("\r");
    ASSERT_TRUE(t.waitFor([&] {
        const int r = t.lastRowReading("xyz");
        return r > 0 && t.row(r - 1) == "$ echo xyz" && t.row(r + 1) == "$";
    })) << t.screen();
}

TEST(RedrawEndToEnd, ATerminalShrunkBelowTheScreenAndGrownBackShowsThePcScreen) {
    TempDir data;
    OwnedTerminal t(30, 100);
    t.start(data);
    waitForPrompt(t);

    t.resize(20, 70);
    ASSERT_TRUE(t.waitForText("ORVEX needs a terminal of at least 80x25 (this one is 70x20)"))
        << t.screen();
    // Typed while the message shows: the shell has it, the screen shows it once grown back.
    t.type("echo abc");
    t.resize(30, 100);
    ASSERT_TRUE(t.waitForText("$ echo abc")) << t.screen();
    EXPECT_EQ(t.screen().find("needs a terminal"), std::string::npos) << t.screen();
    t.type("\r");
    ASSERT_TRUE(t.waitForText("\nabc\n$\n")) << t.screen();
    expectEchoLandsInPlace(t);
}

// Stopped by a signal, and continued after a shell has put its own modes back and written on
// the terminal, with or without the terminal changing its size meanwhile.
struct Stop {
    int signal;
    bool resized;
};

void PrintTo(const Stop& stop, std::ostream* os) {
    *os << sigabbrev_np(stop.signal) << (stop.resized ? ", resized" : "");
}

class StopAndContinue : public ::testing::TestWithParam<Stop> {};

TEST_P(StopAndContinue, TheTerminalIsTakenBackAndDrawnInFull) {
    const Stop stop = GetParam();
    TempDir data;
    OwnedTerminal t(30, 100);
    t.start(data);
    waitForPrompt(t);

    ::kill(t.pid(), stop.signal);
    ASSERT_TRUE(t.waitFor([&] { return t.stopped(); })) << t.screen();
    t.shellMeanwhile("\r\n[1]+  Stopped                 orvex\r\n$ fg\r\norvex\r\n");
    ASSERT_TRUE(t.waitForText("Stopped")) << t.screen();
    if (stop.resized) t.resize(28, 90);
    ::kill(t.pid(), SIGCONT);

    ASSERT_TRUE(t.waitFor([&] {
        const std::string s = t.screen();
        return s.find("Stopped") == std::string::npos && s.find("fg") == std::string::npos &&
               t.row(24).starts_with("ON LINE") && t.lastRowReading("$") >= 0;
    })) << t.screen();
    const termios m = t.modes();
    EXPECT_EQ(m.c_lflag & (ECHO | ICANON | ISIG), 0u);
    expectEchoLandsInPlace(t);
}

INSTANTIATE_TEST_SUITE_P(RedrawEndToEnd, StopAndContinue,
                         ::testing::Values(Stop{SIGSTOP, false}, Stop{SIGSTOP, true},
                                           Stop{SIGTTIN, false}, Stop{SIGTSTP, true}),
                         [](const ::testing::TestParamInfo<Stop>& p) {
                             return std::string(sigabbrev_np(p.param.signal)) +
                                    (p.param.resized ? "AndResized" : "");
                         });

}  // namespace
}  // namespace orvex::e2e
