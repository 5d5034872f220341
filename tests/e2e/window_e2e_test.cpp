// The window frontend as a user sees it: the real binary on a virtual X display (Xvfb), keys
// typed with xdotool, the window's picture taken with ImageMagick's import and compared with
// the picture the program writes of the same moment (ALT-F12).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tmux_session.h"
#include "host/png_decode.h"
#include "support/temp_drive.h"

namespace orvex::e2e {
namespace {

using namespace std::chrono_literals;

bool onPath(const std::string& program) {
    int status = -1;
    runCommand("command -v " + program + " >/dev/null 2>&1", &status);
    return status == 0;
}

// A child process started with /bin/sh -c, ended (by its pid) when the test is done.
struct Child {
    pid_t pid = -1;
    int status = -1;
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }
    // Waits for the end for up to timeout; false when it did not end.
    bool wait(std::chrono::milliseconds timeout) {
        if (pid < 0) return true;
        for (auto end = std::chrono::steady_clock::now() + timeout;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms)) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return true;
            }
        }
        return false;
    }
    void stop() {
        if (pid < 0) return;
        kill(pid, SIGTERM);
        if (!wait(3000ms)) {
            kill(pid, SIGKILL);
            wait(3000ms);
        }
    }
};

// The X server, on the first free display: Xvfb writes its number on the descriptor given.
bool startXvfb(Child& x, std::string& display, std::string& why) {
    int fds[2];
    if (pipe(fds) != 0) {
        why = "no pipe";
        return false;
    }
    x.pid = fork();
    if (x.pid == 0) {
        close(fds[0]);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, 1);
        dup2(devNull, 2);
        const std::string fd = std::to_string(fds[1]);
        // Large enough for the VGA's text screen at scale 1 (2560 x 2000).
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "2880x2400x24",
               "-nolisten", "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
        why = "Xvfb did not start";
        x.wait(2000ms);
        return false;
    }
    display = ":" + number;
    return true;
}

struct Shot {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

std::optional<Shot> readRgbPng(const std::filesystem::path& path, std::string& error) {
    auto png = test::readPng(path.string(), error);
    if (!png) return std::nullopt;
    if (png->channels != 3) {
        error = path.string() + ": not RGB";
        return std::nullopt;
    }
    return Shot{png->width, png->height, png->pixels};
}

std::vector<std::filesystem::path> pictures(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().filename().string().rfind("orvex-", 0) == 0) out.push_back(e.path());
    return out;
}

// A run without the window maps neither the window module nor SDL2 and what it pulls in: the
// line's command reads the program's mappings once the program is running.
TEST(WindowModule, AHeadlessRunMapsNoSdl) {
    test::TempDrive dir{"window-module"};
    std::ofstream(dir.path() / "run.orx") << "expect \"VT Emulator Running\" 30\n"
                                             "expect \"maps read\" 30\nquit\n";
    int status = -1;
    const std::string out = runCommand(
        "cd " + shellQuote(dir.path().string()) +
            " && env ORVEX=" + shellQuote((dir.path() / "data").string()) +
            " ORVEX_FRONTEND=headless ORVEX_SCRIPT=run.orx"
            " ORVEX_COM1='pty:cat /proc/$PPID/maps > maps.txt && echo maps read && sleep 60' " +
            ORVEX_BINARY + " </dev/null 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
    const std::string maps = readFile(dir.path() / "maps.txt");
    ASSERT_NE(maps.find("libstdc++"), std::string::npos) << maps;
    for (const char* library : {"orvex-window.so", "libSDL2", "libX11", "libpulse", "libasound"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped:\n" << maps;
}

// A program copied without its module says where it looked for the window and why it found
// none, and ends without opening anything.
TEST(WindowModule, AMissingModuleIsNamedWithEachPathTried) {
    test::TempDrive dir{"window-module"};
    const auto bin = dir.path() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(ORVEX_BINARY, bin / "orvex");
    std::filesystem::permissions(bin / "orvex", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    int status = -1;
    const std::string out =
        runCommand("env ORVEX=" + shellQuote((dir.path() / "data").string()) +
                       " ORVEX_FRONTEND=window ORVEX_COM1=none " +
                       shellQuote((bin / "orvex").string()) + " </dev/null 2>&1",
                   &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("ORVEX_FRONTEND=window: cannot load the window module ("), std::string::npos)
        << out;
    for (const auto& tried : {bin / "orvex-window.so", dir.path() / "lib/orvex/orvex-window.so"})
        EXPECT_NE(out.find(tried.string() + ": cannot open shared object file"), std::string::npos)
            << tried << "\n"
            << out;
}

// A virtual X display, and the program's window on it with COM1 a pseudo-terminal whose
// command records what it receives.
class WindowEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import"})
            if (!onPath(tool))
                GTEST_SKIP() << tool
                             << " is not installed (tools/install-deps.sh --test installs it): "
                             << "the window frontend is not checked";
        std::string display, why;
        if (!startXvfb(x_, display, why))
            GTEST_SKIP() << why << ": the window frontend is not checked";
        env_ = "DISPLAY=" + display + " ";
        // A first run makes the data files, so that the window's run starts with the
        // start-up box.
        std::ofstream(dir_.path() / "first.orx") << "expect \"VT Emulator Running\" 30\nquit\n";
        int status = -1;
        const std::string first =
            runCommand("cd " + shellQuote(dir_.path().string()) +
                           " && env ORVEX=" + shellQuote(data_.string()) +
                           " ORVEX_FRONTEND=headless ORVEX_SCRIPT=first.orx ORVEX_COM1=none " +
                           ORVEX_BINARY + " </dev/null 2>&1",
                       &status);
        ASSERT_EQ(status, 0) << first;
        orvex_.pid = fork();
        if (orvex_.pid == 0) {
            const std::string command =
                "cd " + shellQuote(dir_.path().string()) + " && exec env " + env_ +
                "SDL_AUDIODRIVER=dummy LSAN_OPTIONS=suppressions=" ORVEX_TESTS_DIR
                "/e2e/lsan.supp ORVEX=" +
                shellQuote(data_.string()) + " ORVEX_FRONTEND=window ORVEX_COM1=" +
                shellQuote("pty:stty raw -echo; exec cat > " + shellQuote(recorded_.string())) +
                " " + ORVEX_BINARY + " </dev/null >out.txt 2>err.txt";
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const std::string window =
            runCommand(env_ + "timeout 20 xdotool search --sync --name '^ORVEX' | head -1");
        ASSERT_FALSE(window.empty()) << readFile(dir_.path() / "err.txt");
        id_ = window.substr(0, window.find('\n'));
        runCommand(env_ + "timeout 10 xdotool windowfocus --sync " + id_);
        std::this_thread::sleep_for(1500ms);
    }
    // The run ended by itself, with status 0 and its farewell on stderr.
    void expectFarewell(const char* how) {
        ASSERT_TRUE(orvex_.wait(10000ms)) << how << " did not end the run";
        EXPECT_TRUE(WIFEXITED(orvex_.status) && WEXITSTATUS(orvex_.status) == 0) << how;
        const std::string err = readFile(dir_.path() / "err.txt");
        EXPECT_NE(err.find("ORVEX Terminated..."), std::string::npos) << how << ": " << err;
    }

    Child x_;  // declared first: ended last
    test::TempDrive dir_{"window-e2e"};
    std::filesystem::path data_ = dir_.path() / "data";
    std::filesystem::path recorded_ = dir_.path() / "line.txt";
    std::string env_;
    Child orvex_;
    std::string id_;
};

TEST_F(WindowEndToEnd, TheWindowShowsThePicturesPixelsAndTypesOnTheLine) {
    // The picture and the window's pixels, taken one after the other: the clock on the
    // status line and the cursor's blink may change between the two, so a few pairs are taken.
    bool same = false;
    std::string last;
    for (int attempt = 0; attempt < 12 && !same; ++attempt) {
        for (const auto& p : pictures(data_)) std::filesystem::remove(p);
        runCommand(env_ + "xdotool key alt+F12");
        const auto shot = dir_.path() / "shot.png";
        runCommand(env_ + "import -window " + id_ + " PNG24:" + shellQuote(shot.string()));
        for (int i = 0; i < 50 && pictures(data_).empty(); ++i) std::this_thread::sleep_for(20ms);
        const auto written = pictures(data_);
        if (written.empty()) {
            last = "no picture was written";
            continue;
        }
        std::string error;
        auto picture = readRgbPng(written.front(), error);
        auto screen = readRgbPng(shot, error);
        if (!picture || !screen) {
            last = error;
            continue;
        }
        // VGA text at the monitor's aspect: 640 x 400 dots taken 4 across and 5 down.
        EXPECT_EQ(picture->width, 2560);
        EXPECT_EQ(picture->height, 2000);
        same = screen->width == picture->width && screen->height == picture->height &&
               screen->rgb == picture->rgb;
        last = "the window (" + std::to_string(screen->width) + "x" +
               std::to_string(screen->height) + ") differs from the picture";
    }
    EXPECT_TRUE(same) << last;

    // The main keyboard's + types '+'; the keypad's + is another key, which the emulator's
    // numeric keypad sends as CR.
    runCommand(env_ + "xdotool type --delay 40 'hello 1+2'");
    runCommand(env_ + "xdotool key KP_Add Return");
    const std::string expected = "hello 1+2\r\r";
    for (int i = 0; i < 100 && readFile(recorded_).size() < expected.size(); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(readFile(recorded_), expected);

    runCommand(env_ + "xdotool key ctrl+F8");
    expectFarewell("CTRL-F8");
    EXPECT_EQ(readFile(data_ / "window.cfg"), "size 2560 2000\n");
}

// The window is the module's: the running program has it and SDL2 mapped.
TEST_F(WindowEndToEnd, TheWindowIsLoadedFromItsModule) {
    const std::string maps = readFile("/proc/" + std::to_string(orvex_.pid) + "/maps");
    EXPECT_NE(maps.find("/orvex-window.so"), std::string::npos) << maps;
    EXPECT_NE(maps.find("/libSDL2"), std::string::npos) << maps;
}

TEST_F(WindowEndToEnd, ClosingTheWindowEndsTheRun) {
    int status = -1;
    const std::string out = runCommand(env_ + ORVEX_CLOSE_WINDOW + " " + id_ + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    expectFarewell("closing the window");
}

}  // namespace
}  // namespace orvex::e2e
