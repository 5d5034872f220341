// A TCP connection behind a COM port, raw or speaking telnet.
#pragma once

#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "host/line_io.h"
#include "host/line_spec.h"
#include "host/line_telnet.h"

namespace orvex::host {

class TcpLine : public PolledLine {
  public:
    // Starts connecting at once; a name that does not resolve leaves the line down with
    // failure() saying why.
    TcpLine(std::string host, uint16_t port, bool telnet, int comIndex);

    // What the UART's wires mean to the connection.
    std::optional<ReceivedByte> receive() override;
    std::span<const uint8_t> heldBytes() override { return in_.held(); }
    void takeHeld(std::size_t n) override { in_.drop(n); }
    bool receivesOnlyHeld() const override { return true; }
    bool transmit(uint8_t byte) override;  // kept while connecting, sent once connected
    void configure(const LineSettings& settings) override;  // a socket has no speed
    void setBreak(bool on) override;                        // telnet: a BREAK command
    void setDtr(bool on) override;           // dropped: hangs up; raised again: connects again
    void setRts(bool on) override;           // goes nowhere
    ModemLines modemLines() const override;  // all up while connected
    std::string describe() const override;

    void close() override;
    std::string failure() const override;
    void tick() override;
    void setWindowSize(int rows, int columns) override;
    // A raw connection is read and written without poll() while its peer keeps it full; a
    // telnet connection is not, because only poll() tells of the urgent data of a Synch.
    bool serviceWithoutPoll() override;

    bool connected() const { return state_ == State::connected; }
    // Bytes waiting for the peer to take them: what the UART sent and the telnet answers.
    // Never more than lineOutputBound and the answers to one read (at most three times what
    // it brought): while the peer does not take them the socket is not read.
    std::size_t queuedForPeer() const { return out_.size(); }

  private:
    enum class State : uint8_t { down, connecting, connected };

    int pollFd() const override { return socket_.get(); }
    short pollEvents() const override;
    void pollReady(short revents, short asked) override;
    bool peerKeepsUp() const override { return lastReadFilled_; }

    void connect();
    void tryNextAddress();
    void finishConnect();
    void readSocket();
    void down(const std::string& why);

    std::string host_;
    uint16_t port_;
    std::string address_;  // "127.0.0.1:2323", "[::1]:23", as the user wrote it
    int comIndex_;
    std::unique_ptr<TelnetCodec> telnet_;
    State state_ = State::down;
    std::vector<sockaddr_storage> addresses_;
    std::vector<socklen_t> lengths_;
    std::size_t nextAddress_ = 0;
    Fd socket_;
    ByteQueue in_;
    ByteQueue out_;    // bytes for the wire
    ByteQueue early_;  // typed while connecting, sent once connected
    enum class Dtr : uint8_t { unknown, on, off };
    Dtr dtr_ = Dtr::unknown;
    bool reconnectWanted_ = false;
    bool breakOn_ = false;
    bool lastReadFilled_ = false;  // the last read brought all it asked for
    int rows_ = 24;
    int columns_ = 80;
    std::string failure_;
};

}  // namespace orvex::host
