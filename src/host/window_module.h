// The window frontend as a module of its own, orvex-window.so, which the program loads only
// when the window is chosen: a run in the terminal or headless never maps SDL2 and the
// libraries it pulls in (X11, Wayland, the sound servers).
//
// The module offers one function, found by its name: it makes the window's Frontend from a
// WindowRequest, or gives nothing with the reason in the request. The module stays loaded for
// the life of the process (SDL keeps its display and bus connections to the end).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host/real_host.h"

namespace orvex::host {

inline constexpr const char* kWindowModuleFile = "orvex-window.so";
inline constexpr const char* kWindowFactoryName = "orvex_window_frontend";
// Changes whenever Frontend, WindowRequest or the factory change, so that a module of another
// build of the program is refused instead of called.
inline constexpr int kWindowModuleInterface = 1;

struct WindowRequest {
    int interface = kWindowModuleInterface;  // first, so that any module can read it
    // Where window.cfg and the pictures go.
    std::filesystem::path dataDirectory;
    // Why no window was made.
    std::string error;
};
using WindowFactory = Frontend* (*)(WindowRequest* request);

// Where the module is looked for, in order, seen from the program's own file: beside it (the
// build tree: build/orvex and build/orvex-window.so), then in lib/orvex beside bin/
// (installed: bin/orvex and lib/orvex/orvex-window.so).
std::vector<std::filesystem::path> windowModuleCandidates(const std::filesystem::path& programFile);

}  // namespace orvex::host

// The factory (kWindowFactoryName): the caller owns the Frontend made.
extern "C" orvex::host::Frontend* orvex_window_frontend(orvex::host::WindowRequest* request);
