/*
 * Exercises a serial line end to end without hardware, then checks apart from any device the
 * termios setup, the decoding of parity marks and the queue of received bytes. A fixture opens a
 * pseudo-terminal pair: the line under test opens the slave by path, while the test plays the far
 * end on the master and reads the device's settings through its own slave descriptor. Lock files
 * go to a temporary folder, so what the line creates, refuses and removes can be seen there. In
 * tests that pass data, pumpUntil() keeps the line served while its predicate collects bytes until
 * the expected amount has come.
 */
#include "host/line_serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "line_test_support.h"
#include "support/temp_drive.h"

namespace orvex::host {
namespace {

using testing::carrierUp;
using testing::drain;
using testing::drainHeld;
using testing::pumpUntil;
using testing::send;

// A file that cannot be opened gives an empty string, so a missing lock file shows up as a text
// mismatch, or as an exception where the caller passes the result to std::stoi().
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A pseudo-terminal's slave stands in for the device; its master is the far end.
class SerialLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        // The predicates given to pumpUntil() read the master on the test's own thread; a blocking
        // read with nothing to fetch would stop the line from being served.
        fcntl(master_, F_SETFL, O_NONBLOCK);
        // ttyname() returns a static buffer that a later call may overwrite, so the path is copied
        // here; one test below calls it again for a second pair.
        device_ = ttyname(slave_);
        lockDir_ = lockFolder_.path().string();
        // Works out the lock's name as the line is expected to: "/dev/" (5 characters) is cut and
        // slashes become underscores, so /dev/pts/7 gives LCK..pts_7.
        std::string name = device_.substr(5);
        for (char& c : name)
            if (c == '/') c = '_';
        lockPath_ = lockDir_ + "/LCK.." + name;
    }
    void TearDown() override {
        ::close(master_);
        ::close(slave_);
    }
    LineSpec lineSpec(bool lockFile = true) const {
        LineSpec s;
        s.kind = LineSpec::Kind::serial;
        s.device = device_;
        s.lockFile = lockFile;
        s.lockDirectory = lockDir_;
        return s;
    }
    // `com` counts from zero, so 0 is reported as COM1. A line object is expected even when
    // opening fails, with the same text in `error` and failure(); both are empty on success.
    std::unique_ptr<OpenedLine> open(int com, bool lockFile = true) {
        std::string error;
        auto line = openLine(lineSpec(lockFile), com, error);
        EXPECT_EQ(error, line->failure());
        return line;
    }

    // Stays -1 if openpty() fails. TearDown() still runs after a fatal failure in SetUp(), and
    // close(-1) then merely returns an error.
    int master_ = -1;
    int slave_ = -1;
    std::string device_;
    test::TempDrive lockFolder_{"lock"};
    std::string lockDir_;
    std::string lockPath_;
};

TEST_F(SerialLineTest, CarriesEveryByteBothWays) {
    auto line = open(0);
    ASSERT_EQ(line->failure(), "");
    EXPECT_EQ(line->describe(), "COM1: " + device_);
    // A device that cannot report its modem lines reads as a cable with them tied up.
    EXPECT_TRUE(carrierUp(line->modemLines()));

    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    // FF comes doubled out of the kernel (PARMRK) and must be undone.
    ASSERT_EQ(::write(master_, all.data(), all.size()), 256);
    std::string received;
    ASSERT_TRUE(pumpUntil({line.get()}, [&] {
        // Taken one at a time through receive(), so that the error flags of each byte can be
        // checked as well as its value.
        while (auto b = line->receive()) {
            EXPECT_FALSE(b->parityError || b->framingError || b->overrun);
            received.push_back(static_cast<char>(b->value));
        }
        return received.size() >= all.size();
    }));
    EXPECT_EQ(received, all);

    send(*line, all);
    // Nothing is echoed here: these are the bytes the line itself sent, as they arrive at the far
    // end.
    std::string echoed;
    ASSERT_TRUE(pumpUntil({line.get()}, [&] {
        char chunk[512];
        ssize_t n = ::read(master_, chunk, sizeof chunk);
        // A result of -1 usually means that nothing has arrived yet on the non-blocking master;
        // the next pass tries again.
        if (n > 0) echoed.append(chunk, static_cast<std::size_t>(n));
        return echoed.size() >= all.size();
    }));
    EXPECT_EQ(echoed, all);
}

TEST(SetLineTermios, SetsSpeedWordLengthParityAndStopBits) {
    struct Case {
        LineSettings settings;
        speed_t speed;
        tcflag_t set;
        tcflag_t clear;
    };
    // `set` holds the bits that must be on afterwards and `clear` those that must be off. Mark and
    // space parity both need CMSPAR and differ in PARODD alone. For the nearest rate, 19000 is 200
    // away from 19200, and 900000 is 21600 away from 921600.
    const Case cases[] = {
        {{9600, 8, 'N', 1}, B9600, CS8, PARENB | CSTOPB},
        {{1200, 7, 'E', 1}, B1200, CS7 | PARENB, PARODD | CMSPAR | CSTOPB},
        {{2400, 7, 'O', 2}, B2400, CS7 | PARENB | PARODD | CSTOPB, CMSPAR},
        {{115200, 7, 'M', 1}, B115200, CS7 | PARENB | PARODD | CMSPAR, CSTOPB},
        {{38400, 7, 'S', 1}, B38400, CS7 | PARENB | CMSPAR, PARODD},
        {{300, 5, 'N', 2}, B300, CS5 | CSTOPB, PARENB},
        // A rate no termios knows goes to the nearest one.
        {{19000, 8, 'N', 1}, B19200, CS8, PARENB},
        {{900000, 8, 'N', 1}, B921600, CS8, PARENB},
    };
    for (const Case& c : cases) {
        // Start from the opposite of what is wanted, so every bit has to be set or cleared.
        termios t{};
        // No case wants CS6, so the old word length has to be cleared first: on Linux, CS7 merely
        // ORed over CS6 would read as CS8.
        t.c_cflag = CLOCAL | CREAD | c.clear | CS6;
        cfsetospeed(&t, B50);
        setLineTermios(t, c.settings);
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.settings.baud;
        EXPECT_EQ(cfgetispeed(&t), c.speed) << c.settings.baud;
        // The length is compared as a whole field, because the bit test on the next line cannot
        // tell CS8 from a wanted CS7, and CS5 is zero, which that test would always accept.
        EXPECT_EQ(t.c_cflag & CSIZE, c.set & CSIZE) << c.settings.baud;
        EXPECT_EQ(t.c_cflag & c.set, c.set) << c.settings.baud;
        EXPECT_EQ(t.c_cflag & c.clear, 0u) << c.settings.baud;
        // These two were on at the start and must survive: without CREAD nothing is received, and
        // without CLOCAL the modem lines would matter to the tty.
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
    }
}

TEST_F(SerialLineTest, HeldBytesCarryEveryByteValueInOrder) {
    auto line = open(0);
    ASSERT_EQ(line->failure(), "");
    std::string all;
    for (int round = 0; round < 4; ++round)
        for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    // The far end is non-blocking, so a short write is possible; stopping here is clearer than
    // waiting in vain for the rest of the 1024 bytes.
    ASSERT_EQ(::write(master_, all.data(), all.size()), static_cast<ssize_t>(all.size()));
    std::string received;
    ASSERT_TRUE(pumpUntil({line.get()}, [&] {
        // None of these bytes carries an error, FF included, so this must be true on every pass,
        // before anything is taken.
        EXPECT_TRUE(line->receivesOnlyHeld());
        drainHeld(*line, received, 100);
        return received.size() >= all.size();
    }));
    EXPECT_EQ(received, all);
}

TEST_F(SerialLineTest, ConfigureReachesTheDeviceAndSpeedZeroKeepsIt) {
    auto line = open(0);
    line->configure(LineSettings{2400, 8, 'N', 1});
    termios t{};
    // Settings belong to the tty and not to a descriptor, so what the line set through its own
    // descriptor can be read through the fixture's.
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B2400);
    // Speed 0: the port was never programmed, so the line keeps what it has.
    line->configure(LineSettings{0, 7, 'E', 1});
    // Passing the zero on would be worse than a wrong rate: in termios, B0 asks for a hang-up.
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B2400);
}

TEST_F(SerialLineTest, LockFileRefusesASecondUserAndGoesWithTheLine) {
    auto first = open(0);
    ASSERT_EQ(first->failure(), "");
    char expected[16];
    // The process number is right-aligned in ten columns and ended by a newline: 1234 becomes six
    // spaces, the digits and "\n". That is 11 characters and a NUL, within the 16 here.
    std::snprintf(expected, sizeof expected, "%10d\n", static_cast<int>(getpid()));
    EXPECT_EQ(fileText(lockPath_), expected);

    // Both lines live in one process, so a lock that names our own process must count as in use
    // and not as left over.
    auto second = open(1);
    EXPECT_EQ(second->failure(),
              "COM2: " + device_ + " is in use by process " + std::to_string(getpid()));
    EXPECT_EQ(second->describe(), second->failure());
    EXPECT_EQ(second->modemLines(), ModemLines{});

    // `second` still exists at this point; having been refused, it must hold nothing that keeps
    // the file or the device from being released.
    first.reset();
    EXPECT_FALSE(std::filesystem::exists(lockPath_));
    // The temporary line lives to the end of this statement, which is long enough to show that the
    // device can be opened again.
    EXPECT_EQ(open(1)->failure(), "");
}

// The lock is the device's: links of one name in two folders reach two devices that are both
// free, and a second link to a device in use meets its lock.
TEST_F(SerialLineTest, LockFileBelongsToTheDeviceNotTheNameOfItsLink) {
    int otherMaster = -1, otherSlave = -1;
    ASSERT_EQ(openpty(&otherMaster, &otherSlave, nullptr, nullptr, nullptr), 0);
    test::TempDrive links{"links"};
    std::filesystem::create_directories(links.path() / "a");
    std::filesystem::create_directories(links.path() / "b");
    const auto first = links.path() / "a" / "ttyMODEM";
    const auto sameName = links.path() / "b" / "ttyMODEM";
    const auto sameDevice = links.path() / "b" / "ttyOTHER";
    std::filesystem::create_symlink(device_, first);
    std::filesystem::create_symlink(ttyname(otherSlave), sameName);
    std::filesystem::create_symlink(device_, sameDevice);
    // Only the device differs from the fixture's spec, so all these lines share one lock folder.
    // `error` is dropped because failure() is what gets checked.
    auto openAt = [&](const std::filesystem::path& device, int com) {
        LineSpec s = lineSpec();
        s.device = device.string();
        std::string error;
        return openLine(s, com, error);
    };

    auto a = openAt(first, 0);
    ASSERT_EQ(a->failure(), "");
    EXPECT_TRUE(std::filesystem::exists(lockPath_)) << "the lock is named after the device";
    // A lock named after the link would be the same "ttyMODEM" for both folders and would refuse
    // this free device.
    auto b = openAt(sameName, 1);
    EXPECT_EQ(b->failure(), "");
    // `a` still holds the device. The message gives the path that was asked for, not the one the
    // link leads to.
    EXPECT_EQ(openAt(sameDevice, 2)->failure(),
              "COM3: " + sameDevice.string() + " is in use by process " + std::to_string(getpid()));
    // Given up while its pair is still whole, before the far end is closed.
    b.reset();
    ::close(otherMaster);
    ::close(otherSlave);
}

TEST_F(SerialLineTest, StaleLockFileIsReplaced) {
    pid_t dead = fork();
    // _exit() skips the exit handlers and the flushing of stdio buffers that the child inherited
    // from the test program.
    if (dead == 0) _exit(0);
    // Reaping matters: as a zombie the process would still exist, and its lock would not look
    // stale.
    waitpid(dead, nullptr, 0);
    {
        std::ofstream lock(lockPath_);
        // Padded to ten columns like a real lock. The inner block closes the stream, so the text
        // is on disk before the line looks for it.
        lock << std::string(10 - std::to_string(dead).size(), ' ') << dead << "\n";
    }
    auto line = open(0);
    EXPECT_EQ(line->failure(), "");
    // std::stoi() skips the leading blanks and stops at the newline.
    EXPECT_EQ(std::stoi(fileText(lockPath_)), getpid());
}

TEST_F(SerialLineTest, ExclusiveFlockRefusesEvenWithoutLockFiles) {
    auto first = open(0, false);
    ASSERT_EQ(first->failure(), "");
    EXPECT_FALSE(std::filesystem::exists(lockPath_));
    // An flock() belongs to the open file description, so a second open() is refused even within
    // one process. It does not tell who holds it, hence no process number in the message.
    EXPECT_EQ(open(2, false)->failure(), "COM3: " + device_ + " is in use by another program");
}

// A device lent to a child program: while lent it is free (no lock file, no flock, the
// settings it was found with), and it comes back locked with the line's own settings; when
// it cannot come back, the line says which device and why, and stays down.
TEST_F(SerialLineTest, ADeviceLentToAChildComesBackOrSaysWhyNot) {
    struct Case {
        const char* name;
        // Done while the child has the device: what keeps the line from taking it back.
        std::function<void(const std::string& link)> meanwhile;
        std::string failure;  // after the child, with the link's path for the device
    };
    // The parent is a process that is surely running and is not this one, so a lock in its name is
    // neither stale nor our own.
    const std::string live = std::to_string(getppid());
    const Case cases[] = {
        {"taken back", [](const std::string&) {}, ""},
        {"another program locked it",
         [&](const std::string&) {
             std::ofstream(lockPath_) << std::string(10 - live.size(), ' ') << live << "\n";
         },
         "COM1: @ is in use by process " + live + " (not taken back after the child program)"},
        {"the device has gone", [](const std::string& link) { std::filesystem::remove(link); },
         "COM1: @: No such file or directory (not taken back after the child program)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDrive links{"links"};
        const std::string link = (links.path() / "ttyLENT").string();
        std::filesystem::create_symlink(device_, link);
        LineSpec lending = lineSpec();
        lending.device = link;
        std::string error;
        auto line = openLine(lending, 0, error);
        ASSERT_EQ(line->failure(), "");
        // Read before configure() sets 2400, so it records the speed that the device must show
        // again while it is lent.
        termios found{};
        ASSERT_EQ(tcgetattr(slave_, &found), 0);
        line->configure(LineSettings{2400, 8, 'N', 1});

        ASSERT_EQ(line->lendablePath(), link);
        ASSERT_TRUE(line->lendToChild());
        EXPECT_FALSE(std::filesystem::exists(lockPath_));
        termios lent{};
        ASSERT_EQ(tcgetattr(slave_, &lent), 0);
        EXPECT_EQ(cfgetospeed(&lent), cfgetospeed(&found)) << "as it was found";
        {
            // The child opens, locks and uses the device itself.
            Fd child(::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
            ASSERT_TRUE(child.valid());
            // With LOCK_NB, a lock still held by the line fails the check at once instead of
            // hanging the test. The child's own lock goes when `child` closes at the end of this
            // block, before the line tries to take the device back.
            EXPECT_EQ(flock(child.get(), LOCK_EX | LOCK_NB), 0);
            ASSERT_EQ(::write(child.get(), "child", 5), 5);
        }
        std::string far;
        // Read directly, for up to about half a second (50 waits of 10 ms), since the line has no
        // part in this transfer.
        for (int i = 0; i < 50 && far.size() < 5; ++i) {
            char buffer[64];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) far.append(buffer, static_cast<std::size_t>(n));
            if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(far, "child");
        c.meanwhile(link);

        const bool back = line->takeBackFromChild();
        std::string failure = c.failure;
        // The link lies in a folder made anew for each case, so the table writes "@" for its path.
        // An empty text has no "@" and stays empty, which stands for success.
        if (auto at = failure.find('@'); at != std::string::npos) failure.replace(at, 1, link);
        EXPECT_EQ(back, failure.empty());
        EXPECT_EQ(line->failure(), failure);
        if (back) {
            EXPECT_EQ(std::stoi(fileText(lockPath_)), getpid()) << "locked again";
            termios again{};
            ASSERT_EQ(tcgetattr(slave_, &again), 0);
            EXPECT_EQ(cfgetospeed(&again), B2400) << "with the line's own settings";
            send(*line, "back");
            std::string seen;
            EXPECT_TRUE(pumpUntil({line.get()}, [&] {
                char buffer[64];
                const ssize_t n = ::read(master_, buffer, sizeof buffer);
                if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
                // An exact match works because "child" was already read from the master above.
                return seen == "back";
            }));
        } else {
            EXPECT_EQ(line->modemLines(), ModemLines{});
            EXPECT_TRUE(line->transmit('x')) << "a line that is down swallows what is sent";
        }
        // The lock planted in the parent's name belongs to no line and would refuse the next case.
        // Where the file is already gone, remove() just returns false.
        std::filesystem::remove(lockPath_);
    }
}

TEST(SerialLineOpen, ExplainsWhyADeviceCannotBeUsed) {
    const std::pair<const char*, const char*> cases[] = {
        {"/dev/nonexistent-orvex", "COM2: /dev/nonexistent-orvex: No such file or directory"},
        {"/dev/null", "COM2: /dev/null: not a serial device (Inappropriate ioctl for device)"},
    };
    for (const auto& [device, message] : cases) {
        LineSpec lineSpec;
        lineSpec.kind = LineSpec::Kind::serial;
        lineSpec.device = device;
        // With lock files off, the failure has to come from the device itself: one path cannot be
        // opened, the other opens but is no terminal.
        lineSpec.lockFile = false;
        std::string error;
        auto line = openLine(lineSpec, 1, error);
        EXPECT_EQ(error, message);
        EXPECT_EQ(line->failure(), message);
        EXPECT_EQ(line->describe(), message);
        EXPECT_EQ(line->modemLines(), ModemLines{});
        // Reported as taken although the line is down, so a sender does not wait for room that
        // will never come.
        EXPECT_TRUE(line->transmit('a'));
    }
}

TEST(ParityMarkDecoder, UndoesTheKernelsMarks) {
    struct Case {
        std::vector<uint8_t> raw;
        bool parityOn;
        std::vector<ReceivedByte> expected;
    };
    auto plain = [](uint8_t v) { return ReceivedByte{v}; };
    auto parity = [](uint8_t v) { return ReceivedByte{v, true, false, false}; };
    auto framing = [](uint8_t v) { return ReceivedByte{v, false, true, false}; };
    // FF starts a mark. FF FF is one plain FF; FF 00 x is x with an error, parity when parity is
    // on and framing otherwise, except that a NUL is a break either way. In FF 00 FF FF FF the
    // third byte is already the marked one, so the last two form a plain FF. FF before any other
    // byte leaves both as they are.
    const Case cases[] = {
        {{'a', 'b'}, false, {plain('a'), plain('b')}},
        {{0xFF, 0xFF}, false, {plain(0xFF)}},
        {{0xFF, 0x00, 'x', 'y'}, true, {parity('x'), plain('y')}},
        {{0xFF, 0x00, 'x'}, false, {framing('x')}},
        // A break: a NUL with a framing error.
        {{0xFF, 0x00, 0x00}, true, {framing(0)}},
        {{0xFF, 0x00, 0xFF, 0xFF, 0xFF}, true, {parity(0xFF), plain(0xFF)}},
        {{0xFF, 'q'}, false, {plain(0xFF), plain('q')}},
    };
    for (const Case& c : cases) {
        ParityMarkDecoder decoder;
        std::deque<ReceivedByte> out;
        // Fed one byte at a time, so the decoder must remember a half-read mark between calls, as
        // it would when a mark is split over two reads.
        for (uint8_t b : c.raw) decoder.feed(b, c.parityOn, out);
        ASSERT_EQ(out.size(), c.expected.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].value, c.expected[i].value);
            EXPECT_EQ(out[i].parityError, c.expected[i].parityError);
            EXPECT_EQ(out[i].framingError, c.expected[i].framingError);
        }
    }
}

// The plain bytes before a byte with an error go over as a run; that byte comes through take()
// with its error, whatever was pushed and taken before.
TEST(ReceivedQueue, HandsOverThePlainBytesBeforeEachErrorAsARun) {
    auto plain = [](uint8_t v) { return ReceivedByte{v}; };
    auto parity = [](uint8_t v) { return ReceivedByte{v, true, false, false}; };
    auto framing = [](uint8_t v) { return ReceivedByte{v, false, true, false}; };
    auto overrun = [](uint8_t v) { return ReceivedByte{v, false, false, true}; };
    struct Case {
        const char* name;
        std::vector<ReceivedByte> first;  // pushed, then `taken` of them taken
        // A lower limit, since runs go two bytes at a time: in "plain", 1 is asked for but 'a' and
        // 'b' are both gone before 'd' is pushed.
        std::size_t taken;
        std::vector<ReceivedByte> second;  // pushed after that
    };
    // In "errors side by side", 'a' goes as a run and the framing error alone, then 'z' is pushed;
    // the parity error comes next by itself, and "yz" as one run. The last two cases empty the
    // queue before it is filled again.
    const Case cases[] = {
        {"plain", {plain('a'), plain('b'), plain('c')}, 1, {plain('d')}},
        {"an error first", {parity('a'), plain('b'), plain('c')}, 0, {}},
        {"errors side by side", {plain('a'), framing(0), parity('x'), plain('y')}, 2, {plain('z')}},
        {"an error last", {plain('a'), plain('b'), overrun('c')}, 3, {framing('d'), plain('e')}},
        {"errors after a refill",
         {plain('a'), parity('b')},
         2,
         {plain('c'), parity('d'), plain('e')}},
    };
    auto same = [](const ReceivedByte& a, const ReceivedByte& b) {
        return a.value == b.value && a.parityError == b.parityError &&
               a.framingError == b.framingError && a.overrun == b.overrun;
    };
    for (const Case& c : cases) {
        // The whole stream in push order, against which both the queue's state and the final
        // result are compared.
        std::vector<ReceivedByte> all = c.first;
        all.insert(all.end(), c.second.begin(), c.second.end());
        ReceivedQueue queue;
        std::vector<ReceivedByte> taken;
        // Runs taken two bytes at a time, a byte with an error alone.
        auto takeOne = [&] {
            // What is still queued is the part of `all` that starts at taken.size() and is
            // queue.size() long; bytes of `second` not yet pushed lie beyond it and must not
            // count.
            const bool plainLeft =
                std::all_of(all.begin() + static_cast<std::ptrdiff_t>(taken.size()),
                            all.begin() + static_cast<std::ptrdiff_t>(taken.size() + queue.size()),
                            [&](const ReceivedByte& b) { return same(b, plain(b.value)); });
            EXPECT_EQ(queue.allPlain(), plainLeft) << c.name << ", byte " << taken.size();
            const std::span<const uint8_t> run = queue.plainRun();
            // The queue is not empty when takeOne() is called, so an empty run means that the next
            // byte has an error.
            if (run.empty()) {
                taken.push_back(queue.take());
                return;
            }
            // Stopping at two leaves longer runs partly taken, so that drop() is tried in the
            // middle of a run as well.
            const std::size_t n = std::min<std::size_t>(run.size(), 2);
            // Copied before drop(), because the span only refers to the queue's bytes. They are
            // recorded as plain, so a byte with an error that slipped into a run would differ from
            // `all` in the final comparison.
            for (std::size_t i = 0; i < n; ++i) taken.push_back(plain(run[i]));
            queue.drop(n);
        };
        for (const ReceivedByte& b : c.first) queue.push_back(b);
        while (taken.size() < c.taken) takeOne();
        for (const ReceivedByte& b : c.second) queue.push_back(b);
        while (!queue.empty()) takeOne();
        // Must hold before the loop, which indexes both vectors by the length of `all`.
        ASSERT_EQ(taken.size(), all.size()) << c.name;
        for (std::size_t i = 0; i < all.size(); ++i)
            EXPECT_TRUE(same(taken[i], all[i])) << c.name << ", byte " << i;
    }
}

}  // namespace
}  // namespace orvex::host
