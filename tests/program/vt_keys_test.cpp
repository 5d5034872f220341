// What the keyboard sends to the host: the seven key-string tables, the choice of the table by
// the modes, the cursor keys, the ordinary-character rules and the host's key redefinitions.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "vt/key_strings.h"
#include "vt_fixture.h"

namespace orvex::test {
namespace {

constexpr double errorBeepHz = 440.0;
constexpr double clickHz = 22096.0;

// Bytes written the way a key chart writes them: tokens separated by spaces, the control
// characters by name, everything else as it stands ("ESC O P", "1 G", "ESC [ backquote").
std::string chart(const std::string& text) {
    static const std::pair<const char*, char> names[] = {
        {"ESC", '\x1b'}, {"BS", '\x08'},  {"NAK", '\x15'}, {"ENQ", '\x05'}, {"LF", '\x0a'},
        {"SOH", '\x01'}, {"DEL", '\x7f'}, {"CR", '\x0d'},  {"EOT", '\x04'}, {"backquote", '`'}};
    std::istringstream in(text);
    std::string out, token;
    while (in >> token) {
        bool named = false;
        for (const auto& [name, c] : names) {
            if (token == name) {
                out += c;
                named = true;
            }
        }
        if (!named) out += token;
    }
    return out;
}

// The ways of putting each table in force: the settings in params.dat, then what the host
// sends.
struct KeyMode {
    const char* name;
    uint8_t ansiMode, operatingSystem, editorSupport;
    const char* hostSends;
    KeyStrings::Table table;
};
const KeyMode ansiNumeric{"ANSI numeric", 1, 1, 0, "", KeyStrings::AnsiKeys};
const KeyMode vmsEdt{"VMS/EDT", 1, 1, 0, "\x1b=", KeyStrings::VmsEdtKeys};
const KeyMode vmsEve{"VMS/EVE", 1, 1, 1, "\x1b=", KeyStrings::VmsEveKeys};
const KeyMode unixVi{"unix/vi", 1, 0, 0, "\x1b=", KeyStrings::UnixViKeys};
const KeyMode unixEmacs{"unix/Emacs", 1, 0, 1, "\x1b=", KeyStrings::UnixEmacsKeys};
const KeyMode vt52Numeric{"VT52 numeric", 0, 1, 0, "", KeyStrings::Vt52Keys};
// From ANSI mode: DECANM reset, then the VT52 alternate keypad.
const KeyMode vt52Alternate{"VT52 alternate", 1, 0, 1, "\x1b[?2l\x1b=", KeyStrings::Vt52AltKeys};

class KeyTerminal {
  public:
    explicit KeyTerminal(const KeyMode& setup, const std::function<void(UserMemory&)>& more = {})
        : t_([&](UserMemory& um) {
              um.ansiMode = setup.ansiMode;
              um.operatingSystem = setup.operatingSystem;
              um.editorSupport = setup.editorSupport;
              if (more) more(um);
          }) {
        t_.send(setup.hostSends);
        t_.rig().takeSent();
    }
    Terminal& terminal() { return t_; }
    Program& program() { return t_.program(); }

    // What one key press sends; beeps and clicks are counted by tone. A second of virtual
    // time covers the slowest local command used here (CTRL-F7's break with its clicks).
    std::string press(uint16_t key) {
        beforeTones_ = t_.tones();
        t_.rig().key(key);
        t_.run(1.0);
        return t_.rig().takeSent();
    }
    bool sounded(double hz) {
        const auto last = static_cast<double>(t_.rig().lastToneHz());
        return t_.tones() > beforeTones_ && std::abs(last - hz) < hz * 0.01;
    }
    bool silent() { return t_.tones() == beforeTones_; }

  private:
    Terminal t_;
    int beforeTones_ = 0;
};

constexpr const char* beeps = nullptr;

struct ChartCase {
    const KeyMode* setup;
    uint16_t key;       // scan << 8 | char
    const char* sends;  // in chart notation; beeps: refused with the error beep
};

// The tables as a user meets them: every table, every group of keys (F1..F10, Shift-F1..F10,
// the editing keys, the keypad, CTRL editing keys, the Emacs-only CTRL and ALT function keys).
const std::vector<ChartCase>& chartCases() {
    static const std::vector<ChartCase> cases = {
        {&ansiNumeric, 0x3B00, "ESC O P"},
        {&ansiNumeric, 0x3E00, "ESC O S"},
        {&ansiNumeric, 0x3F00, beeps},
        {&ansiNumeric, 0x4400, beeps},
        {&ansiNumeric, 0x5400, beeps},
        {&ansiNumeric, 0x4700, "BS"},
        {&ansiNumeric, 0x4900, "NAK"},
        {&ansiNumeric, 0x4F00, "ENQ"},
        {&ansiNumeric, 0x5100, "LF"},
        {&ansiNumeric, 0x5200, "SOH"},
        {&ansiNumeric, 0x5300, "DEL"},
        {&ansiNumeric, 0x4C00, beeps},
        {&ansiNumeric, 0x7300, beeps},
        {&ansiNumeric, 0x8400, beeps},
        {&ansiNumeric, 0x4E2B, "CR"},
        {&ansiNumeric, 0x4A2D, "-"},

        {&vt52Numeric, 0x3B00, "ESC P"},
        {&vt52Numeric, 0x3D00, "ESC R"},
        {&vt52Numeric, 0x3E00, "ESC S"},
        {&vt52Numeric, 0x4000, beeps},
        {&vt52Numeric, 0x4700, "BS"},
        {&vt52Numeric, 0x5100, "LF"},
        {&vt52Numeric, 0x7700, beeps},
        {&vt52Numeric, 0x4E2B, "CR"},

        {&vmsEdt, 0x3B00, "ESC O P"},
        {&vmsEdt, 0x3D00, "ESC O w"},
        {&vmsEdt, 0x3F00, "ESC O t"},
        {&vmsEdt, 0x4300, "ESC O p"},
        {&vmsEdt, 0x4400, "ESC O p"},
        {&vmsEdt, 0x5400, "ESC O R"},
        {&vmsEdt, 0x5700, "ESC O m"},
        {&vmsEdt, 0x5D00, "ESC O M"},
        {&vmsEdt, 0x4700, "ESC O P ESC O u"},
        {&vmsEdt, 0x4900, "ESC O u ESC O x"},
        {&vmsEdt, 0x4F00, "ESC O P ESC O t"},
        {&vmsEdt, 0x5300, "ESC O l"},
        {&vmsEdt, 0x4A2D, "ESC O S"},
        {&vmsEdt, 0x4E2B, "ESC O M"},
        {&vmsEdt, 0x4C00, beeps},
        {&vmsEdt, 0x7500, "ESC O t ESC O P ESC O r"},
        {&vmsEdt, 0x7700, "ESC O u LF"},
        {&vmsEdt, 0x8400, "ESC O u ESC O w"},

        {&vmsEve, 0x3C00, "ESC O Q"},
        {&vmsEve, 0x4100, "ESC O q"},
        {&vmsEve, 0x5C00, "ESC O n"},
        {&vmsEve, 0x4700, "ESC O P"},
        {&vmsEve, 0x4900, "ESC O n"},
        {&vmsEve, 0x5100, "ESC O p"},
        {&vmsEve, 0x5200, "ESC O y"},
        {&vmsEve, 0x5300, "ESC O x"},
        {&vmsEve, 0x4A2D, "BS"},
        {&vmsEve, 0x4E2B, "ESC O S"},
        {&vmsEve, 0x7300, "ESC O M"},
        {&vmsEve, 0x7400, "ESC O m"},
        {&vmsEve, 0x7600, "ESC O l"},

        {&unixVi, 0x4000, "ESC O u"},
        {&unixVi, 0x5A00, "ESC O s"},
        {&unixVi, 0x4700, "1 G"},
        {&unixVi, 0x4F00, "G"},
        {&unixVi, 0x4900, "NAK"},
        {&unixVi, 0x5100, "EOT"},
        {&unixVi, 0x5200, "i"},
        {&unixVi, 0x5300, "x"},
        {&unixVi, 0x7300, "b"},
        {&unixVi, 0x7400, "w"},
        {&unixVi, 0x7500, "$"},
        {&unixVi, 0x7600, "L"},
        {&unixVi, 0x7700, "^"},
        {&unixVi, 0x8400, "H"},
        {&unixVi, 0x4A2D, "-"},
        {&unixVi, 0x4E2B, "CR"},

        {&unixEmacs, 0x3B00, "ESC [ M"},
        {&unixEmacs, 0x4400, "ESC [ V"},
        {&unixEmacs, 0x5400, "ESC [ Y"},
        {&unixEmacs, 0x5D00, "ESC [ h"},
        {&unixEmacs, 0x4700, "ESC [ H"},
        {&unixEmacs, 0x4800, "ESC [ A"},
        {&unixEmacs, 0x4B00, "ESC [ D"},
        {&unixEmacs, 0x4C00, "ESC [ E"},
        {&unixEmacs, 0x4D00, "ESC [ C"},
        {&unixEmacs, 0x5000, "ESC [ B"},
        {&unixEmacs, 0x5300, "ESC [ W"},
        {&unixEmacs, 0x4E2B, "+"},
        {&unixEmacs, 0x4A2D, "-"},
        {&unixEmacs, 0x7500, "ESC [ {"},
        {&unixEmacs, 0x7700, "ESC [ backquote"},
        {&unixEmacs, 0x5E00, "ESC [ k"},
        {&unixEmacs, 0x6500, "ESC [ r"},  // CTRL-F8 does not exit
        {&unixEmacs, 0x6700, "ESC [ t"},
        {&unixEmacs, 0x6800, "ESC [ w"},
        {&unixEmacs, 0x6C00, "ESC [ @"},
        {&unixEmacs, 0x6E00, "ESC [ \\"},
        {&unixEmacs, 0x7100, "ESC [ _"},

        {&vt52Alternate, 0x3B00, "ESC P"},
        {&vt52Alternate, 0x3D00, "ESC ? w"},
        {&vt52Alternate, 0x4300, "ESC ? p"},
        {&vt52Alternate, 0x5400, "ESC R"},
        {&vt52Alternate, 0x5B00, "ESC ? M"},
        {&vt52Alternate, 0x4700, "ESC P ESC ? u"},
        {&vt52Alternate, 0x4900, "ESC ? u ESC P ESC B"},
        {&vt52Alternate, 0x5100, "ESC ? t ESC P ESC B"},
        {&vt52Alternate, 0x5300, "ESC ? v"},
        {&vt52Alternate, 0x4A2D, "ESC R"},
        {&vt52Alternate, 0x4E2B, "ESC ? M"},
        {&vt52Alternate, 0x4C00, beeps},
        {&vt52Alternate, 0x7500, "ESC ? t ESC P ESC ? r"},
        {&vt52Alternate, 0x7700, "ESC ? u LF"},
    };
    return cases;
}

TEST(KeyStringTables, EachTableSendsItsStringsOrBeeps) {
    for (const KeyMode* setup :
         {&ansiNumeric, &vt52Numeric, &vmsEdt, &vmsEve, &unixVi, &unixEmacs, &vt52Alternate}) {
        SCOPED_TRACE(setup->name);
        KeyTerminal k(*setup);
        ASSERT_EQ(k.program().keyStrings().activeTable(), setup->table);
        for (const ChartCase& c : chartCases()) {
            if (c.setup != setup) continue;
            SCOPED_TRACE(testing::Message() << "key " << std::hex << c.key);
            const std::string sent = k.press(c.key);
            if (c.sends == beeps) {
                EXPECT_EQ(sent, "");
                EXPECT_TRUE(k.sounded(errorBeepHz));
            } else {
                EXPECT_EQ(sent, chart(c.sends));
                EXPECT_TRUE(k.silent());
            }
        }
    }
}

// A typed CR gets the LF of new-line mode; a CR from a table never does.
TEST(KeyStringTables, NewLineModeAddsLfOnlyToATypedCr) {
    KeyTerminal k(ansiNumeric, [](UserMemory& um) { um.newLineMode = 1; });
    EXPECT_EQ(k.press(0x1C0D), "\r\n");  // Enter
    EXPECT_EQ(k.press(0x4E2B), "\r");    // keypad plus
}

// Which keys each table leaves to their local commands: the reports only in ANSI numeric,
// the keypad toggle not in the VT52 tables, CTRL-F7's break everywhere but in Emacs.
TEST(KeyStringTables, LocalCommandsByTable) {
    {
        KeyTerminal k(ansiNumeric);
        EXPECT_EQ(k.press(0x1100), chart("ESC [ 0 n"));  // ALT-W
        k.press(0x6400);                                 // CTRL-F7
        EXPECT_EQ(k.terminal().rig().line().breakCount(), 1);
        k.press(0x2600);  // ALT-L: application keypad, VMS/EDT
        EXPECT_EQ(k.program().keyStrings().activeTable(), KeyStrings::VmsEdtKeys);
        EXPECT_EQ(k.press(0x3F00), chart("ESC O t"));
        for (const uint16_t report : {uint16_t{0x1100}, uint16_t{0x1500}, uint16_t{0x1600}}) {
            SCOPED_TRACE(report);
            EXPECT_EQ(k.press(report), "");
            EXPECT_TRUE(k.sounded(errorBeepHz));
        }
    }
    for (const KeyMode* setup : {&vt52Numeric, &vt52Alternate}) {
        SCOPED_TRACE(setup->name);
        KeyTerminal k(*setup);
        const bool keypad = k.program().modes().keypadApplication;
        EXPECT_EQ(k.press(0x2600), "");
        EXPECT_TRUE(k.sounded(errorBeepHz));
        EXPECT_EQ(k.program().modes().keypadApplication, keypad);
    }
    {
        KeyTerminal k(unixEmacs);
        EXPECT_EQ(k.press(0x6400), chart("ESC [ q"));
        EXPECT_EQ(k.terminal().rig().line().breakCount(), 0);
        // Keys without any command beep in every table.
        EXPECT_EQ(k.press(0x0100), "");  // Alt-Esc
        EXPECT_TRUE(k.sounded(errorBeepHz));
    }
}

TEST(KeyStringTables, SelectKeyTableFollowsTheModesAndSettings) {
    const struct {
        uint8_t ansiMode, operatingSystem, editorSupport;
        bool keypad;
        KeyStrings::Table table;
        uint8_t emulationMode;
    } cases[] = {
        {1, 1, 1, false, KeyStrings::AnsiKeys, 0},
        {2, 1, 0, false, KeyStrings::AnsiKeys, 0},  // ANSI.SYS uses the ANSI tables
        {2, 0, 1, true, KeyStrings::UnixEmacsKeys, 0},
        {1, 1, 0, true, KeyStrings::VmsEdtKeys, 0},
        {1, 1, 1, true, KeyStrings::VmsEveKeys, 0},
        {1, 0, 0, true, KeyStrings::UnixViKeys, 0},
        {0, 0, 1, false, KeyStrings::Vt52Keys, 2},
        {0, 1, 0, true, KeyStrings::Vt52AltKeys, 2},
    };
    Terminal t;
    Program& p = t.program();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.ansiMode) << int(c.operatingSystem)
                                        << int(c.editorSupport) << c.keypad);
        p.um.ansiMode = c.ansiMode;
        p.um.operatingSystem = c.operatingSystem;
        p.um.editorSupport = c.editorSupport;
        p.modes().keypadApplication = c.keypad;
        p.um.emulationMode = 2 - c.emulationMode;  // the other value, to see it set
        p.keyStrings().selectKeyTable();
        EXPECT_EQ(p.keyStrings().activeTable(), c.table);
        EXPECT_EQ(p.um.emulationMode, c.emulationMode);
    }
    // The graphics mode keeps its emulationMode.
    p.um.emulationMode = 1;
    p.keyStrings().selectKeyTable();
    EXPECT_EQ(p.um.emulationMode, 1);
}

TEST(CursorKeys, SequencesByModeAndTerminalType) {
    const struct {
        const char* name;
        uint8_t ansiMode, terminalType;
        const char* hostSends;
        const char* up;  // Down, Right and Left follow with B, C and D
    } cases[] = {
        {"VT102 normal", 1, 0, "", "ESC [ A"},
        {"VT102 ignores DECCKM alone", 1, 0, "\x1b[?1h", "ESC [ A"},
        {"VT102 with the application keypad", 1, 0, "\x1b=\x1b[?1h", "ESC O A"},
        {"VT102 DECKPNM ends it", 1, 0, "\x1b=\x1b[?1h\x1b>", "ESC [ A"},
        {"VT100 DECCKM alone", 1, 1, "\x1b[?1h", "ESC O A"},
        {"VT100 DECCKM reset", 1, 1, "\x1b[?1h\x1b[?1l", "ESC [ A"},
        {"ANSI.SYS", 2, 1, "\x1b[?1h", "ESC O A"},
        {"VT52", 0, 1, "", "ESC A"},
        {"VT52 alternate keypad", 0, 0, "\x1b=", "ESC A"},
        {"VT52 after DECANM reset in application mode", 1, 1, "\x1b[?1h\x1b[?2l", "ESC A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal t([&](UserMemory& um) {
            um.ansiMode = c.ansiMode;
            um.terminalType = c.terminalType;
        });
        t.send(c.hostSends);
        t.rig().takeSent();
        const std::string up = chart(c.up);
        const std::pair<uint16_t, char> keys[] = {
            {0x4800, 'A'}, {0x5000, 'B'}, {0x4D00, 'C'}, {0x4B00, 'D'}};
        for (const auto& [key, letter] : keys) {
            t.rig().key(key);
            t.run();
            EXPECT_EQ(t.rig().takeSent(), up.substr(0, up.size() - 1) + letter);
        }
    }
}

// DECCKM can be on while the keypad is numeric on a VT102 (set under the application keypad,
// then the keypad alone switched back by the keyboard's toggle); the key still sends ESC [.
TEST(CursorKeys, Vt102HonoursTheCursorModeOnlyWithTheApplicationKeypad) {
    Terminal t([](UserMemory& um) { um.terminalType = 0; });
    t.program().modes().cursorKeyApplication = true;
    t.rig().key(0x4800);
    t.run();
    EXPECT_EQ(t.rig().takeSent(), chart("ESC [ A"));
    t.program().modes().keypadApplication = true;
    t.rig().key(0x4800);
    t.run();
    EXPECT_EQ(t.rig().takeSent(), chart("ESC O A"));
}

// CSI 2 h locks the keyboard: characters, table strings and cursor keys click and send
// nothing, local commands still work; CSI 2 l unlocks it.
TEST(KeysWhileLocked, NothingIsSentButLocalCommandsWork) {
    KeyTerminal k(ansiNumeric);
    k.terminal().send("\x1b[2h");
    ASSERT_TRUE(k.program().modes().keyboardLocked);
    for (const uint16_t key : {uint16_t{0x1E61}, uint16_t{0x1C0D}, uint16_t{0x3B00},
                               uint16_t{0x4E2B}, uint16_t{0x4800}, uint16_t{0x5300}}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(k.press(key), "");
        EXPECT_TRUE(k.sounded(clickHz));
    }
    EXPECT_EQ(k.press(0x3F00), "");  // a refused key still beeps
    EXPECT_TRUE(k.sounded(errorBeepHz));
    k.press(0x1200);  // ALT-E
    EXPECT_EQ(k.program().um.localEcho, 1);
    k.terminal().send("\x1b[2l");
    EXPECT_EQ(k.press(0x3B00), chart("ESC O P"));
}

// The host's table numbers: 1 AnsiKeys, 2 Vt52Keys, 3 VmsEdtKeys, 4 UnixViKeys,
// 5 Vt52AltKeys, 6 VmsEveKeys, 7 UnixEmacsKeys. A redefinition shows only while its table is
// in force, and it may give a string to a key that was local or refused.
TEST(KeyRedefinition, ReplacesTheStringOfOneTableOnly) {
    const struct {
        uint8_t tableNumber;
        const KeyMode* inForce;
        const KeyMode* other;
        uint16_t key;
        const char* otherSends;
    } cases[] = {
        {1, &ansiNumeric, &vmsEdt, 0x3B00, "ESC O P"},
        {2, &vt52Numeric, &vt52Alternate, 0x3B00, "ESC P"},
        {3, &vmsEdt, &vmsEve, 0x4700, "ESC O P"},
        {4, &unixVi, &unixEmacs, 0x4F00, "ESC [ F"},
        {5, &vt52Alternate, &vt52Numeric, 0x5100, "LF"},
        {6, &vmsEve, &unixVi, 0x7300, "b"},
        {7, &unixEmacs, &vmsEve, 0x6800, nullptr},  // ALT-F1: a macro key elsewhere
    };
    static const char text[] = "ls\r";
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "table " << int(c.tableNumber));
        KeyTerminal in(*c.inForce);
        ASSERT_TRUE(in.program().keyStrings().redefine(c.tableNumber,
                                                       static_cast<uint8_t>(c.key >> 8), text));
        EXPECT_EQ(in.press(c.key), text);
        if (c.otherSends) {
            KeyTerminal other(*c.other);
            other.program().keyStrings().redefine(c.tableNumber, static_cast<uint8_t>(c.key >> 8),
                                                  text);
            EXPECT_EQ(other.press(c.key), chart(c.otherSends));
        }
    }
}

TEST(KeyRedefinition, LocalAndRefusedKeysTakeAStringAndProgramsKeepTheirOwnTables) {
    KeyTerminal a(ansiNumeric);
    KeyStrings& keys = a.program().keyStrings();
    ASSERT_TRUE(keys.redefine(1, 0x48, "up"));    // a cursor key
    ASSERT_TRUE(keys.redefine(1, 0x3F, "five"));  // F5, refused before
    ASSERT_TRUE(keys.redefine(1, 0x3B, ""));      // an empty string: the key sends nothing
    EXPECT_EQ(a.press(0x4800), "up");
    EXPECT_EQ(a.press(0x3F00), "five");
    EXPECT_EQ(a.press(0x3B00), "");
    EXPECT_TRUE(a.silent());
    // Out of range: nothing changes.
    EXPECT_FALSE(keys.redefine(0, 0x3B, "x"));
    EXPECT_FALSE(keys.redefine(8, 0x3B, "x"));
    EXPECT_FALSE(keys.redefine(1, 133, "x"));
    EXPECT_FALSE(keys.redefine(1, 0x3B, nullptr));
    EXPECT_EQ(a.press(0x3B00), "");
    // A second program starts from the built-in tables.
    KeyTerminal b(ansiNumeric);
    EXPECT_EQ(b.press(0x4800), chart("ESC [ A"));
    EXPECT_EQ(b.press(0x3F00), "");
    EXPECT_TRUE(b.sounded(errorBeepHz));
}

}  // namespace
}  // namespace orvex::test
