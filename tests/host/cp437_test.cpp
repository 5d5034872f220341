/*
 * Checks the code page 437 conversion from single codes to Unicode, from Unicode to UTF-8 bytes,
 * and from a whole row of codes to a UTF-8 string.
 */
#include "host/cp437.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace orvex::host {
namespace {

TEST(Cp437, SampleGlyphsMapToTheirCodePoints) {
    struct Case {
        uint8_t code;
        char32_t glyph;
    };
    const Case cases[] = {
        {0x00, U' '},      {0x01, U'\u263A'}, {0x0D, U'\u266A'}, {0x1B, U'\u2190'},
        {0x20, U' '},      {0x41, U'A'},      {0x7E, U'~'},      {0x7F, U'\u2302'},
        {0x80, U'\u00C7'}, {0x9C, U'\u00A3'}, {0x9E, U'\u20A7'}, {0xB3, U'\u2502'},
        {0xBF, U'\u2510'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'}, {0xDA, U'\u250C'},
        {0xDB, U'\u2588'}, {0xE0, U'\u03B1'}, {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'},
        {0xFF, U'\u00A0'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cp437ToUnicode(c.code), c.glyph) << "code " << int(c.code);
    }
}

TEST(Cp437, EveryCodeAboveNulHasItsOwnGlyph) {
    // A shifted row in the table would show up as two codes sharing a glyph.
    std::set<char32_t> seen;
    // Code 0 is left out because it maps to the same space as 0x20, so 255 codes must give 255
    // glyphs. The counter is an int since a uint8_t would wrap to 0 and never reach 256.
    for (int c = 1; c < 256; ++c) seen.insert(cp437ToUnicode(static_cast<uint8_t>(c)));
    EXPECT_EQ(seen.size(), 255u);
}

TEST(Cp437, Utf8EncodingCoversEveryLength) {
    struct Case {
        char32_t cp;
        std::string bytes;
    };
    // One case for each UTF-8 length, 1 to 4 bytes; the surrogate must come out as EF BF BD, the
    // encoding of U+FFFD.
    const Case cases[] = {
        {U'A', "A"},
        {0x00A3, "\xC2\xA3"},
        {0x2500, "\xE2\x94\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0xD800, "\xEF\xBF\xBD"},  // a lone surrogate has no UTF-8 form
    };
    for (const Case& c : cases) {
        std::string out;
        appendUtf8(out, c.cp);
        EXPECT_EQ(out, c.bytes) << std::hex << uint32_t(c.cp);
    }
}

TEST(Cp437, RowConvertsToUtf8) {
    const std::vector<uint8_t> row = {0xDA, 0xC4, 0xBF, ' ', 0x01, 'x'};
    EXPECT_EQ(cp437ToUtf8(row.data(), row.size()), "┌─┐ ☺x");
}

}  // namespace
}  // namespace orvex::host
