// What the benchmark programs share: a scratch folder, the settings file the program boots
// with, and the PC's screen read back as text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "pc/host.h"

namespace orvex::bench {

// A folder under /tmp, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

struct SessionSettings {
    bool directVideo = true;  // "Fast Screen (CGA Snow)" and "DMA" both on, else both off
    uint8_t flowControl = 0;  // 0 none, 1 XON/XOFF, 2 RTS/CTS
};

// Writes DIR/params.dat: the stored defaults with these settings; and DIR/dialer.dat and
// DIR/macro.dat as a first start creates them.
void writeParams(const std::filesystem::path& dir, const SessionSettings& settings);

// The first `rows` rows of a text view as character codes (NUL shown as a blank).
std::vector<std::string> screenRows(const host::VideoView& view, int rows);

// Writes all n bytes to fd, through interruptions; false on an error.
bool writeAll(int fd, const char* p, std::size_t n);

double secondsSince(uint64_t startMicros);
uint64_t nowMicros();

}  // namespace orvex::bench
