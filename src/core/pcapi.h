// The program's runtime library: the DOS and BIOS services in typed form, each one a call of
// the machine's interrupt service with the register image the service defines. Strings and
// buffers go through the program's transfer area in the virtual PC's memory, as they would
// through a data segment on a PC.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pc/machine.h"

namespace orvex {

// Result of a DOS call: error 0 means success (carry clear); otherwise the DOS error code.
template <class T>
struct DosResult {
    uint16_t error = 0;
    T value{};
    bool ok() const { return error == 0; }
};

struct DosTime {
    uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};
struct DosDate {
    uint16_t year = 0;
    uint8_t month = 0, day = 0, weekday = 0;
};

enum class OpenMode : uint8_t { read = 0, write = 1, readWrite = 2 };
enum class SeekFrom : uint8_t { start = 0, current = 1, end = 2 };

class Dos {
  public:
    explicit Dos(pc::Machine& machine);

    // Strings and buffers pass through the 64 KB right after the PSP (segment PSP + 10h); the
    // program keeps at least residentParagraphs in its block when it shrinks it.
    static constexpr uint16_t pspParagraphs = 0x10;
    static constexpr uint16_t transferParagraphs = 0x1000;
    static constexpr uint16_t residentParagraphs = pspParagraphs + transferParagraphs;

    std::pair<uint8_t, uint8_t> version();              // 30h: major, minor
    void printString(std::string_view textWithDollar);  // 09h: text up to its '$'
    void writeChar(uint8_t c);                          // 02h
    std::optional<uint8_t> directConsoleInput();        // 06h DL=FFh: no wait
    uint8_t consoleInputNoEcho();                       // 08h: waits
    bool ctrlBreakChecking();                           // 33h AL=0
    void setCtrlBreakChecking(bool on);                 // 33h AL=1
    bool verify();                                      // 54h
    void setVerify(bool on);                            // 2Eh
    pc::FarPtr getVector(uint8_t n);                    // 35h
    void setVector(uint8_t n, pc::FarPtr address);      // 25h
    uint8_t currentDrive();                             // 19h: 0 = A
    uint8_t selectDisk(uint8_t drive);                  // 0Eh: 0 = A; the drive count
    // 36h: free bytes of a drive (0 = default, 1 = A), the full product of sectors per cluster,
    // free clusters and bytes per sector; error 0Fh (invalid drive) when DOS knows no such
    // drive.
    DosResult<uint32_t> freeSpace(uint8_t drive);
    DosResult<std::string> currentDirectory(uint8_t drive);  // 47h: 0 = default, 1 = A
    DosResult<int> changeDirectory(std::string_view path);   // 3Bh
    DosTime time();                                          // 2Ch
    DosDate date();                                          // 2Ah
    // Memory (48h, 49h, 4Ah); sizes in paragraphs. allocate's error carries the largest block.
    DosResult<uint16_t> allocate(uint16_t paragraphs);
    DosResult<int> free(uint16_t segment);
    DosResult<uint16_t> resize(uint16_t segment, uint16_t paragraphs);
    // Files (3Ch..43h). Names are DOS paths.
    DosResult<uint16_t> create(std::string_view name, uint16_t attributes = 0);
    DosResult<uint16_t> open(std::string_view name, OpenMode mode);
    DosResult<int> close(uint16_t handle);
    DosResult<uint16_t> read(uint16_t handle, std::span<uint8_t> buffer);
    DosResult<uint16_t> write(uint16_t handle, std::span<const uint8_t> data);
    DosResult<uint32_t> seek(uint16_t handle, int32_t offset, SeekFrom from);
    DosResult<int> remove(std::string_view name);
    DosResult<uint16_t> getAttributes(std::string_view name);
    // 4Eh: whether a file matching name with these attributes exists; the search record goes
    // into the transfer area (the DTA is moved there first, away from the command tail).
    DosResult<int> findFirst(std::string_view name, uint16_t attributes = 0);
    // 4Fh: the next match of the search findFirst began.
    DosResult<int> findNext();
    // The entry the last findFirst or findNext found (from the search record).
    struct FoundFile {
        uint8_t attribute = 0;
        uint32_t size = 0;
        std::string name;
    };
    FoundFile foundFile();
    DosResult<int> rename(std::string_view from, std::string_view to);
    [[noreturn]] void exit(uint8_t code);  // 4Ch
    // Idle call (INT 2Fh AX=1680h): nothing to do until the next event.
    void releaseTimeSlice();

    // The program segment prefix: command tail (without its CR) and environment segment.
    std::string commandTail();
    uint16_t environmentSegment();

    // 4Bh AL=0: loads and runs the program with a command tail in DOS form (length byte, the
    // text, CR) and the program's own environment and FCBs; the result is the DOS error.
    DosResult<int> exec(std::string_view path, std::span<const uint8_t> tail);
    // 4Dh: the last child's exit code (low byte) and termination type (high byte).
    uint16_t childReturnCode();

  private:
    pc::Machine& m_;
};

struct CursorInfo {
    uint8_t row = 0, column = 0;
    uint16_t shape = 0;
};

class Bios {
  public:
    explicit Bios(pc::Machine& machine);

    // INT 10h video.
    void setVideoMode(uint8_t mode);     // 00h
    void setCursorType(uint16_t shape);  // 01h
    // The services around every character shown are inline: a call is only the registers.
    void setCursor(uint8_t row, uint8_t column, uint8_t page = 0) {  // 02h
        pc::Regs r;
        r.ah = 0x02;
        r.bh = page;
        r.dh = row;
        r.dl = column;
        m_.interrupt(0x10, r);
    }
    CursorInfo getCursor(uint8_t page = 0) {  // 03h
        pc::Regs r;
        r.ah = 0x03;
        r.bh = page;
        m_.interrupt(0x10, r);
        return {r.dh, r.dl, r.cx};
    }
    void scrollUp(uint8_t lines, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right,
                  uint8_t fill);  // 06h
    void scrollDown(uint8_t lines, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right,
                    uint8_t fill);                                // 07h
    std::pair<uint8_t, uint8_t> readCharAttr(uint8_t page = 0) {  // 08h: char, attr
        pc::Regs r;
        r.ah = 0x08;
        r.bh = page;
        m_.interrupt(0x10, r);
        return {r.al, r.ah};
    }
    void writeCharAttr(uint8_t ch, uint8_t attr, uint16_t count = 1, uint8_t page = 0) {  // 09h
        pc::Regs r;
        r.ah = 0x09;
        r.al = ch;
        r.bl = attr;
        r.bh = page;
        r.cx = count;
        m_.interrupt(0x10, r);
    }
    void teletype(uint8_t ch);  // 0Eh
    struct Mode {
        uint8_t mode = 0, columns = 0, page = 0;
    };
    Mode getVideoMode();  // 0Fh
    // 12h BL=10h: EGA information; empty when no EGA BIOS answers.
    std::optional<uint16_t> egaInfo();
    void writeDot(uint16_t x, uint16_t y, uint8_t colour);  // 0Ch
    uint8_t readDot(uint16_t x, uint16_t y);                // 0Dh

    uint16_t equipment();  // INT 11h

    // INT 16h keyboard.
    std::optional<uint16_t> peekKey();  // 01h: scan << 8 | char, not removed
    uint16_t readKey();                 // 00h: waits
    uint8_t shiftState();               // 02h

    // INT 1Ah: ticks since midnight (18.2 a second).
    uint32_t tickCount();

    // INT 17h printer n (0 = LPT1): status byte after the call.
    uint8_t printChar(uint8_t printer, uint8_t ch);
    uint8_t printerStatus(uint8_t printer);
    uint8_t initPrinter(uint8_t printer);

    // INT 14h serial n (0 = COM1), used only for serial printers.
    uint16_t serialInit(uint8_t port, uint8_t params);
    uint16_t serialSend(uint8_t port, uint8_t ch);  // AH bit 7 set: time-out
    uint16_t serialStatus(uint8_t port);

  private:
    pc::Machine& m_;
};

}  // namespace orvex
