// A host that speaks the moment the terminal raises DTR loses nothing, whatever start-up
// shows first (the pause of a first run with a new data directory included).
#include <gtest/gtest.h>

#include <filesystem>

#include "rig/rig.h"

namespace orvex::test {
namespace {

TEST(FirstRun, EveryByteAHostSendsAtOnceArrives) {
    for (const bool freshDataDirectory : {true, false}) {
        Rig rig;
        if (!freshDataDirectory) {
            Rig first;
            first.boot();
            std::filesystem::copy_file(first.dataDir() / "params.dat",
                                       rig.dataDir() / "params.dat");
        }
        // Waiting on the line before the program even starts, as a telnet server's banner does.
        rig.line().feed("vm login: ");
        rig.boot(6.0);
        EXPECT_FALSE(rig.line().pending());
        EXPECT_NE(rig.screenText().find("vm login:"), std::string::npos)
            << (freshDataDirectory ? "fresh" : "existing") << "\n"
            << rig.screenText();
        // And a host that answers only once DTR is up, in a burst.
        rig.receive("\x1b[2J\x1b[Hroot@vm:~# ");
        rig.settle();
        EXPECT_EQ(rig.rowText(0).substr(0, 10), "root@vm:~#");
    }
}

}  // namespace
}  // namespace orvex::test
