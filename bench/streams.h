// The host streams the benchmarks feed: four kinds of realistic terminal output, generated
// from a seed so that every run gets the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvex::bench {

struct Stream {
    std::string name;
    std::string bytes;
    // The text of the last line: once every byte has been taken it stands on the cursor's
    // row, in column 0, with the cursor just after it.
    std::string marker;
};

// Log-file lines (plain text, CR LF).
Stream plainText(std::size_t size, uint64_t seed);
// Coloured words: an SGR before nearly every word, as coloured listings and ANSI art send.
Stream colourText(std::size_t size, uint64_t seed);
// An editor's screens: full redraws and partial updates by cursor addressing and erases.
Stream editorRedraws(std::size_t size, uint64_t seed);
// Lines scrolling inside a region between a fixed header and footer, up and down.
Stream regionScrolling(std::size_t size, uint64_t seed);

std::vector<Stream> allStreams(std::size_t size, uint64_t seed);

// Reads a 24-row screen, `rows` of `columns` character codes, with the cursor at (row, column):
// true when the stream's marker stands where it should.
bool markerShown(const Stream& stream, const std::vector<std::string>& rows, int cursorRow,
                 int cursorColumn);

}  // namespace orvex::bench
