/*
 * Shows the pages of a help text full screen and lets the user leaf through the ones meant for the
 * place help was asked from. showHelp saves the screen state, has load read the text on first use,
 * and then alternates between selectPage, showPage and a wait for a key. A page is known only by
 * the offset of its digit, and the page walkers find their way by scanning for the page mark. The
 * loaded text, the current page and the last direction outlive a call, so help reopens where it
 * was left.
 */
#include "help/help_viewer.h"

#include <span>
#include <string>

#include "core/key_codes.h"
#include "core/pcapi.h"
#include "core/startup.h"
#include "core/status_line.h"
#include "core/user_memory.h"
#include "display/screen_save.h"
#include "display/video.h"
#include "pc/machine.h"
#include "vt/screen.h"
#include "vt/terminal_modes.h"

namespace orvex {

namespace {

constexpr uint8_t pageMark = '$';
constexpr uint8_t endMark = 0x1A;
constexpr uint8_t attributeCode = 0x7F;
constexpr uint8_t escChar = 0x1B;
constexpr uint8_t lastHelpRow = 23;
constexpr uint8_t statusRow = 24;
// Stands in for the text segment while graphics help is shown on the second, monochrome monitor.
constexpr uint16_t monoSegment = 0xB000;
// ALT-]: a key without a character whose scan code equals the Esc character.
constexpr uint8_t altRightBracket = 0x1B;
// A page's text starts after its digit and the two bytes that follow it.
constexpr uint16_t textOffset = 3;

// DOS's error codes, reported to the host as the last status code.
constexpr uint8_t fileNotFound = 2;
constexpr uint8_t notEnoughMemory = 8;
constexpr uint8_t invalidData = 13;

constexpr std::string_view helpKeysLine =
    " -----------   Press : PgUp - PgDn - Shift PrtSc - Esc  (To Exit)   ----------- ";

}  // namespace

HelpViewer::HelpViewer(pc::Machine& machine, Dos& dos, Bios& bios, UserMemory& um,
                       StartupState& startup, Screen& screen, ScreenSave& screenSave, Video& video,
                       StatusLine& statusLine, TerminalModes& modes)
    : machine_(machine),
      dos_(dos),
      bios_(bios),
      um_(um),
      startup_(startup),
      screen_(screen),
      screenSave_(screenSave),
      video_(video),
      statusLine_(statusLine),
      modes_(modes) {}

uint8_t HelpViewer::byteAt(uint16_t offset) const {
    return machine_.peek(segment_, offset);
}

// Fills in the block, its size and the page limits. The file is closed on every path once opened,
// and the members change only after a successful read, so a failed load can be tried again.
HelpViewer::LoadResult HelpViewer::load() {
    const std::string path = startup_.dataDirectory + "help.dat";
    const auto opened = dos_.open(path, OpenMode::read);
    if (!opened.ok()) return LoadResult::cannotOpen;
    const uint16_t handle = opened.value;
    LoadResult result = LoadResult::cannotOpen;
    const auto end = dos_.seek(handle, 0, SeekFrom::end);
    // Seeking to the end yields the size; the seek back to the start is needed so that the read
    // begins at the first byte.
    if (end.ok() && dos_.seek(handle, 0, SeekFrom::start).ok()) {
        // A larger file would wrap around the one segment the text is kept in.
        if (end.value > largestFile) {
            result = LoadResult::tooLarge;
        } else {
            const auto size = static_cast<uint16_t>(end.value);
            // The size is given in 16-byte paragraphs, rounded up with room to spare: 100 bytes
            // give 6 + 2 = 8 paragraphs, or 128 bytes. The largest file gives 4097, so the cast
            // loses nothing.
            const auto block = dos_.allocate(static_cast<uint16_t>(size / 16 + 2));
            if (!block.ok()) {
                result = LoadResult::noMemory;
            } else {
                const auto read =
                    dos_.read(handle, std::span<uint8_t>(machine_.memory(block.value, 0), size));
                if (read.ok()) {
                    segment_ = block.value;
                    size_ = read.value;
                    loaded_ = true;
                    current_ = 0;
                    result = LoadResult::loaded;
                } else {
                    // The result is still cannotOpen here, so a failed read is reported like a
                    // failed open.
                    dos_.free(block.value);
                }
            }
        }
    }
    dos_.close(handle);
    if (!loaded_) return result;

    // Walk the pages once: the text ends at the 1Ah that stands where a page would start, or
    // at the end of what was read when the file lacks its end marks.
    textEnd_ = size_;
    lastPage_ = 0;
    // The offset is 32 bits wide because a page ending at 65535 puts the next start at 65536,
    // which 16 bits would turn into 0 and walk again without end.
    for (uint32_t start = 0; start < size_;) {
        if (byteAt(static_cast<uint16_t>(start)) == endMark) {
            textEnd_ = static_cast<uint16_t>(start);
            break;
        }
        lastPage_ = static_cast<uint16_t>(start);
        start = static_cast<uint32_t>(pageEnd(static_cast<uint16_t>(start))) + 1;
    }
    return result;
}

uint16_t HelpViewer::pageEnd(uint16_t start) const {
    uint16_t at = start;
    while (at < textEnd_ && byteAt(at) != pageMark) ++at;
    return at;
}

// Past the last page this wraps to offset 0, the first page; anyPageShownIn relies on that 0 to
// end its walk.
uint16_t HelpViewer::nextPage(uint16_t start) const {
    const uint32_t next = static_cast<uint32_t>(pageEnd(start)) + 1;
    if (next >= textEnd_) return 0;
    return static_cast<uint16_t>(next);
}

// Scans back to the mark before the previous page and returns the byte after it. With pages at 0
// and 40, the mark is at 39, the scan runs from 38 down to -1, and the result is 0. From the first
// page it wraps to the last.
uint16_t HelpViewer::previousPage(uint16_t start) const {
    if (start == 0) return lastPage_;
    // Two bytes back passes over the "$" that ends the page before this one.
    int at = start - 2;
    while (at >= 0 && byteAt(static_cast<uint16_t>(at)) != pageMark) --at;
    return static_cast<uint16_t>(at + 1);
}

// Digit 0 pages appear everywhere. Elsewhere the digit must equal the context's value, so setupA,
// which is 4, shows pages marked '4'.
bool HelpViewer::shownIn(uint16_t start, HelpContext context) const {
    const uint8_t digit = byteAt(start);
    if (digit == '0') return true;
    if (context == HelpContext::emulator) {
        if (digit == '1') return um_.operatingSystem == OperatingSystem::vmsEdtEve;
        if (digit == '2') return um_.operatingSystem == OperatingSystem::unixViEmacs;
        return digit == '3';
    }
    return digit == '0' + static_cast<uint8_t>(context);
}

bool HelpViewer::anyPageShownIn(HelpContext context) const {
    if (textEnd_ == 0) return false;
    uint16_t page = 0;
    do {
        if (shownIn(page, context)) return true;
        page = nextPage(page);
    } while (page != 0);
    return false;
}

void HelpViewer::selectPage(HelpContext context) {
    // Only called when some page is shown in the context, so the walk ends.
    while (!shownIn(current_, context))
        current_ = backward_ ? previousPage(current_) : nextPage(current_);
}

// Colour bits all clear mean the current colours, all set the reverse ones; blink and bright still
// come from the code. With currentAttr 17h, code 08h gives 1Fh. Any other code is used as it
// stands.
uint8_t HelpViewer::codeAttribute(uint8_t a) const {
    const auto blinkAndBright = static_cast<uint8_t>(a & 0x88);
    if ((a & 0x77) == 0) return static_cast<uint8_t>((um_.currentAttr & 0x77) | blinkAndBright);
    if ((a & 0x77) == 0x77) return static_cast<uint8_t>((um_.reverseAttr & 0x77) | blinkAndBright);
    return a;
}

void HelpViewer::writeCell(uint8_t row, uint8_t column, uint8_t ch) {
    if (um_.fastScreen == OnOff::on) {
        // Two bytes per cell, character first: row 2, column 5 on 80 columns is 320 + 10 = 330.
        const auto offset = static_cast<uint16_t>(row * columns_ * 2 + column * 2);
        machine_.poke(startup_.textSegment, offset, ch);
        machine_.poke(startup_.textSegment, static_cast<uint16_t>(offset + 1), um_.normalAttr);
    } else {
        bios_.setCursor(row, column);
        bios_.writeCharAttr(ch, um_.normalAttr);
        // In the last column the cursor stays put, so it is never sent beyond the row.
        if (column + 1 < columns_) bios_.setCursor(row, static_cast<uint8_t>(column + 1));
    }
}

void HelpViewer::showPage() {
    const auto lastColumn = static_cast<uint8_t>(columns_ - 1);
    bios_.scrollUp(0, 0, 0, lastHelpRow, lastColumn, um_.normalAttr);
    bios_.scrollUp(0, statusRow, 0, statusRow, lastColumn, um_.statusAttr);
    // Text beyond the last column or below row 23 is not shown: a page never reaches the
    // status line or wraps onto the next row.
    int row = 0;
    int column = 0;
    bios_.setCursor(0, 0);
    const uint16_t end = pageEnd(current_);
    // A page shorter than its three header bytes shows no text, as the loop then starts at or
    // beyond its end.
    for (uint32_t at = current_ + textOffset; at < end; ++at) {
        const uint8_t c = byteAt(static_cast<uint16_t>(at));
        switch (c) {
            case '\r':
                column = 0;
                break;
            case '\n':
                ++row;
                break;
            case '\t':
                // Moves to the next multiple of 8: column 3 goes to 8, and column 8 to 16.
                column = (column / 8 + 1) * 8;
                break;
            case attributeCode:
                // A code that is the page's last byte has no attribute after it and is ignored, so
                // the page mark is not taken for one.
                if (at + 1 < end)
                    um_.normalAttr = codeAttribute(byteAt(static_cast<uint16_t>(++at)));
                break;
            default:
                if (row <= lastHelpRow && column < columns_)
                    writeCell(static_cast<uint8_t>(row), static_cast<uint8_t>(column), c);
                // Counted even when nothing was drawn, so later tabs and text keep their true
                // columns until a CR.
                ++column;
                break;
        }
    }
    statusLine_.writeRow24(0, helpKeysLine.substr(0, columns_), um_.statusAttr);
}

void HelpViewer::showHelp(HelpContext context) {
    // Entry: what is changed while the help is shown, and the screen under it.
    const CursorInfo cursor = bios_.getCursor();
    const uint16_t textSegment = startup_.textSegment;
    const uint8_t background = um_.screenBackground;
    um_.screenBackground = ScreenBackground::dark;
    const bool onMonoMonitor = context == HelpContext::graphics && um_.dualMonitor == OnOff::on &&
                               um_.emulationMode == EmulationMode::graphics;
    if (context == HelpContext::emulator) {
        screenSave_.saveTextScreen();
    } else if (onMonoMonitor) {
        startup_.textSegment = monoSegment;
        video_.useMonoAdapter();
        screenSave_.saveTextScreen();
    }
    const uint8_t normal = um_.normalAttr;
    const uint8_t reverse = um_.reverseAttr;
    // Pages start in the current colours. Attribute codes then overwrite normalAttr while a page
    // is drawn, which is why the entry value is kept for the way out.
    um_.normalAttr = um_.currentAttr;
    const uint8_t biosColumns = bios_.getVideoMode().columns;
    columns_ = biosColumns != 0 ? biosColumns : screen_.model.screenWidth;

    LoadResult loadResult = LoadResult::loaded;
    if (!loaded_) loadResult = load();
    std::string_view failure;
    switch (loadResult) {
        case LoadResult::loaded:
            // Without a page for this screen the file is let go, so that the next ALT-H
            // reads it again (once the user has added the page).
            if (!anyPageShownIn(context)) {
                modes_.lastStatusCode = invalidData;
                failure = noPage;
                // With loaded_ cleared the block must not be read again until load has set a new
                // one, which also returns current_ to the first page.
                dos_.free(segment_);
                loaded_ = false;
            }
            break;
        case LoadResult::cannotOpen:
            modes_.lastStatusCode = fileNotFound;
            failure = cannotLoad;
            break;
        case LoadResult::tooLarge:
            modes_.lastStatusCode = notEnoughMemory;
            failure = tooLarge;
            break;
        case LoadResult::noMemory:
            modes_.lastStatusCode = notEnoughMemory;
            failure = noMemory;
            break;
    }

    // A failure skips the key loop but still goes through the restoring steps below.
    if (!failure.empty()) {
        screen_.showStatusMessage(failure);
    } else {
        selectPage(context);
        showPage();
        for (;;) {
            const uint16_t key = bios_.readKey();
            const auto ch = static_cast<uint8_t>(key & 0xFF);
            const auto scan = static_cast<uint8_t>(key >> 8);
            if (ch == escChar) break;
            // Only keys without a character, whose low byte is 0 or E0h, are judged by scan code.
            // Esc arrives as character 1Bh, ALT-] as 1B00h.
            if (ch != 0 && ch != 0xE0) continue;
            if (scan == KeyCode::altH || scan == altRightBracket) break;
            if (scan == KeyCode::pgDn) {
                backward_ = false;
                current_ = nextPage(current_);
            } else if (scan == KeyCode::pgUp) {
                backward_ = true;
                current_ = previousPage(current_);
            } else {
                continue;
            }
            // The move above went one page; this carries on the same way past pages of other
            // contexts.
            selectPage(context);
            showPage();
        }
    }

    // Leaving: everything as it was.
    um_.screenBackground = background;
    // Comes before the switch back to the colour adapter, because the graphics help saved this
    // screen with the monochrome one selected.
    screenSave_.restoreTextScreen();
    if (onMonoMonitor) video_.useColourAdapter();
    bios_.setCursor(cursor.row, cursor.column);
    startup_.textSegment = textSegment;
    um_.normalAttr = normal;
    um_.reverseAttr = reverse;
    // Drawn last, once the attributes and text segment are back, since the pages replaced row 24
    // with the key line.
    statusLine_.drawStatusLine();
}

}  // namespace orvex
