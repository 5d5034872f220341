/*
 * Copies the whole text screen into one array and writes it back later. With direct video the
 * cells move as words to and from the text segment while the display is off; otherwise the BIOS
 * handles them one by one at the cursor. Both directions put the cursor back where they found it.
 * There is one save area, so a second save replaces the first.
 */
#include "display/screen_save.h"

#include "core/pcapi.h"
#include "core/startup.h"
#include "core/user_memory.h"
#include "display/video.h"
#include "pc/machine.h"
#include "vt/screen.h"

namespace orvex {

ScreenSave::ScreenSave(pc::Machine& machine, Bios& bios, UserMemory& um, const StartupState& state,
                       Screen& screen, Video& video)
    : machine_(machine), bios_(bios), um_(um), state_(state), screen_(screen), video_(video) {}

// Both paths keep the cells in the same order (row 0 to the status row, each row from column
// 0), so a screen saved one way can be restored the other way.

void ScreenSave::saveTextScreen() {
    const CursorInfo cursor = bios_.getCursor();
    const ScreenModel& model = screen_.model;
    if (um_.directVideo == DirectVideo::videoMemory) {
        video_.videoOff();
        const uint16_t segment = state_.textSegment;
        // Cell i lies at byte offset 2 * i, and the array size caps the copy at 3300 cells.
        for (uint16_t i = 0; i < model.cellCount && i < ScreenSaveArea.size(); ++i) {
            ScreenSaveArea[i] = machine_.peekWord(segment, static_cast<uint16_t>(2 * i));
        }
        video_.videoOn();
    } else {
        std::size_t i = 0;
        for (uint8_t row = 0; row < 25; ++row) {
            for (uint8_t column = 0; column < model.screenWidth; ++column) {
                // The BIOS reads at the cursor, so every cell needs a move first.
                bios_.setCursor(row, column);
                const auto [ch, attr] = bios_.readCharAttr();
                // An 'A' (41h) in attribute 07h is kept as 0741h, the same word video memory
                // holds.
                ScreenSaveArea[i++] = static_cast<uint16_t>(ch | attr << 8);
            }
        }
    }
    bios_.setCursor(cursor.row, cursor.column);
}

void ScreenSave::restoreTextScreen() {
    const CursorInfo cursor = bios_.getCursor();
    const ScreenModel& model = screen_.model;
    if (um_.directVideo == DirectVideo::videoMemory) {
        video_.videoOff();
        const uint16_t segment = state_.textSegment;
        // Cells are counted without row marks, so the width must match the one at the save: cell
        // 80 of a 132-column save would open row 1 at 80 columns.
        for (uint16_t i = 0; i < model.cellCount && i < ScreenSaveArea.size(); ++i) {
            machine_.pokeWord(segment, static_cast<uint16_t>(2 * i), ScreenSaveArea[i]);
        }
        video_.videoOn();
    } else {
        std::size_t i = 0;
        for (uint8_t row = 0; row < 25; ++row) {
            for (uint8_t column = 0; column < model.screenWidth; ++column) {
                const uint16_t cell = ScreenSaveArea[i++];
                bios_.setCursor(row, column);
                bios_.writeCharAttr(static_cast<uint8_t>(cell & 0xFF),
                                    static_cast<uint8_t>(cell >> 8));
            }
        }
    }
    bios_.setCursor(cursor.row, cursor.column);
}

}  // namespace orvex
