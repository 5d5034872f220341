/*
 * Turns the window's key events into a queue of BIOS keystrokes and keeps the shift state beside
 * it. feed() picks out the keys the window keeps and sends the rest to the handler for a press, a
 * release or text. A press either settles its keystroke itself, with skipText_ set so that the
 * text event after it is swallowed, or leaves the key to that text. A Right Alt combination waits
 * in heldBack_ until text replaces it or endOfBatch() queues it, so endOfBatch() must follow each
 * batch. Pasted text goes through keystrokesForText(), which touches none of this state.
 */
#include "host/window_keys.h"

#include <SDL_keycode.h>
#include <SDL_scancode.h>

#include <cctype>

#include "host/cp437.h"
#include "host/keys_table.h"

namespace orvex::host {

namespace {

using keys::Keypad;
using keys::Special;

// The digits 1 to 9 are mapped by their distance from KP_1, so Keypad::d1 to d9 must stay
// consecutive and in order.
std::optional<Keypad> keypadOf(int scancode) {
    switch (scancode) {
        case SDL_SCANCODE_KP_0:
            return Keypad::d0;
        case SDL_SCANCODE_KP_PERIOD:
            return Keypad::period;
        case SDL_SCANCODE_KP_PLUS:
            return Keypad::plus;
        case SDL_SCANCODE_KP_MINUS:
            return Keypad::minus;
        case SDL_SCANCODE_KP_MULTIPLY:
            return Keypad::star;
        case SDL_SCANCODE_KP_DIVIDE:
            return Keypad::slash;
        case SDL_SCANCODE_KP_ENTER:
            return Keypad::enter;
        default:
            break;
    }
    // SDL numbers the keypad's digits 1..9 in a row, then 0.
    if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_9)
        return static_cast<Keypad>(static_cast<int>(Keypad::d1) + scancode - SDL_SCANCODE_KP_1);
    return std::nullopt;
}

// F1 to F10 are mapped by their distance from F1, so the Special values must keep that order. F11
// and F12 give nothing here; press() deals with them before it asks.
std::optional<Special> specialOf(int scancode) {
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F10)
        return static_cast<Special>(static_cast<int>(Special::f1) + scancode - SDL_SCANCODE_F1);
    switch (scancode) {
        case SDL_SCANCODE_UP:
            return Special::up;
        case SDL_SCANCODE_DOWN:
            return Special::down;
        case SDL_SCANCODE_LEFT:
            return Special::left;
        case SDL_SCANCODE_RIGHT:
            return Special::right;
        case SDL_SCANCODE_HOME:
            return Special::home;
        case SDL_SCANCODE_END:
            return Special::end;
        case SDL_SCANCODE_PAGEUP:
            return Special::pageUp;
        case SDL_SCANCODE_PAGEDOWN:
            return Special::pageDown;
        case SDL_SCANCODE_INSERT:
            return Special::insert;
        case SDL_SCANCODE_DELETE:
            return Special::del;
        default:
            return std::nullopt;
    }
}

// The next code point of a UTF-8 string (U+FFFD for a malformed sequence).
char32_t nextCodePoint(const std::string& s, std::size_t& at) {
    // The caller must make sure that at is inside the string. At least this one byte is consumed
    // whatever follows, so the loops over a text come to an end.
    const auto lead = static_cast<uint8_t>(s[at++]);
    if (lead < 0x80) return lead;
    // A lead byte of 0x80 to 0xBF is a continuation byte out of place and gets length 0.
    const std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (len == 0) return 0xFFFD;
    char32_t cp = lead & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        // The byte that breaks a sequence is not consumed but read as the next lead: C3 41 gives
        // U+FFFD and then 'A'.
        if (at >= s.size() || (static_cast<uint8_t>(s[at]) & 0xC0) != 0x80) return 0xFFFD;
        // Each continuation byte adds six bits: C3 A4 starts as 3 and becomes 3 * 64 + 24h = E4h,
        // 'ä'.
        cp = (cp << 6) | (static_cast<uint8_t>(s[at++]) & 0x3F);
    }
    return cp;
}

// A character that is not a control character, as typed.
uint16_t characterKey(char32_t cp) {
    if (cp < 0x80) return keys::asciiKey(static_cast<uint8_t>(cp));
    const auto code = unicodeToCp437(cp);
    // A full-width or other form of an ASCII character is typed as that character.
    if (code && *code >= 0x20 && *code < 0x7F) return keys::asciiKey(*code);
    return code ? *code : keys::asciiKey('?');
}

}  // namespace

std::vector<uint16_t> keystrokesForText(const std::string& utf8) {
    std::vector<uint16_t> out;
    for (std::size_t at = 0; at < utf8.size();) {
        const char32_t cp = nextCodePoint(utf8, at);
        if (cp == '\r' || cp == '\n') {
            out.push_back(keys::asciiKey('\r'));
            // The LF of a CR LF pair is skipped, so the pair types one Enter and not two.
            if (cp == '\r' && at < utf8.size() && utf8[at] == '\n') ++at;
        } else if (cp == '\t') {
            out.push_back(keys::asciiKey('\t'));
        } else if (cp >= 0x20 && cp != 0x7F) {
            out.push_back(characterKey(cp));
        }
    }
    return out;
}

// Shift bits are set and cleared directly and are kept here. Ctrl and Alt have one bit for two
// keys, so it is worked out from both flags: letting go of one Ctrl while the other is down leaves
// it set.
void WindowKeys::updateHeld() {
    held_ = static_cast<uint8_t>(held_ & (shift::leftShift | shift::rightShift));
    if (leftCtrl_ || rightCtrl_) held_ |= shift::ctrl;
    if (leftAlt_ || rightAlt_) held_ |= shift::alt;
}

WindowKeys::Command WindowKeys::feed(const WindowKeyEvent& event) {
    switch (event.kind) {
        case WindowKeyEvent::Kind::press: {
            const bool shifted = (held_ & (shift::leftShift | shift::rightShift)) != 0;
            const bool ctrl = (held_ & shift::ctrl) != 0;
            const bool alt = (held_ & shift::alt) != 0;
            Command command = Command::none;
            if (event.scancode == SDL_SCANCODE_F11 && !shifted && !ctrl && !alt)
                command = Command::fullScreen;
            else if (event.scancode == SDL_SCANCODE_INSERT && shifted && !ctrl && !alt)
                command = Command::paste;
            else if (event.scancode == SDL_SCANCODE_F12 && alt)
                command = Command::picture;
            if (command != Command::none) {
                // An earlier Right Alt key still waiting is queued first, so the order of typing
                // holds; then any text of the window's own key is swallowed.
                endOfBatch();
                skipText_ = true;
                // A repeat is swallowed without a command, so holding F11 does not switch full
                // screen back and forth.
                return event.repeat ? Command::none : command;
            }
            press(event);
            break;
        }
        case WindowKeyEvent::Kind::release:
            release(event);
            break;
        case WindowKeyEvent::Kind::text:
            text(event.text);
            break;
    }
    return Command::none;
}

void WindowKeys::press(const WindowKeyEvent& event) {
    // A key held back for its text is settled before the next key counts.
    endOfBatch();
    // Assumed for every key until the typewriter keys at the end clear it, so each early return
    // below leaves the text swallowed.
    skipText_ = true;
    // A modifier or lock key held down repeats without a meaning of its own.
    const bool modifierOrLock =
        (event.scancode >= SDL_SCANCODE_LCTRL && event.scancode <= SDL_SCANCODE_RGUI) ||
        event.scancode == SDL_SCANCODE_CAPSLOCK || event.scancode == SDL_SCANCODE_NUMLOCKCLEAR ||
        (event.scancode == SDL_SCANCODE_SCROLLLOCK && !(held_ & shift::ctrl));
    // Without this a held Caps Lock would flip with each repeat. Scroll Lock with Ctrl is Break,
    // not a lock, and does repeat.
    if (event.repeat && modifierOrLock) return;
    switch (event.scancode) {
        case SDL_SCANCODE_LSHIFT:
            held_ |= shift::leftShift;
            return;
        case SDL_SCANCODE_RSHIFT:
            held_ |= shift::rightShift;
            return;
        case SDL_SCANCODE_LCTRL:
            leftCtrl_ = true;
            updateHeld();
            return;
        case SDL_SCANCODE_RCTRL:
            rightCtrl_ = true;
            updateHeld();
            return;
        case SDL_SCANCODE_LALT:
        case SDL_SCANCODE_RALT:
            // Only the first Alt starts a new code; pressing the second while the first is down
            // keeps the digits typed so far.
            if (!(held_ & shift::alt)) altCode_.reset();
            (event.scancode == SDL_SCANCODE_LALT ? leftAlt_ : rightAlt_) = true;
            updateHeld();
            return;
        case SDL_SCANCODE_CAPSLOCK:
            toggles_ ^= shift::capsLock;
            return;
        case SDL_SCANCODE_NUMLOCKCLEAR:
            toggles_ ^= shift::numLock;
            return;
        default:
            break;
    }
    const keys::Modifiers mods{(held_ & (shift::leftShift | shift::rightShift)) != 0,
                               (held_ & shift::alt) != 0, (held_ & shift::ctrl) != 0};
    // On the PC's first keyboards Break is Ctrl with Scroll Lock; later ones add Pause.
    if (event.scancode == SDL_SCANCODE_SCROLLLOCK || event.scancode == SDL_SCANCODE_PAUSE) {
        if (mods.ctrl)
            push(0x0000);
        else if (event.scancode == SDL_SCANCODE_SCROLLLOCK)
            toggles_ ^= shift::scrollLock;
        return;
    }
    if (event.scancode == SDL_SCANCODE_PRINTSCREEN) {
        if (mods.ctrl && !mods.alt) push(0x7200);
        return;
    }
    if (auto pad = keypadOf(event.scancode)) {
        // The digits must be the lowest Keypad values, with d0 equal to 0, because the value
        // itself is used as the digit below.
        const bool digit = *pad <= Keypad::d9;
        if (mods.alt && digit) {
            // The remainder is taken after each digit: 3, 0, 0 runs 3, 30, 300 % 256 = 44. No
            // keystroke is queued until Alt is let go.
            altCode_ = (altCode_.value_or(0) * 10 + static_cast<int>(*pad)) % 256;
            return;
        }
        const bool numLock = (toggles_ & shift::numLock) != 0;
        // Shift reverses Num Lock, so 0 means Ins when both are on or both are off; with Ctrl it
        // counts as Ins either way.
        if (*pad == Keypad::d0 && !mods.alt && (mods.ctrl || numLock == mods.shift))
            toggles_ ^= shift::insert;  // the key acts as Ins
        if (auto code = keys::keypadKey(*pad, mods, numLock)) push(*code);
        return;
    }
    if (event.scancode == SDL_SCANCODE_F11 || event.scancode == SDL_SCANCODE_F12) {
        push(keys::enhancedFunctionKey(event.scancode == SDL_SCANCODE_F12, mods));
        return;
    }
    if (auto special = specialOf(event.scancode)) {
        // Ins both flips its toggle and queues its keystroke, on repeats too. Shift-Ins without
        // Ctrl or Alt does neither, since feed() has already taken it as paste.
        if (*special == Special::insert) toggles_ ^= shift::insert;
        if (auto action = keys::specialKey(*special, mods)) push(action->code);
        return;
    }
    switch (event.scancode) {
        case SDL_SCANCODE_RETURN:
            // Alt wins over Ctrl here and in the keys below. The high byte is the scan code, 1Ch,
            // and the low byte the character: none with Alt, LF with Ctrl, otherwise CR.
            push(mods.alt ? 0x1C00 : mods.ctrl ? 0x1C0A : 0x1C0D);
            return;
        case SDL_SCANCODE_ESCAPE:
            push(mods.alt ? 0x0100 : 0x011B);
            return;
        case SDL_SCANCODE_TAB:
            push(mods.alt ? 0xA500 : mods.ctrl ? 0x9400 : mods.shift ? 0x0F00 : 0x0F09);
            return;
        case SDL_SCANCODE_BACKSPACE:
            push(mods.alt ? 0x0E00 : mods.ctrl ? 0x0E7F : 0x0E08);
            return;
        default:
            break;
    }
    // A typewriter key: its text decides, unless Ctrl or Alt is held with it.
    skipText_ = false;
    // Nothing is queued for a plain key; the text event that follows does that. Key codes outside
    // printable ASCII also go this way, even with Ctrl or Alt.
    if (event.keycode < 0x20 || event.keycode > 0x7E || !(mods.alt || mods.ctrl)) return;
    const auto c = static_cast<uint8_t>(std::tolower(event.keycode));
    if (mods.alt) {
        const auto code = keys::altKey(c);
        // Left Alt swallows the text even when the key has no Alt code, so ALT with such a key
        // does not type the bare character.
        if (leftAlt_) {
            skipText_ = true;
            if (code) push(*code);
        } else if (code) {
            // Right Alt alone is AltGr on many layouts: its text, if any comes, wins.
            heldBack_ = *code;
        }
        return;
    }
    // Reached with Ctrl alone, since Alt has returned above. A key without a Ctrl code types
    // nothing.
    skipText_ = true;
    if (auto code = keys::ctrlKey(c)) push(*code);
}

void WindowKeys::release(const WindowKeyEvent& event) {
    switch (event.scancode) {
        case SDL_SCANCODE_LSHIFT:
            held_ &= static_cast<uint8_t>(~shift::leftShift);
            return;
        case SDL_SCANCODE_RSHIFT:
            held_ &= static_cast<uint8_t>(~shift::rightShift);
            return;
        case SDL_SCANCODE_LCTRL:
            leftCtrl_ = false;
            break;
        case SDL_SCANCODE_RCTRL:
            rightCtrl_ = false;
            break;
        case SDL_SCANCODE_LALT:
            leftAlt_ = false;
            break;
        case SDL_SCANCODE_RALT:
            rightAlt_ = false;
            break;
        default:
            return;
    }
    // Only Ctrl and Alt releases come this far. The character typed by its code is due when
    // neither Alt is down any more: 1, 3, 2 gives 0084h.
    updateHeld();
    if (!(held_ & shift::alt) && altCode_) {
        // The code typed with Alt on the keypad, as the BIOS gives it (scan code 0); 0
        // gives nothing.
        if (*altCode_ != 0) push(static_cast<uint16_t>(*altCode_));
        altCode_.reset();
    }
}

void WindowKeys::text(const std::string& utf8) {
    // Clearing the flag limits it to one text event for each key press.
    if (skipText_) {
        skipText_ = false;
        return;
    }
    // Text did come for the Right Alt key, so its Alt code is dropped and the layout's character
    // is typed instead.
    heldBack_.reset();
    // Shift and Caps Lock cancel each other: with both on, letters are lower case.
    const bool upper = ((held_ & (shift::leftShift | shift::rightShift)) != 0) !=
                       ((toggles_ & shift::capsLock) != 0);
    for (std::size_t at = 0; at < utf8.size();) {
        const char32_t cp = nextCodePoint(utf8, at);
        if (cp < 0x20 || cp == 0x7F) continue;
        // The range is tested first because isalpha is defined only for unsigned char values and
        // EOF. ASCII letters take their case from the state kept here, not from the text; 'ä'
        // keeps the case it came in.
        if (cp < 0x80 && std::isalpha(static_cast<int>(cp))) {
            const auto c = static_cast<int>(cp);
            push(keys::asciiKey(static_cast<uint8_t>(upper ? std::toupper(c) : std::tolower(c))));
        } else {
            push(characterKey(cp));
        }
    }
}

// Calling this with nothing waiting does no harm; press() and feed() also call it so that a
// waiting key comes before the next one.
void WindowKeys::endOfBatch() {
    if (heldBack_) push(*heldBack_);
    heldBack_.reset();
}

// An unfinished Alt code and a waiting key are dropped without a keystroke. The lock toggles and
// the keystrokes already queued stay.
void WindowKeys::releaseAll() {
    held_ = 0;
    leftCtrl_ = rightCtrl_ = leftAlt_ = rightAlt_ = false;
    altCode_.reset();
    heldBack_.reset();
}

std::optional<KeyStroke> WindowKeys::next() {
    if (keys_.empty()) return std::nullopt;
    const KeyStroke k = keys_.front();
    keys_.pop_front();
    return k;
}

}  // namespace orvex::host
