#include "serial/serial_driver.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/pcapi.h"
#include "core/tones.h"
#include "core/user_memory.h"
#include "pc/machine.h"
#include "pc/uart_registers.h"
#include "transfer/capture.h"

namespace orvex {

namespace {

namespace uart = pc::uart;

// The errors that make a received byte count as bad when the parity is checked (a break is
// not one of them).
constexpr uint8_t lsrErrors = uart::lsr::overrun | uart::lsr::parityError | uart::lsr::framingError;
// The modem control line states: DTR and RTS with the interrupt gate; RTS dropped to hold the
// peer.
constexpr uint8_t mcrDtrRtsOut2 = uart::mcr::dtr | uart::mcr::rts | uart::mcr::out2;
constexpr uint8_t mcrRtsOff = uart::mcr::dtr | uart::mcr::out2;

// The 8259 interrupt controller.
constexpr uint16_t picCommand = 0x20;
constexpr uint16_t picMask = 0x21;
constexpr uint8_t picEndOfInterrupt = 0x20;

constexpr uint8_t xon = 0x11;
constexpr uint8_t xoff = 0x13;

constexpr uint16_t ringSize = 2048;
constexpr uint16_t ringLimit = 2047;  // the ring never holds more, so head never meets tail

// 115200 / rate, by the speed code in bits 7-5 of lineSettings; code 0 programs nothing.
constexpr std::array<uint16_t, 8> DivisorTable = {0, 6, 3, 1, 96, 48, 24, 12};
constexpr std::array<uint16_t, 6> PortBaseTable = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x2E8, 0x2E0};
constexpr std::array<uint8_t, 6> DefaultIrqTable = {4, 3, 4, 3, 4, 3};

}  // namespace

SerialDriver::SerialDriver(pc::Machine& machine, Dos& dos, UserMemory& um, Tones& tones)
    : machine_(machine),
      dos_(dos),
      um_(um),
      tones_(tones),
      takesSeveral_(machine.config().fastPaths) {}

uint8_t SerialDriver::defaultIrq(uint8_t comPort) {
    return comPort < DefaultIrqTable.size() ? DefaultIrqTable[comPort] : DefaultIrqTable[0];
}

uint16_t SerialDriver::portBase(uint8_t comPort) {
    return comPort < PortBaseTable.size() ? PortBaseTable[comPort] : PortBaseTable[0];
}

void SerialDriver::selectSerialPort() {
    port.base = portBase(um_.comPort);
    port.irq = static_cast<uint8_t>(um_.irqNumber & 7);
    port.maskValue = static_cast<uint8_t>(1u << port.irq);
    port.unmaskValue = static_cast<uint8_t>(~port.maskValue);
    port.portInUse = um_.comPort;
    port.irqInUse = um_.irqNumber;
}

void SerialDriver::installSerialHandler() {
    pc::Machine& m = machine_;
    // The handler gets its far address once; every installation points the vector there.
    if (handlerAddress_.isNull()) {
        handlerAddress_ = m.registerRoutine(
            [](void* driver) { static_cast<SerialDriver*>(driver)->serialInterrupt(); }, this);
    }
    const auto vector = static_cast<uint8_t>(8 + port.irq);
    if (!port.installed) {
        port.previousVector = dos_.getVector(vector);
        port.savedMaskBit = static_cast<uint8_t>(m.in(picMask)&port.maskValue);
        dos_.setVector(vector, handlerAddress_);
        port.installed = true;
    }
    if ((um_.lineSettings >> 5) != 0) programLine(um_.lineSettings);
    (void)m.in(port.base + uart::reg::data);  // a byte left waiting is discarded
    m.out(port.base + uart::reg::interruptEnable, uart::ier::received);  // received data only
    m.out(picMask, static_cast<uint8_t>(m.in(picMask)&port.unmaskValue));
    (void)m.in(port.base + uart::reg::data);
    // DTR last: a host answers it at once, and its first byte must find the handler ready
    // rather than be read away as a leftover.
    m.out(port.base + uart::reg::modemControl, mcrDtrRtsOut2);
}

void SerialDriver::removeSerialHandler() {
    if (!port.installed) return;
    pc::Machine& m = machine_;
    m.out(port.base + uart::reg::interruptIdent, 0x00);  // FIFO control, on UARTs that have one
    // The UART raises no more requests: left enabled, a byte it takes would hold its request
    // line up, and another port on that line (COM1 and COM3 share IRQ 4) would never be heard.
    m.out(port.base + uart::reg::interruptEnable, 0x00);
    m.out(picMask, static_cast<uint8_t>(m.in(picMask) | port.savedMaskBit));
    m.out(picCommand, picEndOfInterrupt);
    dos_.setVector(static_cast<uint8_t>(8 + port.irq), port.previousVector);
    port.installed = false;
}

void SerialDriver::programLine(uint8_t lineByte) {
    const uint16_t divisor = DivisorTable[lineByte >> 5];
    if (divisor == 0) return;  // "INIT": the UART keeps whatever it was given before
    pc::Machine& m = machine_;
    m.out(port.base + uart::reg::lineControl, uart::lcr::divisorLatch);
    m.out(port.base + uart::reg::interruptEnable, static_cast<uint8_t>(divisor >> 8));
    m.out(port.base + uart::reg::data, static_cast<uint8_t>(divisor & 0xFF));
    // Word length, stop bits and parity go in unchanged; DLAB and break end up off.
    m.out(port.base + uart::reg::lineControl,
          static_cast<uint8_t>(lineByte & uart::lcr::formatMask));
    m.out(port.base + uart::reg::interruptEnable, 0x00);
}

// Kept in line in the routine the vector points at: it runs for every byte received.
[[gnu::always_inline]] inline void SerialDriver::serialInterrupt() {
    pc::Machine& m = machine_;
    const uint8_t ident = m.in(port.base + uart::reg::interruptIdent);
    if (ident != uart::iir::receivedData) {
        if (ident & uart::iir::none) {
            // Not ours: the line may be shared with whoever had the vector before.
            if (!port.previousVector.isNull()) m.callFar(port.previousVector);
            return;
        }
        m.out(picCommand, picEndOfInterrupt);
        return;
    }
    const uint8_t status = m.in(port.base + uart::reg::lineStatus);
    uint8_t b = m.in(port.base + uart::reg::data);
    // The status and the byte are looked at before the settings: most bytes need neither.
    if ((status & lsrErrors) && um_.receiveParity == ReceiveParity::checked) {
        b = '!';  // a damaged byte is shown, never filtered
    } else if ((b == 0x00 || b == 0x7F) && um_.keepNulDel == KeepNulDel::dropped) {
        m.out(picCommand, picEndOfInterrupt);
        return;
    }
    if (!storeInRing(b)) {
        m.out(picCommand, picEndOfInterrupt);
        return;
    }
    if (!flowStopped && ring.ringCount == xoffThreshold) {
        if (um_.flowControl == FlowControl::ctsRts) {
            flowStopped = true;
            m.out(port.base + uart::reg::modemControl, mcrRtsOff);
        } else if (um_.flowControl == FlowControl::xonXoff) {
            flowStopped = true;
            InterruptsOff off(m);
            waitTransmitEmpty();
            m.out(port.base + uart::reg::data, xoff);
            waitTransmitEmpty();
        }
    }
    m.out(picCommand, picEndOfInterrupt);
}

// The XOFF of the interrupt handler waits here with interrupts off. A line that takes no
// output keeps the holding register full for as long as it likes, so the wait lets the machine
// sleep between looks instead of spinning; interrupts stay off all the same.
void SerialDriver::waitTransmitEmpty() {
    while ((readLineStatus() & uart::lsr::thrEmpty) == 0) dos_.releaseTimeSlice();
}

bool SerialDriver::storeInRing(uint8_t b) {
    const uint16_t count = ring.ringCount;
    const uint16_t head = ring.head;
    if (count >= ringLimit - 1) {
        if (count == ringLimit) return false;
        b = '#';  // the last free slot marks the overflow
    }
    ring.ringCount = static_cast<uint16_t>(count + 1);
    ring.head = static_cast<uint16_t>((head + 1) % ringSize);
    ring.buffer[head] = b;
    return true;
}

void SerialDriver::putRingByte(uint8_t b) {
    InterruptsOff off(machine_);
    storeInRing(b);
}

uint8_t SerialDriver::takeRingByte() {
    const uint8_t b = ring.buffer[ring.tail];
    {
        InterruptsOff off(machine_);
        countTakenByte();
    }
    ring.tail = static_cast<uint16_t>((ring.tail + 1) % ringSize);
    return b;
}

void SerialDriver::countTakenByte() {
    --ring.ringCount;
    if (flowStopped && ring.ringCount == xonThreshold) {
        flowStopped = false;
        if (um_.flowControl == FlowControl::ctsRts) {
            writeModemControl(mcrDtrRtsOut2);
        } else if (um_.flowControl == FlowControl::xonXoff) {
            transmitByte(xon);
        }
    }
}

void SerialDriver::takeRingBytesCounted(int n) {
    InterruptsOff off(machine_);
    ring.tail = static_cast<uint16_t>((ring.tail + n) % ringSize);
    for (int k = 0; k < n; ++k) countTakenByte();
}

int SerialDriver::takeRingRun(uint8_t* out, int max) {
    if (flowStopped) return 0;
    InterruptsOff off(machine_);
    const int limit = std::min<int>(max, ring.ringCount);
    int n = 0;
    // At most two stretches: up to the end of the storage, then from its start.
    while (n < limit) {
        const uint8_t* from = &ring.buffer[ring.tail];
        const int toEnd = ringSize - ring.tail;
        const int stretch = std::min<int>(limit - n, toEnd);
        const int k = plainPrefix(from, stretch, toEnd);
        std::memcpy(out + n, from, static_cast<std::size_t>(k));
        n += k;
        ring.tail = static_cast<uint16_t>((ring.tail + k) % ringSize);
        if (k < stretch) break;  // not a plain character
    }
    ring.ringCount = static_cast<uint16_t>(ring.ringCount - n);
    return n;
}

void SerialDriver::clearReceiveRing() {
    InterruptsOff off(machine_);
    ring.head = 0;
    ring.tail = 0;
    ring.ringCount = 0;
}

void SerialDriver::transmitByte(uint8_t b) {
    if (localView) {
        if (capture) capture->captureChar(b);  // kept only while a capture is on
        return;
    }
    if (um_.flowControl == FlowControl::ctsRts) {
        if ((readModemStatus() & uart::msr::cts) == 0) {
            tones_.errorBeep();
            return;
        }
    } else if (um_.flowControl == FlowControl::xonXoff) {
        if (xoffReceived && b != xon && b != xoff) {
            tones_.errorBeep();
            return;
        }
    }
    // The wait is timed on the seconds of the DOS clock: two changes without THRE (one to
    // two seconds) reset the UART, and the wait starts again, without limit.
    uint8_t lastSecond = dos_.time().second;
    int changes = 0;
    while ((readLineStatus() & uart::lsr::thrEmpty) == 0) {
        const uint8_t second = dos_.time().second;
        if (second == lastSecond) {
            dos_.releaseTimeSlice();
            continue;
        }
        lastSecond = second;
        if (++changes == 2) {
            tones_.errorBeep();
            removeSerialHandler();
            installSerialHandler();
            changes = 0;
            lastSecond = dos_.time().second;
        }
    }
    {
        InterruptsOff off(machine_);
        machine_.out(port.base + uart::reg::data, b);
    }
    if (um_.localEcho == OnOff::on) putRingByte(b);
}

void SerialDriver::sendBreak() {
    pc::Machine& m = machine_;
    tones_.click();
    m.out(port.base + uart::reg::lineControl,
          static_cast<uint8_t>(m.in(port.base + uart::reg::lineControl) | uart::lcr::setBreak));
    tones_.waitHundredths(30);
    m.out(port.base + uart::reg::lineControl,
          static_cast<uint8_t>(m.in(port.base + uart::reg::lineControl) & ~uart::lcr::setBreak));
    tones_.click();
}

void SerialDriver::toggleDtr() {
    writeModemControl(
        static_cast<uint8_t>(machine_.in(port.base + uart::reg::modemControl) ^ uart::mcr::dtr));
}

void SerialDriver::toggleRts() {
    writeModemControl(
        static_cast<uint8_t>(machine_.in(port.base + uart::reg::modemControl) ^ uart::mcr::rts));
}

uint8_t SerialDriver::readModemStatus() {
    return machine_.in(port.base + uart::reg::modemStatus);
}

uint8_t SerialDriver::readModemControl() {
    return machine_.in(port.base + uart::reg::modemControl);
}

uint8_t SerialDriver::readLineStatus() {
    return machine_.in(port.base + uart::reg::lineStatus);
}

void SerialDriver::writeModemControl(uint8_t value) {
    machine_.out(port.base + uart::reg::modemControl, value);
}

void SerialDriver::setFlowThresholds(uint8_t bufferSize) {
    if (bufferSize == 0) {
        xoffThreshold = 196;
        xonThreshold = 25;
    } else {
        xoffThreshold = 1536;
        xonThreshold = 204;
    }
}

}  // namespace orvex
