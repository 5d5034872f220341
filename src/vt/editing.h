// Cursor movement, erasing, insert and delete, the scrolling region, tab stops, cursor save
// and restore, line size and the alignment pattern.
#pragma once

#include <cstdint>
#include <utility>

#include "core/subsystems.h"

namespace orvex {

// What DECSC keeps and DECRC puts back. `currentAttr` FFh means that nothing has been saved
// since start-up; a reset of the terminal leaves the record alone.
struct SavedCursor {
    static constexpr uint8_t nothingSaved = 0xFF;
    uint8_t row = 0;
    uint8_t column = 0;
    uint8_t currentAttr = nothingSaved;
    uint8_t activeSet = 0;
    uint8_t g0Set = 1;
    uint8_t g1Set = 1;
    uint8_t originTop = 0;
    uint8_t originBottom = 23;
    uint8_t originMode = 0;
    uint8_t autoWrap = 0;
};

class Editing {
  public:
    // The cursor and the cells are the screen's; the attribute and the auto-wrap setting that
    // DECSC keeps are the record's.
    Editing(Screen& screen, Bios& bios, UserMemory& um);
    // Puts this family's handlers into the parser's final tables.
    void install(Parser& parser);

    // Counts are taken as given (the handlers turn 0 into 1); every position is worked out
    // at full width and then limited, so a large count never wraps around.
    void cursorUp(int n);        // CUU: never above topMargin
    void cursorDown(int n);      // CUD: never below bottomMargin
    void cursorForward(int n);   // CUF: at most lastColumn
    void cursorBackward(int n);  // CUB: at least column 0
    // CUP and HVP with the 1-based parameters as received (0 counts as 1).
    void cursorPosition(uint8_t row, uint8_t column);
    void index();         // IND
    void reverseIndex();  // RI
    void nextLine();      // NEL
    // ED and EL: 0 from the cursor on, 1 up to the cursor, anything else all of it.
    void eraseInDisplay(uint8_t mode);
    void eraseInLine(uint8_t mode);
    void insertLines(int n);  // IL
    void deleteLines(int n);  // DL
    void insertCharacters(int n);
    void deleteCharacters(int n);
    // DECSTBM with the 1-based parameters as received (0 counts as 1 and 24).
    void setMargins(uint8_t top, uint8_t bottom);
    void setTabStop();                 // HTS
    void clearTabStops(uint8_t mode);  // TBC
    void saveCursor();                 // DECSC
    void restoreCursor();              // DECRC
    void doubleHeightTop();            // DECDHL top half
    void doubleHeightBottom();         // DECDHL bottom half
    void singleWidthLine();            // DECSWL
    void doubleWidthLine();            // DECDWL
    void alignmentPattern();           // DECALN

    SavedCursor savedCursor;

  private:
    std::pair<uint8_t, uint8_t> readCellAt(int row, int column);
    void writeCellAt(int row, int column, uint8_t ch, uint8_t attr);

    Screen& screen_;
    Bios& bios_;
    UserMemory& um_;
};

}  // namespace orvex
