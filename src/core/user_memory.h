// USER MEMORY: the one persistent settings record, saved byte for byte as params.dat.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace orvex {

// Every field is one byte unless it is an array, so the record has no padding and its layout
// is the file's layout. The first 206 bytes (through `reserved201`) travel with every
// dialing-directory entry as its host parameters; the rest is global.
struct UserMemory {
    // The forty SETUP B options, option k at byte k.
    uint8_t privateEscapes;
    uint8_t autoRepeat;
    uint8_t screenBackground;
    uint8_t cursorStyle;
    uint8_t marginBell;
    uint8_t editorSupport;
    uint8_t ansiMode;
    uint8_t flowControl;
    uint8_t characterSet;
    uint8_t autoWrap;
    uint8_t newLineMode;
    uint8_t localEcho;
    uint8_t printTerminator;
    uint8_t printExtent;
    uint8_t stopBits;
    uint8_t receiveParity;
    uint8_t backspaceKey;
    uint8_t disconnectChar;
    uint8_t fastScreen;
    uint8_t operatingSystem;
    uint8_t linePrinter;
    uint8_t bufferSize;
    uint8_t terminalType;
    uint8_t comPort;
    uint8_t directVideo;
    uint8_t reservedOption;
    uint8_t clockDisplay;
    uint8_t show256Chars;
    uint8_t cgaUnderline;
    uint8_t displayControls;
    uint8_t columns132;
    uint8_t tekPageFull;
    uint8_t tekCrEffect;
    uint8_t tekLoy;
    uint8_t tekLfEffect;
    uint8_t tekGinTerminator;
    uint8_t tekAutoprint;
    uint8_t scrollBuffer;
    uint8_t screenBlanking;
    uint8_t irqNumber;
    // Answerback, tab stops and the serial line.
    uint8_t answerbackDelimiter;
    uint8_t answerbackText[21];
    uint8_t tabStops[132];
    uint8_t lineSettings;
    uint8_t emulationMode;
    uint8_t recordVersion;
    uint8_t savedAutoWrap;
    uint8_t keepNulDel;
    uint8_t turnaroundChar;
    uint8_t transferMode;
    uint8_t reserved201[5];
    // Global part.
    uint8_t currentAttr;
    uint8_t currentAltAttr;
    uint8_t normalAttr;
    uint8_t reverseAttr;
    uint8_t statusAttr;
    uint8_t statusAltAttr;
    uint8_t everexEdge;
    uint8_t herculesGraphics;
    uint8_t dualMonitor;
    uint8_t startInGraphics;
    uint8_t herculesConfig;
    uint8_t colourOff;
    uint8_t reserved218[2];
    uint8_t selectedEntry;
    uint8_t reserved221[13];
    uint8_t egaGraphics;
    uint8_t reserved235[9];

    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this); }
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this); }
};

inline constexpr std::size_t userMemorySize = 244;
inline constexpr std::size_t hostParametersSize = 206;
static_assert(sizeof(UserMemory) == userMemorySize);
static_assert(offsetof(UserMemory, answerbackDelimiter) == 40);
static_assert(offsetof(UserMemory, tabStops) == 62);
static_assert(offsetof(UserMemory, lineSettings) == 194);
static_assert(offsetof(UserMemory, currentAttr) == hostParametersSize);
static_assert(offsetof(UserMemory, selectedEntry) == 220);
static_assert(offsetof(UserMemory, egaGraphics) == 234);

// Values of the settings, named beside the record. The fields stay plain bytes (the record is
// the file); these are the values the program compares them with and stores into them.

// Every option that is a plain switch (Auto Repeat, Margin Bell, Local Echo, Fast Screen, ...)
// and every adapter flag: 0 off, 1 on.
namespace OnOff {
inline constexpr uint8_t off = 0;
inline constexpr uint8_t on = 1;
}  // namespace OnOff

namespace PrivateEscapes {
inline constexpr uint8_t disabled = 0;
inline constexpr uint8_t enabled = 1;
inline constexpr uint8_t wpVmsBug = 2;
}  // namespace PrivateEscapes

namespace ScreenBackground {
inline constexpr uint8_t dark = 0;
inline constexpr uint8_t light = 1;
}  // namespace ScreenBackground

namespace CursorStyle {
inline constexpr uint8_t underline = 0;
inline constexpr uint8_t block = 1;
}  // namespace CursorStyle

namespace EditorSupport {
inline constexpr uint8_t edtVi = 0;
inline constexpr uint8_t eveEmacs = 1;
}  // namespace EditorSupport

namespace AnsiMode {
inline constexpr uint8_t vt52 = 0;
inline constexpr uint8_t ansi = 1;  // VT100/VT102
inline constexpr uint8_t ansiSys = 2;
}  // namespace AnsiMode

namespace FlowControl {
inline constexpr uint8_t none = 0;
inline constexpr uint8_t xonXoff = 1;
inline constexpr uint8_t ctsRts = 2;
}  // namespace FlowControl

namespace CharacterSet {
inline constexpr uint8_t us = 0;
inline constexpr uint8_t uk = 1;
}  // namespace CharacterSet

namespace PrintTerminator {
inline constexpr uint8_t none = 0;
inline constexpr uint8_t formFeed = 1;
}  // namespace PrintTerminator

namespace PrintExtent {
inline constexpr uint8_t scrollingRegion = 0;
inline constexpr uint8_t fullScreen = 1;
}  // namespace PrintExtent

namespace ReceiveParity {
inline constexpr uint8_t notChecked = 0;
inline constexpr uint8_t checked = 1;
}  // namespace ReceiveParity

namespace BackspaceKey {
inline constexpr uint8_t sendsDel = 0;  // 7Fh
inline constexpr uint8_t sendsBs = 1;   // 08h
}  // namespace BackspaceKey

namespace DisconnectChar {
inline constexpr uint8_t ignore = 0;
inline constexpr uint8_t hangUp = 1;
}  // namespace DisconnectChar

namespace OperatingSystem {
inline constexpr uint8_t unixViEmacs = 0;
inline constexpr uint8_t vmsEdtEve = 1;
}  // namespace OperatingSystem

namespace TerminalType {
inline constexpr uint8_t vt102 = 0;
inline constexpr uint8_t vt100 = 1;
}  // namespace TerminalType

namespace DirectVideo {
inline constexpr uint8_t throughBios = 0;
inline constexpr uint8_t videoMemory = 1;
}  // namespace DirectVideo

namespace DisplayControls {
inline constexpr uint8_t interpret = 0;
inline constexpr uint8_t display = 1;
}  // namespace DisplayControls

namespace Columns132 {
inline constexpr uint8_t columns80 = 0;
inline constexpr uint8_t columns132 = 1;
}  // namespace Columns132

namespace IrqNumber {
inline constexpr uint8_t portDefault = 0xFF;  // replaced by the COM port's IRQ when next used
}

namespace LineSettings {
inline constexpr uint8_t builtIn = 0xA3;  // 2400 baud, no parity, one stop bit, eight data bits
}

namespace EmulationMode {
inline constexpr uint8_t ansi = 0;
inline constexpr uint8_t graphics = 1;  // the 4014 graphics mode is active
inline constexpr uint8_t vt52 = 2;
}  // namespace EmulationMode

namespace RecordVersion {
inline constexpr uint8_t current = 0x10;
}

namespace KeepNulDel {
inline constexpr uint8_t dropped = 0;
inline constexpr uint8_t passedOn = 1;
}  // namespace KeepNulDel

namespace SelectedEntry {
inline constexpr uint8_t none = 0xFF;
}

// The attribute bytes' two built-in values.
namespace Attr {
inline constexpr uint8_t normal = 0x07;
inline constexpr uint8_t reverse = 0x70;
}  // namespace Attr

// The record as the program holds it before params.dat is read.
UserMemory builtInUserMemory();

extern const std::array<uint8_t, 40> GeneralDefaults;
extern const std::array<uint8_t, 40> OptionLimits;
extern const std::array<uint8_t, 132> DefaultTabStops;

}  // namespace orvex
