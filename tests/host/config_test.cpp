/*
 * Checks how loadHostConfig turns environment variables, arguments and the kind of standard
 * terminal into a host configuration. Each of these tests fills an Env, whose map takes the place
 * of the process environment, and calls load, which adds a fixed working directory. An accepted
 * setup comes back as a filled optional whose fields are compared; a refused one comes back empty,
 * with the reason in the error string. The last test calls dosPathOf directly, the host-to-DOS
 * path conversion.
 */
#include "host/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace orvex::host {
namespace {

struct Env {
    std::map<std::string, std::string> vars;
    EnvLookup lookup() const {
        // The function holds a pointer to this Env, so the Env must outlive it. A name missing
        // from the map gives nullopt while a variable set to "" gives an empty string, which lets
        // the tests tell unset from empty.
        return [this](const std::string& name) -> std::optional<std::string> {
            auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
    }
};

// With tty true by default, a test that names no frontend gets the terminal one. The fixed working
// directory is what currentDirectory is later compared with.
std::optional<HostConfig> load(const Env& env, std::string& error, bool tty = true,
                               std::vector<std::string> args = {}) {
    return loadHostConfig(env.lookup(), args, tty, "/home/me/work", error);
}

TEST(HostConfig, DefaultsGiveAShellOnCom1AndAVgaColourPc) {
    Env env{{{"HOME", "/home/me"}, {"SHELL", "/bin/bash"}, {"PATH", "/usr/bin:/bin"}}};
    std::string error;
    auto cfg = load(env, error);
    ASSERT_TRUE(cfg) << error;
    // Index 0 is COM1, so ORVEX_COM2 appears at index 1 in a later test.
    EXPECT_EQ(cfg->lineSpecs[0], "pty");
    for (int i = 1; i < 6; ++i) EXPECT_EQ(cfg->lineSpecs[static_cast<std::size_t>(i)], "none");
    EXPECT_EQ(cfg->frontend, FrontendKind::terminal);
    EXPECT_EQ(cfg->machine.adapter, pc::VideoAdapter::vga);
    EXPECT_EQ(cfg->machine.startVideoMode, 3);
    EXPECT_EQ(cfg->dataDirectory, "/home/me/.local/share/orvex");
    // The current directory carries neither a drive letter nor a leading backslash.
    EXPECT_EQ(cfg->machine.currentDirectory, "home\\me\\work");
    const std::vector<std::string> expected{"COMSPEC=C:\\bin\\bash", "PATH=C:\\usr\\bin;C:\\bin",
                                            "ORVEX=C:\\home\\me\\.local\\share\\orvex"};
    EXPECT_EQ(cfg->machine.environment, expected);
}

TEST(HostConfig, CommandLineBecomesTheDosCommandTailUnchanged) {
    Env env{{{"HOME", "/h"}}};
    std::string error;
    auto cfg = load(env, error, true, {"/a", "-T", "/d12"});
    ASSERT_TRUE(cfg) << error;
    // The tail begins with a space, as DOS hands it over. Arguments starting with a slash are
    // switches here and must not be converted like paths.
    EXPECT_EQ(cfg->machine.commandTail, " /a -T /d12");
}

TEST(HostConfig, SettingsAreReadAndMonochromeCardsStartInMode7) {
    // "Hercules" with a capital shows that adapter names ignore case, and "fd" that the model byte
    // is read as hexadecimal without a prefix.
    Env env{{{"HOME", "/h"},
             {"ORVEX_VIDEO", "Hercules"},
             {"ORVEX_DOS", "3.30"},
             {"ORVEX_MODEL", "fd"},
             {"ORVEX_COM2", "tcp:127.0.0.1:23"},
             {"ORVEX", "/srv/orvex"},
             {"ORVEX_FRONTEND", "headless"}}};
    std::string error;
    auto cfg = load(env, error);
    ASSERT_TRUE(cfg) << error;
    EXPECT_EQ(cfg->machine.adapter, pc::VideoAdapter::hercules);
    EXPECT_EQ(cfg->machine.startVideoMode, 7);
    EXPECT_EQ(cfg->machine.dosMajor, 3);
    // The digits after the point are one number, so 3.30 gives minor version 30, not 3.
    EXPECT_EQ(cfg->machine.dosMinor, 30);
    EXPECT_EQ(cfg->machine.modelByte, 0xFD);
    EXPECT_EQ(cfg->lineSpecs[1], "tcp:127.0.0.1:23");
    // An explicit ORVEX takes precedence over the directory under HOME.
    EXPECT_EQ(cfg->dataDirectory, "/srv/orvex");
    EXPECT_EQ(cfg->frontend, FrontendKind::headless);
}

TEST(HostConfig, MalformedSettingsAreRefusedWithTheirName) {
    // Both unreadable text and numbers out of range are covered: 1FF is valid hexadecimal, but 511
    // does not fit in a byte. None of the cases sets HOME, and the message must still be about the
    // setting at fault.
    const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
        {{{"ORVEX_VIDEO", "svga"}}, "ORVEX_VIDEO: unknown adapter 'svga'"},
        {{{"ORVEX_VIDEO_MODE", "x"}}, "ORVEX_VIDEO_MODE: 'x'"},
        {{{"ORVEX_DOS", "six"}}, "ORVEX_DOS: 'six'"},
        {{{"ORVEX_MODEL", "1FF"}}, "ORVEX_MODEL: '1FF'"},
        {{{"ORVEX_PRINTERS", "5"}}, "ORVEX_PRINTERS: '5'"},
        {{{"ORVEX_SERIAL_PORTS", "8"}}, "ORVEX_SERIAL_PORTS: '8'"},
        {{{"ORVEX_FRONTEND", "sdl"}},
         "ORVEX_FRONTEND: unknown frontend 'sdl' (use terminal, headless or window)"},
        {{{"ORVEX_SIXEL", "yes"}}, "ORVEX_SIXEL: 'yes' is neither on nor off"},
        {{{"ORVEX_HOST_PROGRAMMING", "maybe"}}, "ORVEX_HOST_PROGRAMMING: 'maybe'"},
    };
    for (const auto& [vars, message] : cases) {
        Env env{vars};
        std::string error;
        EXPECT_FALSE(load(env, error));
        // A substring search, so the loader may put more text around the expected part.
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
}

TEST(HostConfig, SixelIsForcedOnOrOffOrLeftToTheTerminal) {
    // Three outcomes: true, false, or nullopt when the choice is left to the terminal. An empty
    // value counts as unset, and case is ignored.
    const std::pair<const char*, std::optional<bool>> cases[] = {
        {nullptr, std::nullopt}, {"", std::nullopt}, {"on", true}, {"OFF", false}, {"On", true}};
    for (const auto& [value, sixel] : cases) {
        Env env{{{"HOME", "/h"}}};
        // Assigning a null pointer to a std::string is undefined, so the unset case must skip this
        // line.
        if (value != nullptr) env.vars["ORVEX_SIXEL"] = value;
        std::string error;
        auto cfg = load(env, error);
        ASSERT_TRUE(cfg) << error;
        EXPECT_EQ(cfg->sixel, sixel) << (value ? value : "unset");
    }
}

TEST(HostConfig, RefusedHostProgrammingReachesTheProgramsEnvironment) {
    const struct {
        const char* value;  // nullptr: not set
        bool refused;
    } cases[] = {{nullptr, false}, {"on", false}, {"off", true}, {"OFF", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "not set");
        Env env{{{"HOME", "/h"}}};
        if (c.value) env.vars["ORVEX_HOST_PROGRAMMING"] = c.value;
        std::string error;
        auto cfg = load(env, error);
        ASSERT_TRUE(cfg) << error;
        const auto& e = cfg->machine.environment;
        // Counting catches a duplicate as well as a missing entry. The value is passed on in
        // capitals even when it was given as "off".
        EXPECT_EQ(std::count(e.begin(), e.end(), "ORVEX_HOST_PROGRAMMING=OFF"), c.refused ? 1 : 0);
    }
}

// The program takes at most 62 characters of its data directory, and on drive C: a host name
// holding a backslash would read as two names: such a directory gets a drive of its own.
TEST(HostConfig, ADataDirectoryThatDoesNotFitOnDriveCGetsADriveOfItsOwn) {
    // As a DOS name this would take 11 + 60 = 71 characters, well past the limit.
    const std::string deep = "/home/me/" + std::string(60, 'd');
    const std::string fits = "/home/me/" + std::string(51, 'f');  // C:\home\me\ + 51 = 62
    const struct {
        std::string directory;
        std::string dosName;
        bool ownDrive;
    } cases[] = {
        {fits, "C:\\home\\me\\" + std::string(51, 'f'), false},
        {fits + "f", "D:\\", true},
        {deep, "D:\\", true},
        {"/srv/back\\slash", "D:\\", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directory);
        Env env{{{"HOME", "/h"}, {"ORVEX", c.directory}}};
        std::string error;
        auto cfg = load(env, error);
        ASSERT_TRUE(cfg) << error;
        const auto& e = cfg->machine.environment;
        EXPECT_EQ(std::count(e.begin(), e.end(), "ORVEX=" + c.dosName), 1);
        const auto& drives = cfg->machine.drives;
        // ASSERT rather than EXPECT: it leaves the test on a wrong size, before the indexing below
        // could read past the end.
        ASSERT_EQ(drives.size(), c.ownDrive ? 2u : 1u);
        EXPECT_EQ(drives[0], (std::pair<char, std::string>{'C', "/"}));
        if (c.ownDrive) {
            EXPECT_EQ(drives[1], (std::pair<char, std::string>{'D', c.directory}));
        }
    }
}

TEST(HostConfig, TerminalFrontendNeedsATerminal) {
    Env env{{{"HOME", "/h"}}};
    std::string error;
    auto cfg = load(env, error, false);
    ASSERT_TRUE(cfg);
    // Without a terminal the default falls back to headless, since this Env names no display
    // either.
    EXPECT_EQ(cfg->frontend, FrontendKind::headless);
    // Asked for by name, the terminal frontend is an error instead of a reason to fall back.
    env.vars["ORVEX_FRONTEND"] = "terminal";
    EXPECT_FALSE(load(env, error, false));
    EXPECT_NE(error.find("not a terminal"), std::string::npos);
}

// Started from a desktop's launcher (no terminal, a display), the PC opens a window; a
// script's run stays headless, and a terminal keeps the terminal frontend.
TEST(HostConfig, TheDefaultFrontendFollowsTheTerminalAndTheDisplay) {
    // The cases show the order of precedence: ORVEX_FRONTEND wins over the terminal and the
    // display, a terminal wins over a display, and a script keeps a run with a display headless.
    // An empty DISPLAY counts as none.
    const struct {
        std::map<std::string, std::string> vars;
        bool tty;
        FrontendKind expected;
    } cases[] = {
        {{}, false, FrontendKind::headless},
        {{{"DISPLAY", ":0"}}, false, FrontendKind::window},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, false, FrontendKind::window},
        {{{"DISPLAY", ""}}, false, FrontendKind::headless},
        {{{"DISPLAY", ":0"}}, true, FrontendKind::terminal},
        {{{"DISPLAY", ":0"}, {"ORVEX_SCRIPT", "run.orx"}}, false, FrontendKind::headless},
        {{{"DISPLAY", ":0"}, {"ORVEX_FRONTEND", "headless"}}, false, FrontendKind::headless},
        {{{"ORVEX_FRONTEND", "Window"}}, false, FrontendKind::window},
        {{{"ORVEX_FRONTEND", "window"}}, true, FrontendKind::window},
    };
    for (const auto& c : cases) {
        Env env{c.vars};
        // Added to each case alike, so that only the listed variables and the tty flag differ
        // between them.
        env.vars["HOME"] = "/h";
        std::string error;
        auto cfg = load(env, error, c.tty);
        ASSERT_TRUE(cfg) << error;
        EXPECT_EQ(cfg->frontend, c.expected) << c.vars.size() << (c.tty ? " on a terminal" : "");
    }
}

// A trailing slash is dropped except at the root, where the backslash must stay. Dot parts are
// resolved before the conversion: in /a/./b/../c the "." vanishes and ".." cancels b, leaving
// C:\a\c.
TEST(HostConfig, DosPathsOfHostPaths) {
    EXPECT_EQ(dosPathOf("/"), "C:\\");
    EXPECT_EQ(dosPathOf("/home/me/"), "C:\\home\\me");
    EXPECT_EQ(dosPathOf("/a/./b/../c"), "C:\\a\\c");
}

}  // namespace
}  // namespace orvex::host
