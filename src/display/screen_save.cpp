#include "display/screen_save.h"

#include "core/program.h"
#include "core/startup.h"
#include "display/video.h"
#include "vt/screen.h"

namespace orvex {

ScreenSave::ScreenSave(Program& p) : p_(p) {}

// Both paths keep the cells in the same order (row 0 to the status row, each row from column
// 0), so a screen saved one way can be restored the other way.

void ScreenSave::saveTextScreen() {
    const CursorInfo cursor = p_.bios.getCursor();
    const ScreenModel& model = p_.screen().model;
    if (p_.um.directVideo == DirectVideo::videoMemory) {
        p_.video().videoOff();
        const uint16_t segment = p_.startup().textSegment;
        for (uint16_t i = 0; i < model.cellCount && i < ScreenSaveArea.size(); ++i) {
            ScreenSaveArea[i] = p_.machine.peekWord(segment, static_cast<uint16_t>(2 * i));
        }
        p_.video().videoOn();
    } else {
        std::size_t i = 0;
        for (uint8_t row = 0; row < 25; ++row) {
            for (uint8_t column = 0; column < model.screenWidth; ++column) {
                p_.bios.setCursor(row, column);
                const auto [ch, attr] = p_.bios.readCharAttr();
                ScreenSaveArea[i++] = static_cast<uint16_t>(ch | attr << 8);
            }
        }
    }
    p_.bios.setCursor(cursor.row, cursor.column);
}

void ScreenSave::restoreTextScreen() {
    const CursorInfo cursor = p_.bios.getCursor();
    const ScreenModel& model = p_.screen().model;
    if (p_.um.directVideo == DirectVideo::videoMemory) {
        p_.video().videoOff();
        const uint16_t segment = p_.startup().textSegment;
        for (uint16_t i = 0; i < model.cellCount && i < ScreenSaveArea.size(); ++i) {
            p_.machine.pokeWord(segment, static_cast<uint16_t>(2 * i), ScreenSaveArea[i]);
        }
        p_.video().videoOn();
    } else {
        std::size_t i = 0;
        for (uint8_t row = 0; row < 25; ++row) {
            for (uint8_t column = 0; column < model.screenWidth; ++column) {
                const uint16_t cell = ScreenSaveArea[i++];
                p_.bios.setCursor(row, column);
                p_.bios.writeCharAttr(static_cast<uint8_t>(cell & 0xFF),
                                      static_cast<uint8_t>(cell >> 8));
            }
        }
    }
    p_.bios.setCursor(cursor.row, cursor.column);
}

}  // namespace orvex
