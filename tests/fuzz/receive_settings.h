// How the receive fuzzer reads its input: a header of settings, then the host's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/machine.h"

namespace orvex::fuzz {

inline constexpr std::size_t receiveHeaderSize = 5;

struct ReceiveSetup {
    pc::MachineConfig machine;
    std::string params;  // a whole params.dat
    std::string stream;  // what the host sends
};

// Header bytes, bit by bit (a missing byte reads as 0):
//   0: bits 0-1 ansiMode (0 VT52, 1 ANSI, 2 ANSI.SYS; 3 reads as 1), 2-3 privateEscapes
//      (3 reads as 1), 4 displayControls, 5 show256Chars, 6 autoWrap, 7 newLineMode
//   1: bits 0-2 adapter (VGA, CGA, EGA, MDA, Hercules, Everex Edge, MDA+CGA, VGA),
//      3 columns132, 4 fastScreen, 5 directVideo, 6 screenBackground, 7 localEcho
//   2: bits 0 characterSet, 1 marginBell, 2 editorSupport, 3 cursorStyle, 4 printTerminator,
//      5 printExtent, 6 keepNulDel, 7 bufferSize
//   3: bits 0-1 flowControl (3 reads as 1), 2 operatingSystem, 3 scrollBuffer,
//      4 clockDisplay, 5 cgaUnderline, 6 receiveParity, 7 no printer
//   4: bits 0 startInGraphics (the graphics mode from the start; on the EGA with egaGraphics),
//      1-2 tekGinTerminator (3 reads as 2), 3 tekPageFull, 4 tekAutoprint, 5 tekCrEffect,
//      6 tekLfEffect, 7 tekLoy
ReceiveSetup decodeReceiveSetup(const uint8_t* data, std::size_t size);

}  // namespace orvex::fuzz
