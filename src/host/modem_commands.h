// The command side of the emulated modem: the command line as the modem collects it from the
// terminal, the AT commands read from it, the settings they change and the result codes the
// modem answers with. No sockets and no clock here: the modem line (line_modem.h) acts on
// what these say.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::host::modem {

// S-registers the modem keeps, S0 to S37.
inline constexpr int registerCount = 38;
// Longest command line the modem holds (after "AT"); a longer one is answered with ERROR.
inline constexpr std::size_t commandLineLimit = 255;

namespace reg {
inline constexpr int autoAnswerRings = 0;  // S0: answer after this many rings (0: never)
inline constexpr int ringCount = 1;        // S1: rings of the call now ringing
inline constexpr int escapeChar = 2;       // S2: the escape character (above 127: no escape)
inline constexpr int endOfLine = 3;        // S3: ends a command line, ends each result
inline constexpr int lineFeed = 4;         // S4: follows S3 in results
inline constexpr int backspace = 5;        // S5: takes back the last character typed
inline constexpr int dialToneWait = 6;     // S6: seconds (kept for init strings)
inline constexpr int carrierWait = 7;      // S7: seconds a call may take to connect
inline constexpr int commaPause = 8;       // S8: seconds a ',' in a dial string pauses
inline constexpr int escapeGuard = 12;     // S12: fiftieths of a second around the escape
}  // namespace reg

// What DCD follows (&C) and what dropping DTR does (&D).
enum class DcdMode : uint8_t { alwaysOn = 0, followsCarrier = 1 };
enum class DtrMode : uint8_t { ignored = 0, commandMode = 1, hangUp = 2, reset = 3 };

// Every setting the AT commands change; ATZ and AT&F bring back these defaults.
struct Profile {
    bool echo = true;       // E: the command line is echoed as typed
    bool verbose = true;    // V: results in words (else digits)
    bool quiet = false;     // Q: no results at all
    int resultLevel = 4;    // X: 0..4, which results are told apart (see resultCode)
    int speakerVolume = 1;  // L
    int speakerMode = 1;    // M
    DcdMode dcd = DcdMode::followsCarrier;
    DtrMode dtr = DtrMode::hangUp;
    int flowControl = 0;  // &K, kept for init strings; the line itself never loses data
    std::array<uint8_t, registerCount> s = defaultRegisters();
    int selectedRegister = 0;  // the register a bare "=" or "?" refers to

    static std::array<uint8_t, registerCount> defaultRegisters();
};

enum class Result : uint8_t {
    ok,
    connect,
    ring,
    noCarrier,
    error,
    noDialtone,
    busy,
    noAnswer,
};

// The text of a result as the profile says to give it (words or digits, between S3/S4 as the
// modem frames them), or empty while results are quiet. baud is the speed CONNECT reports.
std::string resultText(Result result, const Profile& profile, uint32_t baud);
// An information line (ATI, S-register reads), framed as results are.
std::string informationText(std::string_view text, const Profile& profile);
// The result a call's outcome is reported as at the profile's X level: a level that does not
// tell BUSY, NO DIALTONE or NO ANSWER apart reports NO CARRIER instead.
Result reported(Result result, const Profile& profile);

// One command of a command line.
struct Command {
    enum class Kind : uint8_t {
        basic,      // a letter with an optional number: E1, H0, X4, Z, O, I3, ...
        ampersand,  // &C1, &D2, &F, &V, &K3
        setRegister,
        readRegister,
        dial,    // D: the rest of the line is the number
        answer,  // A
    };
    Kind kind = Kind::basic;
    char letter = 0;  // upper case
    int value = 0;    // the number (0 when none was written), or the register for S
    int registerValue = 0;
    std::string number;  // D: what followed it, as written
};

// Reads what follows "AT" on a command line. Spaces are skipped (dial strings are written
// "ATDT 555-1212"); letters may be either case. A command with a value out of its range, an
// unknown command or a malformed S-register is an error: nothing of the line is carried out.
// A D takes the rest of the line with it.
std::optional<std::vector<Command>> parseCommandLine(std::string_view body);

// Applies a command that only changes settings. False when it is not one (D, A, H, O, Z, I,
// &F, &V and S-register reads are the modem's to act on).
bool applySetting(const Command& command, Profile& profile);

// AT&V: the settings in force, one line per group.
std::string settingsReport(const Profile& profile);

// Collects command lines from what the terminal types in command mode: waits for "AT" (or
// "A/"), then takes characters until S3. Echo is the modem's business: echo() says what to
// echo for each byte fed.
class CommandLineEditor {
  public:
    enum class Event : uint8_t { none, line, repeat };
    // One byte from the terminal. Returns line when a command line ended (line() holds what
    // followed "AT"), repeat for "A/" (the last line again).
    Event feed(uint8_t byte, const Profile& profile);
    // What to send back for the byte just fed when echo is on (empty for none).
    const std::string& echo() const { return echo_; }
    const std::string& line() const { return line_; }
    // True when the line ran past commandLineLimit: the modem answers ERROR.
    bool overflowed() const { return overflowed_; }
    const std::string& lastLine() const { return last_; }
    void reset();

  private:
    enum class State : uint8_t { idle, sawA, collecting };
    State state_ = State::idle;
    std::string line_;
    std::string last_;
    std::string echo_;
    bool overflowed_ = false;
};

}  // namespace orvex::host::modem
