// The real binary in tmux with a recording host on COM1: keys pressed in the terminal arrive
// at the host as the key tables of each mode say.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "core/user_memory.h"
#include "e2e/tmux_session.h"

namespace orvex::e2e {
namespace {

// Bytes as "1b 4f 50"; the expected strings below are written the same way.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A host that first sends its mode-setting escapes and "READY", then records every byte it
// receives into a file.
class RecordingHost {
  public:
    RecordingHost(uint8_t ansiMode, uint8_t operatingSystem, uint8_t editorSupport,
                  const std::string& hostSends) {
        UserMemory um = builtInUserMemory();
        um.ansiMode = ansiMode;
        um.operatingSystem = operatingSystem;
        um.editorSupport = editorSupport;
        std::ofstream params(data_.path() / "params.dat", std::ios::binary);
        params.write(reinterpret_cast<const char*>(um.bytes()), userMemorySize);
        params.close();

        const std::string script = (data_.path() / "host.sh").string();
        std::ofstream(script) << "stty raw -echo\n"
                              << "printf " << shellQuote(hostSends + "READY") << "\n"
                              << "exec cat > " << shellQuote(received().string()) << "\n";
        session_ = std::make_unique<TmuxSession>("env ORVEX=" + shellQuote(data_.path().string()) +
                                                 " ORVEX_COM1=" + shellQuote("pty:sh " + script) +
                                                 " " + ORVEX_BINARY);
    }
    ~RecordingHost() {
        session_->keys("C-F8");
        session_->waitFor("EXIT=", 5);
    }

    TmuxSession& tmux() { return *session_; }

    // Presses the keys (tmux names) and returns the bytes the host received for them, in hex,
    // once at least `expected` bytes have come (or after a few seconds).
    std::string press(const std::string& keys, std::size_t expected) {
        const std::size_t before = all().size();
        session_->keys(keys);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::string got;
        while (std::chrono::steady_clock::now() < until) {
            got = all().substr(std::min(before, all().size()));
            if (got.size() >= expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Anything more that was going to come.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        got = all().substr(before);
        return hex(got);
    }

  private:
    std::filesystem::path received() const { return data_.path() / "received"; }
    std::string all() const {
        std::ifstream in(received(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    test::TempDrive data_;
    std::unique_ptr<TmuxSession> session_;
};

struct KeyCase {
    const char* keys;  // tmux key names
    const char* hex;   // what the host receives
};

struct ModeCase {
    const char* name;
    uint8_t ansiMode, operatingSystem, editorSupport;
    const char* hostSends;
    std::vector<KeyCase> keys;
};

TEST(KeysEndToEnd, EachModeSendsItsKeyStrings) {
    const ModeCase modes[] = {
        {"ANSI numeric",
         1,
         1,
         0,
         "",
         {{"F1", "1b 4f 50"},
          {"F4", "1b 4f 53"},
          {"F5 F2", "1b 4f 51"},  // F5 beeps
          {"Home", "08"},
          {"End", "05"},
          {"PPage", "15"},
          {"Up", "1b 5b 41"},
          {"Left", "1b 5b 44"},
          {"KP+", "0d"},
          {"KP-", "2d"}}},
        {"VMS/EDT, cursor keys in application mode",
         1,
         1,
         0,
         "\033=\033[?1h",
         {{"F5", "1b 4f 74"},
          {"S-F4", "1b 4f 6d"},
          {"Home", "1b 4f 50 1b 4f 75"},
          {"C-Left", "1b 4f 75 1b 4f 72"},
          {"C-End", "1b 4f 74 1b 4f 50 1b 4f 72"},
          {"KP+", "1b 4f 4d"},
          {"Down", "1b 4f 42"}}},
        {"VMS/EVE",
         1,
         1,
         1,
         "\033=",
         {{"F3", "1b 4f 77"}, {"PPage", "1b 4f 6e"}, {"DC", "1b 4f 78"}, {"KP-", "08"}}},
        {"unix/vi",
         1,
         0,
         0,
         "\033=",
         {{"Home", "31 47"},
          {"End", "47"},
          {"NPage", "04"},
          {"IC", "69"},
          {"C-Right", "77"},
          {"C-PPage", "48"}}},
        {"unix/Emacs, cursor keys in application mode",
         1,
         0,
         1,
         "\033=\033[?1h",
         {{"F1", "1b 5b 4d"},
          {"Up", "1b 5b 41"},
          {"KP5", "1b 5b 45"},
          {"C-Home", "1b 5b 60"},
          {"C-F1", "1b 5b 6b"},
          {"M-F1", "1b 5b 77"},
          {"M-F10", "1b 5b 5f"}}},
        {"VT52 numeric",
         0,
         1,
         0,
         "",
         {{"F1", "1b 50"}, {"F3", "1b 52"}, {"Up", "1b 41"}, {"Home", "08"}}},
        {"VT52 alternate keypad",
         0,
         1,
         0,
         "\033=",
         {{"F3", "1b 3f 77"},
          {"S-F1", "1b 52"},
          {"PPage", "1b 3f 75 1b 50 1b 42"},
          {"Right", "1b 43"}}},
    };
    for (const ModeCase& mode : modes) {
        SCOPED_TRACE(mode.name);
        RecordingHost host(mode.ansiMode, mode.operatingSystem, mode.editorSupport, mode.hostSends);
        ASSERT_TRUE(host.tmux().waitFor("READY")) << host.tmux().screen();
        for (const KeyCase& k : mode.keys) {
            SCOPED_TRACE(k.keys);
            EXPECT_EQ(host.press(k.keys, (std::string(k.hex).size() + 1) / 3), k.hex);
        }
    }
}

TEST(KeysEndToEnd, TheHostRedefinesAKey) {
    // Table 1 (ANSI numeric), key 59 (F1), the text in quotes before the final; "_" stands
    // for ESC.
    RecordingHost host(1, 1, 0, "\033[1;59\"ls_[0m\"p");
    ASSERT_TRUE(host.tmux().waitFor("READY")) << host.tmux().screen();
    EXPECT_EQ(host.press("F1", 6), "6c 73 1b 5b 30 6d");
    EXPECT_EQ(host.press("F2", 3), "1b 4f 51");
}

}  // namespace
}  // namespace orvex::e2e
