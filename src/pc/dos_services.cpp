#include "pc/dos_services.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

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

constexpr const char* programPath = "C:\\ORVEX.EXE";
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
    for (const char* p = programPath; *p != 0; ++p) env.push_back(static_cast<uint8_t>(*p));
    env.push_back(0);
    env.resize(std::min<size_t>(env.size(), 0x8000));  // DOS's limit for an environment
    const auto envParagraphs = static_cast<uint16_t>((env.size() + 15) / 16);

    arena_.reset();
    // Both blocks belong to the process; its PSP follows the environment.
    psp_ = static_cast<uint16_t>(arenaStart + 1 + envParagraphs + 1);
    const DosArena::Result envBlock = arena_.allocate(envParagraphs, psp_);
    const DosArena::Result program = arena_.allocate(arena_.largestFree(), psp_);
    arena_.setName(program.value, "ORVEX");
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
    r.bh = m_.peek(0x0040, 0x0062);  // the active page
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
    r.bh = m_.peek(0x0040, 0x0062);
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

    switch (fn) {
        case 0x00:  // terminate
            terminate(0);
        case 0x01:  // console input with echo
            r.al = readKey(true);
            if (r.al != 0) consoleOut(r.al);
            break;
        case 0x02:  // console output
            consoleOut(r.dl);
            r.al = r.dl;
            break;
        case 0x03: {  // auxiliary input
            Regs d;
            d.ah = 0x02;
            m_.interrupt(serialInt, d);
            r.al = d.al;
            break;
        }
        case 0x04: {  // auxiliary output
            Regs d;
            d.ah = 0x01;
            d.al = r.dl;
            m_.interrupt(serialInt, d);
            break;
        }
        case 0x05: {  // printer output
            Regs d;
            d.ah = 0x00;
            d.al = r.dl;
            m_.interrupt(printerInt, d);
            break;
        }
        case 0x06:  // direct console I/O
            if (r.dl == 0xFF) {
                // The Ctrl-C a break left for DOS is read here like a key, and so drained:
                // the next console call does not end the process for it.
                if (ctrlCPending_ && !keyWaiting()) {
                    ctrlCPending_ = false;
                    r.zero = false;
                    r.al = 0x03;
                    break;
                }
                r.zero = !keyWaiting();
                r.al = r.zero ? 0 : readKey(false);
            } else {
                teletype(r.dl);
                r.al = r.dl;
            }
            break;
        case 0x07:  // input without echo, no Ctrl-C check
            r.al = readKey(false);
            break;
        case 0x08:  // input without echo
            r.al = readKey(true);
            break;
        case 0x09: {  // print string up to '$'
            for (uint32_t i = 0; i < 0x10000; ++i) {
                const uint8_t c = m_.peek(r.ds, static_cast<uint16_t>(r.dx + i));
                if (c == '$') break;
                consoleOut(c);
            }
            r.al = '$';
            break;
        }
        case 0x0A: {  // buffered input: size byte, count byte, text, CR
            const uint8_t size = m_.peek(r.ds, r.dx);
            if (size == 0) break;
            const std::string line = readLine(size - 1u);
            m_.poke(r.ds, static_cast<uint16_t>(r.dx + 1), static_cast<uint8_t>(line.size()));
            for (size_t i = 0; i < line.size(); ++i)
                m_.poke(r.ds, static_cast<uint16_t>(r.dx + 2 + i), static_cast<uint8_t>(line[i]));
            m_.poke(r.ds, static_cast<uint16_t>(r.dx + 2 + line.size()), 0x0D);
            break;
        }
        case 0x0B:  // input status
            r.al = keyWaiting() ? 0xFF : 0x00;
            break;
        case 0x0C: {  // flush the keyboard, then an input function
            pendingScan_.reset();
            consoleLine_.clear();
            while (keyWaiting()) {
                Regs d;
                d.ah = 0x00;
                m_.interrupt(keyboardInt, d);
            }
            const uint8_t then = r.al;
            if (then == 0x01 || then == 0x06 || then == 0x07 || then == 0x08 || then == 0x0A) {
                r.ah = then;
                int21(r);
            }
            break;
        }
        case 0x0D:  // disk reset: nothing is buffered
            break;
        case 0x0E:  // select disk
            r.al = files_.selectDrive(r.dl);
            break;
        case 0x19:  // current disk
            r.al = files_.currentDrive();
            break;
        case 0x1A:  // set DTA
            dta_ = {r.ds, r.dx};
            break;
        case 0x25:  // set vector
            m_.setVectorDirect(r.al, {r.ds, r.dx});
            break;
        case 0x2A: {  // get date
            const host::LocalTime t = m_.host().clock().localTime();
            r.cx = static_cast<uint16_t>(t.year);
            r.dh = static_cast<uint8_t>(t.month);
            r.dl = static_cast<uint8_t>(t.day);
            r.al = static_cast<uint8_t>(t.weekday);
            break;
        }
        case 0x2C:  // get time
            getTime(r);
            break;
        case 0x2E:  // set verify
            verify_ = (r.al & 1) != 0;
            break;
        case 0x2F:  // get DTA
            r.es = dta_.segment;
            r.bx = dta_.offset;
            break;
        case 0x30:  // version
            // DOS 1 has no such function and leaves AL 0: that is how a program knows it.
            r.al = config_.dosMajor < 2 ? 0 : config_.dosMajor;
            r.ah = config_.dosMajor < 2 ? 0 : config_.dosMinor;
            r.bx = 0xFF00;  // OEM FFh, no serial number
            r.cx = 0;
            break;
        case 0x33:  // Ctrl-Break flag
            switch (r.al) {
                case 0x00:
                    r.dl = breakChecking_ ? 1 : 0;
                    break;
                case 0x01:
                    breakChecking_ = (r.dl & 1) != 0;
                    break;
                case 0x02: {
                    const bool was = breakChecking_;
                    breakChecking_ = (r.dl & 1) != 0;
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
            break;
        case 0x35: {  // get vector
            const FarPtr v = m_.vector(r.al);
            r.es = v.segment;
            r.bx = v.offset;
            break;
        }
        case 0x36: {  // free space
            DosFiles::FreeSpace f;
            if (!files_.freeSpace(r.dl, f)) {
                r.ax = 0xFFFF;
                break;
            }
            r.ax = f.sectorsPerCluster;
            r.bx = f.freeClusters;
            r.cx = f.bytesPerSector;
            r.dx = f.totalClusters;
            break;
        }
        case 0x39:  // make directory
            report(r, files_.makeDirectory(readString(r.ds, r.dx)));
            break;
        case 0x3A:  // remove directory
            report(r, files_.removeDirectory(readString(r.ds, r.dx)));
            break;
        case 0x3B:  // change directory
            report(r, files_.changeDirectory(readString(r.ds, r.dx)));
            break;
        case 0x3C: {  // create
            uint16_t h = 0;
            if (report(r, files_.create(readString(r.ds, r.dx), r.cx, h))) r.ax = h;
            break;
        }
        case 0x3D: {  // open
            uint16_t h = 0;
            if (report(r, files_.open(readString(r.ds, r.dx), r.al, h))) r.ax = h;
            break;
        }
        case 0x3E:  // close
            report(r, files_.close(r.bx));
            break;
        case 0x3F:
            readFile(r);
            break;
        case 0x40:
            writeFile(r);
            break;
        case 0x41:  // delete
            report(r, files_.remove(readString(r.ds, r.dx)));
            break;
        case 0x42: {  // seek
            uint32_t at = 0;
            const auto offset = static_cast<int32_t>((uint32_t{r.cx} << 16) | r.dx);
            if (report(r, files_.seek(r.bx, r.al, offset, at))) {
                r.dx = static_cast<uint16_t>(at >> 16);
                r.ax = static_cast<uint16_t>(at & 0xFFFF);
            }
            break;
        }
        case 0x43: {  // attributes
            const std::string name = readString(r.ds, r.dx);
            if (r.al == 0) {
                uint16_t a = 0;
                if (report(r, files_.getAttributes(name, a))) r.cx = a;
            } else if (r.al == 1) {
                report(r, files_.setAttributes(name, r.cx));
            } else {
                fail(r, doserr::invalidFunction);
            }
            break;
        }
        case 0x44: {  // IOCTL: device information only
            uint16_t info = 0;
            if (r.al == 0x00) {
                if (report(r, files_.deviceInformation(r.bx, info))) r.dx = info;
            } else if (r.al == 0x01) {
                report(r, files_.deviceInformation(r.bx, info));
            } else {
                fail(r, doserr::invalidFunction);
            }
            break;
        }
        case 0x47: {  // current directory
            std::string path;
            if (!report(r, files_.currentDirectory(r.dl, path))) break;
            for (size_t i = 0; i < path.size(); ++i)
                m_.poke(r.ds, static_cast<uint16_t>(r.si + i), static_cast<uint8_t>(path[i]));
            m_.poke(r.ds, static_cast<uint16_t>(r.si + path.size()), 0);
            r.ax = 0x0100;
            break;
        }
        case 0x48: {  // allocate memory
            const DosArena::Result a = arena_.allocate(r.bx, psp_);
            if (report(r, a.error))
                r.ax = a.value;
            else if (a.error == doserr::insufficientMemory)
                r.bx = a.value;
            break;
        }
        case 0x49:  // free memory
            report(r, arena_.release(r.es));
            break;
        case 0x4A: {  // resize memory
            const DosArena::Result a = arena_.resize(r.es, r.bx);
            if (!report(r, a.error) && a.error == doserr::insufficientMemory) r.bx = a.value;
            break;
        }
        case 0x4B:  // EXEC: child processes come with a later issue; until then DOS refuses
            fail(r, doserr::invalidFunction);
            break;
        case 0x4C:  // exit
            terminate(r.al);
        case 0x4D:  // return code of the last child, given once
            r.ax = returnCode_;
            returnCode_ = 0;
            ok(r);
            break;
        case 0x4E: {  // find first
            const std::string pattern = readString(r.ds, r.dx);
            report(r, files_.findFirst(pattern, r.cx, m_.memory(dta_.segment, dta_.offset)));
            break;
        }
        case 0x4F:  // find next
            report(r, files_.findNext(m_.memory(dta_.segment, dta_.offset)));
            break;
        case 0x51:  // get PSP
        case 0x62:
            r.bx = psp_;
            break;
        case 0x54:  // get verify
            r.al = verify_ ? 1 : 0;
            break;
        case 0x56:  // rename
            report(r, files_.rename(readString(r.ds, r.dx), readString(r.es, r.di)));
            break;
        case 0x57: {  // file date and time
            if (r.al == 0) {
                uint16_t time = 0, date = 0;
                if (report(r, files_.fileTime(r.bx, time, date))) {
                    r.cx = time;
                    r.dx = date;
                }
            } else if (r.al == 1) {
                report(r, files_.setFileTime(r.bx, r.cx, r.dx));
            } else {
                fail(r, doserr::invalidFunction);
            }
            break;
        }
        default:
            // The old character-style functions answer an unknown call with AL = 0; the
            // later ones with carry and invalid function.
            if (fn < 0x30)
                r.al = 0;
            else
                fail(r, doserr::invalidFunction);
            break;
    }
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

}  // namespace orvex::pc
