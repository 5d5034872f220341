/*
 * Checks how KeyDecoder turns terminal bytes into 16-bit key codes. Bytes go in through feed()
 * with a time in microseconds. Finished keys come out through next(), and an unfinished sequence
 * waits until more bytes, expire() or flush() settle it. One shared table of byte strings and
 * codes drives both the whole-string test and the split test, so a new row is tried at every cut
 * as well. The remaining tests cover the time-out, the lock state, the Linux console flavour and
 * overlong input.
 */
#include "host/keys_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex::host {
namespace {

// The first gap that counts as too late: bytes kLater - 1 apart still join into one sequence,
// bytes kLater apart do not.
constexpr uint64_t kLater = KeyDecoder::kEscapeTimeoutMicros;

// Takes the keys out of the decoder as it reads them, so a second call returns only what was
// decoded since.
std::vector<uint16_t> drain(KeyDecoder& d) {
    std::vector<uint16_t> out;
    while (auto k = d.next()) out.push_back(k->code);
    return out;
}

// The flush() settles a trailing lone Esc or a cut-off sequence at once, without waiting for the
// time-out. The caller's decoder keeps its lock state from one call to the next, which the lock
// tests rely on.
std::vector<uint16_t> decode(const std::string& bytes, KeyDecoder& d) {
    d.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0);
    d.flush();
    return drain(d);
}

std::vector<uint16_t> decode(const std::string& bytes) {
    KeyDecoder d;
    return decode(bytes, d);
}

// A code holds the scan code in its high byte and the character in its low byte: 'a' is 0x1E61,
// scan code 0x1E and character 0x61. Keys without a character have a low byte of 0, as F1 with
// 0x3B00.
struct Case {
    const char* what;
    std::string bytes;
    std::vector<uint16_t> codes;
};

// Literals are split after \x1b where a hex digit follows, because "\x1bc" would be read as one
// escape. The NUL row gives its length, since a string built from the bare literal would be empty.
const std::vector<Case>& cases() {
    static const std::vector<Case> kCases = {
        // Typewriter keys with their scan codes.
        {"letters", "aZ", {0x1E61, 0x2C5A}},
        {"digits and punctuation",
         "1!-+=/ ",
         {0x0231, 0x0221, 0x0C2D, 0x0D2B, 0x0D3D, 0x352F, 0x3920}},
        {"control letters", "\x01\x03\x1a", {0x1E01, 0x2E03, 0x2C1A}},
        {"Enter and Ctrl-Enter", "\r\n", {0x1C0D, 0x1C0A}},
        {"Backspace and CTRL-H", std::string("\x7f\x08"), {0x0E08, 0x2308}},
        {"Tab and Shift-Tab", "\t\x1b[Z", {0x0F09, 0x0F00}},
        {"CTRL-2 from NUL", std::string("\0", 1), {0x0300}},
        {"Ctrl-backslash, Ctrl-], Ctrl-6, Ctrl-minus",
         "\x1c\x1d\x1e\x1f",
         {0x2B1C, 0x1B1D, 0x071E, 0x0C1F}},
        {"lone Esc", "\x1b", {0x011B}},
        // Alt combinations from an ESC prefix.
        {"ALT-C and ALT-shift-C",
         "\x1b"
         "c"
         "\x1b"
         "C",
         {0x2E00, 0x2E00}},
        {"ALT-digits",
         "\x1b"
         "1"
         "\x1b"
         "9"
         "\x1b"
         "0",
         {0x7800, 0x8000, 0x8100}},
        {"ALT-= and ALT-minus", "\x1b=\x1b-", {0x8300, 0x8200}},
        {"ALT-[ and ALT-O alone", "\x1b[", {0x1A00}},
        {"Esc Esc", "\x1b\x1b", {0x011B, 0x011B}},
        // Function keys, xterm.
        {"F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
        {"F5-F10",
         "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
         {0x3F00, 0x4000, 0x4100, 0x4200, 0x4300, 0x4400}},
        {"Shift-F1, Shift-F10", "\x1b[1;2P\x1b[21;2~", {0x5400, 0x5D00}},
        {"Ctrl-F1, Ctrl-F8", "\x1b[1;5P\x1b[19;5~", {0x5E00, 0x6500}},
        {"Alt-F1, Alt-F10", "\x1b[1;3P\x1b[21;3~", {0x6800, 0x7100}},
        {"Ctrl-Alt-F1 counts as Alt", "\x1b[1;7P", {0x6800}},
        {"old xterm modifier in SS3", "\x1bO5P", {0x5E00}},
        // Function keys, rxvt and Linux console.
        {"rxvt F1 and Linux F5", "\x1b[11~\x1b[[E", {0x3B00, 0x3F00}},
        {"rxvt Ctrl-F8 and Shift-F5", "\x1b[19^\x1b[15$", {0x6500, 0x5800}},
        {"rxvt Shift-F3 as F13", "\x1b[25~", {0x5600}},
        {"rxvt Alt prefix", "\x1b\x1b[11~", {0x6800}},
        // Editing keys.
        {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {0x4800, 0x5000, 0x4D00, 0x4B00}},
        {"application cursor arrows", "\x1bOA\x1bOD", {0x4800, 0x4B00}},
        {"Home End", "\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH", {0x4700, 0x4F00, 0x4700, 0x4F00, 0x4700}},
        {"PgUp PgDn Ins Del", "\x1b[5~\x1b[6~\x1b[2~\x1b[3~", {0x4900, 0x5100, 0x5200, 0x5300}},
        {"Ctrl-arrows", "\x1b[1;5D\x1b[1;5C\x1b[1;5A", {0x7300, 0x7400, 0x8D00}},
        {"Ctrl-Home End PgUp PgDn",
         "\x1b[1;5H\x1b[1;5F\x1b[5;5~\x1b[6;5~",
         {0x7700, 0x7500, 0x8400, 0x7600}},
        {"rxvt Ctrl-arrow and Shift-arrow", "\x1bOd\x1b[a", {0x7300, 0x4800}},
        // The keypad in application mode.
        {"keypad + - * / Enter",
         "\x1bOk\x1bOm\x1bOj\x1bOo\x1bOM",
         {0x4E2B, 0x4A2D, 0x372A, 0x352F, 0x1C0D}},
        {"keypad digits without Num Lock", "\x1bOw\x1bOp\x1bOn", {0x4700, 0x5200, 0x5300}},
        // Substitutes for keys a terminal cannot send.
        {"F11 is Ctrl-Break, Shift-F11 CTRL-PrtSc", "\x1b[23~\x1b[23;2~", {0x0000, 0x7200}},
        // UTF-8 characters become code page 437 characters.
        {"UTF-8", "\xc3\xa9\xe2\x94\x80\xe2\x82\xac", {0x0082, 0x00C4, 0x353F}},
        {"stray byte that is not UTF-8",
         "\xff"
         "a",
         {0x00FF, 0x1E61}},
        // Unknown sequences are passed on as characters, never dropped.
        {"unknown CSI", "\x1b[99~", {0x011B, 0x1A5B, 0x0A39, 0x0A39, 0x297E}},
        {"private CSI", "\x1b[?1c", {0x011B, 0x1A5B, 0x353F, 0x0231, 0x2E63}},
        {"unfinished CSI", "\x1b[1;", {0x011B, 0x1A5B, 0x0231, 0x273B}},
        {"unknown SS3", "\x1bOz", {0x011B, 0x184F, 0x2C7A}},
    };
    return kCases;
}

TEST(KeyDecoder, DecodesEveryKeyFamily) {
    for (const Case& c : cases()) {
        EXPECT_EQ(decode(c.bytes), c.codes) << c.what;
    }
}

TEST(KeyDecoder, SequencesSplitAtEveryByteDecodeTheSame) {
    // A read may end anywhere: within the time-out the halves join again.
    for (const Case& c : cases()) {
        // A one-byte row has no inner cut and is skipped here. Each cut gets a fresh decoder, so
        // nothing is carried over from the one before.
        for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
            KeyDecoder d;
            auto* p = reinterpret_cast<const uint8_t*>(c.bytes.data());
            d.feed(p, cut, 1000);
            // The last microsecond at which the halves still belong together.
            d.feed(p + cut, c.bytes.size() - cut, 1000 + kLater - 1);
            d.flush();
            EXPECT_EQ(drain(d), c.codes) << c.what << " cut at " << cut;
        }
    }
}

TEST(KeyDecoder, LoneEscWaitsForTheTimeOut) {
    KeyDecoder d;
    const uint8_t esc = 0x1B;
    d.feed(&esc, 1, 1000);
    EXPECT_FALSE(d.hasKeys());
    ASSERT_TRUE(d.deadline().has_value());
    // The deadline is an absolute time on the caller's clock, counted from the feed: 1000 +
    // kLater, not kLater alone.
    EXPECT_EQ(*d.deadline(), 1000 + kLater);
    d.expire(1000 + kLater - 1);
    EXPECT_FALSE(d.hasKeys());
    // The deadline itself already counts as expired; one microsecond earlier the Esc was still
    // held back.
    d.expire(1000 + kLater);
    EXPECT_EQ(drain(d), std::vector<uint16_t>{0x011B});
    EXPECT_FALSE(d.deadline().has_value());
}

TEST(KeyDecoder, LateByteAfterEscIsNotAltCombination) {
    // Esc pressed, then 'c' long after: Esc and 'c', not ALT-C, even with no expire() between.
    KeyDecoder d;
    const uint8_t esc = 0x1B, c = 'c';
    d.feed(&esc, 1, 0);
    // feed() has to compare its own time with that of the waiting Esc before it takes the new
    // byte. Joined, the two would give the single code 0x2E00.
    d.feed(&c, 1, kLater);
    EXPECT_EQ(drain(d), (std::vector<uint16_t>{0x011B, 0x2E63}));
}

TEST(KeyDecoder, LockSubstitutesToggleStateWithoutKeystrokes) {
    KeyDecoder d;
    EXPECT_TRUE(decode("\x1b[24~", d).empty());
    EXPECT_EQ(d.lockState(), shift::scrollLock);
    // The modifier picks the lock: 2 is Shift and 5 is Ctrl in xterm's numbering. Scroll Lock
    // stays on from the call before.
    decode("\x1b[24;2~\x1b[24;5~", d);
    EXPECT_EQ(d.lockState(), shift::scrollLock | shift::numLock | shift::capsLock);
    // The same key again clears its own lock and leaves the other two set.
    decode("\x1b[24~", d);
    EXPECT_EQ(d.lockState(), shift::numLock | shift::capsLock);
}

TEST(KeyDecoder, CapsLockSwapsTheCaseOfLettersOnly) {
    KeyDecoder d;
    d.toggleLocks(shift::capsLock);
    // Only the character byte changes: 'a' goes from 0x1E61 to 0x1E41 under the same scan code.
    // The digit and the control letter come out as without the lock.
    EXPECT_EQ(decode("aA1\x01", d), (std::vector<uint16_t>{0x1E41, 0x1E61, 0x0231, 0x1E01}));
}

TEST(KeyDecoder, NumLockMakesKeypadDigits) {
    KeyDecoder d;
    d.toggleLocks(shift::numLock);
    // The keypad's 7 keeps scan code 0x47 and gains the character 0x37. The cursor key at the end
    // has its own sequence and stays 0x4800.
    EXPECT_EQ(decode("\x1bOw\x1bOp\x1bOn\x1b[A", d),
              (std::vector<uint16_t>{0x4737, 0x5230, 0x532E, 0x4800}));
}

TEST(KeyDecoder, LinuxConsoleNumbersShiftedFunctionKeysFromF1) {
    KeyDecoder d(KeyDecoder::Flavour::linuxConsole);
    // The same bytes mean different keys by flavour: \x1b[25~ is Shift-F1 (0x5400) here, but
    // Shift-F3 (0x5600) in the table's default decoder.
    EXPECT_EQ(decode("\x1b[25~\x1b[34~", d), (std::vector<uint16_t>{0x5400, 0x5B00}));
}

TEST(KeyDecoder, OverlongGarbageNeverHoldsTheDecoder) {
    KeyDecoder d;
    std::string bytes = "\x1b[" + std::string(60, '1');
    // There is no flush() or expire() in this test, so any key that comes out was released by
    // feed() itself.
    d.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0);
    // Given up on without waiting for the time-out: Esc, '[' and the digits.
    auto codes = drain(d);
    // Stops the test before the indexing below could run past a shorter result.
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(codes[0], 0x011B);
    EXPECT_EQ(codes[1], 0x1A5B);
}

}  // namespace
}  // namespace orvex::host
