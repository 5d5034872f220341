// Builds the frontend the configuration asks for: the user's terminal or a headless screen,
// driven by a script when one is given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/config.h"
#include "host/real_host.h"

namespace orvex::host {

// Nothing, with a message, when the frontend cannot start (a script that does not parse).
// quitKey is the keystroke a script's quit presses: the program's exit key.
std::unique_ptr<Frontend> makeFrontend(const HostConfig& config, uint16_t quitKey,
                                       std::string& error);

// The async-signal-safe terminal restore to run when the process crashes.
void (*emergencyRestoreHook())();

}  // namespace orvex::host
