// The BIOS data area (segment 0040h) as the PC's memory map documents it: where the BIOS keeps
// the port addresses, the equipment word, the keyboard buffer, the video state and the tick
// count. The machine's BIOS keeps them there, and a program that reads them directly (as PC
// programs do) takes their offsets from here.
#pragma once

#include <cstdint>

namespace orvex::pc::bda {

inline constexpr uint16_t segment = 0x0040;

// Offsets from the segment.
inline constexpr uint16_t comBases = 0x00;  // four words: the serial ports' base ports
inline constexpr uint16_t lptBases = 0x08;  // three words: the parallel ports' base ports
inline constexpr uint16_t equipment = 0x10;
inline constexpr uint16_t memorySize = 0x13;  // kilobytes
inline constexpr uint16_t shiftState = 0x17;  // its bits: host::shift (pc/host.h)
inline constexpr uint16_t shiftState2 = 0x18;
inline constexpr uint16_t kbdHead = 0x1A;
inline constexpr uint16_t kbdTail = 0x1C;
inline constexpr uint16_t kbdBuffer = 0x1E;
inline constexpr uint16_t videoMode = 0x49;
inline constexpr uint16_t columns = 0x4A;
inline constexpr uint16_t pageSize = 0x4C;
inline constexpr uint16_t pageStart = 0x4E;
inline constexpr uint16_t cursorPos = 0x50;    // 8 pages: column, row
inline constexpr uint16_t cursorShape = 0x60;  // end line, start line
inline constexpr uint16_t activePage = 0x62;
inline constexpr uint16_t crtcPort = 0x63;
inline constexpr uint16_t modeSelect = 0x65;
inline constexpr uint16_t palette = 0x66;
inline constexpr uint16_t ticks = 0x6C;  // double word: timer ticks since midnight
inline constexpr uint16_t midnight = 0x70;
inline constexpr uint16_t breakFlag = 0x71;
inline constexpr uint16_t kbdStart = 0x80;
inline constexpr uint16_t kbdEnd = 0x82;
inline constexpr uint16_t rowsMinusOne = 0x84;
inline constexpr uint16_t charHeight = 0x85;
inline constexpr uint16_t egaInfo = 0x87;
inline constexpr uint16_t egaSwitches = 0x88;
inline constexpr uint16_t vgaFlags = 0x89;

}  // namespace orvex::pc::bda
