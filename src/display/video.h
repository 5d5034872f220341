// Video adapters and display modes: text modes, adapter switching, video on/off, cursor
// shape, screen blanking and the display restore at exit.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "core/subsystems.h"

namespace orvex {

class Video {
  public:
    // modeSet is what the screen does once selectTextMode has set a text mode and the screen's
    // geometry: clear the origin region, home the cursor, draw row 24. The screen and the status
    // line are built on the video code, so the wiring hands it over as a function.
    Video(pc::Machine& machine, Bios& bios, UserMemory& um, StartupState& state, ScreenModel& model,
          Tones& tones, std::function<void()> modeSet);

    void setMonoText80();
    void setMonoText132();
    void setHerculesGraphics();
    void setEverexColourText();
    void selectTextMode();
    void useColourAdapter();
    void useMonoAdapter();
    void videoOff();
    void videoOn();
    void setCursorShape();
    // Something happened on the screen or the keyboard: the blanking starts counting again,
    // and a blanked screen comes back.
    void screenActivity() {
        idleCount = 0;
        if (!screenOn) wakeScreen();
    }
    void blankingTick();
    void restoreDisplayAtExit();
    // Start-up copy of the BIOS video data (column count, CRTC port, mode) for the dual swap.
    void recordBiosVideoData();

    uint16_t idleCount = 0;
    bool screenOn = true;
    uint16_t savedColumns = 0;
    uint16_t savedCrtcPort = 0;
    uint8_t savedMode = 0;
    // Emptied on every text-mode selection (set by ScrollBack::install).
    ScrollBack* scrollBack = nullptr;

  private:
    void wakeScreen();
    uint16_t everexModePort() const;
    void writeCrtc(const std::array<uint8_t, 16>& registers);
    void setEquipmentVideo(uint16_t bits);
    void programMonoPortMode(uint8_t everexMode, uint8_t modeControl, uint8_t biosMode,
                             uint16_t segment, uint16_t equipmentBits, uint16_t columns);
    // The same without the Everex mode register: the mode control port and the BIOS fields.
    void programMonoPort(uint8_t modeControl, uint8_t biosMode, uint16_t segment,
                         uint16_t equipmentBits, uint16_t columns);
    void setShapesAndClear(uint16_t block, uint16_t underline, uint8_t lastColumn);
    void exchangeBiosVideoData();

    pc::Machine& machine_;
    Bios& bios_;
    UserMemory& um_;
    StartupState& state_;
    ScreenModel& model_;
    Tones& tones_;
    std::function<void()> modeSet_;
};

}  // namespace orvex
