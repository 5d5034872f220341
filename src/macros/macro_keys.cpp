#include "macros/macro_keys.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/key_codes.h"
#include "core/main_loop.h"
#include "core/pcapi.h"
#include "core/status_line.h"
#include "core/tones.h"
#include "core/user_memory.h"
#include "dialer/command_string.h"
#include "display/screen_save.h"
#include "display/video.h"
#include "help/help_viewer.h"
#include "vt/screen.h"

namespace orvex {

namespace {

constexpr uint8_t lf = 0x0A;
constexpr uint8_t cr = 0x0D;
constexpr uint8_t can = 0x18;  // the end of a definition
constexpr uint8_t esc = 0x1B;
constexpr uint8_t space = 0x20;

constexpr uint16_t oneSecond = 100;  // hundredths

using L = MacroEditorLayout;

// Rows 0..11 of the editor; the lines follow on rows 12..21.
constexpr std::array<std::string_view, 12> EditorText = {
    "ORVEX(tm) Macro Keys",
    "To exit press ESC     Press Alt-H for HELP",
    "Menu:",
    " F1    Send the Macro Key Definition at the Cursor Line",
    " F3    READ the Macro Key File from Disk",
    " F4    STORE Macro Key File onto Disk",
    " Invoke with ALT-F1 thru ALT-F10 from Emulator",
    "",
    "Macro Key File        v1.x       Use cursor keys.",
    "",
    "   Key              !Definition (Include all Macro Commands)",
    "                    CTRL-B=1,D=CD,F=DSR,Q=quote,T=handshake,V=BREAK,W=5,X=end",
};

// A key without a character: the character byte is 0, or E0h with a scan code (the second
// cursor block). E0h with scan code 0 is the character itself, typed on the keypad with ALT.
bool extendedKey(uint16_t key) {
    const uint8_t c = static_cast<uint8_t>(key & 0xFF);
    return c == 0x00 || (c == 0xE0 && (key >> 8) != 0);
}

template <int N>
void macroKey(MainLoop& m) {
    m.macroKeys->sendMacro(N);
}

template <std::size_t... N>
constexpr std::array<MainLoop::KeyHandler, sizeof...(N)> macroKeyHandlers(
    std::index_sequence<N...>) {
    return {&macroKey<static_cast<int>(N)>...};
}

void macroEditorKey(MainLoop& m) {
    m.macroKeys->runMacroEditor();
}

}  // namespace

MacroKeys::MacroKeys(Dos& dos, Bios& bios, UserMemory& um, const std::string& dataDirectory,
                     MacroTable& table, Tones& tones, StatusLine& statusLine,
                     ScreenSave& screenSave, const ScreenModel& screenModel, Video& video,
                     HelpViewer& help)
    : dos_(dos),
      bios_(bios),
      um_(um),
      dataDirectory_(dataDirectory),
      table_(table),
      tones_(tones),
      statusLine_(statusLine),
      screenSave_(screenSave),
      screenModel_(screenModel),
      video_(video),
      help_(help) {}

void MacroKeys::install(MainLoop& mainLoop, CommandStrings& commandStrings) {
    commandStrings_ = &commandStrings;
    mainLoop.macroKeys = this;
    mainLoop.KeyHandlerTable[KeyCode::altO] = &macroEditorKey;
    mainLoop.KeyHandlerTable[KeyCode::ctrlF10] = &macroEditorKey;
    static constexpr auto handlers = macroKeyHandlers(std::make_index_sequence<10>());
    static_assert(KeyCode::altF10 - KeyCode::altF1 + 1 == handlers.size());
    std::copy(handlers.begin(), handlers.end(), mainLoop.KeyHandlerTable.begin() + KeyCode::altF1);
}

// ---- macro.dat. ----

std::string MacroKeys::fileName() const {
    return dataDirectory_ + "macro.dat";
}

std::span<uint8_t> MacroKeys::tableBytes() {
    return {reinterpret_cast<uint8_t*>(table_.data()), macroFileSize};
}

bool MacroKeys::readMacroFile() {
    const DosResult<uint16_t> opened = dos_.open(fileName(), OpenMode::read);
    if (!opened.ok()) return false;
    MacroTable read{};
    const DosResult<uint16_t> got =
        dos_.read(opened.value, {reinterpret_cast<uint8_t*>(read.data()), macroFileSize});
    const bool closed = dos_.close(opened.value).ok();
    if (!got.ok() || got.value < macroFileSize || !closed) return false;
    table_ = read;
    return true;
}

MacroKeys::WriteResult MacroKeys::writeMacroFile() {
    const std::string name = fileName();
    const bool existed = dos_.getAttributes(name).ok();
    const DosResult<uint16_t> created = dos_.create(name, 0);
    if (!created.ok()) return WriteResult::notCreated;
    const DosResult<uint16_t> wrote = dos_.write(created.value, tableBytes());
    const bool whole = wrote.ok() && wrote.value == macroFileSize;
    const bool closed = dos_.close(created.value).ok();
    if (whole && closed) return WriteResult::written;
    // A part of a new file is no macro file: the next start creates it anew.
    if (!existed) dos_.remove(name);
    return whole ? WriteResult::notClosed : WriteResult::shortWrite;
}

void MacroKeys::startupMessage(std::string_view text) {
    tones_.errorBeep();
    statusLine_.blankRow24(um_.normalAttr);
    statusLine_.writeRow24(0, text, um_.normalAttr);
    for (int i = 0; i < 2; ++i) {
        tones_.waitHundredths(oneSecond);
        tones_.click();
    }
}

bool MacroKeys::openMacroFile() {
    const CursorInfo cursor = bios_.getCursor();
    statusLine_.blankRow24(um_.normalAttr);
    bios_.setCursor(L::messageRow, 0);

    std::string_view failure;
    const DosResult<uint16_t> opened = dos_.open(fileName(), OpenMode::read);
    if (opened.ok()) {
        MacroTable read{};
        const DosResult<uint16_t> got =
            dos_.read(opened.value, {reinterpret_cast<uint8_t*>(read.data()), macroFileSize});
        const bool closed = dos_.close(opened.value).ok();
        if (!got.ok() || got.value < macroFileSize || !closed) {
            failure = accessError;
        } else {
            table_ = read;
        }
    } else if (opened.error == pc::doserr::fileNotFound) {
        table_ = defaultMacroTable();
        switch (writeMacroFile()) {
            case WriteResult::notCreated:
                failure = directoryFull;
                break;
            case WriteResult::shortWrite:
                failure = diskFull;
                break;
            case WriteResult::notClosed:
                failure = swapError;
                break;
            case WriteResult::written:
                startupMessage(fileCreated);
                break;
        }
    } else {
        failure = openFailed;
    }
    if (!failure.empty()) startupMessage(failure);
    bios_.setCursor(cursor.row, cursor.column);
    return failure.empty();
}

// ---- Sending. ----

void MacroKeys::sendMacro(int n) {
    lastUsedMacro = static_cast<uint8_t>(n);
    const auto& definition = table_[static_cast<std::size_t>(n)].definition;
    // In the macro flavour: '_' as ESC, '~' as CR, the control characters' pauses, waits,
    // quote, break and DTR pulse, the host's answers shown as they come, and a key that ends
    // the string.
    commandStrings_->sendCommandString(definition, CommandStrings::Flavour::macro);
}

// ---- The editor. ----

uint8_t MacroKeys::width() const {
    return screenModel_.screenWidth;
}

void MacroKeys::put(uint8_t row, uint8_t column, std::string_view text) {
    const CursorInfo saved = bios_.getCursor();
    for (std::size_t i = 0; i < text.size() && column + i < width(); ++i) {
        bios_.setCursor(row, static_cast<uint8_t>(column + i));
        bios_.writeCharAttr(static_cast<uint8_t>(text[i]), um_.normalAttr);
    }
    bios_.setCursor(saved.row, saved.column);
}

void MacroKeys::blankRow(uint8_t row) {
    bios_.scrollUp(0, row, 0, row, static_cast<uint8_t>(width() - 1), um_.normalAttr);
}

// The label and the definition, control characters shown as their glyphs; the CR LF is not
// shown.
void MacroKeys::drawLine(int n) {
    const MacroEntry& e = table_[static_cast<std::size_t>(n)];
    std::string text(e.label.begin(), e.label.end());
    text.append(e.definition.begin(), e.definition.end());
    put(static_cast<uint8_t>(L::firstRow + n), 0, text);
}

void MacroKeys::drawEditor() {
    bios_.scrollUp(0, 0, 0, L::messageRow, static_cast<uint8_t>(width() - 1), um_.normalAttr);
    for (std::size_t row = 0; row < EditorText.size(); ++row) {
        put(static_cast<uint8_t>(row), 0, EditorText[row]);
    }
    for (int n = 0; n < 10; ++n) drawLine(n);
    bios_.setCursor(static_cast<uint8_t>(L::firstRow + lastUsedMacro), L::firstColumn);
}

void MacroKeys::runMacroEditor() {
    const CursorInfo cursor = bios_.getCursor();
    savedRow_ = cursor.row;
    savedColumn_ = cursor.column;
    screenSave_.saveTextScreen();
    drawEditor();
    for (;;) {
        const uint16_t key = bios_.readKey();
        // Row 24 is cleared before each key is acted on: a message lasts until the next key.
        const CursorInfo at = bios_.getCursor();
        blankRow(L::messageRow);
        bios_.setCursor(at.row, at.column);
        if (editorKey(key) == After::leave) break;
    }
    statusLine_.drawStatusLine();
    video_.setCursorShape();
}

void MacroKeys::leaveEditor() {
    screenSave_.restoreTextScreen();
    bios_.setCursor(savedRow_, savedColumn_);
}

MacroKeys::After MacroKeys::editorKey(uint16_t key) {
    const CursorInfo at = bios_.getCursor();
    const uint8_t c = static_cast<uint8_t>(key & 0xFF);
    if (!extendedKey(key)) {
        switch (c) {
            case esc:
                leaveEditor();
                return After::leave;
            case cr:
                bios_.setCursor(at.row, L::firstColumn);
                moveCursor(1);
                return After::stay;
            case lf:
                moveCursor(1);
                return After::stay;
            default:
                typeCharacter(c);
                return After::stay;
        }
    }
    switch (static_cast<uint8_t>(key >> 8)) {
        case KeyCode::f1: {
            const int n = at.row - L::firstRow;
            leaveEditor();
            sendMacro(n);
            return After::leave;
        }
        case KeyCode::ctrlF10:
            leaveEditor();
            return After::leave;
        case KeyCode::f3:
            readFromDisk();
            break;
        case KeyCode::f4:
            storeToDisk();
            break;
        case KeyCode::up:
            moveCursor(-1);
            break;
        case KeyCode::down:
            moveCursor(1);
            break;
        case KeyCode::left:
            if (at.column <= L::firstColumn) {
                tones_.errorBeep();
            } else {
                bios_.setCursor(at.row, static_cast<uint8_t>(at.column - 1));
            }
            break;
        case KeyCode::right:
            if (at.column >= L::lastColumn) {
                tones_.errorBeep();
            } else {
                bios_.setCursor(at.row, static_cast<uint8_t>(at.column + 1));
            }
            break;
        case KeyCode::home:
            bios_.setCursor(L::firstRow, L::firstColumn);
            break;
        case KeyCode::end:
            bios_.setCursor(L::lastRow, L::firstColumn);
            break;
        case KeyCode::ins:
            insertSpace();
            break;
        case KeyCode::del:
            deleteCharacter();
            break;
        case KeyCode::altH:
            help_.showHelp(HelpContext::macroEditor);
            drawEditor();
            break;
        default:
            tones_.errorBeep();
    }
    return After::stay;
}

// Up and Down stop at the first and the last line with the error beep; the column is kept.
void MacroKeys::moveCursor(int rowStep) {
    const CursorInfo at = bios_.getCursor();
    const int row = at.row + rowStep;
    if (row < L::firstRow || row > L::lastRow) {
        tones_.errorBeep();
        return;
    }
    bios_.setCursor(static_cast<uint8_t>(row), at.column);
}

void MacroKeys::typeCharacter(uint8_t c) {
    const CursorInfo at = bios_.getCursor();
    const int n = at.row - L::firstRow;
    table_[static_cast<std::size_t>(n)].definition[at.column - L::firstColumn] = c;
    lastUsedMacro = static_cast<uint8_t>(n);
    const uint8_t attr = bios_.readCharAttr().second;
    bios_.writeCharAttr(c, attr);
    if (at.column >= L::lastColumn) {
        tones_.errorBeep();
    } else {
        bios_.setCursor(at.row, static_cast<uint8_t>(at.column + 1));
    }
}

// Ins: the field from the cursor moves one place right, its last character is lost and a space
// takes the cursor's place. Del: the characters right of the cursor move one place left and a
// space fills the last column. At the last column either only blanks that column.
void MacroKeys::insertSpace() {
    const CursorInfo at = bios_.getCursor();
    const int n = at.row - L::firstRow;
    auto& d = table_[static_cast<std::size_t>(n)].definition;
    const auto from = d.begin() + (at.column - L::firstColumn);
    std::copy_backward(from, d.end() - 1, d.end());
    *from = space;
    lastUsedMacro = static_cast<uint8_t>(n);
    drawLine(n);
}

void MacroKeys::deleteCharacter() {
    const CursorInfo at = bios_.getCursor();
    const int n = at.row - L::firstRow;
    auto& d = table_[static_cast<std::size_t>(n)].definition;
    const auto from = d.begin() + (at.column - L::firstColumn);
    std::copy(from + 1, d.end(), from);
    d.back() = space;
    lastUsedMacro = static_cast<uint8_t>(n);
    drawLine(n);
}

// F3: the table from the file, or the prompt on row 22 until the file is read or the user
// gives up with an extended key. The prompt row is empty again once answered.
void MacroKeys::readFromDisk() {
    for (;;) {
        if (readMacroFile()) {
            for (int n = 0; n < 10; ++n) drawLine(n);
            blankRow(L::promptRow);
            return;
        }
        tones_.errorBeep();
        blankRow(L::promptRow);
        put(L::promptRow, 0, cannotFind);
        if (extendedKey(bios_.readKey())) {
            blankRow(L::promptRow);
            return;
        }
    }
}

// F4: the table replaces macro.dat whole, which is made when it is missing.
void MacroKeys::storeToDisk() {
    const DosResult<uint16_t> existing = dos_.open(fileName(), OpenMode::write);
    bool ok = existing.ok() || existing.error == pc::doserr::fileNotFound;
    if (existing.ok()) dos_.close(existing.value);
    if (ok) ok = writeMacroFile() == WriteResult::written;
    statusLine_.writeRow24(0, ok ? written : notWritten, um_.normalAttr);
}

}  // namespace orvex
