/*
 * Turns the bytes a terminal sends into PC keystrokes. feed appends them to pending_, decodeAll
 * takes keys off its front, and next hands the results out of keys_ in order. The decoding
 * functions return how many bytes they used, with 0 meaning that the bytes may be the start of a
 * longer key. Such bytes wait until more arrive or the timeout passes; then a final pass decodes
 * them as they stand, which is how a lone Esc is told from an escape sequence. The caller has to
 * call expire once deadline is reached, or a waiting Esc stays in the buffer.
 */
#include "host/keys_decoder.h"

#include <cctype>
#include <string_view>
#include <vector>

#include "host/cp437.h"

namespace orvex::host {

using keys::KeyAction;
using keys::Modifiers;
using keys::Special;

namespace {

constexpr uint8_t kEsc = 0x1B;
// Longest escape sequence a key sends; anything longer is not a key.
constexpr std::size_t kMaxSequence = 32;

// xterm's modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl, 8 meta).
Modifiers modifiersFromParameter(int m) {
    Modifiers mods;
    if (m < 2) return mods;
    int bits = m - 1;
    mods.shift = (bits & 1) != 0;
    mods.alt = (bits & (2 | 8)) != 0;
    mods.ctrl = (bits & 4) != 0;
    return mods;
}

// Shared by the ESC [ and ESC O forms, which use the same final letters for these keys.
std::optional<Special> letterKey(uint8_t final) {
    switch (final) {
        case 'A':
            return Special::up;
        case 'B':
            return Special::down;
        case 'C':
            return Special::right;
        case 'D':
            return Special::left;
        case 'H':
            return Special::home;
        case 'F':
            return Special::end;
        case 'E':
            return Special::keypadCentre;
        case 'P':
            return Special::f1;
        case 'Q':
            return Special::f2;
        case 'R':
            return Special::f3;
        case 'S':
            return Special::f4;
        default:
            return std::nullopt;
    }
}

}  // namespace

// What a parser found. length counts from the ESC at the parser's start index, not from the front
// of pending_, so decodeEscape adds the byte of an Alt prefix itself.
struct KeyDecoder::Parsed {
    enum class Status : uint8_t { done, needMore, invalid };
    Status status = Status::invalid;
    std::size_t length = 0;
    std::optional<KeyAction> action;  // empty when done but the key gives nothing

    static Parsed needMore() { return {Status::needMore, 0, std::nullopt}; }
    static Parsed invalid() { return {Status::invalid, 0, std::nullopt}; }
    static Parsed done(std::size_t n, std::optional<KeyAction> a) { return {Status::done, n, a}; }
};

KeyDecoder::Flavour KeyDecoder::flavourForTerm(const char* term) {
    // A prefix is enough, so variants such as linux-16color match too; a null name counts as
    // xterm. The flavour matters to tildeKey alone.
    if (term != nullptr && std::string_view(term).starts_with("linux"))
        return Flavour::linuxConsole;
    return Flavour::xterm;
}

void KeyDecoder::feed(const uint8_t* bytes, std::size_t n, uint64_t nowMicros) {
    // Bytes that have waited too long are settled first, so an old Esc is not joined with a key
    // typed later.
    expire(nowMicros);
    pending_.append(reinterpret_cast<const char*>(bytes), n);
    decodeAll(false);
    // The wait is measured from the latest bytes, so a sequence that arrives in slow pieces gets
    // the full timeout after each piece.
    if (!pending_.empty()) pendingSince_ = nowMicros;
}

void KeyDecoder::expire(uint64_t nowMicros) {
    // The clock must not go back: the difference is unsigned, and a negative one would wrap to a
    // huge value and flush at once.
    if (!pending_.empty() && nowMicros - pendingSince_ >= kEscapeTimeoutMicros) flush();
}

// Leaves pending_ empty, since a final pass uses at least one byte at each step.
void KeyDecoder::flush() {
    decodeAll(true);
}

// Nothing while no bytes wait, so the caller may then sleep without a time limit.
std::optional<uint64_t> KeyDecoder::deadline() const {
    if (pending_.empty()) return std::nullopt;
    return pendingSince_ + kEscapeTimeoutMicros;
}

std::optional<KeyStroke> KeyDecoder::next() {
    if (keys_.empty()) return std::nullopt;
    KeyStroke k = keys_.front();
    keys_.pop_front();
    return k;
}

void KeyDecoder::decodeAll(bool final) {
    std::size_t used = 0;
    while (used < pending_.size()) {
        // decodeOne works on the front of pending_: drop what is done first.
        if (used > 0) {
            pending_.erase(0, used);
            used = 0;
        }
        std::size_t n = decodeOne(final);
        // What came before has already been erased, so pending_ now starts with the unfinished key
        // and the next feed continues it.
        if (n == 0) return;
        used = n;
    }
    pending_.erase(0, used);
}

void KeyDecoder::apply(const KeyAction& action) {
    // A lock key gives no keystroke, but it changes how the bytes after it are decoded, so actions
    // have to be applied in the order they arrive.
    if (action.type == KeyAction::Type::toggleLocks) {
        toggleLocks(action.locks);
    } else {
        keys_.push_back(KeyStroke{action.code});
    }
}

void KeyDecoder::emitChar(uint8_t c) {
    // The terminal has already applied Shift, so Caps Lock swaps the case instead of forcing
    // capitals: a becomes A, and A becomes a.
    if ((locks_ & shift::capsLock) != 0 && std::isalpha(c)) {
        c = static_cast<uint8_t>(std::islower(c) ? std::toupper(c) : std::tolower(c));
    }
    keys_.push_back(KeyStroke{keys::asciiKey(c)});
}

// pending_ must not be empty. Bytes below 0x80 are complete characters and never wait, apart from
// ESC.
std::size_t KeyDecoder::decodeOne(bool final) {
    auto b = static_cast<uint8_t>(pending_[0]);
    if (b == kEsc) return decodeEscape(final);
    if (b < 0x80) {
        emitChar(b);
        return 1;
    }
    return decodeUtf8(final);
}

std::size_t KeyDecoder::decodeEscape(bool final) {
    const std::size_t n = pending_.size();
    if (n == 1) {
        // More bytes may follow, so Esc is given out in the final pass and not before.
        if (!final) return 0;
        emitChar(kEsc);
        return 1;
    }
    auto c = static_cast<uint8_t>(pending_[1]);
    if (c == kEsc && n == 2 && !final) return 0;  // Esc, or rxvt's Alt before a sequence

    // ESC ESC [ ... is rxvt's Alt with a sequence key.
    bool altPrefix = c == kEsc && n >= 3 && (pending_[2] == '[' || pending_[2] == 'O');
    if (c == '[' || c == 'O' || altPrefix) {
        // With the prefix the sequence starts at the second ESC, at index 1, and the byte added to
        // the length below accounts for the first.
        Parsed p = parseSequence(altPrefix ? 1 : 0, final, altPrefix);
        if (p.status == Parsed::Status::needMore) return 0;
        if (p.status == Parsed::Status::done) {
            // A key the BIOS gives nothing for is swallowed, as on the PC.
            if (p.action) apply(*p.action);
            return p.length + (altPrefix ? 1 : 0);
        }
        // Not a key sequence. ESC [ or ESC O with nothing after it was Alt with that key.
        if (!altPrefix && n == 2) {
            // keys::altKey has to know both '[' and 'o', because its result is used without a
            // test.
            apply(KeyAction::stroke(*keys::altKey(static_cast<uint8_t>(std::tolower(c)))));
            return 2;
        }
        // Uses up the ESC alone; the bytes after it are decoded again as keys of their own.
        emitChar(kEsc);
        return 1;
    }
    // Terminals send Alt with a key as ESC and the character. The letter is lowered first, so Alt
    // gives the same code with Shift or Caps Lock.
    if (auto code = keys::altKey(static_cast<uint8_t>(std::tolower(c)))) {
        apply(KeyAction::stroke(*code));
        return 2;
    }
    emitChar(kEsc);
    return 1;
}

// start is the index of the ESC that opens the sequence. The parsers leave pending_ as it is;
// decodeEscape decides what is used up.
KeyDecoder::Parsed KeyDecoder::parseSequence(std::size_t start, bool final, bool alt) const {
    if (start + 1 >= pending_.size()) return final ? Parsed::invalid() : Parsed::needMore();
    return pending_[start + 1] == '[' ? parseCsi(start, final, alt) : parseSs3(start, final, alt);
}

// ESC [ 1 ; 5 C has its parameters at 2 to 4 and its final byte at 5, so the length is 6. The
// parameters are 1 and 5, and 5 means Ctrl: Ctrl with the right arrow.
KeyDecoder::Parsed KeyDecoder::parseCsi(std::size_t start, bool final, bool alt) const {
    const std::size_t n = pending_.size();
    std::size_t i = start + 2;
    auto more = [&] { return final ? Parsed::invalid() : Parsed::needMore(); };
    if (i >= n) return more();

    // Linux console F1..F5: ESC [ [ A .. ESC [ [ E.
    if (pending_[i] == '[') {
        if (i + 1 >= n) return more();
        char k = pending_[i + 1];
        if (k >= 'A' && k <= 'E') {
            // ESC [ [ C gives 'C' - 'A' = 2, so F3, with a length of 4. Special must list its
            // function keys in a row for this to hold.
            auto key = static_cast<Special>(static_cast<int>(Special::f1) + (k - 'A'));
            return Parsed::done(i + 2 - start, keys::specialKey(key, {false, alt, false}));
        }
        return Parsed::invalid();
    }

    std::size_t paramStart = i;
    while (i < n && pending_[i] >= 0x30 && pending_[i] <= 0x3F) ++i;
    std::size_t paramEnd = i;
    // rxvt's Shift final '$' is an intermediate byte elsewhere: after parameters it ends a key.
    bool rxvtShift = i < n && pending_[i] == '$' && paramEnd > paramStart;
    while (!rxvtShift && i < n && pending_[i] >= 0x20 && pending_[i] <= 0x2F) ++i;
    // Tested before asking for more, so a sequence that never ends cannot hold back the keys
    // behind it.
    if (i - start > kMaxSequence) return Parsed::invalid();
    if (i >= n) return more();
    auto finalByte = static_cast<uint8_t>(pending_[i]);
    // The '$' of rxvt lies below the range of final bytes and passes just because rxvtShift is
    // set.
    if ((finalByte < 0x40 || finalByte > 0x7E) && !rxvtShift) return Parsed::invalid();
    if (paramEnd != i) return Parsed::invalid();  // intermediates: not a key
    const std::size_t length = i + 1 - start;

    // Parameters: numbers separated by ';' (-1 where empty); private forms are not keys.
    std::vector<int> params;
    if (paramEnd > paramStart) {
        // -1 marks an empty field, which param replaces by its default, so ESC [ ; 5 C reads the
        // same as ESC [ 1 ; 5 C.
        int value = -1;
        for (std::size_t j = paramStart; j < paramEnd; ++j) {
            char ch = pending_[j];
            if (ch >= '0' && ch <= '9') {
                value = (value < 0 ? 0 : value) * 10 + (ch - '0');
                // The limit also keeps the int from overflowing on a long run of digits: the
                // largest value reached here is 99999.
                if (value > 9999) return Parsed::invalid();
            } else if (ch == ';') {
                params.push_back(value);
                value = -1;
            } else {
                return Parsed::invalid();
            }
        }
        params.push_back(value);
    }
    auto param = [&](std::size_t k, int dflt) {
        return k < params.size() && params[k] >= 0 ? params[k] : dflt;
    };

    switch (finalByte) {
        case '~':
        case '^':
        case '$':
        case '@': {
            // The number names the key and a second one gives its modifiers: 3 with 5 before '~'
            // is Ctrl-Del, which rxvt sends as 3 with '^'.
            if (params.empty() || params.size() > 2) return Parsed::invalid();
            Modifiers mods = modifiersFromParameter(param(1, 1));
            mods.alt = mods.alt || alt;
            // rxvt marks Ctrl and Shift by the final byte.
            if (finalByte == '^' || finalByte == '@') mods.ctrl = true;
            if (finalByte == '$' || finalByte == '@') mods.shift = true;
            auto action = tildeKey(param(0, 0), mods);
            if (!action) return Parsed::invalid();
            return Parsed::done(length, action);
        }
        case 'Z':
            return Parsed::done(length, KeyAction::stroke(0x0F00));
        case 'a':
        case 'b':
        case 'c':
        case 'd': {
            // rxvt's Shift-arrows: the PC gives the plain arrow.
            static constexpr Special kArrows[] = {Special::up, Special::down, Special::right,
                                                  Special::left};
            if (!params.empty()) return Parsed::invalid();
            return Parsed::done(length,
                                keys::specialKey(kArrows[finalByte - 'a'], {false, alt, false}));
        }
        default:
            break;
    }
    auto key = letterKey(finalByte);
    if (!key) return Parsed::invalid();
    Modifiers mods;
    // With a letter the first parameter is just a placeholder and has to be 1 or empty; ESC [ 2 A
    // is therefore not a key, while ESC [ 1 A is the plain arrow.
    if (params.size() == 2 && param(0, 1) == 1) {
        mods = modifiersFromParameter(param(1, 1));
    } else if (params.size() > 1 || (params.size() == 1 && param(0, 1) != 1)) {
        return Parsed::invalid();
    }
    // Alt may come from the parameter or from the doubled ESC, and either is enough.
    mods.alt = mods.alt || alt;
    return Parsed::done(length, keys::specialKey(*key, mods));
}

// ESC O 5 P has modifier 5 and its final byte at 3, so it is Ctrl-F1 with a length of 4. Without
// the digit the modifier stays 1, which means none.
KeyDecoder::Parsed KeyDecoder::parseSs3(std::size_t start, bool final, bool alt) const {
    const std::size_t n = pending_.size();
    std::size_t i = start + 2;
    // Old xterms put the modifier between O and the final byte: ESC O 5 P.
    int modifier = 1;
    if (i < n && pending_[i] >= '1' && pending_[i] <= '9') {
        modifier = pending_[i] - '0';
        ++i;
    }
    // ESC O alone ends here: it waits at first, and in the final pass it is invalid, which
    // decodeEscape turns into Alt-O.
    if (i >= n) return final ? Parsed::invalid() : Parsed::needMore();
    auto f = static_cast<uint8_t>(pending_[i]);
    const std::size_t length = i + 1 - start;
    Modifiers mods = modifiersFromParameter(modifier);
    mods.alt = mods.alt || alt;

    // 'E' is left out, so in this form it matches nothing below and is not a key.
    if (auto key = letterKey(f); key && f != 'E') {
        return Parsed::done(length, keys::specialKey(*key, mods));
    }
    // The keypad follows the lock state kept here, not the terminal's. The keypad codes below take
    // no account of mods.
    const bool numLock = (locks_ & shift::numLock) != 0;
    switch (f) {
        case 'a':
        case 'b':
        case 'c':
        case 'd': {
            // rxvt's Ctrl-arrows.
            static constexpr Special kArrows[] = {Special::up, Special::down, Special::right,
                                                  Special::left};
            return Parsed::done(length, keys::specialKey(kArrows[f - 'a'], {false, alt, true}));
        }
        case 'j':
            return Parsed::done(length, KeyAction::stroke(0x372A));
        case 'k':
        case 'l':
            return Parsed::done(length, KeyAction::stroke(0x4E2B));
        case 'm':
            return Parsed::done(length, KeyAction::stroke(0x4A2D));
        case 'o':
            return Parsed::done(length, KeyAction::stroke(0x352F));
        case 'M':
            return Parsed::done(length, KeyAction::stroke(0x1C0D));
        case 'X':
            return Parsed::done(length, KeyAction::stroke(0x0D3D));
        case 'n':
            return Parsed::done(
                length, numLock ? KeyAction::stroke(0x532E) : *keys::specialKey(Special::del, {}));
        default:
            break;
    }
    if (f >= 'p' && f <= 'y') {
        // Keypad 0..9: the digit under Num Lock, else the editing key printed on it.
        static constexpr uint8_t kPadScan[] = {0x52, 0x4F, 0x50, 0x51, 0x4B,
                                               0x4C, 0x4D, 0x47, 0x48, 0x49};
        // For 'w' the digit is 7 and the scan code 0x47, so the keystroke is 0x4737 under Num Lock
        // and 0x4700 without it. The table runs in order of digit, not of scan code.
        int digit = f - 'p';
        uint8_t scan = kPadScan[digit];
        uint8_t ch = numLock ? static_cast<uint8_t>('0' + digit) : 0;
        return Parsed::done(length, KeyAction::stroke(static_cast<uint16_t>(scan << 8 | ch)));
    }
    return Parsed::invalid();
}

std::optional<KeyAction> KeyDecoder::tildeKey(int number, Modifiers mods) const {
    auto special = [&](Special k) { return keys::specialKey(k, mods); };
    // The numbers skip 16 and 22, so the offset grows at each gap: 15 - 11 = 4 is F5, and 17 - 12
    // = 5 is F6.
    auto fkey = [&](int index) {
        return keys::specialKey(static_cast<Special>(static_cast<int>(Special::f1) + index), mods);
    };
    switch (number) {
        case 1:
        case 7:
            return special(Special::home);
        case 2:
            return special(Special::insert);
        case 3:
            return special(Special::del);
        case 4:
        case 8:
            return special(Special::end);
        case 5:
            return special(Special::pageUp);
        case 6:
            return special(Special::pageDown);
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            return fkey(number - 11);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
            return fkey(number - 12);
        case 23:
            return fkey(10);
        case 24:
            return fkey(11);
        default:
            break;
    }
    // F13..F20: shifted function keys, numbered from F1 on the Linux console, from F3 on rxvt.
    static constexpr int kShifted[] = {25, 26, 28, 29, 31, 32, 33, 34};
    for (int k = 0; k < 8; ++k) {
        if (kShifted[k] == number) {
            // Shift is added to the modifiers already read, so a Ctrl or Alt sent with the key is
            // kept.
            Modifiers shifted = mods;
            shifted.shift = true;
            // 25 is Shift-F1 on the Linux console and Shift-F3 elsewhere; the last entry, 34, is
            // Shift-F8 or Shift-F10, so the index stays within the function keys.
            int index = flavour_ == Flavour::linuxConsole ? k : k + 2;
            return keys::specialKey(static_cast<Special>(static_cast<int>(Special::f1) + index),
                                    shifted);
        }
    }
    return std::nullopt;
}

std::size_t KeyDecoder::decodeUtf8(bool final) {
    auto lead = static_cast<uint8_t>(pending_[0]);
    // The lead byte fixes the length. Continuation bytes and 0xC0, 0xC1 and 0xF5 upwards cannot
    // start a character and get 0.
    std::size_t len = lead >= 0xC2 && lead <= 0xDF   ? 2
                      : lead >= 0xE0 && lead <= 0xEF ? 3
                      : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                     : 0;
    auto raw = [&] {
        // Not UTF-8: the byte itself, as a character without a key.
        keys_.push_back(KeyStroke{lead});
        // Uses one byte even when some continuation bytes were good, so the next pass starts at
        // the byte after the lead.
        return std::size_t{1};
    };
    if (len == 0) return raw();
    // The mask keeps the lead's own bits. For C3 A9 that is 3, and 3 shifted by 6 with 0x29 added
    // gives 0xE9.
    char32_t cp = lead & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        // A character cut off between two reads waits for the rest; in the final pass its lead
        // goes out raw.
        if (k >= pending_.size()) return final ? raw() : 0;
        auto b = static_cast<uint8_t>(pending_[k]);
        if ((b & 0xC0) != 0x80) return raw();
        cp = (cp << 6) | (b & 0x3F);
    }
    // Printable ASCII goes through emitChar, so it gets its key's code and follows Caps Lock like
    // a typed character.
    if (auto code = unicodeToCp437(cp); code && *code >= 0x20 && *code < 0x7F) {
        emitChar(*code);  // a full-width or other form of an ASCII character
    } else if (code) {
        keys_.push_back(KeyStroke{*code});  // as typed with Alt on the numeric keypad
    } else {
        // A character the PC's set lacks still gives one keystroke, so it does not vanish without
        // a trace.
        emitChar('?');
    }
    return len;
}

}  // namespace orvex::host
