/*
 * Maps special keys, characters and script names to BIOS keystrokes or lock toggles, from constant
 * tables and with no changing state. Special keys are found by enum value in kSpecials; characters
 * take their scan code from kScan, with switches for those that break the general rule. The keypad
 * borrows its editing codes from the special keys. Name lookup sits on top: it tries a hex code,
 * then a list of whole names, then strips modifier prefixes and hands the rest to the same
 * functions.
 */
#include "host/keys_table.h"

#include <array>
#include <cctype>
#include <string>

namespace orvex::host::keys {

namespace {

// Marks a combination without a keystroke. Zero cannot serve, because 0000h is a real entry: the
// Ctrl-Break stroke in the F11 row.
constexpr uint16_t kNone = 0xFFFF;

// Rows stand in the order of Special, since specialKey indexes by the enum value and keyForName
// casts the row number back to it. A row left out would leave a zero-filled one at the end, read
// as keystroke 0000h and not as kNone.
struct SpecialRow {
    std::string_view name;
    uint16_t plain, shifted, ctrl, alt;
};

// Extended codes of the BIOS (character 00h). Shift with an editing key gives the plain code.
// clang-format off
constexpr std::array<SpecialRow, static_cast<std::size_t>(Special::count)> kSpecials = {{
    {"F1",   0x3B00, 0x5400, 0x5E00, 0x6800},
    {"F2",   0x3C00, 0x5500, 0x5F00, 0x6900},
    {"F3",   0x3D00, 0x5600, 0x6000, 0x6A00},
    {"F4",   0x3E00, 0x5700, 0x6100, 0x6B00},
    {"F5",   0x3F00, 0x5800, 0x6200, 0x6C00},
    {"F6",   0x4000, 0x5900, 0x6300, 0x6D00},
    {"F7",   0x4100, 0x5A00, 0x6400, 0x6E00},
    {"F8",   0x4200, 0x5B00, 0x6500, 0x6F00},
    {"F9",   0x4300, 0x5C00, 0x6600, 0x7000},
    {"F10",  0x4400, 0x5D00, 0x6700, 0x7100},
    {"F11",  0x0000, 0x7200, 0x8900, 0x8B00},  // stands in for Ctrl-Break and CTRL-PrtSc
    {"F12",  kNone,  kNone,  kNone,  0x8C00},  // lock keys: see specialKey
    {"Up",   0x4800, 0x4800, 0x8D00, 0x9800},
    {"Down", 0x5000, 0x5000, 0x9100, 0xA000},
    {"Left", 0x4B00, 0x4B00, 0x7300, 0x9B00},
    {"Right",0x4D00, 0x4D00, 0x7400, 0x9D00},
    {"Home", 0x4700, 0x4700, 0x7700, 0x9700},
    {"End",  0x4F00, 0x4F00, 0x7500, 0x9F00},
    {"PgUp", 0x4900, 0x4900, 0x8400, 0x9900},
    {"PgDn", 0x5100, 0x5100, 0x7600, 0xA100},
    {"Ins",  0x5200, 0x5200, 0x9200, 0xA200},
    {"Del",  0x5300, 0x5300, 0x9300, 0xA300},
    {"KP5",  0x4C00, 0x4C00, 0x8F00, kNone},
}};

// Scan codes of the US keyboard for 20h..7Fh; shifted and unshifted characters of one key
// share it.
constexpr std::array<uint8_t, 96> kScan = {
    // SP    !     "     #     $     %     &     '     (     )     *     +     ,     -     .     /
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,
    // 0     1     2     3     4     5     6     7     8     9     :     ;     <     =     >     ?
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,
    // @     A     B     C     D     E     F     G     H     I     J     K     L     M     N     O
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    // P     Q     R     S     T     U     V     W     X     Y     Z     [     \     ]     ^     _
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,
    // `     a     b     c     d     e     f     g     h     i     j     k     l     m     n     o
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    // p     q     r     s     t     u     v     w     x     y     z     {     |     }     ~     DEL
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29, 0x0E,
};
// clang-format on

constexpr uint16_t make(uint8_t scan, uint8_t ch) {
    return static_cast<uint16_t>(scan << 8 | ch);
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return lower(a) == lower(b);
}

// Reads 0x6500 or 6500h, in either case of letters. The prefix or suffix is required, as a bare F1
// is also two hex digits and must stay a key name.
std::optional<uint16_t> parseHexCode(std::string_view s) {
    std::string t = lower(s);
    if (t.size() > 2 && t.compare(0, 2, "0x") == 0) {
        t = t.substr(2);
    } else if (t.size() > 1 && t.back() == 'h') {
        t.pop_back();
    } else {
        return std::nullopt;
    }
    // Four digits are the most that fit 16 bits, so the loop below cannot overflow.
    if (t.empty() || t.size() > 4) return std::nullopt;
    uint16_t v = 0;
    for (char c : t) {
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                                                            : -1;
        // This also rejects names that merely end in h: A-h loses its h and the hyphen left behind
        // fails, so keyForName goes on to read it as Alt with H.
        if (d < 0) return std::nullopt;
        v = static_cast<uint16_t>(v * 16 + d);
    }
    return v;
}

}  // namespace

std::optional<KeyAction> specialKey(Special key, Modifiers mods) {
    // The lock keys answer before the table is read, because they toggle a bit instead of giving a
    // stroke. Ctrl-Shift-F12 toggles Caps Lock, as Ctrl is tested first; Alt-F12 goes on to its
    // row and gives 8C00h.
    if (key == Special::f12 && !mods.alt) {
        if (mods.ctrl) return KeyAction::toggle(shift::capsLock);
        if (mods.shift) return KeyAction::toggle(shift::numLock);
        return KeyAction::toggle(shift::scrollLock);
    }
    const SpecialRow& row = kSpecials[static_cast<std::size_t>(key)];
    // One column is picked and modifiers are never combined: Ctrl-Shift-F1 gives 5E00h, as Ctrl-F1
    // does.
    uint16_t code = mods.alt     ? row.alt
                    : mods.ctrl  ? row.ctrl
                    : mods.shift ? row.shifted
                                 : row.plain;
    if (code == kNone) return std::nullopt;
    return KeyAction::stroke(code);
}

// Ctrl-letters 01h to 1Ah take the scan code of their letter: 03h becomes 'c', entry 43h, giving
// 2Eh. 00h, 1Bh to 1Fh and everything from 80h up give 0.
uint8_t scanOf(uint8_t c) {
    if (c >= 0x20 && c <= 0x7F) return kScan[c - 0x20];
    if (c >= 0x01 && c <= 0x1A) return kScan['a' + c - 1 - 0x20];
    return 0;
}

// The cases come first because the general rule at the end would give some bytes another
// keystroke: Tab, as Ctrl-I, would be 1709h instead of 0F09h, and 7Fh would be 0E7Fh.
uint16_t asciiKey(uint8_t c) {
    switch (c) {
        case 0x00:
            return 0x0300;  // Ctrl-2 (and Ctrl-@, Ctrl-Space on a terminal)
        case 0x08:
            return 0x2308;  // Ctrl-H; the Backspace key sends 7Fh
        case 0x09:
            return 0x0F09;
        case 0x0A:
            return 0x1C0A;  // Ctrl-Enter
        case 0x0D:
            return 0x1C0D;
        case 0x1B:
            return 0x011B;
        case 0x1C:
            return 0x2B1C;  // Ctrl-backslash
        case 0x1D:
            return 0x1B1D;  // Ctrl-]
        case 0x1E:
            return 0x071E;  // Ctrl-6
        case 0x1F:
            return 0x0C1F;  // Ctrl-minus
        case 0x7F:
            return 0x0E08;  // Backspace
        default:
            break;
    }
    if (c >= 0x80) return c;  // no key of its own: as typed on the numeric keypad with Alt
    return make(scanOf(c), c);
}

std::optional<uint16_t> altKey(uint8_t c) {
    if (std::isalpha(c)) return make(scanOf(c), 0);
    // The codes for 1 to 9 run on without gaps from 78h: 1 gives 7800h, 9 gives 8000h. The 0 key
    // follows at 81h.
    if (c >= '1' && c <= '9') return make(static_cast<uint8_t>(0x78 + c - '1'), 0);
    switch (c) {
        case '0':
            return 0x8100;
        case '-':
            return 0x8200;
        case '=':
            return 0x8300;
        case '[':
            return 0x1A00;
        case ']':
            return 0x1B00;
        case ';':
            return 0x2700;
        case '\'':
            return 0x2800;
        case '`':
            return 0x2900;
        case '\\':
            return 0x2B00;
        case ',':
            return 0x3300;
        case '.':
            return 0x3400;
        case '/':
            return 0x3500;
        case ' ':
            return 0x3920;
        case 0x7F:
            return 0x0E00;  // Alt-Backspace
        case 0x0D:
            return 0x1C00;  // Alt-Enter
        case 0x09:
            return 0xA500;  // Alt-Tab
        default:
            return std::nullopt;
    }
}

std::optional<uint16_t> ctrlKey(uint8_t c) {
    // The letter becomes its control code, so C is 03h and gives 2E03h. Ctrl-I, Ctrl-J and Ctrl-M
    // thus give the strokes of Tab, Ctrl-Enter and Enter, as those bytes do from a terminal.
    if (std::isalpha(c)) return asciiKey(static_cast<uint8_t>(std::tolower(c) - 'a' + 1));
    switch (c) {
        case '2':
        case '@':
            return 0x0300;
        case '6':
        case '^':
            return 0x071E;
        case '-':
        case '_':
            return 0x0C1F;
        // Not the same as asciiKey(1Bh), which is the Esc key: here the scan code is that of the
        // bracket key.
        case '[':
            return 0x1A1B;
        case ']':
            return 0x1B1D;
        case '\\':
            return 0x2B1C;
        default:
            return std::nullopt;
    }
}

std::optional<uint16_t> keypadKey(Keypad key, Modifiers mods, bool numLock) {
    // The editing key printed on each digit key, 0 to 9.
    static constexpr Special kOnDigit[] = {
        Special::insert,       Special::end,   Special::down, Special::pageDown, Special::left,
        Special::keypadCentre, Special::right, Special::home, Special::up,       Special::pageUp};
    const auto index = static_cast<std::size_t>(key);
    // Digits and the period come first in the enum, so this one comparison picks them out, and for
    // a digit index is its own value.
    if (key <= Keypad::period) {
        if (mods.alt) return std::nullopt;
        const Special editing = key == Keypad::period ? Special::del : kOnDigit[index];
        // Exactly one of Num Lock and Shift must be on for a character; Ctrl always selects the
        // editing key. Under Num Lock, 7 keeps the scan code of Home and gives 4737h; with Shift
        // too it gives 4700h.
        if (!mods.ctrl && numLock != mods.shift) {
            const uint8_t ch = key == Keypad::period ? '.' : static_cast<uint8_t>('0' + index);
            const uint16_t plain = kSpecials[static_cast<std::size_t>(editing)].plain;
            return static_cast<uint16_t>((plain & 0xFF00) | ch);
        }
        // Only Ctrl still matters here: Ctrl with 7 gives 7700h. No editing key is a lock key, so
        // the action is a stroke and its code is valid.
        auto action = specialKey(editing, {false, false, mods.ctrl});
        if (!action) return std::nullopt;
        return action->code;
    }
    switch (key) {
        case Keypad::plus:
            return mods.alt ? 0x4E00 : mods.ctrl ? 0x9000 : 0x4E2B;
        case Keypad::minus:
            return mods.alt ? 0x4A00 : mods.ctrl ? 0x8E00 : 0x4A2D;
        case Keypad::star:
            return mods.alt ? 0x3700 : mods.ctrl ? 0x9600 : 0x372A;
        case Keypad::slash:
            return mods.alt ? 0xA400 : mods.ctrl ? 0x9500 : 0x352F;
        case Keypad::enter:
            return mods.alt ? 0xA600 : mods.ctrl ? 0x1C0A : 0x1C0D;
        default:
            return std::nullopt;
    }
}

uint16_t enhancedFunctionKey(bool f12, Modifiers mods) {
    // The modifiers are 0200h apart and F12 sits 0100h above F11, so Shift-F12 is 8700h + 0100h =
    // 8800h.
    const uint16_t base = mods.alt ? 0x8B00 : mods.ctrl ? 0x8900 : mods.shift ? 0x8700 : 0x8500;
    return static_cast<uint16_t>(base + (f12 ? 0x0100 : 0));
}

std::optional<KeyAction> keyForName(std::string_view name) {
    if (auto code = parseHexCode(name)) return KeyAction::stroke(*code);

    struct Named {
        std::string_view name;
        KeyAction action;
    };
    static const Named kNamed[] = {
        {"Enter", KeyAction::stroke(0x1C0D)},
        {"C-Enter", KeyAction::stroke(0x1C0A)},
        {"A-Enter", KeyAction::stroke(0x1C00)},
        {"Esc", KeyAction::stroke(0x011B)},
        {"Tab", KeyAction::stroke(0x0F09)},
        {"S-Tab", KeyAction::stroke(0x0F00)},
        {"Backspace", KeyAction::stroke(0x0E08)},
        {"BS", KeyAction::stroke(0x0E08)},
        {"C-Backspace", KeyAction::stroke(0x0E7F)},
        {"A-Backspace", KeyAction::stroke(0x0E00)},
        {"Space", KeyAction::stroke(0x3920)},
        {"KP+", KeyAction::stroke(0x4E2B)},
        {"KP-", KeyAction::stroke(0x4A2D)},
        {"KP*", KeyAction::stroke(0x372A)},
        {"KP/", KeyAction::stroke(0x352F)},
        {"KPEnter", KeyAction::stroke(0x1C0D)},
        {"C-PrtSc", KeyAction::stroke(0x7200)},
        {"Break", KeyAction::stroke(0x0000)},
        {"C-Break", KeyAction::stroke(0x0000)},
        {"ScrollLock", KeyAction::toggle(shift::scrollLock)},
        {"NumLock", KeyAction::toggle(shift::numLock)},
        {"CapsLock", KeyAction::toggle(shift::capsLock)},
    };
    // Whole names go before the prefixes, since Enter, PrtSc and the like cannot be looked up as
    // base names below. A modifier works with them only where the list spells it out: S-Enter
    // gives nullopt.
    for (const Named& n : kNamed) {
        if (equalsIgnoringCase(n.name, name)) return n.action;
    }

    // A prefix S-, C- or A- (in any order, any combination) before a base name.
    Modifiers mods;
    std::string_view base = name;
    // More than two characters are required so that a prefix always leaves something: A-- becomes
    // Alt with the minus key.
    while (base.size() > 2 && base[1] == '-') {
        char m = static_cast<char>(std::toupper(static_cast<unsigned char>(base[0])));
        if (m == 'S') {
            mods.shift = true;
        } else if (m == 'C') {
            mods.ctrl = true;
        } else if (m == 'A') {
            mods.alt = true;
        } else {
            break;
        }
        base.remove_prefix(2);
    }
    for (std::size_t i = 0; i < kSpecials.size(); ++i) {
        if (equalsIgnoringCase(kSpecials[i].name, base)) {
            return specialKey(static_cast<Special>(i), mods);
        }
    }
    if (base.size() == 1) {
        auto c = static_cast<uint8_t>(base[0]);
        if (c < 0x21 || c > 0x7E) return std::nullopt;
        if (mods.alt) {
            auto code = altKey(static_cast<uint8_t>(std::tolower(c)));
            if (code) return KeyAction::stroke(*code);
            return std::nullopt;
        }
        if (mods.ctrl) {
            if (auto code = ctrlKey(c)) return KeyAction::stroke(*code);
            return std::nullopt;
        }
        // Shift alters letters alone: S-a gives 1E41h. A symbol is named by its own character, so
        // ! gives 0221h.
        if (mods.shift && std::isalpha(c)) c = static_cast<uint8_t>(std::toupper(c));
        return KeyAction::stroke(asciiKey(c));
    }
    return std::nullopt;
}

}  // namespace orvex::host::keys
