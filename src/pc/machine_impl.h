// The virtual PC's insides: memory, the chips and the BIOS, and the run model that decides
// when interrupts are delivered and when the host is pumped.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "pc/bios_data_area.h"
#include "pc/dos_services.h"
#include "pc/host.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/speaker.h"
#include "pc/uart.h"
#include "pc/video.h"

namespace orvex::pc {

// Code addresses: the BIOS's own routines (one default handler per vector) and the routines
// the program registers. Both live in the ROM area, where nothing else is placed.
inline constexpr uint16_t biosSegment = 0xF000;
inline constexpr uint16_t defaultHandlerBase = 0xE000;  // F000:E000 + vector number
inline constexpr uint16_t routineSegment = 0xF100;      // F100:index

inline constexpr int uartCount = 5;

class MachineImpl {
  public:
    MachineImpl(MachineConfig config, host::Host& host);

    // ---- Memory. ----
    uint8_t* at(uint16_t segment, uint16_t offset) {
        return &mem_[(uint32_t{segment} << 4) + offset];
    }
    const uint8_t* at(uint16_t segment, uint16_t offset) const {
        return &mem_[(uint32_t{segment} << 4) + offset];
    }
    uint8_t bda8(uint16_t off) const { return *at(bda::segment, off); }
    uint16_t bda16(uint16_t off) const {
        const uint8_t* p = at(bda::segment, off);
        return static_cast<uint16_t>(p[0] | (p[1] << 8));
    }
    void setBda8(uint16_t off, uint8_t v) { *at(bda::segment, off) = v; }
    void setBda16(uint16_t off, uint16_t v) {
        uint8_t* p = at(bda::segment, off);
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    }
    // Vector n (0 to 255) as the table holds it: the offset, then the segment.
    uint32_t vectorWord(unsigned n) const {
        uint32_t v = 0;
        std::memcpy(&v, &mem_[n * 4], sizeof v);
        return v;
    }
    FarPtr vector(uint8_t n) const {
        const uint32_t v = vectorWord(n);
        return FarPtr{static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v)};
    }
    void setVector(uint8_t n, FarPtr p);
    // The vector still points at the BIOS's own handler.
    bool unhooked(uint8_t n) const {
        return vectorWord(n) == ((uint32_t{biosSegment} << 16) | (defaultHandlerBase + n));
    }

    // ---- Ports. ----
    uint8_t in(uint16_t port);
    void out(uint16_t port, uint8_t value);
    // The ports that are not a UART's, apart from the serial interrupt's hot path.
    [[gnu::noinline]] uint8_t inOther(uint16_t port);
    // The receive buffer of the UART that PortPath answers for; quiet when PortPath::quietInside
    // held at the read.
    template <bool quiet>
    uint8_t readOnlyData();
    // A receive buffer read with interrupts on delivers what is pending, then returns value.
    [[gnu::noinline]] uint8_t deliverAfterRead(uint8_t value);
    [[gnu::noinline]] void outOther(uint16_t port, uint8_t value);

    // ---- Run model. ----
    void reset();
    // Delivery points between host pumps while the program is busy.
    static constexpr uint32_t pumpEvery = 256;
    // Called at every port access, service call and sti(): the common case (nothing to move,
    // nothing to deliver) stays in line.
    void deliveryPoint() {
        if (quietPoint()) {
            ++path_.points;
            return;
        }
        busyPoint();
    }
    // A delivery point with something to do.
    [[gnu::noinline]] void busyPoint() {
        // A stopped program is being unwound: nothing more runs in it.
        if (path_.stopped) return;
        // Most points come before the next pump and before the first at which any line has
        // something to move.
        if (static_cast<int32_t>(++path_.points - path_.nextEvent) >= 0) eventPoint();
        if (path_.iflag && deliverable()) deliverPending();
    }
    // An unmasked request, or a break or end interrupt to raise: a point with interrupts on
    // delivers it.
    bool deliverable() const { return pic_.unmaskedRequests() != 0 || raises_.any(); }
    // The point that ends an access would do nothing but count: the common case, kept short.
    bool quietPoint() const {
        return !path_.stopped && static_cast<int32_t>((path_.points + 1) - path_.nextEvent) < 0 &&
               !(path_.iflag && deliverable());
    }
    // The rest of a UART register read whose point or interrupt line has more to do.
    [[gnu::noinline]] uint8_t finishRead(std::size_t i, uint8_t value) {
        updateIrq(i);
        deliveryPoint();
        return value;
    }
    [[gnu::noinline]] uint8_t readRegister(std::size_t i, uint8_t offset);
    // A point at which a pump is due or a line may move something.
    [[gnu::noinline]] void eventPoint() {
        // Counted from the last pump, so that a short pass after a wait (which gathered what
        // the host had) does not ask the host again.
        if (path_.points - lastPumpPoint_ >= pumpEvery) pump();
        // The interrupt lines change only with the UARTs: at their port accesses (which update
        // them there), when they move data and when the modem lines are sampled at a pump.
        if (!fastPaths_ || static_cast<int32_t>(path_.points - nextService_) >= 0) serviceLines();
        planEvent();
    }
    // The next point eventPoint must see: the next pump or the next service, whichever is
    // first; without the shortcuts, every point.
    void planEvent() {
        const uint32_t pumpAt = lastPumpPoint_ + pumpEvery;
        path_.nextEvent = !fastPaths_                                       ? path_.points + 1
                          : static_cast<int32_t>(nextService_ - pumpAt) < 0 ? nextService_
                                                                            : pumpAt;
    }
    void deliverPending();
    void cli() { path_.iflag = false; }
    void sti();
    bool interruptsEnabled() const { return path_.iflag; }
    FarPtr registerRoutine(std::function<void()> routine);
    FarPtr registerRoutine(void (*routine)(void*), void* context);
    void runAt(FarPtr address, Regs& regs);
    bool isRoutine(FarPtr address) const {
        return address.segment == routineSegment && address.offset < routineCount_;
    }
    // A registered routine: a function and its context (for a function object of routines_,
    // a call of it).
    struct Routine {
        void (*call)(void*);
        void* context;
    };
    // Runs a registered routine with its registers; its caller's are current again after.
    // A copy of the routine: it may register others, which may move the table.
    void callRoutine(uint16_t index, Regs& regs) { callRoutine(routineTable_[index], regs); }
    void callRoutine(const Routine routine, Regs& regs) {
        struct Restore {
            Regs*& current;
            Regs* caller;
            ~Restore() { current = caller; }
        } restore{currentRegs_, currentRegs_};
        currentRegs_ = &regs;
        routine.call(routine.context);
    }
    void runVector(uint8_t n, Regs& regs) { runAt(vector(n), regs); }
    void interrupt(uint8_t n, Regs& regs);
    Regs& currentRegs() { return currentRegs_ ? *currentRegs_ : scratchRegs_; }
    void releaseTimeSlice();
    void busyLoop(uint32_t passes);
    // Gathers keys and modem lines, keeps the clock and the speaker, and draws when due;
    // asks the host for what it has first unless it has just been waited on. A pump that does
    // not ask the host may be given the monotonic clock's reading of a moment ago.
    void pump(bool pollHost = true, uint64_t reading = 0);
    void present();
    void finish();
    // The program waits: each line may deliver its next byte at once.
    void grantIntake() {
        for (auto& c : intakeCredit_) c = std::max<uint16_t>(c, 1);
        planService();
    }
    // The machine waits for the program (releaseTimeSlice, busyLoop): until endBurst, each
    // line may deliver a burst, one byte each time the program has read the one before, so
    // that a busy stream is not taken one idle pass per byte.
    void grantBurst() {
        intakeCredit_.fill(intakeBurst_);
        planService();
    }
    // Back to the program's work: a line that delivered nothing keeps its one byte at once,
    // and a burst ends where it is, so what reaches the UART while the program is busy is
    // paced by its progress again.
    void endBurst() {
        for (auto& c : intakeCredit_) c = c == intakeBurst_ ? 1 : 0;
        planService();
    }
    host::VideoView videoView() { return video_.view(); }
    // EXEC's hand-off to the host: the line of the port the program used last goes with the
    // child when the program left that UART's interrupts off (it removed its handler, so the
    // child owns the port); otherwise the machine keeps serving it, and the program's
    // handler keeps receiving, while the child runs.
    host::ChildOutcome runChild(host::ChildProgram& child);

    // ---- BIOS (bios.cpp). ----
    void biosDefault(uint8_t n, Regs& regs);
    void int10(Regs& r);
    void int10Others(Regs& r);  // all but the cursor and character services
    void int11(Regs& r);
    void int14(Regs& r);
    void int16(Regs& r);
    void int17(Regs& r);
    void int1a(Regs& r);
    void int2f(Regs& r);
    void printScreen();
    bool printCgaGraphics(const std::function<bool(uint8_t)>& print);
    bool setVideoMode(uint8_t modeByte);
    void resetBda();
    void updateTicks();
    bool pushKey(uint16_t code);
    bool keyAvailable() const { return bda16(bda::kbdHead) != bda16(bda::kbdTail); }
    uint16_t peekKey() const;
    uint16_t popKey();
    void beep();

    MachineConfig config_;
    host::Host& host_;
    std::unique_ptr<DosServices> dos_;

  private:
    friend class Machine;

    // The UART whose registers hold the port, or -1; offset is the register's.
    int uartAt(uint16_t port, uint8_t& offset) const {
        offset = static_cast<uint8_t>(port & 7);
        return port < 0x400 ? uartOfPort_[port >> 3] : -1;
    }
    // The line's spacing has passed since the UART last took a byte from it.
    bool intakeDue(std::size_t i) const { return path_.points - intakeFrom_[i] >= intakeSpacing_; }
    // A UART's turn at a delivery point moves something: a byte to send, or room for one
    // received that may be taken now. Most points find nothing to send and a byte still
    // waiting to be read (or none that may be taken yet).
    bool wantsService(std::size_t i) const {
        return uarts_[i].transmitPending() ||
               (uarts_[i].mayReceive() && (intakeCredit_[i] > 0 || intakeDue(i)));
    }
    // Moves data between the UARTs and their lines. A UART that took a byte, or had one to
    // send, has its interrupt output looked at again; true when any did.
    bool serviceLines() {
        bool changed = false;
        for (int k = 0; k < activeCount_; ++k) {
            const auto i = static_cast<std::size_t>(activeUarts_[static_cast<std::size_t>(k)]);
            if (wantsService(i)) changed = serviceLine(i) || changed;
        }
        planService();
        return changed;
    }
    // The bookkeeping of a byte UART i has just taken from its line.
    void tookByte(std::size_t i) {
        intakeFrom_[i] = path_.points;
        if (takenSinceWait_ <= streamBytes) ++takenSinceWait_;
        if (intakeCredit_[i] > 0) --intakeCredit_[i];
        arrived_ = true;
        inputSincePresent_ = true;
    }
    // Finds the first delivery point at which some UART wants its turn, from what each holds,
    // its credit and its spacing: called wherever any of them changes.
    void planService();
    // After an access to UART u: its turn may have come sooner (never later than planned,
    // which a later planService corrects).
    void noteService(std::size_t u) {
        if (!wantsService(u)) {
            if (!uarts_[u].mayReceive()) return;
            const uint32_t at = intakeFrom_[u] + intakeSpacing_;
            if (static_cast<int32_t>(at - nextService_) < 0) nextService_ = at;
            if (static_cast<int32_t>(at - path_.nextEvent) < 0) path_.nextEvent = at;
            return;
        }
        nextService_ = path_.nextEvent = path_.points;
    }
    bool serviceLine(std::size_t i);
    // While a child runs: the lines that stay with the machine move what they can, and the
    // program's interrupt handler takes it.
    void serveLinesWhileAway();

    // A request line is the OR of the outputs of the UARTs wired to it; only a change of one
    // of them can change it.
    void updateIrq(std::size_t u) {
        if (uarts_[u].irqAsserted() != (((path_.asserting >> u) & 1) != 0)) irqChanged(u);
    }
    [[gnu::noinline]] void irqChanged(std::size_t u) {
        const auto bit = static_cast<uint8_t>(1u << u);
        const bool asserted = uarts_[u].irqAsserted();
        path_.asserting =
            static_cast<uint8_t>(asserted ? (path_.asserting | bit) : (path_.asserting & ~bit));
        pic_.setLine(uartIrq_[u], (path_.asserting & wiredWith_[u]) != 0);
    }
    void updateIrqLines();
    // Each UART tells its line what it took of the line's held bytes: before the host runs
    // (which may change what a line holds) and when the run ends.
    void commitHeldIntake() {
        for (int k = 0; k < activeCount_; ++k)
            uarts_[static_cast<std::size_t>(activeUarts_[static_cast<std::size_t>(k)])]
                .commitHeld();
    }
    void updateSpeaker();
    void gatherInput();
    void takeHostKey(uint16_t code);
    void watchExitKeys();
    bool exitKeyWaiting() const;
    void requestEnd();
    // At a wait: a program that has not ended within the grace of an end request is stopped
    // (ProcessExit thrown from here, never from a delivery point, which may sit in a
    // destructor).
    void stopIfOverdue();
    void pumpIfDue();
    uint64_t nextTickMicros(uint64_t now) const;

    // Text services on the BIOS's current mode.
    uint16_t textSegment() const;
    int textColumns() const;
    bool textMode() const;
    uint8_t* cell(uint8_t page, int row, int column);
    void setCursor(uint8_t page, uint8_t row, uint8_t column);
    void scroll(bool up, uint8_t lines, uint8_t attr, int top, int left, int bottom, int right);
    // In the graphics modes the character is drawn in the colour.
    void teletype(uint8_t ch, uint8_t colour = 0);
    void writeDot(int x, int y, uint8_t colour);
    // Characters in the graphics modes: drawn from the ROM font into the pixels of a cell.
    struct TextGrid {
        int columns = 0, rows = 0, cellHeight = 0;
    };
    bool graphicsTextGrid(TextGrid& grid) const;
    void drawGraphicsChar(uint8_t ch, uint8_t colour, int row, int column);
    void scrollGraphicsUp(const TextGrid& grid);
    uint8_t readDot(int x, int y);
    void programCrtc(uint16_t port, const std::array<uint8_t, 16>& table);

    std::vector<uint8_t> mem_;
    // The delivery points, the interrupt flag, the request lines' state and the UART whose
    // receive reads Machine answers in line (see PortPath).
    PortPath path_;
    Pic pic_;
    std::array<host::Line*, uartCount> lines_{};
    std::array<Uart, uartCount> uarts_;
    std::array<int8_t, 0x80> uartOfPort_{};  // by port / 8 below 400h: the UART there, or -1
    std::array<int, uartCount> uartIrq_{4, 3, 4, 3, 3};
    std::array<uint8_t, uartCount> uartIrqBit_{};          // 1 << uartIrq_
    std::array<uint8_t, uartCount> wiredWith_{};           // the UARTs on each UART's request line
    std::array<uint8_t, uartCount> sharers_{};             // the same but the UART itself
    std::array<int, uartCount> activeUarts_{};             // indexes of UARTs with a host line
    std::array<int, uartCount> comOfUart_{0, 1, 2, 3, 5};  // the host line number behind each
    int lastEnabledUart_ = -1;  // the UART whose interrupts the program last turned on
    int awayUart_ = -1;         // the UART whose line a running child has
    int activeCount_ = 0;
    // Received bytes are paced by the program's own progress: a UART takes the next byte from
    // its line only after some delivery points since the last one, or once the program has
    // gone idle. A busy program thus reads each byte before the next arrives, however fast
    // the host's side delivers, and an idle one is never kept waiting.
    // The pace is the configuration's (MachineConfig::intake), never less than one.
    uint16_t intakeSpacing_;
    uint16_t intakeBurst_;
    // The delivery point at which each UART last took a byte; kept within the spacing of the
    // count at every pump, so that the difference never wraps.
    std::array<uint32_t, uartCount> intakeFrom_{};
    uint32_t nextService_ = 0;  // the first point at which serviceLines has anything to do
    std::array<uint16_t, uartCount> intakeCredit_{};  // bytes of the burst still to come
    bool arrived_ = false;
    // Since the machine last waited: bytes taken from the lines (counted up to one past
    // streamBytes), and whether a key came or a byte was sent.
    static constexpr uint16_t trickleBytes = 64;
    // After steadyWaits waits in a row that brought bytes and nothing else, the stream is
    // steady: then a wait that brought up to streamBytes (a 921600-baud line brings about
    // 1840 in a frame's 20 ms) lets the host gather for as long as it offers.
    static constexpr uint16_t streamBytes = 2048;
    static constexpr uint8_t steadyWaits = 3;
    uint16_t takenSinceWait_ = 0;
    bool activitySinceWait_ = false;
    uint8_t passiveWaits_ = 0;  // waits in a row that brought bytes, with no key and nothing sent
    Video video_;
    SpeakerTimer timer_;
    const bool fastPaths_;  // MachineConfig::fastPaths

    // A deque, so that a routine running may register others without moving itself.
    std::deque<std::function<void()>> routines_;
    // Every routine by index, found at once.
    std::vector<Routine> routineTable_;
    std::size_t routineCount_ = 0;  // routineTable_.size()
    // The vector of the last hardware interrupt delivered to a registered routine, and that
    // routine: the next delivery through the same vector value calls it straight. At first a
    // null vector, which leads to nothing (runAt returns at once for code the machine lacks).
    struct LastHandler {
        uint32_t word = 0;
        Routine routine{[](void*) {}, nullptr};
    };
    LastHandler lastHandler_;
    // The registers of the routine running now; each routine's caller's are restored when it
    // returns.
    Regs* currentRegs_ = nullptr;
    Regs scratchRegs_;

    uint64_t now_ = 0;  // host monotonic time as last read
    // When a pump last brought the tick count up to date (from the time of day, which costs a
    // reading of its own): a busy program is pumped many times a millisecond, and a tick is
    // 55 ms long.
    uint64_t ticksReadAt_ = 0;
    uint64_t lastPumpAt_ = 0;
    uint32_t lastPumpPoint_ = 0;
    uint32_t lastClockPoint_ = 0;  // where pumpIfDue last read the clock
    uint64_t lastHostPollAt_ = 0;  // when the host last gathered input (pump or wait)
    uint64_t lastPresentAt_ = 0;
    bool inputSincePresent_ = false;  // a byte or a key arrived since the last frame
    bool newKeys_ = false;
    // INT 1Bh (Ctrl-Break) and INT 23h (the end) waiting to be raised, side by side so that
    // a delivery looks at both at once.
    struct Raises {
        bool breakKey = false;
        bool end = false;
        bool any() const {
            uint16_t both = 0;
            std::memcpy(&both, this, sizeof both);
            return both != 0;
        }
    };
    static_assert(sizeof(Raises) == 2);
    Raises raises_;
    bool endSeen_ = false;
    // The end was asked for (INT 23h raised or pending): the program has until endDeadline_.
    uint64_t endDeadline_ = 0;
    // The keyboard as the program last left it: the buffer's head, and when it last moved
    // (or the buffer was empty).
    uint16_t watchedHead_ = 0;
    uint64_t keysReadAt_ = 0;
    // Keys taken from the host while the buffer is full and the program does not read it, so
    // that an exit key typed behind them is seen; they go into the buffer first when it has
    // room again. Never more than heldKeyLimit: beyond, keys stay with the host.
    static constexpr std::size_t heldKeyLimit = 64;
    std::deque<uint16_t> heldKeys_;
    bool raising_ = false;  // INT 1Bh or 23h raised by the machine is running
    uint32_t speakerHz_ = 0;
    bool beepOn_ = false;
    uint64_t beepUntil_ = 0;
};

}  // namespace orvex::pc
