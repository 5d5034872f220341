/*
 * Checks that key names resolve to the right actions, first against a fixed table of codes, then
 * against the decoder. In the second check, terminal bytes pass through a fresh decoder and the
 * resulting code must equal the one looked up by name, so the two mappings can't drift apart
 * unnoticed.
 */
#include "host/keys_table.h"

#include <gtest/gtest.h>

#include <string>

#include "host/keys_decoder.h"

namespace orvex::host::keys {
namespace {

TEST(KeyNames, NameTheKeysTheProgramActsOn) {
    struct Case {
        const char* name;
        uint16_t code;
    };
    // The low byte holds the character, if there is one: "a" is 0x1E61 and "S-a" 0x1E41, while
    // "A-C" has 0x00 there. Modifier prefixes match in either case.
    const Case cases[] = {
        {"F1", 0x3B00},        {"S-F1", 0x5400},    {"c-f8", 0x6500},   {"A-F10", 0x7100},
        {"F11", 0x0000},       {"S-F11", 0x7200},   {"Up", 0x4800},     {"C-Left", 0x7300},
        {"C-PgUp", 0x8400},    {"C-PgDn", 0x7600},  {"C-Home", 0x7700}, {"C-End", 0x7500},
        {"Enter", 0x1C0D},     {"C-Enter", 0x1C0A}, {"Esc", 0x011B},    {"S-Tab", 0x0F00},
        {"Backspace", 0x0E08}, {"A-C", 0x2E00},     {"a-c", 0x2E00},    {"C-A", 0x1E01},
        {"C-H", 0x2308},       {"A-=", 0x8300},     {"A-1", 0x7800},    {"A-0", 0x8100},
        {"C-2", 0x0300},       {"KP+", 0x4E2B},     {"KP-", 0x4A2D},    {"KP*", 0x372A},
        {"C-PrtSc", 0x7200},   {"Break", 0x0000},   {"a", 0x1E61},      {"S-a", 0x1E41},
        {"0x6500", 0x6500},    {"6500h", 0x6500},
    };
    for (const Case& c : cases) {
        auto action = keyForName(c.name);
        // F11 and Break expect a stroke of code 0, which is still a value; only an unknown name
        // gives an empty result.
        ASSERT_TRUE(action.has_value()) << c.name;
        EXPECT_EQ(*action, KeyAction::stroke(c.code)) << c.name;
    }
    EXPECT_EQ(keyForName("NumLock"), KeyAction::toggle(shift::numLock));
    EXPECT_EQ(keyForName("S-F12"), KeyAction::toggle(shift::numLock));
    for (const char* bad : {"F13", "Hyper-A", "C-%", "0x12345", "", "A-KP5"}) {
        EXPECT_FALSE(keyForName(bad).has_value()) << bad;
    }
}

TEST(KeyNames, AgreeWithWhatTheDecoderMakesOfTheTerminal) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // In the escape sequences the number after the semicolon is one more than the modifier bits
    // (Shift 1, Alt 2, Ctrl 4), so 5 means Ctrl.
    const Case cases[] = {
        {"C-F1", "\x1b[1;5P"},    {"A-F5", "\x1b[15;3~"}, {"S-F10", "\x1b[21;2~"},
        {"C-Right", "\x1b[1;5C"}, {"A-Up", "\x1b[1;3A"},  {"Del", "\x1b[3~"},
        {"A-X", "\x1bx"},         {"C-Enter", "\n"},      {"Backspace", "\x7f"},
    };
    for (const Case& c : cases) {
        KeyDecoder d;
        d.feed(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), 0);
        d.flush();
        auto k = d.next();
        ASSERT_TRUE(k.has_value()) << c.name;
        // An unknown name compares unequal here and fails without being dereferenced.
        EXPECT_EQ(KeyAction::stroke(k->code), keyForName(c.name)) << c.name;
    }
}

}  // namespace
}  // namespace orvex::host::keys
