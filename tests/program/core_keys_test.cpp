/*
 * Feeds key codes to a booted program and checks the bytes sent, the tone sounded and the settings
 * or screen cells changed. A key code has the scan code in its high byte and the character in its
 * low byte, and a zero character leaves the scan code to choose the command. Booted writes the
 * settings file, boots and drops whatever was sent so far; press then queues a key, runs the rig
 * for a second and takes the new output. Tests that must look partway through, or queue several
 * keys at once, drive the rig directly. Where one Booted serves several presses, settings and
 * modes carry over from one to the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/main_loop.h"
#include "core/status_line.h"
#include "program/core_test_support.h"
#include "serial/serial_driver.h"
#include "vt/key_strings.h"
#include "vt/terminal_modes.h"

namespace orvex::test {
namespace {

constexpr double errorBeepHz = 440.0;
constexpr double clickHz = 22096.0;
constexpr double toggleToneHz = 100.0;

// A booted program with the given settings in params.dat and nothing sent yet.
struct Booted {
    // The order matters: boot reads the file, so it must be written first, and the output is taken
    // last so that nothing sent while booting shows up in a test's first result.
    explicit Booted(const std::function<void(UserMemory&)>& change = {}) {
        writeParams(rig, change);
        rig.boot();
        rig.takeSent();
    }
    // Taking the output also empties it, so each call returns just what was sent since the one
    // before.
    std::string press(uint16_t key) {
        rig.key(key);
        rig.runFor(1.0);
        return rig.takeSent();
    }
    bool lastToneWas(double hz) { return std::abs(rig.lastToneHz() - hz) < hz * 0.01; }
    Rig rig;
};

// The same character can come from different keys: 0E08h and 2308h both carry 08h, but only the
// first, Backspace, follows the backspaceKey setting. Likewise 1C0Dh gains an LF in new-line mode
// while 1C0Ah does not.
TEST(KeyDispatch, CharacterKeysAreSentByTheBackspaceAndNewLineRules) {
    const struct {
        const char* name;
        uint8_t backspaceKey, newLineMode;
        uint16_t key;
        std::string sent;
    } cases[] = {
        {"Backspace sends DEL", 0, 0, 0x0E08, "\x7f"},
        {"Backspace sends BS when set", 1, 0, 0x0E08, "\x08"},
        {"CTRL-H always sends BS", 0, 0, 0x2308, "\x08"},
        {"CTRL-Backspace sends DEL", 1, 0, 0x0E7F, "\x7f"},
        {"Enter sends CR", 0, 0, 0x1C0D, "\r"},
        {"Enter sends CR LF in new-line mode", 0, 1, 0x1C0D, "\r\n"},
        {"CTRL-Enter sends LF alone", 0, 1, 0x1C0A, "\n"},
        {"a letter as it is", 0, 1, 0x1E61, "a"},
        {"an Alt-keypad character without a scan code", 0, 0, 0x00E9, "\xe9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings come from the file read at boot, so each case needs a program of its own.
        Booted b([&](UserMemory& um) {
            um.backspaceKey = c.backspaceKey;
            um.newLineMode = c.newLineMode;
        });
        EXPECT_EQ(b.press(c.key), c.sent);
    }
}

// These codes have no character, so the byte sent comes from the command. The NUL case builds its
// string by length, since a literal would end at the zero and compare as empty.
TEST(KeyDispatch, LocalCommandsThatSendACharacter) {
    const struct {
        const char* name;
        uint16_t key;
        std::string sent;
    } cases[] = {
        {"Ctrl-Break sends ETX", 0x0000, "\x03"},
        {"CTRL-2 sends NUL", 0x0300, std::string(1, '\0')},
        {"Shift-Tab sends BS", 0x0F00, "\x08"},
        {"code 37h sends *", 0x3700, "*"},
        {"Del sends DEL", 0x5300, "\x7f"},
        {"ALT-= sends DEL", 0x8300, "\x7f"},
    };
    Booted b([](UserMemory& um) { um.newLineMode = 1; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(b.press(c.key), c.sent);
    }
}

// Keypad plus and minus produce characters but go through the key-string table like an
// extended key: whatever the table in force says is what happens.
TEST(KeyDispatch, KeypadPlusAndMinusGoThroughTheKeyStringTable) {
    for (const uint16_t key : {uint16_t{0x4E2B}, uint16_t{0x4A2D}}) {
        SCOPED_TRACE(key);
        Booted b;
        const int tonesBefore = b.rig.toneCount();
        const std::string sent = b.press(key);
        // The scan code is the index: 4E2Bh looks up entry 4Eh, 4A2Dh entry 4Ah. Asking the live
        // table keeps the test valid whether the entry holds a string or not.
        const KeyStringEntry& entry = b.rig.program().keyStrings().activeKeyStrings()[key >> 8];
        if (entry.kind == KeyStringEntry::Kind::string) {
            EXPECT_EQ(sent, entry.text);
        } else {
            EXPECT_EQ(sent, "") << "the character itself is never sent";
            EXPECT_GT(b.rig.toneCount(), tonesBefore);
        }
    }
}

// Exactly one beep is expected per key. The program is shared by the three codes, so the count is
// taken afresh before each.
TEST(KeyDispatch, KeysWithoutAnyCommandBeep) {
    Booted b;
    for (const uint16_t key : {uint16_t{0x0200}, uint16_t{0x8500}, uint16_t{0x8C00}}) {
        SCOPED_TRACE(key);
        const int before = b.rig.toneCount();
        EXPECT_EQ(b.press(key), "");
        EXPECT_EQ(b.rig.toneCount(), before + 1);
        EXPECT_TRUE(b.lastToneWas(errorBeepHz));
    }
}

TEST(KeyDispatch, WithoutAutoRepeatTypeAheadIsDiscarded) {
    for (const uint8_t autoRepeat : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(autoRepeat);
        Booted b([&](UserMemory& um) { um.autoRepeat = autoRepeat; });
        // All ten keys are waiting before the program runs again. Without auto-repeat, handling
        // the first throws away the other nine.
        b.rig.type("abcdefghij");
        b.rig.runFor(1.0);
        EXPECT_EQ(b.rig.takeSent(), autoRepeat ? "abcdefghij" : "a");
        // Keys waiting behind an extended key go too.
        b.rig.key(0x0F00);
        b.rig.type("xyz");
        b.rig.runFor(1.0);
        // 0F00h is Shift-Tab, which sends BS; the letters behind it survive only with auto-repeat.
        EXPECT_EQ(b.rig.takeSent(), autoRepeat ? "\bxyz" : "\b");
    }
}

TEST(KeyDispatch, ALockedKeyboardClicksInsteadOfSending) {
    Booted b;
    // The lock is set straight in the modes, with no host sequence involved.
    b.rig.program().modes().keyboardLocked = true;
    EXPECT_EQ(b.press(0x1E61), "");
    EXPECT_TRUE(b.lastToneWas(clickHz));
    EXPECT_EQ(b.press(0x0E08), "");
    // Local commands still work.
    const uint8_t echo = b.rig.program().um.localEcho;
    b.press(0x1200);
    EXPECT_NE(b.rig.program().um.localEcho, echo);
}

TEST(KeyDispatch, AltEEchoesTypedCharactersLocally) {
    Booted b;
    b.press(0x1200);  // ALT-E
    EXPECT_EQ(b.rig.program().um.localEcho, 1);
    // With echo on, the letters must go both ways: out on the line and onto the screen.
    b.rig.type("hi");
    b.rig.runFor(1.0);
    EXPECT_EQ(b.rig.takeSent(), "hi");
    EXPECT_EQ(b.rig.rowText(10), "hi");
    b.press(0x1200);
    EXPECT_EQ(b.rig.program().um.localEcho, 0);
}

TEST(KeyDispatch, AltQDropsDtrAndRtsForHalfASecond) {
    for (const uint8_t disconnectChar : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(disconnectChar);
        Booted b([&](UserMemory& um) { um.disconnectChar = disconnectChar; });
        ScriptedLine& line = b.rig.line();
        ASSERT_TRUE(line.dtr && line.rts);
        // press would run a full second and miss the drop. The lines are looked at 0.3 seconds
        // after the key, while low, and again at 1.3 seconds, when the half second is over.
        b.rig.key(0x1000);
        b.rig.runFor(0.3);
        EXPECT_FALSE(line.dtr);
        EXPECT_FALSE(line.rts);
        b.rig.runFor(1.0);
        EXPECT_TRUE(line.dtr);
        EXPECT_TRUE(line.rts);
        EXPECT_EQ(b.rig.takeSent(), disconnectChar ? "\x04" : "");
        EXPECT_TRUE(b.lastToneWas(clickHz));
    }
}

// The break must be counted once and be off again by the end of the second, whether or not the 04h
// character is sent as well.
TEST(KeyDispatch, CtrlF7SendsABreak) {
    for (const uint8_t disconnectChar : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(disconnectChar);
        Booted b([&](UserMemory& um) { um.disconnectChar = disconnectChar; });
        EXPECT_EQ(b.press(0x6400), disconnectChar ? "\x04" : "");
        EXPECT_EQ(b.rig.line().breakCount(), 1);
        EXPECT_FALSE(b.rig.line().breakOn());
    }
}

TEST(KeyDispatch, AltXLiftsTheHostsXoffOnlyWithXonXoff) {
    for (const uint8_t flowControl : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
        SCOPED_TRACE(flowControl);
        Booted b([&](UserMemory& um) { um.flowControl = flowControl; });
        Program& p = b.rig.program();
        // The state after an XOFF from the host is set up by hand, flag and indicator both,
        // because ALT-X has to clear the two together. With flowControl 0 or 2 neither may change.
        p.serial().xoffReceived = true;
        p.statusLine().showXoff(true);
        b.press(0x2D00);
        EXPECT_EQ(p.serial().xoffReceived, flowControl != 1);
        EXPECT_EQ(b.rig.cellChar(24, 41), flowControl == 1 ? ' ' : 'X');
    }
}

TEST(KeyDispatch, AltNAndAltMToggleTheirSettingsWithTheToggleTone) {
    Booted b;
    UserMemory& um = b.rig.program().um;
    // Wrapping starts off so that ALT-N has something to force. The old 0 goes to savedAutoWrap,
    // and the second press takes it back from there.
    um.autoWrap = 0;
    b.press(0x3100);  // ALT-N: controls shown, wrapping forced on
    EXPECT_EQ(um.displayControls, 1);
    EXPECT_EQ(um.autoWrap, 1);
    EXPECT_EQ(um.savedAutoWrap, 0);
    EXPECT_TRUE(b.lastToneWas(toggleToneHz));
    b.press(0x3100);  // and back, wrapping as it was
    EXPECT_EQ(um.displayControls, 0);
    EXPECT_EQ(um.autoWrap, 0);
    b.press(0x3200);  // ALT-M
    EXPECT_EQ(um.keepNulDel, 1);
    b.press(0x3200);
    EXPECT_EQ(um.keepNulDel, 0);
}

TEST(KeyDispatch, AltSTurnsTheScrollBufferSettingOn) {
    Booted b;
    b.press(0x1F00);
    EXPECT_EQ(b.rig.program().um.scrollBuffer, 1);
    EXPECT_TRUE(b.lastToneWas(toggleToneHz));
}

TEST(KeyDispatch, AltLTogglesTheKeypadModeAndItsIndicator) {
    Booted b;
    TerminalModes& modes = b.rig.program().modes();
    b.press(0x2600);
    EXPECT_TRUE(modes.keypadApplication);
    // The keypad indicator is at column 40 of the status line, right before the X at column 41,
    // and turns back into a space when the mode ends.
    EXPECT_EQ(b.rig.cellChar(24, 40), 0xE0);
    b.press(0x2600);
    EXPECT_FALSE(modes.keypadApplication);
    EXPECT_EQ(b.rig.cellChar(24, 40), ' ');
}

}  // namespace
}  // namespace orvex::test
