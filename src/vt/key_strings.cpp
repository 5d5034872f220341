/*
 * Seven tables map BIOS key codes to what a key does: act locally, beep, or send a string. They
 * are built once from a chart, and each KeyStrings object works on its own copy, which redefine()
 * edits. selectKeyTable() picks the table in force from the terminal modes and user settings. It
 * must be called again after any of these change, because activeKeyStrings() merely follows the
 * last choice. cursorKey() bypasses the tables and works out its sequence from the modes at the
 * moment of the key press.
 */
#include "vt/key_strings.h"

#include "core/tones.h"
#include "core/user_memory.h"
#include "serial/serial_driver.h"
#include "vt/terminal_modes.h"

namespace orvex {

namespace {

using Kind = KeyStringEntry::Kind;

// The text pointer of these two entries is null, so check the kind before reading the text.
constexpr KeyStringEntry local{Kind::none, nullptr};
constexpr KeyStringEntry beep{Kind::refused, nullptr};
// Keeps the pointer and copies nothing, so the characters must outlive every table that holds the
// entry.
constexpr KeyStringEntry s(const char* text) {
    return {Kind::string, text};
}

// The function, keypad and editing keys, one row per key, one column per table in the order
// AnsiKeys, Vt52Keys, VmsEdtKeys, VmsEveKeys, UnixViKeys, UnixEmacsKeys, Vt52AltKeys.
// (ESC is written \033 so that no following letter joins the escape.)
struct ChartRow {
    // Used unchecked as an index into a KeyStringTable, so it must not exceed KeyCode::last.
    uint8_t code;
    // The column number is the value of KeyStrings::Table. Reordering that enum means reordering
    // the columns of every row as well.
    KeyStringEntry entries[KeyStrings::tableCount];
};

// clang-format off
constexpr ChartRow Chart[] = {
    // F1..F10: the PF keys and the VT100 keypad in the application tables.
    {0x3B, {s("\033OP"), s("\033P"), s("\033OP"), s("\033OP"), s("\033OP"), s("\033[M"), s("\033P")}},
    {0x3C, {s("\033OQ"), s("\033Q"), s("\033OQ"), s("\033OQ"), s("\033OQ"), s("\033[N"), s("\033Q")}},
    {0x3D, {s("\033OR"), s("\033R"), s("\033Ow"), s("\033Ow"), s("\033Ow"), s("\033[O"), s("\033?w")}},
    {0x3E, {s("\033OS"), s("\033S"), s("\033Ox"), s("\033Ox"), s("\033Ox"), s("\033[P"), s("\033?x")}},
    {0x3F, {beep, beep, s("\033Ot"), s("\033Ot"), s("\033Ot"), s("\033[Q"), s("\033?t")}},
    {0x40, {beep, beep, s("\033Ou"), s("\033Ou"), s("\033Ou"), s("\033[R"), s("\033?u")}},
    {0x41, {beep, beep, s("\033Oq"), s("\033Oq"), s("\033Oq"), s("\033[S"), s("\033?q")}},
    {0x42, {beep, beep, s("\033Or"), s("\033Or"), s("\033Or"), s("\033[T"), s("\033?r")}},
    {0x43, {local, local, s("\033Op"), s("\033Op"), s("\033Op"), s("\033[U"), s("\033?p")}},
    {0x44, {beep, beep, s("\033Op"), s("\033Op"), s("\033Op"), s("\033[V"), s("\033?p")}},
    // Shift-F1..Shift-F10.
    {0x54, {beep, beep, s("\033OR"), s("\033OR"), s("\033OR"), s("\033[Y"), s("\033R")}},
    {0x55, {beep, beep, s("\033OS"), s("\033OS"), s("\033OS"), s("\033[Z"), s("\033S")}},
    {0x56, {beep, beep, s("\033Oy"), s("\033Oy"), s("\033Oy"), s("\033[a"), s("\033?y")}},
    {0x57, {beep, beep, s("\033Om"), s("\033Om"), s("\033Om"), s("\033[b"), s("\033?m")}},
    {0x58, {beep, beep, s("\033Ov"), s("\033Ov"), s("\033Ov"), s("\033[c"), s("\033?v")}},
    {0x59, {beep, beep, s("\033Ol"), s("\033Ol"), s("\033Ol"), s("\033[d"), s("\033?l")}},
    {0x5A, {beep, beep, s("\033Os"), s("\033Os"), s("\033Os"), s("\033[e"), s("\033?s")}},
    {0x5B, {beep, beep, s("\033OM"), s("\033OM"), s("\033OM"), s("\033[f"), s("\033?M")}},
    {0x5C, {beep, beep, s("\033On"), s("\033On"), s("\033On"), s("\033[g"), s("\033?n")}},
    {0x5D, {beep, beep, s("\033OM"), s("\033OM"), s("\033OM"), s("\033[h"), s("\033?M")}},
    // The keypad and editing keys.
    {0x47, {s("\b"), s("\b"), s("\033OP\033Ou"), s("\033OP"), s("1G"), s("\033[H"), s("\033P\033?u")}},
    {0x48, {local, local, local, local, local, s("\033[A"), local}},
    {0x49, {s("\x15"), s("\x15"), s("\033Ou\033Ox"), s("\033On"), s("\x15"), s("\033[I"), s("\033?u\033P\033B")}},
    {0x4A, {s("-"), s("-"), s("\033OS"), s("\b"), s("-"), s("-"), s("\033R")}},
    {0x4B, {local, local, local, local, local, s("\033[D"), local}},
    {0x4C, {beep, beep, beep, beep, beep, s("\033[E"), beep}},
    {0x4D, {local, local, local, local, local, s("\033[C"), local}},
    {0x4E, {s("\r"), s("\r"), s("\033OM"), s("\033OS"), s("\r"), s("+"), s("\033?M")}},
    {0x4F, {s("\x05"), s("\x05"), s("\033OP\033Ot"), s("\033Ow"), s("G"), s("\033[F"), s("\033P\033?t")}},
    {0x50, {local, local, local, local, local, s("\033[B"), local}},
    {0x51, {s("\n"), s("\n"), s("\033Ot\033Ox"), s("\033Op"), s("\x04"), s("\033[G"), s("\033?t\033P\033B")}},
    {0x52, {s("\x01"), s("\x01"), s("\033OP\033Op"), s("\033Oy"), s("i"), s("\033[L"), s("\033P\033?p")}},
    {0x53, {s("\x7f"), s("\x7f"), s("\033Ol"), s("\033Ox"), s("x"), s("\033[W"), s("\033?v")}},
    // The CTRL editing keys.
    {0x73, {beep, beep, s("\033Ou\033Or"), s("\033OM"), s("b"), s("\033[j"), s("\033?u\033?r")}},
    {0x74, {beep, beep, s("\033Ot\033Or"), s("\033Om"), s("w"), s("\033[i"), s("\033?t\033?r")}},
    {0x75, {beep, beep, s("\033Ot\033OP\033Or"), s("\033OR"), s("$"), s("\033[{"), s("\033?t\033P\033?r")}},
    {0x76, {beep, beep, s("\033Ot\033Ow"), s("\033Ol"), s("L"), s("\033[v"), s("\033?t\033?w")}},
    {0x77, {beep, beep, s("\033Ou\n"), s("\033OQ"), s("^"), s("\033[`"), s("\033?u\n")}},
    {0x84, {beep, beep, s("\033Ou\033Ow"), s("\033OS"), s("H"), s("\033[u"), s("\033?u\033?w")}},
};
// clang-format on

// UnixEmacsKeys alone sends CTRL-F1..CTRL-F10 (5Eh..67h) and ALT-F1..ALT-F10 (68h..71h).
constexpr const char* EmacsCtrlF[10] = {"\033[k", "\033[l", "\033[m", "\033[n", "\033[o",
                                        "\033[p", "\033[q", "\033[r", "\033[s", "\033[t"};
constexpr const char* EmacsAltF[10] = {"\033[w", "\033[x",  "\033[y", "\033[z", "\033[@",
                                       "\033[[", "\033[\\", "\033[]", "\033[^", "\033[_"};

// Both ends are included, and last must be a valid index because operator[] does not check it.
void fill(KeyStringTable& t, int first, int last, KeyStringEntry e) {
    for (int code = first; code <= last; ++code) t[static_cast<std::size_t>(code)] = e;
}

// Builds one table in layers: everything local, then the refused ranges, then the column of the
// chart, and last the extra keys of UnixEmacsKeys. A later layer replaces an entry whole, so a new
// range that overlaps a chart code has no effect if it is filled before the chart.
KeyStringTable buildTable(KeyStrings::Table which) {
    KeyStringTable t{};  // every entry local to begin with
    // Keys without a local command or a string.
    fill(t, 0x01, 0x02, beep);
    // Code 03h lies between the first two ranges and is left out on purpose of the fill, so it
    // stays local.
    fill(t, 0x04, 0x0E, beep);
    fill(t, 0x1A, 0x1D, beep);
    fill(t, 0x27, 0x2B, beep);
    fill(t, 0x33, 0x36, beep);
    fill(t, 0x38, 0x3A, beep);
    fill(t, 0x45, 0x46, beep);
    fill(t, 0x78, 0x82, beep);
    // The reports of ALT-W, ALT-Y and ALT-U answer only in ANSI mode with the numeric keypad;
    // the VT52 keypad has no application mode for ALT-L to toggle.
    if (which != KeyStrings::AnsiKeys) {
        t[0x11] = beep;
        t[0x15] = beep;
        t[0x16] = beep;
    }
    if (which == KeyStrings::Vt52Keys || which == KeyStrings::Vt52AltKeys) t[0x26] = beep;
    // Row 43h, for example, leaves the key local in AnsiKeys (column 0) but gives ESC O p in
    // VmsEdtKeys (column 2). Codes without a row keep what the steps above gave them.
    for (const ChartRow& row : Chart) t[row.code] = row.entries[which];
    // No range above covers 5Eh..71h, so in the other six tables these keys stay local rather than
    // refused.
    if (which == KeyStrings::UnixEmacsKeys) {
        for (int k = 0; k < 10; ++k) {
            // With k = 9 this is code 67h and ESC [ t; the line below then sets 71h to ESC [ _.
            t[static_cast<std::size_t>(0x5E + k)] = s(EmacsCtrlF[k]);
            t[static_cast<std::size_t>(0x68 + k)] = s(EmacsAltF[k]);
        }
    }
    return t;
}

// The master set is built on the first call and is const from then on, so redefinitions can't
// reach it.
const std::array<KeyStringTable, KeyStrings::tableCount>& builtInTables() {
    static const std::array<KeyStringTable, KeyStrings::tableCount> tables = [] {
        std::array<KeyStringTable, KeyStrings::tableCount> all{};
        for (int i = 0; i < KeyStrings::tableCount; ++i)
            all[static_cast<std::size_t>(i)] = buildTable(static_cast<KeyStrings::Table>(i));
        return all;
    }();
    return tables;
}

// The host numbers the tables in its own order.
constexpr KeyStrings::Table HostTableNumbers[] = {KeyStrings::AnsiKeys,     KeyStrings::Vt52Keys,
                                                  KeyStrings::VmsEdtKeys,   KeyStrings::UnixViKeys,
                                                  KeyStrings::Vt52AltKeys,  KeyStrings::VmsEveKeys,
                                                  KeyStrings::UnixEmacsKeys};

}  // namespace

// The tables are copied here, and AnsiKeys is in force until selectKeyTable() is first called.
KeyStrings::KeyStrings(UserMemory& um, TerminalModes& modes, Tones& tones, SerialDriver& serial)
    : um_(um), modes_(modes), tones_(tones), serial_(serial), tables_(builtInTables()) {}

// Reads the modes but never changes them, so callers set the new mode first and then call this.
// Repeating the call is harmless, and the table contents, with any redefinitions, stay as they
// are.
void KeyStrings::selectKeyTable() {
    UserMemory& um = um_;
    const bool application = modes_.keypadApplication;
    if (um.ansiMode == AnsiMode::vt52) {
        // The graphics mode keeps its own emulationMode; it returns through this call
        // afterwards.
        if (um.emulationMode != EmulationMode::graphics) um.emulationMode = EmulationMode::vt52;
        // This is done in graphics mode too, where just emulationMode is left alone.
        active_ = application ? Vt52AltKeys : Vt52Keys;
        return;
    }
    // Every ansiMode other than vt52 comes here, so ansiSys also gives EmulationMode::ansi.
    if (um.emulationMode != EmulationMode::graphics) um.emulationMode = EmulationMode::ansi;
    // With the numeric keypad, operatingSystem and editorSupport have no influence.
    if (!application) {
        active_ = AnsiKeys;
    } else if (um.operatingSystem == OperatingSystem::vmsEdtEve) {
        // One editorSupport value serves both systems: eveEmacs means EVE under VMS and Emacs
        // otherwise.
        active_ = um.editorSupport == EditorSupport::eveEmacs ? VmsEveKeys : VmsEdtKeys;
    } else {
        active_ = um.editorSupport == EditorSupport::eveEmacs ? UnixEmacsKeys : UnixViKeys;
    }
}

// The entry becomes a string whatever it was, so a local or refused key now sends text, and there
// is no way back to local through this call. If the table is the active one, the change shows at
// once through activeKeyStrings().
bool KeyStrings::redefine(uint8_t tableNumber, uint8_t code, const char* text) {
    // Table number 0 has to be refused here, since the lookup below subtracts 1.
    if (tableNumber < 1 || tableNumber > tableCount || code >= KeyStringTable{}.size() ||
        text == nullptr)
        return false;
    // The host's number is translated first: 4 reads index 3, UnixViKeys, while 5 gives
    // Vt52AltKeys, the last column of the chart.
    tables_[HostTableNumbers[tableNumber - 1]][code] = s(text);
    return true;
}

// An unknown code beeps even while the keyboard is locked, because the code is checked before the
// lock.
void KeyStrings::cursorKey(uint8_t code) {
    char letter;
    switch (code) {
        case 0x48:
            letter = 'A';
            break;
        case 0x50:
            letter = 'B';
            break;
        case 0x4D:
            letter = 'C';
            break;
        case 0x4B:
            letter = 'D';
            break;
        default:
            tones_.errorBeep();
            return;
    }
    TerminalModes& modes = modes_;
    // A locked keyboard sends nothing at all; the test stands before the first byte so that no
    // partial sequence goes out.
    if (modes.keyboardLocked) {
        tones_.click();
        return;
    }
    // On a VT102 the cursor-key mode takes effect only together with the keypad's
    // application mode; a VT100 honours it alone.
    const bool application = modes.cursorKeyApplication &&
                             (um_.terminalType == TerminalType::vt100 || modes.keypadApplication);
    SerialDriver& serial = serial_;
    serial.transmitByte(0x1B);
    // Up sends ESC [ A normally, ESC O A in application mode and ESC A in VT52 mode, where the
    // application setting is ignored. A VT102 with cursorKeyApplication set but a numeric keypad
    // still sends ESC [ A.
    if (um_.ansiMode != AnsiMode::vt52) serial.transmitByte(application ? 'O' : '[');
    serial.transmitByte(static_cast<uint8_t>(letter));
}

}  // namespace orvex
