// Turns the bytes a terminal sends for its keys into PC keystrokes.
//
// A pure object: bytes and the time they arrived go in, BIOS keystrokes (scan << 8 | char)
// come out, and the lock keys toggle its own shift state. No I/O, so any terminal's byte
// stream can be replayed into it.
//
// What the terminal sends and what the PC gets:
//   printable ASCII     the character with its key's scan code ('a' 1E61h)
//   control characters  Ctrl-letter (Ctrl-A 1E01h); CR is Enter 1C0Dh, LF is Ctrl-Enter
//                       1C0Ah, 08h is CTRL-H 2308h (so Ctrl-Backspace, which most terminals
//                       send as 08h, reads as CTRL-H), 7Fh is Backspace 0E08h, NUL is CTRL-2
//                       0300h, Tab 0F09h
//   ESC alone           Esc 011Bh once nothing follows within 50 ms
//   ESC + key           Alt with that key: ALT-C 2E00h, ALT-1 7800h, ALT-= 8300h
//   xterm, rxvt and Linux console sequences
//                       F1..F10 with Shift, Ctrl, Alt; arrows, Home, End, PgUp, PgDn, Ins,
//                       Del, with Ctrl and Alt; Shift-Tab 0F00h; the keypad in application
//                       mode (+ 4E2Bh, - 4A2Dh, * 372Ah, / 352Fh, Enter 1C0Dh, digits)
//   UTF-8 characters    the code page 437 character with scan code 0, '?' when it has none
// A sequence the decoder does not know is passed on as its characters (Esc, then the rest as
// typed), never dropped, and an unfinished one never holds the keyboard for more than 50 ms.
//
// Keys a terminal cannot send, and what stands in for them:
//   F12        toggles Scroll Lock
//   Shift-F12  toggles Num Lock
//   Ctrl-F12   toggles Caps Lock
//   F11        Ctrl-Break
//   Shift-F11  CTRL-PrtSc
// Caps Lock on swaps the case of letters, as the BIOS does. Num Lock on turns the keypad's
// editing keys into digits where the terminal tells the keypad apart (application keypad
// mode: ESC O p .. ESC O y); elsewhere the terminal's own Num Lock decides what it sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "host/keys_table.h"
#include "pc/host.h"

namespace orvex::host {

class KeyDecoder {
  public:
    // How the terminal numbers its shifted function keys (CSI 25~ .. CSI 34~): the Linux
    // console sends them for Shift-F1..F8, rxvt for Shift-F3..F10.
    enum class Flavour : uint8_t { xterm, linuxConsole };

    static constexpr uint64_t kEscapeTimeoutMicros = 50'000;

    explicit KeyDecoder(Flavour flavour = Flavour::xterm) : flavour_(flavour) {}
    // The flavour of a terminal by its $TERM (nullptr: unknown, taken as xterm-like).
    static Flavour flavourForTerm(const char* term);

    // Bytes that arrived at nowMicros. A prefix left waiting from an earlier call that is
    // older than the time-out is settled first, so a late byte never joins it.
    void feed(const uint8_t* bytes, std::size_t n, uint64_t nowMicros);
    // Settles a waiting prefix (a lone ESC, an unfinished sequence) once the time-out passed.
    void expire(uint64_t nowMicros);
    // Settles a waiting prefix now.
    void flush();
    // When expire() would settle the waiting prefix; nullopt when nothing waits.
    std::optional<uint64_t> deadline() const;

    std::optional<KeyStroke> next();
    bool hasKeys() const { return !keys_.empty(); }

    // Lock bits of the shift state (shift::scrollLock, numLock, capsLock).
    uint8_t lockState() const { return locks_; }
    void toggleLocks(uint8_t bits) { locks_ = static_cast<uint8_t>(locks_ ^ bits); }

  private:
    struct Parsed;

    // Decodes the key at the start of pending_; returns the bytes used, 0 when it needs more.
    std::size_t decodeOne(bool final);
    std::size_t decodeEscape(bool final);
    std::size_t decodeUtf8(bool final);
    // The CSI or SS3 sequence whose ESC is at start; alt: an Alt prefix came before it.
    Parsed parseSequence(std::size_t start, bool final, bool alt) const;
    Parsed parseCsi(std::size_t start, bool final, bool alt) const;
    Parsed parseSs3(std::size_t start, bool final, bool alt) const;
    std::optional<keys::KeyAction> tildeKey(int number, keys::Modifiers mods) const;
    void apply(const keys::KeyAction& action);
    void emitChar(uint8_t c);
    void decodeAll(bool final);

    Flavour flavour_;
    std::string pending_;
    uint64_t pendingSince_ = 0;
    std::deque<KeyStroke> keys_;
    uint8_t locks_ = 0;
};

}  // namespace orvex::host
