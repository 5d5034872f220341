#include "pc/dos_services.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "pc/bios_data_area.h"
#include "pc/dos_files.h"
#include "pc/dos_memory.h"

namespace orvex::pc {

namespace {

constexpr uint8_t videoInt = 0x10;
constexpr uint8_t serialInt = 0x14;
constexpr uint8_t keyboardInt = 0x16;
constexpr uint8_t printerInt = 0x17;
constexpr uint8_t terminateVector = 0x22;
constexpr uint8_t breakVector = 0x23;
constexpr uint8_t criticalVector = 0x24;

// Conventional memory: the arena starts above DOS's own data and ends below video memory.
constexpr uint16_t arenaStart = 0x0600;
constexpr uint16_t memoryTop = 0xA000;

// PSP offsets.
constexpr uint16_t pspTopOfMemory = 0x02;
constexpr uint16_t pspTerminateVector = 0x0A;
constexpr uint16_t pspBreakVector = 0x0E;
constexpr uint16_t pspCriticalVector = 0x12;
constexpr uint16_t pspParent = 0x16;
constexpr uint16_t pspHandleTable = 0x18;
constexpr uint16_t pspEnvironment = 0x2C;
constexpr uint16_t pspHandleCount = 0x32;
constexpr uint16_t pspHandlePointer = 0x34;
constexpr uint16_t pspDosCall = 0x50;
constexpr uint16_t pspFcb1 = 0x5C;
constexpr uint16_t pspFcb2 = 0x6C;
constexpr uint16_t pspTail = 0x80;
constexpr size_t maxTail = 126;  // the length byte, 126 characters, CR

constexpr size_t maxPath = 128;

bool isConsoleCheckingFunction(uint8_t fn) {
    return (fn >= 0x01 && fn <= 0x05) || (fn >= 0x08 && fn <= 0x0A);
}

}  // namespace

class DosServicesImpl {
  public:
    DosServicesImpl(Machine& machine, const MachineConfig& config)
        : m_(machine),
          config_(config),
          files_(config, [this](const CriticalError& e) { return criticalError(e); }),
          arena_(machine, arenaStart, memoryTop) {}

    uint16_t startProcess();
    uint16_t psp() const { return psp_; }
    void int21(Regs& r);
    void ctrlBreakPressed() { ctrlCPending_ = true; }
    void failNextFileOperation(uint16_t code) {
        files_.failNextOperation(static_cast<uint8_t>(code));
    }
    const std::vector<std::string>& fileFailures() const { return files_.failures(); }

  private:
    // ---- Register conventions ----
    static void ok(Regs& r) { r.carry = false; }
    static void fail(Regs& r, uint16_t error) {
        r.ax = error;
        r.carry = true;
    }
    // Sets carry and AX from a DOS error code; 0 clears carry and leaves AX to the caller.
    static bool report(Regs& r, uint16_t error) {
        if (error != 0) {
            fail(r, error);
            return false;
        }
        ok(r);
        return true;
    }

    std::string readString(uint16_t seg, uint16_t off, size_t max = maxPath) const;
    [[noreturn]] void terminate(uint8_t code);
    CriticalAnswer criticalError(const CriticalError& e);
    void checkCtrlC();

    // ---- Console ----
    void teletype(uint8_t c);
    void consoleOut(uint8_t c);
    bool keyWaiting();
    // Reads one key as DOS gives it: an extended key as 0, then its scan code on the next call.
    uint8_t readKey(bool checkBreak);
    std::string readLine(size_t maxChars);
    uint16_t consoleRead(uint8_t* into, uint16_t count);

    void memoryCopyIn(uint16_t seg, uint16_t off, const uint8_t* from, size_t n);
    void memoryCopyOut(uint16_t seg, uint16_t off, uint8_t* into, size_t n) const;

    void readFile(Regs& r);
    void writeFile(Regs& r);
    void getTime(Regs& r);

    // The INT 21h functions by AH. Each group installs its own handlers into one table, built
    // once; a function without a handler is unknown.
    using Function = void (*)(DosServicesImpl& dos, Regs& r);
    using FunctionTable = std::array<Function, 256>;
    static const FunctionTable& functions();
    static void installCharacterIo(FunctionTable& table);
    static void installFilesAndDirectories(FunctionTable& table);
    static void installMemoryAndProcess(FunctionTable& table);
    static void installDateTimeAndSystem(FunctionTable& table);

    Machine& m_;
    MachineConfig config_;
    DosFiles files_;
    DosArena arena_;
    uint16_t psp_ = 0;
    FarPtr dta_;
    bool breakChecking_ = false;
    bool verify_ = false;
    bool ctrlCPending_ = false;
    std::optional<uint8_t> pendingScan_;
    std::string consoleLine_;  // what a console read has typed but not yet taken
    uint16_t returnCode_ = 0;
};

// ---- Process ----

uint16_t DosServicesImpl::startProcess() {
    // INT 23h and 24h keep the handlers they have: the machine's defaults end the process on
    // Ctrl-C and fail a call on a critical error. The PSP remembers them for the exit.
    files_.resetHandles();
    consoleLine_.clear();
    pendingScan_.reset();
    ctrlCPending_ = false;

    // The environment: "NAME=value" strings, an empty one, a word 1 and the program's path.
    std::vector<uint8_t> env;
    for (const std::string& s : config_.environment) {
        env.insert(env.end(), s.begin(), s.end());
        env.push_back(0);
    }
    env.push_back(0);
    env.push_back(1);
    env.push_back(0);
    env.insert(env.end(), config_.programPath.begin(), config_.programPath.end());
    env.push_back(0);
    env.resize(std::min<size_t>(env.size(), 0x8000));  // DOS's limit for an environment
    const auto envParagraphs = static_cast<uint16_t>((env.size() + 15) / 16);

    arena_.reset();
    // Both blocks belong to the process; its PSP follows the environment.
    psp_ = static_cast<uint16_t>(arenaStart + 1 + envParagraphs + 1);
    const DosArena::Result envBlock = arena_.allocate(envParagraphs, psp_);
    const DosArena::Result program = arena_.allocate(arena_.largestFree(), psp_);
    arena_.setName(program.value, config_.programName);
    const uint16_t envSeg = envBlock.value;
    memoryCopyIn(envSeg, 0, env.data(), env.size());

    for (uint16_t i = 0; i < 0x100; ++i) m_.poke(psp_, i, 0);
    m_.poke(psp_, 0, 0xCD);  // INT 20h
    m_.poke(psp_, 1, 0x20);
    m_.pokeWord(psp_, pspTopOfMemory, memoryTop);
    const uint8_t vectors[] = {terminateVector, breakVector, criticalVector};
    const uint16_t slots[] = {pspTerminateVector, pspBreakVector, pspCriticalVector};
    for (size_t i = 0; i < 3; ++i) {
        const FarPtr v = m_.vector(vectors[i]);
        m_.pokeWord(psp_, slots[i], v.offset);
        m_.pokeWord(psp_, static_cast<uint16_t>(slots[i] + 2), v.segment);
    }
    m_.pokeWord(psp_, pspParent, psp_);  // the first process is its own parent
    const uint8_t handleTable[DosFiles::handleCount] = {1,    1,    1,    0,    2,    0xFF, 0xFF,
                                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (uint16_t i = 0; i < DosFiles::handleCount; ++i)
        m_.poke(psp_, static_cast<uint16_t>(pspHandleTable + i), handleTable[i]);
    m_.pokeWord(psp_, pspEnvironment, envSeg);
    m_.pokeWord(psp_, pspHandleCount, DosFiles::handleCount);
    m_.pokeWord(psp_, pspHandlePointer, pspHandleTable);
    m_.pokeWord(psp_, pspHandlePointer + 2, psp_);
    m_.poke(psp_, pspDosCall, 0xCD);  // INT 21h, RETF
    m_.poke(psp_, pspDosCall + 1, 0x21);
    m_.poke(psp_, pspDosCall + 2, 0xCB);
    // Two blank FCBs: default drive, blank name.
    for (uint16_t fcb : {pspFcb1, pspFcb2})
        for (uint16_t i = 1; i < 12; ++i) m_.poke(psp_, static_cast<uint16_t>(fcb + i), ' ');
    const std::string& tail = config_.commandTail;
    const size_t n = std::min(tail.size(), maxTail);
    m_.poke(psp_, pspTail, static_cast<uint8_t>(n));
    for (size_t i = 0; i < n; ++i)
        m_.poke(psp_, static_cast<uint16_t>(pspTail + 1 + i), static_cast<uint8_t>(tail[i]));
    m_.poke(psp_, static_cast<uint16_t>(pspTail + 1 + n), 0x0D);

    dta_ = {psp_, pspTail};
    return psp_;
}

void DosServicesImpl::terminate(uint8_t code) {
    // DOS puts back the vectors the process found and closes its files.
    const uint8_t vectors[] = {terminateVector, breakVector, criticalVector};
    const uint16_t slots[] = {pspTerminateVector, pspBreakVector, pspCriticalVector};
    for (size_t i = 0; i < 3; ++i) {
        m_.setVectorDirect(vectors[i], {m_.peekWord(psp_, static_cast<uint16_t>(slots[i] + 2)),
                                        m_.peekWord(psp_, slots[i])});
    }
    files_.closeFiles();
    returnCode_ = code;
    throw ProcessExit{code};
}

CriticalAnswer DosServicesImpl::criticalError(const CriticalError& e) {
    Regs r;
    // AH: bit 0 a write, bits 1-2 the area, bits 3-5 fail, retry and ignore allowed; bit 7
    // clear: a disk.
    r.ah = static_cast<uint8_t>((e.write ? 0x01 : 0) | ((e.area & 3) << 1) | 0x08 | 0x10 |
                                (e.ignoreAllowed ? 0x20 : 0));
    r.al = e.drive;
    r.di = e.code;
    m_.raiseInterrupt(criticalVector, r);
    switch (r.al) {
        case 0:
            return CriticalAnswer::ignore;
        case 1:
            return CriticalAnswer::retry;
        case 2:
            terminate(0);
        default:
            return CriticalAnswer::fail;
    }
}

void DosServicesImpl::checkCtrlC() {
    if (!ctrlCPending_) return;
    ctrlCPending_ = false;
    m_.raiseInterrupt(breakVector);
}

std::string DosServicesImpl::readString(uint16_t seg, uint16_t off, size_t max) const {
    std::string s;
    for (size_t i = 0; i < max; ++i) {
        const uint8_t c = m_.peek(seg, static_cast<uint16_t>(off + i));
        if (c == 0) break;
        s.push_back(static_cast<char>(c));
    }
    return s;
}

// Buffers wrap within their segment, as a 16-bit offset does.
void DosServicesImpl::memoryCopyIn(uint16_t seg, uint16_t off, const uint8_t* from, size_t n) {
    for (size_t i = 0; i < n; ++i) m_.poke(seg, static_cast<uint16_t>(off + i), from[i]);
}

void DosServicesImpl::memoryCopyOut(uint16_t seg, uint16_t off, uint8_t* into, size_t n) const {
    for (size_t i = 0; i < n; ++i) into[i] = m_.peek(seg, static_cast<uint16_t>(off + i));
}

// ---- Console ----

void DosServicesImpl::teletype(uint8_t c) {
    Regs r;
    r.ah = 0x0E;
    r.al = c;
    r.bh = m_.peek(bda::segment, bda::activePage);
    r.bl = 0x07;
    m_.interrupt(videoInt, r);
}

void DosServicesImpl::consoleOut(uint8_t c) {
    if (c != '\t') {
        teletype(c);
        return;
    }
    // The console expands a tab to the next multiple of 8 columns.
    Regs r;
    r.ah = 0x03;
    r.bh = m_.peek(bda::segment, bda::activePage);
    m_.interrupt(videoInt, r);
    const int spaces = 8 - (r.dl % 8);
    for (int i = 0; i < spaces; ++i) teletype(' ');
}

bool DosServicesImpl::keyWaiting() {
    if (pendingScan_) return true;
    Regs r;
    r.ah = 0x01;
    m_.interrupt(keyboardInt, r);
    return !r.zero;
}

uint8_t DosServicesImpl::readKey(bool checkBreak) {
    if (pendingScan_) {
        const uint8_t scan = *pendingScan_;
        pendingScan_.reset();
        return scan;
    }
    while (!keyWaiting()) {
        if (checkBreak) checkCtrlC();
        m_.releaseTimeSlice();
    }
    Regs r;
    r.ah = 0x00;
    m_.interrupt(keyboardInt, r);
    if (r.al == 0) pendingScan_ = r.ah;
    return r.al;
}

std::string DosServicesImpl::readLine(size_t maxChars) {
    std::string line;
    for (;;) {
        const uint8_t c = readKey(true);
        if (c == 0) {  // an extended key has no place in a line
            readKey(true);
            continue;
        }
        if (c == '\r') {
            teletype('\r');
            return line;
        }
        if (c == '\b') {
            if (!line.empty()) {
                line.pop_back();
                teletype('\b');
                teletype(' ');
                teletype('\b');
            }
            continue;
        }
        if (line.size() >= maxChars) {
            teletype(0x07);  // the line is full
            continue;
        }
        line.push_back(static_cast<char>(c));
        consoleOut(c);
    }
}

uint16_t DosServicesImpl::consoleRead(uint8_t* into, uint16_t count) {
    // The console gives a whole line, with CR LF, and then hands it out in pieces.
    if (consoleLine_.empty()) {
        consoleLine_ = readLine(127) + "\r\n";
        teletype('\n');
    }
    const size_t n = std::min<size_t>(count, consoleLine_.size());
    std::copy_n(consoleLine_.begin(), n, into);
    consoleLine_.erase(0, n);
    return static_cast<uint16_t>(n);
}

// ---- Files ----

void DosServicesImpl::readFile(Regs& r) {
    std::vector<uint8_t> buffer(r.cx);
    uint16_t done = 0;
    DosFiles::Device device;
    if (files_.isDevice(r.bx, device)) {
        // Only the console gives input; the others are at their end.
        if (device == DosFiles::Device::con && r.cx != 0) done = consoleRead(buffer.data(), r.cx);
    } else if (!report(r, files_.read(r.bx, buffer, done))) {
        return;
    }
    memoryCopyIn(r.ds, r.dx, buffer.data(), done);
    ok(r);
    r.ax = done;
}

void DosServicesImpl::writeFile(Regs& r) {
    std::vector<uint8_t> buffer(r.cx);
    memoryCopyOut(r.ds, r.dx, buffer.data(), buffer.size());
    DosFiles::Device device;
    if (files_.isDevice(r.bx, device)) {
        for (uint8_t c : buffer) {
            Regs d;
            d.al = c;
            d.dx = 0;
            switch (device) {
                case DosFiles::Device::con:
                    consoleOut(c);
                    break;
                case DosFiles::Device::prn:
                    d.ah = 0x00;
                    m_.interrupt(printerInt, d);
                    break;
                case DosFiles::Device::aux:
                    d.ah = 0x01;
                    m_.interrupt(serialInt, d);
                    break;
            }
        }
        ok(r);
        r.ax = r.cx;
        return;
    }
    uint16_t done = 0;
    if (!report(r, files_.write(r.bx, buffer, done))) return;
    r.ax = done;
}

// ---- Clock ----

void DosServicesImpl::getTime(Regs& r) {
    const host::LocalTime t = m_.host().clock().localTime();
    // DOS counts time in ticks of the 18.2 Hz timer (1193180 / 65536 a second), so its
    // hundredths move in steps of 5 or 6: take the tick within the second, then its hundredths.
    const auto h = static_cast<uint32_t>(std::clamp(t.hundredths, 0, 99));
    const uint32_t tick = h * 1193180u / 6553600u;
    r.ch = static_cast<uint8_t>(t.hour);
    r.cl = static_cast<uint8_t>(t.minute);
    r.dh = static_cast<uint8_t>(t.second);
    r.dl = static_cast<uint8_t>(tick * 6553600u / 1193180u);
}

// ---- Dispatch ----

void DosServicesImpl::int21(Regs& r) {
    const uint8_t fn = r.ah;
    // A pending Ctrl-C is seen by the console functions, and by every function while
    // Ctrl-Break checking is on; the direct console calls and the flag itself never look.
    if (ctrlCPending_ && fn != 0x06 && fn != 0x07 && fn != 0x33 &&
        (breakChecking_ || isConsoleCheckingFunction(fn)))
        checkCtrlC();

    if (const Function f = functions()[fn]) {
        f(*this, r);
    } else if (fn < 0x30) {
        // The old character-style functions answer an unknown call with AL = 0; the later
        // ones with carry and invalid function.
        r.al = 0;
    } else {
        fail(r, doserr::invalidFunction);
    }
}

const DosServicesImpl::FunctionTable& DosServicesImpl::functions() {
    static const FunctionTable table = [] {
        FunctionTable t{};
        installCharacterIo(t);
        installFilesAndDirectories(t);
        installMemoryAndProcess(t);
        installDateTimeAndSystem(t);
        return t;
    }();
    return table;
}

// Character I/O: the console, the auxiliary device and the printer.
void DosServicesImpl::installCharacterIo(FunctionTable& table) {
    // console input with echo
    table[0x01] = [](DosServicesImpl& dos, Regs& r) {
        r.al = dos.readKey(true);
        if (r.al != 0) dos.consoleOut(r.al);
    };
    // console output
    table[0x02] = [](DosServicesImpl& dos, Regs& r) {
        dos.consoleOut(r.dl);
        r.al = r.dl;
    };
    // auxiliary input
    table[0x03] = [](DosServicesImpl& dos, Regs& r) {
        Regs d;
        d.ah = 0x02;
        dos.m_.interrupt(serialInt, d);
        r.al = d.al;
    };
    // auxiliary output
    table[0x04] = [](DosServicesImpl& dos, Regs& r) {
        Regs d;
        d.ah = 0x01;
        d.al = r.dl;
        dos.m_.interrupt(serialInt, d);
    };
    // printer output
    table[0x05] = [](DosServicesImpl& dos, Regs& r) {
        Regs d;
        d.ah = 0x00;
        d.al = r.dl;
        dos.m_.interrupt(printerInt, d);
    };
    // direct console I/O
    table[0x06] = [](DosServicesImpl& dos, Regs& r) {
        if (r.dl == 0xFF) {
            // The Ctrl-C a break left for DOS is read here like a key, and so drained:
            // the next console call does not end the process for it.
            if (dos.ctrlCPending_ && !dos.keyWaiting()) {
                dos.ctrlCPending_ = false;
                r.zero = false;
                r.al = 0x03;
                return;
            }
            r.zero = !dos.keyWaiting();
            r.al = r.zero ? 0 : dos.readKey(false);
        } else {
            dos.teletype(r.dl);
            r.al = r.dl;
        }
    };
    // input without echo, no Ctrl-C check
    table[0x07] = [](DosServicesImpl& dos, Regs& r) { r.al = dos.readKey(false); };
    // input without echo
    table[0x08] = [](DosServicesImpl& dos, Regs& r) { r.al = dos.readKey(true); };
    // print string up to '$'
    table[0x09] = [](DosServicesImpl& dos, Regs& r) {
        for (uint32_t i = 0; i < 0x10000; ++i) {
            const uint8_t c = dos.m_.peek(r.ds, static_cast<uint16_t>(r.dx + i));
            if (c == '$') break;
            dos.consoleOut(c);
        }
        r.al = '$';
    };
    // buffered input: size byte, count byte, text, CR
    table[0x0A] = [](DosServicesImpl& dos, Regs& r) {
        const uint8_t size = dos.m_.peek(r.ds, r.dx);
        if (size == 0) return;
        const std::string line = dos.readLine(size - 1u);
        dos.m_.poke(r.ds, static_cast<uint16_t>(r.dx + 1), static_cast<uint8_t>(line.size()));
        for (size_t i = 0; i < line.size(); ++i)
            dos.m_.poke(r.ds, static_cast<uint16_t>(r.dx + 2 + i), static_cast<uint8_t>(line[i]));
        dos.m_.poke(r.ds, static_cast<uint16_t>(r.dx + 2 + line.size()), 0x0D);
    };
    // input status
    table[0x0B] = [](DosServicesImpl& dos, Regs& r) { r.al = dos.keyWaiting() ? 0xFF : 0x00; };
    // flush the keyboard, then an input function
    table[0x0C] = [](DosServicesImpl& dos, Regs& r) {
        dos.pendingScan_.reset();
        dos.consoleLine_.clear();
        while (dos.keyWaiting()) {
            Regs d;
            d.ah = 0x00;
            dos.m_.interrupt(keyboardInt, d);
        }
        const uint8_t then = r.al;
        if (then == 0x01 || then == 0x06 || then == 0x07 || then == 0x08 || then == 0x0A) {
            r.ah = then;
            dos.int21(r);
        }
    };
}

// Files and directories: drives, the DTA, handles, searches.
void DosServicesImpl::installFilesAndDirectories(FunctionTable& table) {
    // disk reset: nothing is buffered
    table[0x0D] = [](DosServicesImpl&, Regs&) {};
    // select disk
    table[0x0E] = [](DosServicesImpl& dos, Regs& r) { r.al = dos.files_.selectDrive(r.dl); };
    // current disk
    table[0x19] = [](DosServicesImpl& dos, Regs& r) { r.al = dos.files_.currentDrive(); };
    // set DTA
    table[0x1A] = [](DosServicesImpl& dos, Regs& r) { dos.dta_ = {r.ds, r.dx}; };
    // get DTA
    table[0x2F] = [](DosServicesImpl& dos, Regs& r) {
        r.es = dos.dta_.segment;
        r.bx = dos.dta_.offset;
    };
    // free space
    table[0x36] = [](DosServicesImpl& dos, Regs& r) {
        DosFiles::FreeSpace f;
        if (!dos.files_.freeSpace(r.dl, f)) {
            r.ax = 0xFFFF;
            return;
        }
        r.ax = f.sectorsPerCluster;
        r.bx = f.freeClusters;
        r.cx = f.bytesPerSector;
        r.dx = f.totalClusters;
    };
    // make directory
    table[0x39] = [](DosServicesImpl& dos, Regs& r) {
        report(r, dos.files_.makeDirectory(dos.readString(r.ds, r.dx)));
    };
    // remove directory
    table[0x3A] = [](DosServicesImpl& dos, Regs& r) {
        report(r, dos.files_.removeDirectory(dos.readString(r.ds, r.dx)));
    };
    // change directory
    table[0x3B] = [](DosServicesImpl& dos, Regs& r) {
        report(r, dos.files_.changeDirectory(dos.readString(r.ds, r.dx)));
    };
    // create
    table[0x3C] = [](DosServicesImpl& dos, Regs& r) {
        uint16_t h = 0;
        if (report(r, dos.files_.create(dos.readString(r.ds, r.dx), r.cx, h))) r.ax = h;
    };
    // open
    table[0x3D] = [](DosServicesImpl& dos, Regs& r) {
        uint16_t h = 0;
        if (report(r, dos.files_.open(dos.readString(r.ds, r.dx), r.al, h))) r.ax = h;
    };
    // close
    table[0x3E] = [](DosServicesImpl& dos, Regs& r) { report(r, dos.files_.close(r.bx)); };
    // read
    table[0x3F] = [](DosServicesImpl& dos, Regs& r) { dos.readFile(r); };
    // write
    table[0x40] = [](DosServicesImpl& dos, Regs& r) { dos.writeFile(r); };
    // delete
    table[0x41] = [](DosServicesImpl& dos, Regs& r) {
        report(r, dos.files_.remove(dos.readString(r.ds, r.dx)));
    };
    // seek
    table[0x42] = [](DosServicesImpl& dos, Regs& r) {
        uint32_t at = 0;
        const auto offset = static_cast<int32_t>((uint32_t{r.cx} << 16) | r.dx);
        if (report(r, dos.files_.seek(r.bx, r.al, offset, at))) {
            r.dx = static_cast<uint16_t>(at >> 16);
            r.ax = static_cast<uint16_t>(at & 0xFFFF);
        }
    };
    // attributes
    table[0x43] = [](DosServicesImpl& dos, Regs& r) {
        const std::string name = dos.readString(r.ds, r.dx);
        if (r.al == 0) {
            uint16_t a = 0;
            if (report(r, dos.files_.getAttributes(name, a))) r.cx = a;
        } else if (r.al == 1) {
            report(r, dos.files_.setAttributes(name, r.cx));
        } else {
            fail(r, doserr::invalidFunction);
        }
    };
    // IOCTL: device information only
    table[0x44] = [](DosServicesImpl& dos, Regs& r) {
        uint16_t info = 0;
        if (r.al == 0x00) {
            if (report(r, dos.files_.deviceInformation(r.bx, info))) r.dx = info;
        } else if (r.al == 0x01) {
            report(r, dos.files_.deviceInformation(r.bx, info));
        } else {
            fail(r, doserr::invalidFunction);
        }
    };
    // current directory
    table[0x47] = [](DosServicesImpl& dos, Regs& r) {
        std::string path;
        if (!report(r, dos.files_.currentDirectory(r.dl, path))) return;
        for (size_t i = 0; i < path.size(); ++i)
            dos.m_.poke(r.ds, static_cast<uint16_t>(r.si + i), static_cast<uint8_t>(path[i]));
        dos.m_.poke(r.ds, static_cast<uint16_t>(r.si + path.size()), 0);
        r.ax = 0x0100;
    };
    // find first
    table[0x4E] = [](DosServicesImpl& dos, Regs& r) {
        const std::string pattern = dos.readString(r.ds, r.dx);
        report(r, dos.files_.findFirst(pattern, r.cx,
                                       dos.m_.memory(dos.dta_.segment, dos.dta_.offset)));
    };
    // find next
    table[0x4F] = [](DosServicesImpl& dos, Regs& r) {
        report(r, dos.files_.findNext(dos.m_.memory(dos.dta_.segment, dos.dta_.offset)));
    };
    // rename
    table[0x56] = [](DosServicesImpl& dos, Regs& r) {
        report(r, dos.files_.rename(dos.readString(r.ds, r.dx), dos.readString(r.es, r.di)));
    };
    // file date and time
    table[0x57] = [](DosServicesImpl& dos, Regs& r) {
        if (r.al == 0) {
            uint16_t time = 0, date = 0;
            if (report(r, dos.files_.fileTime(r.bx, time, date))) {
                r.cx = time;
                r.dx = date;
            }
        } else if (r.al == 1) {
            report(r, dos.files_.setFileTime(r.bx, r.cx, r.dx));
        } else {
            fail(r, doserr::invalidFunction);
        }
    };
}

// Memory and process: the arena, the PSP, the end of the process.
void DosServicesImpl::installMemoryAndProcess(FunctionTable& table) {
    // terminate
    table[0x00] = [](DosServicesImpl& dos, Regs&) { dos.terminate(0); };
    // allocate memory
    table[0x48] = [](DosServicesImpl& dos, Regs& r) {
        const DosArena::Result a = dos.arena_.allocate(r.bx, dos.psp_);
        if (report(r, a.error))
            r.ax = a.value;
        else if (a.error == doserr::insufficientMemory)
            r.bx = a.value;
    };
    // free memory
    table[0x49] = [](DosServicesImpl& dos, Regs& r) { report(r, dos.arena_.release(r.es)); };
    // resize memory
    table[0x4A] = [](DosServicesImpl& dos, Regs& r) {
        const DosArena::Result a = dos.arena_.resize(r.es, r.bx);
        if (!report(r, a.error) && a.error == doserr::insufficientMemory) r.bx = a.value;
    };
    // EXEC. LATER(dos-gateway): loads and runs a child program (the command interpreter, Kermit)
    // on the host; until then DOS refuses it.
    table[0x4B] = [](DosServicesImpl&, Regs& r) { fail(r, doserr::invalidFunction); };
    // exit
    table[0x4C] = [](DosServicesImpl& dos, Regs& r) { dos.terminate(r.al); };
    // return code of the last child, given once
    table[0x4D] = [](DosServicesImpl& dos, Regs& r) {
        r.ax = dos.returnCode_;
        dos.returnCode_ = 0;
        ok(r);
    };
    // get PSP (51h and 62h)
    table[0x51] = table[0x62] = [](DosServicesImpl& dos, Regs& r) { r.bx = dos.psp_; };
}

// Date, time and system: the clock, vectors, version, flags.
void DosServicesImpl::installDateTimeAndSystem(FunctionTable& table) {
    // set vector
    table[0x25] = [](DosServicesImpl& dos, Regs& r) { dos.m_.setVectorDirect(r.al, {r.ds, r.dx}); };
    // get date
    table[0x2A] = [](DosServicesImpl& dos, Regs& r) {
        const host::LocalTime t = dos.m_.host().clock().localTime();
        r.cx = static_cast<uint16_t>(t.year);
        r.dh = static_cast<uint8_t>(t.month);
        r.dl = static_cast<uint8_t>(t.day);
        r.al = static_cast<uint8_t>(t.weekday);
    };
    // get time
    table[0x2C] = [](DosServicesImpl& dos, Regs& r) { dos.getTime(r); };
    // set verify
    table[0x2E] = [](DosServicesImpl& dos, Regs& r) { dos.verify_ = (r.al & 1) != 0; };
    // version
    table[0x30] = [](DosServicesImpl& dos, Regs& r) {
        // DOS 1 has no such function and leaves AL 0: that is how a program knows it.
        r.al = dos.config_.dosMajor < 2 ? 0 : dos.config_.dosMajor;
        r.ah = dos.config_.dosMajor < 2 ? 0 : dos.config_.dosMinor;
        r.bx = 0xFF00;  // OEM FFh, no serial number
        r.cx = 0;
    };
    // Ctrl-Break flag
    table[0x33] = [](DosServicesImpl& dos, Regs& r) {
        switch (r.al) {
            case 0x00:
                r.dl = dos.breakChecking_ ? 1 : 0;
                break;
            case 0x01:
                dos.breakChecking_ = (r.dl & 1) != 0;
                break;
            case 0x02: {
                const bool was = dos.breakChecking_;
                dos.breakChecking_ = (r.dl & 1) != 0;
                r.dl = was ? 1 : 0;
                break;
            }
            case 0x05:  // boot drive
                r.dl = 3;
                break;
            default:
                r.al = 0xFF;
                break;
        }
    };
    // get vector
    table[0x35] = [](DosServicesImpl& dos, Regs& r) {
        const FarPtr v = dos.m_.vector(r.al);
        r.es = v.segment;
        r.bx = v.offset;
    };
    // get verify
    table[0x54] = [](DosServicesImpl& dos, Regs& r) { r.al = dos.verify_ ? 1 : 0; };
}

// ---- DosServices ----

DosServices::DosServices(Machine& machine, const MachineConfig& config)
    : impl_(std::make_unique<DosServicesImpl>(machine, config)) {}
DosServices::~DosServices() = default;
uint16_t DosServices::startProcess() {
    return impl_->startProcess();
}
uint16_t DosServices::pspSegment() const {
    return impl_->psp();
}
void DosServices::int21(Regs& regs) {
    impl_->int21(regs);
}
void DosServices::ctrlBreakPressed() {
    impl_->ctrlBreakPressed();
}
void DosServices::failNextFileOperation(uint16_t dosErrorCode) {
    impl_->failNextFileOperation(dosErrorCode);
}

const std::vector<std::string>& DosServices::fileFailures() const {
    return impl_->fileFailures();
}

}  // namespace orvex::pc
