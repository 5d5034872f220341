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

// The record as the program holds it before params.dat is read.
UserMemory builtInUserMemory();

extern const std::array<uint8_t, 40> GeneralDefaults;
extern const std::array<uint8_t, 40> OptionLimits;
extern const std::array<uint8_t, 132> DefaultTabStops;

}  // namespace orvex
