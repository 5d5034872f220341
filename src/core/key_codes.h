// The BIOS extended key codes the program acts on: the high byte of a key whose character
// byte is 0 (or E0h), and the index of the key-handler and key-string tables.
#pragma once

#include <cstdint>

namespace orvex::KeyCode {

inline constexpr uint8_t ctrlBreak = 0x00;
inline constexpr uint8_t ctrl2 = 0x03;
inline constexpr uint8_t shiftTab = 0x0F;
inline constexpr uint8_t altQ = 0x10;
inline constexpr uint8_t altW = 0x11;
inline constexpr uint8_t altE = 0x12;
inline constexpr uint8_t altR = 0x13;
inline constexpr uint8_t altT = 0x14;
inline constexpr uint8_t altY = 0x15;
inline constexpr uint8_t altU = 0x16;
inline constexpr uint8_t altI = 0x17;
inline constexpr uint8_t altO = 0x18;
inline constexpr uint8_t altP = 0x19;
inline constexpr uint8_t altA = 0x1E;
inline constexpr uint8_t altS = 0x1F;
inline constexpr uint8_t altD = 0x20;
inline constexpr uint8_t altF = 0x21;
inline constexpr uint8_t altG = 0x22;
inline constexpr uint8_t altH = 0x23;
inline constexpr uint8_t altJ = 0x24;
inline constexpr uint8_t altK = 0x25;
inline constexpr uint8_t altL = 0x26;
inline constexpr uint8_t altZ = 0x2C;
inline constexpr uint8_t altX = 0x2D;
inline constexpr uint8_t altC = 0x2E;
inline constexpr uint8_t altV = 0x2F;
inline constexpr uint8_t altB = 0x30;
inline constexpr uint8_t altN = 0x31;
inline constexpr uint8_t altM = 0x32;
inline constexpr uint8_t keypadStar = 0x37;  // the code without a character
inline constexpr uint8_t f1 = 0x3B;
inline constexpr uint8_t f3 = 0x3D;
inline constexpr uint8_t f4 = 0x3E;
inline constexpr uint8_t f9 = 0x43;
inline constexpr uint8_t f10 = 0x44;
inline constexpr uint8_t home = 0x47;
inline constexpr uint8_t up = 0x48;
inline constexpr uint8_t pgUp = 0x49;
inline constexpr uint8_t keypadMinus = 0x4A;
inline constexpr uint8_t left = 0x4B;
inline constexpr uint8_t right = 0x4D;
inline constexpr uint8_t keypadPlus = 0x4E;
inline constexpr uint8_t end = 0x4F;
inline constexpr uint8_t down = 0x50;
inline constexpr uint8_t pgDn = 0x51;
inline constexpr uint8_t ins = 0x52;
inline constexpr uint8_t del = 0x53;
inline constexpr uint8_t ctrlF1 = 0x5E;
inline constexpr uint8_t ctrlF2 = 0x5F;
inline constexpr uint8_t ctrlF3 = 0x60;
inline constexpr uint8_t ctrlF4 = 0x61;
inline constexpr uint8_t ctrlF5 = 0x62;
inline constexpr uint8_t ctrlF6 = 0x63;
inline constexpr uint8_t ctrlF7 = 0x64;
inline constexpr uint8_t ctrlF8 = 0x65;
inline constexpr uint8_t ctrlF9 = 0x66;
inline constexpr uint8_t ctrlF10 = 0x67;
inline constexpr uint8_t altF1 = 0x68;  // ALT-F1 to ALT-F10 follow one another
inline constexpr uint8_t altF10 = 0x71;
inline constexpr uint8_t ctrlPrtSc = 0x72;
inline constexpr uint8_t altEquals = 0x83;
// The highest code of the tables.
inline constexpr uint8_t last = 0x84;

// The 16-bit key the BIOS keyboard service returns for an extended key (character byte 0).
constexpr uint16_t biosKey(uint8_t code) {
    return static_cast<uint16_t>(code << 8);
}

}  // namespace orvex::KeyCode
