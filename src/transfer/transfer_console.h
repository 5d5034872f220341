// The transfer commands' console: the framed window in which their text scrolls through the
// emulator's own character output, the one-line input routine, the status banner, the
// host-cancel sequence, the directory and free-space lines, and Change Default Directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvex {

class Dos;
class Bios;
struct UserMemory;
class TerminalModes;
class Screen;
class ScreenSave;
class StatusLine;
class Tones;
class SerialDriver;

// Outcomes the transfer commands leave in lastStatusCode for the host.
namespace TransferStatus {
inline constexpr uint8_t writeFailed = 100;
inline constexpr uint8_t errorLimit = 101;
inline constexpr uint8_t fileExisted = 102;
}  // namespace TransferStatus

class TransferConsole {
  public:
    TransferConsole(Dos& dos, Bios& bios, UserMemory& um, TerminalModes& modes, Screen& screen,
                    ScreenSave& screenSave, StatusLine& statusLine, Tones& tones,
                    SerialDriver& serial);

    // The window over rows 2-16, columns 8-74; its inside (rows 3-15, columns 9-73) is the
    // scrolling region while it is open. Nothing happens in the graphics mode.
    void openTransferWindow();
    // Waits two seconds (two clicks) first unless the last input ended with ESC.
    void closeTransferWindow();
    bool windowOpen() const { return open_; }

    // Reads a line of at most size - 1 characters from the keyboard; empty after ESC (and
    // escFlag set).
    std::string readInputLine(uint8_t size);
    bool escFlag = false;

    // Text through the emulator's character output (CR, LF and BEL act).
    void print(std::string_view text);
    // A value in decimal right-aligned in 9 columns and one space; larger values take the
    // columns they need.
    static std::string numberFormat(uint32_t value);
    // The current drive and directory, then its free space.
    void showCurrentDirectory();
    // CAN, an erase character and the end-of-file key of the host's system.
    void sendHostCancel();
    void showLocalBanner();
    void restoreBanner();

    // The host's file or directory name when it sent one (and the host text is still
    // unused): up to 65 characters.
    std::optional<std::string> hostText() const;
    void clearHostText();

    // CTRL-F2 and the host's request.
    void changeDirectoryCommand();

  private:
    Dos& dos_;
    Bios& bios_;
    UserMemory& um_;
    TerminalModes& modes_;
    Screen& screen_;
    ScreenSave& screenSave_;
    StatusLine& statusLine_;
    Tones& tones_;
    SerialDriver& serial_;

    bool open_ = false;
    uint8_t savedTop_ = 0, savedBottom_ = 0, savedLeft_ = 0, savedLimit_ = 0;
    uint8_t savedRow_ = 0, savedColumn_ = 0;
};

}  // namespace orvex
