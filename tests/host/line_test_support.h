// Driving real lines in tests: the shared poll pass, run until a condition holds or a bounded
// real time-out passes.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "host/line_spec.h"
#include "support/poll_once.h"

namespace orvex::host::testing {

using namespace std::chrono_literals;

using test::Peer;
using test::pollOnce;

// Pumps until done() holds or the time-out passes; returns done().
inline bool pumpUntil(std::initializer_list<OpenedLine*> lines, const std::function<bool()>& done,
                      std::vector<Peer>* peers = nullptr, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        pollOnce(lines, peers);
    }
    return true;
}

// Everything the line holds for the UART now, appended to text.
inline void drain(Line& line, std::string& text) {
    while (auto b = line.receive()) text.push_back(static_cast<char>(b->value));
}

// The same, taken as a machine that takes what the line holds at once does: runs from
// heldBytes() of at most `most` bytes each, and a byte offered only through receive() (one
// with an error, a paced one) on its own.
inline void drainHeld(Line& line, std::string& text, std::size_t most = 7) {
    for (;;) {
        const std::span<const uint8_t> held = line.heldBytes();
        if (!held.empty()) {
            const std::size_t n = std::min(held.size(), most);
            text.append(reinterpret_cast<const char*>(held.data()), n);
            line.takeHeld(n);
            continue;
        }
        const auto b = line.receive();
        if (!b) return;
        text.push_back(static_cast<char>(b->value));
    }
}

inline void send(Line& line, std::string_view bytes) {
    for (char c : bytes) line.transmit(static_cast<uint8_t>(c));
}

inline bool allOff(const ModemLines& m) {
    return m == ModemLines{};
}
inline bool carrierUp(const ModemLines& m) {
    return m.cts && m.dsr && m.dcd;
}

// A loopback listener on a free port; accepts connections as the lines are pumped.
class LoopbackPeer {
  public:
    // receiveBuffer: the accepted connection's receive buffer, when not the default. backlog:
    // how many callers the kernel holds before accept (0 with one already held: the next
    // caller's connection stays pending); acceptCalls false leaves them all unaccepted.
    explicit LoopbackPeer(int receiveBuffer = 0, int backlog = 4, bool acceptCalls = true) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listener_, backlog), 0);
        socklen_t length = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        if (acceptCalls)
            peers_.push_back(Peer{listener_, POLLIN, [this](short) {
                                      int fd =
                                          ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK);
                                      if (fd >= 0) {
                                          if (conn_ >= 0) ::close(conn_);
                                          conn_ = fd;
                                          ++accepted_;
                                      }
                                  }});
    }
    ~LoopbackPeer() {
        if (conn_ >= 0) ::close(conn_);
        ::close(listener_);
    }
    uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::vector<Peer>* peers() { return &peers_; }
    int accepted() const { return accepted_; }
    int connection() const { return conn_; }

    void writeUrgent(char byte) { ASSERT_EQ(::send(conn_, &byte, 1, MSG_NOSIGNAL | MSG_OOB), 1); }
    void write(std::string_view bytes) {
        ASSERT_EQ(::send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // What has arrived from the line so far; false once the line closed its end.
    bool read(std::string& into) {
        char chunk[1024];
        ssize_t n = ::recv(conn_, chunk, sizeof chunk, 0);
        if (n > 0) into.append(chunk, static_cast<std::size_t>(n));
        return n != 0;
    }
    // As much of bytes as the socket takes now (it does not block).
    std::size_t writeSome(std::string_view bytes) {
        const ssize_t n = ::send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    void hangUp() {
        ::close(conn_);
        conn_ = -1;
    }

  private:
    int listener_ = -1;
    int conn_ = -1;
    int accepted_ = 0;
    uint16_t port_ = 0;
    std::vector<Peer> peers_;
};

}  // namespace orvex::host::testing
