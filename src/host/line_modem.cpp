/*
 * Turns a TCP socket into a telephone call for an emulated UART, with a modem's command line in
 * front of it. Bytes from the terminal enter through transmit, where state_ decides whether they
 * feed the command editor, give up a waiting call or go to the far end by way of out_. All that
 * the terminal is to read, be it echo, results or call data, queues in toDte_ until receive or
 * takeHeld removes it. Sockets move only in pollReady, on the descriptor and events named by
 * pollFd and pollEvents, while tick handles whatever depends on time and wakeMicros tells when it
 * is next needed.
 */
#include "host/line_modem.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace orvex::host {

using modem::Result;

namespace {

// A bell's cadence: RING (and RI) for two seconds in every six.
constexpr uint64_t ringPeriodMicros = 6'000'000;
constexpr uint64_t ringOnMicros = 2'000'000;
// While a call is up, callers are turned away this often (they hear busy).
constexpr uint64_t turnAwayMicros = 500'000;
// Paced bytes may catch up this far after a late look, as a UART's FIFO would let them.
constexpr uint64_t pacingSlackMicros = 20'000;
// While a name is being looked up, the modem looks for the answer this often.
constexpr uint64_t resolvePollMicros = 10'000;

// Stands in when the constructor is given no clock. The steady clock cannot jump backwards, which
// matters because deadlines here are compared and subtracted as unsigned numbers.
class SteadyClock : public Clock {
  public:
    uint64_t monotonicMicros() override {
        using namespace std::chrono;
        return static_cast<uint64_t>(
            duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
    }
    LocalTime localTime() override { return {}; }
};

// Non-blocking from birth, so that connect returns with EINPROGRESS and accept4 returns when
// nobody waits, instead of stalling the poll loop. On false the callers take the reason from
// errno.
bool openSocket(int family, Fd& out) {
    out = Fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    return out.valid();
}

std::string bracketed(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

// A name looked up on a thread of its own, so that a slow name server never stalls the poll
// loop. The thread shares only this record; a lookup given up on finishes into nothing.
struct ModemLine::Resolver {
    // Once the thread runs, the fields are touched only under the mutex. The two vectors run in
    // step: lengths[i] belongs to addresses[i].
    struct Shared {
        std::mutex mutex;
        bool done = false;
        int rc = 0;
        std::vector<sockaddr_storage> addresses;
        std::vector<socklen_t> lengths;
    };
    // Held by shared_ptr because hangUp may drop the Resolver while the thread is still inside
    // getaddrinfo; the thread's own reference keeps the record alive until it has written its
    // answer.
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    // The slow call comes before the lock is taken, so done() never waits for a name server. The
    // flag is set under the same lock as the addresses, so whoever sees it set also sees the
    // complete list.
    static void lookUp(const std::string& host, uint16_t port, int flags, Shared& into) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = flags;
        addrinfo* found = nullptr;
        const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
        std::lock_guard lock(into.mutex);
        into.rc = rc;
        // A failed lookup skips the loop and leaves the lists empty, which checkResolver takes as
        // "no such name".
        for (addrinfo* a = rc == 0 ? found : nullptr; a != nullptr; a = a->ai_next) {
            sockaddr_storage s{};
            std::memcpy(&s, a->ai_addr, a->ai_addrlen);
            into.addresses.push_back(s);
            into.lengths.push_back(a->ai_addrlen);
        }
        if (found) freeaddrinfo(found);
        into.done = true;
    }

    // A numeric address is read at once; a name goes to the thread.
    void start(const std::string& host, uint16_t port) {
        // AI_NUMERICHOST forbids any query to a name server, so this call may run on the poll
        // loop's own thread. For a numeric address the record is already done when start returns.
        lookUp(host, port, AI_NUMERICHOST, *shared);
        if (shared->rc == 0) return;
        // The numeric attempt has marked the old record done with an error. Without a fresh one,
        // done() would report an empty answer before the thread had looked anything up.
        shared = std::make_shared<Shared>();
        // The lambda owns copies of the host and port and a reference to the record, and uses
        // nothing of the ModemLine, so the detached thread may outlast it.
        std::thread([keep = shared, host, port] { lookUp(host, port, 0, *keep); }).detach();
    }
    bool done() {
        std::lock_guard lock(shared->mutex);
        return shared->done;
    }
};

// Port 0 asks for a line that only dials out. Trouble with the listening address does not throw:
// it leaves a text in failure_ and no listener, and dialing still works.
ModemLine::ModemLine(Options options, int comIndex, Clock* clock)
    : options_(std::move(options)),
      comIndex_(comIndex),
      ownClock_(clock ? nullptr : std::make_unique<SteadyClock>()),
      clock_(clock ? *clock : *ownClock_) {
    if (options_.listenPort == 0) return;
    const std::string where = comName(comIndex_) + ": modem: cannot answer on " +
                              bracketed(options_.listenHost) + ":" +
                              std::to_string(options_.listenPort) + ": ";
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(options_.listenHost.c_str(),
                               std::to_string(options_.listenPort).c_str(), &hints, &found);
    if (rc != 0) {
        failure_ = where + "not a numeric address (" + gai_strerror(rc) + ")";
        return;
    }
    Fd s;
    if (!openSocket(found->ai_family, s)) {
        failure_ = where + errnoText(errno);
        freeaddrinfo(found);
        return;
    }
    int one = 1;
    // Lets the port be bound again soon after a restart, while connections of an earlier run still
    // linger in TIME_WAIT.
    setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(s.get(), found->ai_addr, found->ai_addrlen) != 0 || ::listen(s.get(), 4) != 0) {
        failure_ = where + errnoText(errno);
        freeaddrinfo(found);
        return;
    }
    freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    // The port is read back from the socket, and describe reports this one rather than the one in
    // the options.
    getsockname(s.get(), reinterpret_cast<sockaddr*>(&bound), &length);
    boundPort_ = bound.ss_family == AF_INET6
                     ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                     : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    // Handed over only once bind and listen have both succeeded, so a valid listener_ is one that
    // can take callers.
    listener_ = std::move(s);
}

ModemLine::~ModemLine() = default;

uint64_t ModemLine::now() const {
    return clock_.monotonicMicros();
}

// ---- What the UART sees. ----

std::optional<ReceivedByte> ModemLine::receive() {
    // Closed or empty, the line gives nothing. With pacing, a byte counts as ten bit times, so at
    // 9600 baud the next is due 10'000'000 / 9600 = 1041 microseconds later.
    if (toDte_.empty() || !open_) return std::nullopt;
    if (options_.pacing) {
        const uint64_t t = now();
        if (t < nextToDte_) return std::nullopt;
        // The schedule advances from its own last due time, not from now, so small delays do not
        // add up. It may lag by 20 ms at most: after a long silence at 9600 baud, twenty waiting
        // bytes can pass at once and then the rate holds.
        nextToDte_ = std::max(nextToDte_, t > pacingSlackMicros ? t - pacingSlackMicros : 0) +
                     10'000'000 / baud_;
    }
    return ReceivedByte{toDte_.take()};
}

// With pacing on, nothing is offered in bulk, because bytes taken this way would bypass the
// schedule kept in receive.
std::span<const uint8_t> ModemLine::heldBytes() {
    if (options_.pacing || !open_) return {};
    return toDte_.held();
}

void ModemLine::takeHeld(std::size_t n) {
    toDte_.drop(n);
}

// False means the byte was not taken and nothing has changed, so the same byte can be offered
// again. A closed line swallows bytes and answers true, so that a sender does not wait on it for
// ever.
bool ModemLine::transmit(uint8_t byte) {
    if (!open_) return true;
    const uint64_t t = now();
    if (options_.pacing && t < nextFromDte_) return false;
    switch (state_) {
        case State::command:
        case State::onlineCommand:
            // What the modem says back waits for the terminal: a terminal that reads nothing
            // stops being heard.
            if (toDte_.size() >= lineOutputBound) return false;
            commandByte(byte);
            break;
        case State::dialing:
        case State::awaitingCall:
            // A key typed while the modem waits for a carrier gives the call up.
            hangUp();
            // The key itself is used up here; it does not become the first character of a new
            // command line.
            result(Result::noCarrier);
            break;
        case State::online:
            if (out_.size() >= lineOutputBound) return false;
            // The escape characters are only counted, not held back: the far end receives them
            // like any other data.
            watchEscape(byte);
            toFarEnd(byte);
            break;
    }
    // Only a byte that was taken moves the schedule on, by the same reckoning as in receive.
    if (options_.pacing)
        nextFromDte_ = std::max(nextFromDte_, t > pacingSlackMicros ? t - pacingSlackMicros : 0) +
                       10'000'000 / baud_;
    return true;
}

void ModemLine::configure(const LineSettings& settings) {
    // A rate of zero is ignored because baud_ is a divisor in the pacing of both directions.
    if (settings.baud != 0) baud_ = settings.baud;
}

void ModemLine::setBreak(bool on) {
    // Only the start of a break is passed on, once, however often the UART repeats the setting. A
    // raw TCP stream has no way to carry it, so without telnet it goes nowhere.
    const bool rising = on && !breakOn_;
    breakOn_ = on;
    if (rising && telnet_ && state_ == State::online) telnet_->sendBreak(out_);
}

void ModemLine::setDtr(bool on) {
    const Dtr before = dtr_;
    dtr_ = on ? Dtr::on : Dtr::off;
    // Only a fall from on to off acts. Repeating off, or setting it when DTR had not been on
    // before, just records the state.
    if (on || before != Dtr::on) return;
    switch (profile_.dtr) {
        case modem::DtrMode::ignored:
            return;
        case modem::DtrMode::commandMode:
            // The call stays up and only the terminal's side changes, so ATO can return to it.
            if (state_ == State::online) {
                state_ = State::onlineCommand;
                result(Result::ok);
            }
            return;
        case modem::DtrMode::hangUp:
            if (state_ != State::command) {
                hangUp();
                result(Result::noCarrier);
            }
            return;
        case modem::DtrMode::reset:
            // The call and all settings go without a result being sent, unlike the hangUp mode
            // above.
            hangUp();
            resetProfile();
            return;
    }
}

// RTS holds nothing back here: what the terminal has not taken simply waits in toDte_.
void ModemLine::setRts(bool) {}

ModemLines ModemLine::modemLines() const {
    if (!open_) return {};
    ModemLines m;
    m.cts = true;
    m.dsr = true;
    m.dcd = profile_.dcd == modem::DcdMode::alwaysOn || callUp();
    // RI follows the bell's cadence, on for the first two seconds of each ring. A ringOffAt_ of 0
    // means that no bell is sounding.
    m.ri = ringing_.valid() && ringOffAt_ > 0 && clock_.monotonicMicros() < ringOffAt_;
    return m;
}

std::string ModemLine::describe() const {
    std::string text = comName(comIndex_) + ": modem";
    if (callUp())
        text += ", on a call to " + bracketed(target_.host) + ":" + std::to_string(target_.port);
    if (listener_.valid())
        text +=
            ", answering on " + bracketed(options_.listenHost) + ":" + std::to_string(boundPort_);
    return text;
}

std::string ModemLine::failure() const {
    // Trouble with the phone list hides a listener failure until a later dial reads the list
    // without errors; then the listener's text shows again.
    return listFailure_.empty() ? failure_ : listFailure_;
}

void ModemLine::close() {
    // No NO CARRIER is sent, as nobody will read it: toDte_ is emptied too. With open_ false, tick
    // does nothing and wakeMicros asks for no wake-up.
    hangUp();
    ringing_.reset();
    listener_.reset();
    toDte_.clear();
    open_ = false;
}

void ModemLine::setWindowSize(int rows, int columns) {
    // Kept even when no call is up, because connected gives the size to each new codec. During a
    // telnet call the change goes to the far end through out_ as well.
    rows_ = rows;
    columns_ = columns;
    if (telnet_ && callUp()) telnet_->setWindowSize(rows, columns, out_);
}

// ---- Command mode. ----

void ModemLine::commandByte(uint8_t byte) {
    const auto event = editor_.feed(byte, profile_);
    // The echo is queued before the line is run, so that the typed text, with its line end, stands
    // ahead of the answer.
    if (profile_.echo) {
        const std::string& echo = editor_.echo();
        toDte_.append(reinterpret_cast<const uint8_t*>(echo.data()), echo.size());
    }
    if (event == modem::CommandLineEditor::Event::line)
        executeLine(editor_.line(), editor_.overflowed());
    else if (event == modem::CommandLineEditor::Event::repeat)
        executeLine(editor_.lastLine(), false);
}

void ModemLine::result(Result r) {
    const std::string text = modem::resultText(modem::reported(r, profile_), profile_, baud_);
    toDte_.append(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void ModemLine::information(const std::string& text) {
    if (profile_.quiet) return;
    const std::string framed = modem::informationText(text, profile_);
    toDte_.append(reinterpret_cast<const uint8_t*>(framed.data()), framed.size());
}

void ModemLine::executeLine(const std::string& body, bool overflowed) {
    // The whole line is parsed before any of it runs, so one that is too long or malformed changes
    // nothing. After that, commands act from left to right, and those before a failing one keep
    // their effect.
    auto commands = overflowed ? std::nullopt : modem::parseCommandLine(body);
    if (!commands) {
        result(Result::error);
        return;
    }
    using Kind = modem::Command::Kind;
    for (const modem::Command& c : *commands) {
        // Plain settings are finished here. A setRegister that gets as far as the switch is one
        // that applySetting turned down.
        if (modem::applySetting(c, profile_)) continue;
        switch (c.kind) {
            case Kind::setRegister:
                result(Result::error);  // a value that register cannot hold
                return;
            case Kind::readRegister: {
                const int reg = c.value >= 0 ? c.value : profile_.selectedRegister;
                // Reading a register also selects it, so a later read that names no register (a
                // negative value) returns to the same one.
                profile_.selectedRegister = reg;
                // Registers are bytes, so three digits and the closing NUL always fit: 13 gives
                // "013", and 255 is the largest.
                char digits[4];
                std::snprintf(digits, sizeof digits, "%03d",
                              profile_.s[static_cast<std::size_t>(reg)]);
                information(digits);
                break;
            }
            case Kind::dial:
                if (callUp()) {
                    result(Result::error);
                    return;
                }
                // The rest of the line is dropped and no OK follows. The one result comes when the
                // dial ends, from connected or dialFailed, perhaps many polls later.
                startDial(c.number);
                return;
            case Kind::answer:
                if (callUp()) {
                    result(Result::error);
                    return;
                }
                answer();
                return;
            case Kind::ampersand:
                if (c.letter == 'F') {
                    // Takes effect in the middle of the line: commands after it start from the
                    // defaults, and settings made before it on the same line are lost. A call in
                    // progress is left alone.
                    profile_ = modem::Profile{};
                } else if (c.letter == 'V') {
                    information(modem::settingsReport(profile_));
                }
                break;
            case Kind::basic:
                switch (c.letter) {
                    case 'H':
                        // Any value but 0 does nothing, yet the line goes on. With a call up, H0
                        // alone on a line yields NO CARRIER and then OK; without one, just OK.
                        if (c.value != 0) break;
                        // The carrier goes as the call ends; the line's own answer follows.
                        if (callUp()) {
                            hangUp();
                            result(Result::noCarrier);
                        }
                        hangUp();
                        break;
                    case 'O':
                        if (!callUp()) {
                            result(Result::noCarrier);
                            return;
                        }
                        // goOnline sends CONNECT itself, so returning here keeps the final OK from
                        // landing in the middle of the call.
                        goOnline();
                        return;
                    case 'Z':
                        // The rest of the line is not read: the modem starts afresh.
                        hangUp();
                        // This also resets the editor, where the running line came from, which is
                        // one more reason to return without going on to further commands.
                        resetProfile();
                        result(Result::ok);
                        return;
                    case 'I':
                        if (c.value == 0)
                            information("ORVEX modem");
                        else if (c.value == 3)
                            information(describe());
                        else if (c.value == 4)
                            information("phone list " + options_.phoneList.string());
                        break;
                    default:
                        break;
                }
                break;
        }
    }
    result(Result::ok);
}

void ModemLine::resetProfile() {
    profile_ = modem::Profile{};
    editor_.reset();
}

// ---- Placing a call. ----

void ModemLine::startDial(const std::string& number) {
    const modem::DialPlan plan = modem::planDial(number);
    if (plan.empty) {
        result(Result::noCarrier);
        return;
    }
    // The phone list has the first word. An address spelled out in the number itself is used only
    // when no entry matches.
    std::optional<modem::Address> target;
    if (!options_.phoneList.empty()) {
        // Read at every dial, so that an edit counts at once; a list mended is quiet again.
        const modem::PhoneList list = modem::PhoneList::read(options_.phoneList);
        listFailure_.clear();
        if (list.missing && options_.phoneListNamed)
            listFailure_ = comName(comIndex_) + ": modem: " + options_.phoneList.string() + ": " +
                           errnoText(ENOENT);
        else if (!list.errors.empty())
            listFailure_ = comName(comIndex_) + ": modem: " + list.errors.front();
        target = list.find(plan.names);
    }
    if (!target) target = plan.address;
    if (!target) {
        // A number nobody has: the call goes nowhere.
        result(Result::noCarrier);
        return;
    }
    target_ = *target;
    stayInCommandMode_ = plan.stayInCommandMode;
    state_ = State::dialing;
    const uint64_t t = now();
    // Commas delay the call, and the wait for a carrier starts after them. With a pause of 2
    // seconds, three commas and a wait of 50, the call is placed at 6 seconds and given up at 56.
    placeAt_ = t + uint64_t{profile_.s[modem::reg::commaPause]} * 1'000'000 *
                       static_cast<uint64_t>(plan.pauses);
    giveUpAt_ = placeAt_ + uint64_t{profile_.s[modem::reg::carrierWait]} * 1'000'000;
    // These two gather the outcome over all addresses of the name, so they are cleared once per
    // dial, not once per attempt.
    refused_ = false;
    lastError_ = 0;
    dial_ = Dial::pausing;
    // With no pause due, the dial starts at once instead of waiting for the next tick.
    if (t >= placeAt_) startResolving();
}

void ModemLine::startResolving() {
    dial_ = Dial::resolving;
    resolver_ = std::make_unique<Resolver>();
    resolver_->start(target_.host, target_.port);
    // Asked straight away because a numeric address is already resolved; it then moves on to
    // connecting in the same call. A name is asked for again from tick.
    checkResolver();
}

void ModemLine::checkResolver() {
    if (!resolver_->done()) return;
    // This reference keeps the record, and the mutex locked below, alive on its own, whatever
    // becomes of resolver_.
    const auto shared = resolver_->shared;
    std::vector<sockaddr_storage> addresses;
    std::vector<socklen_t> lengths;
    {
        std::lock_guard lock(shared->mutex);
        addresses = shared->addresses;
        lengths = shared->lengths;
    }
    resolver_.reset();
    if (addresses.empty())
        dialFailed(Result::noCarrier);  // no such name
    else
        startConnecting(std::move(addresses), std::move(lengths));
}

void ModemLine::startConnecting(std::vector<sockaddr_storage> addresses,
                                std::vector<socklen_t> lengths) {
    dial_ = Dial::connecting;
    addresses_ = std::move(addresses);
    lengths_ = std::move(lengths);
    nextAddress_ = 0;
    tryNextAddress();
}

// Tries the addresses in the resolver's order, each once. nextAddress_ moves on before the
// attempt, so when pollReady learns that a pending connect failed, calling this again continues
// with the following address.
void ModemLine::tryNextAddress() {
    while (nextAddress_ < addresses_.size()) {
        const auto& address = addresses_[nextAddress_];
        const socklen_t length = lengths_[nextAddress_];
        ++nextAddress_;
        Fd s;
        if (!openSocket(address.ss_family, s)) {
            lastError_ = errno;
            continue;
        }
        // A connect may succeed on the spot, with no EINPROGRESS, and then no poll event is needed
        // to finish the call.
        if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            call_ = std::move(s);
            connected();
            return;
        }
        if (errno == EINPROGRESS) {
            call_ = std::move(s);
            return;  // poll tells when it is done
        }
        // One refusal outweighs whatever the other addresses gave: if the first refuses and the
        // second is unreachable, the terminal reads BUSY, not NO DIALTONE.
        if (errno == ECONNREFUSED) refused_ = true;
        lastError_ = errno;
    }
    // Nobody took the call: a refusal is a busy line; no way there is no dial tone.
    if (refused_)
        dialFailed(Result::busy);
    else if (lastError_ == ENETUNREACH || lastError_ == ENETDOWN)
        dialFailed(Result::noDialtone);
    else if (lastError_ == ETIMEDOUT)
        dialFailed(Result::noAnswer);
    else
        dialFailed(Result::noCarrier);
}

void ModemLine::dialFailed(Result r) {
    // hangUp comes first so that the modem is back in command mode when the result is queued.
    hangUp();
    result(r);
}

void ModemLine::connected() {
    int one = 1;
    // Keystrokes are small, separate writes; without TCP_NODELAY they could be held back to be
    // joined. SO_OOBINLINE leaves urgent bytes in their place in the stream, where readCall meets
    // them in order.
    setsockopt(call_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(call_.get(), SOL_SOCKET, SO_OOBINLINE, &one, sizeof one);
    resolver_.reset();
    // Must come before the telnet setup, whose opening negotiation is written into out_.
    out_.clear();
    telnet_.reset();
    detectTelnet_ = false;
    if (target_.telnet) {
        telnet_ = std::make_unique<TelnetCodec>();
        // Set before start, so that the codec knows the size when it begins to negotiate.
        telnet_->setWindowSize(rows_, columns_, out_);
        telnet_->start(out_);
    }
    escapeCount_ = 0;
    // With no byte yet sent on this call, the first escape character counts as coming after
    // silence.
    anyFromDte_ = false;
    // The call is up but the terminal keeps its command line, so it reads OK; CONNECT comes only
    // when ATO calls goOnline.
    if (stayInCommandMode_) {
        state_ = State::onlineCommand;
        result(Result::ok);
    } else {
        goOnline();
    }
}

void ModemLine::goOnline() {
    state_ = State::online;
    escapeCount_ = 0;
    result(Result::connect);
}

// Returns to command mode from any state and may be called twice. It sends no result, so the
// callers choose one. Bytes not yet sent to the far end are lost, while toDte_ and a caller still
// ringing are left alone.
void ModemLine::hangUp() {
    call_.reset();
    resolver_.reset();
    telnet_.reset();
    detectTelnet_ = false;
    out_.clear();
    escapeCount_ = 0;
    state_ = State::command;
}

// ---- Answering. ----

void ModemLine::answer() {
    if (!ringing_.valid()) {
        // Nobody is ringing: the modem waits S7 for a caller.
        state_ = State::awaitingCall;
        giveUpAt_ = now() + uint64_t{profile_.s[modem::reg::carrierWait]} * 1'000'000;
        return;
    }
    call_ = std::move(ringing_);
    ringing_.reset();
    ringOffAt_ = 0;
    profile_.s[modem::reg::ringCount] = 0;
    int one = 1;
    setsockopt(call_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(call_.get(), SOL_SOCKET, SO_OOBINLINE, &one, sizeof one);
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // Stays "?" if the peer's address cannot be read, so that describe still has something to
    // print for the call.
    char host[INET6_ADDRSTRLEN] = "?";
    target_ = modem::Address{};
    if (getpeername(call_.get(), reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
        if (peer.ss_family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&peer);
            inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
            target_.port = ntohs(a->sin6_port);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&peer);
            inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
            target_.port = ntohs(a->sin_port);
        }
    }
    target_.host = host;
    out_.clear();
    telnet_.reset();
    // An incoming caller does not say whether it speaks telnet. Its first byte decides in
    // readCall: IAC turns the codec on, anything else leaves the stream raw for the whole call.
    detectTelnet_ = true;
    anyFromDte_ = false;
    goOnline();
}

void ModemLine::acceptCaller() {
    Fd caller(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!caller.valid()) return;
    // One call at a time: whoever calls while the line is taken hears busy.
    if (ringing_.valid() || (state_ != State::command && state_ != State::awaitingCall)) return;
    ringing_ = std::move(caller);
    profile_.s[modem::reg::ringCount] = 0;
    // The terminal has already asked to answer, so the caller is put through without a single
    // RING.
    if (state_ == State::awaitingCall) {
        answer();
        return;
    }
    // Clears the schedule left by an earlier caller, so that the first ring sounds now rather than
    // up to six seconds later.
    nextRingAt_ = now();
    ring();
}

// While a call holds pollFd, the listener is not polled, so tick comes here instead. Each accepted
// caller is closed as its Fd goes out of scope, and the loop ends when the non-blocking accept
// finds nobody left.
void ModemLine::turnAwayCallers() {
    const uint64_t t = now();
    if (!listener_.valid() || t < nextTurnAwayAt_) return;
    nextTurnAwayAt_ = t + turnAwayMicros;
    for (;;) {
        Fd caller(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!caller.valid()) return;
    }
}

bool ModemLine::callerStillThere() {
    char b;
    // Peeking leaves anything the caller has already sent for readCall. A result of 0 means it has
    // closed; EAGAIN means it is connected and merely silent.
    const ssize_t n = ::recv(ringing_.get(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

void ModemLine::ring() {
    const uint64_t t = now();
    // tick calls this each time while a caller waits; only one call in every six seconds gets past
    // here.
    if (t < nextRingAt_) return;
    if (!callerStillThere()) {
        // The caller gave up: the bell stops.
        ringing_.reset();
        ringOffAt_ = 0;
        profile_.s[modem::reg::ringCount] = 0;
        return;
    }
    nextRingAt_ = t + ringPeriodMicros;
    ringOffAt_ = t + ringOnMicros;
    uint8_t& count = profile_.s[modem::reg::ringCount];
    // Stops at 255, because wrapping to 0 would make a long-ringing caller look new. Rings count
    // even when the RING text is held back.
    if (count < 255) ++count;
    // A terminal that reads nothing is not rung at for ever: the bell waits for it.
    if (toDte_.size() < lineOutputBound) result(Result::ring);
    // Auto-answer waits while the terminal is not ready (DTR down), unless DTR is ignored.
    const bool ready = dtr_ != Dtr::off || profile_.dtr == modem::DtrMode::ignored ||
                       profile_.dtr == modem::DtrMode::commandMode;
    const uint8_t rings = profile_.s[modem::reg::autoAnswerRings];
    // Zero rings turns auto-answer off. With a setting of 2, the first ring counts 1 and the
    // second, six seconds later, counts 2 and answers. Comparing with >= also answers late, at the
    // next ring after the terminal becomes ready.
    if (rings > 0 && count >= rings && ready && state_ == State::command) answer();
}

// ---- Online. ----

void ModemLine::watchEscape(uint8_t byte) {
    const uint64_t t = now();
    const uint8_t escape = profile_.s[modem::reg::escapeChar];
    // The register counts in units of 20 ms, so 50 makes a guard time of one second.
    const uint64_t guard = uint64_t{profile_.s[modem::reg::escapeGuard]} * 20'000;
    // Must be worked out before lastFromDteAt_ is overwritten, or the silence would always measure
    // zero.
    const bool quietBefore = !anyFromDte_ || t - lastFromDteAt_ >= guard;
    anyFromDte_ = true;
    lastFromDteAt_ = t;
    // An escape character above 127 switches the escape off. Any other byte breaks the sequence,
    // even after the third escape character, as tick has not yet acted on it.
    if (escape > 127 || byte != escape) {
        escapeCount_ = 0;
        return;
    }
    // The first must follow a guard time of silence, and the second and third must each come
    // within a guard time of the one before. Reaching 3 changes no state yet: tick does that once
    // silence has followed. A guard of 0 drops the timing rules.
    if (escapeCount_ == 0) {
        escapeCount_ = quietBefore ? 1 : 0;
    } else if (escapeCount_ < 3 && (guard == 0 || t - lastEscapeAt_ < guard)) {
        ++escapeCount_;
    } else {
        escapeCount_ = 0;  // a fourth, or one too late: data after all
    }
    lastEscapeAt_ = t;
}

void ModemLine::toFarEnd(uint8_t byte) {
    // Asked for every byte because readCall may switch the codec on in the middle of an answered
    // call.
    if (telnet_)
        telnet_->toPeer(byte, out_);
    else
        out_.push(byte);
}

void ModemLine::readCall() {
    uint8_t chunk[lineInputBound];
    const ssize_t n = readChunk(call_.get(), chunk);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
        // The far end hung up: what it said before stays for the terminal, then NO CARRIER.
        hangUp();
        result(Result::noCarrier);
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        if (detectTelnet_) {
            detectTelnet_ = false;
            if (chunk[i] == telnet::iac) telnet_ = std::make_unique<TelnetCodec>();
        }
        if (telnet_)
            telnet_->fromPeer(chunk[i], toDte_, out_);
        else
            toDte_.push(chunk[i]);
    }
}

// ---- The poll loop. ----

int ModemLine::pollFd() const {
    // One descriptor at a time: the call if there is one, even while still connecting, and
    // otherwise the listener.
    if (call_.valid()) return call_.get();
    return listener_.get();
}

short ModemLine::pollEvents() const {
    if (call_.valid()) {
        // A pending connect shows as writable when it ends, whether it succeeded or not; pollReady
        // then finds out which.
        if (state_ == State::dialing) return POLLOUT;
        short events = 0;
        // Holds in command mode too, so what was queued before the escape still reaches the far
        // end.
        if (!out_.empty()) events |= POLLOUT;
        // Reading stops while the terminal is behind, and TCP then slows the far end down. A full
        // out_ stops it as well, since the codec may answer received bytes into that queue.
        if (state_ == State::online && toDte_.size() < lineInputBound &&
            out_.size() < lineOutputBound)
            events |= POLLIN | POLLPRI;
        // In command mode the far end's data waits for ATO; only its hanging up is heard.
        if (state_ == State::onlineCommand) events |= POLLRDHUP;
        return events;
    }
    return listener_.valid() ? POLLIN : 0;
}

void ModemLine::pollReady(short revents, short asked) {
    if (!call_.valid()) {
        if (revents & POLLIN) acceptCaller();
        return;
    }
    if (state_ == State::dialing) {
        int error = 0;
        socklen_t length = sizeof error;
        // SO_ERROR gives the outcome of the non-blocking connect: 0 is a carrier, and anything
        // else is noted before the next address is tried.
        getsockopt(call_.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error == 0) {
            connected();
            return;
        }
        call_.reset();
        if (error == ECONNREFUSED) refused_ = true;
        lastError_ = error;
        tryNextAddress();
        return;
    }
    if (state_ == State::onlineCommand && (revents & (POLLRDHUP | POLLHUP | POLLERR))) {
        hangUp();
        result(Result::noCarrier);
        return;
    }
    const bool urgent = (revents & POLLPRI) != 0 && (asked & POLLIN) != 0;
    if (urgent || readable(revents, asked)) {
        // The codec is told before the bytes are read, so that it already knows of the urgent mark
        // when they pass through it.
        if (urgent && telnet_) telnet_->urgent();
        readCall();
        // readCall may have hung up, and then there is no call left to write to.
        if (!callUp()) return;
    }
    if (writable(revents)) {
        if (int code = flushTo(call_.get(), out_, true); code != 0) {
            hangUp();
            result(Result::noCarrier);
        }
    }
}

void ModemLine::tick() {
    if (!open_) return;
    const uint64_t t = now();
    if (state_ == State::dialing) {
        // Tested first, so the deadline also ends a lookup or connect that never answers; hangUp
        // then lets go of whichever was pending.
        if (t >= giveUpAt_) {
            dialFailed(Result::noAnswer);
        } else if (dial_ == Dial::pausing && t >= placeAt_) {
            startResolving();
        } else if (dial_ == Dial::resolving) {
            checkResolver();
        }
    }
    if (state_ == State::awaitingCall && t >= giveUpAt_) {
        hangUp();
        result(Result::noCarrier);
    }
    if (state_ == State::online && escapeCount_ == 3) {
        const uint64_t guard = uint64_t{profile_.s[modem::reg::escapeGuard]} * 20'000;
        // The closing silence: any byte from the terminal in the meantime would have changed the
        // count or restarted lastEscapeAt_.
        if (t - lastEscapeAt_ >= guard) {
            escapeCount_ = 0;
            state_ = State::onlineCommand;
            // The command line begins empty, with nothing half-typed from before the call went
            // online.
            editor_.reset();
            result(Result::ok);
        }
    }
    if (ringing_.valid()) ring();
    if (call_.valid() || state_ == State::dialing) turnAwayCallers();
}

// Gives the earliest time at which tick or receive has something to do, or 0 when nothing is
// scheduled. Times already reached are passed over, so this relies on tick running after each
// wake-up.
uint64_t ModemLine::wakeMicros() const {
    if (!open_) return 0;
    const uint64_t t = clock_.monotonicMicros();
    uint64_t wake = 0;
    auto consider = [&](uint64_t at) {
        if (at > t && (wake == 0 || at < wake)) wake = at;
    };
    if (options_.pacing && !toDte_.empty()) consider(nextToDte_);
    if (state_ == State::dialing) {
        consider(giveUpAt_);
        if (dial_ == Dial::pausing) consider(placeAt_);
        // The lookup thread has no way to wake the poll loop, so the loop returns every 10 ms to
        // ask.
        if (dial_ == Dial::resolving) consider(t + resolvePollMicros);
    }
    if (state_ == State::awaitingCall) consider(giveUpAt_);
    if (state_ == State::online && escapeCount_ == 3)
        consider(lastEscapeAt_ + uint64_t{profile_.s[modem::reg::escapeGuard]} * 20'000);
    if (ringing_.valid()) {
        consider(nextRingAt_);
        // Nothing in tick happens at this moment, but RI drops then, and modemLines must be read
        // again for the change to be seen.
        consider(ringOffAt_);
    }
    return wake;
}

}  // namespace orvex::host
