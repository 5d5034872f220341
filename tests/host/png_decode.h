// Reads back the PNG files the pictures are written as: 8-bit grey or RGB, not interlaced,
// every chunk's CRC checked, the image data inflated with zlib and unfiltered (all five
// filters, so a file from elsewhere reads as well as ours).
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace orvex::test {

// Rows run top to bottom with no padding, so pixel (x, y) starts at (y * width + x) * channels;
// channels is 1 for grey and 3 for RGB.
struct DecodedPng {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;
};

inline uint32_t pngBe32(const uint8_t* p) {
    // Each byte is widened before its shift, so a high first byte cannot land in the sign bit of
    // an int. Bytes 0, 0, 1, 44 give 300.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Sets error only when it returns nullopt; on success the caller's string is left as it was.
inline std::optional<DecodedPng> decodePng(const std::vector<uint8_t>& b, std::string& error) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (b.size() < 8 || !std::equal(signature, signature + 8, b.begin())) {
        error = "no PNG signature";
        return std::nullopt;
    }
    DecodedPng png;
    std::vector<uint8_t> idat;
    bool ended = false;
    // A chunk has 12 bytes besides its data: length, type and CRC, 4 each. Bytes after IEND are
    // not looked at.
    for (std::size_t at = 8; at + 12 <= b.size() && !ended;) {
        const uint32_t length = pngBe32(&b[at]);
        if (at + 12 + length > b.size()) {
            error = "a chunk runs past the end";
            return std::nullopt;
        }
        const std::string type(reinterpret_cast<const char*>(&b[at + 4]), 4);
        const uint8_t* data = &b[at + 8];
        const uint32_t crc = pngBe32(&b[at + 8 + length]);
        // The CRC covers the type and the data but not the length field, hence length + 4.
        if (crc32(0L, &b[at + 4], length + 4) != crc) {
            error = "bad CRC in " + type;
            return std::nullopt;
        }
        if (type == "IHDR") {
            // A value of 2^31 or more turns negative here and is refused by the size check after
            // the loop.
            png.width = static_cast<int>(pngBe32(data));
            png.height = static_cast<int>(pngBe32(data + 4));
            if (data[8] != 8 || (data[9] != 0 && data[9] != 2) || data[12] != 0) {
                error = "not 8-bit grey or RGB without interlace";
                return std::nullopt;
            }
            png.channels = data[9] == 2 ? 3 : 1;
        } else if (type == "IDAT") {
            // One zlib stream may be split over several IDAT chunks, so they are joined before
            // inflating.
            idat.insert(idat.end(), data, data + length);
        } else if (type == "IEND") {
            ended = true;
        }
        at += 12 + length;
    }
    if (!ended || png.width <= 0 || png.height <= 0) {
        error = "no IHDR or no IEND";
        return std::nullopt;
    }
    const std::size_t stride = static_cast<std::size_t>(png.width) * png.channels;
    // Every row is preceded by its filter byte: 5 RGB pixels make a stride of 15 and 16 bytes
    // here.
    std::vector<uint8_t> raw((stride + 1) * static_cast<std::size_t>(png.height));
    uLongf rawSize = static_cast<uLongf>(raw.size());
    // Too much data fails in uncompress; too little succeeds but lowers rawSize, which the second
    // test catches.
    if (uncompress(raw.data(), &rawSize, idat.data(), static_cast<uLong>(idat.size())) != Z_OK ||
        rawSize != raw.size()) {
        error = "the image data does not inflate to its size";
        return std::nullopt;
    }
    png.pixels.resize(stride * static_cast<std::size_t>(png.height));
    const int bpp = png.channels;
    for (int y = 0; y < png.height; ++y) {
        const uint8_t filter = raw[static_cast<std::size_t>(y) * (stride + 1)];
        const uint8_t* in = &raw[static_cast<std::size_t>(y) * (stride + 1) + 1];
        uint8_t* out = &png.pixels[static_cast<std::size_t>(y) * stride];
        const uint8_t* up = y > 0 ? out - stride : nullptr;
        for (std::size_t x = 0; x < stride; ++x) {
            // The left neighbour comes from the output, already unfiltered, so rows and bytes must
            // be handled in ascending order. Neighbours outside the image count as 0.
            const int a = x >= static_cast<std::size_t>(bpp) ? out[x - bpp] : 0;
            const int u = up ? up[x] : 0;
            const int c = up && x >= static_cast<std::size_t>(bpp) ? up[x - bpp] : 0;
            int v = in[x];
            switch (filter) {
                case 0:
                    break;
                case 1:
                    v += a;
                    break;
                case 2:
                    v += u;
                    break;
                case 3:
                    // The sum is taken in int and keeps its ninth bit: 200 and 100 average to 150.
                    v += (a + u) / 2;
                    break;
                case 4: {
                    const int p = a + u - c;
                    const int pa = std::abs(p - a), pb = std::abs(p - u), pc = std::abs(p - c);
                    // Takes the neighbour nearest to p, ties going to a, then u. With a=10, u=20,
                    // c=12, p is 18, the distances are 8, 2 and 6, and u is added.
                    v += pa <= pb && pa <= pc ? a : pb <= pc ? u : c;
                    break;
                }
                default:
                    error = "unknown filter";
                    return std::nullopt;
            }
            // Filters work modulo 256, so 250 + 10 is stored as 4.
            out[x] = static_cast<uint8_t>(v);
        }
    }
    return png;
}

inline std::optional<DecodedPng> readPng(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot read";
        return std::nullopt;
    }
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    return decodePng(bytes, error);
}

}  // namespace orvex::test
