// The DOS tests: the test host and a temporary drive C:. The program's process runs inside
// Machine::run, so a test body calls INT 21h exactly as the program does.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "pc/machine.h"
#include "support/temp_drive.h"
#include "support/virtual_host.h"

namespace orvex::test {

class DosTest : public ::testing::Test {
  protected:
    DosTest() {
        config.drives = {{'C', root.string()}};
        config.currentDrive = 'C';
    }

    // Runs body as the program's process; returns the exit code.
    int inProcess(const std::function<void(pc::Machine&)>& body) {
        pc::Machine m(config, host);
        return m.run([&] { body(m); });
    }

    static pc::Regs dos(pc::Machine& m, pc::Regs r) {
        m.interrupt(0x21, r);
        return r;
    }
    static pc::Regs withAh(uint8_t ah) {
        pc::Regs r;
        r.ah = ah;
        return r;
    }
    // A scratch buffer in the program's own block, above its PSP.
    static uint16_t scratch(pc::Machine& m) { return static_cast<uint16_t>(m.pspSegment() + 0x10); }
    static void putAsciiz(pc::Machine& m, uint16_t seg, uint16_t off, const std::string& s) {
        for (size_t i = 0; i <= s.size(); ++i)
            m.poke(seg, static_cast<uint16_t>(off + i),
                   i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
    }
    static std::string getAsciiz(pc::Machine& m, uint16_t seg, uint16_t off) {
        std::string s;
        for (uint16_t i = 0; m.peek(seg, static_cast<uint16_t>(off + i)) != 0; ++i)
            s.push_back(static_cast<char>(m.peek(seg, static_cast<uint16_t>(off + i))));
        return s;
    }
    // A call that takes a name at DS:DX.
    static pc::Regs withName(pc::Machine& m, uint8_t ah, const std::string& name) {
        pc::Regs r = withAh(ah);
        r.ds = scratch(m);
        r.dx = 0;
        putAsciiz(m, r.ds, 0, name);
        return r;
    }

    void writeHostFile(const std::filesystem::path& relative, const std::string& content) {
        drive.write(relative, content);
    }
    std::string readHostFile(const std::filesystem::path& relative) const {
        return drive.read(relative);
    }

    TempDrive drive{"dos"};
    const std::filesystem::path root = drive.path();
    pc::MachineConfig config;
    // A process that waits for ever ends after 10000 waits.
    AdvanceClock waits{10000};
    VirtualHost host{waits};
};

}  // namespace orvex::test
