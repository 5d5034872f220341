/*
 * Covers the program's life outside its screens: reading command-line switches and environment
 * strings, the start-up box, early exits, shutdown, disk error prompts and the search for external
 * programs. Rig boots a whole simulated machine from options and files that must be set up before
 * boot(), while BareMachine runs one piece of code with keys queued in advance. Results are read
 * from the start-up state, the live record, the screen, the exit code and the machine's interrupt
 * vectors and ports.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/main_loop.h"
#include "core/startup.h"
#include "program/core_test_support.h"
#include "serial/serial_driver.h"
#include "vt/terminal_modes.h"

namespace orvex::test {
namespace {

bool screenHas(Rig& rig, const std::string& text) {
    return rig.screenText().find(text) != std::string::npos;
}

// ---- Command tail. ----

TEST(StartupSwitches, ParsesTailsIntoPendingSwitches) {
    // The numbers are kept in one byte: 300 - 256 = 44. A switch consists of one letter after an
    // introducer, so a second letter such as the t of "/at" is passed over.
    const struct {
        const char* tail;
        const char* flags;  // the pending flags set, in the order a m c e g i b t h
        uint8_t dial, load;
    } cases[] = {
        {"/t", "t", 0, 0},
        {"/T", "t", 0, 0},
        {"/at", "a", 0, 0},  // one switch per introducer
        {"/a/t", "at", 0, 0},
        {"-a -t", "at", 0, 0},
        {"//-a", "a", 0, 0},  // several introducers count as one
        {"x /g y", "g", 0, 0},
        {"/d300", "", 44, 0},  // accumulated in 8 bits
        {"/d12/t", "t", 12, 0},
        {"/d 7", "", 7, 0},
        {"/d5 /l7", "", 5, 7},
        {"/dab", "", 0, 0},  // no number; the letters after it are outside any switch
        {"/e/h", "h", 0, 0},
        {"/h/e", "e", 0, 0},
        {"/e/h/b", "b", 0, 0},
        {"/e/b/h/t/i", "i", 0, 0},
        {"/i/e/t", "eit", 0, 0},  // /i cancels only what came before it
        {"/c/m", "mc", 0, 0},
        {"/", "", 0, 0},
        {"/ma/", "m", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        Rig rig;
        rig.program().startupState.startVideoMode = 7;  // /b is allowed from the monochrome monitor
        // Called without boot(), because a full start consumes the pending switches and would
        // leave nothing to compare.
        rig.program().startup().parseSwitches(c.tail);
        std::string flags;
        const StartupState::Switches& sw = rig.program().startupState.switches;
        // The order of this list fixes the order of letters in the result, not the order in the
        // tail: "/c/m" gives "mc".
        for (auto [on, letter] : {std::pair{sw.a, 'a'},
                                  {sw.m, 'm'},
                                  {sw.c, 'c'},
                                  {sw.e, 'e'},
                                  {sw.g, 'g'},
                                  {sw.i, 'i'},
                                  {sw.b, 'b'},
                                  {sw.t, 't'},
                                  {sw.h, 'h'}}) {
            if (on) flags += letter;
        }
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(sw.dial, c.dial);
        EXPECT_EQ(sw.load, c.load);
    }
}

TEST(StartupSwitches, JReplacesTheMachineIdSoA40ColumnStartIsAccepted) {
    RigOptions options;
    // A 40-column mode. Without /j such a start ends early, as the "40 columns" case among the
    // early exits shows.
    options.machine.startVideoMode = 1;
    options.commandTail = "/j";
    Rig rig(options);
    rig.boot();
    EXPECT_FALSE(rig.exited());
    EXPECT_EQ(rig.program().startupState.machineId, 0xFD);
}

TEST(StartupSwitches, DialAndLoadNumbersSelectTheEntryAndAreThenForgotten) {
    const struct {
        const char* tail;
        uint8_t entry;
    } cases[] = {
        {"/d300", 43}, {"/d5 /l7", 4}, {"/l7", 6}, {"/d150", 0}, {"/d0", 0}, {"/d100", 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        RigOptions options;
        options.commandTail = c.tail;
        Rig rig(options);
        rig.boot();
        ASSERT_FALSE(rig.exited());
        EXPECT_EQ(rig.program().um.selectedEntry, c.entry);
        const StartupState::Switches& sw = rig.program().startupState.switches;
        // The numbers are checked as forgotten only where an entry was really selected; the
        // refused ones are left open.
        if (c.entry != 0) {
            EXPECT_EQ(sw.dial, 0);
            EXPECT_EQ(sw.load, 0);
        }
    }
}

TEST(StartupSwitches, CExchangesComOneAndTwoButKeepsTheIrq) {
    RigOptions options;
    options.commandTail = "/c";
    Rig rig(options);
    rig.boot();
    EXPECT_EQ(rig.program().um.comPort, 1);
    EXPECT_EQ(rig.program().serial().port.base, 0x2F8);
    // COM2 normally uses IRQ 3. The switch exchanges the port and leaves the stored IRQ of 4 in
    // place.
    EXPECT_EQ(rig.program().um.irqNumber, 4);
}

// Stored display selection plus switches, after loading.
TEST(StartupSwitches, DisplaySwitchesReplaceTheStoredSelection) {
    const struct {
        const char* tail;
        uint8_t storedEverex, storedHercules, storedGraphics;
        uint8_t everex, hercules, colourOff;
        bool boxShown;
    } cases[] = {
        {"", 0, 1, 0, 0, 1, 0, true},    // the stored selection stands
        {"/m", 0, 1, 0, 0, 0, 1, true},  // any display switch replaces it
        {"/i", 1, 1, 1, 0, 0, 0, true},  // /i also clears the graphics start
        {"/e", 0, 0, 0, 1, 1, 0, true},  // the Everex card implies Hercules graphics
        {"/e/i", 0, 0, 0, 0, 0, 0, true}, {"/h", 0, 0, 0, 0, 1, 0, true},
        {"/a/t", 1, 1, 1, 0, 0, 0, true},  // /a skips the rest, /t included
        {"/t", 0, 0, 0, 0, 0, 0, false},  {"/g", 0, 0, 0, 0, 0, 0, false},
        {"", 0, 0, 1, 0, 0, 0, false},  // a stored graphics start
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        RigOptions options;
        options.commandTail = c.tail;
        Rig rig(options);
        writeParams(rig, [&](UserMemory& um) {
            um.everexEdge = c.storedEverex;
            um.herculesGraphics = c.storedHercules;
            um.startInGraphics = c.storedGraphics;
        });
        rig.boot();
        ASSERT_FALSE(rig.exited());
        const UserMemory& um = rig.program().um;
        EXPECT_EQ(um.everexEdge, c.everex);
        EXPECT_EQ(um.herculesGraphics, c.hercules);
        EXPECT_EQ(um.colourOff, c.colourOff);
        EXPECT_EQ(um.startInGraphics, 0) << "used once and cleared";
        // The box belongs to a start in text mode, so its absence is the sign that the program
        // came up in graphics, whether by switch or from the stored record.
        EXPECT_EQ(rig.rowText(1).find("Press CTRL-F8 to Exit") != std::string::npos, c.boxShown)
            << rig.screenText();
    }
}

// ---- Early exits. ----

TEST(StartupExits, EachEarlyExitShowsItsMessageAndEndsWithItsOwnStatus) {
    // What is done to params.dat before booting: no file, a good one, one that is a byte short,
    // one with another version number, or one that asks for two monitors.
    enum class Params { none, normal, short243, oldVersion, dualStored };
    const struct {
        const char* name;
        uint8_t dosMajor;
        uint8_t startMode;
        const char* tail;
        Params params;
        const char* message;
        const char* message2;
        int status;
    } cases[] = {
        {"DOS 1", 0, 3, "", Params::normal, "ORVEX Requires DOS 2.0 or later.", nullptr, 3},
        {"40 columns", 6, 1, "", Params::normal, "ORVEX Requires an 80 Column Display.", nullptr,
         4},
        {"/b on colour", 6, 3, "/b", Params::none,
         "When using both monitors, start ORVEX from the Monochrome monitor", nullptr, 5},
        {"stored dual", 6, 3, "", Params::dualStored,
         "When using both monitors, start ORVEX from the Monochrome monitor", nullptr, 5},
        {"short file", 6, 3, "", Params::short243, "USER MEMORY File Access Error", nullptr, 6},
        {"old version", 6, 3, "", Params::oldVersion,
         "Found old versions of PARAMS.DAT and DIALER.DAT files.", "Delete them and restart ORVEX",
         7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RigOptions options;
        options.machine.dosMajor = c.dosMajor;
        options.machine.startVideoMode = c.startMode;
        options.commandTail = c.tail;
        Rig rig(options);
        const auto file = rig.dataDir() / "params.dat";
        switch (c.params) {
            case Params::none:
                break;
            case Params::normal:
                writeParams(rig);
                break;
            case Params::short243: {
                std::vector<uint8_t> bytes = recordBytes(builtInUserMemory());
                // One byte less than a full record is enough for the file to be refused.
                bytes.pop_back();
                writeFile(file, bytes);
                break;
            }
            case Params::oldVersion:
                writeParams(rig, [](UserMemory& um) { um.recordVersion = 0x0F; });
                break;
            case Params::dualStored:
                writeParams(rig, [](UserMemory& um) { um.dualMonitor = 1; });
                break;
        }
        rig.boot(5.0);
        // Ends the case here if the program is still running, as there would be no exit status to
        // compare.
        ASSERT_TRUE(rig.exited());
        EXPECT_EQ(rig.exitCode(), c.status);
        EXPECT_TRUE(screenHas(rig, c.message)) << rig.screenText();
        if (c.message2) {
            EXPECT_TRUE(screenHas(rig, c.message2)) << rig.screenText();
        }
        // This start is refused before a default file is written, so a missing params.dat must
        // still be missing.
        if (c.params == Params::none) {
            EXPECT_FALSE(std::filesystem::exists(file)) << "ended before anything was changed";
        }
        // The status row's text appears once the program runs, so finding it would mean that the
        // exit came too late.
        EXPECT_FALSE(screenHas(rig, "ON LINE")) << "the main loop was never reached";
    }
}

// ---- Environment. ----

TEST(StartupEnvironment, DataDirectoryShellAndSearchPathFollowTheVariables) {
    // The directory gets a closing backslash, and the result may have 63 characters: 62 + 1 fits,
    // 63 + 1 does not and leaves the field empty. PATH gets nothing added, so there the limit of
    // 63 applies to the string itself.
    const std::string longDirectory = "C:\\" + std::string(59, 'D');  // 62 characters
    const struct {
        const char* name;
        bool standard;
        bool orvexVariable;
        std::vector<std::string> environment;
        std::string dataDirectory, shellPath, searchPath;
    } cases[] = {
        {"rig default", true, true, {}, "C:\\DATA\\", "C:\\COMMAND.COM", "C:\\BIN"},
        {"drive only", false, false, {"ORVEX=A:"}, "A:", "command.com", "c:\\"},
        {"trailing backslash",
         false,
         false,
         {"ORVEX=C:\\DATA\\"},
         "C:\\DATA\\",
         "command.com",
         "c:\\"},
        {"absent", false, false, {}, "c:\\", "command.com", "c:\\"},
        {"names are case-sensitive",
         false,
         false,
         {"orvex=C:\\X", "Path=C:\\Y"},
         "c:\\",
         "command.com",
         "c:\\"},
        {"short COMSPEC", false, false, {"COMSPEC=A:\\X.EXE"}, "c:\\", "A:\\X.EXE", "c:\\"},
        {"62 characters fit",
         false,
         false,
         {"ORVEX=" + longDirectory},
         longDirectory + "\\",
         "command.com",
         "c:\\"},
        {"63 characters do not",
         false,
         false,
         {"ORVEX=" + longDirectory + "E"},
         "",
         "command.com",
         "c:\\"},
        {"PATH of 63 fits",
         false,
         false,
         {"PATH=" + std::string(63, 'P')},
         "c:\\",
         "command.com",
         std::string(63, 'P')},
        {"PATH of 64 does not",
         false,
         false,
         {"PATH=" + std::string(64, 'P')},
         "c:\\",
         "command.com",
         ""},
        {"long strings before it are skipped",
         false,
         false,
         {"JUNK=" + std::string(250, 'j'), "X=1", "ORVEX=C:\\DATA"},
         "C:\\DATA\\",
         "command.com",
         "c:\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RigOptions options;
        // With both flags off the program sees just the strings listed in the case, without the
        // rig's own variables.
        options.standardEnvironment = c.standard;
        options.setDataDirectory = c.orvexVariable;
        options.environment = c.environment;
        Rig rig(options);
        rig.boot();
        const StartupState& s = rig.program().startupState;
        EXPECT_EQ(s.dataDirectory, c.dataDirectory);
        EXPECT_EQ(s.shellPath, c.shellPath);
        EXPECT_EQ(s.searchPath, c.searchPath);
    }
}

TEST(StartupEnvironment, WithoutTheVariableTheDataDirectoryIsTheCurrentDirectory) {
    RigOptions options;
    options.setDataDirectory = false;
    Rig rig(options);
    rig.boot();
    // The file created by the first boot shows which directory was used, and the rest makes sense
    // only if that was the root.
    ASSERT_TRUE(std::filesystem::exists(rig.root() / "params.dat")) << "created at the root";
    std::filesystem::create_directory(rig.root() / "COMM");
    Program& p = rig.program();
    ASSERT_TRUE(p.dos.changeDirectory("\\COMM").ok());
    // The scan is repeated by hand after the directory change; the stored directory is not
    // expected to follow the change by itself.
    p.startup().scanEnvironment();
    EXPECT_EQ(p.startupState.dataDirectory, "c:\\COMM\\");
}

// ---- The start-up box and the running state. ----

TEST(StartupBox, IsShownAtTheHomePositionAsIfReceived) {
    Rig rig;
    rig.boot();
    // The frame is written in code page 437 line-drawing bytes, so the comparison uses raw bytes
    // and not converted text.
    const std::string rows[10] = {
        "\xDA\xC4  VT Emulator Running  \xC4\xBF", "\xB3 Press CTRL-F8 to Exit   \xB3",
        "\xB3 Press ALT-T for 4014    \xB3",       "\xB3 Press ALT-Z to Hangup   \xB3",
        "\xB3 Press ALT-X to Clear \"X\"\xB3",     "\xB3 Press CTRL-F1 for SETUP \xB3",
        "\xB3 Press CTRL-F7 for Break \xB3",       "\xB3 Press CTRL-F9 for DIALER\xB3",
        "\xB3 Press ALT-H for HELP    \xB3",       "\xC0" + std::string(25, '\xC4') + "\xD9",
    };
    for (int r = 0; r < 10; ++r) {
        // A box row is 27 characters wide, a frame byte on each side of 25, and the remaining 53
        // columns must be blank.
        EXPECT_EQ(rig.rowBytes(r), rows[r] + std::string(80 - 27, ' ')) << "row " << r;
    }
    // The cursor ends at the start of the row below the ten box rows, where the host's first
    // output will go.
    EXPECT_EQ(rig.cursor(), (std::pair{10, 0}));
    EXPECT_EQ(rig.attr(0, 0), 0x07);
}

TEST(StartupBox, ReinitialiseClearsTheScreenAndNeverShowsTheBoxAgain) {
    Rig rig;
    rig.boot();
    // A restart inside the running program: the screen is emptied and the status row redrawn, but
    // the box belongs to the first start.
    rig.key(0x1300);  // ALT-R
    rig.runFor(1.0);
    EXPECT_FALSE(rig.exited());
    for (int r = 0; r < 24; ++r) EXPECT_EQ(rig.rowText(r), "") << "row " << r;
    EXPECT_EQ(rig.rowText(24).substr(0, 20), "ON LINE  V10.1 ORVEX");
    EXPECT_EQ(rig.cursor(), (std::pair{0, 0}));
    // Shows that the serial connection works again after the restart and that output begins at the
    // home position.
    rig.receive("still here");
    rig.runFor(1.0);
    EXPECT_EQ(rig.rowText(0), "still here");
}

TEST(StartupRunning, LightBackgroundStartsWithTheExchangedPairOnceOnly) {
    Rig rig;
    writeParams(rig, [](UserMemory& um) { um.screenBackground = 1; });
    rig.boot();
    // A reference to the live record, so the checks after ALT-R see the current values and not a
    // copy from the first start.
    const UserMemory& um = rig.program().um;
    EXPECT_EQ(um.normalAttr, 0x70);
    EXPECT_EQ(um.reverseAttr, 0x07);
    EXPECT_EQ(um.currentAttr, 0x70);
    EXPECT_EQ(um.currentAltAttr, 0x07);
    EXPECT_EQ(um.statusAttr, 0x07) << "the status pair is exchanged too";
    EXPECT_EQ(um.statusAltAttr, 0x70);
    EXPECT_EQ(rig.attr(24, 0), 0x07);
    EXPECT_EQ(rig.attr(0, 2), 0x70) << "the box is written in the light attribute";
    // The exchange must not be repeated here, as a second one would turn the light pair back into
    // the dark one.
    rig.key(0x1300);  // ALT-R keeps the light pair
    rig.runFor(1.0);
    EXPECT_EQ(um.normalAttr, 0x70);
    EXPECT_EQ(um.statusAttr, 0x07);
    EXPECT_EQ(rig.attr(5, 5), 0x70);
}

// ---- Shutdown. ----

TEST(Shutdown, ExitKeysEndThroughTheBreakHandler) {
    for (const uint16_t key : {uint16_t{0x6500}, uint16_t{0x2E00}}) {  // CTRL-F8, ALT-C
        SCOPED_TRACE(key);
        Rig rig;
        rig.boot();
        rig.receive("\x1b[1mtext");
        rig.runFor(1.0);
        const SerialDriver& serial = rig.program().serial();
        ASSERT_TRUE(serial.port.installed);
        // IRQ 4 arrives through interrupt vector 0Ch. The program's handler is noted while
        // installed, so that its removal can be seen afterwards.
        const pc::FarPtr handler = rig.machine().vector(0x0C);
        rig.key(key);
        rig.runFor(1.0);
        ASSERT_TRUE(rig.exited());
        EXPECT_EQ(rig.exitCode(), 0);
        EXPECT_FALSE(serial.port.installed);
        EXPECT_FALSE(rig.machine().vector(0x0C) == handler);
        // The vector must lead back to the earlier handler; a vector left behind would point into
        // a program that has ended.
        EXPECT_TRUE(rig.machine().vector(0x0C) == serial.port.previousVector);
        // Port 21h is the interrupt controller's mask, one bit per request line: bit 4, value 10h,
        // set means that IRQ 4 is blocked.
        EXPECT_EQ(rig.machine().in(0x21) & 0x10, 0x10) << "IRQ 4 masked again";
        // The screen is cleared; only the farewell remains, in attribute 07h.
        const std::string text = rig.screenText();
        EXPECT_NE(text.find("ORVEX Terminated..."), std::string::npos) << text;
        EXPECT_EQ(text.find("ON LINE"), std::string::npos);
        EXPECT_EQ(text.find("Press CTRL-F8"), std::string::npos);
        EXPECT_EQ(rig.program().um.normalAttr, 0x07);
        // The cursor shape goes back to the one kept for the exit.
        EXPECT_EQ(rig.cursorShape(), rig.program().startupState.exitCursorShape);
    }
}

// Start-up turns DOS verify on; whichever way the program ends, DOS gets its own flag back.
TEST(Shutdown, PutsBackTheVerifyFlagOnAnOrderlyEndAndAnEarlyExit) {
    for (const bool unusableParams : {false, true}) {
        SCOPED_TRACE(unusableParams ? "early exit" : "CTRL-F8");
        Rig rig;
        // Two bytes are far too short for a record, so start-up gives up on the file and takes the
        // early exit.
        if (unusableParams) writeFile(rig.dataDir() / "params.dat", {0x01, 0x02});
        // The flag must be off beforehand, otherwise finding it off at the end would not show that
        // it was put back.
        ASSERT_FALSE(rig.program().dos.verify());
        rig.boot();
        if (!unusableParams) {
            ASSERT_FALSE(rig.exited());
            EXPECT_TRUE(rig.program().dos.verify()) << "on while the program runs";
            rig.key(0x6500);  // CTRL-F8
            rig.runFor(1.0);
        }
        ASSERT_TRUE(rig.exited());
        EXPECT_FALSE(rig.program().dos.verify());
    }
}

TEST(Shutdown, ALockedKeyboardStillExits) {
    Rig rig;
    rig.boot();
    // Set directly, without the host sequence. Typed text and F1 must then send nothing, while
    // Ctrl-F8 is still obeyed.
    rig.program().modes().keyboardLocked = true;
    rig.type("a");
    rig.key(0x3B00);  // F1
    rig.key(0x6500);  // CTRL-F8
    rig.runFor(1.0);
    EXPECT_EQ(rig.sent(), "");
    EXPECT_TRUE(rig.exited());
}

// ---- Critical errors. ----

// Runs start-up steps 22 to 27 so that INT 24h leads to the handler, then raises it.
uint8_t raiseCriticalError(Program& p, uint8_t errorInfo) {
    p.startup().prepareRunning(true);
    pc::Regs regs;
    // DOS passes the kind of error in AH: bit 7 clear for a disk operation, set for other errors.
    // DI carries the error code in its low byte, and the handler's answer comes back in AL.
    regs.ah = errorInfo;
    regs.di = 0x0002;  // drive not ready
    p.machine.raiseInterrupt(0x24, regs);
    return regs.al;
}

TEST(CriticalError, RetryPutsTheStatusRowAndCursorBack) {
    BareMachine bare;
    // Queued before the run because the prompt reads them while the interrupt is being handled,
    // when the test cannot add more.
    bare.host.keys = {0x2D78, 0x3B00, 0x1352};  // x, F1, R
    uint8_t answer = 0;
    std::string before, after;
    std::pair<int, int> cursorBefore, cursorAfter;
    // Collects character and attribute of each cell, so colours left changed by the prompt count
    // as a difference too. It moves the cursor along the row, which its callers must allow for.
    auto row24 = [&](Program& p) {
        std::string s;
        for (uint8_t c = 0; c < 80; ++c) {
            p.bios.setCursor(24, c);
            const auto [ch, attr] = p.bios.readCharAttr();
            s += static_cast<char>(ch);
            s += static_cast<char>(attr);
        }
        return s;
    };
    const int code = bare.run([&](Program& p) {
        p.startup().prepareRunning(true);
        p.bios.setCursor(7, 9);
        before = row24(p);
        // Needed a second time because reading the row has moved the cursor away.
        p.bios.setCursor(7, 9);
        pc::Regs regs;
        regs.ah = 0x00;
        regs.di = 0x0002;
        p.machine.raiseInterrupt(0x24, regs);
        answer = regs.al;
        // Read before the row is collected again, since that moves the cursor and would hide where
        // the handler left it.
        const CursorInfo c = p.bios.getCursor();
        cursorAfter = {c.row, c.column};
        after = row24(p);
    });
    cursorBefore = {7, 9};
    EXPECT_EQ(code, 0);
    EXPECT_EQ(answer, 1) << "Retry";
    EXPECT_EQ(after, before);
    EXPECT_EQ(cursorAfter, cursorBefore);
    EXPECT_TRUE(bare.host.keys.empty()) << "x and F1 were read and ignored";
    ASSERT_FALSE(bare.host.tones().empty());
    EXPECT_NEAR(bare.host.tones().back(), 880.0, 9.0) << "the alarm tone";
}

TEST(CriticalError, ThePromptWaitsForAnAnswer) {
    const struct {
        uint8_t info;
        const char* prompt;
    } cases[] = {
        {0x00, "Disk not ready or Fixed Disk error. Abort or Retry (Press a or r) ?"},
        {0x80, "Fatal FAT Error. ORVEX Terminating. Press any key."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt);
        BareMachine bare;
        // No key is queued, so the prompt goes on waiting and the host ends the run with an
        // exception. A normal return would mean that the handler did not wait.
        EXPECT_THROW(bare.run([&](Program& p) { raiseCriticalError(p, c.info); }),
                     host::RunStopped);
        std::string row;
        // The stopped program cannot be asked for its screen, so the cells are read from video
        // memory. A cell takes two bytes, character then attribute: row 24 starts at 24 * 80 * 2 =
        // 3840, and its first attribute is at 3841.
        const uint16_t segment = bare.program->startupState.textSegment;
        for (uint16_t col = 0; col < 80; ++col) {
            row += static_cast<char>(
                bare.machine->peek(segment, static_cast<uint16_t>((24 * 80 + col) * 2)));
        }
        EXPECT_EQ(row.substr(0, std::string(c.prompt).size()), c.prompt);
        EXPECT_EQ(bare.machine->peek(segment, 24 * 160 + 1), bare.program->um.statusAttr);
    }
}

TEST(CriticalError, AbortAndFatalErrorsEndThroughShutdown) {
    const struct {
        uint8_t info;
        std::deque<uint16_t> keys;
    } cases[] = {
        {0x00, {0x3B00, 0x1E61}},  // F1 is ignored, a aborts
        {0x00, {0x1E41}},          // A
        {0x80, {0x3B00, 0x2D78}},  // any key with a character code
    };
    for (const auto& c : cases) {
        BareMachine bare;
        bare.host.keys = c.keys;
        // Stays false when the handler ends the program, because control then never comes back to
        // the statement after the interrupt.
        bool returned = false;
        const int code = bare.run([&](Program& p) {
            raiseCriticalError(p, c.info);
            returned = true;
        });
        EXPECT_FALSE(returned);
        EXPECT_EQ(code, 0);
        // An empty queue shows that the ignored F1 was read as well, and that the key after it
        // gave the answer.
        EXPECT_TRUE(bare.host.keys.empty());
        EXPECT_FALSE(bare.program->serial().port.installed);
    }
}

// ---- Finding external programs. ----

TEST(FindProgram, LooksAtTheNameThenAlongTheList) {
    Rig rig;
    rig.boot();
    std::filesystem::create_directories(rig.root() / "TOOLS");
    std::filesystem::create_directories(rig.root() / "BIN");
    // The search looks for the file's existence and does not run it, so a single byte of content
    // is enough.
    writeFile(rig.root() / "TOOLS" / "DSZ.COM", {0xC3});
    writeFile(rig.root() / "HERE.EXE", {0xC3});
    const struct {
        const char* name;
        const char* list;
        bool found;
        const char* result;
    } cases[] = {
        {"HERE.EXE", "C:\\TOOLS", true, "HERE.EXE"},
        {"DSZ.COM", "C:\\BIN;C:\\TOOLS", true, "C:\\TOOLS\\DSZ.COM"},
        {"DSZ.COM", "C:\\BIN;C:\\TOOLS\\", true, "C:\\TOOLS\\DSZ.COM"},
        {"DSZ.COM", "C:\\BIN;C:/TOOLS/", true, "C:/TOOLS/DSZ.COM"},
        {"DSZ.COM", "C:\\BIN", false, nullptr},
        {"NONE\\DSZ.COM", "C:\\TOOLS", false, nullptr},  // a name with a path is not searched
        {"DSZ.COM", "", false, nullptr},                 // the current directory only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + c.list);
        std::string result;
        EXPECT_EQ(rig.program().startup().findProgram(c.name, result, c.list), c.found);
        // The result text is compared only after a successful search; what it holds after a failed
        // one is left open.
        if (c.found) {
            EXPECT_EQ(result, c.result);
        }
    }
}

}  // namespace
}  // namespace orvex::test
