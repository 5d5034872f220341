// The shipped help.dat: where it is found beside the program, and its copy into a data
// directory, which never replaces the user's own.
#include "host/help_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_drive.h"

namespace orvex::host {
namespace {

namespace fs = std::filesystem;

const std::string shippedText = "3\r\nshipped$\x1A";

// A help file already in the data directory, under any case of its name, is the user's: it
// stays byte for byte and no second one appears beside it. Without one the copy is made.
TEST(HelpFileInstall, CopiesTheShippedFileOnlyIntoADirectoryWithoutOne) {
    const struct {
        const char* existing;  // nullptr: none
        HelpInstall result;
    } cases[] = {
        {nullptr, HelpInstall::installed},
        {"help.dat", HelpInstall::kept},
        {"HELP.DAT", HelpInstall::kept},
        {"Help.Dat", HelpInstall::kept},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.existing ? c.existing : "none");
        test::TempDrive drive("help");
        drive.write("shipped/help.dat", shippedText);
        drive.write("data/printer.txt", "");
        if (c.existing) drive.write(fs::path("data") / c.existing, "3\r\nmine$\x1A");
        std::string error;
        EXPECT_EQ(installHelpFile(drive / "data", drive / "shipped/help.dat", error), c.result);
        EXPECT_EQ(error, "");
        int helpFiles = 0;
        for (const auto& entry : fs::directory_iterator(drive / "data"))
            if (entry.path().filename() != "printer.txt") ++helpFiles;
        EXPECT_EQ(helpFiles, 1);
        const fs::path kept = drive / "data" / (c.existing ? c.existing : "help.dat");
        EXPECT_EQ(drive.read(kept.lexically_relative(drive.path())),
                  c.existing ? "3\r\nmine$\x1A" : shippedText);
    }
}

// Nothing to copy, or nowhere to copy it: the result says so, with the path and the reason.
TEST(HelpFileInstall, NamesThePathWhenTheCopyCannotBeMade) {
    test::TempDrive drive("help");
    drive.write("shipped/help.dat", shippedText);
    std::string error;
    EXPECT_EQ(installHelpFile(drive / "data", std::nullopt, error), HelpInstall::notShipped);
    const fs::path missing = drive / "no such folder";
    EXPECT_EQ(installHelpFile(missing, drive / "shipped/help.dat", error), HelpInstall::failed);
    EXPECT_NE(error.find((missing / "help.dat").string()), std::string::npos) << error;
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

// The build tree has help.dat beside the program; an installation has it in share/orvex
// beside bin/. The one beside the program comes first.
TEST(HelpFileInstall, FindsTheShippedFileInTheBuildTreeOrTheInstallation) {
    test::TempDrive drive("help");
    EXPECT_EQ(shippedHelpFile(drive / "prefix/bin/orvex"), std::nullopt);
    drive.write("prefix/share/orvex/help.dat", shippedText);
    EXPECT_EQ(shippedHelpFile(drive / "prefix/bin/orvex"), drive / "prefix/share/orvex/help.dat");
    drive.write("prefix/bin/help.dat", shippedText);
    EXPECT_EQ(shippedHelpFile(drive / "prefix/bin/orvex"), drive / "prefix/bin/help.dat");
}

}  // namespace
}  // namespace orvex::host
