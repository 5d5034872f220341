// What the benchmark programs share: a scratch folder, the machine and the settings file the
// program boots with, and the PC's screen read back as text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pc/host.h"
#include "pc/machine.h"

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

// The machine every bench boots the program on: drive C: is root, the program's data in
// C:\DATA (where writeParams puts the settings), started with /g.
pc::MachineConfig programConfig(const TempDir& root);

// The first `rows` rows of a text view as character codes (NUL shown as a blank).
std::vector<std::string> screenRows(const host::VideoView& view, int rows);

// Writes all n bytes to fd, through interruptions; false on an error.
bool writeAll(int fd, const char* p, std::size_t n);

// The peer of a run with no wire: the stream's next byte whenever the UART asks, once
// started; what the program sends is taken and dropped.
class FeedLine : public host::Line {
  public:
    void start(const std::string& bytes) {
        data_ = &bytes;
        pos_ = 0;
    }
    bool started() const { return data_ != nullptr; }
    bool done() const { return data_ && pos_ == data_->size(); }
    std::size_t taken() const { return pos_; }

    std::optional<host::ReceivedByte> receive() override {
        if (!data_ || pos_ == data_->size()) return std::nullopt;
        return host::ReceivedByte{static_cast<uint8_t>((*data_)[pos_++])};
    }
    // The rest of the stream is held already: the machine may take it without a call a byte.
    std::span<const uint8_t> heldBytes() override {
        if (!data_) return {};
        return {reinterpret_cast<const uint8_t*>(data_->data()) + pos_, data_->size() - pos_};
    }
    void takeHeld(std::size_t n) override { pos_ += n; }
    bool transmit(uint8_t) override { return true; }
    void configure(const host::LineSettings&) override {}
    void setBreak(bool) override {}
    void setDtr(bool) override {}
    void setRts(bool) override {}
    host::ModemLines modemLines() const override { return {true, true, false, true}; }
    std::string describe() const override { return "generated host stream"; }

  private:
    const std::string* data_ = nullptr;
    std::size_t pos_ = 0;
};

double secondsSince(uint64_t startMicros);
uint64_t nowMicros();

}  // namespace orvex::bench
