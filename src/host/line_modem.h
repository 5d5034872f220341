// An emulated Hayes-compatible modem between the UART and the network: AT commands from the
// terminal, calls placed as TCP connections (telnet or raw), calls answered on a listening
// port.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/line_io.h"
#include "host/line_spec.h"
#include "host/line_telnet.h"
#include "host/modem_commands.h"
#include "host/modem_phone_list.h"
#include "pc/host.h"

namespace orvex::host {

class ModemLine : public PolledLine {
  public:
    struct Options {
        // Answer mode: the address and port to listen on (port 0: no calls are answered).
        std::string listenHost = "127.0.0.1";
        uint16_t listenPort = 0;
        // The phone list, and whether the user named it (then a missing file is reported).
        std::filesystem::path phoneList;
        bool phoneListNamed = false;
        // Bytes move at the UART's speed (baud / 10 a second) in both directions.
        bool pacing = true;
    };

    // The clock times the escape's guard, the rings, S7 and the pacing; without one the
    // modem keeps the system's monotonic clock.
    ModemLine(Options options, int comIndex, Clock* clock = nullptr);
    ~ModemLine() override;
    ModemLine(const ModemLine&) = delete;
    ModemLine& operator=(const ModemLine&) = delete;

    std::optional<ReceivedByte> receive() override;  // paced at the UART's speed
    // What waits for the terminal, unless it is paced (then each byte comes through receive()).
    std::span<const uint8_t> heldBytes() override;
    void takeHeld(std::size_t n) override;
    bool receivesOnlyHeld() const override { return !options_.pacing; }
    bool transmit(uint8_t byte) override;  // a command byte, or one for the far end
    void configure(const LineSettings& settings) override;  // the speed alone, for the pacing
    void setBreak(bool on) override;                        // on a telnet call: a BREAK command
    void setDtr(bool on) override;  // dropped: what &D says (ignored, command mode, hang up)
    void setRts(bool on) override;  // goes nowhere
    ModemLines modemLines() const override;  // CTS and DSR up, DCD with a call (or &C0), RI
    std::string describe() const override;

    void close() override;
    std::string failure() const override;
    void tick() override;
    void setWindowSize(int rows, int columns) override;
    uint64_t wakeMicros() const override;

    // The port answer mode listens on (the one the system chose for a port of 0 given as
    // "any"), 0 when not listening.
    uint16_t listeningPort() const { return boundPort_; }
    const modem::Profile& profile() const { return profile_; }

  private:
    enum class State : uint8_t {
        command,        // no call: AT commands
        dialing,        // a call is being placed (pausing, resolving, connecting)
        awaitingCall,   // ATA with nobody ringing: waiting S7 for a caller
        online,         // a call is up and the terminal talks to the far end
        onlineCommand,  // a call is up and the terminal talks to the modem (after +++)
    };
    enum class Dial : uint8_t { pausing, resolving, connecting };

    struct Resolver;

    int pollFd() const override;
    short pollEvents() const override;
    void pollReady(short revents, short asked) override;

    uint64_t now() const;
    bool callUp() const { return state_ == State::online || state_ == State::onlineCommand; }

    void commandByte(uint8_t byte);
    void executeLine(const std::string& body, bool overflowed);
    void result(modem::Result r);
    void information(const std::string& text);

    void startDial(const std::string& number);
    void startResolving();
    void checkResolver();
    void startConnecting(std::vector<sockaddr_storage> addresses, std::vector<socklen_t> lengths);
    void tryNextAddress();
    void connected();
    void dialFailed(modem::Result r);
    void answer();
    void goOnline();
    void hangUp();
    void resetProfile();

    void acceptCaller();
    void turnAwayCallers();
    void ring();
    bool callerStillThere();

    void readCall();
    void toFarEnd(uint8_t byte);
    void watchEscape(uint8_t byte);

    Options options_;
    int comIndex_;
    std::unique_ptr<Clock> ownClock_;
    Clock& clock_;
    bool open_ = true;
    std::string failure_;      // answer mode could not be set up
    std::string listFailure_;  // the phone list, as last read

    modem::Profile profile_;
    modem::CommandLineEditor editor_;
    State state_ = State::command;
    uint32_t baud_ = 2400;

    ByteQueue toDte_;  // echo, results and the far end's data, for the UART
    ByteQueue out_;    // for the far end
    std::unique_ptr<TelnetCodec> telnet_;
    bool detectTelnet_ = false;  // an answered call speaks telnet if its first byte is IAC
    int rows_ = 24;
    int columns_ = 80;

    // Pacing: the earliest moment the next byte may go each way.
    uint64_t nextToDte_ = 0;
    uint64_t nextFromDte_ = 0;

    // Placing a call.
    Dial dial_ = Dial::pausing;
    modem::Address target_;
    bool stayInCommandMode_ = false;
    uint64_t placeAt_ = 0;   // after the ',' pauses
    uint64_t giveUpAt_ = 0;  // S7 after the dial (or ATA)
    std::unique_ptr<Resolver> resolver_;
    std::vector<sockaddr_storage> addresses_;
    std::vector<socklen_t> lengths_;
    std::size_t nextAddress_ = 0;
    bool refused_ = false;
    int lastError_ = 0;
    Fd call_;

    // Answer mode.
    Fd listener_;
    uint16_t boundPort_ = 0;
    Fd ringing_;  // a caller not answered yet
    uint64_t nextRingAt_ = 0;
    uint64_t ringOffAt_ = 0;
    uint64_t nextTurnAwayAt_ = 0;

    // DTR as the UART last set it.
    enum class Dtr : uint8_t { unknown, on, off };
    Dtr dtr_ = Dtr::unknown;
    bool breakOn_ = false;

    // The escape: the last byte from the terminal, and the run of escape characters.
    uint64_t lastFromDteAt_ = 0;
    bool anyFromDte_ = false;
    int escapeCount_ = 0;
    uint64_t lastEscapeAt_ = 0;
};

}  // namespace orvex::host
