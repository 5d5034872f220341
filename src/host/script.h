// A script that drives a run without a terminal: it types keys and reads the screen.
//
// One command per line; a line whose first non-blank character is '#' is a comment.
//
//   send TEXT              types TEXT, one key per character
//   key NAME...            presses the named keys in turn: F1, S-F1, C-F8, A-F10, Up, C-Left,
//                          Home, End, PgUp, PgDn, Ins, Del, Enter, C-Enter, Esc, Tab, S-Tab,
//                          Backspace, Space, A-C, C-A, A-=, A-1, KP+, KP-, KP*, C-PrtSc,
//                          Break, ScrollLock, NumLock, CapsLock, or a keystroke as 0x6500
//   wait SECONDS           waits (decimals allowed: wait 0.5)
//   expect TEXT [SECONDS]  waits until the screen shows TEXT; the run fails when it has not
//                          appeared within SECONDS (10 by default)
//   expect TEXT [SECONDS] unless OTHER
//                          the same, and the run fails as soon as the screen shows OTHER
//                          without TEXT (a transfer's failure message, say); TEXT in quotes
//   screen FILE [attrs]    writes the screen as UTF-8 text, one line per row ("-": standard
//                          output); with attrs, then a blank line and each cell's attribute
//                          as two hex digits
//   picture FILE.png       writes the display as it is at that moment as a PNG picture, in
//                          the adapter's character cell or at its graphics resolution,
//                          scaled to the monitor's 4:3 aspect (host/picture.h)
//   pace MILLISECONDS      time between two typed keys (20 by default; 0: as fast as the
//                          program takes them)
//   quit                   presses CTRL-F8 (6500h) and waits for the program to end; the run
//                          fails when it has not ended within 10 seconds (the key is the
//                          program's exit key, which the caller of parse and load names)
//
// TEXT is the rest of the line, or a string in double quotes (needed for an expect with a
// time-out, and for spaces at either end). Both know the escapes \r (Enter), \n (Ctrl-Enter),
// \e (Esc), \t (Tab), \\, \" and \xNN (the PC character NN). Other characters are those of
// the PC's character set written in UTF-8: "send café" types é as character 82h, and
// "expect ┌─┐" finds a box corner. A key is typed only once the program has taken the one
// before, so a program that throws away typed-ahead keys loses none of a script's.
//
// Errors in the script are reported with their line before anything runs.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/frontend_headless.h"
#include "host/keys_table.h"
#include "pc/host.h"

namespace orvex::host {

class ScriptError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Script {
  public:
    enum class Status : uint8_t { running, finished, failed };

    // Reads the whole script; throws ScriptError "NAME:LINE: what is wrong". quitKey is the
    // keystroke (scan code and character) that quit presses: the program's exit key.
    static Script parse(std::string_view source, const std::string& name, uint16_t quitKey);
    static Script load(const std::string& path, uint16_t quitKey);

    // Runs the script as far as it can at nowMicros (monotonic), looking at the screen in
    // view and pressing keys into keys. Call it on every pass of the run's loop.
    Status step(uint64_t nowMicros, const VideoView& view, KeySink& keys);
    // The latest time step() must be called again at, when it waits on the clock.
    std::optional<uint64_t> wakeAt() const { return wakeAt_; }
    // The program has ended: fine after quit or at the end of the script, a failure before.
    Status programEnded();
    // Why the run failed.
    const std::string& message() const { return message_; }
    // Where "screen -" writes (standard output by default).
    void setOutput(std::ostream& out) { out_ = &out; }

  private:
    struct Command {
        enum class Op : uint8_t { send, key, wait, expect, screen, picture, pace, quit };
        Op op = Op::send;
        int line = 0;
        std::vector<keys::KeyAction> keys;  // send, key, quit
        std::string text;                   // expect: UTF-8; screen, picture: the file
        std::string unless;                 // expect: a text that fails the run at once
        uint64_t micros = 0;                // wait, expect time-out, pace
        bool attributes = false;            // screen
    };

    Script() = default;
    Status fail(const Command& c, const std::string& what);
    std::string where(const Command& c) const;

    std::string name_;
    std::vector<Command> commands_;
    std::size_t pc_ = 0;
    bool started_ = false;  // the command at pc_ has begun
    uint64_t startedAt_ = 0;
    std::size_t typed_ = 0;  // keys of the current command pressed so far
    uint64_t nextKeyAt_ = 0;
    uint64_t paceMicros_ = 20'000;
    bool quitting_ = false;
    Status status_ = Status::running;
    std::optional<uint64_t> wakeAt_;
    std::string message_;
    std::ostream* out_ = nullptr;
};

}  // namespace orvex::host
