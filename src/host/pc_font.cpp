/*
 * Turns PSF console fonts into glyph tables in code page 437 order. A file's bytes are read
 * through zlib and go to one of two parsers, chosen by the magic bytes, which give a bitmap and a
 * map from code point to glyph. A conversion then fills the 256 cells, either by looking up code
 * points or by copying positions and patching the few that differ. Failure travels as an empty
 * optional with a reason in the error string; the parsers and conversions leave out the file's
 * name, so their callers put the path in front. The system set is loaded once and shared by later
 * calls.
 */
#include "host/pc_font.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "host/cp437.h"

namespace orvex::host {

namespace {

constexpr const char* kSystemFontDir = "/usr/share/consolefonts";

// Does no bounds check: at + 3 must lie inside b. The bytes are widened to unsigned before
// shifting, so a top byte of 80h or more cannot overflow a signed int.
uint32_t le32(const std::vector<uint8_t>& b, std::size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// PSF1: a 4-byte header (36h 04h, mode, height); 256 or 512 glyphs of one byte per row; with
// mode bit 1 or 2, a table of little-endian 16-bit code points per glyph, FFFEh starting a
// sequence (skipped: a sequence is not one PC character) and FFFFh ending the glyph's list.
std::optional<PsfFont> parsePsf1(const std::vector<uint8_t>& b, std::string& error) {
    PsfFont f;
    // The header bytes can be read unchecked because parsePsf sends nothing shorter than 4 bytes
    // here.
    const uint8_t mode = b[2];
    f.height = b[3];
    f.width = 8;
    f.bytesPerRow = 1;
    f.glyphCount = (mode & 1) ? 512 : 256;
    f.hasUnicodeTable = (mode & 6) != 0;
    const std::size_t glyphBytes = static_cast<std::size_t>(f.glyphCount) * f.height;
    // Has to come before the copy below, which trusts glyphBytes. With 512 glyphs of 16 rows the
    // file needs 4 + 8192 bytes.
    if (f.height == 0 || b.size() < 4 + glyphBytes) {
        error = "a PSF1 font shorter than its glyphs";
        return std::nullopt;
    }
    f.bitmap.assign(b.begin() + 4, b.begin() + 4 + static_cast<std::ptrdiff_t>(glyphBytes));
    if (!f.hasUnicodeTable) return f;
    int glyph = 0;
    bool inSequence = false;
    // A table that ends early is accepted: the glyphs left over just have no code points. The i +
    // 1 test drops an odd last byte.
    for (std::size_t i = 4 + glyphBytes; i + 1 < b.size() && glyph < f.glyphCount; i += 2) {
        const uint16_t v = static_cast<uint16_t>(b[i] | b[i + 1] << 8);
        if (v == 0xFFFF) {
            ++glyph;
            inSequence = false;
        } else if (v == 0xFFFE) {
            inSequence = true;
        } else if (!inSequence) {
            // emplace keeps the first entry, so a code point listed under several glyphs stays
            // with the lowest one.
            f.unicode.emplace(v, glyph);
        }
    }
    return f;
}

// PSF2: a 32-byte little-endian header (magic 72h B5h 4Ah 86h, version, header size, flags,
// glyph count, bytes per glyph, height, width); with flag bit 0 a UTF-8 table, FEh starting
// a sequence and FFh ending the glyph's list.
std::optional<PsfFont> parsePsf2(const std::vector<uint8_t>& b, std::string& error) {
    // Covers every le32 call below, the last of which reads bytes 28 to 31.
    if (b.size() < 32) {
        error = "a PSF2 header cut short";
        return std::nullopt;
    }
    PsfFont f;
    const uint32_t headerSize = le32(b, 8);
    const uint32_t flags = le32(b, 12);
    const uint32_t count = le32(b, 16);
    const uint32_t charSize = le32(b, 20);
    const uint32_t height = le32(b, 24);
    const uint32_t width = le32(b, 28);
    // These limits also keep the arithmetic below small: at most 65536 glyphs of 64 rows of 8
    // bytes, 2^25 bytes, which fits an int.
    if (width == 0 || height == 0 || count == 0 || count > 65536 || width > 64 || height > 64) {
        error = "a PSF2 header with impossible sizes";
        return std::nullopt;
    }
    f.width = static_cast<int>(width);
    f.height = static_cast<int>(height);
    f.glyphCount = static_cast<int>(count);
    // Rows are padded to whole bytes: a width of 8 takes 1 byte, a width of 9 takes 2.
    f.bytesPerRow = static_cast<int>((width + 7) / 8);
    if (charSize != static_cast<uint32_t>(f.bytesPerRow) * height) {
        error = "a PSF2 glyph size that does not match its width and height";
        return std::nullopt;
    }
    const std::size_t glyphBytes = static_cast<std::size_t>(count) * charSize;
    // The bitmap starts where the header says it does, so a header longer than 32 bytes is stepped
    // over without being understood.
    if (headerSize < 32 || b.size() < headerSize + glyphBytes) {
        error = "a PSF2 font shorter than its glyphs";
        return std::nullopt;
    }
    f.bitmap.assign(b.begin() + headerSize,
                    b.begin() + static_cast<std::ptrdiff_t>(headerSize + glyphBytes));
    f.hasUnicodeTable = (flags & 1) != 0;
    if (!f.hasUnicodeTable) return f;
    int glyph = 0;
    bool inSequence = false;
    std::size_t i = headerSize + glyphBytes;
    while (i < b.size() && glyph < f.glyphCount) {
        const uint8_t c = b[i];
        // FFh and FEh cannot occur in UTF-8, so testing for them first never cuts a character in
        // two.
        if (c == 0xFF) {
            ++glyph;
            inSequence = false;
            ++i;
            continue;
        }
        if (c == 0xFE) {
            inSequence = true;
            ++i;
            continue;
        }
        // One UTF-8 character.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A length of 0 means c cannot start a character; going on would leave i where it is and
        // loop forever.
        if (len == 0 || i + static_cast<std::size_t>(len) > b.size()) {
            error = "a PSF2 Unicode table with broken UTF-8";
            return std::nullopt;
        }
        // The mask strips the length bits from the lead byte. E2h 96h 88h has len 3: E2h & 0Fh =
        // 2, then 2 << 6 | 16h = 96h, then 96h << 6 | 08h = 2588h.
        char32_t cp = len == 1 ? c : static_cast<char32_t>(c & (0x7F >> len));
        for (int k = 1; k < len; ++k) cp = cp << 6 | (b[i + static_cast<std::size_t>(k)] & 0x3F);
        // Characters inside a sequence are still decoded, since their length is what moves i on to
        // the next mark.
        if (!inSequence) f.unicode.emplace(cp, glyph);
        i += static_cast<std::size_t>(len);
    }
    return f;
}

// Null means both code pages agree on the code. The characters are static so that the pointer
// outlives the call.
const char32_t* cp865Differences(uint8_t code) {
    // Where code page 865 has other characters than 437.
    static const char32_t oSlash = 0x00F8, capitalOSlash = 0x00D8, currency = 0x00A4;
    switch (code) {
        case 0x9B:
            return &oSlash;
        case 0x9D:
            return &capitalOSlash;
        case 0xAF:
            return &currency;
        default:
            return nullptr;
    }
}

// Copies one glyph into the cell of a code, or returns false and leaves the cell alone. Requiring
// a width of 8 makes each source row exactly one byte. The cell starts at code * out.height: code
// 9Bh in a 14-line set starts at byte 155 * 14 = 2170.
bool copyGlyph(PcGlyphs& out, uint8_t code, const PsfFont& font, int glyph) {
    if (glyph < 0 || glyph >= font.glyphCount || font.width != 8) return false;
    // A taller font loses its bottom rows, a shorter one leaves them empty.
    for (int r = 0; r < out.height && r < font.height; ++r)
        out.rows[static_cast<std::size_t>(code) * static_cast<std::size_t>(out.height) +
                 static_cast<std::size_t>(r)] = *font.row(glyph, r);
    return true;
}

std::optional<int> glyphFor(const PsfFont& font, char32_t cp) {
    auto it = font.unicode.find(cp);
    if (it == font.unicode.end()) return std::nullopt;
    return it->second;
}

std::string hexCode(uint8_t c) {
    static const char* digits = "0123456789ABCDEF";
    return std::string{digits[c >> 4], digits[c & 15], 'h'};
}

}  // namespace

// The size test guards the magic bytes and also the two further header bytes that parsePsf1 reads.
std::optional<PsfFont> parsePsf(const std::vector<uint8_t>& bytes, std::string& error) {
    if (bytes.size() >= 4 && bytes[0] == 0x36 && bytes[1] == 0x04) return parsePsf1(bytes, error);
    if (bytes.size() >= 4 && bytes[0] == 0x72 && bytes[1] == 0xB5 && bytes[2] == 0x4A &&
        bytes[3] == 0x86)
        return parsePsf2(bytes, error);
    error = "not a PSF font";
    return std::nullopt;
}

std::optional<PsfFont> loadPsf(const std::filesystem::path& path, std::string& error) {
    // gzread reads an uncompressed file as it is.
    std::unique_ptr<gzFile_s, int (*)(gzFile)> in(gzopen(path.c_str(), "rb"), gzclose);
    // A null handle is not passed to gzclose, as unique_ptr skips its deleter then; an open one is
    // closed on every return below.
    if (!in) {
        error = path.string() + ": cannot read: " + std::strerror(errno);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (;;) {
        const int n = gzread(in.get(), buffer, sizeof buffer);
        if (n < 0) {
            int code = 0;
            // The text of gzerror belongs to the stream, so it is copied into error before the
            // return closes the file.
            error = path.string() + ": cannot read: " + gzerror(in.get(), &code);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
        // Counts bytes after decompression, so a small archive that expands enormously stops soon
        // after 16 MiB.
        if (bytes.size() > (16u << 20)) {
            error = path.string() + ": too large for a font";
            return std::nullopt;
        }
    }
    std::string why;
    auto font = parsePsf(bytes, why);
    if (!font) error = path.string() + ": " + why;
    return font;
}

std::optional<PcGlyphs> cp437FromUnicode(const PsfFont& font, const PsfFont* fallback,
                                         std::string& error) {
    PcGlyphs g;
    g.height = font.height;
    // Zeroed cells are what leave 00h and FFh empty, as the loop passes over both, and what blanks
    // the missing rows of a shorter font.
    g.rows.assign(256u * static_cast<std::size_t>(g.height), 0);
    std::string missing;
    for (int c = 1; c < 0xFF; ++c) {
        const auto code = static_cast<uint8_t>(c);
        const char32_t cp = cp437ToUnicode(code);
        auto glyph = glyphFor(font, cp);
        bool ok = glyph && copyGlyph(g, code, font, *glyph);
        // The fallback is asked as well when the first font lists the character but its glyph
        // cannot be copied.
        if (!ok && fallback != nullptr) {
            auto other = glyphFor(*fallback, cp);
            ok = other && copyGlyph(g, code, *fallback, *other);
        }
        // Collects every missing code before giving up, so one error names them all, such as "9Bh
        // 9Dh".
        if (!ok) missing += (missing.empty() ? "" : " ") + hexCode(code);
    }
    if (!missing.empty()) {
        error = "no glyph for " + missing;
        return std::nullopt;
    }
    return g;
}

std::optional<PcGlyphs> cp437FromCp865(const PsfFont& font, const PsfFont& fallback,
                                       std::string& error) {
    PcGlyphs g;
    g.height = font.height;
    g.rows.assign(256u * static_cast<std::size_t>(g.height), 0);
    // With 256 glyphs 8 dots wide, copying by position below cannot fail, so the codes reported as
    // missing can only be those looked up in the fallback.
    if (font.glyphCount < 256 || font.width != 8) {
        error = "not a 256-glyph font 8 dots wide";
        return std::nullopt;
    }
    std::string missing;
    for (int c = 1; c < 0xFF; ++c) {
        const auto code = static_cast<uint8_t>(c);
        bool ok = false;
        if (cp865Differences(code) == nullptr) {
            ok = copyGlyph(g, code, font, c);
        } else {
            // The code is turned into its 437 character first; the fallback is searched by code
            // point, so its glyph order does not matter.
            auto other = glyphFor(fallback, cp437ToUnicode(code));
            ok = other && copyGlyph(g, code, fallback, *other);
        }
        if (!ok) missing += (missing.empty() ? "" : " ") + hexCode(code);
    }
    if (!missing.empty()) {
        error = "no glyph for " + missing;
        return std::nullopt;
    }
    return g;
}

std::optional<PcFonts> PcFonts::load(const std::filesystem::path& dir, std::string& error) {
    // loadPsf has already put the path into error, so the early returns below add nothing.
    auto read = [&](const char* name) { return loadPsf(dir / name, error); };
    auto vga = read("default8x16.psf.gz");
    if (!vga) return std::nullopt;
    auto ega = read("cp865-8x14.psf.gz");
    if (!ega) return std::nullopt;
    auto ega437 = read("lat9w-14.psf.gz");
    if (!ega437) return std::nullopt;
    auto cga = read("cp865-8x8.psf.gz");
    if (!cga) return std::nullopt;
    auto cga437 = read("lat9w-08.psf.gz");
    if (!cga437) return std::nullopt;

    PcFonts fonts;
    std::string why;
    // No fallback here: this font must itself hold a glyph for every code from 01h to FEh.
    auto g16 = cp437FromUnicode(*vga, nullptr, why);
    if (!g16) {
        error = (dir / "default8x16.psf.gz").string() + ": " + why;
        return std::nullopt;
    }
    auto g14 = cp437FromCp865(*ega, *ega437, why);
    if (!g14) {
        error = (dir / "cp865-8x14.psf.gz").string() + ": " + why;
        return std::nullopt;
    }
    auto g8 = cp437FromCp865(*cga, *cga437, why);
    if (!g8) {
        error = (dir / "cp865-8x8.psf.gz").string() + ": " + why;
        return std::nullopt;
    }
    fonts.g16_ = std::move(*g16);
    fonts.g14_ = std::move(*g14);
    fonts.g8_ = std::move(*g8);
    return fonts;
}

const PcFonts* PcFonts::system(std::string& error) {
    // Declared before fonts because the initialiser below writes to it. Both are set up once, even
    // with several threads calling, and a failure is kept too: later calls give the same reason
    // without reading the files again.
    static std::string failure;
    static const std::optional<PcFonts> fonts = [] {
        auto f = load(kSystemFontDir, failure);
        if (!f) failure += " (the PC fonts come from Debian's console-data package)";
        return f;
    }();
    if (!fonts) {
        error = failure;
        return nullptr;
    }
    return &*fonts;
}

const PcGlyphs& PcFonts::forHeight(int height) const {
    // Up to 10 lines takes the 8-line set, 11 to 15 the 14-line set, and 16 or more the 16-line
    // set.
    if (height <= 10) return g8_;
    if (height <= 15) return g14_;
    return g16_;
}

}  // namespace orvex::host
