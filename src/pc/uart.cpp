#include "pc/uart.h"

namespace orvex::pc {

namespace {
constexpr uint8_t lcrDlab = 0x80;
constexpr uint8_t lcrBreak = 0x40;
constexpr uint8_t mcrDtr = 0x01;
constexpr uint8_t mcrRts = 0x02;
constexpr uint8_t mcrLoopback = 0x10;
constexpr uint8_t ierThre = ierbit::thre;
constexpr uint32_t uartClock = 115200;  // input clock / 16

char parityOf(uint8_t lcr) {
    if (!(lcr & 0x08)) return 'N';
    const bool even = (lcr & 0x10) != 0;
    if (lcr & 0x20) return even ? 'S' : 'M';  // stick parity
    return even ? 'E' : 'O';
}
}  // namespace

void Uart::attach(host::Line* line) {
    line_ = line;
    sampleModemLines();
    msr_ &= 0xF0;  // what the line showed at power-on is no change
    modemIrq_ = false;
}

uint8_t Uart::read(uint8_t reg) {
    switch (reg & 7) {
        case rbrThr:
            if (lcr_ & lcrDlab) return static_cast<uint8_t>(divisor_ & 0xFF);
            lsr_ &= static_cast<uint8_t>(~lsr::dataReady);
            return rbr_;
        case ier:
            if (lcr_ & lcrDlab) return static_cast<uint8_t>(divisor_ >> 8);
            return ier_;
        case iirFcr: {
            const uint8_t id = interruptId();
            if (id == iir::thrEmpty) thriPending_ = false;
            return id;
        }
        case lcr:
            return lcr_;
        case mcr:
            return mcr_;
        case lsrReg: {
            const uint8_t v = lsr_;
            lsr_ &= static_cast<uint8_t>(~lsr::errors);
            lineStatusIrq_ = false;
            return v;
        }
        case msr: {
            sampleModemLines();
            const uint8_t v = msr_;
            msr_ &= 0xF0;
            modemIrq_ = false;
            return v;
        }
        default:
            return scratch_;
    }
}

void Uart::write(uint8_t reg, uint8_t value) {
    switch (reg & 7) {
        case rbrThr:
            if (lcr_ & lcrDlab) {
                divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
                return;
            }
            pendingTx_ = value;
            txPending_ = true;
            thriPending_ = false;
            lsr_ &= static_cast<uint8_t>(~(lsr::thrEmpty | lsr::transmitterEmpty));
            tryTransmit();
            return;
        case ier:
            if (lcr_ & lcrDlab) {
                divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
                return;
            }
            // Enabling the THRE interrupt while the holding register is empty raises it.
            if ((value & ierThre) && !(ier_ & ierThre) && (lsr_ & lsr::thrEmpty))
                thriPending_ = true;
            ier_ = value & 0x0F;
            return;
        case iirFcr:
            return;  // FIFO control: a 16450 has no FIFO
        case lcr: {
            const uint8_t old = lcr_;
            lcr_ = value;
            if (line_ && ((old ^ value) & lcrBreak)) line_->setBreak((value & lcrBreak) != 0);
            if (!(value & lcrDlab)) lineSettingsChanged();
            return;
        }
        case mcr: {
            // In loopback the outputs go back to the inputs and the line sees them off.
            auto pins = [](uint8_t m) { return (m & mcrLoopback) ? uint8_t{0} : m; };
            const uint8_t old = pins(mcr_);
            mcr_ = value & 0x1F;
            const uint8_t now = pins(mcr_);
            if (line_ && ((old ^ now) & mcrDtr)) line_->setDtr((now & mcrDtr) != 0);
            if (line_ && ((old ^ now) & mcrRts)) line_->setRts((now & mcrRts) != 0);
            return;
        }
        case lsrReg:
        case msr:
            return;  // factory test registers
        default:
            scratch_ = value;
            return;
    }
}

bool Uart::service(bool mayReceive) {
    if (txPending_) tryTransmit();
    // A peer sends nothing until this side raises DTR, so what arrived before the port was
    // opened waits on the line instead of being overwritten in the one-byte buffer.
    if (!line_ || !mayReceive || (lsr_ & lsr::dataReady) || (mcr_ & mcrLoopback) ||
        !(mcr_ & mcrDtr))
        return false;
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
    return true;
}

void Uart::sampleModemLines() {
    host::ModemLines m{};
    if (mcr_ & mcrLoopback)
        m = {(mcr_ & mcrRts) != 0, (mcr_ & mcrDtr) != 0, (mcr_ & 0x04) != 0, (mcr_ & 0x08) != 0};
    else if (line_)
        m = line_->modemLines();
    uint8_t now = 0;
    if (m.cts) now |= 0x10;
    if (m.dsr) now |= 0x20;
    if (m.ri) now |= 0x40;
    if (m.dcd) now |= 0x80;
    const uint8_t changed = static_cast<uint8_t>((now ^ msr_) & 0xF0);
    uint8_t delta = 0;
    if (changed & 0x10) delta |= 0x01;                     // delta CTS
    if (changed & 0x20) delta |= 0x02;                     // delta DSR
    if ((changed & 0x40) && !(now & 0x40)) delta |= 0x04;  // trailing edge of RI
    if (changed & 0x80) delta |= 0x08;                     // delta DCD
    msr_ = static_cast<uint8_t>(now | (msr_ & 0x0F) | delta);
    if (delta) modemIrq_ = true;
}

void Uart::pollModemLines() {
    sampleModemLines();
}

void Uart::tryTransmit() {
    if (mcr_ & mcrLoopback) {
        if (lsr_ & lsr::dataReady) {
            lsr_ |= lsr::overrun;
            lineStatusIrq_ = true;
        }
        rbr_ = pendingTx_;
        lsr_ |= lsr::dataReady;
    } else if (line_ && !line_->transmit(pendingTx_)) {
        return;  // backed up: THRE stays clear
    }
    txPending_ = false;
    lsr_ |= lsr::thrEmpty | lsr::transmitterEmpty;
    thriPending_ = true;
}

void Uart::lineSettingsChanged() {
    if (divisor_ == 0 || !line_) return;  // never programmed: the line keeps its settings
    host::LineSettings s;
    s.baud = uartClock / divisor_;
    s.dataBits = static_cast<uint8_t>(5 + (lcr_ & 3));
    s.parity = parityOf(lcr_);
    s.stopBits = (lcr_ & 0x04) ? 2 : 1;
    if (configured_ && s == lastSettings_) return;
    configured_ = true;
    lastSettings_ = s;
    line_->configure(s);
}

}  // namespace orvex::pc
