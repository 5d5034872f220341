// Printer sinks: a file that is appended to, a command that the bytes are piped to, what a
// sink that cannot be written reports, and the configuration of LPT1..LPT4.
#include "host/printer_sink.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "host/config.h"
#include "support/temp_drive.h"

namespace orvex::host {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool writeAll(PrinterSink& sink, const std::string& bytes) {
    for (char c : bytes)
        if (!sink.write(static_cast<uint8_t>(c))) return false;
    return true;
}

// Ticks on a clock that starts at 10 s, until `done` holds or two real seconds have passed.
template <class Done>
bool tickUntil(PrinterSink& sink, uint64_t& now, Done done) {
    for (int i = 0; i < 200 && !done(); ++i) {
        sink.tick(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

TEST(PrinterSpecs, ReadTheKindsAndRefuseMalformedOnes) {
    struct Case {
        std::string text;
        PrinterSpec::Kind kind;
        std::string target;  // or the error's text
    };
    using K = PrinterSpec::Kind;
    const Case cases[] = {
        {"none", K::none, ""},
        {"", K::none, ""},
        {"file:out/printer.txt", K::file, "/work/out/printer.txt"},
        {"file:/var/spool/../lp.txt", K::file, "/var/lp.txt"},
        {"file:~/lp.txt", K::file, "/home/me/lp.txt"},
        {"cmd:lpr -P desk", K::command, "lpr -P desk"},
        {"file:", K::none, "ORVEX_LPT2: 'file:' needs a path"},
        {"cmd: ", K::none, "ORVEX_LPT2: 'cmd:' needs a command"},
        {"png:prints", K::pictures, "/work/prints"},
        {"png:~/prints/", K::pictures, "/home/me/prints/"},
        {"png:", K::none, "ORVEX_LPT2: 'png:' needs a directory"},
        {"lpr", K::none,
         "ORVEX_LPT2: 'lpr' is not a printer (use file:PATH, png:DIR, cmd:COMMAND or none)"},
    };
    for (const Case& c : cases) {
        std::string error;
        auto printer = parsePrinterSpec(c.text, "ORVEX_LPT2", "/work", "/home/me", error);
        if (c.target.starts_with("ORVEX_")) {
            EXPECT_FALSE(printer) << c.text;
            EXPECT_NE(error.find(c.target), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(printer) << c.text << ": " << error;
        EXPECT_EQ(printer->kind, c.kind) << c.text;
        EXPECT_EQ(printer->target, c.target) << c.text;
    }
}

TEST(PrinterConfig, Lpt1PrintsIntoTheDataDirectoryAndTheCountFollowsThePorts) {
    struct Case {
        std::map<std::string, std::string> vars;
        int count;
    };
    const Case cases[] = {
        {{}, 1},
        {{{"ORVEX_LPT1", "none"}}, 0},
        {{{"ORVEX_LPT3", "cmd:lpr"}}, 3},
        {{{"ORVEX_LPT1", "none"}, {"ORVEX_LPT4", "cmd:lpr"}}, 3},  // all two bits hold
        {{{"ORVEX_LPT2", "cmd:lpr"}, {"ORVEX_PRINTERS", "0"}}, 0},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> vars = c.vars;
        vars["ORVEX"] = "/srv/orvex";
        EnvLookup env = [&](const std::string& name) -> std::optional<std::string> {
            auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
        std::string error;
        auto cfg = loadHostConfig(env, {}, false, "/work", error);
        ASSERT_TRUE(cfg) << error;
        EXPECT_EQ(cfg->machine.printers, c.count);
        if (!c.vars.contains("ORVEX_LPT1")) {
            EXPECT_EQ(cfg->printers[0],
                      (PrinterSpec{PrinterSpec::Kind::file, "/srv/orvex/printer.txt"}));
        }
    }
    std::string error;
    EnvLookup bad = [](const std::string& name) -> std::optional<std::string> {
        if (name == "ORVEX_LPT3") return "printer";
        return std::nullopt;
    };
    EXPECT_FALSE(loadHostConfig(bad, {}, false, "/work", error));
    EXPECT_NE(error.find("ORVEX_LPT3: 'printer'"), std::string::npos) << error;
}

TEST(FilePrinter, AppendsOpeningAtTheFirstByteAndAgainAfterAnIdleJob) {
    test::TempDrive dir("printer");
    const fs::path file = dir.path() / "printer.txt";
    std::ofstream(file, std::ios::binary) << "old\n";
    fs::path fresh = dir.path() / "fresh.txt";
    PrinterSink sink({PrinterSpec::Kind::file, file.string()}, 0);
    PrinterSink lazy({PrinterSpec::Kind::file, fresh.string()}, 1);
    EXPECT_TRUE(sink.ready());
    EXPECT_FALSE(fs::exists(fresh)) << "opened before the first byte";

    uint64_t now = 10'000'000;
    ASSERT_TRUE(writeAll(sink, "AB\r\n"));
    sink.tick(now);  // written out at once, the job still open
    EXPECT_EQ(readFile(file), "old\nAB\r\n");
    sink.tick(now += PrinterSink::jobIdleMicros);  // the job ends
    ASSERT_TRUE(writeAll(sink, std::string("\0\xff\f", 3)));
    sink.close();
    EXPECT_EQ(readFile(file), std::string("old\nAB\r\n\0\xff\f", 11));

    ASSERT_TRUE(lazy.write('x'));
    lazy.tick(now);
    EXPECT_EQ(readFile(fresh), "x");
    EXPECT_TRUE(sink.notices().empty());
}

TEST(FilePrinter, AnUnwritablePathIsNotReadyAndNoticedOnceUntilItIsRetried) {
    test::TempDrive dir("printer");
    const fs::path file = dir.path() / "missing" / "printer.txt";
    PrinterSink sink({PrinterSpec::Kind::file, file.string()}, 1);
    EXPECT_TRUE(sink.ready()) << "nothing is known before the first byte";
    EXPECT_FALSE(sink.write('a'));
    EXPECT_FALSE(sink.ready());
    EXPECT_FALSE(sink.write('b'));
    ASSERT_EQ(sink.notices().size(), 1u);
    EXPECT_EQ(sink.notices()[0], "LPT2: file " + file.string() + ": No such file or directory");

    uint64_t now = 10'000'000;
    sink.tick(now);
    sink.tick(now + PrinterSink::retryMicros - 1);
    EXPECT_FALSE(sink.ready());
    sink.tick(now + PrinterSink::retryMicros);
    EXPECT_TRUE(sink.ready()) << "tried again after a while";
    fs::create_directory(file.parent_path());
    EXPECT_TRUE(sink.write('c'));
    sink.close();
    EXPECT_EQ(readFile(file), "c");
    EXPECT_EQ(sink.notices().size(), 1u);
}

TEST(CommandPrinter, PipesTheJobToTheCommandAndEndsItWhenIdle) {
    test::TempDrive dir("printer");
    const fs::path out = dir.path() / "job.txt";
    const fs::path jobs = dir.path() / "jobs.txt";
    // Each job is one run of the command: it appends its input and a line of its own.
    const std::string command =
        "cat >> '" + out.string() + "'; echo run >> '" + jobs.string() + "'";
    PrinterSink sink({PrinterSpec::Kind::command, command}, 0);
    uint64_t now = 10'000'000;
    ASSERT_TRUE(writeAll(sink, "first\f"));
    sink.tick(now);
    EXPECT_TRUE(sink.ready());
    sink.tick(now += PrinterSink::jobIdleMicros);  // the input is closed: the command ends
    EXPECT_TRUE(tickUntil(sink, now, [&] { return readFile(jobs) == "run\n"; }));
    EXPECT_EQ(readFile(out), "first\f");

    ASSERT_TRUE(writeAll(sink, "second"));
    sink.close();  // at the end of the run the last job ends and its command finishes
    EXPECT_EQ(readFile(out), "first\fsecond");
    EXPECT_EQ(readFile(jobs), "run\nrun\n");
    EXPECT_TRUE(sink.notices().empty());
}

TEST(CommandPrinter, ACommandThatEndsAtOnceIsNotReadyAndSaysWhy) {
    PrinterSink sink({PrinterSpec::Kind::command, "echo no printer here >&2; exit 3"}, 2);
    uint64_t now = 10'000'000;
    sink.write('a');  // may still be taken by the pipe before the command has gone
    EXPECT_TRUE(tickUntil(sink, now, [&] { return !sink.ready(); }));
    EXPECT_FALSE(sink.write('b'));
    ASSERT_EQ(sink.notices().size(), 1u);
    const std::string& notice = sink.notices()[0];
    EXPECT_TRUE(notice.starts_with("LPT3: command 'echo no printer here >&2; exit 3': ")) << notice;
    EXPECT_NE(notice.find("exit status 3"), std::string::npos) << notice;
    EXPECT_NE(notice.find("no printer here"), std::string::npos) << notice;
    EXPECT_LE(waitpid(-1, nullptr, WNOHANG), 0) << "the command was left a zombie";
}

double secondsTaken(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A command that stops reading for a while (here until a file appears) makes the printer busy:
// bytes are refused, the program is held up once and briefly, and every byte accepted before
// reaches the same command when it reads again.
TEST(CommandPrinter, AStalledCommandIsBusyAndLosesNothingWhenItReadsAgain) {
    test::TempDrive dir("printer");
    const fs::path go = dir.path() / "go";
    const fs::path out = dir.path() / "job.txt";
    const fs::path runs = dir.path() / "runs.txt";
    PrinterSink sink({PrinterSpec::Kind::command,
                      "echo run >> '" + runs.string() + "'; while [ ! -e '" + go.string() +
                          "' ]; do sleep 0.02; done; cat > '" + out.string() + "'"},
                     0);
    uint64_t now = 10'000'000;
    std::string accepted;
    bool refused = false;
    const double firstRefusal = secondsTaken([&] {
        for (int i = 0; i < 1'000'000 && !refused; ++i) {
            const char c = static_cast<char>('a' + i % 26);
            if (sink.write(static_cast<uint8_t>(c)))
                accepted += c;
            else
                refused = true;
            if (i % 1000 == 0) sink.tick(now += 1000);
        }
    });
    ASSERT_TRUE(refused) << "a command that reads nothing takes everything";
    EXPECT_LT(firstRefusal, 1.5);
    EXPECT_FALSE(sink.ready());
    EXPECT_LT(secondsTaken([&] { EXPECT_FALSE(sink.write('!')); }), 0.1)
        << "a known busy printer does not hold the program up again";

    std::ofstream(go).put('\n');
    EXPECT_TRUE(tickUntil(sink, now, [&] { return sink.ready(); }));
    ASSERT_TRUE(writeAll(sink, "tail"));
    sink.close();
    const std::string printed = readFile(out);
    EXPECT_EQ(printed.size(), accepted.size() + 4);
    EXPECT_TRUE(printed == accepted + "tail") << "bytes lost or out of order";
    EXPECT_EQ(readFile(runs), "run\n") << "the same command printed it all";
    ASSERT_EQ(sink.notices().size(), 1u);
    EXPECT_NE(sink.notices()[0].find("busy"), std::string::npos) << sink.notices()[0];
}

// A command that writes back what it reads cannot fill its own output and stall while the
// printer waits for it to read.
TEST(CommandPrinter, ACommandThatEchoesItsInputKeepsReading) {
    test::TempDrive dir("printer");
    const fs::path out = dir.path() / "job.txt";
    PrinterSink sink({PrinterSpec::Kind::command, "tee '" + out.string() + "'"}, 0);
    const std::string job(300'000, 'e');
    EXPECT_TRUE(writeAll(sink, job));  // no tick in between: nothing else reads its output
    sink.close();
    EXPECT_EQ(readFile(out).size(), job.size());
    EXPECT_TRUE(sink.notices().empty()) << sink.notices()[0];
}

}  // namespace
}  // namespace orvex::host

namespace orvex::host {
namespace {

TEST(CommandPrinter, AHangingCommandAndWhatItStartedEndAtTheEndOfTheRun) {
    // The command ignores its input and hangs, and so does the process it started.
    test::TempDrive dir("printer");
    const fs::path pids = dir.path() / "pids.txt";
    const std::string command =
        "trap '' HUP; sleep 300 & echo $$ $! > '" + pids.string() + "'; wait; sleep 300";
    PrinterSink sink({PrinterSpec::Kind::command, command}, 0);
    ASSERT_TRUE(writeAll(sink, "job"));
    uint64_t now = 10'000'000;
    ASSERT_TRUE(tickUntil(sink, now, [&] { return !readFile(pids).empty(); }));
    sink.close();
    std::istringstream ids(readFile(pids));
    pid_t shell = 0, started = 0;
    ids >> shell >> started;
    ASSERT_GT(shell, 0);
    ASSERT_GT(started, 0);
    // The shell was ORVEX's child and has been reaped; what it started has gone with it.
    EXPECT_EQ(waitpid(shell, nullptr, WNOHANG), -1);
    // Gone, or a zombie left for whoever inherited it.
    auto ended = [](pid_t pid) {
        std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t paren = stat.rfind(')');
        return stat.empty() || (paren != std::string::npos && stat.substr(paren + 2, 1) == "Z");
    };
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = ended(started);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
    ASSERT_EQ(sink.notices().size(), 1u);
    EXPECT_NE(sink.notices()[0].find("did not finish within 1 s"), std::string::npos)
        << sink.notices()[0];
}

}  // namespace
}  // namespace orvex::host
