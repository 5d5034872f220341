// Full-screen programs drawn by ORVEX under its own terminal descriptions (orvex with "Auto
// Wrap" on, orvex-nam with it off), against the same programs given the same bytes in a
// plain 80x24 tmux pane: after every step the screens must read the same. A difference is a
// fault of a description (a capability the terminal does not have, or has otherwise) or of
// the terminal itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "core/user_memory.h"
#include "e2e/tmux_session.h"
#include "support/params_file.h"

namespace orvex::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int rows = 24;
// Time for a program to finish drawing after a step: longer than vim's wait after ESC.
constexpr double settleSeconds = 2.0;

bool installed(const std::string& program) {
    int status = -1;
    runCommand("command -v " + program + " >/dev/null 2>&1", &status);
    return status == 0;
}

// One step: the bytes the host receives, and the script's way of typing them on ORVEX (a
// key name where the key itself is meant, such as an arrow, else the bytes as text).
struct Step {
    std::string bytes;
    std::string keyName;  // empty: typed as text
};

Step text(std::string bytes) {
    return {std::move(bytes), ""};
}

// The default ANSI key table's strings, as the keys send them.
Step key(const std::string& name) {
    static const std::map<std::string, std::string> sent = {
        {"Up", "\x1b[A"}, {"Down", "\x1b[B"}, {"Right", "\x1b[C"}, {"Left", "\x1b[D"},
        {"F1", "\x1bOP"}, {"F2", "\x1bOQ"},   {"F3", "\x1bOR"},    {"F4", "\x1bOS"},
    };
    return {sent.at(name), name};
}

// A script's quoted text: printable ASCII as it is, everything else as \xNN.
std::string scriptText(const std::string& bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out + "\"";
}

std::string hexBytes(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x ", c);
        out += hex;
    }
    return out;
}

std::vector<std::string> splitRows(const std::string& screen) {
    std::vector<std::string> out;
    std::stringstream ss(screen);
    std::string line;
    while (std::getline(ss, line) && static_cast<int>(out.size()) < rows) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out.push_back(line);
    }
    out.resize(rows);
    return out;
}

// The cells (characters, not bytes) in which two rows differ.
int differingCells(const std::string& a, const std::string& b) {
    auto chars = [](const std::string& s) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < s.size();) {
            std::size_t n = 1;
            const auto lead = static_cast<unsigned char>(s[i]);
            if (lead >= 0xF0)
                n = 4;
            else if (lead >= 0xE0)
                n = 3;
            else if (lead >= 0xC0)
                n = 2;
            out.push_back(s.substr(i, n));
            i += n;
        }
        out.resize(80, " ");
        return out;
    };
    const auto ca = chars(a);
    const auto cb = chars(b);
    int n = 0;
    for (std::size_t i = 0; i < ca.size() && i < cb.size(); ++i) n += ca[i] != cb[i];
    return n;
}

struct Program {
    std::string name;
    std::string command;  // run by /bin/sh on both sides
    std::string ready;    // text on the screen once it has drawn itself
    std::vector<Step> steps;
    // Rows whose contents change by themselves (clocks, load): row index -> masked.
    std::function<std::set<int>(const std::vector<std::string>& reference)> volatileRows;
};

class TerminfoComparison : public testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"tic", "tmux"})
            if (!installed(tool)) GTEST_SKIP() << tool << " is not installed";
        terminfo_ = dir_.path() / "terminfo";
        home_ = dir_.path() / "home";
        fs::create_directories(home_);
        int status = -1;
        const std::string out = runCommand(
            "tic -x -o " + shellQuote(terminfo_.string()) + " " +
                shellQuote(std::string(ORVEX_TESTS_DIR) + "/../terminfo/orvex.ti") + " 2>&1",
            &status);
        ASSERT_EQ(status, 0) << out;
        // A file with lines longer than the screen, some of them much longer.
        std::ofstream file(dir_.path() / "long.txt");
        for (int k = 1; k <= 80; ++k) {
            file << "line " << k << ":";
            for (int w = 0; w < (k * 7) % 23 + 1; ++w) file << " word" << (k + w) % 10 << "xx";
            file << "\n";
        }
    }

    // What both sides run: the same environment, the same folder.
    std::string environment() const {
        return "cd " + shellQuote(dir_.path().string()) +
               " && export TERMINFO=" + shellQuote(terminfo_.string()) +
               " HOME=" + shellQuote(home_.string()) + " LANG=C &&";
    }

    // The screen after each step as ORVEX shows it, driven by a headless script, with "Auto
    // Wrap" on or off from the start (so the command is told orvex or orvex-nam).
    std::vector<std::vector<std::string>> throughOrvex(const Program& p, bool autoWrap) {
        const fs::path run = dir_.path() / (autoWrap ? "wrap" : "nowrap");
        fs::create_directories(run / "data");
        test::writeParams(run / "data",
                          [&](UserMemory& um) { um.autoWrap = autoWrap ? OnOff::on : OnOff::off; });
        auto screenFile = [&](std::size_t i) {
            return run / ("step" + std::to_string(i) + ".txt");
        };
        std::ostringstream script;
        script << "expect " << scriptText(p.ready) << " 30\nwait " << settleSeconds << "\nscreen "
               << screenFile(0).string() << "\n";
        for (std::size_t i = 0; i < p.steps.size(); ++i) {
            const Step& s = p.steps[i];
            if (s.keyName.empty())
                script << "send " << scriptText(s.bytes) << "\n";
            else
                script << "key " << s.keyName << "\n";
            script << "wait " << settleSeconds << "\nscreen " << screenFile(i + 1).string() << "\n";
        }
        script << "quit\n";
        std::ofstream(run / "run.orx") << script.str();
        const fs::path term = run / "term.txt";
        int status = -1;
        const std::string out = runCommand(
            environment() + " ORVEX=" + shellQuote((run / "data").string()) +
                " ORVEX_FRONTEND=headless ORVEX_SCRIPT=" + shellQuote((run / "run.orx").string()) +
                " ORVEX_COM1=" +
                shellQuote("pty:printenv TERM >" + shellQuote(term.string()) + "; exec " +
                           p.command) +
                " " + ORVEX_BINARY + " /g </dev/null 2>&1",
            &status);
        EXPECT_EQ(status, 0) << out;
        // The line's command was told the description that matches "Auto Wrap".
        EXPECT_EQ(readFile(term), autoWrap ? "orvex\n" : "orvex-nam\n");
        std::vector<std::vector<std::string>> screens;
        for (std::size_t i = 0; i <= p.steps.size(); ++i)
            screens.push_back(splitRows(readFile(screenFile(i))));
        return screens;
    }

    // The same program given the same bytes in a tmux pane of 80x24. tmux wraps late, as a
    // VT100 does, so it cannot be the terminal that orvex describes: a program told that the
    // cursor is on the next line once the last column is written (and not still on the last
    // column) moves from there. It is told orvex-nam, with tmux's wrapping off, which tmux
    // shows exactly; a program that draws the same screen for both descriptions then reads
    // the same on both sides.
    std::vector<std::vector<std::string>> throughTmux(const Program& p) {
        // A detached session's window is the pane: no status line takes a row.
        TmuxSession t(environment() +
                          " unset LC_ALL LC_CTYPE LC_MESSAGES && printf '\\033[?7l' && "
                          "TERM=orvex-nam COLUMNS=80 LINES=24 exec " +
                          p.command,
                      80, rows);
        std::vector<std::vector<std::string>> screens;
        EXPECT_TRUE(t.waitFor(p.ready, 30)) << t.screen();
        std::this_thread::sleep_for(std::chrono::duration<double>(settleSeconds));
        screens.push_back(splitRows(t.screen()));
        for (const Step& s : p.steps) {
            t.tmux("send-keys -t t -H " + hexBytes(s.bytes));
            std::this_thread::sleep_for(std::chrono::duration<double>(settleSeconds));
            screens.push_back(splitRows(t.screen()));
        }
        return screens;
    }

    void compare(const Program& p) {
        const std::string program = p.command.substr(0, p.command.find(' '));
        if (!installed(program)) GTEST_SKIP() << program << " is not installed";
        std::vector<std::vector<std::string>> tmux;
        std::vector<std::vector<std::string>> unwrapped;
        std::thread reference([&] { tmux = throughTmux(p); });
        std::thread withoutWrap([&] { unwrapped = throughOrvex(p, false); });
        const auto wrapped = throughOrvex(p, true);
        reference.join();
        withoutWrap.join();
        compareScreens(p, "orvex", wrapped, tmux);
        compareScreens(p, "orvex-nam", unwrapped, tmux);
    }

    void compareScreens(const Program& p, const std::string& term,
                        const std::vector<std::vector<std::string>>& orvex,
                        const std::vector<std::vector<std::string>>& tmux) {
        int differing = 0;
        for (std::size_t step = 0; step < orvex.size(); ++step) {
            const std::set<int> masked =
                p.volatileRows ? p.volatileRows(tmux[step]) : std::set<int>{};
            std::string report;
            for (int r = 0; r < rows; ++r) {
                if (masked.count(r)) continue;
                const int cells = differingCells(orvex[step][r], tmux[step][r]);
                if (cells == 0) continue;
                differing += cells;
                report += "row " + std::to_string(r) + " (" + std::to_string(cells) +
                          " cells)\n  orvex: " + orvex[step][r] + "\n  tmux:  " + tmux[step][r] +
                          "\n";
            }
            EXPECT_EQ(report, "") << p.name << " under " << term << " after step " << step
                                  << (step == 0 ? " (start)"
                                                : " (" + hexBytes(p.steps[step - 1].bytes) + ")");
        }
        std::printf("%s under %s: %zu screens compared, %d cells differed\n", p.name.c_str(),
                    term.c_str(), orvex.size(), differing);
    }

    test::TempDrive dir_;
    fs::path terminfo_;
    fs::path home_;
};

TEST_F(TerminfoComparison, VimEditsScrollsAndSplitsLongLines) {
    compare({"vim",
             "vim -u NONE -i NONE -N -n long.txt",
             "long.txt",
             {text("\x06"),
              text("\x06"),
              text("\x02"),
              key("Down"),
              key("Down"),
              text("jjjjj"),
              key("Right"),
              text("$"),
              text("ihello there\x1b"),
              text("dd"),
              text("u"),
              text(":split\r"),
              text("\x06"),
              text("\x17w"),
              text("G"),
              text(":set nowrap\r"),
              text("zl"),
              text("gg"),
              text(":close\r"),
              text("3dd"),
              text("P")},
             // The undo message ends with the time since the change ("before #2  3 seconds
             // ago"), which the two sides can read a second apart.
             [](const std::vector<std::string>& reference) {
                 std::set<int> masked;
                 for (int r = 0; r < rows; ++r)
                     if (reference[r].find(" ago") != std::string::npos) masked.insert(r);
                 return masked;
             }});
}

TEST_F(TerminfoComparison, LessPagesSearchesAndChopsLongLines) {
    compare({"less",
             "less long.txt",
             "line 1:",
             {text(" "), text(" "), text("b"), key("Down"), key("Up"), text("/line 40\r"),
              text("G"), text("g"), text("-S\r"), key("Right"), text("-S\r")},
             {}});
}

// A process that does nothing keeps its row of the process list still.
class IdleProcess {
  public:
    IdleProcess() {
        pid_ = fork();
        if (pid_ == 0) {
            execlp("sleep", "sleep", "1000", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~IdleProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::string pid() const { return std::to_string(pid_); }

  private:
    pid_t pid_;
};

// htop's meters (CPU bars, memory, swap, tasks, load, uptime) change by themselves, on the
// main screen and above the setup screen; the process list's heading, the one idle process,
// the function keys, help and setup do not.
std::set<int> meterRows(const std::vector<std::string>& reference) {
    std::set<int> masked;
    for (int r = 0; r < rows; ++r)
        for (const char* meter : {"%]", "Mem[", "Swp[", "Tasks:", "Load average:", "Uptime:"})
            if (reference[r].find(meter) != std::string::npos) masked.insert(r);
    return masked;
}

TEST_F(TerminfoComparison, TopShowsOneIdleProcessAndItsScreens) {
    IdleProcess idle;
    // The summary rows of top: clock and load (0), CPU (2), memory (3) and swap (4).
    compare({"top",
             "top -d 100 -p " + idle.pid(),
             "PID",
             {text("c"), text("c"), text("V"), text("h"), text("q"), text("f"), text("q")},
             [](const std::vector<std::string>& reference) {
                 if (reference[0].rfind("top - ", 0) != 0) return std::set<int>{};
                 return std::set<int>{0, 2, 3, 4};
             }});
}

TEST_F(TerminfoComparison, HtopShowsOneIdleProcessHelpAndSetup) {
    IdleProcess idle;
    compare({"htop",
             "htop -d 1000 -p " + idle.pid(),
             "PID",
             {key("F1"), text("q"), text("t"), text("t"), key("F2"), text("\x1b"), key("F3"),
              text("sl"), text("\x1b")},
             meterRows});
}

}  // namespace
}  // namespace orvex::e2e
