#include "display/scroll_back.h"

#include <cstring>
#include <string>

#include "core/bios_data.h"
#include "core/key_codes.h"
#include "core/main_loop.h"
#include "core/pcapi.h"
#include "core/startup.h"
#include "core/status_line.h"
#include "core/tones.h"
#include "core/user_memory.h"
#include "display/video.h"
#include "pc/host.h"
#include "pc/machine.h"
#include "vt/parser.h"

namespace orvex {

namespace {

constexpr uint16_t hiddenCursor = 0x0F0F;
constexpr uint8_t lastEmulatedRow = 23;
constexpr uint8_t emulatedRows = 24;
constexpr uint16_t wholeHistory = 0xFFFF;
constexpr uint16_t normalFiles = 0;  // find-first and create: no attribute bits

// Ring geometry by columns.
constexpr uint16_t slots80 = 192, slotSize80 = 160;
constexpr uint16_t slots132 = 120, slotSize132 = 264;

// DOS's error codes as the user reads them.
std::string dosErrorText(uint16_t error) {
    switch (error) {
        case 0x02:
            return "file not found";
        case 0x03:
            return "path not found";
        case 0x04:
            return "too many open files";
        case 0x05:
            return "access denied";
        case 0x06:
            return "invalid handle";
        case 0x0F:
            return "invalid drive";
        default:
            return "DOS error " + std::to_string(error);
    }
}

// A write that took fewer bytes than asked: DOS's way of saying that the disk is full.
constexpr uint16_t shortWrite = 0xFFFF;

}  // namespace

ScrollBack::ScrollBack(pc::Machine& machine, Dos& dos, Bios& bios, UserMemory& um,
                       const StartupState& startup, Screen& screen, Video& video,
                       StatusLine& statusLine, Tones& tones)
    : machine_(machine),
      dos_(dos),
      bios_(bios),
      um_(um),
      startup_(startup),
      screen_(screen),
      video_(video),
      statusLine_(statusLine),
      tones_(tones),
      shiftState_(machine.memory(bda::segment, bda::shiftState)) {}

void ScrollBack::install(Parser& parser, MainLoop& mainLoop) {
    screen_.scrollBack = this;
    video_.scrollBack = this;
    parser.scrollBack = this;
    mainLoop.scrollBack = this;
}

// ---- The buffer. ----

void ScrollBack::allocateScrollBuffer() {
    if (buffer_.allocated) return;
    const DosResult<uint16_t> block = dos_.allocate(ScrollBackBuffer::blockParagraphs);
    if (!block.ok()) return;
    buffer_.segment = block.value;
    buffer_.allocated = true;
    resetScrollBuffer();
}

void ScrollBack::resetScrollBuffer() {
    if (!buffer_.allocated) return;
    const bool wide = screen_.model.columnLimit == 132;
    buffer_.slotCount = wide ? slots132 : slots80;
    buffer_.slotSize = wide ? slotSize132 : slotSize80;
    buffer_.ringSize = static_cast<uint16_t>(buffer_.slotCount * buffer_.slotSize);
    buffer_.dumpLineWidth = wide ? 132 : 80;
    buffer_.writeOffset = buffer_.viewOffset = 0;
    for (uint16_t at = 0; at < buffer_.ringSize; at += 2)
        machine_.pokeWord(buffer_.segment, at, ScrollBackBuffer::emptyCell);
}

uint8_t* ScrollBack::slot(uint16_t offset) {
    return machine_.memory(buffer_.segment, offset);
}

uint16_t ScrollBack::rowBytes() const {
    return static_cast<uint16_t>(screen_.model.screenWidth * 2);
}

uint8_t* ScrollBack::screenRow(uint8_t row) {
    const ScreenModel& m = screen_.model;
    return machine_.memory(startup_.textSegment,
                           static_cast<uint16_t>((row << m.rowShiftHigh) + (row << m.rowShiftLow)));
}

void ScrollBack::storeScrolledLine(ScrollDirection direction, uint8_t n, uint8_t top, uint8_t left,
                                   uint8_t, uint8_t right) {
    if (!buffer_.allocated || um_.emulationMode == EmulationMode::graphics ||
        um_.directVideo != DirectVideo::videoMemory)
        return;
    // Only the line leaving the top of the screen counts: a region below the first line, a
    // part of the width, a longer scroll or an erase (n = 0) keeps nothing.
    if (direction != ScrollDirection::up || n != 1 || top != 0 || left != 0 ||
        right != screen_.model.lastColumn)
        return;
    video_.videoOff();
    std::memcpy(slot(buffer_.writeOffset), screenRow(0), buffer_.slotSize);
    video_.videoOn();
    buffer_.writeOffset = static_cast<uint16_t>(buffer_.writeOffset + buffer_.slotSize);
    if (buffer_.writeOffset >= buffer_.ringSize) buffer_.writeOffset = 0;
}

// ---- Walking the history. ----
//
// The ring and the 24 lines of the screen are one history: in ring order from the write
// offset, the slots before the view offset hold the lines above the screen and those from the
// view offset on the lines below it. Each step exchanges one screen line with one slot, so
// the history is never copied or redrawn as a whole.

uint16_t ScrollBack::slotAboveScreen() const {
    const uint16_t from = buffer_.viewOffset == 0 ? buffer_.ringSize : buffer_.viewOffset;
    return static_cast<uint16_t>(from - buffer_.slotSize);
}

// The slot at the write offset is never shown: once it is next, the oldest line is on the
// screen.
bool ScrollBack::atOldestLine() const {
    return slotAboveScreen() == buffer_.writeOffset;
}

bool ScrollBack::scrollBackOneLine() {
    if (atOldestLine()) return false;
    const uint16_t candidate = slotAboveScreen();
    buffer_.viewOffset = candidate;
    const uint16_t size = buffer_.slotSize;
    std::memcpy(buffer_.swapLine.data(), screenRow(lastEmulatedRow), size);
    std::memmove(screenRow(1), screenRow(0), static_cast<std::size_t>(rowBytes()) * 23);
    std::memcpy(screenRow(0), slot(candidate), size);
    std::memcpy(slot(candidate), buffer_.swapLine.data(), size);
    return true;
}

bool ScrollBack::scrollForwardOneLine() {
    if (buffer_.viewOffset == buffer_.writeOffset) return false;  // the live screen
    const uint16_t size = buffer_.slotSize;
    std::memcpy(buffer_.swapLine.data(), screenRow(0), size);
    std::memmove(screenRow(0), screenRow(1), static_cast<std::size_t>(rowBytes()) * 23);
    std::memcpy(screenRow(lastEmulatedRow), slot(buffer_.viewOffset), size);
    std::memcpy(slot(buffer_.viewOffset), buffer_.swapLine.data(), size);
    buffer_.viewOffset = static_cast<uint16_t>(buffer_.viewOffset + size);
    if (buffer_.viewOffset >= buffer_.ringSize) buffer_.viewOffset = 0;
    return true;
}

// A colour display stays off from the first copy of a step to its last; a step that cannot
// move leaves it alone.
void ScrollBack::scrollBackLines(uint16_t n) {
    if (!buffer_.allocated || atOldestLine()) return;
    video_.videoOff();
    for (uint32_t i = 0; i < n && scrollBackOneLine(); ++i) {
    }
    video_.videoOn();
}

void ScrollBack::scrollForwardLines(uint16_t n) {
    if (!buffer_.allocated || buffer_.viewOffset == buffer_.writeOffset) return;
    video_.videoOff();
    for (uint32_t i = 0; i < n && scrollForwardOneLine(); ++i) {
    }
    video_.videoOn();
}

// ---- The hold. ----

void ScrollBack::holdOrRefresh() {
    // The BIOS data area tells whether Scroll Lock is on without a service call.
    if ((machine_.peek(bda::segment, bda::shiftState) & host::shift::scrollLock) == 0) {
        statusLine_.refreshLockIndicators();
        return;
    }
    statusLine_.updateLockIndicators();
    buffer_.viewOffset = buffer_.writeOffset;
    // Nothing is taken from the receive ring meanwhile: it fills, and flow control stops the
    // host as it would for any slow consumer.
    for (;;) {
        if ((bios_.shiftState() & host::shift::scrollLock) == 0) {
            releaseHold();
            return;
        }
        if (um_.emulationMode == EmulationMode::graphics) {
            dos_.releaseTimeSlice();  // the graphics mode only waits
            continue;
        }
        statusLine_.updateClockAndModem();
        statusLine_.refreshLockIndicators();  // Caps and Num Lock may change while held
        if (um_.directVideo != DirectVideo::videoMemory) {
            dos_.releaseTimeSlice();  // held, without viewing
            continue;
        }
        bios_.setCursorType(hiddenCursor);
        statusLine_.writeRow24(0, buffer_.allocated ? bothDumpsPrompt : screenDumpPrompt,
                               um_.statusAttr);
        if (!bios_.peekKey()) {
            dos_.releaseTimeSlice();
            continue;
        }
        video_.screenActivity();
        holdKey(static_cast<uint8_t>(bios_.readKey() >> 8));
    }
}

void ScrollBack::releaseHold() {
    scrollForwardLines(wholeHistory);
    video_.setCursorShape();
    statusLine_.drawStatusLine();
    video_.screenActivity();
    statusLine_.updateLockIndicators();
}

// Only the scan code counts, so the keypad's keys act alike with Num Lock on or off.
void ScrollBack::holdKey(uint8_t scanCode) {
    if (scanCode == KeyCode::keypadPlus) {
        dumpScreen();
        return;
    }
    if (!buffer_.allocated) {
        tones_.errorBeep();
        return;
    }
    switch (scanCode) {
        case KeyCode::keypadMinus:
            dumpBuffer();
            break;
        case KeyCode::home:
            scrollBackLines(wholeHistory);
            break;
        case KeyCode::up:
            scrollBackLines(1);
            break;
        case KeyCode::pgUp:
            scrollBackLines(emulatedRows);
            break;
        case KeyCode::end:
            scrollForwardLines(wholeHistory);
            break;
        case KeyCode::down:
            scrollForwardLines(1);
            break;
        case KeyCode::pgDn:
            scrollForwardLines(emulatedRows);
            break;
        default:
            tones_.errorBeep();
            break;
    }
}

// ---- Dumps. ----

void ScrollBack::dumpScreen() {
    appendLines(screenRow(0), emulatedRows, screen_.model.screenWidth, rowBytes());
}

// The oldest line first: the slots from the write offset to the end of the ring, then those
// from its start, then the screen. One failure ends the dump, so the user is told once.
void ScrollBack::dumpBuffer() {
    scrollForwardLines(wholeHistory);
    const uint16_t size = buffer_.slotSize;
    const auto newer = static_cast<uint16_t>(buffer_.writeOffset / size);
    const auto older = static_cast<uint16_t>(buffer_.slotCount - newer);
    const uint16_t width = buffer_.dumpLineWidth;
    if (older != 0 && !appendLines(slot(buffer_.writeOffset), older, width, size)) return;
    if (newer != 0 && !appendLines(slot(0), newer, width, size)) return;
    dumpScreen();
}

bool ScrollBack::appendLines(const uint8_t* first, uint16_t count, uint16_t width,
                             uint16_t stride) {
    DosResult<uint16_t> file;
    if (dos_.findFirst(dumpFileName, normalFiles).ok()) {
        file = dos_.open(dumpFileName, OpenMode::write);
        if (file.ok()) dos_.seek(file.value, 0, SeekFrom::end);
    } else {
        file = dos_.create(dumpFileName, normalFiles);
    }
    if (!file.ok()) {
        dumpFailed(file.error);
        return false;
    }
    bool written = true;
    for (uint16_t line = 0; line < count && written; ++line) {
        const uint8_t* cells = first + static_cast<std::size_t>(line) * stride;
        std::size_t length = 0;
        for (uint16_t column = 0; column < width; ++column)
            buffer_.dumpLine[length++] = cells[2 * column];
        while (length > 0 && buffer_.dumpLine[length - 1] == ' ') --length;
        buffer_.dumpLine[length++] = '\r';
        buffer_.dumpLine[length++] = '\n';
        const DosResult<uint16_t> w =
            dos_.write(file.value, std::span<const uint8_t>(buffer_.dumpLine.data(), length));
        if (!w.ok() || w.value != length) {
            dos_.close(file.value);
            dumpFailed(w.ok() ? shortWrite : w.error);
            written = false;
        }
    }
    if (written) dos_.close(file.value);
    return written;
}

// The bell, and on row 24 which file and why, for the two seconds of a status message; lines
// already written stay in the file.
void ScrollBack::dumpFailed(uint16_t dosError) {
    const std::string reason = dosError == shortWrite ? "disk full" : dosErrorText(dosError);
    screen_.showStatusMessage("Cannot write " + std::string(dumpFileName) + ": " + reason);
}

}  // namespace orvex
