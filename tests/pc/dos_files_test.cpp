// DOS files on a host directory mapped as drive C:.
#include "pc/dos_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "pc/dos_fixture.h"

namespace orvex::test {
namespace {

using pc::Machine;
using pc::Regs;
namespace doserr = pc::doserr;

// Drives INT 21h with raw registers and compares the results with the host files behind drive C:.
// Each helper fills a Regs, passes it to dos() and hands back the registers, where carry marks a
// failure and AX then holds the error code. The helpers share the scratch area: names go to offset
// 0, data to 100h, and the current directory is read back from 200h. A later call overwrites what
// an earlier one left there, so results are copied out before the next call. Host files and config
// are prepared before inProcess, which builds the Machine from config.
class DosFilesTest : public DosTest {
  protected:
    // Handle calls with their buffer in the scratch area at offset 100h.
    static constexpr uint16_t bufferOffset = 0x100;

    // The access code goes in AL: 0 reads, 1 writes, 2 does both. It is set after withName, which
    // fills only AH and DS:DX.
    static Regs open(Machine& m, const std::string& name, uint8_t access) {
        Regs r = withName(m, 0x3D, name);
        r.al = access;
        return dos(m, r);
    }
    static Regs create(Machine& m, const std::string& name, uint16_t attributes = 0) {
        Regs r = withName(m, 0x3C, name);
        r.cx = attributes;
        return dos(m, r);
    }
    // An empty string sends a count of 0, which truncates the file at the current position instead
    // of writing nothing.
    static Regs write(Machine& m, uint16_t handle, const std::string& data) {
        Regs r = withAh(0x40);
        r.bx = handle;
        r.cx = static_cast<uint16_t>(data.size());
        r.ds = scratch(m);
        r.dx = bufferOffset;
        // Data starts at 100h and must end before 200h to stay clear of the buffer cwd uses. The
        // longest write here, 244 bytes, ends at 1F3h.
        for (size_t i = 0; i < data.size(); ++i)
            m.poke(r.ds, static_cast<uint16_t>(bufferOffset + i), static_cast<uint8_t>(data[i]));
        return dos(m, r);
    }
    // Reads up to n bytes; the bytes read, or nullopt with the error in lastError.
    std::optional<std::string> read(Machine& m, uint16_t handle, uint16_t n) {
        Regs r = withAh(0x3F);
        r.bx = handle;
        r.cx = n;
        r.ds = scratch(m);
        r.dx = bufferOffset;
        r = dos(m, r);
        // lastError is set only on this path, so after a successful read it still holds the code
        // of some earlier failure.
        if (r.carry) {
            lastError = r.ax;
            return std::nullopt;
        }
        std::string s;
        // AX is the count actually read, which may be less than n. At the end of the file it is 0
        // and the result is an empty string, not nullopt.
        for (uint16_t i = 0; i < r.ax; ++i)
            s.push_back(static_cast<char>(m.peek(r.ds, static_cast<uint16_t>(bufferOffset + i))));
        return s;
    }
    static uint32_t seek(Machine& m, uint16_t handle, uint8_t origin, int32_t offset) {
        Regs r = withAh(0x42);
        r.al = origin;
        r.bx = handle;
        // The offset travels as CX:DX, high word first. Going through uint32_t keeps the sign
        // bits: -1 becomes FFFFFFFFh, so both CX and DX are FFFFh.
        r.cx = static_cast<uint16_t>(static_cast<uint32_t>(offset) >> 16);
        r.dx = static_cast<uint16_t>(offset & 0xFFFF);
        r = dos(m, r);
        // This does not stop the test, so after a failed seek the value returned below is still
        // built from DX:AX and means nothing.
        EXPECT_FALSE(r.carry);
        return (uint32_t{r.dx} << 16) | r.ax;
    }
    static Regs close(Machine& m, uint16_t handle) {
        Regs r = withAh(0x3E);
        r.bx = handle;
        return dos(m, r);
    }
    // Drive numbers count from one here: 0 is the current drive, 3 is C: and 4 is D:. A failure
    // comes back as text, such as "error 15", so that one comparison covers both outcomes.
    static std::string cwd(Machine& m, uint8_t drive = 0) {
        Regs r = withAh(0x47);
        r.dl = drive;
        r.ds = scratch(m);
        r.si = 0x200;
        r = dos(m, r);
        if (r.carry) return "error " + std::to_string(r.ax);
        return getAsciiz(m, r.ds, 0x200);
    }

    uint16_t lastError = 0;
};

// Follows one file position through the calls: seek to 2, read four bytes to reach 6, step back
// one to 5, then go to the end at 10. The offsets expected below depend on this order.
TEST_F(DosFilesTest, CreateWriteSeekReadAndTruncateRoundTrip) {
    inProcess([&](Machine& m) {
        const Regs c = create(m, "C:\\TEST.DAT");
        ASSERT_FALSE(c.carry);
        const uint16_t h = c.ax;
        EXPECT_EQ(h, 5) << "the first free handle follows the five standard devices";
        EXPECT_EQ(write(m, h, "0123456789").ax, 10);
        EXPECT_EQ(seek(m, h, 0, 2), 2u);
        EXPECT_EQ(read(m, h, 4), "2345");
        EXPECT_EQ(seek(m, h, 1, -1), 5u);
        EXPECT_EQ(seek(m, h, 2, 0), 10u);
        // A write of nothing cuts the file at the position.
        seek(m, h, 0, 6);
        // With the position at 6, a count of 0 drops "6789", which leaves the "012345" checked on
        // the host after the close.
        const Regs t = write(m, h, "");
        EXPECT_FALSE(t.carry);
        EXPECT_EQ(t.ax, 0);
        EXPECT_FALSE(close(m, h).carry);
        EXPECT_EQ(readHostFile("TEST.DAT"), "012345");

        const Regs o = open(m, "test.dat", 0);
        ASSERT_FALSE(o.carry);
        EXPECT_EQ(read(m, o.ax, 100), "012345") << "a read past the end is short";
        EXPECT_EQ(read(m, o.ax, 100), "");
        EXPECT_TRUE(write(m, o.ax, "x").carry) << "a handle opened for reading does not write";
        close(m, o.ax);

        // Creating an existing file empties it.
        const Regs again = create(m, "TEST.DAT");
        ASSERT_FALSE(again.carry);
        close(m, again.ax);
        EXPECT_EQ(readHostFile("TEST.DAT"), "");
    });
}

// Runs a table of calls that must all fail, in one process. As none of them opens a handle, handle
// 12 is still closed when its case comes, and no case changes the files for the next.
TEST_F(DosFilesTest, ErrorCodesAreThoseOfDos) {
    writeHostFile("locked.txt", "x");
    writeHostFile("full/inside.txt", "x");
    ::chmod((root / "locked.txt").c_str(), 0444);
    // The call is kept as a function because the Machine it needs exists only once inProcess runs.
    // The text names the failing case in the output.
    struct Case {
        const char* what;
        std::function<Regs(Machine&)> call;
        uint16_t error;
    };
    // The host would let a file with mode 0444 be deleted, since that depends on the permissions
    // of its directory, so the refusal for LOCKED.TXT has to come from the DOS layer.
    // FULL\INSIDE.TXT does exist, which leaves the access code 3 as the only error in its case.
    // Handle 20 is one past the last valid handle, 19.
    const std::vector<Case> cases = {
        {"open a missing file", [](Machine& m) { return open(m, "NOSUCH.TXT", 0); },
         doserr::fileNotFound},
        {"open in a missing directory", [](Machine& m) { return open(m, "NODIR\\A.TXT", 0); },
         doserr::pathNotFound},
        {"create in a missing directory", [](Machine& m) { return create(m, "NODIR\\A.TXT"); },
         doserr::pathNotFound},
        {"open on an unmapped drive", [](Machine& m) { return open(m, "Q:\\A.TXT", 0); },
         doserr::pathNotFound},
        {"chdir on an unmapped drive", [](Machine& m) { return dos(m, withName(m, 0x3B, "Q:\\")); },
         doserr::invalidDrive},
        {"chdir to a missing directory",
         [](Machine& m) { return dos(m, withName(m, 0x3B, "NODIR")); }, doserr::pathNotFound},
        {"chdir to a file", [](Machine& m) { return dos(m, withName(m, 0x3B, "LOCKED.TXT")); },
         doserr::pathNotFound},
        {"open read-only for writing", [](Machine& m) { return open(m, "LOCKED.TXT", 1); },
         doserr::accessDenied},
        {"create over read-only", [](Machine& m) { return create(m, "LOCKED.TXT"); },
         doserr::accessDenied},
        {"delete read-only", [](Machine& m) { return dos(m, withName(m, 0x41, "LOCKED.TXT")); },
         doserr::accessDenied},
        {"delete a missing file", [](Machine& m) { return dos(m, withName(m, 0x41, "NONE")); },
         doserr::fileNotFound},
        {"open a directory", [](Machine& m) { return open(m, "FULL", 0); }, doserr::accessDenied},
        {"remove a non-empty directory",
         [](Machine& m) { return dos(m, withName(m, 0x3A, "FULL")); }, doserr::accessDenied},
        {"make an existing directory", [](Machine& m) { return dos(m, withName(m, 0x39, "FULL")); },
         doserr::accessDenied},
        {"bad access code", [](Machine& m) { return open(m, "FULL\\INSIDE.TXT", 3); },
         doserr::invalidAccessCode},
        {"close a closed handle", [](Machine& m) { return close(m, 12); }, doserr::invalidHandle},
        {"close a handle past the table", [](Machine& m) { return close(m, 20); },
         doserr::invalidHandle},
        {"attributes of a missing file",
         [](Machine& m) { return dos(m, withName(m, 0x43, "NONE")); }, doserr::fileNotFound},
    };
    inProcess([&](Machine& m) {
        for (const Case& c : cases) {
            const Regs r = c.call(m);
            EXPECT_TRUE(r.carry) << c.what;
            EXPECT_EQ(r.ax, c.error) << c.what;
        }
        // The optional must be empty here. A successful read of no bytes would give an empty
        // string, which counts as a value.
        EXPECT_FALSE(read(m, 9, 1)) << "read from a closed handle";
        EXPECT_EQ(lastError, doserr::invalidHandle);
    });
}

TEST_F(DosFilesTest, TwentyHandlesAProcessWithTheStandardFiveAmongThem) {
    writeHostFile("A.TXT", "a");
    inProcess([&](Machine& m) {
        std::vector<uint16_t> handles;
        // The standard devices hold 0 to 4, so fifteen opens take handles 5 to 19 and fill the
        // table of twenty. The next open must then fail.
        for (int i = 0; i < 15; ++i) {
            const Regs r = open(m, "A.TXT", 0);
            ASSERT_FALSE(r.carry) << i;
            handles.push_back(r.ax);
        }
        EXPECT_EQ(handles.front(), 5);
        EXPECT_EQ(handles.back(), 19);
        const Regs full = open(m, "A.TXT", 0);
        EXPECT_TRUE(full.carry);
        EXPECT_EQ(full.ax, doserr::tooManyOpenFiles);
        // A closed handle is the next one given.
        close(m, 7);
        EXPECT_EQ(open(m, "A.TXT", 0).ax, 7);
    });
}

TEST_F(DosFilesTest, NamesResolveWithoutCaseAndNewNamesKeepTheirCase) {
    writeHostFile("Mixed/ReadMe.Txt", "mixed");
    // These two names differ only in case, so the test needs a host file system that tells them
    // apart.
    writeHostFile("Mixed/exact", "lower");
    writeHostFile("Mixed/EXACT", "upper");
    inProcess([&](Machine& m) {
        // Besides case, the spellings cover forward slashes, "." and ".." inside the path, and a
        // trailing dot on the name, which is dropped.
        for (const char* name : {"MIXED\\README.TXT", "mixed/readme.txt", "C:\\MiXeD\\ReAdMe.TxT",
                                 "mixed\\.\\readme.txt", "mixed\\..\\MIXED\\readme.txt."}) {
            const Regs r = open(m, name, 0);
            ASSERT_FALSE(r.carry) << name;
            EXPECT_EQ(read(m, r.ax, 10), "mixed") << name;
            close(m, r.ax);
        }
        // An exact match wins over a name that differs only in case.
        const Regs e = open(m, "MIXED\\exact", 0);
        ASSERT_FALSE(e.carry);
        EXPECT_EQ(read(m, e.ax, 10), "lower");
        close(m, e.ax);

        // The existing directory is found as "Mixed" despite the lower case, while the new file
        // name is stored as typed. The host check afterwards looks for exactly that spelling.
        const Regs c = create(m, "mixed\\NewFile.Dat");
        ASSERT_FALSE(c.carry);
        close(m, c.ax);
    });
    EXPECT_TRUE(std::filesystem::exists(root / "Mixed" / "NewFile.Dat"));
}

TEST_F(DosFilesTest, DotDotAtTheRootStaysInsideTheDrive) {
    std::filesystem::create_directories(root / "inner");
    // Drive C: is narrowed to a subdirectory so that a name climbing out of it would land in root,
    // where the checks at the end can see it.
    config.drives = {{'C', (root / "inner").string()}};
    inProcess([&](Machine& m) {
        // Going above the root is not an error: the extra ".." steps are dropped, the call
        // succeeds and the directory stays the root, which is reported as an empty string.
        EXPECT_FALSE(dos(m, withName(m, 0x3B, "..\\..\\..")).carry);
        EXPECT_EQ(cwd(m), "");
        const Regs c = create(m, "..\\..\\escape.txt");
        ASSERT_FALSE(c.carry);
        close(m, c.ax);
        const Regs d = create(m, "C:\\..\\escape2.txt");
        ASSERT_FALSE(d.carry);
        close(m, d.ax);
    });
    EXPECT_TRUE(std::filesystem::exists(root / "inner" / "escape.txt"));
    EXPECT_TRUE(std::filesystem::exists(root / "inner" / "escape2.txt"));
    EXPECT_FALSE(std::filesystem::exists(root / "escape.txt"));
    EXPECT_FALSE(std::filesystem::exists(root / "escape2.txt"));
}

// Two numberings are in play. Calls 19h and 0Eh count drives from zero, so C: is 2 and D: is 3,
// while cwd counts from one, so C: is 3 and D: is 4.
TEST_F(DosFilesTest, CurrentDirectoryPerDriveInUpperCase) {
    writeHostFile("Home/User/notes.txt", "n");
    writeHostFile("Other/x.txt", "x");
    std::filesystem::create_directories(root / "d-drive" / "Sub");
    config.drives = {{'C', root.string()}, {'D', (root / "d-drive").string()}};
    config.currentDirectory = "HOME\\USER";
    inProcess([&](Machine& m) {
        EXPECT_EQ(dos(m, withAh(0x19)).al, 2) << "drive C";
        EXPECT_EQ(cwd(m), "HOME\\USER") << "the directory the program started in";
        const Regs r = open(m, "notes.txt", 0);
        EXPECT_FALSE(r.carry) << "relative names start there";

        // From HOME\USER two steps up reach the root, and "other" then matches the host's "Other".
        // The current directory is reported in upper case whatever the host spelling.
        EXPECT_FALSE(dos(m, withName(m, 0x3B, "..\\..\\other")).carry);
        EXPECT_EQ(cwd(m), "OTHER");
        EXPECT_EQ(cwd(m, 3), "OTHER") << "drive 3 is C:";

        // Changing D:'s directory leaves the current drive where it was.
        EXPECT_FALSE(dos(m, withName(m, 0x3B, "D:SUB")).carry);
        EXPECT_EQ(cwd(m, 4), "SUB");
        EXPECT_EQ(dos(m, withAh(0x19)).al, 2);

        // Selecting D: must bring back SUB, the directory set for it while C: was still current.
        Regs sel = withAh(0x0E);
        sel.dl = 3;
        dos(m, sel);
        EXPECT_EQ(dos(m, withAh(0x19)).al, 3);
        EXPECT_EQ(cwd(m), "SUB");
        sel.dl = 16;  // unmapped: the drive stays
        dos(m, sel);
        EXPECT_EQ(dos(m, withAh(0x19)).al, 3);

        EXPECT_EQ(cwd(m, 5), "error 15") << "E: is not mapped";
        // A bare backslash names the root of the current drive, which is D: at this point.
        EXPECT_FALSE(dos(m, withName(m, 0x3B, "\\")).carry);
        EXPECT_EQ(cwd(m), "");
    });
}

TEST_F(DosFilesTest, FindFirstAndNextFillTheDta) {
    writeHostFile("b.txt", "bb");
    writeHostFile("A.TXT", "a");
    writeHostFile("c.dat", "ccc");
    writeHostFile("longfilename.txt", "skipped: not 8.3");
    writeHostFile("two.dots.txt", "skipped too");
    std::filesystem::create_directories(root / "sub");
    // Runs a whole search and returns one line per match, "name attribute size", followed by the
    // error that ended it. The transfer area is set to 300h on each run, clear of the pattern at
    // offset 0.
    auto find = [](Machine& m, const std::string& pattern, uint16_t attributes) {
        const uint16_t dta = 0x300;
        Regs set = withAh(0x1A);
        set.ds = scratch(m);
        set.dx = dta;
        dos(m, set);
        std::vector<std::string> found;
        Regs r = withName(m, 0x4E, pattern);
        r.cx = attributes;
        // Find next is given neither pattern nor attributes again, so it relies on the state left
        // by find first. Nothing in the loop may change the transfer area.
        for (r = dos(m, r); !r.carry; r = dos(m, withAh(0x4F))) {
            const uint8_t attr = m.peek(scratch(m), dta + 0x15);
            // The size is stored as two words, low word first, at 1Ah and 1Ch. The attribute byte
            // is at 15h and the name starts at 1Eh.
            const uint32_t size = m.peekWord(scratch(m), dta + 0x1A) |
                                  (uint32_t{m.peekWord(scratch(m), dta + 0x1C)} << 16);
            found.push_back(getAsciiz(m, scratch(m), dta + 0x1E) + " " + std::to_string(attr) +
                            " " + std::to_string(size));
        }
        found.push_back("error " + std::to_string(r.ax));
        return found;
    };
    using V = std::vector<std::string>;
    inProcess([&](Machine& m) {
        // The matches are expected in name order, although b.txt was written before A.TXT. The two
        // names that do not fit 8.3 must not appear.
        EXPECT_EQ(find(m, "*.TXT", 0), (V{"A.TXT 0 1", "B.TXT 0 2", "error 18"}));
        EXPECT_EQ(find(m, "*.*", 0), (V{"A.TXT 0 1", "B.TXT 0 2", "C.DAT 0 3", "error 18"}));
        // Attribute 10h adds directories to the ordinary files and does not select them alone, so
        // the three files are still listed before SUB.
        EXPECT_EQ(find(m, "C:\\*.*", 0x10),
                  (V{"A.TXT 0 1", "B.TXT 0 2", "C.DAT 0 3", "SUB 16 0", "error 18"}));
        EXPECT_EQ(find(m, "?.dat", 0), (V{"C.DAT 0 3", "error 18"}));
        EXPECT_EQ(find(m, "*", 0x10), (V{"SUB 16 0", "error 18"})) << "no extension";
        EXPECT_EQ(find(m, "b.txt", 0), (V{"B.TXT 0 2", "error 18"}));
        // The error depends on the pattern. A wildcard without matches gives 18, a plain name that
        // is missing gives 2, and a missing directory gives 3.
        EXPECT_EQ(find(m, "*.xyz", 0), (V{"error 18"}));
        EXPECT_EQ(find(m, "none.txt", 0), (V{"error 2"}));
        EXPECT_EQ(find(m, "nodir\\*.*", 0), (V{"error 3"}));
        // A subdirectory lists "." and ".." even when it is empty, whereas the root listing above
        // has neither.
        EXPECT_EQ(find(m, "sub\\*.*", 0x10), (V{". 16 0", ".. 16 0", "error 18"}));
    });
}

TEST_F(DosFilesTest, FindKeepsTheDosTimeAndDateOfTheFile) {
    writeHostFile("stamp.txt", "s");
    std::tm t{};
    // The C fields count years from 1900 and months from 0, so month 6 is July and appears as 7 in
    // the DOS date.
    t.tm_year = 2021 - 1900;
    t.tm_mon = 6;
    t.tm_mday = 14;
    t.tm_hour = 13;
    t.tm_min = 45;
    t.tm_sec = 31;
    // A negative value lets mktime work out whether daylight saving time applies. The time stays
    // local, as the DOS fields are expected to be.
    t.tm_isdst = -1;
    const time_t when = std::mktime(&t);
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, (root / "stamp.txt").c_str(), times, 0);
    inProcess([&](Machine& m) {
        Regs r = withName(m, 0x4E, "stamp.txt");
        r = dos(m, r);
        ASSERT_FALSE(r.carry);
        // The default DTA is at PSP:0080h.
        const uint16_t psp = m.pspSegment();
        // DOS keeps seconds in steps of two, so 31 is stored as 15. The whole word is 26624 + 1440
        // + 15 = 28079.
        EXPECT_EQ(m.peekWord(psp, 0x80 + 0x16), (13 << 11) | (45 << 5) | 15);
        // The year counts from 1980 in the top seven bits, then four bits of month and five of
        // day: 41, 7 and 14 give 20992 + 224 + 14 = 21230.
        EXPECT_EQ(m.peekWord(psp, 0x80 + 0x18), ((2021 - 1980) << 9) | (7 << 5) | 14);

        const Regs o = open(m, "stamp.txt", 2);
        Regs get = withAh(0x57);
        get.bx = o.ax;
        get = dos(m, get);
        EXPECT_EQ(get.cx, (13 << 11) | (45 << 5) | 15);
        Regs set = withAh(0x57);
        set.al = 1;
        set.bx = o.ax;
        // The new time is 08:01:04, with the seconds halved to 2. An even number of seconds
        // survives the round trip exactly.
        set.cx = (8 << 11) | (1 << 5) | 2;
        set.dx = ((1999 - 1980) << 9) | (12 << 5) | 31;
        EXPECT_FALSE(dos(m, set).carry);
        // The registers are built afresh so that the values compared come from the call and not
        // from what was just set.
        get = withAh(0x57);
        get.bx = o.ax;
        get = dos(m, get);
        EXPECT_EQ(get.cx, set.cx);
        EXPECT_EQ(get.dx, set.dx);
    });
}

TEST_F(DosFilesTest, AttributesFollowTheHostPermissions) {
    writeHostFile("file.txt", "f");
    std::filesystem::create_directories(root / "dir");
    auto attributes = [](Machine& m, const std::string& name) {
        Regs r = dos(m, withName(m, 0x43, name));
        // Errors are returned negated, so a failure cannot be mistaken for an attribute value.
        return r.carry ? -static_cast<int>(r.ax) : static_cast<int>(r.cx);
    };
    inProcess([&](Machine& m) {
        EXPECT_EQ(attributes(m, "FILE.TXT"), 0);
        EXPECT_EQ(attributes(m, "DIR"), 0x10);
        Regs set = withName(m, 0x43, "FILE.TXT");
        set.al = 1;
        set.cx = 0x01;
        EXPECT_FALSE(dos(m, set).carry);
        EXPECT_EQ(attributes(m, "FILE.TXT"), 0x01);
        EXPECT_EQ(open(m, "FILE.TXT", 2).ax, doserr::accessDenied);
        EXPECT_FALSE(open(m, "FILE.TXT", 0).carry);
        // Reusing these registers works because DS:DX still points at FILE.TXT: the calls in
        // between wrote the same name to the same place. A call with another name would redirect
        // this one.
        set.cx = 0;
        dos(m, set);
        EXPECT_EQ(attributes(m, "FILE.TXT"), 0);
        EXPECT_FALSE(open(m, "FILE.TXT", 2).carry);

        // A file created read-only can still be written through the handle that made it.
        const Regs c = create(m, "RO.TXT", 0x01);
        ASSERT_FALSE(c.carry);
        EXPECT_EQ(write(m, c.ax, "abc").ax, 3);
        close(m, c.ax);
        EXPECT_EQ(attributes(m, "RO.TXT"), 0x01);
    });
    EXPECT_EQ(readHostFile("RO.TXT"), "abc");
}

TEST_F(DosFilesTest, RenameDeleteAndDirectories) {
    writeHostFile("old.txt", "o");
    writeHostFile("taken.txt", "t");
    inProcess([&](Machine& m) {
        // The new name goes to ES:DI at offset 80h of the scratch area, so the old name at offset
        // 0 must stay shorter than 128 bytes with its terminator. The result is 0 on success and
        // the DOS error otherwise.
        auto rename = [&](const std::string& from, const std::string& to) {
            Regs r = withName(m, 0x56, from);
            r.es = scratch(m);
            r.di = 0x80;
            putAsciiz(m, r.es, r.di, to);
            r = dos(m, r);
            return r.carry ? r.ax : uint16_t{0};
        };
        // Renaming onto an existing file is refused, unlike the host's own rename, which would
        // replace it. OLD.TXT has to survive this for the successful rename below.
        EXPECT_EQ(rename("OLD.TXT", "TAKEN.TXT"), doserr::accessDenied);
        EXPECT_EQ(rename("NONE.TXT", "X.TXT"), doserr::fileNotFound);
        EXPECT_EQ(rename("OLD.TXT", "new.txt"), 0);
        EXPECT_FALSE(dos(m, withName(m, 0x41, "TAKEN.TXT")).carry);

        EXPECT_FALSE(dos(m, withName(m, 0x39, "NEWDIR")).carry);
        EXPECT_FALSE(dos(m, withName(m, 0x3B, "NEWDIR")).carry);
        // The name is absolute because the current directory is now NEWDIR itself, and a relative
        // name would look for NEWDIR inside it.
        const Regs busy = dos(m, withName(m, 0x3A, "\\NEWDIR"));
        EXPECT_EQ(busy.ax, doserr::removeCurrentDirectory) << "the current directory stays";
        dos(m, withName(m, 0x3B, ".."));
        EXPECT_FALSE(dos(m, withName(m, 0x3A, "newdir")).carry);
    });
    EXPECT_EQ(readHostFile("new.txt"), "o");
    EXPECT_FALSE(std::filesystem::exists(root / "old.txt"));
    EXPECT_FALSE(std::filesystem::exists(root / "taken.txt"));
    EXPECT_FALSE(std::filesystem::exists(root / "NEWDIR"));
}

TEST_F(DosFilesTest, FreeSpaceIsAFatVolumeOrInvalidDrive) {
    inProcess([&](Machine& m) {
        // The answer is in clusters: AX sectors per cluster, BX free clusters, CX bytes per sector
        // and DX clusters in total. With 512-byte sectors the limit of 64 allows clusters of up to
        // 32768 bytes.
        Regs r = withAh(0x36);
        r.dl = 0;
        r = dos(m, r);
        EXPECT_EQ(r.cx, 512);
        EXPECT_GE(r.ax, 1);
        EXPECT_LE(r.ax, 64);
        EXPECT_LE(r.bx, r.dx) << "free clusters never exceed the total";
        EXPECT_GT(r.dx, 0);
        Regs bad = withAh(0x36);
        bad.dl = 17;  // Q:
        // This call reports a bad drive by FFFFh in AX, so AX is checked here in place of the
        // carry flag.
        EXPECT_EQ(dos(m, bad).ax, 0xFFFF);
    });
}

// ---- A file replaced whole, files that are not regular, and the reasons kept. ----

bool mentions(const std::vector<std::string>& failures, const std::string& a,
              const std::string& b) {
    // Both texts must occur in the same message. Finding them in two separate failures does not
    // count.
    return std::any_of(failures.begin(), failures.end(), [&](const std::string& f) {
        return f.find(a) != std::string::npos && f.find(b) != std::string::npos;
    });
}

std::size_t entriesIn(const std::filesystem::path& dir) {
    std::size_t n = 0;
    // Counts the direct entries only, without going into subdirectories. The iterator leaves out
    // "." and "..".
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

// Until the close, the host must go on showing the old contents. The close then swaps in the new
// ones, keeps mode 0640 and leaves no second file in the directory.
TEST_F(DosFilesTest, CreatingAnExistingFileReplacesItWholeWhenClosed) {
    writeHostFile("KEEP.DAT", "old contents");
    ::chmod((root / "KEEP.DAT").c_str(), 0640);
    inProcess([&](Machine& m) {
        const Regs c = create(m, "keep.dat");
        ASSERT_FALSE(c.carry);
        EXPECT_EQ(write(m, c.ax, "new").ax, 3);
        EXPECT_EQ(readHostFile("KEEP.DAT"), "old contents") << "until the close";
        EXPECT_FALSE(close(m, c.ax).carry);
    });
    EXPECT_EQ(readHostFile("KEEP.DAT"), "new");
    struct stat st {};
    ASSERT_EQ(::stat((root / "KEEP.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replacement keeps the permissions";
    EXPECT_EQ(entriesIn(root), 1u) << "nothing is left beside it";
}

TEST_F(DosFilesTest, AProcessKilledBeforeTheCloseLeavesTheOldFile) {
    writeHostFile("KEEP.DAT", "old contents");
    // The block runs in a child process, so ending it does not end the test run. _Exit skips
    // destructors and exit handlers, so no cleanup can close the handle, and the parent then looks
    // at the file left behind.
    EXPECT_EXIT(
        {
            inProcess([&](Machine& m) {
                const Regs c = create(m, "KEEP.DAT");
                write(m, c.ax, "new");
                std::_Exit(0);  // killed between the write and the close
            });
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(readHostFile("KEEP.DAT"), "old contents");
}

// The file size limit makes the kernel refuse a write beyond it, as a full disk does.
TEST_F(DosFilesTest, AFullDiskKeepsTheOldFileWholeAndANewFileWhatFit) {
    const std::string old(244, 'o');
    writeHostFile("KEEP.DAT", old);
    // Runs only in the child of EXPECT_EXIT, so the size limit and the ignored signal do not reach
    // other tests.
    auto fillTheDisk = [&] {
        // Going over the limit raises SIGXFSZ, whose default action ends the process. With the
        // signal ignored, the write fails with an error that the DOS layer can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        inProcess([&](Machine& m) {
            const Regs replace = create(m, "KEEP.DAT");
            // Of the 244 bytes only 100 fit under the limit, so AX must report 100.
            const Regs short1 = write(m, replace.ax, std::string(244, 'n'));
            const Regs closed1 = close(m, replace.ax);
            const Regs fresh = create(m, "NEW.DAT");
            const Regs short2 = write(m, fresh.ax, std::string(244, 'n'));
            const Regs closed2 = close(m, fresh.ax);
            const bool reasonKept = mentions(m.fileFailures(), "KEEP.DAT", "did not fit");
            std::fprintf(stderr, "writes %u %u, close %d %d, reason %d\n", short1.ax, short2.ax,
                         closed1.carry, closed2.carry, reasonKept);
            // The two closes differ on purpose. The replacement is incomplete, so its close fails
            // and the old file stays, while NEW.DAT has no earlier contents to protect and keeps
            // its 100 bytes.
            const bool expected = short1.ax == 100 && short2.ax == 100 && closed1.carry &&
                                  !closed2.carry && reasonKept;
            // Expectations that fail in the child would not be counted by the parent, so the exit
            // code carries the verdict.
            std::_Exit(expected ? 0 : 1);
        });
    };
    EXPECT_EXIT(fillTheDisk(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(readHostFile("KEEP.DAT"), old);
    EXPECT_EQ(readHostFile("NEW.DAT"), std::string(100, 'n')) << "what was written stays";
    EXPECT_EQ(entriesIn(root), 2u);
}

TEST_F(DosFilesTest, WhatIsNotARegularFileIsRefusedWithoutWaitingOnIt) {
    // Opening a FIFO normally waits for a process at the other end, and there is none here, so a
    // plain open could hang the test.
    ASSERT_EQ(::mkfifo((root / "PIPE.DAT").c_str(), 0600), 0);
    // The link checks that the type is judged by what the link points to, here a device that never
    // reaches an end of file.
    std::filesystem::create_symlink("/dev/zero", root / "ZERO.DAT");
    inProcess([&](Machine& m) {
        for (const char* name : {"PIPE.DAT", "ZERO.DAT"}) {
            SCOPED_TRACE(name);
            for (const uint8_t access : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
                const Regs o = open(m, name, access);
                EXPECT_TRUE(o.carry);
                EXPECT_EQ(o.ax, doserr::accessDenied);
            }
            const Regs c = create(m, name);
            EXPECT_TRUE(c.carry);
            EXPECT_EQ(c.ax, doserr::accessDenied);
        }
        EXPECT_TRUE(mentions(m.fileFailures(), (root / "PIPE.DAT").string(), "a FIFO"));
        EXPECT_TRUE(mentions(m.fileFailures(), (root / "ZERO.DAT").string(), "a character device"));
    });
    struct stat st {};
    // lstat does not follow links, so this shows that the entry itself is still the FIFO.
    ASSERT_EQ(::lstat((root / "PIPE.DAT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "left as it was";
}

TEST_F(DosFilesTest, ACreateThroughALinkLandsWhereItPoints) {
    writeHostFile("sub/there.dat", "old");
    // Relative targets are resolved from the directory holding the link. The three links cover a
    // target that exists, a new file in an existing directory, and a target whose directory is
    // missing.
    std::filesystem::create_symlink("sub/there.dat", root / "LINK.DAT");
    std::filesystem::create_symlink("sub/new.dat", root / "FRESH.DAT");
    std::filesystem::create_symlink("gone/lost.dat", root / "DANGLE.DAT");
    inProcess([&](Machine& m) {
        for (const char* name : {"LINK.DAT", "FRESH.DAT"}) {
            const Regs c = create(m, name);
            ASSERT_FALSE(c.carry) << name;
            // Each file receives the name of its link, so the host checks can tell which create
            // reached which target.
            write(m, c.ax, name);
            EXPECT_FALSE(close(m, c.ax).carry) << name;
        }
        const Regs lost = create(m, "DANGLE.DAT");
        EXPECT_TRUE(lost.carry);
        EXPECT_TRUE(mentions(m.fileFailures(), "DANGLE.DAT",
                             "a link to " + (root / "gone/lost.dat").string()));
        EXPECT_TRUE(mentions(m.fileFailures(), "DANGLE.DAT", "No such file or directory"));
    });
    EXPECT_EQ(readHostFile("sub/there.dat"), "LINK.DAT");
    EXPECT_EQ(readHostFile("sub/new.dat"), "FRESH.DAT");
    EXPECT_TRUE(std::filesystem::is_symlink(root / "LINK.DAT")) << "the link stays a link";
    EXPECT_TRUE(std::filesystem::is_symlink(root / "FRESH.DAT"));
}

// A directory closed to the user: as root the child takes the identity of nobody, for whom
// the permissions count.
TEST_F(DosFilesTest, ADirectoryThatCannotBeWrittenOrReadNamesTheReason) {
    writeHostFile("data/PARAMS.DAT", "x");
    // Mode 0555 allows the directory to be read but not written, and mode 0 allows neither. Both
    // must give access denied and a reason that names the directory.
    for (const mode_t mode : {mode_t{0555}, mode_t{0}}) {
        SCOPED_TRACE(mode);
        ::chmod((root / "data").c_str(), mode);
        ::chmod(root.c_str(), 0755);
        // Giving up root cannot be undone, so it happens in the child. The group is changed first,
        // because without root that would no longer be allowed. Exit code 2 means the identity
        // could not be changed, and 1 means that the DOS result was wrong.
        EXPECT_EXIT(
            {
                if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                    std::_Exit(2);
                inProcess([&](Machine& m) {
                    const Regs c = create(m, "C:\\DATA\\NEW.DAT");
                    const bool named =
                        mentions(m.fileFailures(), (root / "data").string(), "Permission denied");
                    std::_Exit(c.carry && c.ax == doserr::accessDenied && named ? 0 : 1);
                });
            },
            ::testing::ExitedWithCode(0), "");
        ::chmod((root / "data").c_str(), 0755);
    }
}

}  // namespace
}  // namespace orvex::test
