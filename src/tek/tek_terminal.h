// The graphics (Tektronix 4014) terminal: entering and leaving it, the six receive states and
// their tables, address decoding, the plotting modes, bypass and the escape sequences; the GIN
// crosshair, the reports to the host and the graphics mode's key table.
#pragma once

#include <array>
#include <cstdint>

#include "core/key_codes.h"
#include "core/subsystems.h"
#include "tek/tek_drawing.h"
#include "vt/parser.h"

namespace orvex {

class TekTerminal : public GraphicsReceiver {
  public:
    TekTerminal(pc::Machine& machine, Bios& bios, Dos& dos, UserMemory& um,
                const StartupState& startup, Parser& parser, Screen& screen, KeyStrings& keyStrings,
                Video& video, StatusLine& statusLine, Tones& tones, SerialDriver& serial,
                Printing& printing, HelpViewer& helpViewer, MainLoop& mainLoop,
                TekDrawing& drawing);

    // Hooks the graphics mode into the receive path, the character output, the keys, the local
    // functions (ALT-T, CSI ? 38 h) and the start-up steps (/t).
    void install(LocalFunctions& localFunctions, Startup& startup);

    void enterGraphicsMode();
    void leaveGraphicsMode();
    void initGraphicsScreen();
    void resetTekState();
    void enterAlphaMode();
    void startBypass();
    void endBypass();
    void endEscape();

    // One received 7-bit character, through the current state's table.
    void receiveGraphics(uint8_t c) override;

    // The GIN crosshair and the reports.
    void showCrosshair();
    void hideCrosshair();
    void ginStart();
    // After a typed character went to the host while GIN waits.
    void ginKeyReport();
    void sendTekAddress();
    void tekStatusReport();

    // Keys without a character while the graphics mode is on.
    void graphicsKey(uint8_t scanCode);

    // The GIN flag, for the key path: a typed character then completes the GIN.
    bool ginWaiting() const { return drawing_.state.gin != 0; }

    using Handler = void (TekTerminal::*)(uint8_t c);
    using Table = std::array<Handler, 128>;
    static const Table TekAlphaTable;
    static const Table TekAddressTable;
    static const Table TekIncrementTable;
    static const Table TekIntensityTable;
    static const Table TekBypassTable;
    static const Table TekEscapeTable;

    using KeyHandler = void (*)(TekTerminal& t);
    std::array<KeyHandler, KeyCode::last + 1> TekKeyTable{};

  private:
    static const Table& table(TekTableId id);
    // The controls that act alike in the five states other than escape, and those that the
    // three plotting states share.
    static Table commonControls();
    static Table plottingControls();
    TekState& st() { return drawing_.state; }
    bool allowed() const;
    void clearSuppress();
    void sendTerminator();
    void moveCrosshair(int dx, int dy);
    void crosshairTo(int x, int y);
    void emulatorKey(uint8_t scanCode);
    void graphicsHelp();
    void pageKey();
    void setLineStyle(uint8_t style);
    void fillKeyTable();

    // Actions of the states other than escape.
    void skip(uint8_t c);
    void ignore(uint8_t c);
    void xon(uint8_t c);
    void xoff(uint8_t c);
    void bell(uint8_t c);
    void backspace(uint8_t c);
    void tab(uint8_t c);
    void lineUp(uint8_t c);
    void lineFeed(uint8_t c);
    void carriageReturn(uint8_t c);
    void text(uint8_t c);
    void escape(uint8_t c);
    void pointPlot(uint8_t c);
    void graph(uint8_t c);
    void graphAgain(uint8_t c);
    void incremental(uint8_t c);
    void usToAlpha(uint8_t c);
    void crToAlpha(uint8_t c);
    void alphaHome(uint8_t c);
    void endBypassAction(uint8_t c);
    void highByte(uint8_t c);
    void lowYByte(uint8_t c);
    void delByte(uint8_t c);
    void lowXByte(uint8_t c);
    void penUp(uint8_t c);
    void penDown(uint8_t c);
    void step(uint8_t c);
    void intensity(uint8_t c);
    // Actions of the escape state.
    void stay(uint8_t c);
    void end(uint8_t c);
    void suppressLf(uint8_t c);
    void suppressCr(uint8_t c);
    void statusReport(uint8_t c);
    void erasePage(uint8_t c);
    void charset(uint8_t c);
    void hornAndWait(uint8_t c);
    void leaveGraphics(uint8_t c);
    void makeCopy(uint8_t c);
    void bypass(uint8_t c);
    void gin(uint8_t c);
    void specialPointPlot(uint8_t c);
    void characterSize(uint8_t c);
    void loY7F(uint8_t c);
    void vectorModeChange(uint8_t c);

    pc::Machine& machine_;
    Bios& bios_;
    Dos& dos_;
    UserMemory& um_;
    const StartupState& startup_;
    Parser& parser_;
    Screen& screen_;
    KeyStrings& keyStrings_;
    Video& video_;
    StatusLine& statusLine_;
    Tones& tones_;
    SerialDriver& serial_;
    Printing& printing_;
    HelpViewer& helpViewer_;
    MainLoop& mainLoop_;
    TekDrawing& drawing_;
    uint8_t currentKey_ = 0;  // the scan code of the key whose entry runs
};

}  // namespace orvex
