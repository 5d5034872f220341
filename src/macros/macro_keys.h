// The macro keys: macro.dat opened at start-up, ALT-F1 to ALT-F10 sending their definitions,
// and the full-screen editor of ALT-O and CTRL-F10 that changes, reads and stores them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/subsystems.h"
#include "macros/macro_table.h"

namespace orvex {

// macro.dat is the table's 720 bytes exactly, no header.
inline constexpr std::size_t macroFileSize = 720;
static_assert(sizeof(MacroTable) == macroFileSize);

// The editor's screen: where the lines and the reachable field are.
struct MacroEditorLayout {
    static constexpr uint8_t firstRow = 12;  // ALT-F1's line; ALT-F10's is row 21
    static constexpr uint8_t lastRow = 21;
    static constexpr uint8_t firstColumn = 20;  // the definition, columns 20..69
    static constexpr uint8_t lastColumn = 69;
    static constexpr uint8_t promptRow = 22;  // "Can't find MACRO.DAT..."
    static constexpr uint8_t messageRow = 24;
};

class MacroKeys {
  public:
    // dataDirectory is read when a file is opened: start-up fills it before.
    MacroKeys(Dos& dos, Bios& bios, UserMemory& um, const std::string& dataDirectory,
              MacroTable& table, Tones& tones, StatusLine& statusLine, ScreenSave& screenSave,
              const ScreenModel& screenModel, Video& video, HelpViewer& help);

    // Puts ALT-O, CTRL-F10 and ALT-F1..ALT-F10 into the main loop's key table; the macros are
    // sent by the command strings' interpreter (built after the main loop, so handed here).
    void install(MainLoop& mainLoop, CommandStrings& commandStrings);

    // Start-up: reads macro.dat whole into the table, or creates it with the ten default
    // lines. False (its message shown for two seconds) ends start-up.
    bool openMacroFile();
    // Sends definition n (0..9) and makes it the last-used macro.
    void sendMacro(int n);
    // ALT-O and CTRL-F10: the editor, until ESC, CTRL-F10 or F1; the emulator's screen and
    // cursor are back on return.
    void runMacroEditor();

    // The row the editor opens on: the macro sent last, or the line last changed by typing,
    // Ins or Del.
    uint8_t lastUsedMacro = 0;

    static constexpr std::string_view fileCreated = "New Macro Key File Created";
    static constexpr std::string_view openFailed = "Error While Opening Macro Key File";
    static constexpr std::string_view accessError = "Macro Key File Access Error";
    static constexpr std::string_view directoryFull = "Disk Directory Full";
    static constexpr std::string_view diskFull = "Disk Full While Writing Macro Key File";
    static constexpr std::string_view swapError = "Disk Swap Error - See User Manual";
    static constexpr std::string_view cannotFind = "Can't find MACRO.DAT. F1 to cancel,";
    static constexpr std::string_view written = "New Macro Key File written to disk.";
    static constexpr std::string_view notWritten = "MACRO.DAT could not be written.";

  private:
    enum class WriteResult { written, notCreated, shortWrite, notClosed };

    std::string fileName() const;
    std::span<uint8_t> tableBytes();
    // The whole table into the file: the old file stays until the new one is complete, and a
    // file this call made is removed again when its write fails.
    WriteResult writeMacroFile();
    // The file's first 720 bytes into the table; on any failure the table is left as it was.
    bool readMacroFile();
    void startupMessage(std::string_view text);

    // The editor.
    enum class After { stay, leave };
    After editorKey(uint16_t key);
    void drawEditor();
    void drawLine(int n);
    void put(uint8_t row, uint8_t column, std::string_view text);
    void blankRow(uint8_t row);
    void moveCursor(int rowStep);
    void typeCharacter(uint8_t c);
    void insertSpace();
    void deleteCharacter();
    void readFromDisk();
    void storeToDisk();
    void leaveEditor();
    uint8_t width() const;

    Dos& dos_;
    Bios& bios_;
    UserMemory& um_;
    const std::string& dataDirectory_;
    MacroTable& table_;
    Tones& tones_;
    StatusLine& statusLine_;
    ScreenSave& screenSave_;
    const ScreenModel& screenModel_;
    Video& video_;
    CommandStrings* commandStrings_ = nullptr;
    HelpViewer& help_;

    // The emulator's cursor while the editor runs.
    uint8_t savedRow_ = 0;
    uint8_t savedColumn_ = 0;
};

}  // namespace orvex
