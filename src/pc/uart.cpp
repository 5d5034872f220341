/*
 * Carries out register writes, the less frequent register reads, and the traffic between the
 * registers and the host line. A byte written to the data register is parked in pendingTx_ and
 * offered to the line at once; if refused it stays parked until service() offers it again.
 * Received bytes go the other way into the one-byte buffer. State changes that can affect the
 * interrupt are followed by refresh(), which updates the cached outputs. A new call on the line
 * needs commitHeld() before it, as the calls here have.
 */
#include "pc/uart.h"

namespace orvex::pc {

using namespace uart;

namespace {
constexpr uint32_t uartClock = 115200;  // input clock / 16

// With the enable bit clear the other two parity bits are ignored. For example, 0x08 gives 'O',
// 0x18 'E', 0x28 'M' (mark) and 0x38 'S' (space).
char parityOf(uint8_t format) {
    if (!(format & lcr::parityEnable)) return 'N';
    const bool even = (format & lcr::evenParity) != 0;
    if (format & lcr::stickParity) return even ? 'S' : 'M';
    return even ? 'E' : 'O';
}
}  // namespace

void Uart::attach(host::Line* line) {
    line_ = line;
    sampleModemLines();
    msr_ &= msr::lines;  // what the line showed at power-on is no change
    modemIrq_ = false;
    // Sampling may already have raised the interrupt output, so it is recomputed now that the flag
    // is down.
    refresh();
}

uint8_t Uart::readOther(uint8_t offset) {
    switch (offset & 7) {
        case reg::interruptEnable:
            if (lcr_ & lcr::divisorLatch) return static_cast<uint8_t>(divisor_ >> 8);
            return ier_;
        case reg::lineControl:
            return lcr_;
        case reg::modemControl:
            return mcr_;
        case reg::modemStatus: {
            sampleModemLines();
            // The caller gets the delta bits once: the copy is taken before they are cleared,
            // while the line levels stay.
            const uint8_t v = msr_;
            msr_ &= msr::lines;
            modemIrq_ = false;
            refresh();
            return v;
        }
        default:
            return scratch_;
    }
}

// The refresh sits here so that each early return in writeRegister() is covered, including changes
// of OUT2 or DLAB.
void Uart::write(uint8_t offset, uint8_t value) {
    writeRegister(offset, value);
    refresh();
}

void Uart::writeRegister(uint8_t offset, uint8_t value) {
    switch (offset & 7) {
        case reg::data:
            if (lcr_ & lcr::divisorLatch) {
                divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
                return;
            }
            pendingTx_ = value;
            txPending_ = true;
            // Disarmed before the attempt, because a successful tryTransmit() arms it again; after
            // a refusal it must stay down.
            thriPending_ = false;
            lsr_ &= static_cast<uint8_t>(~(lsr::thrEmpty | lsr::transmitterEmpty));
            tryTransmit();
            return;
        case reg::interruptEnable:
            if (lcr_ & lcr::divisorLatch) {
                divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
                return;
            }
            // Enabling the THRE interrupt while the holding register is empty raises it.
            if ((value & ier::thre) && !(ier_ & ier::thre) && (lsr_ & lsr::thrEmpty))
                thriPending_ = true;
            ier_ = value & ier::all;
            return;
        case reg::interruptIdent:
            return;  // FIFO control: a 16450 has no FIFO
        case reg::lineControl: {
            const uint8_t old = lcr_;
            lcr_ = value;
            if (line_ && ((old ^ value) & lcr::setBreak)) {
                commitHeld();
                line_->setBreak((value & lcr::setBreak) != 0);
            }
            // Divisor writes alone do not reach the line. LCR 0x83, data 0x0C, IER 0x00, then LCR
            // 0x03 gives divisor 12 and configures 9600 baud with 8 data bits here.
            if (!(value & lcr::divisorLatch)) lineSettingsChanged();
            return;
        }
        case reg::modemControl: {
            // In loopback the outputs go back to the inputs and the line sees them off.
            auto pins = [](uint8_t m) { return (m & mcr::loopback) ? uint8_t{0} : m; };
            // Comparing effective outputs makes entering loopback look like a drop: MCR 0x01 to
            // 0x11 goes from 0x01 to 0x00, so DTR is turned off.
            const uint8_t old = pins(mcr_);
            mcr_ = value & mcr::all;
            const uint8_t now = pins(mcr_);
            if (line_ && ((old ^ now) & (mcr::dtr | mcr::rts))) commitHeld();
            if (line_ && ((old ^ now) & mcr::dtr)) line_->setDtr((now & mcr::dtr) != 0);
            if (line_ && ((old ^ now) & mcr::rts)) line_->setRts((now & mcr::rts) != 0);
            return;
        }
        case reg::lineStatus:
        case reg::modemStatus:
            return;  // factory test registers
        default:
            scratch_ = value;
            return;
    }
}

bool Uart::receiveFromLine() {
    if (heldIntake_) {
        // The used-up span is reported before its pointers are replaced, or the count of bytes
        // taken would be lost.
        commitHeld();
        const std::span<const uint8_t> held = line_->heldBytes();
        if (!held.empty()) {
            heldBegin_ = held.data();
            heldEnd_ = heldBegin_ + held.size();
            heldAt_ = heldBegin_ + 1;
            rbr_ = *heldBegin_;
            lsr_ |= lsr::dataReady;
            refresh();
            return true;
        }
    }
    const std::optional<host::ReceivedByte> b = line_->receive();
    if (!b) return false;
    rbr_ = b->value;
    lsr_ |= lsr::dataReady;
    uint8_t err = 0;
    if (b->overrun) err |= lsr::overrun;
    if (b->parityError) err |= lsr::parityError;
    if (b->framingError) err |= lsr::framingError;
    if (err) {
        lsr_ |= err;
        lineStatusIrq_ = true;
    }
    refresh();
    return true;
}

void Uart::sampleModemLines() {
    host::ModemLines m{};
    if (mcr_ & mcr::loopback)
        m = {(mcr_ & mcr::rts) != 0, (mcr_ & mcr::dtr) != 0, (mcr_ & mcr::out1) != 0,
             (mcr_ & mcr::out2) != 0};
    else if (line_) {
        commitHeld();
        m = line_->modemLines();
    }
    uint8_t now = 0;
    if (m.cts) now |= msr::cts;
    if (m.dsr) now |= msr::dsr;
    if (m.ri) now |= msr::ri;
    if (m.dcd) now |= msr::dcd;
    const uint8_t changed = static_cast<uint8_t>((now ^ msr_) & msr::lines);
    uint8_t delta = 0;
    if (changed & msr::cts) delta |= msr::deltaCts;
    if (changed & msr::dsr) delta |= msr::deltaDsr;
    if ((changed & msr::ri) && !(now & msr::ri)) delta |= msr::trailingEdgeRi;
    if (changed & msr::dcd) delta |= msr::deltaDcd;
    // Deltas accumulate until MSR is read. If CTS rises from an MSR of 0x00, the result is 0x11:
    // level 0x10 plus delta 0x01.
    msr_ = static_cast<uint8_t>(now | (msr_ & msr::deltas) | delta);
    if (delta) {
        modemIrq_ = true;
        refresh();
    }
}

// Expects the byte in pendingTx_. Loopback puts it straight into the receive buffer, overwriting
// an unread byte and flagging an overrun. With neither loopback nor a line, the byte is dropped
// and counts as sent.
void Uart::tryTransmit() {
    if (mcr_ & mcr::loopback) {
        if (lsr_ & lsr::dataReady) {
            lsr_ |= lsr::overrun;
            lineStatusIrq_ = true;
        }
        rbr_ = pendingTx_;
        lsr_ |= lsr::dataReady;
    } else if (line_) {
        commitHeld();
        if (!line_->transmit(pendingTx_)) return;  // backed up: THRE stays clear
    }
    txPending_ = false;
    lsr_ |= lsr::thrEmpty | lsr::transmitterEmpty;
    thriPending_ = true;
    refresh();
}

void Uart::lineSettingsChanged() {
    if (divisor_ == 0 || !line_) return;  // never programmed: the line keeps its settings
    host::LineSettings s;
    s.baud = uartClock / divisor_;
    s.dataBits = static_cast<uint8_t>(5 + (lcr_ & lcr::wordLengthMask));
    s.parity = parityOf(lcr_);
    s.stopBits = (lcr_ & lcr::twoStopBits) ? 2 : 1;
    // configured_ lets the first settings through even if they equal the default-constructed
    // lastSettings_.
    if (configured_ && s == lastSettings_) return;
    configured_ = true;
    lastSettings_ = s;
    commitHeld();
    line_->configure(s);
}

}  // namespace orvex::pc
