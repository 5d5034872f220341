// Full-screen programs drawn by ORVEX under its own terminal description, against the same
// programs given the same bytes in a plain 80x24 tmux pane with the same TERM: after every
// step the two screens must read the same. A difference is a fault of the description
// (a capability the terminal does not have, or has otherwise) or of the terminal itself.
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

std::string readFile(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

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
        const std::string out =
            runCommand("tic -x -o " + shellQuote(terminfo_.string()) + " " +
                           shellQuote(std::string(ORVEX_TESTS_DIR) + "/../terminfo/orvex.ti") +
                           " 2>&1",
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

    // The screen after each step as ORVEX shows it, driven by a headless script.
    std::vector<std::vector<std::string>> throughOrvex(const Program& p) {
        const fs::path data = dir_.path() / "data";
        fs::create_directories(data);
        test::writeParams(data, [](UserMemory& um) { um.autoWrap = OnOff::on; });
        std::ostringstream script;
        script << "expect " << scriptText(p.ready) << " 30\nwait " << settleSeconds
               << "\nscreen step0.txt\n";
        for (std::size_t i = 0; i < p.steps.size(); ++i) {
            const Step& s = p.steps[i];
            if (s.keyName.empty())
                script << "send " << scriptText(s.bytes) << "\n";
            else
                script << "key " << s.keyName << "\n";
            script << "wait " << settleSeconds << "\nscreen step" << i + 1 << ".txt\n";
        }
        script << "quit\n";
        std::ofstream(dir_.path() / "run.orx") << script.str();
        int status = -1;
        const std::string out = runCommand(
            environment() + " ORVEX=" + shellQuote(data.string()) +
                " ORVEX_FRONTEND=headless ORVEX_SCRIPT=run.orx ORVEX_COM1=" +
                shellQuote("pty:printenv TERM >term.txt; exec " + p.command) + " " + ORVEX_BINARY +
                " /g </dev/null 2>&1",
            &status);
        EXPECT_EQ(status, 0) << out;
        if (getenv("KEEP")) std::system(("cp -r " + dir_.path().string() + " /tmp/tf-keep").c_str());
        // "Auto Wrap" is on: the line's command was told so.
        EXPECT_EQ(readFile(dir_.path() / "term.txt"), "orvex\n");
        std::vector<std::vector<std::string>> screens;
        for (std::size_t i = 0; i <= p.steps.size(); ++i)
            screens.push_back(
                splitRows(readFile(dir_.path() / ("step" + std::to_string(i) + ".txt"))));
        return screens;
    }

    // The same program given the same bytes in a tmux pane of 80x24.
    std::vector<std::vector<std::string>> throughTmux(const Program& p) {
        // A detached session's window is the pane: no status line takes a row.
        TmuxSession t(environment() +
                          " unset LC_ALL LC_CTYPE LC_MESSAGES && TERM=orvex COLUMNS=80 "
                          "LINES=24 exec " +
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
        std::thread reference([&] { tmux = throughTmux(p); });
        const auto orvex = throughOrvex(p);
        reference.join();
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
            EXPECT_EQ(report, "") << p.name << " after step " << step
                                  << (step == 0 ? " (start)"
                                                : " (" + hexBytes(p.steps[step - 1].bytes) + ")");
        }
        std::printf("%s: %zu screens compared, %d cells differed\n", p.name.c_str(), orvex.size(),
                    differing);
    }

    TempDir dir_;
    fs::path terminfo_;
    fs::path home_;
};

TEST_F(TerminfoComparison, VimEditsScrollsAndSplitsLongLines) {
    compare({"vim",
             "vim -u NONE -i NONE -N -n long.txt",
             "long.txt",
             {text("\x06"), text("\x06"), text("\x02"), key("Down"), key("Down"), text("jjjjj"),
              key("Right"), text("$"), text("ihello there\x1b"), text("dd"), text("u"),
              text(":split\r"), text("\x06"), text("\x17w"), text("G"), text(":set nowrap\r"),
              text("zl"), text("gg"), text(":close\r"), text("3dd"), text("P")},
             {}});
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

// Everything above the process list's heading (clock, load, memory, CPU meters) changes by
// itself; the heading, the one idle process and what follows do not.
std::set<int> rowsAboveHeading(const std::vector<std::string>& reference) {
    std::set<int> masked;
    for (int r = 0; r < rows; ++r) {
        if (reference[r].find("PID") != std::string::npos &&
            reference[r].find("USER") != std::string::npos)
            break;
        masked.insert(r);
    }
    if (static_cast<int>(masked.size()) == rows) masked.clear();  // no list on this screen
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
             rowsAboveHeading});
}

}  // namespace
}  // namespace orvex::e2e
