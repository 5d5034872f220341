// SETUP A and SETUP B: the local screens that edit the USER MEMORY record in place, store it,
// recall it, and on leaving make the changes take effect.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvex {

class Bios;
class DialingDirectory;
class HelpViewer;
enum class HelpContext : uint8_t;
class ModeSequences;
class Reports;
class Screen;
class ScreenSave;
class Settings;
class StatusLine;
class Tones;
class Video;
struct UserMemory;

// For each screen column 0..70 of SETUP B's option rows, the option shown there.
struct OptionColumn {
    static constexpr uint8_t none = 0xFF;
    static constexpr uint8_t lastColumn = 70;  // the column right of the last group, no option
    // Option 4g + i sits at column 3 + 7g + i.
    static constexpr uint8_t optionAt(uint8_t column) {
        if (column < 3 || column >= lastColumn) return none;
        const uint8_t group = static_cast<uint8_t>((column - 3) / 7);
        const uint8_t within = static_cast<uint8_t>((column - 3) % 7);
        return within < 4 ? static_cast<uint8_t>(4 * group + within) : none;
    }
    static constexpr uint8_t columnOf(uint8_t option) {
        return static_cast<uint8_t>(3 + 7 * (option / 4) + option % 4);
    }
};

// The ten default transfer modes, by `transferMode`, each 21 characters.
extern const std::array<std::string_view, 10> TransferModeNames;
// Row 22's description of each option: its label, TABs, and its values.
extern const std::array<std::string_view, 40> OptionLabels;

class SetupScreens {
  public:
    SetupScreens(Bios& bios, UserMemory& um, Settings& settings, Tones& tones,
                 ScreenSave& screenSave, Screen& screen, ModeSequences& modeSequences,
                 Reports& reports, Video& video, StatusLine& statusLine, HelpViewer& help);

    // CTRL-F1 and Home: SETUP A first; on leaving the emulator screen comes back and the
    // changed settings take effect.
    void runSetup();

    // Row 18's port fields: "COM" digit, base address and IRQ, from the record as it is now.
    static std::string portDescription(uint8_t comPort, uint8_t irqNumber);
    // Row 20's word length, parity and stop bits ("8N1"; "XXX" while the speed is INIT).
    static std::string lineFormat(uint8_t lineSettings);
    static std::string_view speedName(uint8_t lineSettings);
    static std::string_view printerName(uint8_t linePrinter);

    // The current host's name and parameters (set by DialingDirectory::install).
    DialingDirectory* dialer = nullptr;

  private:
    enum class Next : uint8_t { stay, setupA, setupB, leave };

    Next setupA();
    Next setupB();
    // Reads a key and blanks the message row, the cursor kept where it was.
    uint16_t readSetupKey();

    void drawSetupA();
    void drawTabRow();
    void drawTurnaround();
    void toggleTab();
    void storeSettings();
    void recallEntryParameters();

    void drawSetupB();
    void drawTerminalId();
    void drawPortFields();
    void drawLineFormat();
    void drawPrinterName();
    void drawOptionDigit(uint8_t option, uint8_t attr);
    void showDescription();
    void toggleOption();
    void nextComPort();
    void nextIrq();
    void nextSpeed();
    void nextFormat();
    void answerbackEntry();

    void put(uint8_t row, uint8_t column, std::string_view text, uint8_t attr);
    void blankRow(uint8_t row);
    uint8_t width() const;
    uint8_t cursorColumn();
    void cursorTo(uint8_t row, uint8_t column);
    // An extended key in SETUP A or B: CTRL-F1 leaves (true), the arrows move along the tab
    // row up to `last`, ALT-H shows the help of `context` and draws its screen anew; any other
    // key beeps.
    bool setupExtendedKey(uint8_t scan, uint8_t column, uint8_t last, HelpContext context);
    // One column along the tab row from `column` (step +1 or -1), or a beep at column 0 or at
    // `last`, the row's last column.
    void stepAlongTabRow(uint8_t column, int step, uint8_t last);

    Bios& bios_;
    UserMemory& um_;
    Settings& settings_;
    Tones& tones_;
    ScreenSave& screenSave_;
    Screen& screen_;
    ModeSequences& modeSequences_;
    Reports& reports_;
    Video& video_;
    StatusLine& statusLine_;
    HelpViewer& help_;
};

}  // namespace orvex
