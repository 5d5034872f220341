// The help viewer: help.dat's pages, chosen by where the user is, one screen at a time.
//
// help.dat is a sequence of pages. A page is its context digit, two bytes that are skipped
// (CR LF), its text and a "$"; the byte 1Ah after the last page's "$" ends the file. The
// text is shown as it is, with CR, LF, TAB and the attribute code 7Fh a. The whole file is
// read into one DOS memory block on first use and kept for the rest of the run.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvex {

namespace pc {
class Machine;
}
class Dos;
class Bios;
struct UserMemory;
struct StartupState;
class Screen;
class ScreenSave;
class Video;
class StatusLine;
class TerminalModes;

// Where help was asked for: the argument of showHelp, and the page digit shown there (the
// emulator also shows the pages of its operating system's keys, digits 1 and 2).
enum class HelpContext : uint8_t {
    emulator = 3,          // ALT-H, End, and the host's private request
    setupA = 4,            // SETUP A's ALT-H
    dialingDirectory = 5,  // the dialing-directory editor's ALT-H
    macroEditor = 6,       // the macro editor's ALT-H
    setupB = 7,            // SETUP B's ALT-H
    graphics = 8,          // the graphics mode's ALT-H
};

class HelpViewer {
  public:
    HelpViewer(pc::Machine& machine, Dos& dos, Bios& bios, UserMemory& um, StartupState& startup,
               Screen& screen, ScreenSave& screenSave, Video& video, StatusLine& statusLine,
               TerminalModes& modes);

    // Runs the viewer until the user leaves (Esc, ALT-H or ALT-]). On return the screen,
    // cursor, attributes and status line are as they were; for the contexts other than the
    // emulator and the graphics mode, the caller then redraws its own screen (the macro
    // editor does so with the cursor at column 20 of the last-used macro's row).
    // The graphics key table's ALT-H calls showHelp(graphics) straight away with both
    // monitors (the help appears on the monochrome one); on one monitor it leaves the
    // graphics mode, calls showHelp(graphics) and enters the graphics mode again.
    void showHelp(HelpContext context);

    // The messages the viewer leaves with when it cannot show a page; each starts with BEL.
    static constexpr std::string_view cannotLoad = "\aSorry, could not load the HELP file";
    static constexpr std::string_view noMemory = "\aSorry, not enough memory for HELP";
    static constexpr std::string_view tooLarge =
        "\aSorry, the HELP file is larger than 65,535 bytes";
    static constexpr std::string_view noPage = "\aSorry, the HELP file has no page for this screen";

    // The limit of help.dat: it is read whole into one block of at most one segment.
    static constexpr uint32_t largestFile = 0xFFFF;

  private:
    enum class LoadResult { loaded, cannotOpen, tooLarge, noMemory };
    LoadResult load();

    uint8_t byteAt(uint16_t offset) const;
    // The offset of the "$" that ends the page at start, or the end of the text when the
    // page has none.
    uint16_t pageEnd(uint16_t start) const;
    uint16_t nextPage(uint16_t start) const;
    uint16_t previousPage(uint16_t start) const;
    bool shownIn(uint16_t start, HelpContext context) const;
    bool anyPageShownIn(HelpContext context) const;
    // Passes over the pages not shown in context, in the direction of the last move.
    void selectPage(HelpContext context);
    void showPage();
    void writeCell(uint8_t row, uint8_t column, uint8_t ch);
    uint8_t codeAttribute(uint8_t a) const;

    pc::Machine& machine_;
    Dos& dos_;
    Bios& bios_;
    UserMemory& um_;
    StartupState& startup_;
    Screen& screen_;
    ScreenSave& screenSave_;
    Video& video_;
    StatusLine& statusLine_;
    TerminalModes& modes_;

    // The block holding help.dat, the bytes read into it, and where its pages end: the byte
    // after the last page, and the start of the last page.
    bool loaded_ = false;
    uint16_t segment_ = 0;
    uint16_t size_ = 0;
    uint16_t textEnd_ = 0;
    uint16_t lastPage_ = 0;
    // The page shown last (kept between calls) and the direction of the last move.
    uint16_t current_ = 0;
    bool backward_ = false;
    // The screen's width while the viewer runs.
    uint8_t columns_ = 80;
};

}  // namespace orvex
