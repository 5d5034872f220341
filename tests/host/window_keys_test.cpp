/*
 * Feeds SDL key events to WindowKeys and compares what comes out with 16-bit BIOS key codes, the
 * scan code in the high byte and the character in the low one. The helpers build lists of events
 * from presses, releases and texts, and run feeds such a list, closes the batch and drains the
 * queue. WindowKeys carries held modifiers and locks from one event to the next, so the tables
 * take a new object for each case, while the lock test passes a single object through its steps.
 * The last test covers keystrokesForText, which needs no such object.
 */
#include "host/window_keys.h"

#include <SDL_keycode.h>
#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include <vector>

namespace orvex::host {
namespace {

using Kind = WindowKeyEvent::Kind;

// The event is a first press, not a repeat, and carries no text; a test that wants a repeat sets
// that member afterwards.
WindowKeyEvent press(SDL_Scancode s, SDL_Keycode k = SDLK_UNKNOWN) {
    return {Kind::press, s, k, false, {}};
}
// The key code stays unknown, so a key has to be let go by its scan code alone.
WindowKeyEvent release(SDL_Scancode s) {
    return {Kind::release, s, SDLK_UNKNOWN, false, {}};
}
// A text event names no key. In "a" the 1Eh of 1E61h can come only from the press before it.
WindowKeyEvent text(const char* t) {
    return {Kind::text, 0, 0, false, t};
}
// A key pressed and let go, with the text the layout gives it (nullptr: none).
std::vector<WindowKeyEvent> tap(SDL_Scancode s, SDL_Keycode k, const char* t = nullptr) {
    std::vector<WindowKeyEvent> out{press(s, k)};
    // The text goes between press and release, the order in which SDL reports a key that types
    // something.
    if (t != nullptr) out.push_back(text(t));
    out.push_back(release(s));
    return out;
}
// Keys held around a tap.
std::vector<WindowKeyEvent> with(std::vector<SDL_Scancode> held, std::vector<WindowKeyEvent> e) {
    std::vector<WindowKeyEvent> out;
    for (auto s : held) out.push_back(press(s));
    out.insert(out.end(), e.begin(), e.end());
    // The held keys are let go in the order they were pressed, not in reverse, so the first one
    // held is also the first one up.
    for (auto s : held) out.push_back(release(s));
    return out;
}

std::vector<uint16_t> run(WindowKeys& keys, const std::vector<WindowKeyEvent>& events) {
    // The command that feed returns is dropped here, so a test of the window's own keys has to
    // call feed itself.
    for (const auto& e : events) keys.feed(e);
    // The batch has to be closed after the last event and before the queue is drained.
    keys.endOfBatch();
    std::vector<uint16_t> codes;
    while (auto k = keys.next()) codes.push_back(k->code);
    return codes;
}

// With Alt the low byte is 0, as in 2E00h for ALT-C, and with Ctrl a letter gives its control
// character, as in 1E01h for Ctrl-A.
TEST(WindowKeys, EveryKindOfKeyAsTheBiosGivesIt) {
    using S = std::vector<SDL_Scancode>;
    const SDL_Scancode shiftL = SDL_SCANCODE_LSHIFT, ctrl = SDL_SCANCODE_LCTRL,
                       alt = SDL_SCANCODE_LALT;
    const struct {
        const char* what;
        std::vector<WindowKeyEvent> events;
        // An empty list means that the events type nothing.
        std::vector<uint16_t> codes;
    } cases[] = {
        {"a", tap(SDL_SCANCODE_A, 'a', "a"), {0x1E61}},
        {"Shift-a", with(S{shiftL}, tap(SDL_SCANCODE_A, 'a', "A")), {0x1E41}},
        {"Ctrl-A", with(S{ctrl}, tap(SDL_SCANCODE_A, 'a')), {0x1E01}},
        {"ALT-C", with(S{alt}, tap(SDL_SCANCODE_C, 'c', "c")), {0x2E00}},
        {"ALT-1", with(S{alt}, tap(SDL_SCANCODE_1, '1')), {0x7800}},
        {"ALT-=", with(S{alt}, tap(SDL_SCANCODE_EQUALS, '=')), {0x8300}},
        {"Ctrl-2", with(S{ctrl}, tap(SDL_SCANCODE_2, '2')), {0x0300}},
        {"Ctrl-[", with(S{ctrl}, tap(SDL_SCANCODE_LEFTBRACKET, '[')), {0x1A1B}},
        {"main +", with(S{shiftL}, tap(SDL_SCANCODE_EQUALS, '=', "+")), {0x0D2B}},
        {"keypad +", tap(SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, "+"), {0x4E2B}},
        {"keypad -", tap(SDL_SCANCODE_KP_MINUS, SDLK_KP_MINUS, "-"), {0x4A2D}},
        {"keypad *", tap(SDL_SCANCODE_KP_MULTIPLY, SDLK_KP_MULTIPLY, "*"), {0x372A}},
        {"keypad /", tap(SDL_SCANCODE_KP_DIVIDE, SDLK_KP_DIVIDE, "/"), {0x352F}},
        {"keypad Enter", tap(SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER), {0x1C0D}},
        {"keypad 7 without Num Lock", tap(SDL_SCANCODE_KP_7, SDLK_KP_7), {0x4700}},
        {"keypad 5 without Num Lock", tap(SDL_SCANCODE_KP_5, SDLK_KP_5), {0x4C00}},
        {"Ctrl keypad 9", with(S{ctrl}, tap(SDL_SCANCODE_KP_9, SDLK_KP_9)), {0x8400}},
        {"Shift keypad 3 (a digit without Num Lock)",
         with(S{shiftL}, tap(SDL_SCANCODE_KP_3, SDLK_KP_3)),
         {0x5133}},
        {"Enter", tap(SDL_SCANCODE_RETURN, SDLK_RETURN), {0x1C0D}},
        {"Ctrl-Enter", with(S{ctrl}, tap(SDL_SCANCODE_RETURN, SDLK_RETURN)), {0x1C0A}},
        {"ALT-Enter", with(S{alt}, tap(SDL_SCANCODE_RETURN, SDLK_RETURN)), {0x1C00}},
        {"Esc", tap(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE), {0x011B}},
        {"Backspace", tap(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE), {0x0E08}},
        {"Shift-Tab", with(S{shiftL}, tap(SDL_SCANCODE_TAB, SDLK_TAB)), {0x0F00}},
        {"F1", tap(SDL_SCANCODE_F1, SDLK_F1), {0x3B00}},
        {"Shift-F1", with(S{shiftL}, tap(SDL_SCANCODE_F1, SDLK_F1)), {0x5400}},
        {"CTRL-F8", with(S{ctrl}, tap(SDL_SCANCODE_F8, SDLK_F8)), {0x6500}},
        {"ALT-F10", with(S{alt}, tap(SDL_SCANCODE_F10, SDLK_F10)), {0x7100}},
        {"F12", tap(SDL_SCANCODE_F12, SDLK_F12), {0x8600}},
        {"Ctrl-F11", with(S{ctrl}, tap(SDL_SCANCODE_F11, SDLK_F11)), {0x8900}},
        {"Ctrl-Left", with(S{ctrl}, tap(SDL_SCANCODE_LEFT, SDLK_LEFT)), {0x7300}},
        {"ALT-PgDn", with(S{alt}, tap(SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN)), {0xA100}},
        {"Del", tap(SDL_SCANCODE_DELETE, SDLK_DELETE), {0x5300}},
        {"Ctrl-Break (Pause)", with(S{ctrl}, tap(SDL_SCANCODE_PAUSE, SDLK_PAUSE)), {0x0000}},
        {"Ctrl-Break (Scroll Lock)",
         with(S{ctrl}, tap(SDL_SCANCODE_SCROLLLOCK, SDLK_SCROLLLOCK)),
         {0x0000}},
        {"CTRL-PrtSc", with(S{ctrl}, tap(SDL_SCANCODE_PRINTSCREEN, SDLK_PRINTSCREEN)), {0x7200}},
        {"ALT 1 3 0 on the keypad",
         with(S{alt},
              [] {
                  std::vector<WindowKeyEvent> e;
                  // Alt is held around the three taps, so the digits build one decimal number: 1,
                  // 13, 130. That is 82h, and it arrives with scan code 0.
                  for (auto s : {SDL_SCANCODE_KP_1, SDL_SCANCODE_KP_3, SDL_SCANCODE_KP_0}) {
                      auto t = tap(s, SDLK_UNKNOWN);
                      e.insert(e.end(), t.begin(), t.end());
                  }
                  return e;
              }()),
         {0x0082}},
        {"ALT 3 2 1 wraps at 256",
         with(S{alt},
              [] {
                  std::vector<WindowKeyEvent> e;
                  // The number keeps its low byte only: 321 - 256 = 65, which is 41h.
                  for (auto s : {SDL_SCANCODE_KP_3, SDL_SCANCODE_KP_2, SDL_SCANCODE_KP_1}) {
                      auto t = tap(s, SDLK_UNKNOWN);
                      e.insert(e.end(), t.begin(), t.end());
                  }
                  return e;
              }()),
         {0x0041}},
        {"a layout's ä", tap(SDL_SCANCODE_APOSTROPHE, 0xE4, "ä"), {0x0084}},
        {"a layout's é", tap(SDL_SCANCODE_2, '2', "é"), {0x0082}},
        {"a character code page 437 lacks", tap(SDL_SCANCODE_A, 'a', "€"), {0x353F}},
        {"AltGr's @ (Right Alt with text)",
         with(S{SDL_SCANCODE_RALT}, tap(SDL_SCANCODE_Q, 'q', "@")),
         {0x0340}},
        {"Right Alt without text is Alt",
         with(S{SDL_SCANCODE_RALT}, tap(SDL_SCANCODE_X, 'x')),
         {0x2D00}},
        {"the text of a key typed with Ctrl is not typed twice",
         with(S{ctrl}, tap(SDL_SCANCODE_C, 'c', "c")),
         {0x2E03}},
        {"the modifiers alone type nothing", with(S{shiftL, ctrl, alt}, {}), {}},
    };
    for (const auto& c : cases) {
        // A new object for each case keeps a lock or Insert set by one case out of the next.
        WindowKeys keys;
        EXPECT_EQ(run(keys, c.events), c.codes) << c.what;
        EXPECT_EQ(keys.shiftState(), 0) << c.what << ": a modifier stays held";
    }
}

// The steps share one object and build on each other: each expected shift state includes the locks
// left on by the steps before it, so moving a step changes what follows.
TEST(WindowKeys, LocksAndInsertToggleTheShiftStateAndChangeTheKeys) {
    WindowKeys keys;
    // A lock key changes the shift state but puts no code in the queue.
    EXPECT_EQ(run(keys, tap(SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK)), std::vector<uint16_t>{});
    EXPECT_EQ(keys.shiftState(), shift::capsLock);
    // Caps Lock makes letters capitals, and Shift small again; other keys keep their shift.
    EXPECT_EQ(run(keys, tap(SDL_SCANCODE_A, 'a', "a")), std::vector<uint16_t>{0x1E41});
    // The texts are what a layout gives without Caps Lock, "a" alone and "A" with Shift, yet 41h
    // and 61h are expected. The case of a letter therefore follows the lock kept by WindowKeys and
    // not the text alone.
    EXPECT_EQ(run(keys, with({SDL_SCANCODE_RSHIFT}, tap(SDL_SCANCODE_A, 'a', "A"))),
              std::vector<uint16_t>{0x1E61});
    EXPECT_EQ(run(keys, tap(SDL_SCANCODE_1, '1', "1")), std::vector<uint16_t>{0x0231});

    run(keys, tap(SDL_SCANCODE_NUMLOCKCLEAR, SDLK_NUMLOCKCLEAR));
    EXPECT_EQ(keys.shiftState(), shift::capsLock | shift::numLock);
    // The scan code 47h is the same as without Num Lock; the lock adds the character, 37h for "7".
    EXPECT_EQ(run(keys, tap(SDL_SCANCODE_KP_7, SDLK_KP_7, "7")), std::vector<uint16_t>{0x4737});
    EXPECT_EQ(run(keys, tap(SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, ".")),
              std::vector<uint16_t>{0x532E});
    // Shift under Num Lock gives the editing key.
    EXPECT_EQ(run(keys, with({SDL_SCANCODE_LSHIFT}, tap(SDL_SCANCODE_KP_8, SDLK_KP_8))),
              std::vector<uint16_t>{0x4800});

    run(keys, tap(SDL_SCANCODE_SCROLLLOCK, SDLK_SCROLLLOCK));
    EXPECT_EQ(keys.shiftState(), shift::capsLock | shift::numLock | shift::scrollLock);
    // A lock key held down repeats without toggling again.
    WindowKeyEvent repeat = press(SDL_SCANCODE_SCROLLLOCK, SDLK_SCROLLLOCK);
    // press leaves this member false, so it is set by hand.
    repeat.repeat = true;
    run(keys, {press(SDL_SCANCODE_SCROLLLOCK, SDLK_SCROLLLOCK), repeat, repeat,
               release(SDL_SCANCODE_SCROLLLOCK)});
    EXPECT_EQ(keys.shiftState(), shift::capsLock | shift::numLock);

    // Insert does two things at once, unlike the locks: it types 5200h and toggles its bit in the
    // shift state.
    EXPECT_EQ(run(keys, tap(SDL_SCANCODE_INSERT, SDLK_INSERT)), std::vector<uint16_t>{0x5200});
    EXPECT_EQ(keys.shiftState(), shift::capsLock | shift::numLock | shift::insert);

    // Held modifiers show while held: each Shift apart.
    keys.feed(press(SDL_SCANCODE_LSHIFT));
    // The right Ctrl shows as the common ctrl bit. The state is read straight after feed, without
    // closing the batch.
    keys.feed(press(SDL_SCANCODE_RCTRL));
    EXPECT_EQ(keys.shiftState(),
              shift::capsLock | shift::numLock | shift::insert | shift::leftShift | shift::ctrl);
    keys.feed(press(SDL_SCANCODE_RSHIFT));
    keys.feed(press(SDL_SCANCODE_LALT));
    // Letting go of the left Shift clears its own bit and leaves that of the right one, which is
    // still down.
    keys.feed(release(SDL_SCANCODE_LSHIFT));
    EXPECT_EQ(keys.shiftState(), shift::capsLock | shift::numLock | shift::insert |
                                     shift::rightShift | shift::ctrl | shift::alt);
    // Losing the keyboard lets go of them, never of the locks.
    keys.releaseAll();
    EXPECT_EQ(keys.shiftState(), shift::capsLock | shift::numLock | shift::insert);
}

TEST(WindowKeys, TheWindowsOwnKeysReachNotThePc) {
    const struct {
        const char* what;
        // These keys are pressed before the main key and let go after it.
        std::vector<SDL_Scancode> held;
        SDL_Scancode key;
        WindowKeys::Command command;
    } cases[] = {
        {"F11", {}, SDL_SCANCODE_F11, WindowKeys::Command::fullScreen},
        {"Shift-Ins", {SDL_SCANCODE_LSHIFT}, SDL_SCANCODE_INSERT, WindowKeys::Command::paste},
        {"ALT-F12", {SDL_SCANCODE_LALT}, SDL_SCANCODE_F12, WindowKeys::Command::picture},
    };
    for (const auto& c : cases) {
        WindowKeys keys;
        for (auto s : c.held) keys.feed(press(s));
        // The command comes back from feed on the press itself, before the key is let go.
        EXPECT_EQ(keys.feed(press(c.key)), c.command) << c.what;
        keys.feed(release(c.key));
        for (auto s : c.held) keys.feed(release(s));
        keys.endOfBatch();
        // Neither the presses nor the releases may leave a code for the PC.
        EXPECT_FALSE(keys.next()) << c.what;
        EXPECT_EQ(keys.shiftState(), 0) << c.what << ": Insert is not toggled by a paste";
    }
}

// A line end becomes one Enter, 1C0Dh, whether it is CR LF, LF or CR, so the second case has three
// of them. A character of code page 437 without a key of its own gets scan code 0, as 0081h for
// "ü". One the page lacks becomes "?", 353Fh, and the control character 01h is dropped.
TEST(WindowKeys, PastedTextBecomesTheKeysThatTypeIt) {
    const struct {
        const char* text;
        std::vector<uint16_t> codes;
    } cases[] = {
        {"aB1", {0x1E61, 0x3042, 0x0231}},
        {"a\r\nb\nc\rd", {0x1E61, 0x1C0D, 0x3062, 0x1C0D, 0x2E63, 0x1C0D, 0x2064}},
        {"x\ty", {0x2D78, 0x0F09, 0x1579}},
        {"Grüße ─┼", {0x2247, 0x1372, 0x0081, 0x00E1, 0x1265, 0x3920, 0x00C4, 0x00C5}},
        {"€\x01", {0x353F}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(keystrokesForText(c.text), c.codes) << c.text;
}

}  // namespace
}  // namespace orvex::host
