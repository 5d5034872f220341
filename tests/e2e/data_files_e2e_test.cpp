// The real binary against a data directory in poor shape: each start that cannot go on
// keeps its message on the screen, names the file and the reason when it ends and exits with
// the status of its failure; a directory of any length works.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "e2e/tmux_session.h"

namespace orvex::e2e {
namespace {

struct Outcome {
    int status = -1;
    std::string output;  // standard output and error
};

// A headless start with no line; a script, when given, runs first (so a start that gets to
// the main loop ends by its quit). It is stopped after 20 s should it ever hang.
Outcome start(const TempDir& dir, const std::filesystem::path& data,
              const std::string& script = "") {
    std::string scriptSetting;
    if (!script.empty()) {
        std::ofstream(dir.path() / "run.orx") << script;
        scriptSetting = " ORVEX_SCRIPT=run.orx";
    }
    Outcome run;
    run.output = runCommand("cd " + shellQuote(dir.path().string()) +
                                " && env ORVEX=" + shellQuote(data.string()) +
                                " ORVEX_FRONTEND=headless ORVEX_COM1=none" + scriptSetting +
                                " timeout 20 " + ORVEX_BINARY + " </dev/null 2>&1",
                            &run.status);
    return run;
}

bool has(const Outcome& run, const std::string& text) {
    return run.output.find(text) != std::string::npos;
}

constexpr int settingsUnusable = 6;

TEST(DataFilesEndToEnd, AParamsFileThatCannotBeUsedIsNamedWithItsReason) {
    const struct {
        const char* name;
        void (*prepare)(const std::filesystem::path& data);
        const char* onScreen;
        const char* reason;
    } cases[] = {
        {"a FIFO does not hold the start up",
         [](const std::filesystem::path& data) { ::mkfifo((data / "params.dat").c_str(), 0600); },
         "Error While Opening USER MEMORY File", "a FIFO, not a regular file"},
        {"an empty file left by an old version",
         [](const std::filesystem::path& data) { std::ofstream(data / "params.dat"); },
         "USER MEMORY File Access Error", "holds 0 bytes, not the 244 of a whole file"},
        {"a link into a directory that is not there",
         [](const std::filesystem::path& data) {
             std::filesystem::create_symlink(data / "gone" / "params.dat", data / "params.dat");
         },
         "Disk Directory Full", "(a link to "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto data = dir.path() / "data";
        std::filesystem::create_directories(data);
        c.prepare(data);
        const Outcome run = start(dir, data);
        EXPECT_EQ(run.status, settingsUnusable) << run.output;
        EXPECT_TRUE(has(run, c.onScreen)) << run.output;
        EXPECT_TRUE(has(run, "orvex: ")) << run.output;
        EXPECT_TRUE(has(run, (data / "params.dat").string())) << run.output;
        EXPECT_TRUE(has(run, c.reason)) << run.output;
    }
}

TEST(DataFilesEndToEnd, AnEmptyParamsFileMovedAwayGivesAFreshStart) {
    TempDir dir;
    const auto data = dir.path() / "data";
    std::filesystem::create_directories(data);
    std::ofstream(data / "params.dat");
    ASSERT_EQ(start(dir, data).status, settingsUnusable);
    std::filesystem::rename(data / "params.dat", data / "params.old");
    const Outcome again = start(dir, data, "expect \"VT Emulator Running\"\nquit\n");
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(std::filesystem::file_size(data / "params.dat"), 244u);
}

TEST(DataFilesEndToEnd, ADeepDataDirectoryHoldsTheSettings) {
    TempDir dir;
    auto data = dir.path();
    for (int i = 0; i < 8; ++i) data /= "a-rather-long-folder-name-" + std::to_string(i);
    ASSERT_GT(data.string().size(), 200u);
    const Outcome run = start(dir, data, "expect \"VT Emulator Running\"\nquit\n");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(std::filesystem::file_size(data / "params.dat"), 244u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "params.dat"))
        << "not in the current directory";
}

}  // namespace
}  // namespace orvex::e2e
