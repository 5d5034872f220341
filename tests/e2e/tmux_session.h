// Runs the real binary in a real terminal (a detached tmux session), types at it with
// send-keys and reads the screen with capture-pane, as a user would.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_drive.h"

namespace orvex::e2e {

inline std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Runs a command, returns what it printed and sets status to its exit status.
inline std::string runCommand(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int rc = pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// The scratch folder of the end-to-end tests is tests/support's; TempDir is the name they
// knew it by.
using TempDir = test::TempDrive;

// A file's bytes; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// COM1 as most tests have it: a shell on a pseudo-terminal whose prompt is "$ ".
inline const std::string shellLine = "pty:PS1=\"$ \" /bin/sh";

// The command line of the real binary (ORVEX_BINARY, which the e2e build defines) with its
// data in `data`, COM1 the line `com1` (as ORVEX_COM1 names it) and the program's switches.
inline std::string orvexCommand(const TempDir& data, const std::string& com1,
                                const std::string& switches = "/g") {
    return "env ORVEX=" + shellQuote(data.path().string()) + " ORVEX_COM1=" + shellQuote(com1) +
           " " + ORVEX_BINARY + " " + switches;
}

class TmuxSession {
  public:
    // Starts `command` (a shell command line) in a terminal of the given size. When it ends
    // the pane prints "EXIT=<status>" and stays, so the restored terminal can be read.
    TmuxSession(const std::string& command, int columns = 100, int rows = 30) {
        static int counter = 0;
        socket_ = "orvex-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        std::string inner = command + "; echo EXIT=$?; sleep 600";
        tmux("-f /dev/null new-session -d -s t -x " + std::to_string(columns) + " -y " +
             std::to_string(rows) + " " + shellQuote("sh -c " + shellQuote(inner)));
    }
    ~TmuxSession() { tmux("kill-server"); }

    std::string tmux(const std::string& args) const {
        return runCommand("tmux -L " + socket_ + " " + args + " 2>&1");
    }
    std::string screen() const { return tmux("capture-pane -p -t t"); }
    // Literal text, then nothing else.
    void type(const std::string& text) const { tmux("send-keys -t t -l " + shellQuote(text)); }
    // tmux key names: Enter, C-F8, M-c, F1, BSpace ...
    void keys(const std::string& names) const { tmux("send-keys -t t " + names); }

    // CTRL-F8 ends the program; true once its farewell is on the screen.
    bool quit(const std::string& farewell = "ORVEX Terminated...") const {
        keys("C-F8");
        return waitFor(farewell);
    }

    // Waits until the screen shows text; false after the time-out.
    bool waitFor(const std::string& text, double seconds = 10) const {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

  private:
    std::string socket_;
};

}  // namespace orvex::e2e
