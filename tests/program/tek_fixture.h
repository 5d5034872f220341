// A booted program in the graphics mode on one of the adapters that allow it: bytes come in on
// COM1, keys are typed, and the picture is read back as the machine's display shows it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/program.h"
#include "core/user_memory.h"
#include "pc/host.h"
#include "rig/rig.h"
#include "support/params_file.h"
#include "tek/tek_drawing.h"
#include "tek/tek_terminal.h"

namespace orvex::test {

enum class Adapter { cga, hercules, ega, vga, mdaCga };

inline const char* adapterName(Adapter a) {
    switch (a) {
        case Adapter::cga:
            return "CGA";
        case Adapter::hercules:
            return "Hercules";
        case Adapter::ega:
            return "EGA";
        case Adapter::vga:
            return "VGA";
        case Adapter::mdaCga:
            return "MDA+CGA";
    }
    return "?";
}

inline RigOptions adapterOptions(Adapter a) {
    RigOptions o;
    switch (a) {
        case Adapter::cga:
            o.machine.adapter = pc::VideoAdapter::cga;
            break;
        case Adapter::hercules:
            o.machine.adapter = pc::VideoAdapter::hercules;
            o.machine.startVideoMode = 7;
            break;
        case Adapter::ega:
            o.machine.adapter = pc::VideoAdapter::ega;
            break;
        case Adapter::vga:
            o.machine.adapter = pc::VideoAdapter::vga;
            break;
        case Adapter::mdaCga:
            o.machine.adapter = pc::VideoAdapter::mdaCga;
            o.machine.startVideoMode = 7;
            break;
    }
    return o;
}

class Graphics {
  public:
    // Boots on the adapter with the record's matching flag, then ALT-T (unless enter is false).
    explicit Graphics(Adapter a = Adapter::cga, const Settings& settings = {}, bool enter = true)
        : rig_(std::make_unique<Rig>(adapterOptions(a))) {
        writeParams(rig_->dataDir(), [&](UserMemory& um) {
            um.herculesGraphics = a == Adapter::hercules ? 1 : 0;
            um.egaGraphics = a == Adapter::ega ? 1 : 0;
            um.dualMonitor = a == Adapter::mdaCga ? 1 : 0;
            if (settings) settings(um);
        });
        rig_->boot();
        if (enter) key(0x1400);  // ALT-T
    }

    Rig& rig() { return *rig_; }
    Program& program() { return rig_->program(); }
    TekState& state() { return program().tekDrawing().state; }
    const GraphicsGeometry& geometry() { return program().tekDrawing().geometry; }

    void send(const std::string& bytes) {
        rig_->receive(bytes);
        do {
            rig_->runFor(0.25);
        } while (rig_->line().pending());
    }
    void key(uint16_t code) {
        rig_->key(code);
        rig_->runFor(0.5);
    }
    // Erases the page (and with it the start-up box) and homes the beam.
    void clearPage() { send("\x1b\x0c"); }

    // The picture as the display shows it, x from the left and y upward from the bottom row.
    host::VideoView view() { return rig_->machine().videoView(); }
    int pixel(int x, int y) {
        const host::VideoView v = view();
        if (v.kind != host::VideoView::Kind::graphics) return -1;
        return v.pixels[static_cast<std::size_t>((v.height - 1 - y) * v.width + x)];
    }
    // Lit pixels in the rectangle x0..x1, y0..y1 (inclusive, y upward).
    int lit(int x0, int y0, int x1, int y1) {
        const host::VideoView v = view();
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (v.pixels[static_cast<std::size_t>((v.height - 1 - y) * v.width + x)]) ++n;
        return n;
    }
    int litAll() { return lit(0, 0, view().width - 1, view().height - 1); }
    // A row of pixels from x0 to x1 at y as "1" and "0".
    std::string row(int x0, int x1, int y) {
        std::string s;
        for (int x = x0; x <= x1; ++x) s += pixel(x, y) ? '1' : '0';
        return s;
    }

  private:
    std::unique_ptr<Rig> rig_;
};

// The 4014 address bytes of (X, Y): HiY, Extra, LoY, HiX, LoX.
inline std::string tekAddress(int x, int y) {
    std::string s;
    s += static_cast<char>(0x20 + ((y >> 7) & 0x1F));
    s += static_cast<char>(0x60 + ((y & 3) << 2 | (x & 3)));
    s += static_cast<char>(0x60 + ((y >> 2) & 0x1F));
    s += static_cast<char>(0x20 + ((x >> 7) & 0x1F));
    s += static_cast<char>(0x40 + ((x >> 2) & 0x1F));
    return s;
}

// The address of the pixel (x, y) on a geometry: the smallest X and Y that map onto it.
inline std::string pixelAddress(const GraphicsGeometry& g, int x, int y) {
    int tx = (x * 4095 + g.maxX - 1) / g.maxX;
    int ty = (y * 4095 + g.yScale - 1) / g.yScale;
    while (tx > 0 && (tx - 1) * g.maxX / 4095 == x) --tx;
    while (ty > 0 && (ty - 1) * g.yScale / 4095 == y) --ty;
    return tekAddress(tx, ty);
}

}  // namespace orvex::test
