// The PC character set (code page 437) as Unicode, for drawing the screen and writing it as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvex::host {

// The glyph the PC shows for display code c (control codes too: 01h is a smiling face).
char32_t cp437ToUnicode(uint8_t c);
// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, char32_t cp);
// A row of display codes as UTF-8.
std::string cp437ToUtf8(const uint8_t* codes, std::size_t n);
// The display code whose glyph is cp (00h is never returned: a space is 20h), if any.
std::optional<uint8_t> unicodeToCp437(char32_t cp);

}  // namespace orvex::host
