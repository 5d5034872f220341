// The GIN crosshair, the reports to the host and the graphics mode's key table.
#include <algorithm>

#include "core/main_loop.h"
#include "core/pcapi.h"
#include "core/tones.h"
#include "core/user_memory.h"
#include "display/printer.h"
#include "help/help_viewer.h"
#include "serial/serial_driver.h"
#include "tek/tek_terminal.h"

namespace orvex {

namespace {

// Draws the crosshair by inverting pixels, moves it from key presses, and sends either its address
// or the beam's to the host. A GIN begins in ginStart, which starts the bypass, shows the cross at
// the beam and sets the gin flag; while that flag is set, a status request is answered with the
// cross's address. Keys enter through graphicsKey, which looks up a handler in the table built by
// fillKeyTable. Handlers and reports share one TekState with the receive side, so several keys
// simply feed control codes to receiveGraphics.
constexpr uint8_t cr = 0x0D;
constexpr uint8_t eot = 0x04;
constexpr uint8_t del = 0x7F;
constexpr uint8_t esc = 0x1B;
constexpr uint8_t fs = 0x1C;
constexpr uint8_t gs = 0x1D;
constexpr uint8_t rs = 0x1E;
constexpr uint8_t us = 0x1F;
constexpr int topOf4014 = 779;  // the Home key's y, clamped to the screen

namespace GinTerminator {
// Values of the setting um_.tekGinTerminator, not bytes to send: GinTerminator::cr is 1, while the
// cr that goes out on the line is 0Dh.
inline constexpr uint8_t none = 0;
inline constexpr uint8_t cr = 1;
inline constexpr uint8_t crEot = 2;
}  // namespace GinTerminator

namespace Key {
// Scan codes that index TekKeyTable. shiftF1 and shiftF6 are also bases: fillKeyTable adds 0..4 to
// the first and 0..3 to the second.
inline constexpr uint8_t f2 = 0x3C;
inline constexpr uint8_t shiftF1 = 0x54;
inline constexpr uint8_t shiftF6 = 0x59;
inline constexpr uint8_t ctrlHome = 0x77;
}  // namespace Key

}  // namespace

// ---- The crosshair. ----

void TekTerminal::showCrosshair() {
    TekState& s = st();
    if (s.crossShown) return;
    const GraphicsGeometry& g = drawing_.geometry;
    // The callers set the position unclamped and rely on this. A fast step left from x = 10 gives
    // -22, which becomes 0 here.
    s.crossX = static_cast<int16_t>(std::clamp<int>(s.crossX, 0, g.maxX));
    s.crossY = static_cast<int16_t>(std::clamp<int>(s.crossY, 0, g.maxY));
    const int x = s.crossX, y = s.crossY;
    // Each arm is a move and an exclusive-or vector: the centre is inverted twice, and drawing
    // the arms again takes them away.
    s.drawingColour = 7;
    s.drawingMode = DrawMode::move;
    drawing_.drawVector(x, y - s.halfArmHeight);
    s.drawingMode = DrawMode::exclusiveOr;
    drawing_.drawVector(x, y + s.halfArmHeight);
    s.drawingMode = DrawMode::move;
    drawing_.drawVector(x - s.halfArmWidth, y);
    s.drawingMode = DrawMode::exclusiveOr;
    drawing_.drawVector(x + s.halfArmWidth, y);
    s.drawingColour = static_cast<uint8_t>(um_.currentAttr & 7);
    // Both arms have inverted the centre by now, so it holds the picture's own value again and can
    // be saved for hideCrosshair.
    s.savedCentrePixel = drawing_.readPixel(x, y);
    drawing_.writePixel(x, y, s.drawingColour);
    s.crossShown = 1;
}

// Drawing the arms a second time erases them only if position, arm lengths and surface are still
// those of showCrosshair. Hide the cross before changing any of them. When it is not shown nothing
// happens, so callers need not test first.
void TekTerminal::hideCrosshair() {
    TekState& s = st();
    if (!s.crossShown) return;
    const int x = s.crossX, y = s.crossY;
    drawing_.restorePixel(x, y, static_cast<uint8_t>(s.savedCentrePixel));
    s.drawingColour = 7;
    s.drawingMode = DrawMode::move;
    drawing_.drawVector(x, y - s.halfArmHeight);
    s.drawingMode = DrawMode::exclusiveOr;
    drawing_.drawVector(x, y + s.halfArmHeight);
    s.drawingMode = DrawMode::move;
    drawing_.drawVector(x - s.halfArmWidth, y);
    s.drawingMode = DrawMode::exclusiveOr;
    drawing_.drawVector(x + s.halfArmWidth, y);
    s.drawingColour = static_cast<uint8_t>(um_.currentAttr & 7);
    s.crossShown = 0;
}

// Give only one of dx and dy a value other than 0: a single crossStep serves both axes, and dx
// wins. The cross is hidden before its position changes, because hideCrosshair draws at crossX and
// crossY.
void TekTerminal::moveCrosshair(int dx, int dy) {
    TekState& s = st();
    if (!s.crossShown) return;
    hideCrosshair();
    s.crossStep = static_cast<int16_t>(dx != 0 ? dx : dy);
    if (dx != 0) s.crossX = static_cast<int16_t>(s.crossX + s.crossStep);
    if (dy != 0) s.crossY = static_cast<int16_t>(s.crossY + s.crossStep);
    showCrosshair();
}

void TekTerminal::crosshairTo(int x, int y) {
    TekState& s = st();
    if (!s.crossShown) return;
    hideCrosshair();
    s.crossX = static_cast<int16_t>(x);
    s.crossY = static_cast<int16_t>(y);
    showCrosshair();
}

// ---- GIN and the reports. ----

void TekTerminal::ginStart() {
    TekState& s = st();
    startBypass();
    drawing_.tekToPixel();
    s.crossX = s.beamX;
    s.crossY = s.beamY;
    showCrosshair();
    // LATER(transfer): while a file is viewed, wait 2 seconds instead and leave the GIN flag
    // clear.
    s.gin = 1;
}

// HiX, LoX, HiY, LoY: five bits each of the address without its two lowest bits.
void TekTerminal::sendTekAddress() {
    // The offset 20h makes each byte a printable code in 20h..3Fh. For x = 1000 the two bytes are
    // 27h (1000 >> 7 = 7) and 3Ah (250 & 1Fh = 26); 7 * 128 + 26 * 4 gives 1000 again.
    const TekState& s = st();
    serial_.transmitByte(static_cast<uint8_t>(0x20 + ((s.x >> 7) & 0x1F)));
    serial_.transmitByte(static_cast<uint8_t>(0x20 + ((s.x >> 2) & 0x1F)));
    serial_.transmitByte(static_cast<uint8_t>(0x20 + ((s.y >> 7) & 0x1F)));
    serial_.transmitByte(static_cast<uint8_t>(0x20 + ((s.y >> 2) & 0x1F)));
}

void TekTerminal::sendTerminator() {
    switch (um_.tekGinTerminator) {
        case GinTerminator::cr:
            serial_.transmitByte(cr);
            endBypass();
            enterAlphaMode();
            break;
        case GinTerminator::crEot:
            serial_.transmitByte(cr);
            endBypass();
            serial_.transmitByte(eot);
            enterAlphaMode();
            break;
        case GinTerminator::none:
        default:
            break;  // the bypass lasts until the host ends it
    }
    // Matters when the report was asked for by an escape sequence and no terminator is set: the
    // state before the ESC comes back. After a CR terminator enterAlphaMode has already left the
    // escape state, and this does nothing.
    endEscape();
}

void TekTerminal::ginKeyReport() {
    TekState& s = st();
    s.gin = 0;
    hideCrosshair();
    // The cross's address replaces x and y, because sendTekAddress reads them from there. The key
    // itself is not sent here.
    drawing_.pixelToTek(s.crossX, s.crossY, s.x, s.y);
    sendTekAddress();
    sendTerminator();
}

// With a GIN pending the answer is the crosshair's address without a status byte; otherwise the
// status byte goes first and the current address follows.
void TekTerminal::tekStatusReport() {
    // LATER(transfer): nothing is sent while a file is viewed.
    if (st().gin) {
        ginKeyReport();
        return;
    }
    serial_.transmitByte(st().status);
    sendTekAddress();
    sendTerminator();
}

// ---- The key table. ----

void TekTerminal::graphicsKey(uint8_t scanCode) {
    if (scanCode >= TekKeyTable.size()) {
        tones_.errorBeep();
        return;
    }
    // Handlers receive only the terminal, so those shared by several keys read the scan code from
    // currentKey_. It must be set before the call.
    currentKey_ = scanCode;
    TekKeyTable[scanCode](*this);
}

// The keys that do in the graphics mode what they do in the emulator.
void TekTerminal::emulatorKey(uint8_t scanCode) {
    mainLoop_.KeyHandlerTable[scanCode](mainLoop_);
}

void TekTerminal::graphicsHelp() {
    if (um_.dualMonitor == OnOff::on) {
        helpViewer_.showHelp(HelpContext::graphics);  // on the monochrome monitor
        return;
    }
    // With one monitor the help needs the text screen. Leaving restores the saved user settings
    // and entering saves them again, so the two calls must stay paired; the picture is lost, since
    // entering sets the mode and clears the screen.
    leaveGraphicsMode();
    helpViewer_.showHelp(HelpContext::graphics);
    enterGraphicsMode();
}

void TekTerminal::pageKey() {
    // The cross goes before the clear: inverting its arms afterwards would draw them on the empty
    // screen.
    hideCrosshair();
    endBypass();
    drawing_.clearGraphicsScreen();
    drawing_.homeAlphaCursor();
    enterAlphaMode();
}

void TekTerminal::setLineStyle(uint8_t style) {
    // Replaces the three style bits and keeps the rest, write-through included: 68h with style 2
    // becomes 6Ah. The style must be within 0..7.
    st().vectorMode = static_cast<uint8_t>((st().vectorMode & ~7) | style);
}

void TekTerminal::fillKeyTable() {
    using K = TekTerminal&;
    // Filled first, so that every key without an entry below beeps instead of calling an empty
    // one.
    TekKeyTable.fill([](K t) { t.tones_.errorBeep(); });
    for (const uint8_t code :
         {KeyCode::ctrlBreak, KeyCode::ctrl2, KeyCode::shiftTab, KeyCode::altE, KeyCode::altF,
          KeyCode::altK, KeyCode::altZ, KeyCode::altC, KeyCode::ctrlF2, KeyCode::ctrlF3,
          KeyCode::ctrlF4, KeyCode::ctrlF7, KeyCode::ctrlF8})
        TekKeyTable[code] = [](K t) { t.emulatorKey(t.currentKey_); };
    for (uint8_t code = KeyCode::altF1; code <= KeyCode::altF10; ++code)
        TekKeyTable[code] = [](K t) { t.emulatorKey(t.currentKey_); };
    TekKeyTable[KeyCode::altT] = [](K t) { t.initGraphicsScreen(); };
    TekKeyTable[Key::ctrlHome] = [](K t) { t.initGraphicsScreen(); };
    TekKeyTable[KeyCode::altY] = [](K t) { t.receiveGraphics(fs); };
    TekKeyTable[KeyCode::altU] = [](K t) { t.receiveGraphics(esc); };
    TekKeyTable[KeyCode::altI] = [](K t) {
        // The ESC selects the escape table, so the FS that follows means special point plot and
        // not the plain point plot of Alt-Y.
        t.receiveGraphics(esc);
        t.receiveGraphics(fs);
    };
    TekKeyTable[KeyCode::altO] = [](K t) { t.receiveGraphics(gs); };
    TekKeyTable[KeyCode::altB] = [](K t) { t.receiveGraphics(rs); };
    TekKeyTable[KeyCode::altN] = [](K t) {
        t.receiveGraphics(esc);
        t.receiveGraphics(us);
    };
    TekKeyTable[KeyCode::altJ] = [](K t) { t.crToAlpha(cr); };
    TekKeyTable[KeyCode::altM] = [](K t) { t.usToAlpha(us); };
    TekKeyTable[KeyCode::altP] = [](K t) { t.printing_.formFeedKey(); };
    TekKeyTable[KeyCode::altG] = [](K t) { t.ginStart(); };
    TekKeyTable[KeyCode::altH] = [](K t) { t.graphicsHelp(); };
    TekKeyTable[KeyCode::altL] = [](K t) { t.tekStatusReport(); };
    TekKeyTable[KeyCode::altV] = [](K t) { t.leaveGraphicsMode(); };
    TekKeyTable[KeyCode::f1] = [](K t) { t.leaveGraphicsMode(); };
    TekKeyTable[Key::f2] = [](K t) { t.pageKey(); };
    TekKeyTable[KeyCode::left] = [](K t) { t.moveCrosshair(t.st().crossFast ? -32 : -1, 0); };
    TekKeyTable[KeyCode::right] = [](K t) { t.moveCrosshair(t.st().crossFast ? 32 : 1, 0); };
    TekKeyTable[KeyCode::up] = [](K t) { t.moveCrosshair(0, t.st().crossFast ? 10 : 1); };
    TekKeyTable[KeyCode::down] = [](K t) { t.moveCrosshair(0, t.st().crossFast ? -10 : -1); };
    TekKeyTable[KeyCode::home] = [](K t) { t.crosshairTo(0, topOf4014); };
    TekKeyTable[KeyCode::end] = [](K t) { t.crosshairTo(0, 0); };
    TekKeyTable[KeyCode::ins] = [](K t) { t.st().crossFast = t.st().crossFast ? 0 : 1; };
    TekKeyTable[KeyCode::del] = [](K t) { t.serial_.transmitByte(del); };  // no GIN report
    // Styles for Shift-F1 to Shift-F5, indexed by the distance from Shift-F1: Shift-F5 is 58h,
    // index 4, style 5. Being static, the array can be read by a handler that captures nothing.
    static constexpr uint8_t shiftStyles[] = {0, 1, 2, 3, 5};
    for (uint8_t i = 0; i < 5; ++i)
        TekKeyTable[static_cast<std::size_t>(Key::shiftF1 + i)] = [](K t) {
            t.setLineStyle(shiftStyles[t.currentKey_ - Key::shiftF1]);
        };
    for (uint8_t i = 0; i < 4; ++i)
        TekKeyTable[static_cast<std::size_t>(Key::shiftF6 + i)] = [](K t) {
            // Builds the character the host would send after ESC: Shift-F8 is 5Bh, two past
            // Shift-F6, and gives ':', size 3.
            t.characterSize(static_cast<uint8_t>('8' + t.currentKey_ - Key::shiftF6));
        };
    TekKeyTable[KeyCode::ctrlF5] = [](K t) { t.printing_.makeCopy(); };
}

}  // namespace orvex
