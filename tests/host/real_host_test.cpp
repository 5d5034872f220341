#include "host/real_host.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "host/config.h"
#include "host/frontends.h"
#include "host/line_spec.h"
#include "line_test_support.h"

namespace orvex::host {
namespace {

using testing::drain;

std::unique_ptr<OpenedLine> opened(const std::string& text, int com) {
    std::string error;
    const auto spec = parseLineSpec(text, error, com);
    EXPECT_TRUE(spec.has_value()) << error;
    return openLine(*spec, com, error);
}

// The machine sees no line where nothing is attached (so that COM4's UART goes to COM5, and
// only the ports in use are looked at), but a line that could not be opened is there to say
// why, and every other line is there as it is.
TEST(RealHost, APortWithNothingAttachedHasNoLineButOneThatFailedToOpenStays) {
    HostConfig config;
    config.frontend = FrontendKind::headless;
    std::string error;
    auto frontend = makeFrontend(config, 0, error);
    ASSERT_TRUE(frontend) << error;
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

}  // namespace
}  // namespace orvex::host
