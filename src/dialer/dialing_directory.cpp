/*
 * Keeps the dialing directory: one page of entries in memory, the file behind it, the full-screen
 * editor and the dialling itself. The selected entry is an index over the whole file, held in the
 * settings record, and the page, the screen row and the file offsets are all worked out from it.
 * The page in memory must therefore be the one that holds the selection, or a store would put its
 * lines in the wrong place. Dialling or reading an entry also lays that host's parameters over the
 * first 206 bytes of the live settings, and storing copies them back out.
 */
#include "dialer/dialing_directory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "core/key_codes.h"
#include "core/main_loop.h"
#include "core/pcapi.h"
#include "core/settings.h"
#include "core/setup_screens.h"
#include "core/startup.h"
#include "core/status_line.h"
#include "core/tones.h"
#include "display/screen_save.h"
#include "display/video.h"
#include "help/help_viewer.h"
#include "pc/uart_registers.h"
#include "serial/serial_driver.h"
#include "vt/mode_sequences.h"
#include "vt/screen.h"

namespace orvex {

namespace {

constexpr uint8_t tab = 0x09;
constexpr uint8_t lf = 0x0A;
constexpr uint8_t cr = 0x0D;
constexpr uint8_t esc = 0x1B;

constexpr uint8_t firstEntryRow = 12;
constexpr uint8_t lastEntryRow = 21;
constexpr uint8_t promptRow = 22;
constexpr uint8_t legendRow = 23;
constexpr uint8_t messageRow = 24;
// Screen columns 0-69 stand for the first 70 bytes of an entry: 0-19 are the name and 20-69 the
// dial string. The editor uses the cursor column directly as a byte index.
constexpr uint8_t lastNameColumn = 19;
constexpr uint8_t firstDialColumn = 20;
constexpr uint8_t lastEditColumn = 69;
constexpr uint8_t afterDialCommand = 24;  // just after "ATDT"

constexpr uint16_t messageHundredths = 100;

// The keys the editor acts on that the emulator's key table has no name for.
constexpr uint8_t f2Key = 0x3C;
constexpr uint8_t f3Key = 0x3D;
constexpr uint8_t f4Key = 0x3E;
constexpr uint8_t f5Key = 0x3F;

// Element k is drawn on row k, so these eleven lines fill rows 0-10 and leave row 11 to the
// control legend and row 12 to the first entry.
constexpr std::array<std::string_view, 11> EditorText = {
    "ORVEX(tm) Dialing Directory",
    "To exit press ESC     Press Alt-H for HELP",
    "Menu:",
    " F1    Load Parameters and DIAL the Number at the Cursor Line",
    " F2    Toggle DTR",
    " F3    READ the Directory and Parameters for Host at Cursor Line ",
    " F4    STORE the Directory and Parameters for Host at Cursor Line",
    " F5    Hang up the Phone",
    "Dialing Directory        v8.x       Use cursor keys.",
    "",
    "   Name             !Phone Number(include all access codes and Modem commands)",
};
// Row 11, under the dial strings: what each control character of a command string does.
constexpr std::string_view ControlLegend =
    "^B^W Wait ^D CD ^F DSR ^T Chr ^V Brk ^^DTR ^X End ^Q ^S$ _ ~";
static_assert(ControlLegend.size() <= 60, "fits between column 20 and the end of the row");

// A BIOS key has its scan code in the high byte and its character in the low one. Up comes as
// 4800h, or as 48E0h from the separate cursor keys, and both are extended. 00E0h has no scan code,
// as when it is typed with Alt and the keypad, so it counts as the character E0h.
bool isExtended(uint16_t key) {
    const uint8_t c = static_cast<uint8_t>(key & 0xFF);
    return c == 0 || (c == 0xE0 && (key >> 8) != 0);
}

}  // namespace

// The name is padded with dots and the dial string with spaces. Dialling skips those spaces, so an
// entry left like this sends "ATDT" and a CR.
DialEntry newDialEntry() {
    DialEntry e{};
    e.name.fill('.');
    e.dialString.fill(' ');
    std::copy_n("ATDT", 4, e.dialString.begin());
    e.lineEnd = {cr, lf};
    return e;
}

DialingDirectory::DialingDirectory(Dos& dos, Bios& bios, UserMemory& um,
                                   const StartupState& startup, Settings& settings, Tones& tones,
                                   SerialDriver& serial, Screen& screen, ScreenSave& screenSave,
                                   StatusLine& statusLine, Video& video,
                                   CommandStrings& commandStrings, HelpViewer& helpViewer)
    : dos_(dos),
      bios_(bios),
      um_(um),
      startup_(startup),
      settings_(settings),
      tones_(tones),
      serial_(serial),
      screen_(screen),
      screenSave_(screenSave),
      statusLine_(statusLine),
      video_(video),
      commandStrings_(commandStrings),
      helpViewer_(helpViewer) {
    // Gives the page valid lines before a file has been read. The legend below goes through
    // selected(), so the settings record must already hold its values by now.
    dialPage.fill(newDialEntry());
    setPageLegend();
}

void DialingDirectory::install(MainLoop& mainLoop, Startup& startup, SetupScreens& setupScreens,
                               ModeSequences& modeSequences) {
    // The parts keep plain pointers to this object, so it has to outlive them. The key handlers
    // capture nothing and find the directory through the main loop's pointer, which must be set
    // before one of them runs.
    mainLoop.dialer = this;
    startup.dialer = this;
    setupScreens.dialer = this;
    modeSequences.dialer = this;
    auto& keys = mainLoop.KeyHandlerTable;
    keys[KeyCode::altZ] = [](MainLoop& m) { m.dialer->hangUp(); };
    keys[KeyCode::altV] = [](MainLoop& m) { m.dialer->runEditor(); };
    keys[KeyCode::ctrlF9] = [](MainLoop& m) { m.dialer->runEditor(); };
    keys[KeyCode::f9] = [](MainLoop& m) { m.dialer->redial(); };
}

std::string DialingDirectory::fileName() const {
    // The name is appended as it is, so a directory that is not empty must end with its separator.
    return startup_.dataDirectory + "dialer.dat";
}

uint8_t DialingDirectory::selected() {
    // An index out of range, FFh for "none" included, is corrected in the record itself and
    // becomes entry 0. Whoever needs to tell "none" apart has to look at the field before this
    // runs.
    if (um_.selectedEntry >= DialerFile::entryCount) um_.selectedEntry = 0;
    return um_.selectedEntry;
}

void DialingDirectory::setPageLegend() {
    // With ten entries to a page, entry 37 lies on page index 3 and the legend reads page 4, first
    // host 31.
    const int page = selected() / DialerFile::entriesPerPage;
    char text[96];
    std::snprintf(text, sizeof text,
                  "Page%3d  First Entry is Host #%3d.   Use PgUp/PgDn to page through directory.",
                  page + 1, page * DialerFile::entriesPerPage + 1);
    pageLegend = text;
}

std::string DialingDirectory::currentHostName() {
    // The remainder picks the line within the page, which is right as long as the page in memory
    // is the selected one.
    const DialEntry& e = dialPage[selected() % DialerFile::entriesPerPage];
    std::string name(e.name.begin(), e.name.end());
    // A name "VAX" padded with dots gives the field "VAX" and five spaces, while the returned name
    // keeps its dots. The name is longer than the field, so the field's length stays the same from
    // call to call. Nothing is drawn here; the status line shows the new field when it is next
    // drawn.
    std::string field = name.substr(0, statusLine_.hostField.size());
    std::replace(field.begin(), field.end(), '.', ' ');
    statusLine_.hostField = field;
    return name;
}

// ---- dialer.dat. ----

bool DialingDirectory::openDialingDirectory() {
    const std::string name = fileName();
    const CursorInfo cursor = bios_.getCursor();
    statusLine_.blankRow24(um_.normalAttr);
    bios_.setCursor(messageRow, 0);

    const char* failure = nullptr;
    const DosResult<uint16_t> opened = dos_.open(name, OpenMode::read);
    if (opened.ok()) {
        // readPageFrom closes the handle whether or not it succeeds, so no close is needed on this
        // path.
        if (!readPageFrom(opened.value)) failure = "Dialing Directory Access Error";
    } else if (opened.error == pc::doserr::fileNotFound) {
        // Just a missing file leads to a new one. Any other open error is reported instead, since
        // the file may exist and hold entries. On failure the call fills in the message shown
        // below.
        if (createDialingDirectory(failure)) {
            tones_.errorBeep();
            statusLine_.blankRow24(um_.normalAttr);
            // The new file is not read back: the page in memory stays as it was, which after
            // construction means the same default lines.
            statusLine_.writeRow24(0, "New 100 Entry Dialing Directory Created", um_.normalAttr);
            for (int i = 0; i < 2; ++i) {
                tones_.waitHundredths(messageHundredths);
                tones_.click();
            }
        }
    } else {
        failure = "Error While Opening Dialing Directory";
    }

    if (failure) {
        tones_.errorBeep();
        statusLine_.blankRow24(um_.normalAttr);
        statusLine_.writeRow24(0, failure, um_.normalAttr);
        for (int i = 0; i < 2; ++i) {
            tones_.waitHundredths(messageHundredths);
            tones_.click();
        }
        bios_.setCursor(cursor.row, cursor.column);
        return false;
    }
    setPageLegend();
    bios_.setCursor(cursor.row, cursor.column);
    return true;
}

// The new directory is written under a name of its own and renamed into place once it is
// whole, so that a full disk or an end in the middle never leaves a short dialer.dat behind
// (which every later start would refuse).
bool DialingDirectory::createDialingDirectory(const char*& failure) {
    // `failure` must be null on entry, because the clean-up and the result at the end are decided
    // by it alone.
    const std::string name = fileName();
    const std::string partial = startup_.dataDirectory + "dialer.new";
    const DosResult<uint16_t> created = dos_.create(partial, 0);
    if (!created.ok()) {
        failure = "Disk Directory Full";
        return false;
    }
    DialPage lines;
    lines.fill(newDialEntry());
    // A page in the file is its lines, followed by one block of host parameters for each line.
    // Block 3, for example, starts 3 * 206 = 618 bytes after the end of the lines.
    std::array<uint8_t, DialerFile::pageSize> page{};
    std::memcpy(page.data(), lines.data(), DialerFile::linesSize);
    for (std::size_t n = 0; n < DialerFile::entriesPerPage; ++n) {
        // Each new entry starts out with the host part of the settings in force, so dialling it
        // before anything is stored brings these back.
        std::copy_n(um_.bytes(), hostParametersSize,
                    page.begin() + DialerFile::linesSize + n * hostParametersSize);
    }
    bool written = true;
    // The pages are identical, so one buffer is written again and again until the file is full
    // length or a write falls short.
    for (int p = 0; p < DialerFile::entryCount / DialerFile::entriesPerPage && written; ++p) {
        const DosResult<uint16_t> w = dos_.write(created.value, page);
        // DOS reports a full disk as a successful write of fewer bytes, so the count has to be
        // checked as well as the error.
        written = w.ok() && w.value == page.size();
    }
    if (!written) {
        dos_.close(created.value);
        failure = "Disk Full While Writing Dialing Dir";
    } else if (!dos_.close(created.value).ok()) {
        // The steps depend on each other: the file is renamed only after its close succeeded, as a
        // failed close may mean that data did not reach the disk.
        failure = "Disk Swap Error - See User Manual";
    } else if (!dos_.rename(partial, name).ok()) {
        failure = "Disk Directory Full";
    }
    // Whatever step failed, the partial file is taken away again.
    if (failure) dos_.remove(partial);
    return failure == nullptr;
}

// The selected entry's page from an open file, which it closes; a page read short leaves
// DialPage as it was.
bool DialingDirectory::readPageFrom(uint16_t handle) {
    // Reading into a local page is what keeps a short read from mixing old and new lines in
    // dialPage.
    DialPage page{};
    const DosResult<uint32_t> at =
        dos_.seek(handle, DialerFile::pageOffset(selected()), SeekFrom::start);
    DosResult<uint16_t> got{};
    if (at.ok()) {
        got = dos_.read(handle, {reinterpret_cast<uint8_t*>(page.data()), DialerFile::linesSize});
    }
    // The close comes before the results are judged, so the handle is released after a failed seek
    // or read too.
    const DosResult<int> closed = dos_.close(handle);
    if (!at.ok() || !got.ok() || got.value < DialerFile::linesSize || !closed.ok()) return false;
    // Edits that were not stored are replaced here, on the whole page and not just on the selected
    // line.
    dialPage = page;
    setPageLegend();
    return true;
}

bool DialingDirectory::readPage() {
    const DosResult<uint16_t> opened = dos_.open(fileName(), OpenMode::read);
    // A missing file is simply a failure here; creating one is left to openDialingDirectory.
    return opened.ok() && readPageFrom(opened.value);
}

bool DialingDirectory::loadHostParameters() {
    const DosResult<uint16_t> opened = dos_.open(fileName(), OpenMode::read);
    if (!opened.ok()) return false;
    // The block is read aside first, so a short read leaves the live settings as they were.
    std::array<uint8_t, hostParametersSize> block{};
    const DosResult<uint32_t> at =
        dos_.seek(opened.value, DialerFile::parametersOffset(selected()), SeekFrom::start);
    DosResult<uint16_t> got{};
    if (at.ok()) got = dos_.read(opened.value, block);
    const DosResult<int> closed = dos_.close(opened.value);
    if (!at.ok() || !got.ok() || got.value < block.size() || !closed.ok()) return false;
    // Replaces the host part of the record, its first 206 bytes. The global part stays, and with
    // it the selected entry at byte 220 and the screen attributes, so the selection still points
    // at the same host. Callers run applySettings afterwards.
    std::copy(block.begin(), block.end(), um_.bytes());
    return true;
}

// The page's lines and the live settings go over the selected entry's place in the file. The
// file is opened first (F4 never makes one), then written again whole under its name, which
// replaces it only once the new copy is complete: a full disk or an end in the middle leaves
// the old file as it was.
bool DialingDirectory::storeEntry() {
    const std::string name = fileName();
    const DosResult<uint16_t> opened = dos_.open(name, OpenMode::readWrite);
    if (!opened.ok()) return false;
    // The vector starts zeroed, so a gap between the end of a short file and the data placed below
    // is filled with zeros.
    std::vector<uint8_t> image(DialerFile::fileSize);
    const DosResult<uint16_t> got = dos_.read(opened.value, image);
    const bool closed = dos_.close(opened.value).ok();
    if (!got.ok() || !closed) return false;
    const uint8_t entry = selected();
    // A file cut short grows to hold what is written, as writing past its end would make it.
    image.resize(
        std::max<std::size_t>(got.value, DialerFile::parametersOffset(entry) + hostParametersSize));
    const auto* lines = reinterpret_cast<const uint8_t*>(dialPage.data());
    // The whole page of lines goes out, so edits made on its other lines are stored as well. The
    // parameters are written for the selected entry alone.
    std::copy_n(lines, DialerFile::linesSize, image.begin() + DialerFile::pageOffset(entry));
    std::copy_n(um_.bytes(), hostParametersSize,
                image.begin() + DialerFile::parametersOffset(entry));
    const DosResult<uint16_t> created = dos_.create(name, 0);
    if (!created.ok()) return false;
    const DosResult<uint16_t> written = dos_.write(created.value, image);
    const bool whole = written.ok() && written.value == image.size();
    // The close stands first in the condition so that it still runs after a short write.
    return dos_.close(created.value).ok() && whole;
}

// ---- Dialling. ----

void DialingDirectory::redial() {
    // Tests the field itself, since selected() would turn "none" into entry 0 and dial that.
    if (um_.selectedEntry == SelectedEntry::none) {
        tones_.errorBeep();
        return;
    }
    dialSelectedEntry();
}

void DialingDirectory::dialSelectedEntry() {
    // A reference into the page, not a copy: nothing may reload the page before the string has
    // been sent.
    const DialEntry& entry = dialPage[selected() % DialerFile::entriesPerPage];
    settings_.snapshotSettings();
    // Has to come between the snapshot and the apply, the same order as in readPageOrGiveUp.
    loadHostParameters();  // on failure the host is dialled with the settings in force
    settings_.applySettings();
    std::string announcement = "\r\nConnecting to ... ";
    announcement.append(entry.name.begin(), entry.name.end());
    announcement += "\n\rDefault File Transfer Mode is ";
    // A mode above 9 shows the last name, so a stray byte from the file cannot index past it. The
    // text is then padded or cut to 21 characters.
    std::string mode(TransferModeNames[std::min<uint8_t>(um_.transferMode, 9)]);
    mode.resize(21, ' ');
    announcement += mode;
    announcement += "\r\n";
    for (const char c : announcement) screen_.displayChar(static_cast<uint8_t>(c));
    // Called for its effect on the host field; the returned name is not needed. It has to precede
    // the redraw that shows the field.
    currentHostName();
    statusLine_.drawStatusLine();
    // Returns when the string has run out or a key has ended it, so the caller is held up for as
    // long as the string's waits last.
    commandStrings_.sendCommandString(entry.dialString, CommandStrings::Flavour::dial);
}

void DialingDirectory::hangUp() {
    const bool kept = tones_.processWhileWaiting;
    // While this is off, the waits do not pass received characters on to the screen. The earlier
    // value is put back at the end, because other waits depend on it.
    tones_.processWhileWaiting = false;
    for (const char c : std::string_view("+++")) serial_.transmitByte(static_cast<uint8_t>(c));
    // Hayes-style modems take "+++" as the escape to command mode when silence follows it. Each
    // wait lasts over a second, so more than two seconds pass before the hang-up command is sent.
    for (int i = 0; i < 2; ++i) {
        tones_.waitHundredths(messageHundredths);
        tones_.click();
    }
    for (const char c : std::string_view("ATH0\r")) serial_.transmitByte(static_cast<uint8_t>(c));
    tones_.processWhileWaiting = kept;
}

// ---- The editor. ----

void DialingDirectory::runEditor() {
    // The editor uses the cursor as its own state, the row for the entry and the column for the
    // byte, so the terminal's position is kept here and put back on leaving.
    const CursorInfo cursor = bios_.getCursor();
    screenSave_.saveTextScreen();
    drawEditor();
    Next next = Next::stay;
    while (next == Next::stay) {
        const uint16_t key = bios_.readKey();
        const CursorInfo at = bios_.getCursor();
        // Scrolling by 0 lines clears the window. Row 24 is wiped after the key arrives and before
        // it is handled, so a message stays up until the next key. The width is read afresh each
        // time, since F3 can load settings that change it.
        bios_.scrollUp(0, messageRow, 0, messageRow,
                       static_cast<uint8_t>(screen_.model.screenWidth - 1), um_.normalAttr);
        // editorKey takes the entry and the byte from the cursor, so its position must be as the
        // user left it.
        bios_.setCursor(at.row, at.column);
        next = editorKey(key);
    }
    // The terminal's screen comes back before dialling, so that the announcement and the modem's
    // answers appear on it and not on the editor.
    screenSave_.restoreTextScreen();
    bios_.setCursor(cursor.row, cursor.column);
    if (next == Next::dial) dialSelectedEntry();
    statusLine_.drawStatusLine();
    video_.setCursorShape();
}

void DialingDirectory::putText(uint8_t row, uint8_t column, std::string_view text) {
    const CursorInfo saved = bios_.getCursor();
    // Text past the right edge is dropped rather than wrapped onto the next row. The cursor has to
    // be moved for each character and is put back at the end, so callers can draw without losing
    // the editing position.
    for (std::size_t i = 0; i < text.size() && column + i < screen_.model.screenWidth; ++i) {
        bios_.setCursor(row, static_cast<uint8_t>(column + i));
        bios_.writeCharAttr(static_cast<uint8_t>(text[i]), um_.normalAttr);
    }
    bios_.setCursor(saved.row, saved.column);
}

void DialingDirectory::showMessage(std::string_view text) {
    putText(messageRow, 0, text);
}

void DialingDirectory::drawEditor() {
    const uint8_t last = static_cast<uint8_t>(screen_.model.screenWidth - 1);
    // Clears rows 0-24, including a message on the last one; a message meant to stay must be
    // written after this.
    bios_.scrollUp(0, 0, 0, messageRow, last, um_.normalAttr);
    for (std::size_t row = 0; row < EditorText.size(); ++row) {
        putText(static_cast<uint8_t>(row), 0, EditorText[row]);
    }
    putText(11, firstDialColumn, ControlLegend);
    drawEntries();
    bios_.setCursor(static_cast<uint8_t>(firstEntryRow + selected() % DialerFile::entriesPerPage),
                    0);
}

void DialingDirectory::drawEntry(uint8_t row) {
    // The row must lie between firstEntryRow and lastEntryRow, since it is used as an index
    // without a check.
    const DialEntry& e = dialPage[row - firstEntryRow];
    const auto* bytes = reinterpret_cast<const char*>(&e);
    // Takes the name and the dial string in one piece as the entry's first 70 bytes, which leaves
    // the CR and LF behind them off the screen.
    putText(row, 0, std::string_view(bytes, lastEditColumn + 1));
}

void DialingDirectory::drawEntries() {
    for (uint8_t row = firstEntryRow; row <= lastEntryRow; ++row) drawEntry(row);
    const uint8_t last = static_cast<uint8_t>(screen_.model.screenWidth - 1);
    // Clearing the prompt row along with the legend also removes a retry prompt left by
    // readPageOrGiveUp. Row 24 is not touched.
    bios_.scrollUp(0, promptRow, 0, legendRow, last, um_.normalAttr);
    putText(legendRow, 0, pageLegend);
}

void DialingDirectory::moveToRow(uint8_t row, uint8_t column) {
    // Row and selection have to change together, because typing goes by the row while storing and
    // dialling go by the selection. On page index 3 with ten entries to a page, row 15 selects 30
    // + 15 - 12 = 33. The page itself never changes here.
    const uint8_t page = static_cast<uint8_t>(selected() / DialerFile::entriesPerPage);
    um_.selectedEntry =
        static_cast<uint8_t>(page * DialerFile::entriesPerPage + row - firstEntryRow);
    bios_.setCursor(row, column);
}

DialingDirectory::Next DialingDirectory::editorKey(uint16_t key) {
    if (isExtended(key)) return extendedEditorKey(static_cast<uint8_t>(key >> 8));
    const CursorInfo at = bios_.getCursor();
    const uint8_t c = static_cast<uint8_t>(key & 0xFF);
    // Enter and line feed go round from the last line to the first of the same page and do not
    // turn the page.
    const uint8_t next = at.row == lastEntryRow ? firstEntryRow : static_cast<uint8_t>(at.row + 1);
    switch (c) {
        case esc:
            return Next::leave;
        case tab:
            bios_.setCursor(at.row, afterDialCommand);
            break;
        case cr:
            moveToRow(next, 0);
            break;
        case lf:
            moveToRow(next, at.column);
            break;
        default:
            // Control characters land here too, which is how the codes of the legend get into a
            // dial string. ESC, CR, LF and Tab act as editor keys above and are not stored; in a
            // dial string '_' and '~' stand for ESC and CR.
            typeCharacter(c);
    }
    return Next::stay;
}

DialingDirectory::Next DialingDirectory::extendedEditorKey(uint8_t scan) {
    const CursorInfo at = bios_.getCursor();
    switch (scan) {
        case KeyCode::f1:
        case KeyCode::f9:
            return Next::dial;
        case KeyCode::ctrlF9:
            return Next::leave;
        case f2Key:
            toggleDtr();
            break;
        case f3Key:
            readAndLoad();
            break;
        case f4Key:
            store();
            break;
        case f5Key:
            hangUp();
            showMessage("Phone line ON Hook (hang up)");
            break;
        case KeyCode::up:
            // Up and Down stay on the page and wrap at its ends, so the lines in memory remain the
            // right ones.
            moveToRow(at.row == firstEntryRow ? lastEntryRow : static_cast<uint8_t>(at.row - 1),
                      at.column);
            break;
        case KeyCode::down:
            moveToRow(at.row == lastEntryRow ? firstEntryRow : static_cast<uint8_t>(at.row + 1),
                      at.column);
            break;
        case KeyCode::left:
            if (at.column == 0) {
                tones_.errorBeep();
            } else {
                // Moving sideways leaves the row alone, so the selection needs no update.
                bios_.setCursor(at.row, static_cast<uint8_t>(at.column - 1));
            }
            break;
        case KeyCode::right:
            if (at.column >= lastEditColumn) {
                tones_.errorBeep();
            } else {
                bios_.setCursor(at.row, static_cast<uint8_t>(at.column + 1));
            }
            break;
        case KeyCode::home:
            moveToRow(firstEntryRow, 0);
            break;
        case KeyCode::end:
            moveToRow(lastEntryRow, 0);
            break;
        case KeyCode::pgUp:
            // The change is a whole page, which keeps the cursor's row valid for the new
            // selection.
            pageBy(-DialerFile::entriesPerPage);
            break;
        case KeyCode::pgDn:
            pageBy(DialerFile::entriesPerPage);
            break;
        case KeyCode::ins:
            insertInField();
            break;
        case KeyCode::del:
            deleteInField();
            break;
        case KeyCode::shiftTab:
            bios_.setCursor(at.row, afterDialCommand);
            break;
        case KeyCode::altH:
            helpViewer_.showHelp(HelpContext::dialingDirectory);
            // The help replaced the editor's screen, so all of it is drawn again.
            drawEditor();
            break;
        case KeyCode::ctrlF1:
            drawEditor();
            break;
        default:
            tones_.errorBeep();
    }
    return Next::stay;
}

void DialingDirectory::typeCharacter(uint8_t c) {
    const CursorInfo at = bios_.getCursor();
    auto* bytes = reinterpret_cast<uint8_t*>(&dialPage[at.row - firstEntryRow]);
    // The column is the byte index and must not exceed 69, or the write would run into the line
    // end. The right-edge checks here and in the Right key keep to that. The change stays in
    // memory until F4 stores it.
    bytes[at.column] = c;
    // Reusing the attribute under the cursor changes the character without changing its colours.
    const uint8_t attr = bios_.readCharAttr().second;
    bios_.writeCharAttr(c, attr);
    // The last column takes the character but the cursor stays, so the next one typed replaces it.
    if (at.column >= lastEditColumn) {
        tones_.errorBeep();
    } else {
        bios_.setCursor(at.row, static_cast<uint8_t>(at.column + 1));
    }
}

// Ins and Del shift the rest of the field under the cursor (the name or the dial string) and
// never reach into the other one.
void DialingDirectory::insertInField() {
    const CursorInfo at = bios_.getCursor();
    auto* bytes = reinterpret_cast<uint8_t*>(&dialPage[at.row - firstEntryRow]);
    const uint8_t last = at.column <= lastNameColumn ? lastNameColumn : lastEditColumn;
    // With the cursor in column 5 of the name, bytes 5-18 move to 6-19 and the old byte 19 is
    // lost. The ranges overlap with the target higher up, so the copy must run from the back.
    std::copy_backward(bytes + at.column, bytes + last, bytes + last + 1);
    bytes[at.column] = ' ';
    drawEntry(at.row);
}

void DialingDirectory::deleteInField() {
    const CursorInfo at = bios_.getCursor();
    auto* bytes = reinterpret_cast<uint8_t*>(&dialPage[at.row - firstEntryRow]);
    const uint8_t last = at.column <= lastNameColumn ? lastNameColumn : lastEditColumn;
    // In column 65 of the dial string, bytes 66-69 move to 65-68 and byte 69 becomes a space. On
    // the field's last column nothing moves and that byte is simply blanked.
    std::copy(bytes + at.column + 1, bytes + last + 1, bytes + at.column);
    bytes[last] = ' ';
    drawEntry(at.row);
}

// Reads the selected entry's page (and with it the host's parameters); on a failure the user
// retries with any character key or gives up with a function or cursor key.
bool DialingDirectory::readPageOrGiveUp(bool withParameters) {
    for (;;) {
        // A retry begins again with the page, even if just the parameters had failed.
        bool ok = readPage();
        if (ok && withParameters) {
            settings_.snapshotSettings();
            ok = loadHostParameters();
            // Runs even when loading failed; the record is then unchanged.
            settings_.applySettings();
        }
        if (ok) return true;
        tones_.errorBeep();
        const uint8_t last = static_cast<uint8_t>(screen_.model.screenWidth - 1);
        bios_.scrollUp(0, promptRow, 0, promptRow, last, um_.normalAttr);
        putText(promptRow, 0, "Can't find DIALER.DAT. F1 to cancel,");
        // Esc is a character key by this test, so it tries again; F1 or a cursor key gives up. The
        // prompt stays on its row until the caller redraws the entries.
        if (isExtended(bios_.readKey())) return false;
    }
}

void DialingDirectory::pageBy(int entries) {
    const CursorInfo at = bios_.getCursor();
    // The selection is moved first because readPage finds its page through it. The entry count
    // added below keeps the remainder from going negative: with 100 entries, going back ten from
    // entry 3 gives (3 - 10 + 100) % 100 = 93.
    const uint8_t before = selected();
    um_.selectedEntry =
        static_cast<uint8_t>((before + entries + DialerFile::entryCount) % DialerFile::entryCount);
    // Given up, the page shown stays, and so does the selection on it: F4 must never write
    // these lines over another page.
    if (!readPageOrGiveUp(false)) um_.selectedEntry = before;
    // Needed after giving up too, as it clears the retry prompt.
    drawEntries();
    bios_.setCursor(at.row, at.column);
}

void DialingDirectory::readAndLoad() {
    // Kept because drawEditor below would leave the cursor in column 0.
    const CursorInfo at = bios_.getCursor();
    const uint8_t width = screen_.model.screenWidth;
    const bool read = readPageOrGiveUp(true);
    // New settings may have changed the screen's width, which clears the screen.
    if (screen_.model.screenWidth != width) {
        drawEditor();
    } else {
        drawEntries();
    }
    // Written after the redraw, since drawEditor clears row 24.
    if (read) showMessage("Dialing Directory and parameters for this host read from disk");
    bios_.setCursor(at.row, at.column);
}

void DialingDirectory::store() {
    // The parameters stored are the settings in force at this moment. Moving the cursor does not
    // load a host's settings, so F4 on another line gives that host the current ones.
    showMessage(storeEntry() ? "New Dialing Directory and parameters for this host written to disk"
                             : "DIALER.DAT could not be written");
}

void DialingDirectory::toggleDtr() {
    serial_.toggleDtr();
    // The state is read back from the modem control register, so the message tells what the port
    // holds, whoever changed it before.
    const bool on = (serial_.readModemControl() & pc::uart::mcr::dtr) != 0;
    showMessage(on ? "Data Terminal Ready (DTR) now a 1" : "Data Terminal Ready (DTR) now a 0");
}

}  // namespace orvex
