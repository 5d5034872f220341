/*
 * Switches the display between its text and graphics modes, moves the BIOS between two adapters
 * and blanks an idle screen. A mode change writes the card's ports and the BIOS data area
 * together, so that later BIOS calls agree with the hardware. selectTextMode chooses the mode,
 * fills in the screen model and then lets the rest of the program redraw. The text segment
 * recorded on the way decides which port videoOff and videoOn use.
 */
#include "display/video.h"

#include <array>
#include <utility>

#include "core/bios_data.h"
#include "core/pcapi.h"
#include "core/startup.h"
#include "core/tones.h"
#include "core/user_memory.h"
#include "display/scroll_back.h"
#include "pc/machine.h"
#include "vt/screen.h"

namespace orvex {

namespace {
// BIOS data area fields.

constexpr uint16_t equipmentVideoBits = 0x0030;
constexpr uint16_t equipmentMono = 0x0030;    // 11: 80x25 monochrome
constexpr uint16_t equipmentColour = 0x0020;  // 10: 80x25 colour

constexpr uint16_t monoSegment = 0xB000;
constexpr uint16_t colourSegment = 0xB800;

constexpr uint16_t monoCrtcIndex = 0x3B4;
constexpr uint16_t monoCrtcData = 0x3B5;
constexpr uint16_t monoModeControl = 0x3B8;
constexpr uint16_t herculesConfigPort = 0x3BF;
constexpr uint16_t colourModeSelect = 0x3D8;
constexpr uint16_t colourStatus = 0x3DA;
constexpr uint8_t verticalRetrace = 0x08;
constexpr uint8_t videoEnable = 0x08;

constexpr uint16_t hiddenCursor = 0x0F0F;
// About three minutes of 0.88-second clock steps without a key or a received character.
constexpr uint16_t blankingSteps = 202;
// A card that never reports a retrace must not hang the program; a real one toggles the bit
// within one frame, far fewer reads than this.
constexpr int retraceReadLimit = 100000;

using CrtcTable = std::array<uint8_t, 16>;
constexpr CrtcTable monoText80Crtc = {0x61, 0x50, 0x52, 0x0F, 0x19, 0x06, 0x19, 0x19,
                                      0x02, 0x0D, 0x0B, 0x0C, 0x00, 0x00, 0x00, 0x00};
constexpr CrtcTable monoText132Crtc = {0x9A, 0x84, 0x86, 0x0F, 0x19, 0x06, 0x19, 0x19,
                                       0x02, 0x0D, 0x06, 0x07, 0x00, 0x00, 0x00, 0x00};
constexpr CrtcTable herculesGraphicsCrtc = {0x35, 0x2D, 0x2E, 0x07, 0x5B, 0x02, 0x57, 0x57,
                                            0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr CrtcTable everexColourCrtc = {0x71, 0x50, 0x5A, 0x0A, 0x1F, 0x06, 0x19, 0x1C,
                                        0x02, 0x07, 0x06, 0x07, 0x00, 0x00, 0x00, 0x00};
}  // namespace

Video::Video(pc::Machine& machine, Bios& bios, UserMemory& um, StartupState& state,
             ScreenModel& model, Tones& tones, std::function<void()> modeSet)
    : machine_(machine),
      bios_(bios),
      um_(um),
      state_(state),
      model_(model),
      tones_(tones),
      modeSet_(std::move(modeSet)) {}

// The Everex mode register follows the CRTC port the BIOS is using.
uint16_t Video::everexModePort() const {
    // With the CRTC at 3B4h this gives 3BDh, with it at 3D4h 3DDh.
    return machine_.peekWord(bda::segment, bda::crtcPort) <= 0x3BF ? 0x3BD : 0x3DD;
}

// Entry r goes to CRTC register r: the index port selects the register and the data port then
// fills it, so the two writes must stay paired.
void Video::writeCrtc(const std::array<uint8_t, 16>& registers) {
    for (uint8_t r = 0; r < 16; ++r) {
        machine_.out(monoCrtcIndex, r);
        machine_.out(monoCrtcData, registers[r]);
    }
}

void Video::setEquipmentVideo(uint16_t bits) {
    // Only the two video bits change, as the word also describes other equipment: 4421h with the
    // monochrome bits becomes 4431h.
    const uint16_t word = machine_.peekWord(bda::segment, bda::equipment);
    machine_.pokeWord(bda::segment, bda::equipment,
                      static_cast<uint16_t>((word & ~equipmentVideoBits) | bits));
}

// Mode register, mode control port and the BIOS fields every monochrome-port mode shares.
void Video::programMonoPortMode(uint8_t everexMode, uint8_t modeControl, uint8_t biosMode,
                                uint16_t segment, uint16_t equipmentBits, uint16_t columns) {
    // The mode register must be written first, because everexModePort looks at the CRTC port field
    // that programMonoPort is about to overwrite.
    machine_.out(everexModePort(), everexMode);
    programMonoPort(modeControl, biosMode, segment, equipmentBits, columns);
}

void Video::programMonoPort(uint8_t modeControl, uint8_t biosMode, uint16_t segment,
                            uint16_t equipmentBits, uint16_t columns) {
    pc::Machine& m = machine_;
    m.out(monoModeControl, modeControl);
    m.poke(bda::segment, bda::videoMode, biosMode);
    // From here on videoOff, videoOn and the direct screen copies work on this segment.
    state_.textSegment = segment;
    m.pokeWord(bda::segment, bda::crtcPort, monoCrtcIndex);
    setEquipmentVideo(equipmentBits);
    m.pokeWord(bda::segment, bda::columns, columns);
}

void Video::setShapesAndClear(uint16_t block, uint16_t underline, uint8_t lastColumn) {
    state_.blockCursorShape = block;
    state_.underlineCursorShape = underline;
    setCursorShape();
    bios_.scrollUp(0, 0, 0, 24, lastColumn, 0x07);
}

void Video::setMonoText80() {
    programMonoPortMode(0x02, 0x2D, 7, monoSegment, equipmentMono, 80);
    writeCrtc(monoText80Crtc);
    // The equipment bits must already say monochrome, since the BIOS consults them when it sets a
    // mode. The cursor shape follows because a mode set replaces it.
    bios_.setVideoMode(7);
    setShapesAndClear(0x000C, 0x0B0C, 79);
}

void Video::setMonoText132() {
    programMonoPortMode(0x06, 0x2C, 7, monoSegment, equipmentMono, 132);
    writeCrtc(monoText132Crtc);  // no BIOS mode set: the BIOS knows no 132-column mode
    setShapesAndClear(0x0007, 0x0607, 131);
}

void Video::setHerculesGraphics() {
    if (um_.everexEdge) {
        machine_.out(everexModePort(), 0x02);
        machine_.out(herculesConfigPort, um_.herculesConfig);
    } else {
        tones_.waitHundredths(10);  // a plain Hercules card needs a moment first
    }
    // The Everex mode register was written in its own branch above and a plain card skips it, so
    // the variant without that register is used.
    programMonoPort(0x0E, 7, monoSegment, equipmentMono, 132);
    writeCrtc(herculesGraphicsCrtc);
}

void Video::setEverexColourText() {
    // The colour emulation is still programmed through the monochrome CRTC ports.
    programMonoPortMode(0x00, 0x29, 3, colourSegment, equipmentColour, 80);
    writeCrtc(everexColourCrtc);
    bios_.setVideoMode(3);
    setShapesAndClear(0x0007, 0x0607, 79);
}

void Video::selectTextMode() {
    UserMemory& um = um_;
    ScreenModel& model = model_;
    // 132 columns need both the setting and the Everex card; any other combination ends in the
    // 80-column branch.
    if (um.columns132 == Columns132::columns132 && um.everexEdge) {
        setMonoText132();
        model.columnLimit = 132;
        model.lastColumn = 131;
        model.bellColumn = 124;
        model.screenWidth = 132;
        model.cellCount = 3300;
        // A row's byte offset is the sum of two shifts: 132 cells take 264 bytes, which is 256 +
        // 8, so row 2 starts at 512 + 16 = 528.
        model.rowShiftHigh = 8;
        model.rowShiftLow = 3;
    } else {
        if (um.everexEdge) {
            if (state_.initialVideoType == 3) {
                setMonoText80();
            } else if (state_.textSegment != colourSegment) {
                // A card already showing the colour segment is not programmed again.
                setEverexColourText();
            }
        } else if (um.herculesGraphics) {
            setMonoText80();
        }
        um.columns132 = Columns132::columns80;  // 132 columns exist only on the Everex card
        model.columnLimit = 80;
        model.lastColumn = 79;
        model.bellColumn = 72;
        model.screenWidth = 80;
        model.cellCount = 2000;
        // Here a row is 160 bytes, 128 + 32, hence shifts of 7 and 5.
        model.rowShiftHigh = 7;
        model.rowShiftLow = 5;
    }
    // Scrolling covers rows 0 to 23, which keeps row 24 out of the region for the status line.
    model.topMargin = 0;
    model.originTop = 0;
    model.bottomMargin = 23;
    model.originBottom = 23;
    modeSet_();  // the screen cleared and homed, row 24 drawn
    // This has to follow the model's new columnLimit, from which the ring takes its geometry. The
    // kept history is lost even when the width stays the same.
    if (scrollBack) scrollBack->resetScrollBuffer();
}

// The BIOS column count, CRTC port and mode byte change places with the stored copy, so the
// copy always holds the values of the adapter the BIOS is not pointing at.
void Video::exchangeBiosVideoData() {
    // Live values are read before the stored ones overwrite them. A second exchange undoes the
    // first, so calls must match real changes of adapter.
    pc::Machine& m = machine_;
    const uint16_t columns = m.peekWord(bda::segment, bda::columns);
    const uint16_t crtc = m.peekWord(bda::segment, bda::crtcPort);
    const uint8_t mode = m.peek(bda::segment, bda::videoMode);
    m.pokeWord(bda::segment, bda::columns, savedColumns);
    m.pokeWord(bda::segment, bda::crtcPort, savedCrtcPort);
    m.poke(bda::segment, bda::videoMode, savedMode);
    savedColumns = columns;
    savedCrtcPort = crtc;
    savedMode = mode;
}

void Video::useColourAdapter() {
    // Unless the equipment word says monochrome the colour adapter is already in use, and another
    // exchange would bring the wrong values back.
    if ((machine_.peekWord(bda::segment, bda::equipment) & equipmentVideoBits) != equipmentMono)
        return;
    setEquipmentVideo(equipmentColour);
    exchangeBiosVideoData();
}

// The exchange is unconditional here, so call this only while the BIOS points at the colour
// adapter.
void Video::useMonoAdapter() {
    setEquipmentVideo(equipmentMono);
    exchangeBiosVideoData();
}

// Each half acts only for the segment in use: the colour half starts at a vertical retrace.
void Video::videoOff() {
    pc::Machine& m = machine_;
    // Only the value sent to the port loses the enable bit, for example 29h becomes 21h; the BIOS
    // copy keeps it, and videoOn writes that copy back.
    const uint8_t modeSelect = m.peek(bda::segment, bda::modeSelect) & ~videoEnable & 0xFF;
    const uint16_t segment = state_.textSegment;
    if (segment == colourSegment) {
        // A retrace already under way is waited out first, so that the next loop catches the start
        // of a new one and the switch gets its full length.
        for (int i = 0; i < retraceReadLimit && (m.in(colourStatus)&verticalRetrace); ++i) {
        }
        for (int i = 0; i < retraceReadLimit && !(m.in(colourStatus)&verticalRetrace); ++i) {
        }
        m.out(colourModeSelect, modeSelect);
    } else if (segment == monoSegment) {
        m.out(monoModeControl, modeSelect);
    }
}

void Video::videoOn() {
    const uint8_t modeSelect = machine_.peek(bda::segment, bda::modeSelect);
    const uint16_t segment = state_.textSegment;
    if (segment == colourSegment) {
        machine_.out(colourModeSelect, modeSelect);
    } else if (segment == monoSegment) {
        machine_.out(monoModeControl, modeSelect);
    }
}

void Video::setCursorShape() {
    const StartupState& s = state_;
    bios_.setCursorType(um_.cursorStyle == CursorStyle::block ? s.blockCursorShape
                                                              : s.underlineCursorShape);
}

// idleCount is left alone: unless it is cleared as well, the next blankingTick finds it past the
// limit and blanks the screen again.
void Video::wakeScreen() {
    videoOn();
    setCursorShape();
    screenOn = true;
}

void Video::blankingTick() {
    // Counting stops while the screen is dark, so the ports are written once per blanking, on the
    // 202nd idle step.
    if (!screenOn) return;
    if (++idleCount < blankingSteps) return;
    videoOff();
    bios_.setCursorType(hiddenCursor);
    screenOn = false;
}

void Video::restoreDisplayAtExit() {
    const UserMemory& um = um_;
    const StartupState& s = state_;
    if (um.everexEdge) {
        if (s.initialVideoType == 3) {
            setMonoText80();
        } else {
            setEverexColourText();
        }
    } else if (um.herculesGraphics) {
        setMonoText80();
    } else if (um.dualMonitor) {
        // Mode 6 is a graphics mode on the colour adapter, so it shows that the BIOS still has to
        // be pointed back at the monochrome one.
        if (bios_.getVideoMode().mode == 6) useMonoAdapter();
    } else {
        const uint8_t mode = bios_.getVideoMode().mode;
        // Modes 0 to 3 and 7 are text and stay as they are, even if the program started in another
        // one. A start in mode 3 that ends in mode 6 gets mode 3 back.
        if (mode >= 4 && mode != 7 && mode != s.startVideoMode) {
            videoOff();
            bios_.setVideoMode(s.startVideoMode);
            videoOn();
        }
    }
}

void Video::recordBiosVideoData() {
    // Right after this the copy equals the live fields, so an exchange has no effect until one
    // side is given another mode.
    savedColumns = machine_.peekWord(bda::segment, bda::columns);
    savedCrtcPort = machine_.peekWord(bda::segment, bda::crtcPort);
    savedMode = machine_.peek(bda::segment, bda::videoMode);
}

}  // namespace orvex
