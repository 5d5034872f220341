/*
 * Saves the text screen, overwrites it and restores it, then compares video memory cell by cell.
 * Cells are read and written directly in the machine's memory, so neither the terminal nor the
 * code under test takes part in the comparison. The directVideo setting is switched between the
 * two calls, which makes one path restore what the other saved and so requires both to use the
 * same layout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/startup.h"
#include "display/screen_save.h"
#include "program/core_test_support.h"
#include "vt/screen.h"

namespace orvex::test {
namespace {

// Reads 25 rows, status row included, as words of character and attribute. At 132 columns that is
// 3300 cells, or 6600 bytes.
std::vector<uint16_t> screenCells(Rig& rig, int columns) {
    std::vector<uint16_t> out;
    const uint16_t segment = rig.program().startupState.textSegment;
    for (int i = 0; i < columns * 25; ++i) {
        out.push_back(rig.machine().peekWord(segment, static_cast<uint16_t>(2 * i)));
    }
    return out;
}

// The character is the low byte and the attribute, 1 to 255, the high byte. With seed 3 cell 0 is
// 0x0403 and with seed 100 it is 0x6564, so the two fills differ.
void fillScreen(Rig& rig, int columns, uint16_t seed) {
    const uint16_t segment = rig.program().startupState.textSegment;
    for (int i = 0; i < columns * 25; ++i) {
        const uint16_t cell =
            static_cast<uint16_t>((i * 7 + seed) % 256 | ((i + seed) % 255 + 1) << 8);
        rig.machine().pokeWord(segment, static_cast<uint16_t>(2 * i), cell);
    }
}

// Save one way, scribble, restore the same or the other way: the cells come back, the status
// row included, and the cursor stays where it was moved to.
TEST(ScreenSave, RoundTripsAcrossBothPathsIn80And132Columns) {
    const struct {
        bool columns132;
        uint8_t saveDma, restoreDma;
    } cases[] = {
        {false, 1, 1}, {false, 1, 0}, {false, 0, 1}, {false, 0, 0},
        {true, 1, 1},  {true, 1, 0},  {true, 0, 1},  {true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns132 ? 132 : 80) + " columns, DMA " +
                     std::to_string(c.saveDma) + " then " + std::to_string(c.restoreDma));
        RigOptions options;
        if (c.columns132) {
            options.machine.adapter = pc::VideoAdapter::everex;
            options.machine.startVideoMode = 7;
        }
        Rig rig(options);
        writeParams(rig, [&](UserMemory& um) {
            um.everexEdge = c.columns132;
            um.columns132 = c.columns132;
        });
        rig.boot();
        const int columns = c.columns132 ? 132 : 80;
        // Stops here if the mode was not reached, since the cell count below depends on it.
        ASSERT_EQ(rig.columns(), columns);
        Program& p = rig.program();
        fillScreen(rig, columns, 3);
        const std::vector<uint16_t> saved = screenCells(rig, columns);
        p.bios.setCursor(5, 7);
        p.um.directVideo = c.saveDma;
        p.screenSave().saveTextScreen();
        EXPECT_EQ(p.bios.getCursor().row, 5);
        EXPECT_EQ(p.bios.getCursor().column, 7);
        fillScreen(rig, columns, 100);
        // Moved between save and restore, to show that the restore does not bring back the
        // position 5, 7.
        p.bios.setCursor(12, 3);
        p.um.directVideo = c.restoreDma;
        p.screenSave().restoreTextScreen();
        EXPECT_EQ(screenCells(rig, columns), saved);
        EXPECT_EQ(p.bios.getCursor().row, 12);
        EXPECT_EQ(p.bios.getCursor().column, 3);
        // The index is 81 at 80 columns and 133 at 132, so saved rows follow each other without
        // gaps.
        EXPECT_EQ(p.screenSave().ScreenSaveArea[static_cast<std::size_t>(columns) + 1],
                  saved[static_cast<std::size_t>(columns) + 1])
            << "row by row: cell (1, 1) follows the first row";
    }
}

}  // namespace
}  // namespace orvex::test
