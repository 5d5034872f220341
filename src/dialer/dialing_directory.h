// The dialing directory: 100 hosts, each a name, a dial string and the per-host part of the
// settings record, kept in dialer.dat; its full-screen editor, dialling and hanging up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/user_memory.h"
#include "dialer/command_string.h"

namespace orvex {

class Bios;
class CommandStrings;
class Dos;
class HelpViewer;
class MainLoop;
class ModeSequences;
class Screen;
class ScreenSave;
class SerialDriver;
class Settings;
class SetupScreens;
class Startup;
struct StartupState;
class StatusLine;
class Tones;
class Video;

// One line of the directory as the editor shows it and the file holds it. Column c of the
// editor is byte c: the name in columns 0-19, the dial string in 20-69.
struct DialEntry {
    std::array<uint8_t, 20> name;    // positions never typed hold '.'
    CommandString dialString;        // a new entry holds "ATDT" and 46 spaces
    std::array<uint8_t, 2> lineEnd;  // CR LF, never edited
};
static_assert(sizeof(DialEntry) == 72);
static_assert(offsetof(DialEntry, dialString) == 20);
static_assert(offsetof(DialEntry, lineEnd) == 70);

// The ten lines of the page that holds the selected entry: the working copy the editor changes.
using DialPage = std::array<DialEntry, 10>;
static_assert(sizeof(DialPage) == 720);

// dialer.dat: ten pages, each the ten lines and then the ten entries' host parameters.
namespace DialerFile {
inline constexpr uint8_t entryCount = 100;
inline constexpr uint8_t entriesPerPage = 10;
inline constexpr uint16_t linesSize = sizeof(DialPage);
inline constexpr uint16_t pageSize = linesSize + entriesPerPage * hostParametersSize;
inline constexpr uint32_t fileSize = uint32_t{pageSize} * (entryCount / entriesPerPage);
static_assert(pageSize == 2780 && fileSize == 27800);
constexpr uint16_t pageOffset(uint8_t entry) {
    return static_cast<uint16_t>(entry / entriesPerPage * pageSize);
}
constexpr uint16_t parametersOffset(uint8_t entry) {
    return static_cast<uint16_t>(pageOffset(entry) + linesSize +
                                 entry % entriesPerPage * hostParametersSize);
}
}  // namespace DialerFile

DialEntry newDialEntry();

class DialingDirectory {
  public:
    DialingDirectory(Dos& dos, Bios& bios, UserMemory& um, const StartupState& startup,
                     Settings& settings, Tones& tones, SerialDriver& serial, Screen& screen,
                     ScreenSave& screenSave, StatusLine& statusLine, Video& video,
                     CommandStrings& commandStrings, HelpViewer& helpViewer);

    // The keys ALT-Z, ALT-V, F9 and CTRL-F9, and the places where start-up, SETUP and the
    // terminal reset reach the directory.
    void install(MainLoop& mainLoop, Startup& startup, SetupScreens& setupScreens,
                 ModeSequences& modeSequences);

    // Start-up: reads the selected entry's page, or creates a new file; false ends start-up
    // (its message was shown).
    bool openDialingDirectory();
    // The selected entry's host parameters into bytes 0-205 of the record; false leaves the
    // record unchanged. The caller applies them.
    bool loadHostParameters();
    // Loads and applies the selected entry's settings, announces the host and dials.
    void dialSelectedEntry();
    // F9 in the emulator: dials the selected entry, or beeps when there is none.
    void redial();
    void hangUp();
    // ALT-V and CTRL-F9: the editor, then the emulator's screen back.
    void runEditor();

    // The selected entry's 20-character name as the page in memory holds it; also shown by the
    // status line's host field (its first 8 characters, dots as blanks).
    std::string currentHostName();

    DialPage dialPage;
    // "Page  1  First Entry is Host #  1.   Use PgUp/PgDn to page through directory."
    std::string pageLegend;

  private:
    enum class Next : uint8_t { stay, leave, dial };

    std::string fileName() const;
    uint8_t selected();  // the selected entry, "none" (and anything past 99) taken as 0
    void setPageLegend();
    bool createDialingDirectory(const char*& failure);
    bool readPage();
    bool readPageFrom(uint16_t handle);
    bool readPageOrGiveUp(bool withParameters);
    bool storeEntry();

    Next editorKey(uint16_t key);
    Next extendedEditorKey(uint8_t scan);
    void drawEditor();
    void drawEntries();
    void drawEntry(uint8_t row);
    void putText(uint8_t row, uint8_t column, std::string_view text);
    void showMessage(std::string_view text);
    void moveToRow(uint8_t row, uint8_t column);
    void insertInField();
    void deleteInField();
    void typeCharacter(uint8_t c);
    void pageBy(int entries);
    void readAndLoad();
    void store();
    void toggleDtr();

    Dos& dos_;
    Bios& bios_;
    UserMemory& um_;
    const StartupState& startup_;
    Settings& settings_;
    Tones& tones_;
    SerialDriver& serial_;
    Screen& screen_;
    ScreenSave& screenSave_;
    StatusLine& statusLine_;
    Video& video_;
    CommandStrings& commandStrings_;
    HelpViewer& helpViewer_;
};

}  // namespace orvex
