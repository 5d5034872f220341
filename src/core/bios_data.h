// The BIOS data area (segment 0040h) as far as the program reads it directly: a plain list of
// the offsets, named as in the PC's memory map. The machine keeps the same list on its side;
// the two are one list, so that this one can give way to the machine's header.
#pragma once

#include <cstdint>

namespace orvex::bda {

inline constexpr uint16_t segment = 0x0040;

// Offsets from the segment.
inline constexpr uint16_t equipment = 0x10;
inline constexpr uint16_t shiftState = 0x17;
inline constexpr uint16_t videoMode = 0x49;
inline constexpr uint16_t columns = 0x4A;
inline constexpr uint16_t crtcPort = 0x63;
inline constexpr uint16_t modeSelect = 0x65;
inline constexpr uint16_t ticks = 0x6C;  // double word: timer ticks since midnight
inline constexpr uint16_t egaInfo = 0x87;

// The bits of the shift-state byte (offset shiftState).
namespace shift {
inline constexpr uint8_t scrollLock = 0x10;
inline constexpr uint8_t numLock = 0x20;
inline constexpr uint8_t capsLock = 0x40;
}  // namespace shift

}  // namespace orvex::bda
