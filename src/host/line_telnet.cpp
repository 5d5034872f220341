/*
 * Translates between a terminal's plain bytes and the telnet protocol, writing whatever has to go
 * to the peer into a queue the caller passes in. What the peer sends runs one byte at a time
 * through a state machine whose state lasts between calls, so a command split over two reads is
 * still understood. Option requests found there go to negotiate, whose per-option states (us_ for
 * this side, him_ for the peer) decide the answers. The same states decide how CR is treated each
 * way and whether window sizes are sent.
 */
#include "host/line_telnet.h"

#include <string_view>

namespace orvex::host {

namespace {

constexpr std::string_view terminalName = "VT102";
// A subnegotiation longer than this is nothing a terminal needs: the rest is dropped.
constexpr std::size_t subLimit = 256;

// Holds the same four options that start offers, so a peer that refused one and asks for it later
// still gets it.
bool offerLocally(uint8_t option) {
    return option == telnet::binary || option == telnet::suppressGoAhead ||
           option == telnet::terminalType || option == telnet::windowSize;
}

// A terminal never echoes locally, so the peer's echo is welcome.
bool acceptFromPeer(uint8_t option) {
    return option == telnet::binary || option == telnet::suppressGoAhead || option == telnet::echo;
}

void command(ByteQueue& wire, uint8_t verb, uint8_t option) {
    wire.push(telnet::iac);
    wire.push(verb);
    wire.push(option);
}

// A data byte equal to IAC must be doubled, or the peer would take it for the start of a command.
void escaped(ByteQueue& wire, uint8_t b) {
    if (b == telnet::iac) wire.push(telnet::iac);
    wire.push(b);
}

}  // namespace

// The options are marked wantYes before any answer can come, so negotiate takes the peer's
// agreement as a reply and does not answer it again. Echo is not requested here, only accepted
// when the peer offers it.
void TelnetCodec::start(ByteQueue& toPeer) {
    for (uint8_t option :
         {telnet::binary, telnet::suppressGoAhead, telnet::terminalType, telnet::windowSize}) {
        us_[option] = State::wantYes;
        command(toPeer, telnet::will, option);
    }
    for (uint8_t option : {telnet::binary, telnet::suppressGoAhead}) {
        him_[option] = State::wantYes;
        command(toPeer, telnet::doOption, option);
    }
}

void TelnetCodec::fromPeer(uint8_t byte, ByteQueue& data, ByteQueue& toPeer) {
    switch (input_) {
        case Input::data:
            if (byte == telnet::iac) {
                input_ = Input::iac;
                return;
            }
            // During a Synch data is thrown away but commands are still parsed, since the DM that
            // ends it arrives as one. The CR memory goes too: the byte before the next one kept is
            // no longer that CR.
            if (synch_) {
                afterCr_ = false;
                return;
            }
            // NVT: CR NUL is a bare CR, so the NUL is not data. Binary data is taken as it is.
            if (afterCr_ && byte == 0 && !peerDoes(telnet::binary)) {
                afterCr_ = false;
                return;
            }
            // The CR is delivered at once and only a following NUL is dropped, so CR NUL 'A' gives
            // CR 'A' and no byte has to be held back.
            afterCr_ = byte == '\r';
            data.push(byte);
            return;
        case Input::iac:
            input_ = Input::data;
            if (byte == telnet::iac) {
                // A doubled IAC is one data byte of 255, so it also ends a pending CR.
                afterCr_ = false;
                if (!synch_) data.push(telnet::iac);
            } else if (byte == telnet::dm) {
                synch_ = false;
            } else if (byte == telnet::will || byte == telnet::wont || byte == telnet::doOption ||
                       byte == telnet::dont) {
                command_ = byte;
                input_ = Input::option;
            } else if (byte == telnet::sb) {
                sub_.clear();
                input_ = Input::sub;
            }
            // Other commands (NOP, GA, DM, AYT, ...) carry nothing for the screen.
            return;
        case Input::option:
            input_ = Input::data;
            negotiate(command_, byte, toPeer);
            return;
        case Input::sub:
            // IAC may end the subnegotiation or be the first half of a doubled data byte; the next
            // byte tells which.
            if (byte == telnet::iac)
                input_ = Input::subIac;
            else if (sub_.size() < subLimit)
                sub_.push_back(byte);
            return;
        case Input::subIac:
            if (byte == telnet::se) {
                input_ = Input::data;
                subnegotiation(toPeer);
            } else {
                input_ = Input::sub;
                // IAC IAC stores a single 255. Past the limit bytes are dropped, but parsing goes
                // on so that the closing SE is still found.
                if (byte == telnet::iac && sub_.size() < subLimit) sub_.push_back(byte);
            }
            return;
    }
}

// Answers go out only when a request changes a state or is refused; a repeat of what is already
// agreed gets none. Without that, two sides confirming each other's confirmations would never
// stop.
void TelnetCodec::negotiate(uint8_t verb, uint8_t option, ByteQueue& toPeer) {
    switch (verb) {
        case telnet::will:
            switch (him_[option]) {
                case State::no:
                    if (acceptFromPeer(option)) {
                        him_[option] = State::yes;
                        command(toPeer, telnet::doOption, option);
                    } else {
                        command(toPeer, telnet::dont, option);
                    }
                    break;
                case State::yes:
                    break;
                case State::wantNo:
                    him_[option] = State::no;
                    break;
                case State::wantYes:
                    // This is the peer's reply to our own request, so nothing is sent back.
                    him_[option] = State::yes;
                    break;
            }
            break;
        case telnet::wont:
            // Only an option that was on is acknowledged; from wantYes this is simply a refusal of
            // what we asked.
            if (him_[option] == State::yes) command(toPeer, telnet::dont, option);
            him_[option] = State::no;
            break;
        case telnet::doOption:
            switch (us_[option]) {
                case State::no:
                    if (offerLocally(option)) {
                        us_[option] = State::yes;
                        command(toPeer, telnet::will, option);
                        enabledLocally(option, toPeer);
                    } else {
                        command(toPeer, telnet::wont, option);
                    }
                    break;
                case State::yes:
                    break;
                case State::wantNo:
                    us_[option] = State::no;
                    break;
                case State::wantYes:
                    us_[option] = State::yes;
                    // Agreement to our offer is the first moment the window size may be sent.
                    enabledLocally(option, toPeer);
                    break;
            }
            break;
        case telnet::dont:
            if (us_[option] == State::yes) command(toPeer, telnet::wont, option);
            us_[option] = State::no;
            break;
        default:
            break;
    }
}

// The terminal type needs nothing here, because it waits for the peer's SEND request.
void TelnetCodec::enabledLocally(uint8_t option, ByteQueue& toPeer) {
    if (option == telnet::windowSize) sendWindowSize(toPeer);
}

void TelnetCodec::subnegotiation(ByteQueue& toPeer) {
    // The size is tested first because the peer may send an empty or one-byte subnegotiation.
    if (sub_.size() >= 2 && sub_[0] == telnet::terminalType && sub_[1] == telnet::ttypeSend &&
        weDo(telnet::terminalType)) {
        toPeer.push(telnet::iac);
        toPeer.push(telnet::sb);
        toPeer.push(telnet::terminalType);
        toPeer.push(telnet::ttypeIs);
        for (char c : terminalName) toPeer.push(static_cast<uint8_t>(c));
        toPeer.push(telnet::iac);
        toPeer.push(telnet::se);
    }
}

void TelnetCodec::toPeer(uint8_t byte, ByteQueue& wire) const {
    escaped(wire, byte);
    // NVT: a CR on its own goes out as CR NUL.
    if (byte == '\r' && !weDo(telnet::binary)) wire.push(0);
}

// This IAC is not doubled, since here it does introduce a command.
void TelnetCodec::sendBreak(ByteQueue& wire) const {
    wire.push(telnet::iac);
    wire.push(telnet::brk);
}

void TelnetCodec::setWindowSize(int rows, int columns, ByteQueue& wire) {
    rows_ = rows;
    columns_ = columns;
    // Until the option is agreed the size is only stored; enabledLocally sends it later.
    if (weDo(telnet::windowSize)) sendWindowSize(wire);
}

void TelnetCodec::sendWindowSize(ByteQueue& wire) const {
    wire.push(telnet::iac);
    wire.push(telnet::sb);
    wire.push(telnet::windowSize);
    // Columns go before rows, each as 16 bits with the high byte first: 80x24 is sent as 0 80 0
    // 24. A byte of 255 is doubled, so 255 columns become 0 255 255.
    for (int value : {columns_, rows_}) {
        escaped(wire, static_cast<uint8_t>((value >> 8) & 0xFF));
        escaped(wire, static_cast<uint8_t>(value & 0xFF));
    }
    wire.push(telnet::iac);
    wire.push(telnet::se);
}

}  // namespace orvex::host
