// A booted terminal for the serial and terminal tests: settings go into params.dat before
// boot, bytes come in on COM1, and the screen, the line and the speaker are read back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/program.h"
#include "core/user_memory.h"
#include "rig/rig.h"
#include "serial/serial_driver.h"
#include "support/params_file.h"
#include "vt/parser.h"
#include "vt/screen.h"
#include "vt/terminal_modes.h"

namespace orvex::test {

class Terminal {
  public:
    // `settings` edits the params.dat the program loads (a new file's defaults first).
    // Auto wrap is on unless `settings` turns it off.
    explicit Terminal(const Settings& settings = {}, RigOptions options = {})
        : rig_(std::make_unique<Rig>(std::move(options))) {
        writeParams(rig_->dataDir(), [&](UserMemory& um) {
            um.autoWrap = 1;
            if (settings) settings(um);
        });
        rig_->boot();
    }

    Rig& rig() { return *rig_; }
    Program& program() { return rig_->program(); }
    UserMemory& um() { return program().um; }
    Screen& screen() { return program().screen(); }
    Parser& parser() { return program().parser(); }
    SerialDriver& serial() { return program().serial(); }

    // The peer sends these bytes; the program runs until it waits again.
    void send(const std::string& bytes) {
        rig_->receive(bytes);
        run();
    }
    // Runs until the line is empty and `seconds` more. settle() alone is not enough here: it
    // hands back as soon as the program waits with the line empty, which is also while the
    // UART still shifts in the last byte or a beep is sounding.
    void run(double seconds = 0.25) {
        do {
            rig_->runFor(seconds);
        } while (rig_->line().pending());
    }
    // A blank emulated screen with the cursor at (row, column).
    void clearAt(int row, int column) {
        screen().clearScreen();
        screen().setCursor(static_cast<uint8_t>(row), static_cast<uint8_t>(column));
    }
    std::pair<int, int> cursor() { return rig_->cursor(); }
    std::string row(int r) { return rig_->rowText(r); }
    // Speaker starts so far (beeps, clicks and tones alike).
    int tones() { return rig_->toneCount(); }

  private:
    std::unique_ptr<Rig> rig_;
};

inline std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

}  // namespace orvex::test
