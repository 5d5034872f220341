// The receive and transmit menus' Kermit, YMODEM and ZMODEM: the letter or the default mode
// chooses the program and its tail, and the transfer window is closed (after its pause)
// before the program gets the screen.
#include <string>

#include "core/user_memory.h"
#include "transfer/external_programs.h"
#include "transfer/file_transfer.h"
#include "transfer_fixture.h"

namespace orvex::test {
namespace {

using namespace transferKeys;

void writeScript(TransferTerminal& t, const std::string& name) {
    std::filesystem::create_directories(t.file("DATA"));
    t.writeFile("DATA/" + name, "#!/bin/sh\nexit 0\n");
}

// The emulated rows above the status line (whose clock moves on).
std::string rowsAbove(TransferTerminal& t) {
    std::string rows;
    for (int r = 0; r < 24; ++r) rows += t.row(r) + "\n";
    return rows;
}

TEST(TransferMenus, KermitYmodemAndZmodemRunTheProgramWithTheirTails) {
    struct Case {
        uint16_t key;
        uint8_t mode;         // the default transfer mode
        std::string typed;    // "" : no prompt is expected
        std::string program;  // "" : nothing runs
        std::string tail;
    };
    const Case cases[] = {
        // Receive: the letters, in either case, and the default modes.
        {ctrlF3, 0, "report.txt=k\r", "kermit.com", " set port 1, rec  report.txt"},
        {ctrlF3, 0, "report.txt=K\r", "kermit.com", " set port 1, rec  report.txt"},
        {ctrlF3, 2, "=y\r", "dsz.com", " port 1  d rb -y "},
        {ctrlF3, 0, "a.zip=Z\r", "dsz.com", " port 1  d rz -y a.zip"},
        {ctrlF3, 7, "in.txt\r", "kermit.com", " set port 1, rec  in.txt"},
        {ctrlF3, 7, "\r", "kermit.com", " set port 1, rec  "},
        {ctrlF3, 8, "", "dsz.com", " port 1  d rb -y "},
        {ctrlF3, 9, "", "dsz.com", " port 1  d rz -y "},
        {ctrlF3, 0, "#port 1 d rz -y -r=z\r", "dsz.com", "port 1 d rz -y -r"},
        // Transmit: the file is the program's to open (out.bin does not exist).
        {ctrlF4, 0, "out.bin=k\r", "kermit.com", " set port 1, send out.bin"},
        {ctrlF4, 2, "out.bin=Y\r", "dsz.com", " port 1  d sb    out.bin"},
        {ctrlF4, 0, "out.bin=z\r", "dsz.com", " port 1  d sz    out.bin"},
        {ctrlF4, 7, "out.bin\r", "kermit.com", " set port 1, send out.bin"},
        {ctrlF4, 8, "out.bin\r", "dsz.com", " port 1  d sb    out.bin"},
        {ctrlF4, 9, "out.bin\r", "dsz.com", " port 1  d sz    out.bin"},
        {ctrlF4, 0, "#port 1 d sz -w big.zip=z\r", "dsz.com", "port 1 d sz -w big.zip"},
        // An empty name sends nothing, whatever the default.
        {ctrlF4, 9, "\r", "", ""},
        {ctrlF4, 7, "\r", "", ""},
        // 'Z' (capital) is an ASCII upload, not ZMODEM.
        {ctrlF4, 0, "out.bin=Z\r", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.key == ctrlF3 ? "receive, mode " : "transmit, mode ") +
                     std::to_string(c.mode) + ": " + c.typed);
        TransferTerminal t([&](UserMemory& um) { um.transferMode = c.mode; });
        writeScript(t, "kermit.com");
        writeScript(t, "dsz.com");
        t.key(c.key);
        if (!c.typed.empty()) t.type(c.typed);
        t.finishWindow();
        const auto& runs = t.rig().host().childRuns;
        if (c.program.empty()) {
            EXPECT_TRUE(runs.empty());
            continue;
        }
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(std::filesystem::path(runs[0].path), t.file("DATA") / c.program);
        EXPECT_EQ(runs[0].commandTail, c.tail);
        EXPECT_EQ(runs[0].comPort, 0);
        EXPECT_EQ(t.program().modes().lastStatusCode, 100);
        EXPECT_EQ(t.program().externalPrograms().CommandTail[0], 0);  // emptied after the run
        // Back in the emulator: the port is the program's again.
        t.send("after");
        EXPECT_NE(t.rig().screenText().find("after"), std::string::npos);
    }
}

TEST(TransferMenus, TheWindowClosesWithItsPauseBeforeTheProgramRuns) {
    struct Case {
        uint16_t key;
        std::string name;
    };
    const Case cases[] = {{ctrlF3, "in.bin=z"}, {ctrlF4, "out.bin=k"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferTerminal t;
        writeScript(t, "kermit.com");
        writeScript(t, "dsz.com");
        t.send("on screen\r\n");
        const std::string before = rowsAbove(t);
        bool windowDuring = true;
        double ranAt = 0;
        const ScreenModel& model = t.program().screen().model;
        const uint8_t top = model.topMargin, bottom = model.bottomMargin;
        uint8_t topDuring = 0, bottomDuring = 0;
        t.rig().host().onRun = [&](const host::ChildProgram&, const std::function<void()>&) {
            windowDuring = t.program().fileTransfer().console().windowOpen();
            topDuring = model.topMargin;
            bottomDuring = model.bottomMargin;
            ranAt = t.rig().virtualSeconds();
            return host::ChildOutcome{true, 0, 0, false};
        };
        t.key(c.key);
        t.type(c.name);
        const double enterAt = t.rig().virtualSeconds();
        t.type("\r");
        t.finishWindow();
        ASSERT_EQ(t.rig().host().childRuns.size(), 1u);
        EXPECT_FALSE(windowDuring);
        EXPECT_EQ(topDuring, top);
        EXPECT_EQ(bottomDuring, bottom);
        EXPECT_GE(ranAt - enterAt, 2.0);  // two seconds, two clicks
        EXPECT_EQ(rowsAbove(t), before);  // the window's frame gone, the text back
        EXPECT_FALSE(t.program().fileTransfer().console().windowOpen());
    }
}

}  // namespace
}  // namespace orvex::test
