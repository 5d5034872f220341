// The program's typed DOS calls, through the transfer area in its own memory.
#include <algorithm>

#include "core/pcapi.h"
#include "pc/dos_fixture.h"

namespace orvex::test {
namespace {

using pc::Machine;

using DosPcapiTest = DosTest;

// Moves FFFFh bytes, the largest count a 16-bit register can hold, out and back through the typed
// calls, so that splitting into pieces must neither lose nor reorder data.
TEST_F(DosPcapiTest, LargeWritesAndReadsGoThroughTheTransferAreaInPieces) {
    std::vector<uint8_t> data(0xFFFF);
    // The bytes of i * 7 repeat every 256, and adding i / 251 shifts each repetition. Byte 0 is 0
    // but byte 256 is 1793 cut to 8 bits, which is 1, so a misplaced piece shows.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    inProcess([&](Machine& m) {
        Dos dos(m);
        const auto c = dos.create("C:\\BIG.DAT");
        ASSERT_TRUE(c.ok());
        EXPECT_EQ(dos.write(c.value, data).value, 0xFFFF);
        EXPECT_EQ(dos.seek(c.value, 0, SeekFrom::start).value, 0u);
        // The buffer is larger than one call can fill: of its 131072 bytes only 65535 are read. It
        // is then cut to that count, because the rest still holds the filler and would spoil the
        // comparison.
        std::vector<uint8_t> back(0x20000, 0xEE);
        const auto r = dos.read(c.value, back);
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.value, 0xFFFF) << "a count fits 16 bits";
        back.resize(r.value);
        EXPECT_EQ(back, data);
        EXPECT_TRUE(dos.close(c.value).ok());
        EXPECT_EQ(dos.close(c.value).error, pc::doserr::invalidHandle);
    });
    EXPECT_EQ(std::filesystem::file_size(root / "BIG.DAT"), 0xFFFFu);
}

TEST_F(DosPcapiTest, NamesDirectoriesAndAttributes) {
    writeHostFile("Data/params.dat", "p");
    inProcess([&](Machine& m) {
        Dos dos(m);
        EXPECT_EQ(dos.open("c:\\data\\PARAMS.DAT", OpenMode::read).error, 0);
        EXPECT_EQ(dos.open("c:\\data\\MISSING.DAT", OpenMode::read).error,
                  pc::doserr::fileNotFound);
        EXPECT_TRUE(dos.changeDirectory("DATA").ok());
        EXPECT_EQ(dos.currentDirectory(0).value, "DATA");
        // 0 asks for the current drive and 3 for C:, which are the same here. currentDrive below
        // counts from zero, so it gives 2 for that drive.
        EXPECT_EQ(dos.currentDirectory(3).value, "DATA");
        EXPECT_EQ(dos.currentDirectory(9).error, pc::doserr::invalidDrive);
        EXPECT_EQ(dos.currentDrive(), 2);
        EXPECT_EQ(dos.getAttributes("params.dat").value, 0);
        EXPECT_EQ(dos.getAttributes("\\DATA").value, 0x10);
        EXPECT_TRUE(dos.rename("params.dat", "saved.dat").ok());
        EXPECT_TRUE(dos.remove("SAVED.DAT").ok());
        // The second removal proves that the first took effect, since the renamed file is no
        // longer found.
        EXPECT_EQ(dos.remove("SAVED.DAT").error, pc::doserr::fileNotFound);
    });
}

// The console's directory services: a second drive, free space as one 32-bit product, and
// a listing through find first and next.
TEST_F(DosPcapiTest, DrivesFreeSpaceAndListing) {
    TempDrive second{"dos-d"};
    second.write("sub/x.bin", std::string(300, 'x'));
    // The drive must be added before inProcess builds the Machine from config.
    config.drives.emplace_back('D', second.path().string());
    writeHostFile("a.txt", "12345");
    writeHostFile("b.txt", "");
    inProcess([&](Machine& m) {
        Dos dos(m);
        const auto c = dos.freeSpace(0);
        ASSERT_TRUE(c.ok());
        pc::Regs r = withAh(0x36);
        r.dl = 3;
        // The local variable dos hides the fixture's function of that name, so the class has to be
        // spelled out.
        r = DosTest::dos(m, r);
        // Widening AX first makes the whole multiplication 32 bits wide. Drive 3 in the raw call
        // and drive 0 in the typed one both mean C: at this point.
        EXPECT_EQ(c.value, uint32_t{r.ax} * r.bx * r.cx) << "the product, not a 16-bit part";
        EXPECT_EQ(dos.freeSpace(17).error, 0x0F);
        EXPECT_GE(dos.selectDisk(3), 4) << "the count of drive letters";
        EXPECT_EQ(dos.currentDrive(), 3);
        EXPECT_TRUE(dos.changeDirectory("SUB").ok());
        EXPECT_EQ(dos.currentDirectory(0).value, "SUB");
        EXPECT_EQ(dos.currentDirectory(3).value, "") << "C: keeps its own directory";
        // The name has no drive or directory, so it is found only if D: and its directory SUB are
        // both in effect.
        ASSERT_TRUE(dos.findFirst("X.BIN").ok());
        EXPECT_EQ(dos.foundFile().size, 300u);
        dos.selectDisk(25);  // Z: is not mapped: the drive stays
        EXPECT_EQ(dos.currentDrive(), 3);
        dos.selectDisk(2);
        std::vector<std::pair<std::string, uint32_t>> listed;
        for (auto f = dos.findFirst("*.TXT"); f.ok(); f = dos.findNext())
            listed.emplace_back(dos.foundFile().name, dos.foundFile().size);
        // Sorting frees this check from the order in which the search returns the files.
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed,
                  (std::vector<std::pair<std::string, uint32_t>>{{"A.TXT", 5}, {"B.TXT", 0}}));
        EXPECT_EQ(dos.findNext().error, pc::doserr::noMoreFiles);
    });
}

TEST_F(DosPcapiTest, ProcessMemoryAndFlags) {
    config.commandTail = " /t /c";
    config.environment = {"PATH=C:\\BIN"};
    const int code = inProcess([&](Machine& m) {
        Dos dos(m);
        EXPECT_EQ(dos.commandTail(), " /t /c");
        EXPECT_EQ(dos.environmentSegment(), m.peekWord(m.pspSegment(), 0x2C));
        EXPECT_EQ(dos.version(), (std::pair<uint8_t, uint8_t>{6, 22}));

        // The program's block takes up all memory at the start, so even a small request fails and
        // the largest free block is 0. Shrinking that block makes room for the next request.
        const auto none = dos.allocate(0x100);
        EXPECT_EQ(none.error, pc::doserr::insufficientMemory);
        EXPECT_EQ(none.value, 0) << "the largest free block";
        EXPECT_TRUE(dos.resize(m.pspSegment(), Dos::residentParagraphs).ok());
        const auto block = dos.allocate(0x100);
        ASSERT_TRUE(block.ok());
        const auto tooBig = dos.allocate(0xFFFF);
        EXPECT_EQ(tooBig.error, pc::doserr::insufficientMemory);
        // Memory ends at segment A000h. The allocated block takes 100h paragraphs and one for its
        // header, and the free block behind it needs a header too. If the program's block ended at
        // 2000h, 8000h - 1 - 101h = 7EFEh paragraphs would remain.
        EXPECT_EQ(tooBig.value, 0xA000 - (m.pspSegment() + Dos::residentParagraphs) - 1 - 0x101);
        EXPECT_TRUE(dos.free(block.value).ok());
        // With the other block freed, the program's block can again reach up to A000h. The request
        // itself is too large, so the value is the limit and not a new size.
        EXPECT_EQ(dos.resize(m.pspSegment(), 0xFFFF).value, 0xA000 - m.pspSegment())
            << "the most the block can take";

        dos.setCtrlBreakChecking(true);
        EXPECT_TRUE(dos.ctrlBreakChecking());
        dos.setVerify(true);
        EXPECT_TRUE(dos.verify());
        const pc::FarPtr handler = m.registerRoutine([] {});
        dos.setVector(0x24, handler);
        EXPECT_EQ(dos.getVector(0x24), handler);
        // The text is printed up to its '$' (one is supplied when missing).
        dos.printString("AB$CD");
        dos.printString("EF");
        const host::VideoView v = m.videoView();
        // Each screen cell is a pair of bytes, the character first, so the text is at even
        // indexes. The space at index 8 shows that neither '$' nor "CD" was printed.
        EXPECT_EQ(v.cells[0], 'A');
        EXPECT_EQ(v.cells[2], 'B');
        EXPECT_EQ(v.cells[4], 'E');
        EXPECT_EQ(v.cells[6], 'F');
        EXPECT_EQ(v.cells[8], ' ');
        // The code given here comes back as the result of inProcess, where it is checked after the
        // process has ended.
        dos.exit(3);
    });
    EXPECT_EQ(code, 3);
}

}  // namespace
}  // namespace orvex::test
