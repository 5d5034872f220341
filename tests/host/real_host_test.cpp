#include "host/real_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "host/config.h"
#include "host/frontends.h"
#include "host/line_spec.h"
#include "line_test_support.h"
#include "pc/machine.h"

namespace orvex::host {
namespace {

using testing::drain;

std::unique_ptr<OpenedLine> opened(const std::string& text, int com) {
    std::string error;
    const auto parsed = parseLineSpec(text, error, com);
    EXPECT_TRUE(parsed.has_value()) << error;
    return openLine(*parsed, com, error);
}

std::unique_ptr<Frontend> headlessFrontend() {
    HostConfig config;
    config.frontend = FrontendKind::headless;
    std::string error;
    auto frontend = makeFrontend(config, 0, error);
    EXPECT_TRUE(frontend) << error;
    return frontend;
}

// The machine sees no line where nothing is attached (so that COM4's UART goes to COM5, and
// only the ports in use are looked at), but a line that could not be opened is there to say
// why, and every other line is there as it is.
TEST(RealHost, APortWithNothingAttachedHasNoLineButOneThatFailedToOpenStays) {
    auto frontend = headlessFrontend();
    ASSERT_TRUE(frontend);
    std::array<std::unique_ptr<OpenedLine>, 6> lines;
    lines[0] = opened("pty:true", 0);
    lines[1] = opened("serial:/nonexistent/ttyS9", 1);
    lines[3] = opened("none", 3);
    lines[4] = opened("pty:true", 4);
    RealHost realHost(std::move(lines), std::move(frontend));

    struct Case {
        int port;
        bool hasLine;
    };
    const Case cases[] = {{0, true}, {1, true}, {2, false}, {3, false}, {4, true}, {5, false}};
    for (const Case& c : cases)
        EXPECT_EQ(realHost.line(c.port) != nullptr, c.hasLine) << "COM" << c.port + 1;

    std::string text;
    drain(*realHost.line(1), text);
    EXPECT_NE(text.find("COM2: /nonexistent/ttyS9"), std::string::npos) << text;
}

// A busy program only pumps the host (it never waits): every byte of two streams still comes
// in order, each followed by its line's notice that its command ended, while a port with
// nothing attached sits between them.
TEST(RealHost, PumpsAloneCarryEveryLineToItsEndAndItsNotice) {
    auto frontend = headlessFrontend();
    ASSERT_TRUE(frontend);
    std::array<std::unique_ptr<OpenedLine>, 6> lines;
    lines[0] = opened("pty:stty -echo; seq 1 40000", 0);
    lines[1] = opened("none", 1);
    lines[2] = opened("pty:stty -echo; seq 5 20000", 2);
    RealHost realHost(std::move(lines), std::move(frontend));
    struct Case {
        int port;
        int from;
        int to;
        std::string text;
    };
    Case cases[] = {{0, 1, 40000, {}}, {2, 5, 20000, {}}};
    for (Case& c : cases) realHost.line(c.port)->setDtr(true);
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto ended = [](const std::string& text) { return text.ends_with("(exit status 0)]\r\n"); };
    while (std::chrono::steady_clock::now() < giveUpAt &&
           !std::all_of(std::begin(cases), std::end(cases),
                        [&](const Case& c) { return ended(c.text); })) {
        realHost.pump();
        for (Case& c : cases) {
            // A few dozen bytes between pumps, as a busy machine takes them.
            for (int i = 0; i < 40; ++i) {
                const auto b = realHost.line(c.port)->receive();
                if (!b) break;
                c.text.push_back(static_cast<char>(b->value));
            }
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE("COM" + std::to_string(c.port + 1));
        std::string expected;
        for (int i = c.from; i <= c.to; ++i) expected += std::to_string(i) + "\r\n";
        expected += "\r\n[COM" + std::to_string(c.port + 1) + ": stty -echo; seq " +
                    std::to_string(c.from) + " " + std::to_string(c.to) +
                    " has ended (exit status 0)]\r\n";
        EXPECT_TRUE(c.text == expected)
            << c.text.size() << " bytes of " << expected.size() << ", ending \""
            << c.text.substr(c.text.size() - std::min<std::size_t>(c.text.size(), 80)) << "\"";
    }
}

// In a real run COM5's line is the one of the UART at 2E8h that it shares with COM4 when COM4
// has nothing attached: what its command writes is read from that UART.
TEST(RealHost, Com5IsReadThroughTheUartItSharesWithAnUnusedCom4) {
    auto frontend = headlessFrontend();
    ASSERT_TRUE(frontend);
    std::array<std::unique_ptr<OpenedLine>, 6> lines;
    for (int i = 0; i < 4; ++i) lines[static_cast<std::size_t>(i)] = opened("none", i);
    lines[4] = opened("pty:stty -echo; printf com5", 4);
    RealHost realHost(std::move(lines), std::move(frontend));
    pc::Machine machine(pc::MachineConfig{}, realHost);
    constexpr uint16_t base = 0x2E8;
    std::string text;
    machine.run([&] {
        machine.out(base + 4, 0x03);  // DTR and RTS: the command starts
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (text.size() < 4 && std::chrono::steady_clock::now() < deadline)
            if ((machine.in(base + 5) & 0x01) != 0)
                text.push_back(static_cast<char>(machine.in(base)));
    });
    EXPECT_EQ(text, "com5");
}

// A wait that gathers a trickle sleeps through what the lines receive, but not while a line's
// peer keeps it full: a fast stream would then come in at one read (or one reader's fill) a
// wait.
TEST(RealHost, GatheringSleepsOnlyWhileNoLineHasMoreAtOnce) {
    struct Case {
        const char* command;
        bool sleeps;
    };
    const Case cases[] = {
        {"pty:stty raw -echo; printf ready; exec sleep 30", true},
        {"pty:stty raw -echo; printf ready; exec yes", false},
        // Read ahead by the line's own reader: the gather waits for it, not blind.
        {"pty:stty -echo; printf ready; exec yes", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        auto frontend = headlessFrontend();
        ASSERT_TRUE(frontend);
        std::array<std::unique_ptr<OpenedLine>, 6> lines;
        lines[0] = opened(c.command, 0);
        RealHost realHost(std::move(lines), std::move(frontend));
        Line& line = *realHost.line(0);
        line.setDtr(true);
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!text.starts_with("ready") && std::chrono::steady_clock::now() < deadline) {
            realHost.idle(realHost.clock().monotonicMicros() + 10'000);
            drain(line, text);
        }
        ASSERT_TRUE(text.starts_with("ready")) << text;
        // Reads once the kernel's side has had time to fill up, and all they brought taken.
        for (int pass = 0; pass < 3; ++pass) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            realHost.idle(realHost.clock().monotonicMicros() + 10'000);
            drain(line, text);
        }
        const uint64_t until =
            realHost.clock().monotonicMicros() + (c.sleeps ? 200'000 : 10'000'000);
        realHost.gather(until);
        EXPECT_EQ(realHost.clock().monotonicMicros() >= until, c.sleeps);
    }
}

}  // namespace
}  // namespace orvex::host
