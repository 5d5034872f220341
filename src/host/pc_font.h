// The PC's character generator: 256 glyphs in code page 437 order, 8 dots wide, in the three
// heights the adapters use (8 on the CGA, 14 on the MDA, Hercules and EGA, 16 on the VGA).
//
// The glyphs come from the console fonts Debian ships in /usr/share/consolefonts (package
// console-data), read as PSF version 1 or 2, gzip-compressed or not:
//
//   16 lines   default8x16.psf.gz   code page 437 through its Unicode table
//   14 lines   cp865-8x14.psf.gz    the EGA font of code page 865, which differs from 437
//    8 lines   cp865-8x8.psf.gz     only at 9Bh, 9Dh and AFh (¢ ¥ »); those three are taken
//                                   through the Unicode table of lat9w-14 / lat9w-08
//
// A font with a Unicode table is always read through it (a code point the PC shows is looked
// up, never assumed to sit at its own position); one without is read in the order of the code
// page its name gives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvex::host {

// One PSF file as it is.
struct PsfFont {
    int width = 8;
    int height = 0;
    int glyphCount = 0;
    int bytesPerRow = 1;
    std::vector<uint8_t> bitmap;      // glyphCount * height * bytesPerRow
    std::map<char32_t, int> unicode;  // code point -> glyph (empty: no table)
    bool hasUnicodeTable = false;
    // Row r of glyph g as bits, the leftmost dot in bit 7 of the first byte.
    const uint8_t* row(int g, int r) const {
        return bitmap.data() + (static_cast<std::size_t>(g) * static_cast<std::size_t>(height) +
                                static_cast<std::size_t>(r)) *
                                   static_cast<std::size_t>(bytesPerRow);
    }
};

// Reads PSF1 or PSF2 from the bytes of a file. Nothing, with the reason, when it is neither.
std::optional<PsfFont> parsePsf(const std::vector<uint8_t>& bytes, std::string& error);
// Reads a PSF file, gzip-compressed or not. The error names the file.
std::optional<PsfFont> loadPsf(const std::filesystem::path& path, std::string& error);

// 256 glyphs of one height in code page 437 order, each row one byte (bit 7 leftmost).
struct PcGlyphs {
    int height = 0;
    std::vector<uint8_t> rows;  // 256 * height
    uint8_t row(uint8_t code, int r) const {
        return rows[static_cast<std::size_t>(code) * static_cast<std::size_t>(height) +
                    static_cast<std::size_t>(r)];
    }
};

// Builds the glyphs of code page 437 from a font with a Unicode table: every code's glyph is
// found through the table, or in `fallback` (also through its table) where the first lacks
// it. 00h and FFh are empty cells. Nothing, with the codes missing, when neither has one.
std::optional<PcGlyphs> cp437FromUnicode(const PsfFont& font, const PsfFont* fallback,
                                         std::string& error);
// The same from a font without a table laid out in code page 865 order.
std::optional<PcGlyphs> cp437FromCp865(const PsfFont& font, const PsfFont& fallback,
                                       std::string& error);

class PcFonts {
  public:
    // Loads the three heights from dir. Nothing, with the file and the reason, when one
    // cannot be read.
    static std::optional<PcFonts> load(const std::filesystem::path& dir, std::string& error);
    // The fonts of /usr/share/consolefonts, loaded at the first call; nullptr (and error)
    // when they cannot be.
    static const PcFonts* system(std::string& error);

    // The glyphs for a cell of the given height (8, 14 or 16; another takes the nearest).
    const PcGlyphs& forHeight(int height) const;

  private:
    PcGlyphs g8_;
    PcGlyphs g14_;
    PcGlyphs g16_;
};

}  // namespace orvex::host
