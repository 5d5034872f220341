// The telnet protocol as a terminal speaks it: option negotiation, the IAC escape, NVT line
// ends. Bytes in, bytes out; the socket is the line's business.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "host/line_io.h"

namespace orvex::host {

namespace telnet {
inline constexpr uint8_t se = 240;
inline constexpr uint8_t dm = 242;  // the data mark that ends a Synch
inline constexpr uint8_t brk = 243;
inline constexpr uint8_t sb = 250;
inline constexpr uint8_t will = 251;
inline constexpr uint8_t wont = 252;
inline constexpr uint8_t doOption = 253;
inline constexpr uint8_t dont = 254;
inline constexpr uint8_t iac = 255;

inline constexpr uint8_t binary = 0;
inline constexpr uint8_t echo = 1;
inline constexpr uint8_t suppressGoAhead = 3;
inline constexpr uint8_t terminalType = 24;
inline constexpr uint8_t windowSize = 31;

inline constexpr uint8_t ttypeIs = 0;
inline constexpr uint8_t ttypeSend = 1;
}  // namespace telnet

class TelnetCodec {
  public:
    // What the terminal asks for as the connection opens: binary and suppress-go-ahead both
    // ways, and to tell its terminal type and window size.
    void start(ByteQueue& toPeer);
    // One byte from the socket: data for the terminal goes to data, answers to toPeer.
    void fromPeer(uint8_t byte, ByteQueue& data, ByteQueue& toPeer);
    // The socket has urgent data ahead: the peer sent a Synch (as a server does when the user
    // interrupts). The data before its mark is stale and is thrown away; commands are still
    // obeyed; IAC DM ends it. A DM without urgent data means nothing.
    void urgent() { synch_ = true; }
    // One byte from the terminal, escaped for the wire.
    void toPeer(uint8_t byte, ByteQueue& wire) const;
    void sendBreak(ByteQueue& wire) const;
    // Sent at once when the peer has agreed to hear window sizes, else when it does.
    void setWindowSize(int rows, int columns, ByteQueue& wire);

    bool weDo(uint8_t option) const { return us_[option] == State::yes; }
    bool peerDoes(uint8_t option) const { return him_[option] == State::yes; }

  private:
    // Each side of each option, kept so that an answer goes out only when the state changes:
    // two ends that both answer every request would otherwise loop for ever.
    enum class State : uint8_t { no, yes, wantNo, wantYes };
    enum class Input : uint8_t { data, iac, option, sub, subIac };

    void negotiate(uint8_t command, uint8_t option, ByteQueue& toPeer);
    void enabledLocally(uint8_t option, ByteQueue& toPeer);
    void subnegotiation(ByteQueue& toPeer);
    void sendWindowSize(ByteQueue& wire) const;

    std::array<State, 256> us_{};
    std::array<State, 256> him_{};
    Input input_ = Input::data;
    uint8_t command_ = 0;
    bool afterCr_ = false;
    bool synch_ = false;
    std::vector<uint8_t> sub_;
    int rows_ = 24;
    int columns_ = 80;
};

}  // namespace orvex::host
