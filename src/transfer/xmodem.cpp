/*
 * Sends or receives one open file in 128-byte XMODEM blocks and reports progress as text in the
 * transfer window. Both directions first bring the line to 8 data bits, then exchange blocks
 * through timedRead and send, and at the end put the line settings back and close the file.
 * timedRead polls the keyboard, keeps the time-out and adds the bytes it takes to checksum_ and
 * crc_, so both must be zeroed just before a block's data is read. A keyboard abort is latched in
 * abort_ and makes reads return nothing; cancel then winds the transfer down.
 */
#include "transfer/xmodem.h"

#include <algorithm>

#include "core/pcapi.h"
#include "core/status_line.h"
#include "core/tones.h"
#include "core/user_memory.h"
#include "serial/serial_driver.h"
#include "transfer/transfer_console.h"
#include "vt/terminal_modes.h"

namespace orvex {

namespace {
constexpr uint8_t ctrlC = 0x03;
constexpr uint8_t ctrlX = 0x18;
constexpr uint8_t cr = 0x0D;
constexpr uint8_t ctrlBreakInterrupt = 0x23;
// Word length, stop bits and parity of lineSettings; 03h is 8 data bits, 1 stop bit, no
// parity.
constexpr uint8_t formatBits = 0x1F;
constexpr uint8_t eightNoneOne = 0x03;
// A try lasts up to one to two seconds, so a silent receiver is given up after 40 to 80 seconds;
// an unrelated byte uses up a try as well.
constexpr int waitersTries = 40;
}  // namespace

// Message bits enter at the bottom of the register, and the polynomial is applied when a 1 leaves
// at the top. Take the byte 01h followed by two 00h: the 1 reaches bit 15 after 15 more shifts,
// and the sixteenth pushes it out and leaves 1021h. A receiver that runs 01h, 10h, 21h ends at 0.
uint16_t xmodem::crcStep(uint16_t crc, uint8_t byte) {
    for (int bit = 0; bit < 8; ++bit) {
        const bool carry = (crc & 0x8000) != 0;
        crc = static_cast<uint16_t>((crc << 1) | ((byte & 0x80) ? 1 : 0));
        byte = static_cast<uint8_t>(byte << 1);
        if (carry) crc ^= 0x1021;
    }
    return crc;
}

Xmodem::Xmodem(pc::Machine& machine, Dos& dos, Bios& bios, UserMemory& um, TerminalModes& modes,
               SerialDriver& serial, StatusLine& statusLine, Tones& tones, TransferConsole& console)
    : machine_(machine),
      dos_(dos),
      bios_(bios),
      um_(um),
      modes_(modes),
      serial_(serial),
      statusLine_(statusLine),
      tones_(tones),
      console_(console) {}

// The count down starts at seconds + 1 and steps each time the DOS clock's seconds change, so
// a time-out lasts between seconds and seconds + 1 seconds.
std::optional<uint8_t> Xmodem::timedRead(int seconds) {
    int counter = seconds + 1;
    uint8_t noted = dos_.time().second;
    for (;;) {
        tones_.serviceTone();  // a block's click ends while the next bytes are awaited
        // The keyboard comes before the ring, so CTRL-X takes effect even while bytes keep
        // arriving. Callers tell this empty result from a time-out by looking at abort_.
        if (checkKeyboard()) return std::nullopt;
        if (!serial_.ring.empty()) {
            const uint8_t b = serial_.takeRingByte();
            checksum_ = static_cast<uint8_t>(checksum_ + b);
            crc_ = xmodem::crcStep(crc_, b);
            return b;
        }
        const uint8_t now = dos_.time().second;
        if (now == noted) {
            dos_.releaseTimeSlice();  // nothing changes before the next byte or tick
            continue;
        }
        noted = now;
        if (--counter == 0) {
            console_.print("  * * TIMEOUT * *  \r\n");
            return std::nullopt;
        }
    }
}

bool Xmodem::checkKeyboard() {
    // Once the abort is latched no further key is read, and the cancel bytes are not sent a second
    // time from here.
    if (abort_) return true;
    if (!bios_.peekKey()) return false;
    const auto c = static_cast<uint8_t>(bios_.readKey() & 0xFF);
    if (c == ctrlX) {
        sendCancelBytes();
        console_.print("\r\nAborted from Keyboard\r\n");
        abort_ = true;
    } else if (c == ctrlC) {
        machine_.raiseInterrupt(ctrlBreakInterrupt);
    }
    return abort_;
}

void Xmodem::send(uint8_t b) {
    serial_.transmitByte(b);
}

void Xmodem::sendCancelBytes() {
    const uint8_t erase = um_.backspaceKey == BackspaceKey::sendsBs ? 0x08 : 0x7F;
    for (int i = 0; i < 10; ++i) send(xmodem::can);
    for (int i = 0; i < 10; ++i) send(erase);
}

void Xmodem::purge(int seconds) {
    const bool aborted = abort_;
    abort_ = false;  // the purge runs to its quiet end even after a keyboard abort
    // Drops bytes until timedRead gives none, which means the line was quiet for the given time or
    // CTRL-X was pressed. With abort_ still set the first read would return at once and nothing
    // would be drained.
    while (timedRead(seconds)) {
    }
    abort_ = aborted || abort_;
}

void Xmodem::cancel() {
    // The first purge lets a block in flight run out before the cancel bytes go; the second
    // swallows what the other side sends in reply. Each needs five to six quiet seconds, so a
    // cancel takes ten seconds or more unless CTRL-X cuts a purge short.
    purge(5);
    console_.print("\r\nXMODEM Canceled - Standby for Termination\r\n");
    sendCancelBytes();
    purge(5);
    send(cr);
    abort_ = true;
}

void Xmodem::applyLineSettings() {
    // Noted before the early return, so that restoreLineSettings finds no difference when nothing
    // was switched and leaves the serial handler alone.
    savedLineSettings_ = um_.lineSettings;
    if ((um_.lineSettings & formatBits) == eightNoneOne) return;
    // The top three bits are kept: FAh has the format bits 1Ah and becomes E0h | 03h = E3h.
    um_.lineSettings = static_cast<uint8_t>((um_.lineSettings & ~formatBits) | eightNoneOne);
    serial_.installSerialHandler();  // programs the line and enables its interrupt again
    console_.print("\r\nSwitching to 8 data bits for XMODEM transfer.\r\n");
}

void Xmodem::restoreLineSettings() {
    if (um_.lineSettings == savedLineSettings_) return;
    um_.lineSettings = savedLineSettings_;
    serial_.installSerialHandler();  // programs the line and enables its interrupt again
}

void Xmodem::refreshClock() {
    statusLine_.idleUpdate();
}

std::string Xmodem::counterText() const {
    std::string digits = std::to_string(displayCounter_);
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), ' ');
    return digits + "  ";
}

void Xmodem::closeFile(uint16_t handle) {
    const DosResult<int> closed = dos_.close(handle);
    if (!closed.ok()) {
        modes_.lastStatusCode = static_cast<uint8_t>(closed.error);
        tones_.errorBeep();
    }
}

bool Xmodem::xmodemReceive(uint16_t handle, bool crcMode, bool trimAtCtrlZ) {
    console_.print("\r\nReceive File with XMODEM ver 6.0 (CRC capable)\r\n");
    console_.print("\r\nPress CTRL-X to Cancel\r\n");
    abort_ = false;
    crcMode_ = crcMode;
    block_ = 0;
    errors_ = 0;
    applyLineSettings();
    console_.print(crcMode_ ? " - CRC mode\r\n" : " - Checksum mode\r\n");
    console_.restoreBanner();
    const uint8_t savedKeepNulDel = um_.keepNulDel;
    const uint8_t savedFlowControl = um_.flowControl;
    // Block data can hold any byte value, so 00h and 7Fh must get through and 11h and 13h must not
    // act as flow control. Both settings are put back at the end.
    um_.keepNulDel = KeepNulDel::passedOn;
    if (um_.flowControl == FlowControl::xonXoff) um_.flowControl = FlowControl::none;
    displayCounter_ = 1;
    bool firstBlockPending = true;
    serial_.clearReceiveRing();
    send(crcMode_ ? xmodem::crcRequest : xmodem::nak);

    bool fileOpen = true;
    bool delivered = false;
    // A lone EOT is answered with NAK and believed only when the sender repeats it: noise or
    // a damaged SOH would otherwise end the file early as if it were complete.
    bool eotSeen = false;
    for (;;) {
        console_.print("\rHolding for SOH");
        refreshClock();
        if (checkKeyboard()) {
            console_.print("\r\nUnable to Copy Block - Aborting\r\n");
            cancel();
            break;
        }
        bool error = false;
        const std::optional<uint8_t> first = timedRead(10);
        if (abort_) {
            console_.print("\r\nUnable to Copy Block - Aborting\r\n");
            cancel();
            break;
        }
        if (first && *first == xmodem::eot) {
            if (!eotSeen) {
                eotSeen = true;
                send(xmodem::nak);
                continue;
            }
            console_.print("\r\nEOT Received");
            send(xmodem::ack);
            console_.print(" - Verified");
            delivered = true;
            break;
        }
        // Any other byte, or a time-out, withdraws a first EOT, so the two have to come from
        // consecutive reads.
        eotSeen = false;
        if (first && *first == 0x00) continue;
        if (first && *first == xmodem::can) {
            console_.print("\r\nCAN Code Received");
            console_.print("\r\nAborted by Sender\r\n");
            cancel();
            break;
        }
        if (!first || *first != xmodem::soh) error = true;

        uint8_t number = 0;
        if (!error) {
            firstBlockPending = false;
            const std::optional<uint8_t> n = timedRead(1);
            // The number is followed by its one's complement: block 5 comes as 05h FAh. The
            // complement is awaited only if the number came, which saves a second time-out.
            const std::optional<uint8_t> complement = n ? timedRead(1) : std::nullopt;
            if (!n || !complement || static_cast<uint8_t>(~*n) != *complement) error = true;
            if (n) number = *n;
        }
        if (!error) {
            checksum_ = 0;
            crc_ = 0;
            for (int i = 0; i < xmodem::blockSize && !error; ++i) {
                const std::optional<uint8_t> b = timedRead(1);
                if (!b)
                    error = true;
                else
                    buffer_[static_cast<std::size_t>(i)] = *b;
            }
        }
        if (!error) {
            // timedRead adds the check byte to checksum_ too, so the sum of the 128 data bytes is
            // taken first.
            const uint8_t dataSum = checksum_;
            bool checked = true;
            const std::optional<uint8_t> check = timedRead(2);
            if (!check) checked = false;
            // In CRC mode the two check bytes need no comparing: timedRead has run them through
            // crc_, which a good block brings to 0.
            if (checked && crcMode_ && !timedRead(2)) checked = false;
            if (!checked) {
                error = true;
            } else {
                console_.print("  Received Block    : " + counterText());
                const bool good = crcMode_ ? crc_ == 0 : *check == dataSum;
                if (!good) {
                    console_.print("- Checksum/CRC Error\r\nRequesting Retransmission");
                    error = true;
                }
            }
        }
        // A sender repeats a block when the ACK for it was lost. Writing it again would put it in
        // the file twice. block_ starts at 0, so a block numbered 0 ahead of block 1 is dropped in
        // the same way.
        if (!error && number == block_) {
            send(xmodem::ack);  // a repeat of the last good block: already written
            continue;
        }
        // The cast makes the number wrap: after block 255 comes 0. Any number but the repeat or
        // the next means the two sides have lost step, which a NAK cannot mend.
        if (!error && number != static_cast<uint8_t>(block_ + 1)) {
            console_.print("\r\nSynchronization Error - Aborting\r\n");
            cancel();
            break;
        }
        if (error) {
            if (abort_) {
                console_.print("\r\nUnable to Copy Block - Aborting\r\n");
                cancel();
                break;
            }
            // Waits for one to two quiet seconds, so the rest of a damaged block is not read as
            // the start of a new one.
            purge(1);
            // Until an SOH has been seen the request in CRC mode is C, as the sender may not have
            // begun and still has to learn the mode; afterwards it is NAK in both modes.
            send(crcMode_ && firstBlockPending ? xmodem::crcRequest : xmodem::nak);
            // Counts errors in a row: a newly accepted block sets it back to 0, a repeated one
            // does not.
            ++errors_;
            console_.print("Error " + std::to_string(errors_));
            if (errors_ >= xmodem::errorLimit) {
                console_.print("\r\nError count exceeded\r\n");
                modes_.lastStatusCode = TransferStatus::errorLimit;
                console_.print("\r\nUnable to Copy Block - Aborting\r\n");
                cancel();
                break;
            }
            continue;
        }
        errors_ = 0;
        console_.print(" - Verified");
        std::size_t length = xmodem::blockSize;
        if (trimAtCtrlZ) {
            // The CTRL-Z itself is kept: found at index 40, it gives a length of 41. Without one
            // the block is written whole.
            const auto* end = std::find(buffer_.begin(), buffer_.end(), xmodem::padding);
            if (end != buffer_.end()) length = static_cast<std::size_t>(end - buffer_.begin()) + 1;
        }
        const DosResult<uint16_t> written =
            dos_.write(handle, std::span<const uint8_t>(buffer_.data(), length));
        // On a full disk DOS can report success with fewer bytes written than asked, so the count
        // is checked as well. fileOpen keeps the common ending from closing the handle again.
        if (!written.ok() || written.value != length) {
            modes_.lastStatusCode = TransferStatus::writeFailed;
            console_.print("\r\nDisk full. Receive terminated\r\n");
            closeFile(handle);
            fileOpen = false;
            statusLine_.showCapture(false);
            cancel();
            break;
        }
        // The number advances and the ACK goes out after the write, so the sender moves on once
        // DOS has taken the data.
        ++block_;
        ++displayCounter_;
        send(xmodem::ack);
        tones_.startClick();
        refreshClock();
        if (checkKeyboard()) {
            cancel();
            break;
        }
    }

    restoreLineSettings();
    if (fileOpen) closeFile(handle);
    statusLine_.showCapture(false);
    console_.restoreBanner();
    console_.print("\r\nXMODEM Terminated\r\n");
    tones_.errorBeep();
    um_.keepNulDel = savedKeepNulDel;
    um_.flowControl = savedFlowControl;
    console_.closeTransferWindow();
    return delivered;
}

bool Xmodem::xmodemSend(uint16_t handle) {
    console_.print("\r\nTransmit File with XMODEM ver 6.0 (CRC capable)\r\n");
    console_.print("\r\nPress CTRL-X to Cancel\r\n");
    abort_ = false;
    crcMode_ = false;
    block_ = 0;
    displayCounter_ = 0;
    errors_ = 0;
    applyLineSettings();
    serial_.clearReceiveRing();

    bool started = false;
    for (int tries = 0; tries < waitersTries && !started; ++tries) {
        refreshClock();
        if (checkKeyboard()) break;
        console_.print("\rHolding for NAK or CRC Code");
        const std::optional<uint8_t> b = timedRead(1);
        if (abort_) break;
        if (!b) continue;
        if (*b == xmodem::nak) {
            console_.print(" - Checksum mode\r\n");
            started = true;
        } else if (*b == xmodem::crcRequest) {
            crcMode_ = true;
            console_.print(" - CRC mode\r\n");
            started = true;
        } else if (*b == xmodem::can) {
            console_.print("\r\nCAN Code Received");
            break;
        }
    }

    bool delivered = false;
    if (!started) {
        console_.print("\r\nAborted by Receiver while waiting for NAK\r\n");
        cancel();
    } else {
        console_.restoreBanner();
        // Waits for the receiver's answer to a block or to EOT: true on ACK; false once the
        // transfer is cancelled; nullopt to send again.
        const auto answer = [&]() -> std::optional<bool> {
            for (;;) {
                const std::optional<uint8_t> b = timedRead(10);
                if (abort_) {
                    console_.print("\r\nAborted by Receiver\r\n");
                    cancel();
                    return false;
                }
                // Compared on seven bits, so an ACK that arrives as 86h still counts as 06h.
                const uint8_t low = b ? static_cast<uint8_t>(*b & 0x7F) : 0;
                if (b && low == xmodem::ack) {
                    errors_ = 0;
                    return true;
                }
                if (b && low == xmodem::can) {
                    console_.print("\r\nCAN Code Received");
                    cancel();
                    return false;
                }
                if (b && low != xmodem::nak) continue;  // anything else: keep waiting
                // A time-out gets here too and is handled like a NAK: it counts as an error and
                // the block or EOT goes out again.
                ++errors_;
                console_.print("Error " + std::to_string(errors_));
                if (errors_ >= xmodem::errorLimit) {
                    console_.print("\r\nError count exceeded\r\n");
                    console_.print("\r\nAborted by Receiver\r\n");
                    modes_.lastStatusCode = TransferStatus::errorLimit;
                    cancel();
                    return false;
                }
                return std::nullopt;
            }
        };
        bool going = true;
        while (going) {
            if (checkKeyboard()) {
                cancel();
                going = false;
                break;
            }
            const DosResult<uint16_t> got = dos_.read(handle, buffer_);
            // Leaving by this break keeps going true, which lets the EOT phase below run; the
            // cancelled paths set it to false.
            if (!got.ok() || got.value == 0) {
                console_.print("\r\nEOF");
                break;
            }
            // The blocks have a fixed size, so the last one is filled up: 300 bytes go as 128, 128
            // and 44 plus 84 bytes of 1Ah.
            std::fill(buffer_.begin() + got.value, buffer_.end(), xmodem::padding);
            ++block_;
            ++displayCounter_;
            for (;;) {
                send(xmodem::soh);
                send(block_);
                send(static_cast<uint8_t>(~block_));
                // checksum_ still holds the previous block and the answer bytes timedRead added,
                // so it starts over for each attempt. The CRC to send is built in the local crc.
                checksum_ = 0;
                crc_ = 0;
                uint16_t crc = 0;
                for (const uint8_t b : buffer_) {
                    send(b);
                    checksum_ = static_cast<uint8_t>(checksum_ + b);
                    crc = xmodem::crcStep(crc, b);
                }
                if (crcMode_) {
                    // The two 00h push the last data bits through the register; the result goes
                    // out high byte first, the order in which the receiver feeds it back.
                    crc = xmodem::crcStep(xmodem::crcStep(crc, 0), 0);
                    send(static_cast<uint8_t>(crc >> 8));
                    send(static_cast<uint8_t>(crc & 0xFF));
                } else {
                    send(checksum_);
                }
                tones_.startClick();
                console_.print("\rTransmitted Block : " + counterText());
                const std::optional<bool> a = answer();
                if (a && *a) {
                    console_.print(" - ACKed");
                    console_.print(" - Verified");
                    break;
                }
                if (a) {
                    going = false;
                    break;
                }
                console_.print("- NAKed           \r\nRetransmitting Block");
            }
        }
        if (going) {
            // A receiver may answer the first EOT with NAK, as xmodemReceive does; answer then
            // returns nullopt and the EOT is repeated, up to the same error limit as a block.
            for (;;) {
                send(xmodem::eot);
                console_.print("\r\nEOT Transmitted");
                const std::optional<bool> a = answer();
                if (a && *a) {
                    console_.print(" - Verified");
                    delivered = true;
                    break;
                }
                if (a) break;
            }
        }
    }
    console_.print("\r\nXMODEM Terminated\r\n");
    tones_.errorBeep();
    restoreLineSettings();
    closeFile(handle);
    console_.restoreBanner();
    return delivered;
}

}  // namespace orvex
