/*
 * Follows the settings record through its life: created with defaults, loaded at boot, stored,
 * reloaded on request and applied to a running program. Most tests use a Rig, which goes through
 * the whole start, so the file must be prepared before boot. The reload tests use a BareMachine,
 * which hands a Program to a callback without those start steps, so they set the data directory
 * themselves. Applying works on differences: snapshotSettings comes first, then the changes to um,
 * then applySettings. The disk-full tests run in a child process, because the file size limit they
 * set would stay in force for later tests.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/settings.h"
#include "core/startup.h"
#include "program/core_test_support.h"
#include "serial/serial_driver.h"
#include "vt/screen.h"

namespace orvex::test {
namespace {

// The params.dat a first start writes, against the file checked in beside the tests: a field
// moved, a default changed or a byte more or less shows here.
TEST(UserMemoryRecord, FirstStartWritesTheCheckedInDefaultsFile) {
    const std::vector<uint8_t> golden =
        readFile(std::filesystem::path(ORVEX_TESTS_DIR) / "program" / "golden" / "params.dat");
    // The length is checked first, so a golden file of the wrong size is reported as such and not
    // as a difference in the settings.
    ASSERT_EQ(golden.size(), userMemorySize);
    Rig rig;
    rig.boot();
    EXPECT_EQ(readFile(rig.dataDir() / "params.dat"), golden);
}

TEST(LoadUserMemory, AMissingFileIsCreatedWithTheDefaultsAndAnnounced) {
    Rig rig;
    // The checks fall at 1.2, 1.8, 2.8 and 5.3 seconds after the start. With two seconds for each
    // message, the first two see the params.dat message, the third sees the one for dialer.dat and
    // the last sees the status line.
    rig.boot(1.2);
    EXPECT_EQ(rig.rowText(24), "New Default USER MEMORY File Created");
    EXPECT_EQ(rig.attr(24, 0), 0x07) << "messages use the normal attribute";
    const auto file = rig.dataDir() / "params.dat";
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(readFile(file), recordBytes(builtInUserMemory()));
    rig.runFor(0.6);
    EXPECT_EQ(rig.rowText(24), "New Default USER MEMORY File Created") << "two seconds";
    rig.runFor(1.0);
    EXPECT_EQ(rig.rowText(24), "New 100 Entry Dialing Directory Created") << "then dialer.dat's";
    rig.runFor(2.5);
    EXPECT_EQ(cells(rig, 24, 0, 20), "ON LINE  V10.1 ORVEX");
    EXPECT_FALSE(rig.exited());
}

// The values cover a text, a table entry and single options, so a load that reads just part of the
// record is noticed.
TEST(LoadUserMemory, AStoredFileIsLoadedAsItIs) {
    Rig rig;
    writeParams(rig, [](UserMemory& um) {
        um.answerbackText[0] = 'Q';
        um.tabStops[5] = 0xFF;
        um.turnaroundChar = 0x11;
        um.newLineMode = 1;
    });
    rig.boot();
    const UserMemory& um = rig.program().um;
    EXPECT_EQ(um.answerbackText[0], 'Q');
    EXPECT_EQ(um.tabStops[5], 0xFF);
    EXPECT_EQ(um.turnaroundChar, 0x11);
    EXPECT_EQ(um.newLineMode, 1);
    EXPECT_EQ(cells(rig, 24, 0, 20), "ON LINE  V10.1 ORVEX") << "no message";
}

// Three values are worked out after loading. stopBits = 1 sets bit 2 of the line settings, so E3h
// becomes E7h; an irqNumber of FFh is replaced by the default of the port, 3 for comPort 1; and
// characterSet 1 puts set 3 in both G0 and G1.
TEST(LoadUserMemory, AfterLoadingStopBitsIrqAndCharacterSetTakeEffect) {
    Rig rig;
    writeParams(rig, [](UserMemory& um) {
        um.stopBits = 1;
        um.lineSettings = 0xE3;  // 9600 8N1, bit 2 clear
        um.irqNumber = 0xFF;
        um.comPort = 1;
        um.characterSet = 1;
    });
    rig.boot();
    Program& p = rig.program();
    EXPECT_EQ(p.um.lineSettings, 0xE7);
    EXPECT_EQ(p.um.irqNumber, 3) << "the default IRQ of COM2";
    EXPECT_EQ(p.screen().g0Set, 3);
    EXPECT_EQ(p.screen().g1Set, 3);
}

// Checks the same setting at the far end: stopBits is a flag, and 1 means two stop bits on the
// line.
TEST(LoadUserMemory, TwoStopBitsReachTheLine) {
    Rig rig;
    writeParams(rig, [](UserMemory& um) {
        um.stopBits = 1;
        um.lineSettings = 0xE3;
    });
    rig.boot();
    EXPECT_EQ(rig.line().settings().baud, 9600u);
    EXPECT_EQ(rig.line().settings().stopBits, 2);
}

// A file of the wrong length opens but fails on reading, while a directory of that name fails on
// opening, hence the two messages.
TEST(LoadUserMemory, FailuresShowTheirMessageForTwoSecondsAndEnd) {
    const struct {
        const char* name;
        std::function<void(Rig&)> prepare;
        const char* message;
    } cases[] = {
        {"short file",
         [](Rig& rig) {
             std::vector<uint8_t> bytes = recordBytes(builtInUserMemory());
             bytes.resize(243);
             writeFile(rig.dataDir() / "params.dat", bytes);
         },
         "USER MEMORY File Access Error"},
        {"empty file", [](Rig& rig) { writeFile(rig.dataDir() / "params.dat", {}); },
         "USER MEMORY File Access Error"},
        {"not a file",
         [](Rig& rig) { std::filesystem::create_directory(rig.dataDir() / "params.dat"); },
         "Error While Opening USER MEMORY File"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.prepare(rig);
        // At 1.0 second the message is up and the program still runs; at 2.5 seconds, past the
        // two-second pause, it must have ended.
        rig.boot(1.0);
        EXPECT_FALSE(rig.exited());
        EXPECT_EQ(rig.rowText(24), c.message);
        rig.runFor(1.5);
        EXPECT_TRUE(rig.exited());
        EXPECT_EQ(rig.exitCode(), 6) << "params.dat unusable";
    }
}

TEST(LoadUserMemory, AMissingDataDirectoryCannotBeOpened) {
    RigOptions options;
    options.setDataDirectory = false;
    // The data directory comes from the environment here and names a place that does not exist.
    // Five seconds leave time for the message and the exit.
    options.environment = {"ORVEX=C:\\NOWHERE"};
    Rig rig(options);
    rig.boot(5.0);
    EXPECT_TRUE(rig.exited());
    EXPECT_NE(rig.screenText().find("Error While Opening USER MEMORY File"), std::string::npos);
}

TEST(StoreUserMemory, WritesTheRecordAndRecreatesADeletedFileFromTheDefaults) {
    Rig rig;
    writeParams(rig);
    rig.boot();
    Program& p = rig.program();
    const auto file = rig.dataDir() / "params.dat";
    p.um.autoWrap = 1;
    p.um.answerbackText[0] = 'Z';
    ASSERT_TRUE(p.settings().storeUserMemory());
    EXPECT_EQ(readFile(file), recordBytes(p.um));
    // autoWrap is the byte at offset 9 of the stored record.
    EXPECT_EQ(readFile(file)[9], 1);

    std::filesystem::remove(file);
    // Storing can change the record in memory. With the file gone, the options start again from
    // the defaults, which undoes the autoWrap set above, while the answerback text after them is
    // kept. A caller cannot count on um being untouched.
    ASSERT_TRUE(p.settings().storeUserMemory());
    EXPECT_EQ(p.um.autoWrap, 0) << "the in-memory options became the general defaults";
    EXPECT_EQ(p.um.answerbackText[0], 'Z') << "bytes after the options are kept";
    EXPECT_EQ(readFile(file), recordBytes(p.um));
}

TEST(StoreUserMemory, FailsWhenTheFileCannotBeWritten) {
    Rig rig;
    writeParams(rig);
    rig.boot();
    std::filesystem::remove(rig.dataDir() / "params.dat");
    // A directory in place of the file makes the write fail even for a user with full rights.
    std::filesystem::create_directory(rig.dataDir() / "params.dat");
    EXPECT_FALSE(rig.program().settings().storeUserMemory());
}

// Files may grow to 100 bytes at most: the kernel refuses a write beyond that as a full disk
// would (the process would be ended by SIGXFSZ without the SIG_IGN).
void fillTheDiskAt100Bytes() {
    std::signal(SIGXFSZ, SIG_IGN);
    // The second number is the hard limit, which an ordinary process cannot raise again, so this
    // must be called only in a process about to end. The settings record is longer than 100 bytes,
    // so writing it cannot finish.
    const rlimit limit{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// The rig is made here and booted in the child process, which ends without tidying up.
TEST(StoreUserMemory, AFullDiskLeavesTheOldFileWhole) {
    Rig rig;
    writeParams(rig);
    const auto file = rig.dataDir() / "params.dat";
    const std::vector<uint8_t> before = readFile(file);
    // Boots before setting the limit, so that only the store meets the full disk. The exit code is
    // turned round: 0 means the store failed as expected, 1 that it claimed success.
    auto store = [&] {
        rig.boot();
        fillTheDiskAt100Bytes();
        Program& p = rig.program();
        p.um.answerbackText[0] = 'Z';
        const bool stored = p.settings().storeUserMemory();
        std::fprintf(stderr, "stored %d\n", stored);
        std::_Exit(stored ? 1 : 0);
    };
    EXPECT_EXIT(store(), ::testing::ExitedWithCode(0), "");
    // The child shares the disk but not the memory, so the parent can compare the file with the
    // bytes it read beforehand.
    EXPECT_EQ(readFile(file), before);
}

TEST(LoadUserMemory, AFullDiskAtTheFirstStartLeavesNoPieceOfAFile) {
    Rig rig;
    // Here the limit comes before boot, because the write under test happens during the start. The
    // message is read after one second, while it is still shown, and the exit status after two
    // more.
    auto firstStart = [&] {
        fillTheDiskAt100Bytes();
        rig.boot(1.0);
        const std::string shown = rig.rowText(24);
        rig.runFor(2.0);
        std::fprintf(stderr, "shown '%s', exit %d\n", shown.c_str(), rig.exitCode());
        const bool expected = shown == "Disk Full While Writing USER MEMORY" && rig.exited() &&
                              rig.exitCode() == ExitStatus::settingsUnusable;
        std::_Exit(expected ? 0 : 1);
    };
    EXPECT_EXIT(firstStart(), ::testing::ExitedWithCode(0), "");
    // A piece left behind would be a short file, which makes the next start end with an access
    // error.
    EXPECT_FALSE(std::filesystem::exists(rig.dataDir() / "params.dat"))
        << "the next start creates it afresh";
}

TEST(ReloadUserMemory, ReadsTheFileWithoutTheAfterLoadSteps) {
    BareMachine bare;
    UserMemory stored = builtInUserMemory();
    // A boot would turn FFh into the default IRQ of the port. Reloading must leave it, so the
    // record in memory has to match the file byte for byte.
    stored.irqNumber = 0xFF;
    stored.localEcho = 1;
    writeFile(bare.root / "params.dat", recordBytes(stored));
    bare.run([](Program& p) {
        p.startupState.dataDirectory = "C:\\";
        p.settings().reloadUserMemory();
    });
    EXPECT_EQ(recordBytes(bare.program->um), recordBytes(stored));
    EXPECT_TRUE(bare.host.tones().empty());
}

TEST(ReloadUserMemory, PromptsUntilAFunctionKeyGivesUp) {
    BareMachine bare;
    // There is no params.dat, so each attempt fails. The first try beeps, space and Enter each
    // cause another, and F1 gives up: three beeps for three attempts.
    bare.host.keys = {0x3920, 0x1C0D, 0x3B00, 0x1E61};  // space, Enter, F1, a
    std::optional<uint16_t> left;
    bare.run([&](Program& p) {
        p.startupState.dataDirectory = "C:\\";
        p.settings().reloadUserMemory();
        left = p.bios.peekKey();
    });
    EXPECT_EQ(bare.host.tones().size(), 3u) << "one beep for each failed attempt";
    EXPECT_EQ(left, 0x1E61) << "the key after F1 is left alone";
    std::string row;
    const uint16_t segment = bare.program->startupState.textSegment;
    // Row 24 starts at 24 * 160 = 3840, since each of the 80 cells takes two bytes, character
    // first. The prompt is exactly 56 characters long.
    for (uint16_t col = 0; col < 56; ++col) {
        row +=
            static_cast<char>(bare.machine->peek(segment, static_cast<uint16_t>(3840 + 2 * col)));
    }
    EXPECT_EQ(row, "Can't find PARAMS.DAT. F1 to cancel, space to try again.");
}

TEST(ApplySettings, ChangesTakeEffectAgainstTheSnapshot) {
    Rig rig;
    writeParams(rig);
    rig.boot();
    Program& p = rig.program();
    rig.receive("abc");
    rig.runFor(1.0);
    // The snapshot is what applySettings compares against, so it must be taken before um changes;
    // taken later, the changes would not show as differences.
    p.settings().snapshotSettings();
    p.um.screenBackground = 1;
    p.um.lineSettings = 0xE3;  // 9600
    p.um.cursorStyle = 1;
    // The cursor is parked away from the text to show that redrawing the screen and status line
    // puts it back.
    p.bios.setCursor(3, 4);
    const int configured = rig.line().configureCount();
    p.settings().applySettings();
    // Reversing the background swaps the two halves of the attribute, 07h to 70h, and the reverse
    // and status attributes swap the other way.
    EXPECT_EQ(p.um.normalAttr, 0x70);
    EXPECT_EQ(p.um.reverseAttr, 0x07);
    EXPECT_EQ(p.um.currentAttr, 0x70);
    EXPECT_EQ(p.um.statusAttr, 0x07);
    EXPECT_EQ(p.um.statusAltAttr, 0x70);
    EXPECT_EQ(rig.attr(10, 0), 0x70) << "the screen was inverted";
    EXPECT_EQ(rig.attr(24, 0), 0x07) << "the status line redrawn in the new attribute";
    EXPECT_GT(rig.line().configureCount(), configured);
    EXPECT_EQ(rig.line().settings().baud, 9600u);
    EXPECT_EQ(rig.cursorShape(), 0x0007) << "block cursor";
    EXPECT_EQ(rig.cursor(), (std::pair{3, 4}));
    EXPECT_EQ(rig.sent(), "") << "no XON without a buffer-size change";
}

TEST(ApplySettings, ABufferSizeChangeSendsXonAndEmptiesTheRing) {
    Rig rig;
    writeParams(rig, [](UserMemory& um) { um.flowControl = 0; });
    rig.boot();
    Program& p = rig.program();
    p.settings().snapshotSettings();
    // Set by hand, as if the program had stopped the host. Emptying the ring makes room again, so
    // XON (11h) has to go out and the flag has to clear, or the host would stay silent.
    p.serial().flowStopped = true;
    p.um.bufferSize = 0;
    p.settings().applySettings();
    EXPECT_EQ(rig.sent(), "\x11");
    EXPECT_FALSE(p.serial().flowStopped);
    EXPECT_EQ(p.serial().xoffThreshold, 196);
    EXPECT_EQ(p.serial().ring.ringCount, 0);
}

TEST(ApplySettings, APortChangeMovesTheHandler) {
    Rig rig;
    writeParams(rig);
    rig.boot();
    Program& p = rig.program();
    p.settings().snapshotSettings();
    p.um.comPort = 1;
    // FFh asks for the default IRQ here too. For comPort 1 it resolves to 3, and the handler must
    // end up installed at base 2F8h with that IRQ.
    p.um.irqNumber = 0xFF;
    p.settings().applySettings();
    EXPECT_EQ(p.um.irqNumber, 3);
    EXPECT_EQ(p.serial().port.base, 0x2F8);
    EXPECT_EQ(p.serial().port.irq, 3);
    EXPECT_TRUE(p.serial().port.installed);
}

}  // namespace
}  // namespace orvex::test
