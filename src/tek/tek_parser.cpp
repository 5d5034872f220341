// Entering and leaving the graphics mode, its six receive states and the address decoding.
#include <string_view>

#include "core/bios_data.h"
#include "core/main_loop.h"
#include "core/pcapi.h"
#include "core/startup.h"
#include "core/status_line.h"
#include "core/tones.h"
#include "core/user_memory.h"
#include "display/printer.h"
#include "display/video.h"
#include "pc/machine.h"
#include "serial/serial_driver.h"
#include "tek/tek_terminal.h"
#include "vt/key_strings.h"
#include "vt/local_functions.h"
#include "vt/screen.h"

namespace orvex {

namespace {

// Interprets the host's bytes in the graphics mode and switches the emulator into and out of that
// mode. receiveGraphics takes each byte to a handler in the table named by currentTable; handlers
// change the shared TekState, draw through drawing_, and select the table for the next byte.
// Escape sequences and the bypass both remember the state to go back to in the single returnTable,
// which endEscape and endBypass read. enterGraphicsMode saves the user settings it overrides, and
// leaveGraphicsMode has to follow to put them back.
constexpr std::string_view refusal = "4014 Graphics Emulation Requires the Color Graphics Adapter";
constexpr std::string_view startupBox[] = {
    "+- 4014 Emulator Running -+", "| Press F1 for VT100      |", "| Press CTRL-F8 to Exit   |",
    "| PAGE Key : F2           |", "| RESET Key : Ctrl-Home   |", "| Press ALT-H for HELP    |",
    "+-------------------------+",
};

constexpr uint16_t videoBits = 0x30;
constexpr uint16_t colour80 = 0x20;
constexpr uint16_t neitherCgaNorMda = 0x00;
constexpr uint8_t cgaGraphicsMode = 6;
constexpr uint8_t egaGraphicsMode = 0x10;
constexpr uint8_t colourTextMode = 2;
constexpr uint16_t colourModePort = 0x3D8;
constexpr uint8_t videoEnable = 0x08;
constexpr uint16_t hiddenCursor = 0x0F0F;
constexpr uint8_t lastRow = 23;

using T = TekTerminal;
using Table = TekTerminal::Table;

// Fills the entries from..to (inclusive) of a table.
void fill(Table& t, int from, int to, TekTerminal::Handler h) {
    for (int c = from; c <= to; ++c) t[static_cast<std::size_t>(c)] = h;
}

}  // namespace

// The controls that act alike in the alpha, address, increment, intensity and bypass states.
Table TekTerminal::commonControls() {
    Table t{};
    // Every entry gets a handler, because receiveGraphics calls through the table without a null
    // test. Controls then get ignore, which also clears the CR and LF suppression; skip leaves
    // those flags alone.
    t.fill(&T::skip);
    fill(t, 0x00, 0x1F, &T::ignore);
    t[0x07] = &T::bell;
    t[0x11] = &T::xon;
    t[0x13] = &T::xoff;
    t[0x1B] = &T::escape;
    t[0x1C] = &T::pointPlot;
    t[0x1D] = &T::graph;
    t[0x1E] = &T::incremental;
    return t;
}

// The plotting states share CR, GS and US.
Table TekTerminal::plottingControls() {
    Table t = commonControls();
    t[0x0D] = &T::crToAlpha;
    // A GS here keeps both the table and the plot mode, so point plotting goes on as point
    // plotting.
    t[0x1D] = &T::graphAgain;
    t[0x1F] = &T::usToAlpha;
    return t;
}

const Table TekTerminal::TekAlphaTable = [] {
    Table t = commonControls();
    t[0x08] = &T::backspace;
    t[0x09] = &T::tab;
    t[0x0A] = &T::lineFeed;
    t[0x0B] = &T::lineUp;
    t[0x0D] = &T::carriageReturn;
    fill(t, 0x20, 0x7E, &T::text);
    return t;
}();

const Table TekTerminal::TekAddressTable = [] {
    Table t = plottingControls();
    // Bits 5 and 6 tell the kinds of address byte apart. Only the low X byte completes an address
    // and draws, so the others may be left out when they have not changed.
    fill(t, 0x20, 0x3F, &T::highByte);
    fill(t, 0x40, 0x5F, &T::lowXByte);
    fill(t, 0x60, 0x7E, &T::lowYByte);
    t[0x7F] = &T::delByte;
    return t;
}();

const Table TekTerminal::TekIncrementTable = [] {
    Table t = plottingControls();
    // Replaces graphAgain, which does not select a table: GS has to lead from the increment state
    // to the address state.
    t[0x1D] = &T::graph;
    t[' '] = &T::penUp;
    t['P'] = &T::penDown;
    for (const char c : {'A', 'B', 'D', 'E', 'F', 'H', 'I', 'J'})
        t[static_cast<std::size_t>(c)] = &T::step;
    return t;
}();

const Table TekTerminal::TekIntensityTable = [] {
    Table t = plottingControls();
    fill(t, 0x20, 0x7D, &T::intensity);
    return t;
}();

const Table TekTerminal::TekBypassTable = [] {
    // Printable codes keep skip from commonControls, so text arriving during the bypass is not
    // drawn.
    Table t = commonControls();
    t[0x0A] = &T::lineFeed;
    t[0x0D] = &T::alphaHome;
    t[0x1F] = &T::endBypassAction;
    return t;
}();

const Table TekTerminal::TekEscapeTable = [] {
    Table t{};
    // An unlisted code abandons the sequence. Handlers shared with other tables, such as
    // backspace, tab and lineUp, therefore call endEscape themselves.
    t.fill(&T::end);
    t[0x00] = &T::stay;
    t[0x05] = &T::statusReport;
    t[0x07] = &T::bell;
    t[0x08] = &T::backspace;
    t[0x09] = &T::tab;
    t[0x0A] = &T::suppressLf;
    t[0x0B] = &T::lineUp;
    t[0x0C] = &T::erasePage;
    t[0x0D] = &T::suppressCr;
    t[0x0E] = &T::charset;
    t[0x0F] = &T::charset;
    t[0x12] = &T::hornAndWait;
    t[0x14] = &T::leaveGraphics;
    t[0x17] = &T::makeCopy;
    t[0x18] = &T::bypass;
    t[0x1A] = &T::gin;
    t[0x1B] = &T::stay;
    t[0x1C] = &T::specialPointPlot;
    t[0x1D] = &T::graph;
    t[0x1E] = &T::incremental;
    t[0x1F] = &T::alphaHome;
    fill(t, '8', ';', &T::characterSize);
    t['?'] = &T::loY7F;
    fill(t, 0x60, 0x77, &T::vectorModeChange);
    t[0x7F] = &T::stay;
    return t;
}();

TekTerminal::TekTerminal(pc::Machine& machine, Bios& bios, Dos& dos, UserMemory& um,
                         const StartupState& startup, Parser& parser, Screen& screen,
                         KeyStrings& keyStrings, Video& video, StatusLine& statusLine, Tones& tones,
                         SerialDriver& serial, Printing& printing, HelpViewer& helpViewer,
                         MainLoop& mainLoop, TekDrawing& drawing)
    : machine_(machine),
      bios_(bios),
      dos_(dos),
      um_(um),
      startup_(startup),
      parser_(parser),
      screen_(screen),
      keyStrings_(keyStrings),
      video_(video),
      statusLine_(statusLine),
      tones_(tones),
      serial_(serial),
      printing_(printing),
      helpViewer_(helpViewer),
      mainLoop_(mainLoop),
      drawing_(drawing) {
    fillKeyTable();
}

// Hands out raw pointers to this object and its drawing, so both must stay in place for as long as
// the five receivers use them.
void TekTerminal::install(LocalFunctions& localFunctions, Startup& startup) {
    parser_.graphics = this;
    screen_.graphicsText = &drawing_;
    mainLoop_.graphics = this;
    localFunctions.graphics = this;
    startup.graphics = this;
}

const Table& TekTerminal::table(TekTableId id) {
    switch (id) {
        case TekTableId::address:
            return TekAddressTable;
        case TekTableId::increment:
            return TekIncrementTable;
        case TekTableId::intensity:
            return TekIntensityTable;
        case TekTableId::bypass:
            return TekBypassTable;
        case TekTableId::escape:
            return TekEscapeTable;
        case TekTableId::alpha:
        default:
            return TekAlphaTable;
    }
}

void TekTerminal::receiveGraphics(uint8_t c) {
    // Parity or a set top bit is dropped, which keeps the index within 00h..7Fh: 9Dh acts as GS
    // (1Dh).
    c &= 0x7F;
    (this->*table(st().currentTable)[c])(c);
}

// ---- Entering and leaving. ----

// A colour adapter of 80 by 25, a Hercules card, an EGA or VGA (the equipment word reports
// neither a CGA nor an MDA), or the colour monitor of a pair.
bool TekTerminal::allowed() const {
    const uint16_t video = startup_.equipmentWord & videoBits;
    return video == colour80 || um_.herculesGraphics == OnOff::on || video == neitherCgaNorMda ||
           um_.dualMonitor == OnOff::on;
}

void TekTerminal::enterGraphicsMode() {
    // A refusal comes before any change, so the text mode goes on untouched.
    if (!allowed()) {
        screen_.showStatusMessage(refusal);
        return;
    }
    TekState& s = st();
    if (um_.dualMonitor == OnOff::on) {
        // The cursor is read and hidden before the switch to the colour adapter, while calls still
        // concern the text screen; leaveGraphicsMode puts it back.
        const CursorInfo cursor = bios_.getCursor();
        s.savedCursorRow = cursor.row;
        s.savedCursorColumn = cursor.column;
        bios_.setCursorType(hiddenCursor);
        video_.useColourAdapter();
    }
    s.currentTable = TekTableId::alpha;
    parser_.ReceiveDispatchTable = &Parser::GraphicsDispatchTable;
    um_.emulationMode = EmulationMode::graphics;
    // Do not run this twice without leaveGraphicsMode in between: the second pass would save the
    // graphics mode's own values over the user's. To reset the screen alone, initGraphicsScreen is
    // enough.
    s.savedAutoWrap = um_.autoWrap;
    um_.autoWrap = OnOff::on;
    s.savedKeepNulDel = um_.keepNulDel;
    um_.keepNulDel = KeepNulDel::passedOn;
    s.savedFastScreen = um_.fastScreen;
    um_.fastScreen = OnOff::off;
    s.savedDirectVideo = um_.directVideo;
    um_.directVideo = DirectVideo::throughBios;
    initGraphicsScreen();
}

void TekTerminal::initGraphicsScreen() {
    // Must come first: erasing the cross needs the surface and arm lengths it was drawn with, and
    // both may change below.
    hideCrosshair();
    TekState& s = st();
    s.charSize = 1;
    s.cellWidth = s.cellHeight = 8;
    s.vectorMode = 0x60;
    bool keepPicture = false;
    // The first setting that is on decides the surface. useSurface also sets the geometry, so it
    // has to precede resetTekState, which derives the crosshair from it.
    if (um_.herculesGraphics == OnOff::on) {
        video_.setHerculesGraphics();
        drawing_.useSurface(GraphicsSurface::hercules);
    } else if (um_.egaGraphics == OnOff::on) {
        bios_.setVideoMode(egaGraphicsMode);
        drawing_.useSurface(GraphicsSurface::ega);
    } else if (um_.dualMonitor == OnOff::on) {
        // The colour monitor keeps its picture and the whole state as they were.
        video_.useColourAdapter();
        drawing_.useSurface(GraphicsSurface::cga);
        keepPicture = true;
    } else {
        bios_.setVideoMode(cgaGraphicsMode);
        drawing_.useSurface(GraphicsSurface::cga);
    }
    if (!keepPicture) {
        // endBypass may bring back a plotting table, so enterAlphaMode follows it to make sure the
        // alpha state wins.
        endBypass();
        enterAlphaMode();
        resetTekState();
        drawing_.clearGraphicsScreen();
    }
    // The flag lives in the state and is not reset here, so a later reset or entry does not draw
    // the box again.
    if (!s.startupBoxShown) {
        for (const std::string_view line : startupBox) {
            for (const char c : line) drawing_.tekAlphaOutput(static_cast<uint8_t>(c));
            drawing_.tekAlphaOutput('\r');
            drawing_.tekAlphaOutput('\n');
        }
        s.startupBoxShown = 1;
    }
}

void TekTerminal::resetTekState() {
    TekState& s = st();
    const GraphicsGeometry& g = drawing_.geometry;
    s.drawingColour = 7;
    drawing_.homeAlphaCursor();
    s.hiY = s.extra = s.loY = s.hiX = s.loX = 0;
    s.dark = 0;
    // Any value with a bit of 37h set lets lowXByte plot points; this one does, so points show
    // before the host sends an intensity.
    s.intensity = 0x77;
    um_.autoWrap = OnOff::on;
    // Puts the cross in the middle, with arms of 1/64 of the screen to each side. At 640 by 200
    // that is 320, 100 and half arms of 10 and 3 pixels, the division dropping the fraction.
    s.crossX = static_cast<int16_t>(g.width / 2);
    s.crossY = static_cast<int16_t>(g.height / 2);
    s.halfArmWidth = static_cast<uint16_t>(g.width / 64);
    s.halfArmHeight = static_cast<uint16_t>(g.height / 64);
    s.suppressCr = s.suppressLf = 0;
}

void TekTerminal::enterAlphaMode() {
    TekState& s = st();
    s.currentTable = TekTableId::alpha;
    s.extra = 0;
    s.plotMode = PlotMode::vector;
    // A half-received address is dropped, but hiY, loY and hiX keep their values for a later
    // shortened address. The beam and the bypass flag are not touched.
    s.loYSeen = s.hiYSeen = 0;
    s.status = statusAlpha;
}

void TekTerminal::leaveGraphicsMode() {
    TekState& s = st();
    parser_.ReceiveDispatchTable = &Parser::VtReceiveDispatchTable;
    um_.emulationMode = EmulationMode::ansi;
    keyStrings_.selectKeyTable();  // VT52 again if that was the mode
    ScreenModel& model = screen_.model;
    model.columnLimit = model.screenWidth = 80;
    model.lastColumn = 79;
    model.bottomMargin = model.originBottom = lastRow;
    um_.autoWrap = s.savedAutoWrap;
    um_.keepNulDel = s.savedKeepNulDel;
    um_.fastScreen = s.savedFastScreen;
    um_.directVideo = s.savedDirectVideo;
    if (um_.dualMonitor == OnOff::on) {
        // The monochrome screen was never touched: the VT screen reappears as it was.
        video_.useMonoAdapter();
        bios_.setCursor(s.savedCursorRow, s.savedCursorColumn);
        video_.setCursorShape();
        statusLine_.drawStatusLine();
        return;
    }
    // The picture goes with the mode, and with it a crosshair that was on it.
    s.crossShown = 0;
    if (um_.herculesGraphics == OnOff::on) {
        video_.selectTextMode();
        return;
    }
    // The adapter's mode port cannot be read back, so the BIOS's copy is used. It is fetched anew
    // for each use because setting the mode rewrites it: the first value blanks the picture during
    // the change, the second turns it on in the new mode.
    auto modeSelect = [&] { return machine_.peek(bda::segment, bda::modeSelect); };
    machine_.out(colourModePort, static_cast<uint8_t>(modeSelect() & ~videoEnable));
    bios_.setVideoMode(colourTextMode);
    machine_.out(colourModePort, modeSelect());
    screen_.setCursor(model.originTop, 0);
    screen_.clearOriginRegion();
    statusLine_.drawStatusLine();
}

// ---- Bypass and escape. ----

void TekTerminal::startBypass() {
    TekState& s = st();
    // A second start must not record anything: the current table could be the bypass table itself,
    // and the state to return to would be lost.
    if (s.bypass) return;
    s.bypass = 1;
    // From the escape state the table saved by the ESC, the state before it, stays recorded.
    if (s.currentTable != TekTableId::escape) s.returnTable = s.currentTable;
    s.currentTable = TekTableId::bypass;
}

// An escape sequence received while bypassing records the bypass state in the one return
// slot; ending the bypass then goes to alpha rather than staying in the bypass table with
// the bypass flag cleared.
void TekTerminal::endBypass() {
    TekState& s = st();
    if (!s.bypass) return;
    s.currentTable = s.returnTable == TekTableId::bypass ? TekTableId::alpha : s.returnTable;
    s.bypass = 0;
}

void TekTerminal::endEscape() {
    TekState& s = st();
    // The test lets shared actions call this from any state, and keeps a table that an action has
    // just selected from being replaced by the old one.
    if (s.currentTable == TekTableId::escape) s.currentTable = s.returnTable;
}

// ---- Actions outside the escape state. ----

void TekTerminal::skip(uint8_t) {}

// Ends the effect of ESC CR and ESC LF. It is reached through a BEL or an ignored control;
// resetTekState clears the flags as well.
void TekTerminal::clearSuppress() {
    st().suppressCr = st().suppressLf = 0;
}

void TekTerminal::ignore(uint8_t) {
    clearSuppress();
}

void TekTerminal::xon(uint8_t) {
    if (um_.flowControl == FlowControl::xonXoff) serial_.xoffReceived = false;
}

void TekTerminal::xoff(uint8_t) {
    if (um_.flowControl == FlowControl::xonXoff) serial_.xoffReceived = true;
}

void TekTerminal::bell(uint8_t) {
    tones_.errorBeep();
    st().dark = 0;  // a BEL between GS and the first address makes the first vector visible
    endBypass();
    clearSuppress();
    endEscape();
}

void TekTerminal::backspace(uint8_t) {
    TekState& s = st();
    s.beamX = static_cast<int16_t>(s.beamX - s.cellWidth);
    // Past the left edge the beam goes to the last cell of the same line: 632 for a width of 640
    // and 8-pixel cells. pixelToTek then brings the address into step with the moved beam.
    if (s.beamX < 0) s.beamX = static_cast<int16_t>(drawing_.geometry.width - s.cellWidth);
    drawing_.pixelToTek();
    endEscape();
}

void TekTerminal::tab(uint8_t) {
    TekState& s = st();
    // Moves one cell, or to a new line when the next cell would start off the screen: with maxX
    // 639 and 8-pixel cells, 624 goes on to 632, but 632 wraps.
    if (s.beamX + s.cellWidth > drawing_.geometry.maxX) {
        drawing_.tekAlphaOutput('\r');
        drawing_.tekAlphaOutput('\n');
    } else {
        s.beamX = static_cast<int16_t>(s.beamX + s.cellWidth);
        drawing_.pixelToTek();
    }
    endEscape();
}

void TekTerminal::lineUp(uint8_t) {
    TekState& s = st();
    // y counts upwards, so a line up from the top row comes round to the bottom of the screen.
    if (s.beamY + s.cellHeight > drawing_.geometry.maxY)
        s.beamY = 0;
    else
        s.beamY = static_cast<int16_t>(s.beamY + s.cellHeight);
    drawing_.pixelToTek();
    endEscape();
}

void TekTerminal::lineFeed(uint8_t) {
    TekState& s = st();
    // A suppressed line feed has no effect at all; even the bypass stays in force.
    if (s.suppressLf) return;
    drawing_.tekAlphaOutput('\n');
    if (um_.tekLfEffect == OnOff::on) {
        s.gin = 0;
        drawing_.tekAlphaOutput('\r');
    }
    endBypass();
}

void TekTerminal::carriageReturn(uint8_t) {
    TekState& s = st();
    if (s.suppressCr) return;
    s.gin = 0;
    endBypass();
    enterAlphaMode();
    s.extra = 0;
    hideCrosshair();
    drawing_.tekAlphaOutput('\r');
    if (um_.tekCrEffect == OnOff::on) drawing_.tekAlphaOutput('\n');
}

void TekTerminal::text(uint8_t c) {
    // The flag is tested as well as the table, because enterAlphaMode selects the alpha table
    // without clearing the bypass.
    if (!st().bypass) drawing_.tekAlphaOutput(c);
}

void TekTerminal::escape(uint8_t) {
    TekState& s = st();
    // Only one state is remembered. The escape table maps a further ESC to stay, so the escape
    // state is never recorded as its own return state.
    s.returnTable = s.currentTable;
    s.currentTable = TekTableId::escape;
}

void TekTerminal::pointPlot(uint8_t) {
    TekState& s = st();
    // Unlike after GS, the first address already plots a point.
    s.dark = 0;
    s.loYSeen = s.hiYSeen = 0;
    endBypass();
    s.currentTable = TekTableId::address;
    s.status = statusGraph;
    s.plotMode = PlotMode::point;
}

void TekTerminal::graph(uint8_t) {
    TekState& s = st();
    // The first address after GS only moves the beam; lowXByte clears the flag, so the next one
    // draws.
    s.dark = 1;
    s.loYSeen = s.hiYSeen = 0;
    s.currentTable = TekTableId::address;
    s.plotMode = PlotMode::vector;
    s.status = statusGraph;
}

void TekTerminal::graphAgain(uint8_t) {
    st().dark = 1;
    st().loYSeen = st().hiYSeen = 0;
}

void TekTerminal::incremental(uint8_t) {
    TekState& s = st();
    s.dark = 0;
    // Steps leave no trace until a 'P' lowers the pen.
    s.penDown = 0;
    endBypass();
    s.currentTable = TekTableId::increment;
    s.plotMode = PlotMode::incremental;
}

void TekTerminal::usToAlpha(uint8_t) {
    endBypass();
    enterAlphaMode();  // the beam stays at the last address: text goes on there
}

void TekTerminal::crToAlpha(uint8_t) {
    st().gin = 0;
    enterAlphaMode();
    endBypass();
    drawing_.tekAlphaOutput('\r');
}

void TekTerminal::alphaHome(uint8_t) {
    hideCrosshair();
    endBypass();
    enterAlphaMode();
    drawing_.homeAlphaCursor();
}

void TekTerminal::endBypassAction(uint8_t) {
    endBypass();
    endEscape();
}

// ---- Address decoding. ----

void TekTerminal::highByte(uint8_t c) {
    // High Y and high X share the codes 20h..3Fh, so the order tells them apart: after a low Y
    // byte it is high X, otherwise the first one is high Y.
    TekState& s = st();
    if (s.loYSeen) {
        s.hiX = c;
        s.hiYSeen = 0;
    } else if (s.hiYSeen) {
        s.hiX = c;  // two high bytes in a row: HiY, then HiX with no LoY
        s.loY = 0;
        s.hiYSeen = 0;
    } else {
        s.hiY = c;
        s.hiYSeen = 1;
    }
}

void TekTerminal::lowYByte(uint8_t c) {
    TekState& s = st();
    if (s.loYSeen) {
        // The extra byte carries the two lowest bits of each coordinate, y in bits 3..2 and x in
        // bits 1..0. It stays valid for later addresses until replaced or until the alpha state is
        // entered.
        s.extra = s.loY;  // the earlier low-Y byte was the extra byte
        s.loY = c;
    } else {
        s.loY = c;
        s.loYSeen = 1;
    }
}

void TekTerminal::delByte(uint8_t c) {
    // DEL is either filler, and dropped, or a low Y byte whose five bits are all set; the setting
    // decides. ESC ? gives that byte regardless of the setting.
    if (um_.tekLoy == OnOff::on) lowYByte(c);
}

void TekTerminal::lowXByte(uint8_t c) {
    TekState& s = st();
    s.loX = c;
    s.loYSeen = s.hiYSeen = 0;
    // The bytes 2Bh 66h 7Ah 27h 5Ah show the sum: 66h becomes the extra byte when 7Ah arrives. y
    // is (11 * 32 + 26) * 4 + 1 = 1513 and x is (7 * 32 + 26) * 4 + 2 = 1002.
    s.y =
        static_cast<uint16_t>((((s.hiY & 0x1F) << 5) + (s.loY & 0x1F)) * 4 + ((s.extra >> 2) & 3));
    s.x = static_cast<uint16_t>((((s.hiX & 0x1F) << 5) + (s.loX & 0x1F)) * 4 + (s.extra & 3));
    // Bits 4..3 equal to 2 mean write-through, which is the case for the vector modes 70h..77h.
    const bool writeThrough = ((s.vectorMode >> 3) & 3) == 2;
    s.drawingMode =
        s.dark ? DrawMode::move : (writeThrough ? DrawMode::exclusiveOr : DrawMode::draw);
    drawing_.tekToPixel();
    if (s.plotMode == PlotMode::vector) {
        // The beam is the new end and the pen the old one. Where they share a pixel the vector has
        // no length, and a visible one is plotted as a single point.
        if (s.beamX == s.penX && s.beamY == s.penY) {
            if (!s.dark) drawing_.setPoint();
        } else {
            drawing_.drawVector(s.beamX, s.beamY);
        }
    } else if (s.plotMode == PlotMode::point || s.plotMode == PlotMode::specialPoint) {
        // Intensities without a bit of 37h, such as 40h, plot nothing, though the beam still
        // moves.
        if ((s.intensity & 0x37) != 0 && !s.dark) drawing_.setPoint();
    }
    s.dark = 0;
    // Each special point has its own intensity byte ahead of its address, so the two tables
    // alternate.
    if (s.plotMode == PlotMode::specialPoint) s.currentTable = TekTableId::intensity;
}

// ---- Incremental and special point plots. ----

void TekTerminal::penUp(uint8_t) {
    st().penDown = 0;
}

void TekTerminal::penDown(uint8_t) {
    st().penDown = 1;
}

// One address unit a step; nothing is clamped, so a step below 0 wraps and falls outside.
void TekTerminal::step(uint8_t c) {
    TekState& s = st();
    int dx = 0, dy = 0;
    switch (c) {
        case 'A':
            dx = 1;
            break;
        case 'B':
            dx = -1;
            break;
        case 'D':
            dy = 1;
            break;
        case 'E':
            dx = 1;
            dy = 1;
            break;
        case 'F':
            dx = -1;
            dy = 1;
            break;
        case 'H':
            dy = -1;
            break;
        case 'I':
            dx = 1;
            dy = -1;
            break;
        case 'J':
            dx = -1;
            dy = -1;
            break;
        default:
            break;
    }
    s.x = static_cast<uint16_t>(s.x + dx);
    s.y = static_cast<uint16_t>(s.y + dy);
    drawing_.tekToPixel();
    if (s.penDown) drawing_.setPoint();
}

void TekTerminal::intensity(uint8_t c) {
    st().intensity = c;
    st().currentTable = TekTableId::address;
}

// ---- Actions of the escape state. ----

void TekTerminal::stay(uint8_t) {}

void TekTerminal::end(uint8_t) {
    endEscape();
}

void TekTerminal::suppressLf(uint8_t) {
    // The escape state is left in force. From now on lineFeed returns at once, until clearSuppress
    // or resetTekState resets the flag.
    st().suppressLf = 1;
}

void TekTerminal::suppressCr(uint8_t) {
    st().suppressCr = 1;
}

void TekTerminal::statusReport(uint8_t) {
    tekStatusReport();
}

void TekTerminal::erasePage(uint8_t) {
    st().gin = 0;
    hideCrosshair();
    endBypass();
    drawing_.clearGraphicsScreen();
    drawing_.homeAlphaCursor();
    // Selecting the alpha table also leaves the escape state, so no endEscape is needed.
    enterAlphaMode();
}

void TekTerminal::charset(uint8_t) {
    // No character set is switched: the sequence is accepted, and ends the bypass.
    endBypass();
    endEscape();
}

// The horn, then every processing stops until a key, which is used up.
void TekTerminal::hornAndWait(uint8_t) {
    tones_.toggleTone();
    while (!bios_.peekKey()) dos_.releaseTimeSlice();
    bios_.readKey();
}

void TekTerminal::leaveGraphics(uint8_t) {
    // The escape table stays selected; enterGraphicsMode chooses the alpha table on the next
    // entry.
    leaveGraphicsMode();
}

void TekTerminal::makeCopy(uint8_t) {
    printing_.makeCopy();
    endBypass();
    endEscape();
}

void TekTerminal::bypass(uint8_t) {
    startBypass();
}

void TekTerminal::gin(uint8_t) {
    ginStart();
}

void TekTerminal::specialPointPlot(uint8_t c) {
    // Runs first because it selects the address table and plain points, which the next two lines
    // replace.
    pointPlot(c);
    st().currentTable = TekTableId::intensity;
    st().plotMode = PlotMode::specialPoint;
}

// ESC 8 and ESC 9 give the 8-pixel cells, ESC : and ESC ; the 6-pixel ones; either returns
// vectors to the solid style and ends write-through.
void TekTerminal::characterSize(uint8_t c) {
    TekState& s = st();
    // '8' to ';' become sizes 1 to 4: ':' gives 3, and with it the 6-pixel cell. The code must lie
    // in that range.
    s.charSize = static_cast<uint8_t>(c - '8' + 1);
    const bool large = s.charSize <= 2;
    s.vectorMode = large ? 0x68 : 0x60;
    s.cellWidth = s.cellHeight = large ? 8 : 6;
    endEscape();
}

// ESC ? is a low-Y byte of 7Fh, whatever the state before the ESC.
void TekTerminal::loY7F(uint8_t) {
    // Going back first lets an address interrupted by the ESC carry on with its next byte.
    st().currentTable = st().returnTable;
    lowYByte(0x7F);
}

void TekTerminal::vectorModeChange(uint8_t c) {
    // The whole code is kept: 72h holds style 2 in its low three bits and write-through in bits
    // 4..3. lowXByte works out the drawing mode from it at each address.
    st().vectorMode = c;
    st().drawingMode = DrawMode::draw;
    endEscape();
}

}  // namespace orvex
