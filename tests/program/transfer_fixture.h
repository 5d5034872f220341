// The file-transfer tests: a booted terminal whose drive C: is a temporary folder, with the
// keys that start the commands, the host's way of naming a file, and the files read back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "display/printer.h"
#include "vt_fixture.h"

namespace orvex::test {

namespace transferKeys {
inline constexpr uint16_t ctrlF2 = 0x5F00;  // change directory
inline constexpr uint16_t ctrlF3 = 0x6000;  // receive
inline constexpr uint16_t ctrlF4 = 0x6100;  // transmit
inline constexpr uint16_t altJ = 0x2400;    // time-stamped log
inline constexpr uint16_t esc = 0x011B;
inline constexpr uint16_t ctrlX = 0x2D18;
}  // namespace transferKeys

class TransferTerminal : public Terminal {
  public:
    explicit TransferTerminal(const Settings& settings = {}, RigOptions options = {})
        : Terminal(settings, std::move(options)) {}

    std::filesystem::path file(const std::string& name) { return rig().root() / name; }
    void writeFile(const std::string& name, const std::string& bytes) {
        std::ofstream(file(name), std::ios::binary) << bytes;
    }
    std::string readFile(const std::string& name) {
        std::ifstream in(file(name), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The host names a file (or directory) and asks for private function n (21, 22, 25).
    void hostRequest(const std::string& name, int n) {
        send("\x1b[?24h" + name + "\x1b[?24l\x1b[?" + std::to_string(n) + "h");
    }
    // Keys are typed once the program has taken the one before; then it runs a little more.
    void key(uint16_t code) {
        rig().key(code);
        runKeys();
    }
    void type(const std::string& text) {
        rig().type(text);
        runKeys();
    }
    void runKeys() {
        do {
            rig().runFor(0.1);
        } while (!rig().host().keys.empty());
        rig().runFor(0.2);
    }
    // A row of the window's inside (columns 9-73) as display codes, trailing blanks removed.
    std::string windowRow(int r) {
        std::string text = rig().rowBytes(r).substr(9, 65);
        return text.erase(text.find_last_not_of(' ') + 1);
    }
    // Runs in steps of virtual time until the screen shows text; false after `seconds`.
    bool runUntilShown(const std::string& text, double seconds = 60) {
        for (double t = 0; t < seconds; t += 0.1) {
            if (rig().screenText().find(text) != std::string::npos) return true;
            rig().runFor(0.1);
        }
        return rig().screenText().find(text) != std::string::npos;
    }
    // Everything written through the emulator from now on also reaches the printer (auto
    // print), so a test reads the whole text of a transfer window, scrolled or not.
    ScriptedPrinter& transcript() {
        ScriptedPrinter& p = rig().printer(0);
        program().modes().autoPrint = true;
        return p;
    }
    // The window closes two seconds after a command; the emulator is back after this.
    void finishWindow() { rig().runFor(3); }
};

}  // namespace orvex::test
