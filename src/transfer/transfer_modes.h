// The transferMode setting's values and the name each is shown with.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/setup_screens.h"

namespace orvex {

namespace TransferMode {
inline constexpr uint8_t xmodem = 0;
inline constexpr uint8_t xmodemCrc = 1;
inline constexpr uint8_t asciiWaitForLf = 2;
inline constexpr uint8_t asciiImmediate = 3;
inline constexpr uint8_t asciiCtrlZ = 4;
inline constexpr uint8_t asciiTurnaround = 5;
inline constexpr uint8_t viewFile = 6;
inline constexpr uint8_t kermit = 7;
inline constexpr uint8_t ymodem = 8;
inline constexpr uint8_t zmodem = 9;
}  // namespace TransferMode

// The name padded to 21 characters, as shown after "Default File Transfer Mode is ".
inline std::string transferModeName(uint8_t mode) {
    std::string name(TransferModeNames[std::min<uint8_t>(mode, TransferMode::zmodem)]);
    if (name.size() < 21) name.append(21 - name.size(), ' ');
    return name;
}

}  // namespace orvex
