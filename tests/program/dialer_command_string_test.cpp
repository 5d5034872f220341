// The command-string interpreter on a scripted line, with the virtual clock: what reaches the
// line, the waits and the line events a string makes, and the keys that end them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/main_loop.h"
#include "core/program.h"
#include "dialer/command_string.h"
#include "display/video.h"
#include "pc/machine.h"
#include "serial/serial_driver.h"
#include "support/scripted_devices.h"
#include "support/temp_drive.h"
#include "support/virtual_host.h"

namespace orvex::test {
namespace {

using Flavour = CommandStrings::Flavour;
using Event = ScriptedLine::Event;

// The virtual clock counts microseconds.
constexpr uint64_t second = 1'000'000;
// A BIOS key word: scan code 1Eh in the high byte, ASCII 61h in the low byte.
constexpr uint16_t anyKey = 0x1E61;  // "a"

// A field of 50 characters: the text, then spaces.
CommandString field(const std::string& text) {
    CommandString f;
    // The padding is part of the string: a macro sends trailing spaces, so many cases end with
    // CTRL-X (\x18) to stop before them. Text beyond the field's size is cut off.
    f.fill(' ');
    for (std::size_t i = 0; i < text.size() && i < f.size(); ++i)
        f[i] = static_cast<uint8_t>(text[i]);
    return f;
}

// One program on a machine whose COM1 is a scripted line with a ready peer; the string runs
// on the test's thread as the program's own code, after the serial handler is in.
class LineMachine {
  public:
    LineMachine() {
        line.lines = peerReady;
        // The line stamps its events from the host's clock, so event times can be compared with
        // host.now and host.startMicros.
        line.clock = &host.now;
        host.lines[0] = &line;
        pc::MachineConfig config;
        config.drives = {{'C', drive.path().string()}};
        machine = std::make_unique<pc::Machine>(config, host);
        program = std::make_unique<Program>(*machine);
    }
    // The program was built on the machine, so it has to go first.
    ~LineMachine() {
        program.reset();
        machine.reset();
    }
    // Sends the field; returns the virtual seconds it took. `keys` are typed before it starts.
    double send(const CommandString& f, Flavour flavour, std::vector<uint16_t> keys = {}) {
        uint64_t started = 0, ended = 0;
        machine->run([&] {
            Program& p = *program;
            p.video().selectTextMode();
            p.serial().selectSerialPort();
            p.serial().installSerialHandler();
            // Cleared after the port and handler are set up, so that only what the string itself
            // does is recorded. Received bytes already queued on the line are left alone.
            line.sent.clear();
            line.events.clear();
            for (const uint16_t k : keys) host.keys.push_back(k);
            started = host.now;
            p.commandStrings().sendCommandString(f, flavour);
            ended = host.now;
            // Ends the run, so that machine->run returns to the test.
            p.dos.exit(0);
        });
        return static_cast<double>(ended - started) / second;
    }
    // The virtual seconds from the start of the string to the first event of this kind.
    double firstAt(Event::Kind kind, uint8_t value = 0) const {
        // Time zero is the first recorded event of any kind, so a result is mainly useful when
        // subtracted from another. The value is compared for byte events only; for the other kinds
        // it is ignored.
        for (const Event& e : line.events) {
            if (e.kind == kind && (kind != Event::byte || e.value == value))
                return static_cast<double>(e.micros - line.events.front().micros) / second;
        }
        // No such event. Where a test subtracts two times, a missing later event gives a negative
        // gap and fails the lower bound.
        return -1;
    }
    // Reads colour text memory, where each cell is a character byte followed by its attribute: row
    // 1, column 2 is at offset (80 + 2) * 2 = 164. Trailing blanks and zero bytes are dropped.
    std::string screenRow(int r) {
        std::string text;
        for (int c = 0; c < 80; ++c)
            text +=
                static_cast<char>(machine->peek(0xB800, static_cast<uint16_t>((r * 80 + c) * 2)));
        while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
        return text;
    }

    TempDrive drive{"command-string"};
    // Limits the virtual time a run may take, so a string whose wait is never satisfied still
    // ends.
    StopWhenDone waits{3600 * second, 3600 * second};
    VirtualHost host{waits};
    ScriptedLine line;
    std::unique_ptr<pc::Machine> machine;
    std::unique_ptr<Program> program;
};

TEST(CommandString, SendsEachCharacterAsItsFlavourSays) {
    // Counts of spaces follow from the 50-character field: "ATZ~ATDT 555 1212" is 17 long, which
    // leaves 33, and "dir" leaves 47. Literals are split after some escapes because a C++ hex
    // escape takes in every hex digit that follows, so \x18 joined to "ATDT" would read the A as
    // part of the number.
    const struct {
        const char* name;
        std::string text;
        Flavour flavour;
        std::string sent;
    } cases[] = {
        {"dial: spaces and dashes skipped, CR at the end", "ATDT 555-1212", Flavour::dial,
         "ATDT5551212\r"},
        {"dial: literal after ~", "ATZ~ATDT 555 1212", Flavour::dial,
         "ATZ\rATDT 555 1212" + std::string(33, ' ') + "\r"},
        {"dial: a leading space sends nothing", " ATDT555", Flavour::dial, ""},
        {"dial: a leading CTRL-X sends nothing",
         "\x18"
         "ATDT555",
         Flavour::dial, ""},
        {"dial: CTRL-X ends with CR",
         "AT\x18"
         "DT",
         Flavour::dial, "AT\r"},
        {"dial: CTRL-Q in the last position", "AT" + std::string(47, ' ') + "\x11", Flavour::dial,
         "AT\r"},
        {"macro: CTRL-X ends with nothing", "dir\x18", Flavour::macro, "dir"},
        {"macro: ~ then CTRL-X", "dir~\x18", Flavour::macro, "dir\r"},
        {"macro: trailing spaces are sent", "dir", Flavour::macro, "dir" + std::string(47, ' ')},
        {"macro: CTRL-T in the last position", std::string(49, 'x') + "\x14", Flavour::macro,
         std::string(49, 'x')},
        {"'_' is ESC, CTRL-S is '$'", "A_B\x13\x18", Flavour::macro,
         "A\x1b"
         "B$"},
        {"CTRL-Q sends the next one as it is", "\x11~\x11_\x11\x18\x11 \x18", Flavour::macro,
         "~_\x18 "},
        {"dial: a quoted ~ does not turn on the literal switch", "A\x11~ B", Flavour::dial,
         "A~B\r"},
        {"codes from 80h and unlisted controls pass", "\xE9\x01\x07\x1f\x18", Flavour::macro,
         "\xE9\x01\x07\x1f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh machine for each case, so no line state, screen or typed key carries over.
        LineMachine m;
        m.send(field(c.text), c.flavour);
        EXPECT_EQ(m.line.sent, c.sent);
    }
}

TEST(CommandString, PausesAreWaitStepsOfASecondEach) {
    const struct {
        std::string text;
        double seconds;  // at least; a step is a click and a wait of whole timer ticks
    } cases[] = {
        {"A\x02"
         "B\x18",
         1.0},
        {"A\x17"
         "B\x18",
         5.0},
        {"A\x04"
         "B\x18",
         1.0},  // carrier already present: still one step
        {"A\x06"
         "B\x18",
         1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LineMachine m;
        m.send(field(c.text), Flavour::macro);
        EXPECT_EQ(m.line.sent, "AB");
        // 'A' and 'B' stand on either side of the control code, so the gap is the pause alone. The
        // upper bound, 6.25 seconds for the five-step pause, allows for the clicks and tick
        // rounding.
        const double gap = m.firstAt(Event::byte, 'B') - m.firstAt(Event::byte, 'A');
        EXPECT_GE(gap, c.seconds);
        EXPECT_LT(gap, c.seconds * 1.25);
    }
}

TEST(CommandString, BreakAndDtrPulseAreLineEvents) {
    LineMachine m;
    m.send(field("\x16\x1e"
                 "A\x18"),
           Flavour::macro);
    std::vector<Event::Kind> kinds;
    for (const Event& e : m.line.events) kinds.push_back(e.kind);
    // The exact order matters: CTRL-V gives break on, break off and then its own byte 16h, while
    // 1Eh drops and raises DTR and sends no byte, so the last byte is the 'A'.
    const std::vector<Event::Kind> expected = {Event::breakOn, Event::breakOff, Event::byte,
                                               Event::dtrOff,  Event::dtrOn,    Event::byte};
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(m.line.sent,
              "\x16"
              "A")
        << "the break is followed by the code itself";
    const double breakLength = m.firstAt(Event::breakOff) - m.firstAt(Event::breakOn);
    EXPECT_GE(breakLength, 0.30);
    EXPECT_LT(breakLength, 0.45);
    const double drop = m.firstAt(Event::dtrOn) - m.firstAt(Event::dtrOff);
    EXPECT_GE(drop, 1.0);
    EXPECT_LT(drop, 1.5);
}

TEST(CommandString, WaitsForTheModemLineUntilItComesOrAKey) {
    {
        LineMachine m;
        m.line.lines.dcd = false;
        // Raises carrier four virtual seconds in, from the idle callback, while the string is
        // waiting.
        m.host.onIdle = [&] {
            if (m.host.now >= m.host.startMicros + 4 * second) m.line.lines.dcd = true;
        };
        m.send(field("\x04"
                     "ATH"),
               Flavour::dial);
        EXPECT_EQ(m.line.sent, "ATH\r");
        // firstAt gives -1 for a missing byte, so this only shows that the 'A' was sent; its time
        // is checked next against the host's start, because firstAt counts from the first event
        // itself.
        EXPECT_GE(m.firstAt(Event::byte, 'A'), 0.0);
        EXPECT_GE(static_cast<double>(m.line.events.front().micros - m.host.startMicros) / second,
                  4.0)
            << "nothing is sent before the carrier";
    }
    {
        LineMachine m;
        m.line.lines.dsr = false;
        // The wait reads the key and so uses it up; were it left in the queue, it could end the
        // string at a later position.
        const double took = m.send(field("\x06"
                                         "AT"),
                                   Flavour::dial, {anyKey});
        EXPECT_EQ(m.line.sent, "AT\r") << "the key ends the wait only";
        EXPECT_LT(took, 1.5);
        EXPECT_TRUE(m.host.keys.empty()) << "the key was read";
    }
}

TEST(CommandString, HandshakeShowsWhatArrivesUntilTheCharacterComes) {
    LineMachine m;
    // Feeds the prompt once, after three seconds: when its bytes are pending or have been
    // consumed, the condition no longer holds.
    m.host.onIdle = [&] {
        if (m.host.now >= m.host.startMicros + 3 * second && !m.line.consumed && !m.line.pending())
            m.line.feed("login:");
    };
    m.send(field("AT\x14:guest~\x18"), Flavour::dial);
    // CTRL-T takes the ':' after it as the character to wait for and sends neither. The first CR
    // comes from '~', the second from CTRL-X ending a dial string.
    EXPECT_EQ(m.line.sent, "ATguest\r\r");
    EXPECT_EQ(m.screenRow(0), "login:") << "what the host sent is shown while waiting";
    // Events 0 and 1 are the 'A' and 'T', so event 2 is the 'g' of "guest", which must not leave
    // before the prompt arrives.
    EXPECT_GE(static_cast<double>(m.line.events[2].micros - m.host.startMicros) / second, 3.0);
}

TEST(CommandString, AKeyEndsTheStringAtTheNextPositionButNotAPauseOrOnlyAWait) {
    {
        LineMachine m;
        const double took = m.send(field("\x17"
                                         "AT"),
                                   Flavour::dial, {anyKey});
        // "AT" is never sent, but a dial string ended by a key still closes with CR.
        EXPECT_EQ(m.line.sent, "\r") << "the pause runs out, then the key ends the string";
        EXPECT_GE(took, 5.0);
    }
    {
        LineMachine m;
        m.send(field("\x14"
                     "Xabc"),
               Flavour::macro, {anyKey});
        // CTRL-T and its 'X' use two positions and "abc" three, which leaves 45 spaces. The 'X'
        // never arrives; the key is spent on ending that wait.
        EXPECT_EQ(m.line.sent, "abc" + std::string(45, ' ')) << "the wait ends, the string goes on";
    }
    {
        LineMachine m;
        m.send(field("a\x02"
                     "bc"),
               Flavour::macro, {anyKey});
        // The key is queued before the start, yet the first position still goes out. A macro ended
        // by a key adds no CR, unlike the dial string above.
        EXPECT_EQ(m.line.sent, "a") << "the key, there by the pause's end, ends the string";
    }
}

TEST(CommandString, TheHostsEchoIsShownAsTheStringGoesOut) {
    LineMachine m;
    // Queued before the string starts; the ten characters that follow give the interpreter time to
    // read and show both bytes between sends.
    m.line.feed("OK");
    m.send(field(std::string(10, 'A') + "\x18"), Flavour::macro);
    EXPECT_EQ(m.screenRow(0), "OK");
    EXPECT_FALSE(m.line.pending());
}

}  // namespace
}  // namespace orvex::test
