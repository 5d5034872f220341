// The UART driver: interrupt handler, receive ring, transmission, flow control, modem lines.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/subsystems.h"
#include "pc/machine.h"

namespace orvex {

// A character a run of text may hold: 20h to 7Eh.
inline bool plainCharacter(uint8_t c) {
    return static_cast<uint8_t>(c - 0x20) < 0x5F;
}

// How many of the first `want` bytes at `from` are plain characters, where `readable` bytes
// from `from` on may be read. Eight at a time while eight may be read (those beyond `want`
// are looked at and not counted): below the first byte that is not plain, no byte borrows or
// carries into the next, so the lowest high bit set is that byte's: below 20h by the
// subtraction, 7Fh by the addition, 80h and above by itself.
inline int plainPrefix(const uint8_t* from, int want, int readable) {
    constexpr uint64_t ones = 0x0101010101010101;
    constexpr uint64_t highBits = 0x8080808080808080;
    int k = 0;
    while (k < want && k + 8 <= readable) {
        uint64_t x;
        std::memcpy(&x, from + k, sizeof x);
        const uint64_t notPlain = ((x - 0x20 * ones) | (x + ones) | x) & highBits;
        if (notPlain != 0) {
            // The first byte in memory is the word's lowest only on a little-endian host;
            // elsewhere the bytes of this word are looked at one by one below.
            if constexpr (std::endian::native == std::endian::little)
                return std::min(want, k + std::countr_zero(notPlain) / 8);
            break;
        }
        k += 8;
    }
    while (k < want && plainCharacter(from[k])) ++k;
    return std::min(k, want);
}

// Disables interrupts for its lifetime and restores the flag as it was (pushf; cli ... popf),
// so it nests inside the interrupt handler and inside other guarded regions. Enabling them
// again may run what became pending meanwhile, the exit of INT 23h included, whose end of
// the process unwinds through here.
class InterruptsOff {
  public:
    explicit InterruptsOff(pc::Machine& m) : m_(m), wasEnabled_(m.interruptsEnabled()) { m_.cli(); }
    ~InterruptsOff() noexcept(false) {
        if (wasEnabled_) m_.sti();
    }
    InterruptsOff(const InterruptsOff&) = delete;
    InterruptsOff& operator=(const InterruptsOff&) = delete;

  private:
    pc::Machine& m_;
    bool wasEnabled_;
};

// 2048 bytes of circular storage that never holds more than 2047, so head never catches up
// with tail. Producers advance head; the consumer advances tail.
struct ReceiveRing {
    std::array<uint8_t, 2048> buffer{};
    uint16_t head = 0;
    uint16_t tail = 0;
    uint16_t ringCount = 0;
    bool empty() const { return head == tail; }
};

struct SerialPort {
    uint16_t base = 0x3F8;  // registers at base+0 .. base+6
    uint8_t irq = 4;
    pc::FarPtr previousVector{};
    bool installed = false;
    uint8_t savedMaskBit = 0;
    uint8_t unmaskValue = 0xEF;
    uint8_t maskValue = 0x10;
    uint8_t portInUse = 0;
    uint8_t irqInUse = 4;
};

class SerialDriver {
  public:
    SerialDriver(pc::Machine& machine, Dos& dos, UserMemory& um, Tones& tones);

    void selectSerialPort();
    void installSerialHandler();
    void removeSerialHandler();
    void programLine(uint8_t lineByte);
    void transmitByte(uint8_t b);
    void putRingByte(uint8_t b);
    uint8_t takeRingByte();
    // Takes up to `max` plain characters (20h-7Eh) from the head of the ring's contents, in
    // one window with interrupts off, into `out`: how many it took. None while the host is
    // held back by flow control (each byte taken may release it).
    int takeRingRun(uint8_t* out, int max);
    // Takes the next `n` bytes of the ring (never more than it holds), which the caller has
    // read where they lie, in one window with interrupts off, each counted as takeRingByte
    // counts it: the host held back by flow control is released at the same byte.
    void takeRingBytes(int n) {
        if (flowStopped) {
            takeRingBytesCounted(n);
            return;
        }
        // Nothing to release: one window that only moves tail and the count.
        InterruptsOff off(machine_);
        ring.tail = static_cast<uint16_t>((ring.tail + n) & (ring.buffer.size() - 1));
        ring.ringCount = static_cast<uint16_t>(ring.ringCount - n);
    }
    // Whether the program may take what the ring holds several bytes at a time (the machine's
    // shortcuts are on); with them off every byte is taken on its own.
    bool takesSeveral() const { return takesSeveral_; }
    void clearReceiveRing();
    void sendBreak();
    void toggleDtr();
    void toggleRts();
    uint8_t readModemStatus();
    uint8_t readModemControl();
    uint8_t readLineStatus();
    void writeModemControl(uint8_t value);
    // Thresholds for the bufferSize setting (0: 196/25, 1: 1536/204).
    void setFlowThresholds(uint8_t bufferSize);
    static uint8_t defaultIrq(uint8_t comPort);
    static uint16_t portBase(uint8_t comPort);

    ReceiveRing ring;
    SerialPort port;
    bool flowStopped = false;
    bool xoffReceived = false;
    uint16_t xoffThreshold = 1536;
    uint16_t xonThreshold = 204;
    // Set by "View a File" while it shows a file locally: nothing is sent, and what would
    // have been goes to the capture file when one is open.
    bool localView = false;
    // Set by FileTransfer::install.
    Capture* capture = nullptr;

  private:
    void serialInterrupt();
    void waitTransmitEmpty();
    // Puts one byte into the ring with interrupts off: false when the ring is full; the byte
    // that fills the last free slot is replaced by '#', the mark of an overflow.
    bool storeInRing(uint8_t b);
    // One byte less in the ring (interrupts off): at the threshold the host may send again.
    void countTakenByte();
    // takeRingBytes while the host is held back: each byte counted on its own.
    void takeRingBytesCounted(int n);
    pc::Machine& machine_;
    Dos& dos_;
    UserMemory& um_;
    Tones& tones_;
    pc::FarPtr handlerAddress_{};
    bool takesSeveral_;
};

}  // namespace orvex
