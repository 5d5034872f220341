/*
 * Turns terminal bytes into AT command lines, command lines into Command lists and Commands into
 * changes of a Profile, and writes the modem's answers as text. CommandLineEditor::feed gathers a
 * line byte by byte; once it returns Event::line, line() holds the text parseCommandLine reads.
 * The whole line is parsed before a command is handed out, so one bad command yields no list at
 * all. applySetting then takes one command at a time and returns false for those left to its
 * caller. The Profile is the shared state: S3 and S5 steer feed, S3 and S4 frame the answers, so
 * setting S3 changes both.
 */
#include "host/modem_commands.h"

#include <cctype>
#include <cstdio>

namespace orvex::host::modem {

namespace {

struct ResultName {
    Result result;
    const char* words;
    int digits;
};

constexpr ResultName resultNames[] = {
    {Result::ok, "OK", 0},       {Result::connect, "CONNECT", 1},
    {Result::ring, "RING", 2},   {Result::noCarrier, "NO CARRIER", 3},
    {Result::error, "ERROR", 4}, {Result::noDialtone, "NO DIALTONE", 6},
    {Result::busy, "BUSY", 7},   {Result::noAnswer, "NO ANSWER", 8},
};

// The digit codes of CONNECT at each speed the UART is set to; a speed not listed reports the
// plain CONNECT code.
struct SpeedCode {
    uint32_t baud;
    int digits;
};
constexpr SpeedCode speedCodes[] = {
    {1200, 5},   {2400, 10},  {4800, 11},  {9600, 12},
    {19200, 16}, {38400, 17}, {57600, 18}, {115200, 19},
};

// The commands that take a number, and its largest value (the smallest is 0).
struct Range {
    char letter;
    int most;
};
constexpr Range basicRanges[] = {
    {'B', 1}, {'E', 1}, {'H', 1}, {'I', 9}, {'L', 3}, {'M', 3}, {'O', 1},
    {'P', 0}, {'Q', 1}, {'T', 0}, {'V', 1}, {'X', 4}, {'Z', 1},
};
constexpr Range ampersandRanges[] = {{'C', 1}, {'D', 3}, {'F', 0}, {'K', 6}, {'V', 0}};

// An empty result means the letter is no command, which differs from a largest value of 0: T is
// known and accepts only 0.
std::optional<int> mostFor(const Range* begin, const Range* end, char letter) {
    for (const Range* r = begin; r != end; ++r)
        if (r->letter == letter) return r->most;
    return std::nullopt;
}

// toupper is undefined for negative values other than EOF, so a char that may be signed goes
// through unsigned char first.
char upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The line without its spaces up to the D, if any; the D's number is kept as written.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}
    bool atEnd() {
        skipSpaces();
        return at_ >= text_.size();
    }
    // The caller must make sure a character is left, with atEnd() or peekIs(): nothing checks the
    // bounds after the spaces are skipped.
    char next() {
        skipSpaces();
        return text_[at_++];
    }
    bool peekIs(char c) {
        skipSpaces();
        return at_ < text_.size() && upper(text_[at_]) == c;
    }
    // Up to three digits; none reads as 0 with `written` false.
    std::optional<int> number(bool& written) {
        int value = 0;
        int count = 0;
        written = false;
        // Spaces are skipped between digits too, so "S1 2" means register 12. Refusing a fourth
        // digit keeps the value at 999 or below; leading zeros count as digits, so "007" is 7 but
        // "0007" is refused.
        for (;;) {
            skipSpaces();
            if (at_ >= text_.size() || !isDigit(text_[at_])) break;
            if (++count > 3) return std::nullopt;
            value = value * 10 + (text_[at_++] - '0');
            written = true;
        }
        return value;
    }
    std::string rest() {
        std::string r(text_.substr(at_));
        at_ = text_.size();
        return r;
    }

  private:
    void skipSpaces() {
        while (at_ < text_.size() && text_[at_] == ' ') ++at_;
    }
    std::string_view text_;
    std::size_t at_ = 0;
};

// CommandLineEditor::feed compares S3 and S5 with bytes cut to 7 bits, so a value above 127 there
// could never match. The parameter does not hide the namespace of the same name, because a name
// before :: is looked up among namespaces and types only.
bool registerValueFits(int reg, int value) {
    // The line-end, line-feed and backspace characters are 7-bit codes.
    if (reg == reg::endOfLine || reg == reg::lineFeed || reg == reg::backspace) return value <= 127;
    return value <= 255;
}

std::string frame(std::string_view text, const Profile& profile) {
    const char cr = static_cast<char>(profile.s[reg::endOfLine]);
    const char lf = static_cast<char>(profile.s[reg::lineFeed]);
    std::string out;
    out += cr;
    out += lf;
    out += text;
    out += cr;
    out += lf;
    return out;
}

}  // namespace

// Registers not set here start at 0, so S0 leaves automatic answering off. S12 counts fiftieths of
// a second: 50 is one second.
std::array<uint8_t, registerCount> Profile::defaultRegisters() {
    std::array<uint8_t, registerCount> s{};
    s[reg::escapeChar] = '+';
    s[reg::endOfLine] = '\r';
    s[reg::lineFeed] = '\n';
    s[reg::backspace] = 8;
    s[reg::dialToneWait] = 2;
    s[reg::carrierWait] = 50;
    s[reg::commaPause] = 2;
    s[9] = 6;    // carrier detect response time, tenths
    s[10] = 14;  // carrier loss time, tenths
    s[11] = 95;  // touch-tone duration, milliseconds
    s[reg::escapeGuard] = 50;
    return s;
}

// X0 folds all three outcomes into NO CARRIER, X1 tells only NO ANSWER, X2 adds NO DIALTONE, X3
// has NO ANSWER and BUSY but not NO DIALTONE, and X4 tells all three.
Result reported(Result result, const Profile& profile) {
    const int x = profile.resultLevel;
    switch (result) {
        case Result::noAnswer:
            return x >= 1 ? result : Result::noCarrier;
        case Result::noDialtone:
            return x == 2 || x == 4 ? result : Result::noCarrier;
        case Result::busy:
            return x >= 3 ? result : Result::noCarrier;
        default:
            return result;
    }
}

// Writes the result exactly as given: reported() is not applied here, and the X level only decides
// whether CONNECT carries its speed.
std::string resultText(Result result, const Profile& profile, uint32_t baud) {
    if (profile.quiet) return {};
    const ResultName* name = &resultNames[0];
    for (const ResultName& n : resultNames)
        if (n.result == result) name = &n;
    // At 9600 baud, X1 and above give "CONNECT 9600" in words or 12 in digits; X0 gives "CONNECT"
    // or 1. A speed missing from the table, such as 300, still appears in the words but reports
    // digit 1.
    const bool withSpeed = result == Result::connect && profile.resultLevel >= 1;
    if (!profile.verbose) {
        int digits = name->digits;
        if (withSpeed)
            for (const SpeedCode& c : speedCodes)
                if (c.baud == baud) digits = c.digits;
        // A digit result has no leading line end and no S4 after it: OK is "0" and then S3, where
        // the worded form has S3 and S4 on both sides.
        return std::to_string(digits) + static_cast<char>(profile.s[reg::endOfLine]);
    }
    std::string words = name->words;
    if (withSpeed) words += " " + std::to_string(baud);
    return frame(words, profile);
}

// Neither Q nor V is consulted, so an information line comes out in full even while results are
// quiet.
std::string informationText(std::string_view text, const Profile& profile) {
    return frame(text, profile);
}

// An empty or all-space body gives an empty list, which is valid and distinct from the nullopt of
// an error.
std::optional<std::vector<Command>> parseCommandLine(std::string_view body) {
    std::vector<Command> commands;
    Reader in(body);
    while (!in.atEnd()) {
        const char c = upper(in.next());
        Command command;
        command.letter = c;
        bool written = false;
        // For "E0DT 555-1212" the list is E with 0, then a dial command whose number is "T
        // 555-1212". The T and the inner spaces are left for planDial to sort out.
        if (c == 'D') {
            command.kind = Command::Kind::dial;
            command.number = in.rest();
            commands.push_back(std::move(command));
            break;
        }
        if (c == 'A') {
            // The modem answers at once: what follows an A is never read.
            command.kind = Command::Kind::answer;
            commands.push_back(std::move(command));
            break;
        }
        if (c == 'S' || c == '=' || c == '?') {
            // Stays -1 for a bare "=" or "?", whose register is known only from the profile when
            // the command is carried out.
            int reg = -1;  // the selected register
            char op = c;
            if (c == 'S') {
                auto n = in.number(written);
                // An S must have its number, so "S=5" is an error although a bare "=5" is not. The
                // bound keeps the register a valid index into Profile::s.
                if (!n || !written || *n >= registerCount) return std::nullopt;
                reg = *n;
                // The next character is taken only if it is "=" or "?". In "S7E1" the E stays
                // unread, so this round selects S7 and the next one reads E1.
                op = in.atEnd() ? 0 : (in.peekIs('=') || in.peekIs('?') ? in.next() : 0);
            }
            command.value = reg;
            if (op == '=') {
                // A missing value reads as 0, so "S0=" sets S0 to 0.
                auto v = in.number(written);
                if (!v) return std::nullopt;
                command.kind = Command::Kind::setRegister;
                command.registerValue = *v;
                if (reg >= 0 && !registerValueFits(reg, *v)) return std::nullopt;
                // Needed for the bare "=", which skips the check above because its register is
                // still unknown; it keeps the value within a byte.
                if (*v > 255) return std::nullopt;
            } else if (op == '?') {
                command.kind = Command::Kind::readRegister;
            } else {
                command.kind = Command::Kind::basic;  // "S7": selects S7 for a bare = or ?
            }
            commands.push_back(std::move(command));
            continue;
        }
        const Range* begin = basicRanges;
        const Range* end = std::end(basicRanges);
        char letter = c;
        if (c == '&') {
            if (in.atEnd()) return std::nullopt;
            letter = upper(in.next());
            command.kind = Command::Kind::ampersand;
            begin = ampersandRanges;
            end = std::end(ampersandRanges);
        }
        auto most = mostFor(begin, end, letter);
        if (!most) return std::nullopt;
        // A missing number counts as 0, so "E" equals "E0". "X5" is refused because X stops at 4.
        auto n = in.number(written);
        if (!n || *n > *most) return std::nullopt;
        command.letter = letter;
        command.value = *n;
        commands.push_back(std::move(command));
    }
    return commands;
}

// Expects commands as parseCommandLine made them: the casts to DcdMode and DtrMode rely on its
// range tables having limited the values.
bool applySetting(const Command& command, Profile& profile) {
    const int v = command.value;
    switch (command.kind) {
        case Command::Kind::basic:
            switch (command.letter) {
                case 'E':
                    profile.echo = v == 1;
                    return true;
                case 'V':
                    profile.verbose = v == 1;
                    return true;
                case 'Q':
                    profile.quiet = v == 1;
                    return true;
                case 'X':
                    profile.resultLevel = v;
                    return true;
                case 'L':
                    profile.speakerVolume = v;
                    return true;
                case 'M':
                    profile.speakerMode = v;
                    return true;
                case 'B':
                case 'P':
                case 'T':
                    return true;  // one kind of line: nothing to choose
                case 'S':
                    profile.selectedRegister = v;
                    return true;
                default:
                    return false;
            }
        case Command::Kind::ampersand:
            switch (command.letter) {
                case 'C':
                    profile.dcd = static_cast<DcdMode>(v);
                    return true;
                case 'D':
                    profile.dtr = static_cast<DtrMode>(v);
                    return true;
                case 'K':
                    profile.flowControl = v;
                    return true;
                default:
                    return false;
            }
        case Command::Kind::setRegister: {
            // A bare "=" acts on the register selected last. Its limit is checked again here,
            // since parsing could not know the register: after "S3", "=200" parses but is refused,
            // as S3 takes at most 127.
            const int reg = v >= 0 ? v : profile.selectedRegister;
            if (!registerValueFits(reg, command.registerValue)) return false;
            profile.s[static_cast<std::size_t>(reg)] = static_cast<uint8_t>(command.registerValue);
            profile.selectedRegister = reg;
            return true;
        }
        default:
            return false;
    }
}

std::string settingsReport(const Profile& profile) {
    // The bool settings print as 0 or 1 because to_string takes them as int. The defaults begin
    // "E1 L1 M1 Q0 V1 X4".
    std::string out =
        "E" + std::to_string(profile.echo) + " L" + std::to_string(profile.speakerVolume) + " M" +
        std::to_string(profile.speakerMode) + " Q" + std::to_string(profile.quiet) + " V" +
        std::to_string(profile.verbose) + " X" + std::to_string(profile.resultLevel) + " &C" +
        std::to_string(static_cast<int>(profile.dcd)) + " &D" +
        std::to_string(static_cast<int>(profile.dtr)) + " &K" + std::to_string(profile.flowControl);
    const char cr = static_cast<char>(profile.s[reg::endOfLine]);
    const char lf = static_cast<char>(profile.s[reg::lineFeed]);
    // Eight registers go on a line, so 38 make four full lines and one of six. Each group starts
    // with its own line end and none follows the last, so the text can be framed afterwards.
    for (int r = 0; r < registerCount; ++r) {
        if (r % 8 == 0) {
            out += cr;
            out += lf;
        } else {
            out += ' ';
        }
        char cell[16];
        std::snprintf(cell, sizeof cell, "S%02d:%03d", r, profile.s[static_cast<std::size_t>(r)]);
        out += cell;
    }
    return out;
}

// last_ is kept, so "A/" can still repeat the previous line after a reset.
void CommandLineEditor::reset() {
    state_ = State::idle;
    line_.clear();
    overflowed_ = false;
}

CommandLineEditor::Event CommandLineEditor::feed(uint8_t byte, const Profile& profile) {
    // The echo is the byte as it came, while matching below uses its low 7 bits: 0xC1 echoes as
    // 0xC1 but counts as 'A'.
    echo_.assign(1, static_cast<char>(byte));
    const char c = static_cast<char>(byte & 0x7F);
    const uint8_t cr = profile.s[reg::endOfLine];
    const uint8_t bs = profile.s[reg::backspace];
    // If S5 and S3 hold the same character it ends the line, otherwise no command line could ever
    // be finished.
    if ((byte & 0x7F) == bs && bs != cr) {
        // The screen loses the character too.
        if (state_ == State::idle) {
            echo_.clear();
            return Event::none;
        }
        echo_ = std::string{static_cast<char>(bs), ' ', static_cast<char>(bs)};
        // Backspace walks the states back as well: with nothing after "AT" it takes back the T and
        // waits after the A, and once more returns to idle.
        if (state_ == State::sawA) {
            state_ = State::idle;
        } else if (line_.empty()) {
            state_ = State::sawA;
        } else {
            line_.pop_back();
        }
        return Event::none;
    }
    switch (state_) {
        case State::idle:
            if (upper(c) == 'A') state_ = State::sawA;
            return Event::none;
        // A second A keeps the state, so "AAT" still opens a command line. "A/" acts at once,
        // without waiting for S3, and leaves last_ as it was.
        case State::sawA:
            if (upper(c) == 'T') {
                state_ = State::collecting;
                line_.clear();
                overflowed_ = false;
            } else if (c == '/') {
                state_ = State::idle;
                return Event::repeat;
            } else if (upper(c) != 'A') {
                state_ = State::idle;
            }
            return Event::none;
        case State::collecting:
            if ((byte & 0x7F) == cr) {
                state_ = State::idle;
                // line_ also stays readable until the next "AT" or reset() clears it. A plain "AT"
                // stores an empty line, which "A/" then repeats.
                last_ = line_;
                return Event::line;
            }
            // Other control characters are not part of a command.
            if (c < 0x20 || c == 0x7F) return Event::none;
            // The 256th character is dropped and sets the flag. Backspacing does not clear it,
            // since what was dropped cannot be recovered; only a new "AT" or reset() does.
            if (line_.size() >= commandLineLimit)
                overflowed_ = true;
            else
                line_.push_back(c);
            return Event::none;
    }
    return Event::none;
}

}  // namespace orvex::host::modem
