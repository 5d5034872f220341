/*
 * Runs two full-screen menus in which single keys edit the USER MEMORY record directly, so a
 * change stands as soon as it is made and ESC does not undo it. runSetup wraps the visit: it
 * snapshots the settings, saves the emulator's screen, alternates between setupA and setupB until
 * one returns leave, then restores the screen and applies the record. The BIOS cursor is working
 * state: its column on row 22 is the selected tab position or option, so drawing helpers must put
 * it back. In SETUP B an option number doubles as a byte offset into the record, which lets one
 * routine toggle, draw and describe the options.
 */
#include "core/setup_screens.h"

#include <algorithm>

#include "core/key_codes.h"
#include "core/pcapi.h"
#include "core/settings.h"
#include "core/status_line.h"
#include "core/tones.h"
#include "core/user_memory.h"
#include "dialer/dialing_directory.h"
#include "display/screen_save.h"
#include "display/video.h"
#include "help/help_viewer.h"
#include "serial/serial_driver.h"
#include "vt/mode_sequences.h"
#include "vt/reports.h"
#include "vt/screen.h"

namespace orvex {

namespace {

constexpr uint8_t tab = 0x09;
constexpr uint8_t cr = 0x0D;
constexpr uint8_t esc = 0x1B;
constexpr uint8_t space = 0x20;

constexpr uint8_t tabRow = 22;      // SETUP A's tab stops; SETUP B's descriptions
constexpr uint8_t optionRow = 23;   // SETUP A's ruler; SETUP B's option values
constexpr uint8_t messageRow = 24;  // blanked before every key is acted on
constexpr uint8_t turnaroundRow = 14;
constexpr uint8_t terminalIdRow = 12;
constexpr uint8_t transferModeRow = 14;
constexpr uint8_t portRow = 18;
constexpr uint8_t lineRow = 20;

constexpr uint8_t answerbackPromptAttr = 0xF0;
constexpr uint8_t answerbackLength = 20;  // characters the entry stores, the delimiter included
// Shown in place of a byte of 80h or more in the answerback entry; the stored byte is not changed.
constexpr uint8_t highCharacterMark = 0x04;
// Two seconds, in hundredths.
constexpr uint16_t messageHundredths = 200;
constexpr uint8_t ukSet = 3;
constexpr uint8_t usSet = 1;

// Options whose change does more than show its new value.
constexpr uint8_t optionAnsiMode = 6;
constexpr uint8_t optionCharacterSet = 8;
constexpr uint8_t optionStopBits = 14;
constexpr uint8_t optionLinePrinter = 20;
constexpr uint8_t optionTerminalType = 22;
constexpr uint8_t optionComPort = 23;
constexpr uint8_t optionControls = 29;
constexpr uint8_t optionColumns = 30;
constexpr uint8_t optionIrq = 39;

// lineSettings: bits 7-5 the speed code, bit 2 two stop bits, bits 4-3 and 1-0 the format.
constexpr uint8_t speedShift = 5;
constexpr uint8_t stopBitsBit = 0x04;
// The two parity bits and the two word-length bits together (18h + 03h). Stop bits and speed lie
// outside this mask, so changing the format leaves them alone.
constexpr uint8_t formatBits = 0x1B;
constexpr uint8_t parityEnableBit = 0x08;
constexpr uint8_t evenParityBit = 0x10;
// The word-length codes are 2 for seven bits and 3 for eight, so bit 0 alone tells them apart.
constexpr uint8_t eightBitsBit = 0x01;

// The word-length and parity codes in the order "P" steps through: 7O 7E 7N 8O 8E 8N.
constexpr std::array<uint8_t, 6> LineCodeTable = {0x0A, 0x1A, 0x02, 0x0B, 0x1B, 0x03};
// Indexed by the speed code. All names are four characters, so a new one fully covers the old one
// on the screen.
constexpr std::array<std::string_view, 8> SpeedNames = {"INIT", "19.2", "38.4", "115K",
                                                        "1200", "2400", "4800", "9600"};
constexpr std::array<std::string_view, 8> PrinterNames = {"LPT1", "LPT2", "LPT3", "LPT4",
                                                          "COM1", "COM2", "COM3", "COM4"};
// The first option column of each group, 3 + 7g. TAB looks for the first entry past the cursor, so
// the order must stay ascending.
constexpr std::array<uint8_t, 10> GroupStarts = {3, 10, 17, 24, 31, 38, 45, 52, 59, 66};

// The index is the screen row. The last line must stay at index 14 (turnaroundRow), and its two
// gaps must stay at columns 45-47 and 58, where drawTurnaround writes the number and the
// character.
constexpr std::array<std::string_view, 15> SetupAText = {
    "ORVEX(tm) SETUP A",
    "To exit press ESC     Press Alt-H for HELP",
    "",
    "",
    "",
    "Menu:",
    " 0     Reset and Return To Emulator",
    " 2     Set/Clear Tab At Cursor Position",
    " 3     Clear All Tabs",
    " 5     Go To SETUP B",
    " S     Store SETUP Data Into USER MEMORY",
    " R     Reset (Read SETUP Data From USER MEMORY)",
    " D     Select General Default",
    " T     Select Tab Default",
    " L/K   Incr/Decr Line Turnaround Character =     (ASCII :  )",
};

// Rows 0 to 10 only; drawSetupB composes the rows below from the record.
constexpr std::array<std::string_view, 11> SetupBMenu = {
    "ORVEX(tm) SETUP B",
    "To exit press ESC     Press Alt-H for HELP",
    "",
    "",
    "Menu:",
    " 5     Go To SETUP A               S     Store SETUP data",
    " 6     Toggle Feature 1/0 at Cursor Position",
    " 7     Select Modem Speed          C     Select COMx Port",
    " P     Select Data/Parity Bits     I     Select IRQ Number",
    " A     Set Answerback Message",
    " X     Change Default File Transfer Mode",
};

// A low byte of 00h or E0h means that the key is identified by its scan code in the high byte; E0h
// marks the separate cursor keys of enhanced keyboards.
bool extendedKey(uint8_t c) {
    return c == 0x00 || c == 0xE0;
}

uint8_t upper(uint8_t c) {
    return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

// Masks to the low four bits, so a caller can pass a shifted value without trimming it first.
char hexDigit(unsigned v) {
    return "0123456789ABCDEF"[v & 0x0F];
}

// An option's value as its one character on the option row.
char optionDigit(uint8_t v) {
    // Always one character, because each option has a single column: a value above 9 shows as X
    // instead of spilling into its neighbour.
    return v <= 9 ? static_cast<char>('0' + v) : 'X';
}

}  // namespace

// The index is the value of transferMode. A new entry also needs the limit of 9 raised in setupB
// and drawSetupB, and a name over 21 characters would be cut by their resize.
const std::array<std::string_view, 10> TransferModeNames = {
    "XMODEM",
    "XMODEM CRC",
    "ASCII (wait for LF)",
    "ASCII (immediate)",
    "ASCII (CTRL-Z)",
    "ASCII with Turnaround",
    "View a File",
    "KERMIT",
    "YMODEM (Batch)",
    "ZMODEM (32 bit CRC)",
};

// The index is the option number, which is also the offset of its byte in the record and its index
// in OptionLimits. Inserting or reordering a label would describe the wrong byte.
const std::array<std::string_view, 40> OptionLabels = {
    "ORVEX Private Escapes\t0=Disabled 1=Enabled 2=WP (VMS) Bug",
    "Auto Repeat\t\t0=Off  1=On",
    "Screen Bkgrnd\t\t0=Dark  1=Light",
    "Cursor\t\t\t0=Underline  1=Block",
    "Margin Bell\t\t0=Off  1=On",
    "Editor Support\t\t0=EDT/vi  1=EVE/Emacs",
    "ANSI/VT52\t\t0=VT52  1=ANSI (VT100/102)  2=ANSI.SYS",
    "Flow Control\t\t0=None  1=XON/XOFF  2=CTS/RTS",
    "Character Set\t\t0=US  1=UK",
    "Auto Wrap\t\t0=Off  1=On",
    "LF/NL\t\t\t0=Off  1=On",
    "Local Echo\t\t0=Off  1=On",
    "Print Term\t\t0=None  1=Form feed",
    "Print Extent\t\t0=Scrolling region  1=Full screen",
    "Stop Bits\t\t0=1 stop bit  1=2 stop bits",
    "Receive Parity\t\t0=Not checked  1=Checked",
    "Backspace Key\t\t0=Send 7Fh  1=Send 08h ",
    "Disc. Char.\t\t0=Ignore  1=Hangup",
    "Fast Screen (CGA Snow)\t0=Off  1=On",
    "Operating Sys.\t\t0=unix/vi/emacs  1=VMS/EDT/EVE",
    "Line Printer\t\t0=LPT1 1=LPT2 2=LPT3 3=LPT4 4=COM1 5=COM2 6=COM3 7=COM4",
    "Buffer Size\t\t0=256 bytes  1=2048 bytes",
    "Terminal Type\t\t0=VT102  1=VT100",
    "COM Port\t\t0=COM1  1=COM2  2=COM3  3=COM4  4=COM5  5=COM6",
    "DMA\t\t\t0=Off  1=On",
    "Reserved",
    "Clock Display\t\t0=Off  1=On",
    "256 Characters\t\t0=Off  1=On (use with caution)",
    "CGA Underline\t\t0=Bold 1=Bold and Blinking",
    "Controls\t\t0=Interpret  1=Display",
    "Columns\t\t\t0=80   1=132 (Hardware Required)",
    "4014 Page Full\t\t0=Off  1=Generates Page Full Horn (Press F2 to clear)",
    "4014 CR Effect\t\t0=CR only  1=CR and LF",
    "4014 LOY\t\t0=Rubout  1=LOY",
    "4014 LF Effect\t\t0=LF only  1=LF and CR",
    "4014 GIN Terminator\t0=None 1=CR 2=CR&EOT",
    "4014 Autoprint\t\t0=Off  1=On",
    "Scroll Buffer\t\t0=Off  1=On",
    "Screen Blanking\t\t0=Off  1=On",
    "IRQ Number\t\tIRQ0 through IRQ7",
};

SetupScreens::SetupScreens(Bios& bios, UserMemory& um, Settings& settings, Tones& tones,
                           ScreenSave& screenSave, Screen& screen, ModeSequences& modeSequences,
                           Reports& reports, Video& video, StatusLine& statusLine, HelpViewer& help)
    : bios_(bios),
      um_(um),
      settings_(settings),
      tones_(tones),
      screenSave_(screenSave),
      screen_(screen),
      modeSequences_(modeSequences),
      reports_(reports),
      video_(video),
      statusLine_(statusLine),
      help_(help) {}

// ---- Formatting the fields. ----

std::string SetupScreens::portDescription(uint8_t comPort, uint8_t irqNumber) {
    // The text is 21 characters for any input: one digit for the port, three hex digits for the
    // base, one character for the IRQ. A redraw therefore covers the old text without blanking. A
    // base of 3F8h with comPort 0 and IRQ 4 gives "COM1 (Port=3F8 IRQ=4)".
    const uint16_t base = SerialDriver::portBase(comPort);
    std::string text = "COM";
    text += static_cast<char>('1' + std::min<uint8_t>(comPort, 5));
    text += " (Port=";
    text += {hexDigit(base >> 8), hexDigit(base >> 4), hexDigit(base)};
    text += " IRQ=";
    text += optionDigit(irqNumber);
    text += ')';
    return text;
}

// E3h has speed code 7 and format 03h, giving "8N1"; FAh has parity enabled and even with seven
// bits, giving "7E1". The even bit counts only while parity is enabled.
std::string SetupScreens::lineFormat(uint8_t lineSettings) {
    if ((lineSettings >> speedShift) == 0) return "XXX";
    std::string text;
    text += (lineSettings & eightBitsBit) ? '8' : '7';
    text += !(lineSettings & parityEnableBit) ? 'N' : (lineSettings & evenParityBit) ? 'E' : 'O';
    text += (lineSettings & stopBitsBit) ? '2' : '1';
    return text;
}

std::string_view SetupScreens::speedName(uint8_t lineSettings) {
    // The shift leaves 0 to 7, so any byte gives a valid index.
    return SpeedNames[lineSettings >> speedShift];
}

std::string_view SetupScreens::printerName(uint8_t linePrinter) {
    // The mask keeps a value outside 0 to 7 from indexing past the table.
    return PrinterNames[linePrinter & 7];
}

// ---- Screen primitives: the BIOS, the cursor kept where it was. ----

uint8_t SetupScreens::width() const {
    return screen_.model.screenWidth;
}

// Moves the cursor to each cell before writing it, then restores it, since its column is the
// user's selection. Text that would pass the right edge is cut, not wrapped, which the ruler
// relies on at 132 columns.
void SetupScreens::put(uint8_t row, uint8_t column, std::string_view text, uint8_t attr) {
    const CursorInfo saved = bios_.getCursor();
    for (std::size_t i = 0; i < text.size() && column + i < width(); ++i) {
        bios_.setCursor(row, static_cast<uint8_t>(column + i));
        bios_.writeCharAttr(static_cast<uint8_t>(text[i]), attr);
    }
    bios_.setCursor(saved.row, saved.column);
}

void SetupScreens::blankRow(uint8_t row) {
    // A BIOS scroll by 0 lines clears the whole window, here a single row, to the given attribute.
    bios_.scrollUp(0, row, 0, row, static_cast<uint8_t>(width() - 1), um_.normalAttr);
}

uint8_t SetupScreens::cursorColumn() {
    return bios_.getCursor().column;
}

void SetupScreens::cursorTo(uint8_t row, uint8_t column) {
    bios_.setCursor(row, column);
}

bool SetupScreens::setupExtendedKey(uint8_t scan, uint8_t column, uint8_t last,
                                    HelpContext context) {
    switch (scan) {
        case KeyCode::ctrlF1:
            return true;
        case KeyCode::right:
            stepAlongTabRow(column, +1, last);
            break;
        case KeyCode::left:
            stepAlongTabRow(column, -1, last);
            break;
        case KeyCode::altH:
            // Help takes over the display, so the screen is drawn from scratch afterwards. Both
            // draw functions leave the cursor at column 0, so the earlier selection is lost.
            help_.showHelp(context);
            if (context == HelpContext::setupA)
                drawSetupA();
            else
                drawSetupB();
            break;
        default:
            tones_.errorBeep();
    }
    return false;
}

void SetupScreens::stepAlongTabRow(uint8_t column, int step, uint8_t last) {
    if ((step > 0 && column >= last) || (step < 0 && column == 0)) {
        tones_.errorBeep();
        return;
    }
    cursorTo(tabRow, static_cast<uint8_t>(column + step));
}

uint16_t SetupScreens::readSetupKey() {
    const uint16_t key = bios_.readKey();
    const CursorInfo cursor = bios_.getCursor();
    blankRow(messageRow);
    bios_.setCursor(cursor.row, cursor.column);
    return key;
}

// ---- The whole visit. ----

void SetupScreens::runSetup() {
    // Taken before the first edit, so that it holds the values the visit started with.
    settings_.snapshotSettings();
    // Gives the host name and the recall keys an entry to work on; the choice of entry 0 remains
    // after leaving.
    if (um_.selectedEntry == SelectedEntry::none) um_.selectedEntry = 0;
    const uint8_t clockDisplay = um_.clockDisplay;
    const CursorInfo cursor = bios_.getCursor();
    screenSave_.saveTextScreen();
    Next next = Next::setupA;
    while (next != Next::leave) next = next == Next::setupA ? setupA() : setupB();
    // The screen comes back before applySettings runs; the other way round, the restore would
    // cover whatever applying the settings had drawn.
    screenSave_.restoreTextScreen();
    bios_.setCursor(cursor.row, cursor.column);
    settings_.applySettings();
    // The clock's field shows the host name instead (or the clock again): drawn at once, not
    // left frozen until the next full redraw.
    if (um_.clockDisplay != clockDisplay) statusLine_.drawStatusLine();
    // Like a real VT100, the terminal may report its parameters unasked on leaving SETUP, if the
    // host has allowed that. It comes after applySettings, so the report follows the change.
    if (reports_.unsolicitedReports && um_.terminalType == TerminalType::vt100) {
        reports_.parameterReport(2);
    }
}

// ---- SETUP A. ----

void SetupScreens::drawSetupA() {
    bios_.scrollUp(0, 0, 0, messageRow, static_cast<uint8_t>(width() - 1), um_.normalAttr);
    cursorTo(0, 0);
    for (std::size_t row = 0; row < SetupAText.size(); ++row) {
        put(static_cast<uint8_t>(row), 0, SetupAText[row], um_.normalAttr);
    }
    drawTurnaround();
    static constexpr std::string_view digits = "1234567890";
    // The ruler is written in blocks of ten, every second one reversed: columns 10-19, 30-39 and
    // so on. Digit 1 stands under column 0. At width 132 the block at column 130 is cut to two
    // digits by put.
    for (uint8_t column = 0; column < width(); column = static_cast<uint8_t>(column + 10)) {
        const bool reverse = (column / 10) % 2 == 1;
        put(optionRow, column, digits, reverse ? um_.reverseAttr : um_.normalAttr);
    }
    drawTabRow();
    cursorTo(tabRow, 0);
}

void SetupScreens::drawTabRow() {
    // Only set stops are written below, so old marks have to be cleared first.
    blankRow(tabRow);
    for (uint8_t column = 0; column < width(); ++column) {
        if (um_.tabStops[column]) put(tabRow, column, "T", um_.normalAttr);
    }
}

// Right-aligns the number in three places, so 13 shows as " 13" and no digit of a longer number is
// left over. A byte has at most three digits, so the padding count cannot go below zero. Control
// codes and FFh appear as a blank. The cursor ends at column 0 of the tab row, so L and K also
// lose the selected column.
void SetupScreens::drawTurnaround() {
    const uint8_t c = um_.turnaroundChar;
    std::string number = std::to_string(c);
    number.insert(0, 3 - number.size(), ' ');
    put(turnaroundRow, 45, number, um_.normalAttr);
    const char shown = (c < 0x20 || c == 0xFF) ? ' ' : static_cast<char>(c);
    put(turnaroundRow, 58, std::string_view(&shown, 1), um_.normalAttr);
    cursorTo(tabRow, 0);
}

// The cursor column indexes tabStops directly, so the cursor must be on a screen column. A stop is
// FFh when set and 00h when clear; the reverse attribute marks a changed column until the row is
// next drawn.
void SetupScreens::toggleTab() {
    const uint8_t column = cursorColumn();
    uint8_t& stop = um_.tabStops[column];
    stop = stop ? 0x00 : 0xFF;
    put(tabRow, column, stop ? "T" : " ", um_.reverseAttr);
}

// Serves both screens. Success is shown for two seconds, during which no key is read, and then
// removed. Either way the cursor returns to column 0 of row 22.
void SetupScreens::storeSettings() {
    const bool stored = settings_.storeUserMemory();
    statusLine_.blankRow24(um_.normalAttr);
    if (stored) {
        statusLine_.writeRow24(0, "New Default USER MEMORY File Created", um_.normalAttr);
        tones_.waitHundredths(messageHundredths);
        statusLine_.blankRow24(um_.normalAttr);
    } else {
        // It stays until the next key clears the message row.
        statusLine_.writeRow24(0, "PARAMS.DAT could not be written.", um_.normalAttr);
    }
    cursorTo(tabRow, 0);
}

// "0" and "R": the host's parameters of the selected entry, or those of entry 0; a failure
// leaves the record as it is.
void SetupScreens::recallEntryParameters() {
    // Without a dialer nothing happens. If the selected entry cannot be loaded, entry 0 is
    // selected and tried once; it stays selected even if that load fails too.
    if (!dialer || dialer->loadHostParameters()) return;
    um_.selectedEntry = 0;
    dialer->loadHostParameters();
}

SetupScreens::Next SetupScreens::setupA() {
    drawSetupA();
    for (;;) {
        const uint16_t key = readSetupKey();
        const uint8_t c = static_cast<uint8_t>(key & 0xFF);
        const uint8_t scan = static_cast<uint8_t>(key >> 8);
        const uint8_t column = cursorColumn();
        const uint8_t last = static_cast<uint8_t>(width() - 1);
        // Tested before the switch, since these keys carry no usable character and would only
        // reach the beep.
        if (extendedKey(c)) {
            if (setupExtendedKey(scan, column, last, HelpContext::setupA)) return Next::leave;
            continue;
        }
        switch (upper(c)) {
            case esc:
                return Next::leave;
            case '0':
                recallEntryParameters();
                return Next::leave;
            case '2':
                toggleTab();
                break;
            case '3':
                // Clears only the columns of the current width; at 80 columns, stops further right
                // keep their values.
                std::fill(um_.tabStops, um_.tabStops + width(), uint8_t{0});
                drawTabRow();
                break;
            case '5':
                return Next::setupB;
            case 'S':
                storeSettings();
                break;
            case 'R':
                // The reset goes first, so the entry's parameters are the last to be written to
                // the record.
                modeSequences_.resetTerminalState();
                recallEntryParameters();
                drawTabRow();
                drawTurnaround();
                break;
            case 'D':
                // Overwrites the record from its first byte for the length of GeneralDefaults. The
                // tab stops are copied separately after the reset, for the current width only.
                std::copy(GeneralDefaults.begin(), GeneralDefaults.end(), um_.bytes());
                modeSequences_.resetTerminalState();
                std::copy_n(DefaultTabStops.begin(), width(), um_.tabStops);
                drawTabRow();
                drawTurnaround();
                break;
            case 'T':
                std::copy_n(DefaultTabStops.begin(), width(), um_.tabStops);
                drawTabRow();
                drawTurnaround();
                break;
            case 'L':
                // The byte wraps: 255 goes to 0 here, and 0 goes to 255 for K.
                ++um_.turnaroundChar;
                drawTurnaround();
                break;
            case 'K':
                --um_.turnaroundChar;
                drawTurnaround();
                break;
            case cr:
                cursorTo(tabRow, 0);
                break;
            case tab: {
                // Starts one past the cursor, so a stop under it is skipped: with stops at 8 and
                // 16, TAB from 8 goes to 16. With no stop ahead it goes to the last column, and
                // min holds it there when it already was.
                uint8_t next = static_cast<uint8_t>(column + 1);
                while (next < last && !um_.tabStops[next]) ++next;
                cursorTo(tabRow, std::min(next, last));
                break;
            }
            case space:
                stepAlongTabRow(column, +1, last);
                break;
            default:
                tones_.errorBeep();
        }
    }
}

// ---- SETUP B. ----

void SetupScreens::drawTerminalId() {
    // "52 " carries a trailing blank so that it covers all three characters of "100" or "102".
    std::string_view id = "52 ";
    if (um_.ansiMode != AnsiMode::vt52) {
        id = um_.terminalType == TerminalType::vt100 ? "100" : "102";
    }
    put(terminalIdRow, 14, id, um_.normalAttr);
}

void SetupScreens::drawPortFields() {
    // Column 24 is where drawSetupB's row 18 puts this text, after its 24-character prefix; the
    // two must change together.
    put(portRow, 24, portDescription(um_.comPort, um_.irqNumber), um_.normalAttr);
    drawOptionDigit(optionIrq, um_.normalAttr);
}

void SetupScreens::drawLineFormat() {
    // Column 3 follows " P=" in drawSetupB's row 20. The speed at column 14 and the printer at
    // column 51 depend on the same line.
    put(lineRow, 3, lineFormat(um_.lineSettings), um_.normalAttr);
}

void SetupScreens::drawPrinterName() {
    put(lineRow, 51, printerName(um_.linePrinter), um_.normalAttr);
}

void SetupScreens::drawOptionDigit(uint8_t option, uint8_t attr) {
    const char digit = optionDigit(um_.bytes()[option]);
    put(optionRow, OptionColumn::columnOf(option), std::string_view(&digit, 1), attr);
}

void SetupScreens::drawSetupB() {
    bios_.scrollUp(0, 0, 0, messageRow, static_cast<uint8_t>(width() - 1), um_.normalAttr);
    cursorTo(0, 0);
    // The name of the selected entry on the dialing directory's page; it also becomes the
    // status line's host field.
    const std::string hostName = dialer ? dialer->currentHostName() : std::string(20, ' ');
    // A stored mode above 9 is shown as the last name instead of reading past the table.
    std::string modeName(TransferModeNames[std::min<uint8_t>(um_.transferMode, 9)]);
    modeName.resize(21, ' ');
    for (std::size_t row = 0; row < SetupBMenu.size(); ++row) {
        put(static_cast<uint8_t>(row), 0, SetupBMenu[row], um_.normalAttr);
    }
    put(terminalIdRow, 0, "Emulating a VT    Terminal", um_.normalAttr);
    drawTerminalId();
    put(13, 0, "Current Host is " + hostName, um_.normalAttr);
    put(transferModeRow, 0, "Default File Transfer Mode is " + modeName, um_.normalAttr);
    std::string_view monitor = "Default (Either Monochrome or CGA)";
    // The first flag that is set decides the text, so dualMonitor hides the flags tested after it.
    if (um_.dualMonitor) {
        monitor = "Both Monochrome and CGA";
    } else if (um_.everexEdge) {
        monitor = "Everex Edge";
    } else if (um_.egaGraphics) {
        monitor = "Enhanced Graphics Adapter";
    } else if (um_.herculesGraphics) {
        monitor = "Hercules Graphics Card";
    } else if (um_.colourOff) {
        monitor = "Default (Color Off)";
    }
    put(15, 0, std::string("Monitor in use : ") + std::string(monitor), um_.normalAttr);
    put(16, 0, "Keyboard : ORVEX Classic", um_.normalAttr);

    put(portRow, 0,
        "     V8.X      MODEM :  " + portDescription(um_.comPort, um_.irqNumber) + "    PRINTER",
        um_.normalAttr);
    std::string line = " P=" + lineFormat(um_.lineSettings) +
                       "    T/R=" + std::string(speedName(um_.lineSettings)) + "    FDXA";
    line.resize(51, ' ');
    line += printerName(um_.linePrinter);
    put(lineRow, 0, line, um_.normalAttr);
    // A template whose dashes are all replaced: option 4g + i lands on column 3 + 7g + i, so
    // option 23 is at column 41 and option 39 at 69. The heading digits and blanks between the
    // groups remain.
    std::string options = " 1 ---- 2 ---- 3 ---- 4 ---- 5 ---- 6 ---- 7 ---- 8 ---- 9 ---- 0 ----";
    for (uint8_t option = 0; option < 40; ++option) {
        options[OptionColumn::columnOf(option)] = optionDigit(um_.bytes()[option]);
    }
    put(optionRow, 0, options, um_.normalAttr);
    put(21, 0, "Use Cursor Keys to Select Desired Option - Then Press 6 to Toggle", um_.normalAttr);
    // Column 0 belongs to no option, so showDescription leaves row 22 blank until the cursor
    // moves.
    cursorTo(tabRow, 0);
    showDescription();
    video_.setCursorShape();
}

void SetupScreens::showDescription() {
    const uint8_t column = cursorColumn();
    blankRow(tabRow);
    const uint8_t option = OptionColumn::optionAt(column);
    if (option == OptionColumn::none) return;
    std::string text;
    for (const char ch : OptionLabels[option]) {
        if (ch == '\t') {
            // Expands a TAB to the next multiple of 8, always adding at least one blank. "Auto
            // Repeat" is 11 long, so its two TABs lead to 16 and then 24, the column where the
            // values line up.
            text.resize((text.size() / 8 + 1) * 8, ' ');
        } else {
            text += ch;
        }
    }
    put(tabRow, 0, text, um_.normalAttr);
}

void SetupScreens::toggleOption() {
    const uint8_t column = cursorColumn();
    const uint8_t option = OptionColumn::optionAt(column);
    // Refuses the gaps between groups and options whose limit is 0, which cannot be changed here.
    if (option == OptionColumn::none || OptionLimits[option] == 0) {
        tones_.errorBeep();
        return;
    }
    // A reference into the record: the cases below already see the new value through named fields
    // such as comPort and linePrinter. With a limit of 2 the value runs 0, 1, 2, 0; a value above
    // its limit also goes to 0.
    uint8_t& value = um_.bytes()[option];
    value = value >= OptionLimits[option] ? 0 : static_cast<uint8_t>(value + 1);
    drawOptionDigit(option, um_.reverseAttr);
    switch (option) {
        case optionColumns:
            // 132 columns need the Everex card.
            if (value == Columns132::columns132 && !um_.everexEdge) {
                tones_.errorBeep();
                // The rejected value is already on the screen, so the digit is drawn again after
                // it is put back.
                value = Columns132::columns80;
                drawOptionDigit(option, um_.reverseAttr);
            }
            break;
        case optionControls:
            if (value == DisplayControls::display) {
                // Showing controls forces auto wrap on; the user's own choice is parked here and
                // returns when the option goes back to interpreting.
                um_.savedAutoWrap = um_.autoWrap;
                um_.autoWrap = OnOff::on;
            } else {
                um_.autoWrap = um_.savedAutoWrap;
            }
            break;
        case optionStopBits:
            // Two stop bits are recorded both in the option's byte and in lineSettings. A flip
            // keeps them in step only if they agreed beforehand.
            um_.lineSettings ^= stopBitsBit;
            drawLineFormat();
            break;
        case optionLinePrinter:
            drawPrinterName();
            break;
        case optionComPort:
            // Choosing a port replaces any IRQ picked earlier, so a non-default IRQ has to be
            // selected after the port.
            um_.irqNumber = SerialDriver::defaultIrq(um_.comPort);
            drawPortFields();
            break;
        case optionIrq:
            drawPortFields();
            break;
        case optionAnsiMode:
        case optionTerminalType:
            drawTerminalId();
            break;
        case optionCharacterSet:
            // Acts on the live screen at once, for both G0 and G1, instead of waiting for
            // applySettings.
            screen_.g0Set = screen_.g1Set = value == CharacterSet::uk ? ukSet : usSet;
            break;
        default:
            break;
    }
}

void SetupScreens::nextComPort() {
    um_.comPort = um_.comPort >= 5 ? 0 : static_cast<uint8_t>(um_.comPort + 1);
    drawOptionDigit(optionComPort, um_.reverseAttr);
    // Moves the selection to the COM port option so that the description drawn at the end belongs
    // to the digit just changed.
    cursorTo(tabRow, OptionColumn::columnOf(optionComPort));
    um_.irqNumber = SerialDriver::defaultIrq(um_.comPort);
    drawPortFields();
    showDescription();
}

void SetupScreens::nextIrq() {
    um_.irqNumber = um_.irqNumber >= 7 ? 0 : static_cast<uint8_t>(um_.irqNumber + 1);
    cursorTo(tabRow, OptionColumn::columnOf(optionIrq));
    drawPortFields();
    // Must follow drawPortFields, which writes the same digit in the normal attribute and would
    // remove the highlight.
    drawOptionDigit(optionIrq, um_.reverseAttr);
    showDescription();
}

void SetupScreens::nextSpeed() {
    // Speed code 7 wraps to 0, so E3h (9600) becomes 03h (INIT). The low five bits survive, and
    // the format comes back with the next speed.
    const uint8_t code = static_cast<uint8_t>(((um_.lineSettings >> speedShift) + 1) & 7);
    um_.lineSettings = static_cast<uint8_t>((um_.lineSettings & 0x1F) | (code << speedShift));
    put(lineRow, 14, speedName(um_.lineSettings), um_.reverseAttr);
    // The format text depends on the speed too: it turns to "XXX" at INIT and back again on the
    // next step.
    drawLineFormat();
}

void SetupScreens::nextFormat() {
    // At INIT the format is shown as "XXX", so a change would not be visible; the key beeps
    // instead.
    if ((um_.lineSettings >> speedShift) == 0) {
        tones_.errorBeep();
        return;
    }
    const uint8_t format = um_.lineSettings & formatBits;
    const auto* at = std::find(LineCodeTable.begin(), LineCodeTable.end(), format);
    // The last code wraps to the first, and a format not in the table also starts at the first.
    // From E7h, "8N2", the format 03h steps to 0Ah and the result is EEh, "7O2".
    const std::size_t next = at == LineCodeTable.end() ? 0 : (at - LineCodeTable.begin() + 1) % 6;
    um_.lineSettings = static_cast<uint8_t>((um_.lineSettings & ~formatBits) | LineCodeTable[next]);
    drawLineFormat();
}

void SetupScreens::answerbackEntry() {
    const CursorInfo cursor = bios_.getCursor();
    blankRow(tabRow);
    put(tabRow, 0, "A= ", answerbackPromptAttr);
    auto readCharacter = [this]() {
        for (;;) {
            const uint8_t c = static_cast<uint8_t>(bios_.readKey() & 0xFF);
            // Keys without a character code beep and are not stored.
            if (c != 0x00) return c;
            tones_.errorBeep();
        }
    };
    auto shown = [](uint8_t c) { return static_cast<char>(c >= 0x80 ? highCharacterMark : c); };
    um_.answerbackDelimiter = readCharacter();
    const char delimiter = shown(um_.answerbackDelimiter);
    put(tabRow, 3, std::string_view(&delimiter, 1), um_.reverseAttr);
    for (uint8_t i = 0; i < answerbackLength; ++i) {
        const uint8_t c = readCharacter();
        um_.answerbackText[i] = c;
        const char ch = shown(c);
        put(tabRow, static_cast<uint8_t>(4 + i), std::string_view(&ch, 1), um_.reverseAttr);
        if (c == um_.answerbackDelimiter) break;
    }
    bios_.setCursor(cursor.row, cursor.column);
    // Replaces the entry line on row 22 with the description of the option still under the cursor.
    showDescription();
}

SetupScreens::Next SetupScreens::setupB() {
    drawSetupB();
    for (;;) {
        const uint16_t key = readSetupKey();
        const uint8_t c = static_cast<uint8_t>(key & 0xFF);
        const uint8_t scan = static_cast<uint8_t>(key >> 8);
        const uint8_t column = cursorColumn();
        if (extendedKey(c)) {
            if (setupExtendedKey(scan, column, OptionColumn::lastColumn, HelpContext::setupB))
                return Next::leave;
            // setupExtendedKey only moves the cursor, so the description has to be brought in line
            // here. ALT-H needs nothing more, as its redraw already does this.
            if (scan == KeyCode::right || scan == KeyCode::left) showDescription();
            continue;
        }
        switch (upper(c)) {
            case esc:
                return Next::leave;
            case '5':
                return Next::setupA;
            case '6':
                toggleOption();
                break;
            case '7':
                nextSpeed();
                break;
            case 'P':
                nextFormat();
                break;
            case 'C':
                nextComPort();
                break;
            case 'I':
                nextIrq();
                break;
            case 'A':
                answerbackEntry();
                break;
            case 'X': {
                um_.transferMode =
                    um_.transferMode >= 9 ? 0 : static_cast<uint8_t>(um_.transferMode + 1);
                std::string name(TransferModeNames[um_.transferMode]);
                // Padding to 21, the length of the longest name, erases the rest of a longer one.
                // Column 30 is just after "Default File Transfer Mode is ".
                name.resize(21, ' ');
                put(transferModeRow, 30, name, um_.normalAttr);
                break;
            }
            case 'S':
                storeSettings();
                break;
            case cr:
                cursorTo(tabRow, 0);
                showDescription();
                break;
            case tab: {
                // Strictly greater, so TAB on a group's first column goes to the next group: 3
                // leads to 10. From column 66 on, no group is left and the cursor goes to column
                // 70.
                const auto* next = std::find_if(GroupStarts.begin(), GroupStarts.end(),
                                                [column](uint8_t g) { return g > column; });
                cursorTo(tabRow, next == GroupStarts.end() ? OptionColumn::lastColumn : *next);
                showDescription();
                break;
            }
            case space:
                stepAlongTabRow(column, +1, OptionColumn::lastColumn);
                showDescription();
                break;
            default:
                tones_.errorBeep();
        }
    }
}

}  // namespace orvex
