// orvex: the terminal program on its virtual PC, connected to the real world.
//
// The command line is the program's own DOS command tail; the host side is configured by
// environment variables (src/host/config.h, README).
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "core/program.h"
#include "core/startup.h"
#include "core/user_memory.h"
#include "host/config.h"
#include "host/cp437.h"
#include "host/data_files.h"
#include "host/frontends.h"
#include "host/help_file.h"
#include "host/line_spec.h"
#include "host/printer_sink.h"
#include "host/real_host.h"
#include "host/terminal_type.h"
#include "host/usage.h"
#include "pc/machine.h"

namespace {

using namespace orvex;

std::optional<std::string> envLookup(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

// The text the program left on its screen (its farewell, or the message of an early exit),
// from the first to the last row that holds anything.
std::vector<std::string> lastWords(pc::Machine& machine) {
    host::VideoView v = machine.videoView();
    std::vector<std::string> rows;
    if (v.kind != host::VideoView::Kind::text || !v.cells) return rows;
    for (int r = 0; r < v.rows; ++r) {
        std::vector<uint8_t> codes;
        for (int c = 0; c < v.columns; ++c) {
            uint8_t ch = v.cells[(r * v.columns + c) * 2];
            codes.push_back(ch == 0 ? ' ' : ch);
        }
        while (!codes.empty() && codes.back() == ' ') codes.pop_back();
        rows.push_back(host::cp437ToUtf8(codes.data(), codes.size()));
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    while (!rows.empty() && rows.front().empty()) rows.erase(rows.begin());
    return rows;
}

// The program's exit keys (CTRL-F8 and ALT-C): a script's quit presses the first.
constexpr uint16_t exitKey = 0x6500;
constexpr uint16_t altC = 0x2E00;

// What the machine is told of the program it runs: its file as DOS shows it, and how fast a
// line without a wire speed may hand it received bytes. The program takes a byte from its
// interrupt to the screen in far fewer than 32 port accesses, and it asks the peer to stop
// while its 2048-byte receive ring still has 511 bytes free, so bursts of 128 never fill it.
void describeProgram(pc::MachineConfig& machine) {
    machine.programPath = "C:\\ORVEX.EXE";
    machine.programName = "ORVEX";
    machine.intake = {.spacing = 32, .burst = 128};
    machine.exitKeys = {exitKey, altC};
    // A diagnostic: every service and character takes the long way round.
    const std::optional<std::string> slow = envLookup("ORVEX_SLOW_PATHS");
    machine.fastPaths = !slow || slow->empty() || *slow == "0";
}

int fail(const std::string& message) {
    std::fprintf(stderr, "orvex: %s\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (auto answer = host::linuxOptionAnswer(args)) {
        std::fputs(answer->c_str(), stdout);
        return 0;
    }
    bool terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) cwd = "/";

    // Everything that cannot work is refused here, before the screen is taken over.
    std::string error;
    auto config = host::loadHostConfig(envLookup, args, terminal, cwd, error);
    if (!config) return fail(error);
    describeProgram(config->machine);

    std::array<host::LineSpec, 6> chosenLines;
    for (int i = 0; i < 6; ++i) {
        auto lineSpec =
            host::parseLineSpec(config->lineSpecs[static_cast<std::size_t>(i)], error, i);
        if (!lineSpec) return fail(error);
        chosenLines[static_cast<std::size_t>(i)] = *lineSpec;
    }

    std::filesystem::create_directories(config->dataDirectory, ec);
    if (ec || !std::filesystem::is_directory(config->dataDirectory))
        return fail("cannot use the data directory " + config->dataDirectory.string() + ": " +
                    (ec ? ec.message() : "not a directory"));

    // The help text goes into a data directory that has none; one already there is the
    // user's and stays as it is.
    std::string helpNotice;
    {
        std::error_code selfError;
        std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", selfError);
        if (selfError) self = std::filesystem::absolute(argv[0], selfError);
        const auto shipped = host::shippedHelpFile(self);
        std::string helpError;
        switch (host::installHelpFile(config->dataDirectory, shipped, helpError)) {
            case host::HelpInstall::failed:
                helpNotice = "help.dat not installed: " + helpError;
                break;
            case host::HelpInstall::notShipped:
                helpNotice = "help.dat: none in " + config->dataDirectory.string() +
                             " and none beside " + self.string() + " to copy there";
                break;
            case host::HelpInstall::installed:
            case host::HelpInstall::kept:
                break;
        }
        // The adapters that put C-Kermit and lrzsz behind KERMIT.COM and DSZ.COM; a user's
        // own program of either name stays.
        for (const char* adapter : {"kermit.com", "dsz.com"}) {
            std::string adapterError;
            if (host::installShippedFile(config->dataDirectory, host::shippedFile(self, adapter),
                                         adapter, 0755,
                                         adapterError) == host::HelpInstall::failed) {
                if (!helpNotice.empty()) helpNotice += "; ";
                helpNotice += std::string(adapter) + " not installed: " + adapterError;
            }
        }
    }

    auto frontend = host::makeFrontend(*config, exitKey, error);
    if (!frontend) return fail(error);

    // A pty line's command is told the terminal that matches "Auto Wrap" as it starts: the
    // program's settings are read at that moment (while no program runs, as set off).
    const Program* running = nullptr;
    auto terminalType = [&running] {
        const bool autoWrap = running != nullptr && running->um.autoWrap == OnOff::on;
        return host::lineTerminalType(autoWrap, envLookup);
    };

    // Lines that cannot be opened do not end the session: they are named on the screen.
    std::array<std::unique_ptr<host::OpenedLine>, 6> lines;
    for (std::size_t i = 0; i < 6; ++i) {
        std::string lineError;
        lines[i] = host::openLine(chosenLines[i], static_cast<int>(i), lineError,
                                  {.dataDirectory = config->dataDirectory});
        lines[i]->setTerminalType(terminalType);
    }

    // Printer sinks open at their first byte: one that cannot work is reported when used.
    std::array<std::unique_ptr<host::PrinterSink>, 4> printers;
    for (std::size_t i = 0; i < 4; ++i)
        if (config->printers[i].kind != host::PrinterSpec::Kind::none)
            printers[i] =
                std::make_unique<host::PrinterSink>(config->printers[i], static_cast<int>(i));

    host::installSignalHandlers(host::emergencyRestoreHook());
    host::RealHost realHost(std::move(lines), std::move(frontend), std::move(printers));
    int code = 0;
    std::string crash;
    std::vector<std::string> words;
    bool stopped = false;
    std::vector<std::string> fileFailures;
    {
        pc::Machine machine(config->machine, realHost);
        Program program(machine);
        running = &program;
        try {
            code = machine.run([&] { program.entry(); });
        } catch (const host::RunStopped&) {
            code = 0;
        } catch (const std::exception& e) {
            crash = e.what();
            code = 70;
        }
        // A program the machine had to stop left no farewell: its screen is not shown again.
        if (machine.stoppedByMachine())
            stopped = true;
        else
            words = lastWords(machine);
        fileFailures = machine.fileFailures();
        running = nullptr;
    }
    realHost.frontend().restore();
    realHost.closeLines();
    realHost.closePrinters();

    // A window's run has no screen behind it to leave the words on: they go with its
    // messages, where a desktop's launcher keeps them.
    std::FILE* wordsTo = config->frontend == host::FrontendKind::window ? stderr : stdout;
    for (const auto& w : words) std::fprintf(wordsTo, "%s\n", w.c_str());
    std::fflush(wordsTo);
    for (const auto& n : realHost.notices()) std::fprintf(stderr, "orvex: %s\n", n.c_str());
    if (!helpNotice.empty()) std::fprintf(stderr, "orvex: %s\n", helpNotice.c_str());
    for (const auto& f : fileFailures) std::fprintf(stderr, "orvex: %s\n", f.c_str());
    if (code == ExitStatus::settingsUnusable) {
        if (auto advice =
                host::wrongSizeAdvice(config->dataDirectory, "params.dat", userMemorySize))
            std::fprintf(stderr, "orvex: %s\n", advice->c_str());
    }
    if (!crash.empty()) std::fprintf(stderr, "orvex: internal error: %s\n", crash.c_str());
    if (stopped)
        std::fputs(
            "orvex: the program did not end within half a second of being asked to "
            "(it was waiting for a line or a device); ORVEX stopped it\n",
            stderr);
    if (int sig = host::endSignalNumber(); sig != 0) return 128 + sig;
    if (int status = realHost.frontend().exitStatus(); status != 0) return status;
    return code;
}
