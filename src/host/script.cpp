/*
 * Reads a text script of commands and plays it against a running program, typing keys and checking
 * or saving what the screen shows. parse() turns each line into a command with its text and keys
 * already converted, and throws ScriptError at the first malformed line, so nothing is played from
 * a script with a mistake in it. step() is then called again and again with the time and the
 * screen: it runs commands until one has to wait, and keeps its place for the next call. When only
 * time can move that command on, wakeAt_ says when. A failure is final, and programEnded() decides
 * whether the program's end was expected.
 */
#include "host/script.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "host/cp437.h"
#include "host/picture.h"

namespace orvex::host {

namespace {

constexpr uint64_t kDefaultExpectMicros = 10'000'000;
// Counted from the press of the quit key, not from the moment the quit command is reached.
constexpr uint64_t kQuitMicros = 10'000'000;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// A trailing carriage return goes too, so a script with CR LF line ends reads like one with LF.
// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && (isBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The next blank-separated word of s, removed from it.
std::string_view word(std::string_view& s) {
    s = trim(s);
    std::size_t n = 0;
    while (n < s.size() && !isBlank(s[n])) ++n;
    std::string_view w = s.substr(0, n);
    // The remainder is left trimmed, so callers can test it with empty() to learn whether another
    // word follows. With no word left, both the result and s are empty.
    s = trim(s.substr(n));
    return w;
}

// Gives -1 for a character that is no hex digit.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// For messages: 10,000,000 gives "10 s" and 1,500,000 gives "1.5 s".
std::string describeSeconds(uint64_t micros) {
    std::ostringstream s;
    s << static_cast<double>(micros) / 1e6 << " s";
    return s.str();
}

// Reads the arguments of one script line and puts the script's name and the line number in front
// of every error. It keeps a reference to the name, so it must not outlive the string it was
// given.
class LineParser {
  public:
    LineParser(const std::string& name, int line) : name_(name), line_(line) {}

    [[noreturn]] void error(const std::string& what) const {
        throw ScriptError(name_ + ":" + std::to_string(line_) + ": " + what);
    }

    // TEXT: a quoted string, or the rest of the line. Returns PC character codes; rest is
    // left with what follows a quoted string.
    std::vector<uint8_t> text(std::string_view& rest) const {
        rest = trim(rest);
        // Only a quote at the start opens a string; further on in unquoted text it is an ordinary
        // character. Blanks at either end of an unquoted text are trimmed off, so a text that
        // needs them has to be quoted.
        bool quoted = !rest.empty() && rest.front() == '"';
        if (quoted) rest.remove_prefix(1);
        std::vector<uint8_t> codes;
        std::size_t i = 0;
        bool closed = false;
        while (i < rest.size()) {
            char c = rest[i];
            if (quoted && c == '"') {
                closed = true;
                ++i;
                break;
            }
            if (c == '\\') {
                if (i + 1 >= rest.size()) error("a \\ ends the line");
                char e = rest[i + 1];
                i += 2;
                switch (e) {
                    case 'r':
                        codes.push_back(0x0D);
                        break;
                    case 'n':
                        codes.push_back(0x0A);
                        break;
                    case 'e':
                        codes.push_back(0x1B);
                        break;
                    case 't':
                        codes.push_back(0x09);
                        break;
                    case '\\':
                        codes.push_back('\\');
                        break;
                    case '"':
                        codes.push_back('"');
                        break;
                    case 'x': {
                        // Both positions are checked against the end of the line before they are
                        // read. For \x1B, hi is 1 and lo is 11, which makes 27.
                        int hi = i < rest.size() ? hexDigit(rest[i]) : -1;
                        int lo = i + 1 < rest.size() ? hexDigit(rest[i + 1]) : -1;
                        if (hi < 0 || lo < 0) error("\\x needs two hex digits");
                        codes.push_back(static_cast<uint8_t>(hi * 16 + lo));
                        i += 2;
                        break;
                    }
                    default:
                        error(std::string("unknown escape \\") + e);
                }
                continue;
            }
            auto b = static_cast<uint8_t>(c);
            if (b < 0x80) {
                codes.push_back(b);
                ++i;
                continue;
            }
            // A UTF-8 character: the PC character showing the same glyph.
            std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
            // A length of 0 means a stray continuation byte (80 to BF hex) where a character
            // should start. The second test keeps the loop below from reading past the end of the
            // line.
            if (len == 0 || i + len > rest.size()) error("the text is not UTF-8");
            // The mask keeps the first byte's share of the code point: 1F hex for two bytes, 0F
            // for three, 07 for four. For C3 A9, C3 leaves 3, and 3 shifted by six bits with 29
            // hex added gives U+00E9.
            char32_t cp = b & (0x7F >> len);
            for (std::size_t k = 1; k < len; ++k) {
                auto cb = static_cast<uint8_t>(rest[i + k]);
                if ((cb & 0xC0) != 0x80) error("the text is not UTF-8");
                cp = (cp << 6) | (cb & 0x3F);
            }
            auto code = unicodeToCp437(cp);
            if (!code) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
                error(std::string("no PC character shows ") + buf);
            }
            codes.push_back(*code);
            i += len;
        }
        if (quoted && !closed) error("the string has no closing \"");
        // An unquoted text uses up the line, so whatever may follow a text, such as the time limit
        // of expect, can be given only after a quoted one.
        rest = quoted ? trim(rest.substr(i)) : std::string_view{};
        return codes;
    }

    // Turns seconds into microseconds, so 0.5 gives 500,000. The whole word must be a number from
    // 0 to 10,000,000; a missing argument arrives here as an empty word and is refused. The copy
    // is needed because strtod() wants a terminated string, and errno is cleared first because a
    // range error is reported through it.
    uint64_t seconds(std::string_view s) const {
        std::string t(s);
        char* end = nullptr;
        errno = 0;
        double v = std::strtod(t.c_str(), &end);
        if (t.empty() || *end != '\0' || errno != 0 || !std::isfinite(v) || v < 0 || v > 1e7) {
            error("not a number of seconds: " + t);
        }
        return static_cast<uint64_t>(std::llround(v * 1e6));
    }

    void noMore(std::string_view rest) const {
        if (!trim(rest).empty()) error("unexpected \"" + std::string(trim(rest)) + "\"");
    }

  private:
    const std::string& name_;
    int line_;
};

keys::KeyAction keyForCode(uint8_t code) {
    if (code < 0x80) return keys::KeyAction::stroke(keys::asciiKey(code));
    return keys::KeyAction::stroke(code);  // no key of its own: typed with Alt and the keypad
}

}  // namespace

Script Script::parse(std::string_view source, const std::string& name, uint16_t quitKey) {
    Script script;
    script.name_ = name;
    int lineNo = 0;
    std::size_t pos = 0;
    while (pos < source.size()) {
        std::size_t nl = source.find('\n', pos);
        // A last line without a line feed ends at the end of the source; pos then lands one past
        // it and the loop stops.
        if (nl == std::string_view::npos) nl = source.size();
        std::string_view rest = trim(source.substr(pos, nl - pos));
        pos = nl + 1;
        // Blank lines and comments are counted before they are skipped, so that the numbers in
        // messages match the file.
        ++lineNo;
        if (rest.empty() || rest.front() == '#') continue;

        LineParser p(name, lineNo);
        Command c;
        c.line = lineNo;
        std::string op(word(rest));
        if (op == "send") {
            c.op = Command::Op::send;
            for (uint8_t code : p.text(rest)) c.keys.push_back(keyForCode(code));
            p.noMore(rest);
            if (c.keys.empty()) p.error("send needs a text");
        } else if (op == "key") {
            c.op = Command::Op::key;
            while (!rest.empty()) {
                std::string_view n = word(rest);
                auto action = keys::keyForName(n);
                if (!action) p.error("unknown key " + std::string(n));
                c.keys.push_back(*action);
            }
            if (c.keys.empty()) p.error("key needs a key name");
        } else if (op == "wait") {
            c.op = Command::Op::wait;
            c.micros = p.seconds(word(rest));
            p.noMore(rest);
        } else if (op == "expect") {
            c.op = Command::Op::expect;
            std::vector<uint8_t> codes = p.text(rest);
            if (codes.empty()) p.error("expect needs a text");
            c.text = cp437ToUtf8(codes.data(), codes.size());
            std::string_view after = trim(rest);
            // word() removes what it returns, so the peek for "unless" works on the copy and
            // leaves rest alone. With 5 unless "Error" left over, the peek sees 5, and the second
            // word() takes it from rest as 5,000,000 microseconds. With no number, rest still
            // starts at "unless".
            c.micros = after.empty() || word(after) == "unless" ? kDefaultExpectMicros
                                                                : p.seconds(word(rest));
            std::string_view next = trim(rest);
            // Another peek on a copy: rest moves past the word only when it is "unless". Anything
            // else stays in rest for noMore() to report.
            if (word(next) == "unless") {
                rest = next;
                std::vector<uint8_t> other = p.text(rest);
                if (other.empty()) p.error("unless needs a text");
                c.unless = cp437ToUtf8(other.data(), other.size());
            }
            p.noMore(rest);
        } else if (op == "screen") {
            c.op = Command::Op::screen;
            c.text = std::string(word(rest));
            if (c.text.empty()) p.error("screen needs a file name, or - for standard output");
            if (!rest.empty()) {
                if (word(rest) != "attrs")
                    p.error("screen takes only the word attrs after the file");
                c.attributes = true;
            }
            p.noMore(rest);
        } else if (op == "picture") {
            c.op = Command::Op::picture;
            c.text = std::string(word(rest));
            if (c.text.empty()) p.error("picture needs a file name");
            p.noMore(rest);
        } else if (op == "pace") {
            c.op = Command::Op::pace;
            // The argument is in milliseconds: 50 is read as 50,000,000 and divided down to 50,000
            // microseconds.
            c.micros = p.seconds(word(rest)) / 1000;
            p.noMore(rest);
        } else if (op == "quit") {
            c.op = Command::Op::quit;
            c.keys.push_back(keys::KeyAction::stroke(quitKey));
            p.noMore(rest);
        } else {
            p.error("unknown command " + op);
        }
        script.commands_.push_back(std::move(c));
    }
    return script;
}

Script Script::load(const std::string& path, uint16_t quitKey) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ScriptError(path + ": cannot read: " + std::strerror(errno));
    std::ostringstream s;
    s << in.rdbuf();
    return parse(s.str(), path, quitKey);
}

std::string Script::where(const Command& c) const {
    return name_ + ":" + std::to_string(c.line) + ": ";
}

// Returns the failed status so that step() can return it directly. No wake time is left, since
// nothing more will run.
Script::Status Script::fail(const Command& c, const std::string& what) {
    status_ = Status::failed;
    message_ = where(c) + what;
    wakeAt_.reset();
    return status_;
}

// Commands that need no wait run one after another in the same call, on the same view and time, so
// a screen command right after a satisfied expect saves the very screen that matched. nowMicros
// must not go backwards between calls, as the elapsed times are unsigned differences.
Script::Status Script::step(uint64_t nowMicros, const VideoView& view, KeySink& keys) {
    wakeAt_.reset();
    if (status_ != Status::running) return status_;
    while (pc_ < commands_.size()) {
        Command& c = commands_[pc_];
        // Done once per command, however many calls it takes; typed_ then remembers how many of
        // its keys have been pressed.
        if (!started_) {
            started_ = true;
            startedAt_ = nowMicros;
            typed_ = 0;
        }
        switch (c.op) {
            case Command::Op::send:
            case Command::Op::key:
            case Command::Op::quit:
                // From here on the program ending is what the script asked for.
                if (c.op == Command::Op::quit) quitting_ = true;
                while (typed_ < c.keys.size()) {
                    // One key at a time, once the machine has taken the one before.
                    if (keys.keysWaiting() > 0) return Status::running;
                    // The gap holds across commands too, as nextKeyAt_ is not reset between them.
                    // With a pace of 50,000, a key pressed at 1,000,000 holds the next one back
                    // until 1,050,000.
                    if (nowMicros < nextKeyAt_) {
                        wakeAt_ = nextKeyAt_;
                        return Status::running;
                    }
                    keys.pressKey(c.keys[typed_++]);
                    nextKeyAt_ = nowMicros + paceMicros_;
                    // Restarts the clock at each key, so the time spent waiting to press the quit
                    // key does not count against its limit.
                    startedAt_ = nowMicros;
                }
                // Done once the machine has taken them all.
                if (keys.keysWaiting() > 0) return Status::running;
                // A quit never goes on to the next command: it stays here until programEnded() is
                // called or the limit passes.
                if (c.op == Command::Op::quit) {
                    if (nowMicros - startedAt_ >= kQuitMicros) {
                        return fail(c, "the program did not end within " +
                                           describeSeconds(kQuitMicros) + " of quit");
                    }
                    wakeAt_ = startedAt_ + kQuitMicros;
                    return Status::running;
                }
                break;
            case Command::Op::wait:
                if (nowMicros - startedAt_ < c.micros) {
                    wakeAt_ = startedAt_ + c.micros;
                    return Status::running;
                }
                break;
            case Command::Op::expect:
                // The wanted text is looked for first, so it wins when the screen shows the
                // "unless" text as well, and it still counts if it is found at the first step
                // after the limit.
                if (screenText(view).find(c.text) == std::string::npos) {
                    if (!c.unless.empty() && screenText(view).find(c.unless) != std::string::npos)
                        return fail(
                            c, "the screen showed \"" + c.unless + "\" before \"" + c.text + "\"");
                    if (nowMicros - startedAt_ >= c.micros) {
                        return fail(c, "expected \"" + c.text + "\" did not appear within " +
                                           describeSeconds(c.micros));
                    }
                    wakeAt_ = startedAt_ + c.micros;
                    return Status::running;
                }
                break;
            case Command::Op::screen: {
                std::string dump = screenText(view);
                if (c.attributes) dump += "\n" + screenAttributes(view);
                if (c.text == "-") {
                    std::ostream& out = out_ != nullptr ? *out_ : std::cout;
                    out << dump << std::flush;
                } else {
                    std::ofstream f(c.text, std::ios::binary | std::ios::trunc);
                    f << dump;
                    // Closed before the test because buffered output may fail only when it is
                    // flushed. A file that could not be opened is caught by the same test.
                    f.close();
                    if (!f) return fail(c, "cannot write " + c.text + ": " + std::strerror(errno));
                }
                break;
            }
            case Command::Op::picture: {
                std::string error;
                if (!writePicture(c.text, view, BlinkPhase::at(nowMicros), error))
                    return fail(c, error);
                break;
            }
            case Command::Op::pace:
                // Applies from the next key pressed; a gap already set in nextKeyAt_ stands.
                paceMicros_ = c.micros;
                break;
        }
        // Reached only when a command is complete. A command that has to wait returns above,
        // leaving pc_ and started_ as they are, so the next call resumes it.
        ++pc_;
        started_ = false;
    }
    status_ = Status::finished;
    return status_;
}

Script::Status Script::programEnded() {
    if (status_ == Status::failed) return status_;
    // The end is expected once a quit has been reached, even if its key is not yet pressed, or
    // when no command is left. Otherwise pc_ is a valid index, and the failure names the command
    // that was interrupted.
    if (quitting_ || pc_ >= commands_.size()) {
        status_ = Status::finished;
        return status_;
    }
    return fail(commands_[pc_], "the program ended before the script did");
}

}  // namespace orvex::host
