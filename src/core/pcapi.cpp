/*
 * Carries out DOS and BIOS services by loading a register set, raising the matching software
 * interrupt on the machine and reading the answer back from the same registers. DOS can only reach
 * data by segment and offset, so names, strings and file data pass through one transfer area that
 * lies a fixed distance past the program's PSP. Names, the search record, the exec block and the
 * read and write pieces all share that area, so a result has to be copied out before the next call
 * reuses it. DOS calls that can fail return an error code, 0 for success, together with a value.
 */
#include "core/pcapi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace orvex {

namespace {

using pc::Regs;

constexpr uint8_t dosInt = 0x21;
constexpr uint8_t videoInt = 0x10;
constexpr uint8_t equipmentInt = 0x11;
constexpr uint8_t serialInt = 0x14;
constexpr uint8_t keyboardInt = 0x16;
constexpr uint8_t printerInt = 0x17;
constexpr uint8_t clockInt = 0x1A;
constexpr uint8_t multiplexInt = 0x2F;

// Offsets inside the transfer area. A name never needs more than the DOS path limit, so two
// names (rename) fit below the buffer area.
constexpr uint16_t firstNameOffset = 0x0000;
// The longest stored name is 254 characters and a NUL, so the second name ends at 1FEh at the
// latest, just below the search record.
constexpr uint16_t secondNameOffset = 0x0100;
constexpr uint16_t searchRecordOffset = 0x0200;  // find-first's DTA, past the two names
constexpr uint16_t maxNameBytes = 0x00FF;        // with its NUL
// Function 36h signals a bad drive with FFFFh in AX and no error code, so freeSpace supplies this
// one.
constexpr uint16_t invalidDriveError = 0x0F;
// One read or write call moves at most this much (a whole number of paragraphs below 64 KB).
constexpr uint16_t pieceBytes = 0xFFF0;

Regs withAh(uint8_t ah) {
    Regs r;
    r.ah = ah;
    return r;
}

// For calls that came back with carry set: AX then holds the DOS error code. The value is only a
// default T, so callers must look at the error first.
template <class T>
DosResult<T> failed(const Regs& r) {
    return DosResult<T>{r.ax, T{}};
}

}  // namespace

// ---- Dos ----

Dos::Dos(pc::Machine& machine) : m_(machine) {}

namespace {

uint16_t pspOf(pc::Machine& m) {
    Regs r = withAh(0x62);
    m.interrupt(dosInt, r);
    return r.bx;
}

// Segments count in paragraphs of 16 bytes, so adding pspParagraphs to the PSP's segment moves
// past it without touching any offset.
uint16_t transferSegment(pc::Machine& m) {
    return static_cast<uint16_t>(pspOf(m) + Dos::pspParagraphs);
}

// Copies bytes into the transfer area at the given offset.
void putBytes(pc::Machine& m, uint16_t seg, uint16_t offset, const uint8_t* data, size_t n) {
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (n != 0) std::memcpy(m.memory(seg, offset), data, n);
}

// Writes an ASCIIZ name into the transfer area; a name longer than DOS allows is cut there.
void putName(pc::Machine& m, uint16_t seg, uint16_t offset, std::string_view name) {
    // One byte is kept back for the NUL: a name of 300 characters is cut to 254 and the NUL goes
    // to offset + 254.
    const size_t n = std::min<size_t>(name.size(), maxNameBytes - 1);
    putBytes(m, seg, offset, reinterpret_cast<const uint8_t*>(name.data()), n);
    m.poke(seg, static_cast<uint16_t>(offset + n), 0);
}

}  // namespace

// Runs a child program and comes back when it has ended. Success means only that DOS could load
// and run it; the child's own exit code has to be fetched with childReturnCode.
DosResult<int> Dos::exec(std::string_view path, std::span<const uint8_t> tail) {
    const uint16_t seg = transferSegment(m_);
    const uint16_t psp = pspOf(m_);
    putName(m_, seg, firstNameOffset, path);
    // The tail (at most 128 bytes with its length and CR) where the second name would go,
    // the parameter block after it.
    const size_t n = std::min<size_t>(tail.size(), 128);
    putBytes(m_, seg, secondNameOffset, tail.data(), n);
    const uint16_t block = searchRecordOffset;
    // The parameter block is seven words: the environment segment, then offset and segment of the
    // tail and of two FCBs. Word 2Ch of the PSP is this program's own environment, which the child
    // thus inherits.
    m_.pokeWord(seg, block, m_.peekWord(psp, 0x2C));
    m_.pokeWord(seg, static_cast<uint16_t>(block + 2), secondNameOffset);
    m_.pokeWord(seg, static_cast<uint16_t>(block + 4), seg);
    // 5Ch and 6Ch are the two default FCBs in the PSP, so the child gets the ones this program was
    // started with.
    m_.pokeWord(seg, static_cast<uint16_t>(block + 6), 0x5C);
    m_.pokeWord(seg, static_cast<uint16_t>(block + 8), psp);
    m_.pokeWord(seg, static_cast<uint16_t>(block + 10), 0x6C);
    m_.pokeWord(seg, static_cast<uint16_t>(block + 12), psp);
    Regs r = withAh(0x4B);
    r.al = 0;
    r.ds = seg;
    r.dx = firstNameOffset;
    r.es = seg;
    r.bx = block;
    m_.interrupt(dosInt, r);
    if (r.carry) return failed<int>(r);
    return {0, 0};
}

// AL is the child's exit code and AH tells how it ended. DOS hands the code out once, so call this
// a single time after exec and keep the result.
uint16_t Dos::childReturnCode() {
    Regs r = withAh(0x4D);
    m_.interrupt(dosInt, r);
    return r.ax;
}

// Major version first, then minor: DOS 3.30 gives {3, 30}.
std::pair<uint8_t, uint8_t> Dos::version() {
    Regs r = withAh(0x30);
    m_.interrupt(dosInt, r);
    return {r.al, r.ah};
}

void Dos::printString(std::string_view textWithDollar) {
    const uint16_t seg = transferSegment(m_);
    // DOS prints up to the first '$'; one is added in case the text lacks it.
    const size_t n = std::min<size_t>(textWithDollar.size(), pieceBytes - 1);
    // The limit leaves room for the added '$'. A '$' inside the text ends the output there, and
    // the added one is then not reached.
    putBytes(m_, seg, 0, reinterpret_cast<const uint8_t*>(textWithDollar.data()), n);
    m_.poke(seg, static_cast<uint16_t>(n), '$');
    Regs r = withAh(0x09);
    r.ds = seg;
    r.dx = 0;
    m_.interrupt(dosInt, r);
}

void Dos::writeChar(uint8_t c) {
    Regs r = withAh(0x02);
    r.dl = c;
    m_.interrupt(dosInt, r);
}

// DL = FFh turns function 06h from output into input that does not wait. The zero flag, not the
// character, says that nothing was there: an extended key arrives as 0 first and its code on the
// next call.
std::optional<uint8_t> Dos::directConsoleInput() {
    Regs r = withAh(0x06);
    r.dl = 0xFF;
    m_.interrupt(dosInt, r);
    if (r.zero) return std::nullopt;
    return r.al;
}

// Unlike directConsoleInput, this waits for a character, and DOS checks for Ctrl-C while it does.
uint8_t Dos::consoleInputNoEcho() {
    Regs r = withAh(0x08);
    m_.interrupt(dosInt, r);
    return r.al;
}

bool Dos::ctrlBreakChecking() {
    Regs r = withAh(0x33);
    r.al = 0;
    m_.interrupt(dosInt, r);
    return r.dl != 0;
}

void Dos::setCtrlBreakChecking(bool on) {
    Regs r = withAh(0x33);
    r.al = 1;
    r.dl = on ? 1 : 0;
    m_.interrupt(dosInt, r);
}

bool Dos::verify() {
    Regs r = withAh(0x54);
    m_.interrupt(dosInt, r);
    return r.al != 0;
}

void Dos::setVerify(bool on) {
    Regs r = withAh(0x2E);
    r.al = on ? 1 : 0;
    m_.interrupt(dosInt, r);
}

pc::FarPtr Dos::getVector(uint8_t n) {
    Regs r = withAh(0x35);
    r.al = n;
    m_.interrupt(dosInt, r);
    return {r.es, r.bx};
}

void Dos::setVector(uint8_t n, pc::FarPtr address) {
    Regs r = withAh(0x25);
    r.al = n;
    r.ds = address.segment;
    r.dx = address.offset;
    m_.interrupt(dosInt, r);
}

// Counts from 0 for A:, as selectDisk does. In freeSpace and currentDirectory 0 means the default
// drive and 1 means A:, so a number from here needs 1 added there.
uint8_t Dos::currentDrive() {
    Regs r = withAh(0x19);
    m_.interrupt(dosInt, r);
    return r.al;
}

// The result is the number of logical drives, not the drive now selected. A bad drive gives no
// error; compare currentDrive afterwards to find out.
uint8_t Dos::selectDisk(uint8_t drive) {
    Regs r = withAh(0x0E);
    r.dl = drive;
    m_.interrupt(dosInt, r);
    return r.al;
}

DosResult<uint32_t> Dos::freeSpace(uint8_t drive) {
    Regs r = withAh(0x36);
    r.dl = drive;
    m_.interrupt(dosInt, r);
    if (r.ax == 0xFFFF) return {invalidDriveError, 0};
    // Sectors per cluster, free clusters and bytes per sector. Widening the first factor keeps the
    // product in 32 bits: 4 * 10000 * 512 = 20,480,000.
    return {0, uint32_t{r.ax} * r.bx * r.cx};
}

// DOS gives the path without drive letter or leading backslash, so the root directory comes back
// as an empty string with error 0.
DosResult<std::string> Dos::currentDirectory(uint8_t drive) {
    const uint16_t seg = transferSegment(m_);
    Regs r = withAh(0x47);
    r.dl = drive;
    r.ds = seg;
    r.si = firstNameOffset;
    m_.interrupt(dosInt, r);
    if (r.carry) return failed<std::string>(r);
    // DOS fills at most 64 bytes with the NUL.
    std::string path;
    for (uint16_t i = 0; i < 64; ++i) {
        const uint8_t c = m_.peek(seg, static_cast<uint16_t>(firstNameOffset + i));
        if (c == 0) break;
        path.push_back(static_cast<char>(c));
    }
    return {0, path};
}

DosResult<int> Dos::changeDirectory(std::string_view path) {
    const uint16_t seg = transferSegment(m_);
    putName(m_, seg, firstNameOffset, path);
    Regs r = withAh(0x3B);
    r.ds = seg;
    r.dx = firstNameOffset;
    m_.interrupt(dosInt, r);
    if (r.carry) return failed<int>(r);
    return {0, 0};
}

DosTime Dos::time() {
    Regs r = withAh(0x2C);
    m_.interrupt(dosInt, r);
    return {r.ch, r.cl, r.dh, r.dl};
}

// Year, month, day and the day of the week, with 0 for Sunday.
DosDate Dos::date() {
    Regs r = withAh(0x2A);
    m_.interrupt(dosInt, r);
    return {r.cx, r.dh, r.dl, r.al};
}

// Sizes are in paragraphs of 16 bytes and the value on success is the new block's segment. Asking
// for FFFFh, more than DOS can give, is the usual way to learn the largest free block.
DosResult<uint16_t> Dos::allocate(uint16_t paragraphs) {
    Regs r = withAh(0x48);
    r.bx = paragraphs;
    m_.interrupt(dosInt, r);
    // On failure the value is the largest block DOS could give.
    if (r.carry) return {r.ax, r.bx};
    return {0, r.ax};
}

DosResult<int> Dos::free(uint16_t segment) {
    Regs r = withAh(0x49);
    r.es = segment;
    m_.interrupt(dosInt, r);
    if (r.carry) return failed<int>(r);
    return {0, 0};
}

DosResult<uint16_t> Dos::resize(uint16_t segment, uint16_t paragraphs) {
    Regs r = withAh(0x4A);
    r.es = segment;
    r.bx = paragraphs;
    m_.interrupt(dosInt, r);
    // On failure the value is the largest size the block could take.
    if (r.carry) return {r.ax, r.bx};
    return {0, paragraphs};
}

// An existing file of that name is cut to zero length, so callers that must not lose one have to
// check first.
DosResult<uint16_t> Dos::create(std::string_view name, uint16_t attributes) {
    const uint16_t seg = transferSegment(m_);
    putName(m_, seg, firstNameOffset, name);
    Regs r = withAh(0x3C);
    r.cx = attributes;
    r.ds = seg;
    r.dx = firstNameOffset;
    m_.interrupt(dosInt, r);
    if (r.carry) return failed<uint16_t>(r);
    return {0, r.ax};
}

DosResult<uint16_t> Dos::open(std::string_view name, OpenMode mode) {
    const uint16_t seg = transferSegment(m_);
    putName(m_, seg, firstNameOffset, name);
    Regs r = withAh(0x3D);
    // The enumerator goes to DOS unchanged, so the values of OpenMode must be DOS's own access
    // codes.
    r.al = static_cast<uint8_t>(mode);
    r.ds = seg;
    r.dx = firstNameOffset;
    m_.interrupt(dosInt, r);
    if (r.carry) return failed<uint16_t>(r);
    return {0, r.ax};
}

DosResult<int> Dos::close(uint16_t handle) {
    Regs r = withAh(0x3E);
    r.bx = handle;
    m_.interrupt(dosInt, r);
    if (r.carry) return failed<int>(r);
    return {0, 0};
}

// Fills at most 65535 bytes per call, whatever the buffer's size. A full request takes two pieces,
// 65520 and then 15 bytes, each read to the start of the transfer area and copied out before the
// next overwrites it.
DosResult<uint16_t> Dos::read(uint16_t handle, std::span<uint8_t> buffer) {
    const uint16_t seg = transferSegment(m_);
    // The count comes back in a 16-bit register, as from DOS itself.
    const size_t wanted = std::min<size_t>(buffer.size(), 0xFFFF);
    size_t done = 0;
    while (done < wanted) {
        const auto piece = static_cast<uint16_t>(std::min<size_t>(wanted - done, pieceBytes));
        Regs r = withAh(0x3F);
        r.bx = handle;
        r.cx = piece;
        r.ds = seg;
        r.dx = 0;
        m_.interrupt(dosInt, r);
        // An error in a later piece still reports how many bytes the earlier ones delivered to the
        // buffer.
        if (r.carry) return {r.ax, static_cast<uint16_t>(done)};
        if (r.ax != 0) std::memcpy(buffer.data() + done, m_.memory(seg, 0), r.ax);
        done += r.ax;
        if (r.ax < piece) break;  // end of file, or a console line
    }
    return {0, static_cast<uint16_t>(done)};
}

DosResult<uint16_t> Dos::write(uint16_t handle, std::span<const uint8_t> data) {
    const uint16_t seg = transferSegment(m_);
    const size_t wanted = std::min<size_t>(data.size(), 0xFFFF);
    // A write of nothing is a call of its own: it truncates the file at its position.
    if (wanted == 0) {
        Regs r = withAh(0x40);
        r.bx = handle;
        r.cx = 0;
        r.ds = seg;
        m_.interrupt(dosInt, r);
        if (r.carry) return failed<uint16_t>(r);
        return {0, 0};
    }
    size_t done = 0;
    while (done < wanted) {
        const auto piece = static_cast<uint16_t>(std::min<size_t>(wanted - done, pieceBytes));
        putBytes(m_, seg, 0, data.data() + done, piece);
        Regs r = withAh(0x40);
        r.bx = handle;
        r.cx = piece;
        r.ds = seg;
        r.dx = 0;
        m_.interrupt(dosInt, r);
        if (r.carry) return {r.ax, static_cast<uint16_t>(done)};
        // A full disk is no DOS error: the call succeeds with a smaller count. Callers must
        // compare the value with the length they passed to notice it.
        done += r.ax;
        if (r.ax < piece) break;  // disk full
    }
    return {0, static_cast<uint16_t>(done)};
}

DosResult<uint32_t> Dos::seek(uint16_t handle, int32_t offset, SeekFrom from) {
    Regs r = withAh(0x42);
    r.al = static_cast<uint8_t>(from);
    r.bx = handle;
    // The signed offset is split into CX:DX in two's complement: -2 becomes FFFFh and FFFEh. The
    // new position comes back in DX:AX, so an offset of 0 from the current position just asks
    // where the file stands.
    const auto u = static_cast<uint32_t>(offset);
    r.cx = static_cast<uint16_t>(u >> 16);
    r.dx = static_cast<uint16_t>(u & 0xFFFF);
    m_.interrupt(dosInt, r);
    if (r.carry) return failed<uint32_t>(r);
    return {0, (static_cast<uint32_t>(r.dx) << 16) | r.ax};
}

DosResult<int> Dos::remove(std::string_view name) {
    const uint16_t seg = transferSegment(m_);
    putName(m_, seg, firstNameOffset, name);
    Regs r = withAh(0x41);
    r.ds = seg;
    r.dx = firstNameOffset;
    m_.interrupt(dosInt, r);
    if (r.carry) return failed<int>(r);
    return {0, 0};
}

DosResult<uint16_t> Dos::getAttributes(std::string_view name) {
    const uint16_t seg = transferSegment(m_);
    putName(m_, seg, firstNameOffset, name);
    Regs r = withAh(0x43);
    r.al = 0;
    r.ds = seg;
    r.dx = firstNameOffset;
    m_.interrupt(dosInt, r);
    if (r.carry) return failed<uint16_t>(r);
    // The attributes come back in CX; AX matters here only as the error code.
    return {0, r.cx};
}

DosResult<int> Dos::findFirst(std::string_view name, uint16_t attributes) {
    const uint16_t seg = transferSegment(m_);
    // The search record's address must be set before the search. DOS's default is offset 80h of
    // the PSP, where the command tail lies, and a search would overwrite the text commandTail
    // reads.
    Regs dta = withAh(0x1A);
    dta.ds = seg;
    dta.dx = searchRecordOffset;
    m_.interrupt(dosInt, dta);
    putName(m_, seg, firstNameOffset, name);
    Regs r = withAh(0x4E);
    r.cx = attributes;
    r.ds = seg;
    r.dx = firstNameOffset;
    m_.interrupt(dosInt, r);
    if (r.carry) return failed<int>(r);
    return {0, 0};
}

// DOS continues from the state findFirst left in the search record, so nothing may overwrite it in
// between: exec builds its block there, and a read or write of more than 200h bytes runs over it.
// Running out of matches also shows as an error.
DosResult<int> Dos::findNext() {
    const uint16_t seg = transferSegment(m_);
    // The address is set again in case it was changed since the last search call.
    Regs dta = withAh(0x1A);
    dta.ds = seg;
    dta.dx = searchRecordOffset;
    m_.interrupt(dosInt, dta);
    Regs r = withAh(0x4F);
    m_.interrupt(dosInt, r);
    if (r.carry) return failed<int>(r);
    return {0, 0};
}

// The search record: 21 bytes of DOS's own, then the attribute (21), time (22), date (24),
// size (26) and the name with its NUL (30).
Dos::FoundFile Dos::foundFile() {
    const uint16_t seg = transferSegment(m_);
    FoundFile f;
    f.attribute = m_.peek(seg, static_cast<uint16_t>(searchRecordOffset + 21));
    // The size is stored low byte first: bytes 00 02 01 00 give 00010200h, or 66048. It is only
    // meaningful after a search call that succeeded.
    for (int i = 0; i < 4; ++i)
        f.size |= uint32_t{m_.peek(seg, static_cast<uint16_t>(searchRecordOffset + 26 + i))}
                  << (8 * i);
    // 13 bytes hold the longest 8.3 name: eight, the dot, three and the NUL.
    for (uint16_t i = 0; i < 13; ++i) {
        const uint8_t c = m_.peek(seg, static_cast<uint16_t>(searchRecordOffset + 30 + i));
        if (c == 0) break;
        f.name.push_back(static_cast<char>(c));
    }
    return f;
}

DosResult<int> Dos::rename(std::string_view from, std::string_view to) {
    const uint16_t seg = transferSegment(m_);
    putName(m_, seg, firstNameOffset, from);
    putName(m_, seg, secondNameOffset, to);
    Regs r = withAh(0x56);
    r.ds = seg;
    r.dx = firstNameOffset;
    // The new name goes in ES:DI, unlike the old one in DS:DX, and both must be in the area at
    // once, hence the two offsets.
    r.es = seg;
    r.di = secondNameOffset;
    m_.interrupt(dosInt, r);
    if (r.carry) return failed<int>(r);
    return {0, 0};
}

void Dos::exit(uint8_t code) {
    Regs r = withAh(0x4C);
    r.al = code;
    m_.interrupt(dosInt, r);
    // DOS never comes back from 4Ch: the machine unwinds the process.
    std::abort();
}

void Dos::releaseTimeSlice() {
    Regs r;
    // The multiplex call that gives up the rest of the time slice. Where nothing supports it, it
    // returns at once, so a waiting loop must still test its own condition.
    r.ax = 0x1680;
    m_.interrupt(multiplexInt, r);
}

std::string Dos::commandTail() {
    const uint16_t psp = pspOf(m_);
    // The length byte is at 80h and the text starts at 81h. 127 characters reach exactly to the
    // PSP's end at 100h, so a larger length is not followed.
    const uint8_t length = std::min<uint8_t>(m_.peek(psp, 0x80), 127);
    std::string tail;
    for (uint16_t i = 0; i < length; ++i) {
        const uint8_t c = m_.peek(psp, static_cast<uint16_t>(0x81 + i));
        if (c == 0x0D) break;
        tail.push_back(static_cast<char>(c));
    }
    return tail;
}

uint16_t Dos::environmentSegment() {
    return m_.peekWord(pspOf(m_), 0x2C);
}

// ---- Bios ----

Bios::Bios(pc::Machine& machine) : m_(machine) {}

void Bios::setVideoMode(uint8_t mode) {
    Regs r = withAh(0x00);
    r.al = mode;
    m_.interrupt(videoInt, r);
}

void Bios::setCursorType(uint16_t shape) {
    Regs r = withAh(0x01);
    // CH is the cursor's first scan line and CL its last; 2000h hides it.
    r.cx = shape;
    m_.interrupt(videoInt, r);
}

namespace {

void scroll(pc::Machine& m, uint8_t function, uint8_t lines, uint8_t top, uint8_t left,
            uint8_t bottom, uint8_t right, uint8_t fill) {
    // The corners count from 0 and are inclusive, so a full 80 by 25 screen is 0, 0 to 24, 79.
    // Zero lines blanks the whole window, and fill is the attribute of the blanked rows.
    Regs r = withAh(function);
    r.al = lines;
    r.bh = fill;
    r.ch = top;
    r.cl = left;
    r.dh = bottom;
    r.dl = right;
    m.interrupt(videoInt, r);
}

}  // namespace

void Bios::scrollUp(uint8_t lines, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right,
                    uint8_t fill) {
    scroll(m_, 0x06, lines, top, left, bottom, right, fill);
}

void Bios::scrollDown(uint8_t lines, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right,
                      uint8_t fill) {
    scroll(m_, 0x07, lines, top, left, bottom, right, fill);
}

// Writes at the cursor and advances it. Bell, backspace, LF and CR are acted on, not drawn.
void Bios::teletype(uint8_t ch) {
    Regs r = withAh(0x0E);
    r.al = ch;
    r.bh = 0;
    r.bl = 0x07;  // the foreground colour in graphics modes
    m_.interrupt(videoInt, r);
}

Bios::Mode Bios::getVideoMode() {
    Regs r = withAh(0x0F);
    m_.interrupt(videoInt, r);
    // Mode, number of columns and active page.
    return {r.al, r.ah, r.bh};
}

std::optional<uint16_t> Bios::egaInfo() {
    Regs r = withAh(0x12);
    // An EGA BIOS replaces BL with its memory size, 0 to 3, which cannot be mistaken for 10h. BH
    // tells colour (0) from monochrome (1), so 0003h is colour with 256 KB.
    r.bl = 0x10;
    m_.interrupt(videoInt, r);
    // Without an EGA BIOS nothing answers and BL keeps the subfunction number.
    if (r.bl == 0x10) return std::nullopt;
    return r.bx;
}

void Bios::writeDot(uint16_t x, uint16_t y, uint8_t colour) {
    Regs r = withAh(0x0C);
    // With bit 7 set, the BIOS XORs the colour into the dot in place of replacing it.
    r.al = colour;
    r.bh = 0;
    r.cx = x;
    r.dx = y;
    m_.interrupt(videoInt, r);
}

uint8_t Bios::readDot(uint16_t x, uint16_t y) {
    Regs r = withAh(0x0D);
    r.bh = 0;
    r.cx = x;
    r.dx = y;
    m_.interrupt(videoInt, r);
    return r.al;
}

uint16_t Bios::equipment() {
    Regs r;
    m_.interrupt(equipmentInt, r);
    return r.ax;
}

// Leaves the key in the buffer, so readKey returns the same one next. AL is the character, 0 for
// most extended keys, and AH the scan code.
std::optional<uint16_t> Bios::peekKey() {
    Regs r = withAh(0x01);
    m_.interrupt(keyboardInt, r);
    if (r.zero) return std::nullopt;
    return r.ax;
}

uint16_t Bios::readKey() {
    while (!peekKey()) m_.releaseTimeSlice();
    // A key is known to be waiting here, so the BIOS call does not block; the waiting is done
    // above, where the machine gets its time slices. Callers that must not wait test peekKey
    // first, as pollKeyboard does.
    Regs r = withAh(0x00);
    m_.interrupt(keyboardInt, r);
    return r.ax;
}

uint8_t Bios::shiftState() {
    Regs r = withAh(0x02);
    m_.interrupt(keyboardInt, r);
    return r.al;
}

// About 18.2 ticks a second since midnight. The count starts again at midnight, so a later reading
// can be the smaller one.
uint32_t Bios::tickCount() {
    Regs r = withAh(0x00);
    m_.interrupt(clockInt, r);
    return (static_cast<uint32_t>(r.cx) << 16) | r.dx;
}

namespace {

uint8_t printerCall(pc::Machine& m, uint8_t function, uint8_t printer, uint8_t ch) {
    Regs r = withAh(function);
    r.al = ch;
    // Printer 0 is LPT1. AH comes back with the printer's status bits for all three functions, so
    // the callers share one result.
    r.dx = printer;
    m.interrupt(printerInt, r);
    return r.ah;
}

uint16_t serialCall(pc::Machine& m, uint8_t function, uint8_t port, uint8_t al) {
    Regs r = withAh(function);
    r.al = al;
    // Port 0 is COM1. AH returns the line status; after a status or init call AL holds the modem
    // status.
    r.dx = port;
    m.interrupt(serialInt, r);
    return r.ax;
}

}  // namespace

uint8_t Bios::printChar(uint8_t printer, uint8_t ch) {
    return printerCall(m_, 0x00, printer, ch);
}
uint8_t Bios::printerStatus(uint8_t printer) {
    // Function 02h reads the status and 01h resets the printer, so swapping the two numbers would
    // reset it on every status query.
    return printerCall(m_, 0x02, printer, 0);
}
uint8_t Bios::initPrinter(uint8_t printer) {
    return printerCall(m_, 0x01, printer, 0);
}

uint16_t Bios::serialInit(uint8_t port, uint8_t params) {
    return serialCall(m_, 0x00, port, params);
}
uint16_t Bios::serialSend(uint8_t port, uint8_t ch) {
    // Bit 15 of the result is set when the character could not be sent in time.
    return serialCall(m_, 0x01, port, ch);
}
uint16_t Bios::serialStatus(uint8_t port) {
    return serialCall(m_, 0x03, port, 0);
}

}  // namespace orvex
