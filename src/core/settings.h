// Loading, storing and applying the USER MEMORY record.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/subsystems.h"

namespace orvex {

class Settings {
  public:
    // Applying a record reaches every subsystem a setting shows in: that is the width of this
    // list, not a second job.
    Settings(Dos& dos, Bios& bios, UserMemory& um, const StartupState& state, Screen& screen,
             StatusLine& statusLine, Video& video, SerialDriver& serial, KeyStrings& keyStrings,
             ScrollBack& scrollBack, Tones& tones);

    bool loadUserMemory();  // start-up; false ends the program (its message was shown)
    // SETUP "S". The file holds the attribute pairs as they are on a dark background; start-up
    // exchanges them when "Screen Bkgrnd" is light.
    bool storeUserMemory();
    void reloadUserMemory();  // terminal reset
    void snapshotSettings();
    void applySettings();

    // lineSettings, screenBackground, bufferSize, columns132 as last snapshotted.
    std::array<uint8_t, 4> SettingsSnapshot{};

  private:
    std::string fileName() const;
    std::span<uint8_t> record();
    void copyGeneralDefaults();
    void showMessage(std::string_view text);  // row 24 from column 0 in normalAttr
    // Writes the record as the whole file through a create, which replaces an existing file
    // only once it is written and closed. A new file that could not be finished is deleted,
    // so that a later start makes it again instead of finding a piece of one.
    enum class WriteResult { written, notCreated, shortWrite, notClosed };
    WriteResult writeRecordFile(const std::string& name, std::span<const uint8_t> bytes);

    Dos& dos_;
    Bios& bios_;
    UserMemory& um_;
    const StartupState& state_;
    Screen& screen_;
    StatusLine& statusLine_;
    Video& video_;
    SerialDriver& serial_;
    KeyStrings& keyStrings_;
    ScrollBack& scrollBack_;
    Tones& tones_;
};

}  // namespace orvex
