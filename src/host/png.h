// PNG files of 8-bit grey or RGB pixels, compressed with zlib.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvex::host {

// The bytes of a PNG file: width * height pixels of `channels` bytes (1 grey, 3 RGB), row
// after row from the top.
std::vector<uint8_t> encodePng(int width, int height, int channels,
                               const std::vector<uint8_t>& pixels);
// Writes it to path (through a temporary file beside it, renamed once complete, so that a
// reader never sees half a picture). False with the file and the reason.
bool writePng(const std::filesystem::path& path, int width, int height, int channels,
              const std::vector<uint8_t>& pixels, std::string& error);

}  // namespace orvex::host
