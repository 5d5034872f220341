// The virtual PC's insides: memory, the chips and the BIOS, and the run model that decides
// when interrupts are delivered and when the host is pumped.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host/host.h"
#include "pc/dos_services.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/speaker.h"
#include "pc/uart.h"
#include "pc/video.h"

namespace orvex::pc {

// Code addresses: the BIOS's own routines (one default handler per vector) and the routines
// the program registers. Both live in the ROM area, where nothing else is placed.
inline constexpr uint16_t biosSegment = 0xF000;
inline constexpr uint16_t defaultHandlerBase = 0xE000;  // F000:E000 + vector number
inline constexpr uint16_t routineSegment = 0xF100;      // F100:index

// BIOS data area offsets (segment 0040h).
namespace bda {
inline constexpr uint16_t comBases = 0x00;
inline constexpr uint16_t lptBases = 0x08;
inline constexpr uint16_t equipment = 0x10;
inline constexpr uint16_t memorySize = 0x13;
inline constexpr uint16_t shiftState = 0x17;
inline constexpr uint16_t shiftState2 = 0x18;
inline constexpr uint16_t kbdHead = 0x1A;
inline constexpr uint16_t kbdTail = 0x1C;
inline constexpr uint16_t kbdBuffer = 0x1E;
inline constexpr uint16_t videoMode = 0x49;
inline constexpr uint16_t columns = 0x4A;
inline constexpr uint16_t pageSize = 0x4C;
inline constexpr uint16_t pageStart = 0x4E;
inline constexpr uint16_t cursorPos = 0x50;    // 8 pages: column, row
inline constexpr uint16_t cursorShape = 0x60;  // end line, start line
inline constexpr uint16_t activePage = 0x62;
inline constexpr uint16_t crtcPort = 0x63;
inline constexpr uint16_t modeSelect = 0x65;
inline constexpr uint16_t palette = 0x66;
inline constexpr uint16_t ticks = 0x6C;
inline constexpr uint16_t midnight = 0x70;
inline constexpr uint16_t breakFlag = 0x71;
inline constexpr uint16_t kbdStart = 0x80;
inline constexpr uint16_t kbdEnd = 0x82;
inline constexpr uint16_t rowsMinusOne = 0x84;
inline constexpr uint16_t charHeight = 0x85;
inline constexpr uint16_t egaInfo = 0x87;
inline constexpr uint16_t egaSwitches = 0x88;
inline constexpr uint16_t vgaFlags = 0x89;
}  // namespace bda

inline constexpr int uartCount = 5;

class MachineImpl {
  public:
    MachineImpl(MachineConfig config, host::Host& host);

    // ---- Memory. ----
    uint8_t* at(uint16_t segment, uint16_t offset) {
        return &mem_[(uint32_t{segment} << 4) + offset];
    }
    const uint8_t* at(uint16_t segment, uint16_t offset) const {
        return &mem_[(uint32_t{segment} << 4) + offset];
    }
    uint8_t bda8(uint16_t off) const { return mem_[0x400u + off]; }
    uint16_t bda16(uint16_t off) const {
        return static_cast<uint16_t>(mem_[0x400u + off] | (mem_[0x401u + off] << 8));
    }
    void setBda8(uint16_t off, uint8_t v) { mem_[0x400u + off] = v; }
    void setBda16(uint16_t off, uint16_t v) {
        mem_[0x400u + off] = static_cast<uint8_t>(v);
        mem_[0x401u + off] = static_cast<uint8_t>(v >> 8);
    }
    FarPtr vector(uint8_t n) const;
    void setVector(uint8_t n, FarPtr p);

    // ---- Ports. ----
    uint8_t in(uint16_t port);
    void out(uint16_t port, uint8_t value);

    // ---- Run model. ----
    void reset();
    void deliveryPoint();
    void deliverPending();
    void cli() { iflag_ = false; }
    void sti();
    bool interruptsEnabled() const { return iflag_; }
    FarPtr registerRoutine(std::function<void()> routine);
    void runAt(FarPtr address, Regs& regs);
    void runVector(uint8_t n, Regs& regs) { runAt(vector(n), regs); }
    void interrupt(uint8_t n, Regs& regs);
    Regs& currentRegs() { return regsStack_.empty() ? scratchRegs_ : *regsStack_.back(); }
    void releaseTimeSlice();
    void busyLoop(uint32_t passes);
    // Gathers keys and modem lines, keeps the clock and the speaker, and draws when due;
    // asks the host for what it has first unless it has just been waited on.
    void pump(bool pollHost = true);
    void present();
    void finish();
    void grantIntake() { intakeCredit_.fill(true); }
    host::VideoView videoView() { return video_.view(); }

    // ---- BIOS (bios.cpp). ----
    void biosDefault(uint8_t n, Regs& regs);
    void int10(Regs& r);
    void int11(Regs& r);
    void int14(Regs& r);
    void int16(Regs& r);
    void int17(Regs& r);
    void int1a(Regs& r);
    void int2f(Regs& r);
    void printScreen();
    bool setVideoMode(uint8_t modeByte);
    void resetBda();
    void updateTicks();
    bool pushKey(uint16_t code);
    bool keyAvailable() const { return bda16(bda::kbdHead) != bda16(bda::kbdTail); }
    uint16_t peekKey() const;
    uint16_t popKey();
    void beep();

    MachineConfig config_;
    host::Host& host_;
    std::unique_ptr<DosServices> dos_;

  private:
    friend class Machine;

    int uartAt(uint16_t port, uint8_t& reg) const;
    bool serviceLines();

    void updateIrq(std::size_t u);
    void updateIrqLines();
    void updateSpeaker();
    void gatherInput();
    void pumpIfDue();
    uint64_t nextTickMicros(uint64_t now) const;

    // Text services on the BIOS's current mode.
    uint16_t textSegment() const;
    int textColumns() const;
    bool textMode() const;
    uint8_t* cell(uint8_t page, int row, int column);
    void setCursor(uint8_t page, uint8_t row, uint8_t column);
    void scroll(bool up, uint8_t lines, uint8_t attr, int top, int left, int bottom, int right);
    void teletype(uint8_t ch);
    void writeDot(int x, int y, uint8_t colour);
    uint8_t readDot(int x, int y);
    void programCrtc(uint16_t port, const std::array<uint8_t, 16>& table);

    std::vector<uint8_t> mem_;
    Pic pic_;
    std::array<host::Line*, uartCount> lines_{};
    std::array<Uart, uartCount> uarts_;
    std::array<int, uartCount> uartIrq_{4, 3, 4, 3, 3};
    uint8_t asserting_ = 0;  // the UARTs whose interrupt output is on, one bit each
    std::array<int, uartCount> activeUarts_{};  // indexes of UARTs with a host line
    int activeCount_ = 0;
    // Received bytes are paced by the program's own progress: a UART takes the next byte from
    // its line only after some delivery points since the last one, or once the program has
    // gone idle. A busy program thus reads each byte before the next arrives, however fast
    // the host's side delivers, and an idle one is never kept waiting.
    std::array<uint16_t, uartCount> sinceIntake_{};
    std::array<bool, uartCount> intakeCredit_{};
    bool arrived_ = false;
    Video video_;
    SpeakerTimer timer_;
    bool iflag_ = true;

    std::vector<std::function<void()>> routines_;
    std::vector<Regs*> regsStack_;
    Regs scratchRegs_;

    uint32_t points_ = 0;
    uint64_t now_ = 0;  // host monotonic time as last read
    uint64_t lastPumpAt_ = 0;
    uint32_t lastPumpPoint_ = 0;
    uint64_t lastHostPollAt_ = 0;  // when the host last gathered input (pump or wait)
    uint64_t lastPresentAt_ = 0;
    bool presentedOnce_ = false;
    bool inputSincePresent_ = false;  // a byte or a key arrived since the last frame
    bool newKeys_ = false;
    bool breakPending_ = false;
    bool endPending_ = false;
    bool endSeen_ = false;
    bool raising_ = false;  // INT 1Bh or 23h raised by the machine is running
    uint32_t speakerHz_ = 0;
    bool beepOn_ = false;
    uint64_t beepUntil_ = 0;
};

}  // namespace orvex::pc
