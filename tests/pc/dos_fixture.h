// A small host and a temporary drive C: for the DOS tests. The program's process runs inside
// Machine::run, so a test body calls INT 21h exactly as the program does.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pc/host.h"
#include "pc/machine.h"

namespace orvex::test {

class DosTestHost : public host::Host,
                    public host::Clock,
                    public host::Keyboard,
                    public host::Display {
  public:
    host::Clock& clock() override { return *this; }
    host::Keyboard& keyboard() override { return *this; }
    host::Display& display() override { return *this; }
    host::Line* line(int) override { return nullptr; }
    host::Printer* printer(int) override { return nullptr; }
    void pump() override {}
    // Waiting costs nothing: the clock jumps to the deadline. A test that waits for ever ends.
    void idle(uint64_t deadlineMicros) override {
        now = std::max(now, deadlineMicros);
        if (++idles > 10000) throw host::RunStopped{};
        if (!laterKeys.empty() && idles >= keysAfterIdles) {
            keys.insert(keys.end(), laterKeys.begin(), laterKeys.end());
            laterKeys.clear();
        }
    }
    bool endRequested() override { return false; }

    uint64_t monotonicMicros() override { return now; }
    host::LocalTime localTime() override { return time; }

    std::optional<host::KeyStroke> nextKey() override {
        if (keys.empty()) return std::nullopt;
        const host::KeyStroke k{keys.front()};
        keys.pop_front();
        return k;
    }
    uint8_t shiftState() override { return 0; }

    void present(const host::VideoView&) override {}
    void speaker(uint32_t) override {}

    uint64_t now = 1'000'000;
    int idles = 0;
    host::LocalTime time{2026, 12, 20, 0, 12, 0, 0, 0};
    std::deque<uint16_t> keys;
    // Keys typed only once the program has waited this many times.
    std::deque<uint16_t> laterKeys;
    int keysAfterIdles = 0;
};

class DosTest : public ::testing::Test {
  protected:
    DosTest() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orvex-dos-XXXXXX").string();
        root = mkdtemp(tmpl.data());
        config.drives = {{'C', root.string()}};
        config.currentDrive = 'C';
    }
    ~DosTest() override {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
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
        std::filesystem::create_directories((root / relative).parent_path());
        std::ofstream(root / relative, std::ios::binary) << content;
    }
    std::string readHostFile(const std::filesystem::path& relative) const {
        std::ifstream in(root / relative, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path root;
    pc::MachineConfig config;
    DosTestHost host;
};

}  // namespace orvex::test
