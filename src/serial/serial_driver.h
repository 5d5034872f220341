// The UART driver: interrupt handler, receive ring, transmission, flow control, modem lines.
#pragma once

#include <array>
#include <cstdint>

#include "core/subsystems.h"
#include "pc/machine.h"

namespace orvex {

// A character a run of text may hold: 20h to 7Eh.
inline bool plainCharacter(uint8_t c) {
    return static_cast<uint8_t>(c - 0x20) < 0x5F;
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
