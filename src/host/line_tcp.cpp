#include "host/line_tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvex::host {

TcpLine::TcpLine(std::string host, uint16_t port, bool telnet, int comIndex)
    : host_(std::move(host)), port_(port), comIndex_(comIndex) {
    address_ = (host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_) + ":" +
               std::to_string(port_);
    if (telnet) telnet_ = std::make_unique<TelnetCodec>();
    connect();
}

void TcpLine::connect() {
    addresses_.clear();
    lengths_.clear();
    nextAddress_ = 0;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The lookup blocks; for the numeric addresses and local names that lines use it is quick.
    int rc = getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &found);
    if (rc != 0) {
        std::string why = rc == EAI_SYSTEM ? errnoText(errno) : gai_strerror(rc);
        down(comName(comIndex_) + ": " + address_ + ": " + why);
        return;
    }
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        sockaddr_storage s{};
        std::memcpy(&s, a->ai_addr, a->ai_addrlen);
        addresses_.push_back(s);
        lengths_.push_back(a->ai_addrlen);
    }
    freeaddrinfo(found);
    failure_.clear();
    state_ = State::connecting;
    tryNextAddress();
}

void TcpLine::tryNextAddress() {
    int lastError = ECONNREFUSED;
    while (nextAddress_ < addresses_.size()) {
        const auto& address = addresses_[nextAddress_];
        socklen_t length = lengths_[nextAddress_];
        ++nextAddress_;
        Fd s(::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!s.valid()) {
            lastError = errno;
            continue;
        }
        if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            socket_ = std::move(s);
            finishConnect();
            return;
        }
        if (errno == EINPROGRESS) {
            socket_ = std::move(s);
            return;  // poll tells when it is done
        }
        lastError = errno;
    }
    down(comName(comIndex_) + ": " + address_ + ": " + errnoText(lastError));
}

void TcpLine::finishConnect() {
    state_ = State::connected;
    lastReadFilled_ = false;
    int one = 1;
    // Keystrokes go out as they are typed.
    setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Urgent data stays in the stream, where telnet's Synch has its mark: taken out of band,
    // the mark's byte would be missing from the stream and its IAC would swallow the next.
    setsockopt(socket_.get(), SOL_SOCKET, SO_OOBINLINE, &one, sizeof one);
    if (telnet_) {
        *telnet_ = TelnetCodec{};
        telnet_->setWindowSize(rows_, columns_, out_);
        telnet_->start(out_);
    }
    while (!early_.empty()) {
        uint8_t b = early_.take();
        if (telnet_)
            telnet_->toPeer(b, out_);
        else
            out_.push(b);
    }
}

void TcpLine::down(const std::string& why) {
    socket_.reset();
    state_ = State::down;
    out_.clear();
    early_.clear();
    failure_ = why;
}

std::optional<ReceivedByte> TcpLine::receive() {
    std::optional<ReceivedByte> b;
    if (!in_.empty()) b = plainReceived(in_.take());
    return b;
}

bool TcpLine::transmit(uint8_t byte) {
    switch (state_) {
        case State::down:
            return true;  // no connection: the byte is lost
        case State::connecting:
            if (early_.size() >= lineOutputBound) return false;
            early_.push(byte);
            return true;
        case State::connected:
            if (out_.size() >= lineOutputBound) return false;
            if (telnet_)
                telnet_->toPeer(byte, out_);
            else
                out_.push(byte);
            return true;
    }
    return true;
}

void TcpLine::configure(const LineSettings&) {}

void TcpLine::setBreak(bool on) {
    bool rising = on && !breakOn_;
    breakOn_ = on;
    if (rising && telnet_ && state_ == State::connected) telnet_->sendBreak(out_);
}

void TcpLine::setDtr(bool on) {
    Dtr before = dtr_;
    dtr_ = on ? Dtr::on : Dtr::off;
    if (!on && before == Dtr::on && state_ != State::down)
        down(comName(comIndex_) + ": " + address_ + ": hung up (DTR dropped)");
    // Raising DTR on a line that is down dials again (in tick, out of the UART's way).
    if (on && before == Dtr::off && state_ == State::down) reconnectWanted_ = true;
    if (!on) reconnectWanted_ = false;
}

void TcpLine::setRts(bool) {}

ModemLines TcpLine::modemLines() const {
    if (state_ != State::connected) return {};
    return ModemLines{.cts = true, .dsr = true, .ri = false, .dcd = true};
}

std::string TcpLine::describe() const {
    if (!failure_.empty()) return failure_;
    std::string text = comName(comIndex_) + ": " + (telnet_ ? "telnet " : "tcp ") + address_;
    if (state_ == State::connecting) text += " (connecting)";
    return text;
}

short TcpLine::pollEvents() const {
    // A connection under way is done when the socket becomes writable.
    if (state_ == State::connecting) return POLLOUT;
    short events = 0;
    // A peer that does not read what it is sent is not read either: its requests (telnet's
    // answers to them) would otherwise pile up here without end.
    if (in_.size() < lineInputBound && out_.size() < lineOutputBound) events |= POLLIN | POLLPRI;
    if (!out_.empty()) events |= POLLOUT;
    return events;
}

void TcpLine::pollReady(short revents, short asked) {
    if (state_ == State::connecting) {
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error == 0) {
            finishConnect();
            return;
        }
        socket_.reset();
        if (nextAddress_ < addresses_.size()) {
            tryNextAddress();
        } else {
            down(comName(comIndex_) + ": " + address_ + ": " + errnoText(error));
        }
        return;
    }
    const bool urgentData = (revents & POLLPRI) != 0 && (asked & POLLIN) != 0;
    if (urgentData || readable(revents, asked)) {
        // A read stops at the urgent mark, so the Synch begins before its mark is read.
        if (urgentData && telnet_) telnet_->urgent();
        readSocket();
        if (state_ != State::connected) return;
    }
    if (writable(revents)) {
        if (int code = flushTo(socket_.get(), out_, true); code != 0)
            down(comName(comIndex_) + ": " + address_ + ": " + errnoText(code));
    }
}

bool TcpLine::serviceWithoutPoll() {
    if (state_ != State::connected || telnet_) return false;
    // What poll() would answer for what is wanted: a read or a write that finds nothing to do
    // says EAGAIN.
    if (const short events = pollEvents() & (POLLIN | POLLOUT); events != 0)
        pollReady(events, events);
    return true;
}

void TcpLine::readSocket() {
    uint8_t chunk[lineInputBound];
    const ssize_t n = readChunk(socket_.get(), chunk);
    lastReadFilled_ = n == static_cast<ssize_t>(sizeof chunk);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n == 0) {
        // What arrived before the close stays here for the UART.
        down(comName(comIndex_) + ": " + address_ + ": connection closed by the peer");
        return;
    }
    if (n < 0) {
        down(comName(comIndex_) + ": " + address_ + ": " + errnoText(errno));
        return;
    }
    if (!telnet_) {
        in_.append(chunk, static_cast<std::size_t>(n));
        return;
    }
    for (ssize_t i = 0; i < n; ++i) telnet_->fromPeer(chunk[i], in_, out_);
}

void TcpLine::tick() {
    if (reconnectWanted_ && state_ == State::down) {
        reconnectWanted_ = false;
        connect();
    }
}

void TcpLine::close() {
    socket_.reset();
    state_ = State::down;
    reconnectWanted_ = false;
    out_.clear();
    early_.clear();
}

std::string TcpLine::failure() const {
    return failure_;
}

void TcpLine::setWindowSize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    if (telnet_ && state_ == State::connected) telnet_->setWindowSize(rows, columns, out_);
}

}  // namespace orvex::host
