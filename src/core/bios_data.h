// The BIOS data area (segment 0040h) as the program reads it directly: the machine's own map
// of it (pc/bios_data_area.h) under the short name the program uses. The bits of the
// shift-state byte are host::shift (pc/host.h).
#pragma once

#include "pc/bios_data_area.h"

namespace orvex {

namespace bda = pc::bda;

}  // namespace orvex
