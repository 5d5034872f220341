/*
 * Packs raw pixels into a complete PNG in memory, then stores the bytes on disk. encodePng frames
 * the header, the compressed rows and an empty end marker as chunks behind the signature. writePng
 * calls it before opening anything, so the exceptions for a wrong size or a zlib failure leave no
 * file behind; file errors come back as false with a message instead.
 */
#include "host/png.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace orvex::host {

namespace {

// High byte first, as PNG requires: 0x01020304 goes out as 01 02 03 04.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// The length counts the data alone, while the checksum covers type and data, so start is taken
// after the length has been written. With n 0, data may be null.
void chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, std::size_t n) {
    put32(out, static_cast<uint32_t>(n));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (n > 0) out.insert(out.end(), data, data + n);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, out.data() + start, static_cast<uInt>(out.size() - start));
    put32(out, static_cast<uint32_t>(crc));
}

}  // namespace

std::vector<uint8_t> encodePng(int width, int height, int channels,
                               const std::vector<uint8_t>& pixels) {
    // The sides are checked first because a negative one would become huge in the cast;
    // multiplying as size_t avoids int overflow.
    if (width <= 0 || height <= 0 || (channels != 1 && channels != 3) ||
        pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                             static_cast<std::size_t>(channels))
        throw std::invalid_argument("encodePng: pixels do not match the size");
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put32(header, static_cast<uint32_t>(width));
    put32(header, static_cast<uint32_t>(height));
    header.push_back(8);                      // bits per sample
    header.push_back(channels == 3 ? 2 : 0);  // colour type: RGB or grey
    header.insert(header.end(), {0, 0, 0});   // deflate, filters, no interlace
    chunk(out, "IHDR", header.data(), header.size());

    // Each row behind its filter byte (0: none).
    const std::size_t rowBytes =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    std::vector<uint8_t> raw;
    raw.reserve((rowBytes + 1) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        const auto* row = pixels.data() + static_cast<std::size_t>(y) * rowBytes;
        raw.insert(raw.end(), row, row + rowBytes);
    }
    // size goes in as the capacity of packed and comes back as the length used, so the chunk takes
    // size, not packed.size().
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(size);
    if (compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
        throw std::runtime_error("encodePng: zlib failed");
    chunk(out, "IDAT", packed.data(), size);
    chunk(out, "IEND", nullptr, 0);
    return out;
}

bool writePng(const std::filesystem::path& path, int width, int height, int channels,
              const std::vector<uint8_t>& pixels, std::string& error) {
    const std::vector<uint8_t> bytes = encodePng(width, height, channels, pixels);
    std::filesystem::path temp = path;
    temp += ".part" + std::to_string(::getpid());
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) {
        error = path.string() + ": cannot write: " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Saved at once because fclose can change errno. fclose also writes out what is still
    // buffered, so a full disk may show only there.
    const int writeErrno = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        error = path.string() + ": cannot write: " + std::strerror(written ? errno : writeErrno);
        std::remove(temp.c_str());
        return false;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        error = path.string() + ": cannot write: " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace orvex::host
