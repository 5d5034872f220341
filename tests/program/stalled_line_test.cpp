// A host that asks for reports and never reads the answers: the line stops taking output, the
// program waits on its transmitter (in the main flow, or inside the interrupt handler with
// interrupts off when the XOFF cannot go out), and still the exit keys and the host's end
// request end the run.
#include <gtest/gtest.h>

#include <algorithm>

#include "vt_fixture.h"

namespace orvex::test {
namespace {

constexpr uint16_t ctrlF8 = 0x6500;
constexpr uint16_t altC = 0x2E00;

RigOptions withExitKeys() {
    RigOptions options;
    options.machine.exitKeys = {ctrlF8, altC};
    return options;
}

std::string deviceStatusRequests(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\x1b[6n";
    return s;
}

enum class Ending { hostEnd, exitKey, altCKey, exitKeyBehindTypedKeys };

const char* name(Ending e) {
    switch (e) {
        case Ending::hostEnd:
            return "the host's end request";
        case Ending::exitKey:
            return "CTRL-F8";
        case Ending::altCKey:
            return "ALT-C";
        case Ending::exitKeyBehindTypedKeys:
            return "CTRL-F8 typed behind a full keyboard buffer";
    }
    return "";
}

TEST(StalledLine, ThePeerThatNeverReadsCannotKeepTheProgramFromEnding) {
    struct Case {
        uint8_t flowControl;  // 0: stuck in transmitByte; 1: stuck in the handler's XOFF wait
        Ending ending;
        bool programEndsItself;  // through its own exit (the farewell), not stopped
    };
    const Case cases[] = {
        {0, Ending::hostEnd, true},  {0, Ending::exitKey, true},
        {0, Ending::altCKey, true},  {0, Ending::exitKeyBehindTypedKeys, true},
        {1, Ending::hostEnd, false}, {1, Ending::exitKey, false},
        {1, Ending::altCKey, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("flowControl ") + std::to_string(c.flowControl) + ", " +
                     name(c.ending));
        Terminal t([&](UserMemory& um) { um.flowControl = c.flowControl; }, withExitKeys());
        t.rig().line().acceptOutput = false;
        t.rig().receive(deviceStatusRequests(2000));
        t.rig().runFor(4.0);
        ASSERT_FALSE(t.rig().exited());
        EXPECT_EQ(t.rig().sent(), "") << "the line took nothing";
        if (c.flowControl == 1) {
            EXPECT_TRUE(t.serial().flowStopped) << "the handler's XOFF is waiting";
            EXPECT_FALSE(t.program().machine.interruptsEnabled());
        }

        switch (c.ending) {
            case Ending::hostEnd:
                t.rig().host().end = true;
                break;
            case Ending::exitKey:
                t.rig().key(ctrlF8);
                break;
            case Ending::altCKey:
                t.rig().key(altC);
                break;
            case Ending::exitKeyBehindTypedKeys:
                t.rig().type("twenty keys typed!!!");
                t.rig().key(ctrlF8);
                break;
        }
        t.rig().runFor(1.5);
        ASSERT_TRUE(t.rig().exited());
        EXPECT_EQ(t.rig().exitCode(), 0);
        EXPECT_EQ(t.program().machine.stoppedByMachine(), !c.programEndsItself);
        if (c.programEndsItself) {
            EXPECT_NE(t.rig().screenText().find("ORVEX Terminated..."), std::string::npos);
        }
    }
}

TEST(StalledLine, AnExitKeyTheProgramReadsIsLeftToIt) {
    // A line that takes its output: the key reaches the program, which ends as it always does.
    Terminal t({}, withExitKeys());
    t.rig().key(ctrlF8);
    t.rig().runFor(1.5);
    ASSERT_TRUE(t.rig().exited());
    EXPECT_FALSE(t.program().machine.stoppedByMachine());
    EXPECT_NE(t.rig().screenText().find("ORVEX Terminated..."), std::string::npos);
}

TEST(StalledLine, OtherKeysTypedMeanwhileWaitForTheProgram) {
    Terminal t({}, withExitKeys());
    t.rig().line().acceptOutput = false;
    t.rig().receive(deviceStatusRequests(3));
    t.rig().type("ab");
    t.rig().runFor(3.0);
    EXPECT_FALSE(t.rig().exited());
    EXPECT_EQ(t.rig().sent(), "");

    t.rig().line().acceptOutput = true;
    t.run(1.0);
    EXPECT_FALSE(t.rig().exited());
    const std::string sent = t.rig().sent();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 'R'), 3) << sent;
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 'a'), 1) << sent;
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 'b'), 1) << sent;
    EXPECT_LT(sent.find('a'), sent.find('b')) << sent;
}

}  // namespace
}  // namespace orvex::test
