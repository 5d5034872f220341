// The virtual PC the program runs on: memory, I/O ports, the interrupt flag and vectors, and
// the BIOS and DOS services the program calls. It behaves as the PC the program was written
// for; behind its devices stand the host's real lines, keyboard, screen, printers and files.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/host.h"

namespace orvex::pc {

struct FarPtr {
    uint16_t segment = 0;
    uint16_t offset = 0;
    bool isNull() const { return segment == 0 && offset == 0; }
    bool operator==(const FarPtr&) const = default;
};

// The program's process has ended (DOS function 4Ch). Unwinds the program to Machine::run.
struct ProcessExit {
    int code = 0;
};

enum class VideoAdapter : uint8_t {
    mda,       // IBM monochrome display adapter
    cga,       // IBM colour graphics adapter
    ega,       // enhanced graphics adapter
    vga,       // video graphics array (answers the EGA information query like an EGA)
    hercules,  // Hercules graphics card: monochrome text plus 720 by 348 graphics
    everex,    // Everex Edge: monochrome card with colour emulation and 132 columns
    mdaCga,    // a monochrome and a colour adapter in one PC
};

// How the machine hands a line's received bytes to its UART when the line has no wire speed
// of its own (a pseudo-terminal, a socket): by the program's progress instead of by the clock.
struct LineIntake {
    // Delivery points (port accesses, service calls) between two received bytes of one line
    // while the program is busy: more than the program spends taking a byte from its
    // interrupt to wherever it goes, so that what it has not handled yet does not pile up.
    uint16_t spacing = 32;
    // Bytes a line may hand over back to back while the program waits, each once the program
    // has read the one before: fewer than it can take in before it must ask the peer to stop,
    // and enough that a busy stream is taken in bursts instead of one idle pass per byte.
    uint16_t burst = 128;
};

// The machine's identity: what the BIOS and DOS report about it.
struct MachineConfig {
    uint8_t dosMajor = 6;
    uint8_t dosMinor = 22;
    uint8_t modelByte = 0xFC;  // F000:FFFE; FCh = AT class, FDh = PCjr
    VideoAdapter adapter = VideoAdapter::vga;
    uint8_t startVideoMode = 3;  // 7 for the monochrome adapters
    int printers = 1;            // parallel printers in the equipment word (0..3)
    int serialPorts = 4;         // serial ports in the equipment word (0..7)
    // Equipment word bits 4-5 (initial video type); empty = derived from the adapter.
    std::optional<uint8_t> initialVideoType;
    // DOS drives: letter (upper case) to host directory. The current drive and directory are
    // where the program starts (a DOS path such as "C:\\HOME\\USER").
    std::vector<std::pair<char, std::string>> drives = {{'C', "/"}};
    char currentDrive = 'C';
    std::string currentDirectory;  // without drive and leading backslash, e.g. "home\\user"
    // The DOS environment block, "NAME=value" strings in order (COMSPEC, PATH, ORVEX=, ...).
    std::vector<std::string> environment;
    // The host's command interpreter (the user's shell): what EXEC runs for a COMMAND.COM
    // that no drive holds, and whose command tail "/c command" becomes "-c command".
    std::string commandInterpreter;
    // The DOS command tail, as typed after the program's name (without the final CR).
    std::string commandTail;
    // The program's file as DOS knows it: its full path, written after the environment
    // strings, and the name in its memory block's header (up to 8 characters).
    std::string programPath = "C:\\PROGRAM.EXE";
    std::string programName = "PROGRAM";
    LineIntake intake;
    // The program's exit keys (BIOS codes). One that the program leaves unread in the keyboard
    // buffer for half a second (it is held in a wait that does not read the keyboard, such as
    // a transmitter that never empties) is acted on by the machine: it raises INT 23h, as
    // the program itself does for that key.
    std::vector<uint16_t> exitKeys;
    // The shortcuts of the machine and the program: services nobody has taken over called
    // straight, and a run of plain characters written as a run. Off, every call takes the
    // long way round (a diagnostic: the results are the same, only slower).
    bool fastPaths = true;
};

// CPU register image for the BIOS and DOS services, as the services define them. AH and AL
// are the halves of AX as on the CPU: the anonymous structs and reading a union through
// another member than the one last written are compiler extensions that GCC and Clang
// define, and the image depends on them, as it depends on a little-endian host.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
struct Regs {
    union {
        uint16_t ax = 0;
        struct {
            uint8_t al, ah;
        };
    };
    union {
        uint16_t bx = 0;
        struct {
            uint8_t bl, bh;
        };
    };
    union {
        uint16_t cx = 0;
        struct {
            uint8_t cl, ch;
        };
    };
    union {
        uint16_t dx = 0;
        struct {
            uint8_t dl, dh;
        };
    };
    uint16_t si = 0, di = 0, ds = 0, es = 0;
    bool carry = false;
    bool zero = false;
};
#pragma GCC diagnostic pop
static_assert(std::endian::native == std::endian::little,
              "the register image needs a little-endian host");

class MachineImpl;

// What a port access looks at first, kept where Machine's in-line accessors reach it; the
// machine owns it and keeps it current. Inside the serial interrupt (interrupts off) the
// identification and line-status reads of the only UART with a line, and the end of
// interrupt, change nothing but the count of delivery points while no point is due to do
// more: those are answered here, without a call.
struct PortPath {
    uint32_t points = 0;     // delivery points passed
    uint32_t nextEvent = 0;  // the first point that does more than count
    bool iflag = true;       // the interrupt flag
    bool stopped = false;    // the machine stopped the program (see Machine::stoppedByMachine)
    uint8_t asserting = 0;   // the UARTs whose interrupt output is on, one bit each
    uint8_t uartIndex = 0;   // the machine's number of the UART answered here
    // The UART answered here: its base port (above every port when there is none), its
    // interrupt identification and line status as the UART keeps them.
    uint32_t uartBase = 0x10000;
    const uint8_t* ident = nullptr;
    const uint8_t* lineStatus = nullptr;
    uint8_t* inService = nullptr;  // the interrupt controller's in-service register

    // A point reached with interrupts off that has nothing to do but count.
    bool quietInside() const {
        uint16_t flags = 0;  // iflag and stopped, side by side
        std::memcpy(&flags, &iflag, sizeof flags);
        return flags == 0 && static_cast<int32_t>((points + 1) - nextEvent) < 0;
    }
};
static_assert(offsetof(PortPath, stopped) == offsetof(PortPath, iflag) + 1);

class Machine {
  public:
    Machine(MachineConfig config, host::Host& host);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Runs a program entry on this machine until its process ends; returns the exit code.
    // A host may end the run early by throwing host::RunStopped out of its idle wait; that
    // propagates to the caller.
    int run(const std::function<void()>& entry);

    // ---- Memory: the 1 MB real-mode address space. ----
    // A pointer into the address space (the wrap area above 1 MB included).
    uint8_t* memory(uint16_t segment, uint16_t offset) {
        return memory_ + (uint32_t{segment} << 4) + offset;
    }
    uint8_t peek(uint16_t segment, uint16_t offset) const {
        return memory_[(uint32_t{segment} << 4) + offset];
    }
    void poke(uint16_t segment, uint16_t offset, uint8_t value) {
        memory_[(uint32_t{segment} << 4) + offset] = value;
    }
    uint16_t peekWord(uint16_t segment, uint16_t offset) const;
    void pokeWord(uint16_t segment, uint16_t offset, uint16_t value);

    // ---- I/O ports. Pending interrupts are delivered at each access when enabled. ----
    uint8_t in(uint16_t port) {
        PortPath& p = *path_;
        const uint32_t offset = port - p.uartBase;  // huge for any other port
        if (p.quietInside()) {
            if (offset == 0) return receiveBufferQuiet();  // its receive buffer: no decoding
            // Reading the identification clears only a transmitter-empty interrupt, and the
            // line status only its error bits.
            if (offset == identOffset) {
                const uint8_t ident = *p.ident;
                if (ident != thrEmptyIdent) {
                    ++p.points;
                    return ident;
                }
            } else if (offset == lineStatusOffset) {
                const uint8_t status = *p.lineStatus;
                if ((status & lineErrors) == 0) {
                    ++p.points;
                    return status;
                }
            }
        } else if (offset == 0) {
            return receiveBuffer();
        }
        return inLong(port);
    }
    void out(uint16_t port, uint8_t value) {
        PortPath& p = *path_;
        if (port == picCommandPort && value == nonSpecificEoi && p.quietInside()) {
            *p.inService &= static_cast<uint8_t>(*p.inService - 1);  // the highest level ends
            ++p.points;
            return;
        }
        outLong(port, value);
    }

    // ---- The interrupt flag. sti() delivers what became pending while disabled. ----
    void cli();
    void sti();
    bool interruptsEnabled() const;

    // ---- Code addresses and interrupt vectors. ----
    // Gives a routine of the program a far address, so that it can be put in a vector.
    FarPtr registerRoutine(std::function<void()> routine);
    // The same for a routine that is a function called with its context (an interrupt
    // handler called for every byte received, without a function object's indirections).
    FarPtr registerRoutine(void (*routine)(void*), void* context);
    // Calls the routine at a far address (a vector's previous owner, when chaining).
    void callFar(FarPtr address);
    // Software interrupt: runs whatever vector n points at (INT 23h raised by the exit keys).
    void raiseInterrupt(uint8_t n);
    // The same with a register image, which the routine reads and changes through
    // currentRegs() (the critical-error handler gets AH and DI and answers in AL).
    void raiseInterrupt(uint8_t n, Regs& regs);
    // Inside a routine entered through a vector: the caller's register image.
    Regs& currentRegs();
    FarPtr vector(uint8_t n) const;  // direct read of the vector table
    void setVectorDirect(uint8_t n, FarPtr address);

    // ---- BIOS and DOS services by register image: INT 10h, 11h, 14h, 16h, 17h, 1Ah, 21h, 2Fh.
    // The program calls them exactly as it would on a PC.
    void interrupt(uint8_t n, Regs& regs);

    // The program is idle (DOS idle call, INT 2Fh AX=1680h): the machine sleeps until input
    // arrives or the next timer tick, drawing the display first.
    void releaseTimeSlice();

    // A busy loop of the given number of passes, the way a PC program times very short
    // things without the clock (about 2 microseconds a pass).
    void busyLoop(uint32_t passes);

    const MachineConfig& config() const;
    host::Host& host();

    // The program did not end within half a second of being asked to (by the host's end
    // request or an exit key it left unread): the machine stopped it where it was, as a
    // power switch would, and run() returned exitCode 0.
    bool stoppedByMachine() const;

    // For the host's frontends and for tests: what the display shows now.
    host::VideoView videoView();
    // The segment of the program's PSP (command tail at PSP:0081h, environment at PSP:002Ch).
    uint16_t pspSegment() const;
    // For the host's report at the end: why file operations failed on the host's side, with
    // the host path and the operating system's reason ("cannot open /x/params.dat: ...").
    const std::vector<std::string>& fileFailures() const;

  private:
    static constexpr uint32_t identOffset = 2;
    static constexpr uint32_t lineStatusOffset = 5;
    static constexpr uint8_t thrEmptyIdent = 0x02;
    static constexpr uint8_t lineErrors = 0x1E;  // overrun, parity, framing, break
    static constexpr uint16_t picCommandPort = 0x20;
    static constexpr uint8_t nonSpecificEoi = 0x20;
    uint8_t inLong(uint16_t port);
    uint8_t receiveBuffer();
    uint8_t receiveBufferQuiet();  // the same where PortPath::quietInside holds
    void outLong(uint16_t port, uint8_t value);

    std::unique_ptr<MachineImpl> impl_;
    uint8_t* memory_ = nullptr;  // the address space, which never moves
    PortPath* path_ = nullptr;   // the machine's, which never moves
};

// DOS error codes returned in AX with the carry flag set.
namespace doserr {
inline constexpr uint16_t invalidFunction = 1;
inline constexpr uint16_t fileNotFound = 2;
inline constexpr uint16_t pathNotFound = 3;
inline constexpr uint16_t tooManyOpenFiles = 4;
inline constexpr uint16_t accessDenied = 5;
inline constexpr uint16_t invalidHandle = 6;
inline constexpr uint16_t memoryBlocksDestroyed = 7;
inline constexpr uint16_t insufficientMemory = 8;
inline constexpr uint16_t invalidMemoryBlock = 9;
inline constexpr uint16_t invalidEnvironment = 10;
inline constexpr uint16_t invalidFormat = 11;
inline constexpr uint16_t invalidAccessCode = 12;
inline constexpr uint16_t invalidDrive = 15;
inline constexpr uint16_t noMoreFiles = 18;
inline constexpr uint16_t fileExists = 80;
}  // namespace doserr

}  // namespace orvex::pc
