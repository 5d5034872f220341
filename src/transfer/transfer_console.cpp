/*
 * Draws a framed window over the terminal screen and makes the emulator's own character output
 * scroll inside it by swapping the screen model's margins; closing puts text, margins and cursor
 * back. Change Default Directory takes its text from the host's buffer when one is ready and
 * otherwise opens the window and asks at the keyboard. escFlag carries an ESC from the input
 * routine to the close, which then skips its pause. The host text stays ready until
 * clearHostText(), so a command clears it when it is done.
 */
#include "transfer/transfer_console.h"

#include <algorithm>

#include "core/pcapi.h"
#include "core/status_line.h"
#include "core/tones.h"
#include "core/user_memory.h"
#include "display/screen_save.h"
#include "serial/serial_driver.h"
#include "vt/screen.h"
#include "vt/terminal_modes.h"

namespace orvex {

namespace {
constexpr uint8_t bs = 0x08;
constexpr uint8_t cr = 0x0D;
constexpr uint8_t esc = 0x1B;
constexpr uint8_t can = 0x18;
constexpr uint8_t ctrlD = 0x04;
constexpr uint8_t ctrlY = 0x19;

// The frame and its inside.
constexpr uint8_t frameTop = 2, frameBottom = 16, frameLeft = 8, frameRight = 74;
// One cell in from the frame on each side, which leaves 73 - 9 + 1 = 65 columns and 15 - 3 + 1 =
// 13 rows for text.
constexpr uint8_t insideTop = 3, insideBottom = 15, insideLeft = 9, insideRight = 73;
constexpr uint8_t topLeft = 0xDA, topRight = 0xBF, bottomLeft = 0xC0, bottomRight = 0xD9;
constexpr uint8_t horizontal = 0xC4, vertical = 0xB3;

// A name or directory from the host: the text of the host's buffer up to 65 characters.
constexpr std::size_t hostTextLimit = 65;
}  // namespace

TransferConsole::TransferConsole(Dos& dos, Bios& bios, UserMemory& um, TerminalModes& modes,
                                 Screen& screen, ScreenSave& screenSave, StatusLine& statusLine,
                                 Tones& tones, SerialDriver& serial)
    : dos_(dos),
      bios_(bios),
      um_(um),
      modes_(modes),
      screen_(screen),
      screenSave_(screenSave),
      statusLine_(statusLine),
      tones_(tones),
      serial_(serial) {}

// A call while the window is open does nothing, so the saved margins and cursor stay those of the
// terminal and are not overwritten with the window's own.
void TransferConsole::openTransferWindow() {
    if (um_.emulationMode == EmulationMode::graphics || open_) return;
    const Screen::Position at = screen_.getCursor();
    savedRow_ = at.row;
    savedColumn_ = at.column;
    screenSave_.saveTextScreen();
    open_ = true;
    ScreenModel& m = screen_.model;
    savedTop_ = m.topMargin;
    savedBottom_ = m.bottomMargin;
    savedLeft_ = m.leftColumn;
    savedLimit_ = m.columnLimit;
    // The frame is drawn with the screen's full width in force, so its right edge does not
    // wrap.
    m.columnLimit = std::max<uint8_t>(m.columnLimit, frameRight + 1);
    // columnLimit is exclusive and lastColumn is kept one below it: an 80-column screen gives 80
    // and 79, while a smaller limit is raised to 75 so that column 74 can be drawn.
    m.lastColumn = static_cast<uint8_t>(m.columnLimit - 1);
    const auto edge = [&](uint8_t row, uint8_t left, uint8_t right) {
        screen_.setCursor(row, frameLeft);
        screen_.displayChar(left);
        for (uint8_t c = insideLeft; c <= insideRight; ++c) screen_.displayChar(horizontal);
        screen_.displayChar(right);
    };
    edge(frameTop, topLeft, topRight);
    for (uint8_t row = insideTop; row <= insideBottom; ++row) {
        screen_.setCursor(row, frameLeft);
        screen_.displayChar(vertical);
        screen_.setCursor(row, frameRight);
        screen_.displayChar(vertical);
    }
    edge(frameBottom, bottomLeft, bottomRight);
    // From here on output scrolls inside the frame; the right frame column, 74, serves as the
    // exclusive limit.
    m.topMargin = insideTop;
    m.bottomMargin = insideBottom;
    m.leftColumn = insideLeft;
    m.columnLimit = frameRight;
    m.lastColumn = insideRight;
    screen_.clearWindow(insideTop, insideLeft, insideBottom, insideRight);
    screen_.setCursor(insideTop, insideLeft);
}

void TransferConsole::closeTransferWindow() {
    if (!open_) return;
    // The pause runs while the window is still drawn, so its last lines can be read. Commands
    // clear escFlag at their start, because a run on host text may read no line and would
    // otherwise inherit an old ESC.
    if (!escFlag) {
        tones_.waitHundredths(100);
        tones_.click();
        tones_.waitHundredths(100);
        tones_.click();
    }
    ScreenModel& m = screen_.model;
    m.topMargin = savedTop_;
    m.bottomMargin = savedBottom_;
    m.leftColumn = savedLeft_;
    m.columnLimit = savedLimit_;
    m.lastColumn = static_cast<uint8_t>(savedLimit_ - 1);
    screenSave_.restoreTextScreen();
    screen_.setCursor(savedRow_, savedColumn_);
    open_ = false;
}

// Echoes through the BIOS instead of displayChar(), so the cursor is moved by hand and typing does
// not scroll the window.
std::string TransferConsole::readInputLine(uint8_t size) {
    escFlag = false;
    std::string text;
    // Without this return, size - 1u would wrap round to a huge room.
    if (size == 0) return text;
    const std::size_t room = size - 1u;
    for (;;) {
        const uint16_t key = bios_.readKey();
        // An extended key has 0 or E0h in this byte, and the range test below drops both.
        const auto c = static_cast<uint8_t>(key & 0xFF);
        const Screen::Position at = screen_.getCursor();
        if (c == bs) {
            // With nothing typed, Backspace must not rub out what stands left of the input.
            if (text.empty()) continue;
            text.pop_back();
            const auto left = static_cast<uint8_t>(at.column > 0 ? at.column - 1 : 0);
            screen_.setCursor(at.row, left);
            // The attribute comes from the cell under the cursor, so the cursor has to be moved
            // first.
            bios_.writeCharAttr(' ', screen_.readCell().second);
            continue;
        }
        if (c == cr || c == esc) {
            if (c == esc) {
                text.clear();
                escFlag = true;
            }
            // Back to the left margin of the same row, so a caller that prints the returned line
            // writes over the echo.
            screen_.setCursor(at.row, screen_.model.leftColumn);
            return text;
        }
        if (c < 0x20 || c >= 0x80) continue;  // controls, extended keys, codes 80h-FFh
        if (text.size() >= room) {
            tones_.click();
            continue;
        }
        text.push_back(static_cast<char>(c));
        bios_.writeCharAttr(c, screen_.readCell().second);  // the character only
        screen_.setCursor(at.row, static_cast<uint8_t>(at.column + 1));
    }
}

void TransferConsole::print(std::string_view text) {
    for (const char ch : text) screen_.displayChar(static_cast<uint8_t>(ch));
}

// 1234 becomes five blanks, the four digits and the closing blank.
std::string TransferConsole::numberFormat(uint32_t value) {
    std::string digits = std::to_string(value);
    if (digits.size() < 9) digits.insert(0, 9 - digits.size(), ' ');
    return digits + ' ';
}

// currentDrive() counts from 0 for drive A, whereas the 0 given to the other two calls stands for
// the default drive.
void TransferConsole::showCurrentDirectory() {
    const uint8_t drive = dos_.currentDrive();
    const char letter = static_cast<char>('a' + drive);
    const DosResult<std::string> dir = dos_.currentDirectory(0);
    print(std::string{letter} + ":\\" + dir.value + "\r\n");
    print(std::string("Drive ") + letter + ": ");
    const DosResult<uint32_t> free = dos_.freeSpace(0);
    if (!free.ok()) {
        print(" Invalid Drive\r\n");
        return;
    }
    print(numberFormat(free.value) + " bytes free\r\n");
}

void TransferConsole::sendHostCancel() {
    serial_.transmitByte(can);
    serial_.transmitByte(um_.backspaceKey == BackspaceKey::sendsBs ? 0x7F : bs);
    serial_.transmitByte(um_.operatingSystem == OperatingSystem::vmsEdtEve ? ctrlY : ctrlD);
}

void TransferConsole::showLocalBanner() {
    if (um_.emulationMode == EmulationMode::graphics) return;
    statusLine_.showLocalBanner(true);
}

void TransferConsole::restoreBanner() {
    if (um_.emulationMode == EmulationMode::graphics) return;
    statusLine_.showLocalBanner(false);
}

// Byte 1 of the buffer is the length and the text starts at byte 2; it is cut again at the first
// CR, so a length of 9 over "a.txt", CR and "xyz" yields "a.txt". An empty string is still a host
// request, while nullopt means that the user has to be asked.
std::optional<std::string> TransferConsole::hostText() const {
    if (!modes_.hostTextReady) return std::nullopt;
    const auto& buffer = modes_.HostTextBuffer;
    const std::size_t length = std::min<std::size_t>(buffer[1], hostTextLimit);
    std::string text(buffer.begin() + 2, buffer.begin() + 2 + static_cast<std::ptrdiff_t>(length));
    const std::size_t end = text.find('\r');
    if (end != std::string::npos) text.resize(end);
    return text;
}

void TransferConsole::clearHostText() {
    modes_.hostTextReady = false;
}

void TransferConsole::changeDirectoryCommand() {
    showLocalBanner();
    const std::optional<std::string> fromHost = hostText();
    escFlag = false;
    for (;;) {
        std::string line;
        if (fromHost) {
            line = *fromHost;
        } else {
            openTransferWindow();
            print(" === ORVEX Change Default Directory ===\r\n");
            print("\r\nCurrent default directory is\r\n");
            showCurrentDirectory();
            print("Enter new default directory\r\n[[d:][\\][dirname][\\dirname[...]]]\r\n\a");
            line = readInputLine(66);
            print(line);
            print("\r\n");
        }
        bool changed = true;
        if (!line.empty()) {
            bool directory = true;
            // "C:" folds to 'c' and gives drive 2. A bare drive only selects the disk; with more
            // text behind it the whole line also goes to changeDirectory().
            if (line.size() >= 2 && line[1] == ':') {
                const char letter = static_cast<char>(line[0] | 0x20);
                const auto drive = static_cast<uint8_t>(letter - 'a');
                if (drive != dos_.currentDrive()) {
                    dos_.selectDisk(drive);
                    print("Default drive changed\r\n");
                }
                directory = line.size() > 2;
            }
            if (directory) {
                const DosResult<int> r = dos_.changeDirectory(line);
                if (!r.ok()) {
                    // A host request ends after this one attempt, with the DOS error left as its
                    // status; at the keyboard the prompt comes again.
                    modes_.lastStatusCode = static_cast<uint8_t>(r.error);
                    changed = false;
                    if (fromHost) break;
                    print("Invalid directory entered - not changed\r\n");
                    continue;
                }
            }
        }
        // An empty line changes nothing but still shows the directory; ESC also returns an empty
        // line and skips the report.
        if (changed && !escFlag) {
            print("Default directory is now\r\n");
            showCurrentDirectory();
        }
        break;
    }
    closeTransferWindow();
    restoreBanner();
    clearHostText();
}

}  // namespace orvex
