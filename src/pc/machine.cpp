#include "pc/machine.h"

#include <algorithm>
#include <cstdint>

#include "pc/machine_impl.h"

namespace orvex::pc {

static_assert(uart::reg::interruptIdent == 2 && uart::reg::lineStatus == 5 &&
                  uart::iir::thrEmpty == 0x02 && uart::lsr::errors == 0x1E &&
                  Pic::commandPort == 0x20 && Pic::nonSpecificEoi == 0x20,
              "Machine's in-line port reads use these values");

namespace {
constexpr uint64_t presentMicros = 20000;      // at most 50 frames a second
constexpr uint64_t keyboardPumpMicros = 1000;  // an empty keyboard pumps at most every 1 ms
constexpr uint32_t keyboardPumpPoints = 16;    // at least 16 points after the last pump
constexpr uint32_t keyboardClockPoints = 64;   // and looks at the clock every 64 points
constexpr uint64_t recentPollMicros = 200;     // a host polled this recently is not asked again
constexpr uint64_t ticksRefreshMicros = 1000;  // pumps read the tick count at most every 1 ms
constexpr uint64_t firstGatherMicros = 5000;   // the gather of a trickle not yet steady
constexpr uint32_t memorySize = 0x110000;      // 1 MB and the wrap area above it
// A program asked to end (a signal, the user's terminal gone, an exit key it does not read)
// has this long to do so itself before the machine stops it.
constexpr uint64_t endGraceMicros = 500000;
// An exit key left this long in the keyboard buffer by a program that does not read it
// makes the machine raise INT 23h.
constexpr uint64_t exitKeyUnreadMicros = 500000;

// Ends the intake burst of a wait when the wait returns or unwinds.
struct BurstEnd {
    MachineImpl& m;
    ~BurstEnd() { m.endBurst(); }
};

// Restores a flag when a routine returns or unwinds.
struct FlagRestore {
    bool& flag;
    bool value;
    ~FlagRestore() { flag = value; }
};
}  // namespace

MachineImpl::MachineImpl(MachineConfig config, host::Host& host)
    : config_(std::move(config)),
      host_(host),
      mem_(memorySize, 0),
      intakeSpacing_(std::max<uint16_t>(config_.intake.spacing, 1)),
      intakeBurst_(std::max<uint16_t>(config_.intake.burst, 1)),
      video_(config_.adapter, mem_.data()),
      fastPaths_(config_.fastPaths) {
    for (int i = 0; i < uartCount; ++i) {
        host::Line* line = host_.line(i == 4 ? 5 : i);
        // COM4 and COM5 share the UART at 2E8h: it is COM5's line when COM4 has none.
        if (i == 3 && !line) {
            line = host_.line(4);
            comOfUart_[3] = 4;
        }
        lines_[static_cast<std::size_t>(i)] = line;
        if (line) activeUarts_[static_cast<std::size_t>(activeCount_++)] = i;
    }
    uartOfPort_.fill(-1);
    constexpr std::array<uint16_t, uartCount> bases{0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x2E0};
    for (std::size_t u = 0; u < uartCount; ++u) uartOfPort_[bases[u] >> 3] = static_cast<int8_t>(u);
    for (std::size_t u = 0; u < uartCount; ++u)
        for (std::size_t i = 0; i < uartCount; ++i)
            if (uartIrq_[i] == uartIrq_[u])
                wiredWith_[u] = static_cast<uint8_t>(wiredWith_[u] | (1u << i));
    for (std::size_t u = 0; u < uartCount; ++u) {
        sharers_[u] = static_cast<uint8_t>(wiredWith_[u] & ~(1u << u));
        uartIrqBit_[u] = static_cast<uint8_t>(1u << uartIrq_[u]);
    }
    // The only UART with a line has its interrupt's reads answered in line (the UARTs and the
    // controller are assigned afresh in place at each reset, never moved).
    path_.inService = pic_.inServiceAddress();
    if (fastPaths_ && activeCount_ == 1) {
        const auto u = static_cast<std::size_t>(activeUarts_[0]);
        path_.uartBase = bases[u];
        path_.uartIndex = static_cast<uint8_t>(u);
        path_.ident = uarts_[u].identAddress();
        path_.lineStatus = uarts_[u].lineStatusAddress();
    }
}

// ---- Vectors and routines. ----

void MachineImpl::setVector(uint8_t n, FarPtr p) {
    const uint32_t a = uint32_t{n} * 4;
    mem_[a] = static_cast<uint8_t>(p.offset);
    mem_[a + 1] = static_cast<uint8_t>(p.offset >> 8);
    mem_[a + 2] = static_cast<uint8_t>(p.segment);
    mem_[a + 3] = static_cast<uint8_t>(p.segment >> 8);
}

FarPtr MachineImpl::registerRoutine(std::function<void()> routine) {
    routines_.push_back(std::move(routine));
    return registerRoutine([](void* f) { (*static_cast<std::function<void()>*>(f))(); },
                           &routines_.back());
}

FarPtr MachineImpl::registerRoutine(void (*routine)(void*), void* context) {
    routineTable_.push_back(Routine{routine, context});
    routineCount_ = routineTable_.size();
    return FarPtr{routineSegment, static_cast<uint16_t>(routineTable_.size() - 1)};
}

void MachineImpl::runAt(FarPtr address, Regs& regs) {
    if (isRoutine(address)) {
        callRoutine(address.offset, regs);
        return;
    }
    if (address.segment == biosSegment && address.offset >= defaultHandlerBase &&
        address.offset < defaultHandlerBase + 256) {
        biosDefault(static_cast<uint8_t>(address.offset - defaultHandlerBase), regs);
    }
    // Anything else is code this machine does not have: it returns at once.
}

[[gnu::always_inline]] inline void MachineImpl::interrupt(uint8_t n, Regs& regs) {
    deliveryPoint();
    // The video services (the cursor and the character written at it, around every character
    // a program shows), the keyboard's (its test in every pass of a main loop) and the
    // clock's go straight to the BIOS when nobody has taken their vector over.
    if (fastPaths_ && (n == 0x10 || n == 0x16 || n == 0x1A) && unhooked(n)) {
        if (n == 0x10)
            int10(regs);
        else if (n == 0x16)
            int16(regs);
        else
            int1a(regs);
        return;
    }
    runVector(n, regs);
}

// ---- Start of a run. ----

void MachineImpl::reset() {
    std::fill(mem_.begin(), mem_.end(), uint8_t{0});
    for (int n = 0; n < 256; ++n)
        setVector(static_cast<uint8_t>(n),
                  FarPtr{biosSegment, static_cast<uint16_t>(defaultHandlerBase + n)});
    *at(0xF000, 0xFFFE) = config_.modelByte;
    for (std::size_t i = 0; i < uartCount; ++i) {
        uarts_[i].commitHeld();
        uarts_[i] = Uart(lines_[i]);
        uarts_[i].setHeldIntake(fastPaths_);
    }
    video_ = Video(config_.adapter, mem_.data());
    timer_ = SpeakerTimer{};
    pic_ = Pic{};
    path_.asserting = 0;
    pic_.write(Pic::maskPort, 0xB8);  // as the BIOS leaves it: timer, keyboard, cascade, disk
    path_.iflag = true;
    currentRegs_ = nullptr;
    raises_ = {};
    endSeen_ = raising_ = path_.stopped = false;
    endDeadline_ = 0;
    heldKeys_.clear();
    intakeFrom_.fill(path_.points - intakeSpacing_);
    intakeCredit_.fill(0);
    now_ = host_.clock().monotonicMicros();
    lastPumpAt_ = now_;
    lastPumpPoint_ = path_.points;
    planService();
    lastPresentAt_ = ticksReadAt_ = now_;
    resetBda();
    watchedHead_ = bda16(bda::kbdHead);
    keysReadAt_ = now_;
}

// ---- Ports. ----

// Called only through Machine::in, where it is kept in line (as are out, sti and interrupt):
// the serial interrupt reads three UART registers and writes the PIC for every byte.
[[gnu::always_inline]] inline uint8_t MachineImpl::in(uint16_t port) {
    uint8_t offset = 0;
    const int u = uartAt(port, offset);
    if (u < 0) return inOther(port);
    const auto i = static_cast<std::size_t>(u);
    // The identification and the line status, read for every byte received, stay here.
    uint8_t value = 0;
    if (offset == uart::reg::interruptIdent)
        value = uarts_[i].readIdent();
    else if (offset == uart::reg::lineStatus)
        value = uarts_[i].readLineStatus();
    else
        return readRegister(i, offset);  // Machine::in takes the only UART's buffer itself
    if (uarts_[i].irqAsserted() == (((path_.asserting >> i) & 1) != 0) && quietPoint()) {
        ++path_.points;
        return value;
    }
    return finishRead(i, value);
}

uint8_t MachineImpl::readRegister(std::size_t i, uint8_t offset) {
    const uint8_t value = uarts_[i].read(offset);
    updateIrq(i);
    // Only reading the receive buffer makes room for the line's next byte.
    if (offset == uart::reg::data) noteService(i);
    deliveryPoint();
    return value;
}

// The receive buffer of the only UART with a line, with the shortcuts on (Machine::in sends
// its reads here). When its next byte is held ready, the point that follows the read would
// take it (the intake is allowed and no pump is due) and the byte read interrupted alone,
// the read, that point and the intake are one step: every register stays as it was but the
// buffer, and the interrupt output falls and rises again. The next event is never later than
// the next pump (planEvent takes the sooner, noteService only brings it forward), so a point
// before it has no pump due.
// Inside the serial interrupt (quiet: interrupts off, the program running and the point before
// the next event) half of those conditions are known to hold.
template <bool quiet>
uint8_t MachineImpl::readOnlyData() {
    const std::size_t i = path_.uartIndex;
    Uart& uart = uarts_[i];
    const uint32_t point = path_.points + 1;
    if ((!quiet && path_.stopped) || !uart.heldByteReplaces() ||
        (intakeCredit_[i] == 0 && point - intakeFrom_[i] < intakeSpacing_) ||
        (!quiet && static_cast<int32_t>(point - path_.nextEvent) >= 0))
        return readRegister(i, uart::reg::data);
    path_.points = point;
    const uint8_t value = uart.replaceWithHeldByte();
    // A new request: the line falls and rises again, unless another UART on it holds it up.
    if (uart.irqAsserted() && (path_.asserting & sharers_[i]) == 0)
        pic_.raiseAgainBits(uartIrqBit_[i]);
    tookByte(i);
    // Full again and nothing to send: nothing for the lines to do until the buffer is read,
    // so the next event is the next pump.
    nextService_ = point + (1u << 30);
    path_.nextEvent = lastPumpPoint_ + pumpEvery;
    if (!quiet && path_.iflag) return deliverAfterRead(value);
    return value;
}

uint8_t MachineImpl::deliverAfterRead(uint8_t value) {
    if (deliverable()) deliverPending();
    return value;
}

uint8_t MachineImpl::inOther(uint16_t port) {
    uint8_t value = 0xFF;
    if (port == Pic::commandPort || port == Pic::maskPort) {
        value = pic_.read(port);
    } else if (port == 0x61) {
        value = timer_.readGate();
    } else if (port >= 0x3B0 && port <= 0x3DF) {
        video_.read(port, value);
    }
    deliveryPoint();
    return value;
}

[[gnu::always_inline]] inline void MachineImpl::out(uint16_t port, uint8_t value) {
    if (port == Pic::commandPort) {
        // An end of interrupt, most often.
        if (value == Pic::nonSpecificEoi)
            pic_.endOfInterrupt();
        else
            pic_.write(port, value);
        deliveryPoint();
        return;
    }
    outOther(port, value);
}

void MachineImpl::outOther(uint16_t port, uint8_t value) {
    uint8_t offset = 0;
    const int u = uartAt(port, offset);
    if (u >= 0) {
        // A byte sent (or a divisor set).
        if (offset == uart::reg::data) activitySinceWait_ = true;
        Uart& uartHere = uarts_[static_cast<std::size_t>(u)];
        if (offset == uart::reg::interruptEnable && value != 0 &&
            (uartHere.lineControl() & uart::lcr::divisorLatch) == 0)
            lastEnabledUart_ = u;
        uartHere.write(offset, value);
        updateIrq(static_cast<std::size_t>(u));
        noteService(static_cast<std::size_t>(u));
    } else if (port == Pic::maskPort) {
        pic_.write(port, value);
    } else if (port == 0x61) {
        timer_.writeGate(value);
        updateSpeaker();
    } else if (port == 0x43) {
        timer_.writeControl(value);
    } else if (port == 0x42) {
        timer_.writeCounter(value);
        updateSpeaker();
    } else if (port >= 0x3B0 && port <= 0x3DF) {
        video_.write(port, value);
    }
    deliveryPoint();
}

void MachineImpl::planService() {
    // Far enough ahead never to be reached before the next pump plans again.
    uint32_t next = path_.points + (1u << 30);
    for (int k = 0; k < activeCount_; ++k) {
        const auto i = static_cast<std::size_t>(activeUarts_[static_cast<std::size_t>(k)]);
        if (uarts_[i].transmitPending() || (uarts_[i].mayReceive() && intakeCredit_[i] > 0)) {
            next = path_.points;
            break;
        }
        if (uarts_[i].mayReceive() &&
            static_cast<int32_t>(intakeFrom_[i] + intakeSpacing_ - next) < 0)
            next = intakeFrom_[i] + intakeSpacing_;
    }
    nextService_ = next;
    planEvent();
}

void MachineImpl::updateIrqLines() {
    for (std::size_t i = 0; i < uartCount; ++i) updateIrq(i);
}

// One UART's turn at a delivery point (see serviceLines).
bool MachineImpl::serviceLine(std::size_t i) {
    bool moved = uarts_[i].transmitPending();
    if (moved) activitySinceWait_ = true;
    if (uarts_[i].service(intakeDue(i) || intakeCredit_[i] > 0)) {
        tookByte(i);
        moved = true;
    }
    if (moved) updateIrq(i);
    return moved;
}

void MachineImpl::updateSpeaker() {
    uint32_t hz = timer_.hz();
    if (hz == 0 && beepOn_) hz = 896;  // the BIOS's own beep
    if (hz == speakerHz_) return;
    speakerHz_ = hz;
    host_.display().speaker(hz);
}

// ---- Delivery. ----

[[gnu::always_inline]] inline void MachineImpl::sti() {
    path_.iflag = true;
    deliveryPoint();
}

void MachineImpl::deliverPending() {
    while (path_.iflag) {
        if (raises_.any() && pic_.inService() == 0 && !raising_) {
            raising_ = true;
            FlagRestore r{raising_, false};
            Regs regs;
            if (raises_.breakKey) {
                // Raised from the keyboard interrupt, so with interrupts off.
                raises_.breakKey = false;
                path_.iflag = false;
                FlagRestore f{path_.iflag, true};
                runVector(0x1B, regs);
            } else {
                raises_.end = false;
                runVector(0x23, regs);
            }
            continue;
        }
        const int irq = pic_.acknowledgeNext();
        if (irq < 0) return;
        path_.iflag = false;
        FlagRestore f{path_.iflag, true};  // IRET restores the flags
        Regs regs;
        const uint32_t word = vectorWord(8u + static_cast<unsigned>(irq));
        // The routine the vector held at the last delivery, most often: the vector table is
        // compared, so a vector changed by any means (a service, a write to memory) is seen.
        if (word == lastHandler_.word && fastPaths_) {
            callRoutine(lastHandler_.routine, regs);
            continue;
        }
        const FarPtr handler{static_cast<uint16_t>(word >> 16), static_cast<uint16_t>(word)};
        // The program's own handler: called without runAt's other cases.
        if (isRoutine(handler)) {
            lastHandler_ = {word, routineTable_[handler.offset]};
            callRoutine(lastHandler_.routine, regs);
        } else {
            runAt(handler, regs);
        }
    }
}

// ---- The host. ----

void MachineImpl::gatherInput() {
    host::Keyboard& kb = host_.keyboard();
    watchExitKeys();
    auto bufferFull = [this] {
        uint16_t next = static_cast<uint16_t>(bda16(bda::kbdTail) + 2);
        if (next >= bda16(bda::kbdEnd)) next = bda16(bda::kbdStart);
        return next == bda16(bda::kbdHead);
    };
    // Keys stay with the host while the buffer is full, so nothing typed ahead is lost.
    while (!bufferFull()) {
        uint16_t code = 0;
        if (!heldKeys_.empty()) {
            code = heldKeys_.front();
            heldKeys_.pop_front();
        } else if (const auto key = kb.nextKey()) {
            code = key->code;
        } else {
            break;
        }
        takeHostKey(code);
    }
    // A program that has stopped reading a full buffer may be stuck: what is typed behind it
    // is looked at (and kept, in order) so that an exit key is seen all the same.
    while (!config_.exitKeys.empty() && bufferFull() && heldKeys_.size() < heldKeyLimit &&
           now_ - keysReadAt_ >= exitKeyUnreadMicros) {
        const auto key = kb.nextKey();
        if (!key) break;
        heldKeys_.push_back(key->code);
    }
    setBda8(bda::shiftState, kb.shiftState());
    if (!endSeen_ && now_ - keysReadAt_ >= exitKeyUnreadMicros && exitKeyWaiting()) {
        endSeen_ = true;
        requestEnd();
    }
}

void MachineImpl::takeHostKey(uint16_t code) {
    if (code == 0) {
        // Ctrl-Break throws away what was typed ahead and leaves 0000h in its place.
        setBda16(bda::kbdHead, bda16(bda::kbdTail));
        setBda8(bda::breakFlag, 0x80);
        raises_.breakKey = true;
    }
    pushKey(code);
    newKeys_ = true;
    activitySinceWait_ = true;
    inputSincePresent_ = true;
}

// The keyboard counts as read while its buffer is empty or its head moves.
void MachineImpl::watchExitKeys() {
    const uint16_t head = bda16(bda::kbdHead);
    if (head != watchedHead_ || !keyAvailable()) {
        watchedHead_ = head;
        keysReadAt_ = now_;
    }
}

bool MachineImpl::exitKeyWaiting() const {
    const std::vector<uint16_t>& exits = config_.exitKeys;
    if (exits.empty()) return false;
    auto isExit = [&](uint16_t code) {
        return std::find(exits.begin(), exits.end(), code) != exits.end();
    };
    for (uint16_t at = bda16(bda::kbdHead); at != bda16(bda::kbdTail);) {
        if (isExit(bda16(at))) return true;
        at = static_cast<uint16_t>(at + 2);
        if (at >= bda16(bda::kbdEnd)) at = bda16(bda::kbdStart);
    }
    return std::any_of(heldKeys_.begin(), heldKeys_.end(), isExit);
}

void MachineImpl::requestEnd() {
    raises_.end = true;
    if (endDeadline_ == 0) endDeadline_ = now_ + endGraceMicros;
}

void MachineImpl::stopIfOverdue() {
    if (path_.stopped || endDeadline_ == 0 || now_ < endDeadline_) return;
    path_.stopped = true;
    throw ProcessExit{0};
}

void MachineImpl::pump(bool pollHost, uint64_t reading) {
    commitHeldIntake();
    const uint64_t read = pollHost ? host_.pump() : reading;
    now_ = read != 0 ? read : host_.clock().monotonicMicros();
    if (pollHost) lastHostPollAt_ = now_;
    lastPumpAt_ = now_;
    lastPumpPoint_ = path_.points;
    for (auto& from : intakeFrom_)
        if (path_.points - from > intakeSpacing_) from = path_.points - intakeSpacing_;
    planService();
    gatherInput();
    for (int k = 0; k < activeCount_; ++k)
        uarts_[static_cast<std::size_t>(activeUarts_[static_cast<std::size_t>(k)])]
            .sampleModemLines();
    updateIrqLines();
    if (!endSeen_ && host_.endRequested()) {
        endSeen_ = true;
        requestEnd();
    }
    if (beepOn_ && now_ >= beepUntil_) {
        beepOn_ = false;
        updateSpeaker();
    }
    if (now_ - ticksReadAt_ >= ticksRefreshMicros) {
        ticksReadAt_ = now_;
        updateTicks();
    }
    if (now_ - lastPresentAt_ >= presentMicros) present();
}

void MachineImpl::pumpIfDue() {
    // A program polling an empty keyboard in a tight loop looks at the clock every few calls.
    // A program that also does other work between its polls passes many points: the clock
    // is read once every so many points all the same.
    if (path_.points - lastPumpPoint_ < keyboardPumpPoints ||
        path_.points - lastClockPoint_ < keyboardClockPoints)
        return;
    lastClockPoint_ = path_.points;
    if (host_.clock().monotonicMicros() - lastPumpAt_ >= keyboardPumpMicros) pump();
}

// The process has ended: the monitor shows its last picture and the speaker falls silent.
void MachineImpl::finish() {
    commitHeldIntake();
    timer_ = SpeakerTimer{};
    beepOn_ = false;
    updateSpeaker();
    present();
}

void MachineImpl::present() {
    commitHeldIntake();
    lastPresentAt_ = now_;
    inputSincePresent_ = false;
    host_.display().present(video_.view());
}

uint64_t MachineImpl::nextTickMicros(uint64_t now) const {
    // Ticks of 65536 / 1193180 s on the monotonic clock.
    __extension__ using U128 = unsigned __int128;
    const U128 tick = U128{now} * 1193180u / 65536000000u;
    const U128 next = ((tick + 1) * 65536000000u + 1193179u) / 1193180u;
    return static_cast<uint64_t>(next);
}

void MachineImpl::releaseTimeSlice() {
    if (path_.stopped) return;
    newKeys_ = false;
    arrived_ = false;
    // A host asked moments ago (by the wait before, or a pump) is not asked again: the wait
    // below finds at once whatever has come since.
    const uint64_t now = host_.clock().monotonicMicros();
    pump(now - lastHostPollAt_ >= recentPollMicros, now);
    stopIfOverdue();
    grantBurst();
    BurstEnd burstEnd{*this};
    serviceLines();
    updateIrqLines();
    const bool irq = path_.iflag && pic_.pending() >= 0;
    const bool raise = path_.iflag && pic_.inService() == 0 && !raising_ && raises_.any();
    if (newKeys_ || arrived_ || irq || raise) {
        if (path_.iflag) deliverPending();
        return;
    }
    // The wait ends at the next tick, or sooner for what else is due.
    uint64_t due = UINT64_MAX;
    // The screen is drawn before the wait. While input keeps coming it is drawn no more often
    // than while busy (a line that wakes the program every millisecond would otherwise have it
    // redrawn a thousand times a second): then the wait ends when the next frame is due.
    if (!inputSincePresent_ || now_ - lastPresentAt_ >= presentMicros)
        present();
    else
        due = lastPresentAt_ + presentMicros;
    if (beepOn_) due = std::min(due, std::max(beepUntil_, now_ + 1));
    if (endDeadline_ != 0) due = std::min(due, std::max(endDeadline_, now_ + 1));
    const uint64_t deadline = std::min(due, nextTickMicros(now_));
    // A line that brought only a few bytes since the last wait, with no key typed and nothing
    // sent, is left to gather for a moment: the host sleeps through what it receives (a key
    // still wakes it at once), so that a trickle is taken a few bytes at a time instead of
    // waking the host for each. A stream that has gone on like that for a few waits gathers
    // for as long as the host offers (about a frame), and at up to 921600 baud.
    const bool passive = takenSinceWait_ > 0 && !activitySinceWait_;
    if (!passive)
        passiveWaits_ = 0;
    else if (passiveWaits_ < steadyWaits)
        ++passiveWaits_;
    const bool steady = passiveWaits_ >= steadyWaits;
    const uint64_t gatherFor =
        steady ? host_.gatherMicros() : std::min(host_.gatherMicros(), firstGatherMicros);
    const bool trickle =
        gatherFor > 0 && passive && takenSinceWait_ <= (steady ? streamBytes : trickleBytes);
    takenSinceWait_ = 0;
    activitySinceWait_ = false;
    commitHeldIntake();
    // A steady stream wakes the host once a frame, not also at each tick between: the tick
    // count the program reads is brought up to date when the gather ends.
    if (trickle)
        host_.gather(std::min(steady ? due : deadline, now_ + gatherFor));
    else
        host_.idle(deadline);
    pump(false);  // the wait has just gathered what the host had
    lastHostPollAt_ = now_;
    stopIfOverdue();
    grantBurst();
    deliveryPoint();
}

void MachineImpl::busyLoop(uint32_t passes) {
    if (path_.stopped) return;
    commitHeldIntake();
    uint64_t now = host_.clock().monotonicMicros();
    const uint64_t target = now + uint64_t{passes} * 2;
    while (now < target) {
        host_.idle(target);
        now = host_.clock().monotonicMicros();
    }
    pump(false, now);
    stopIfOverdue();
    grantBurst();
    BurstEnd burstEnd{*this};
    deliveryPoint();
}

// ---- Child programs. ----

host::ChildOutcome MachineImpl::runChild(host::ChildProgram& child) {
    child.comPort = -1;
    awayUart_ = -1;
    if (lastEnabledUart_ >= 0) {
        const auto u = static_cast<std::size_t>(lastEnabledUart_);
        if (lines_[u] && uarts_[u].interruptEnable() == 0) {
            child.comPort = comOfUart_[u];
            awayUart_ = lastEnabledUart_;
        }
    }
    struct AwayEnd {
        int& away;
        ~AwayEnd() { away = -1; }
    } awayEnd{awayUart_};
    present();
    const host::VideoView view = video_.view();
    if (view.kind == host::VideoView::Kind::text && view.cells != nullptr) {
        for (int row = 0; row <= view.cursorRow && row < view.rows; ++row) {
            std::string text;
            const int end = row == view.cursorRow ? view.cursorColumn : view.columns;
            for (int column = 0; column < end && column < view.columns; ++column)
                text.push_back(static_cast<char>(view.cells[2 * (row * view.columns + column)]));
            while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
            child.consoleText.push_back(std::move(text));
        }
        // Blank rows at the top (a cleared screen) say nothing.
        while (!child.consoleText.empty() && child.consoleText.front().empty() &&
               child.consoleText.size() > 1)
            child.consoleText.erase(child.consoleText.begin());
        if (child.consoleText.size() == 1 && child.consoleText.front().empty())
            child.consoleText.clear();
    }
    commitHeldIntake();
    const host::ChildOutcome outcome = host_.runProgram(child, [this] { serveLinesWhileAway(); });
    // The world went on while the child ran: the clock, the keyboard's watch and the picture
    // start afresh from now (the frontend draws the whole screen again).
    now_ = host_.clock().monotonicMicros();
    lastPumpAt_ = lastHostPollAt_ = now_;
    keysReadAt_ = now_;
    watchedHead_ = bda16(bda::kbdHead);
    updateTicks();
    present();
    return outcome;
}

void MachineImpl::serveLinesWhileAway() {
    if (path_.stopped) return;
    now_ = host_.clock().monotonicMicros();
    updateTicks();
    for (int k = 0; k < activeCount_; ++k)
        uarts_[static_cast<std::size_t>(activeUarts_[static_cast<std::size_t>(k)])]
            .sampleModemLines();
    grantBurst();
    BurstEnd burstEnd{*this};
    // Until nothing moves (a full ring stops its handler's reads once the peer was held). The
    // line the child has is not touched: its bytes are the child's.
    for (int pass = 0; pass < 4096; ++pass) {
        bool moved = false;
        for (int k = 0; k < activeCount_; ++k) {
            const int u = activeUarts_[static_cast<std::size_t>(k)];
            const auto i = static_cast<std::size_t>(u);
            if (u == awayUart_) continue;
            if (!intakeDue(i)) --intakeFrom_[i];
            moved = serviceLine(i) || moved;
        }
        updateIrqLines();
        planService();
        if (path_.iflag) deliverPending();
        if (!moved && pass > intakeSpacing_) break;
    }
    commitHeldIntake();
}

// ---- Machine. ----

Machine::Machine(MachineConfig config, host::Host& host)
    : impl_(std::make_unique<MachineImpl>(std::move(config), host)) {
    memory_ = impl_->at(0, 0);
    path_ = &impl_->path_;
    impl_->dos_ = std::make_unique<DosServices>(
        *this, impl_->config_, [m = impl_.get()](host::ChildProgram& c) { return m->runChild(c); });
}

Machine::~Machine() = default;

int Machine::run(const std::function<void()>& entry) {
    MachineImpl& m = *impl_;
    m.reset();
    m.dos_->startProcess();
    int code = 0;
    try {
        entry();
    } catch (const ProcessExit& e) {
        code = e.code;
    }
    m.finish();
    return code;
}

uint16_t Machine::peekWord(uint16_t segment, uint16_t offset) const {
    const uint8_t* p = impl_->at(segment, offset);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
void Machine::pokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
    uint8_t* p = impl_->at(segment, offset);
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

uint8_t Machine::inLong(uint16_t port) {
    return impl_->in(port);
}
uint8_t Machine::receiveBuffer() {
    return impl_->readOnlyData<false>();
}
uint8_t Machine::receiveBufferQuiet() {
    return impl_->readOnlyData<true>();
}
void Machine::outLong(uint16_t port, uint8_t value) {
    impl_->out(port, value);
}
void Machine::cli() {
    impl_->cli();
}
void Machine::sti() {
    impl_->sti();
}
bool Machine::interruptsEnabled() const {
    return impl_->interruptsEnabled();
}

FarPtr Machine::registerRoutine(std::function<void()> routine) {
    return impl_->registerRoutine(std::move(routine));
}
FarPtr Machine::registerRoutine(void (*routine)(void*), void* context) {
    return impl_->registerRoutine(routine, context);
}
void Machine::callFar(FarPtr address) {
    impl_->runAt(address, impl_->currentRegs());
}
void Machine::raiseInterrupt(uint8_t n) {
    Regs regs;
    impl_->runVector(n, regs);
}
void Machine::raiseInterrupt(uint8_t n, Regs& regs) {
    impl_->runVector(n, regs);
}
Regs& Machine::currentRegs() {
    return impl_->currentRegs();
}
FarPtr Machine::vector(uint8_t n) const {
    return impl_->vector(n);
}
void Machine::setVectorDirect(uint8_t n, FarPtr address) {
    impl_->setVector(n, address);
}

void Machine::interrupt(uint8_t n, Regs& regs) {
    impl_->interrupt(n, regs);
}
void Machine::releaseTimeSlice() {
    impl_->releaseTimeSlice();
}
void Machine::busyLoop(uint32_t passes) {
    impl_->busyLoop(passes);
}

const MachineConfig& Machine::config() const {
    return impl_->config_;
}
host::Host& Machine::host() {
    return impl_->host_;
}

host::VideoView Machine::videoView() {
    return impl_->videoView();
}
bool Machine::stoppedByMachine() const {
    return impl_->path_.stopped;
}

const std::vector<std::string>& Machine::fileFailures() const {
    return impl_->dos_->fileFailures();
}
uint16_t Machine::pspSegment() const {
    return impl_->dos_->pspSegment();
}

}  // namespace orvex::pc
