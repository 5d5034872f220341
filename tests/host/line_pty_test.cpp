#include "host/line_pty.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "line_test_support.h"

namespace orvex::host {
namespace {

using testing::allOff;
using testing::carrierUp;
using testing::drain;
using testing::drainHeld;
using testing::pollOnce;
using testing::pumpUntil;
using testing::send;
using namespace std::chrono_literals;

// The command runs once the terminal raises DTR (the start itself happens in tick()).
std::unique_ptr<PtyLine> runCommand(const std::string& command) {
    auto line = std::make_unique<PtyLine>(command, 0);
    line->setDtr(true);
    line->tick();
    EXPECT_EQ(line->failure(), "");
    return line;
}

// True once the process no longer exists at all, not even as a zombie.
bool gone(pid_t pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}

// Received text until the line is down and its child reaped.
std::string runToEnd(PtyLine& line) {
    std::string text;
    bool ended = pumpUntil({&line}, [&] {
        drain(line, text);
        return !line.failure().empty() && line.childPid() == 0;
    });
    EXPECT_TRUE(ended) << "received so far: " << text;
    return text;
}

TEST(PtyLine, DeliversWhatTheCommandWroteThenDropsTheModemLinesAndReapsIt) {
    auto line = runCommand("printf hello");
    pid_t pid = line->childPid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(carrierUp(line->modemLines()));
    EXPECT_EQ(line->describe(), "COM1: printf hello on a pseudo-terminal");

    std::string text;
    ASSERT_TRUE(pumpUntil({line.get()}, [&] {
        drain(*line, text);
        return !line->failure().empty();
    }));
    // The host shows each new failure text: the first one must already be the whole story.
    EXPECT_EQ(line->failure(), "COM1: printf hello has ended (exit status 0)");
    EXPECT_EQ(text + runToEnd(*line), "hello");
    EXPECT_TRUE(allOff(line->modemLines()));
    EXPECT_EQ(line->failure(), "COM1: printf hello has ended (exit status 0)");
    EXPECT_TRUE(gone(pid));
    // What is sent to a finished line goes nowhere.
    EXPECT_TRUE(line->transmit('x'));
}

TEST(PtyLine, EchoesEveryByteValueThroughARawTty) {
    auto line = runCommand("stty raw -echo; printf ready; exec cat");
    std::string text;
    ASSERT_TRUE(pumpUntil({line.get()}, [&] {
        drain(*line, text);
        return text == "ready";
    }));
    // XOFF among the bytes: stty raw cleared IXON, so it must not hold anything back.
    pollOnce({line.get()});
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    send(*line, all);
    text.clear();
    ASSERT_TRUE(pumpUntil({line.get()}, [&] {
        drain(*line, text);
        return text.size() >= all.size();
    }));
    EXPECT_EQ(text, all);
}

TEST(PtyLine, GivesTheChildAVt102TermAndA24By80WindowThatCanWiden) {
    auto line = runCommand(
        "printf '%s %s %s|' \"$TERM\" \"$COLUMNS\" \"$LINES\"; stty size; stty raw -echo; "
        "printf ready; head -c1 >/dev/null; stty speed; stty size");
    std::string text;
    ASSERT_TRUE(pumpUntil({line.get()}, [&] {
        drain(*line, text);
        return text.ends_with("ready");
    }));
    line->configure(LineSettings{.baud = 9600});
    line->setWindowSize(24, 132);
    send(*line, "x");
    text += runToEnd(*line);
    EXPECT_EQ(text, "vt102 80 24|24 80\r\nready9600\n24 132\n");
}

// The terminal type is asked for at every start, so a command started again after a hang-up
// learns of a setting changed meanwhile; the user's own TERM never reaches it.
TEST(PtyLine, TheCommandGetsTheTerminalTypeChosenAsItStarts) {
    setenv("TERM", "xterm-256color", 1);
    std::string chosen = "orvex-nam";
    auto line = std::make_unique<PtyLine>("printf '%s|' \"$TERM\"; exec sleep 100", 0);
    line->setTerminalType([&] { return chosen; });
    std::string text;
    for (const char* expected : {"orvex-nam|", "orvex|"}) {
        line->setDtr(true);
        line->tick();
        ASSERT_TRUE(pumpUntil({line.get()}, [&] {
            drain(*line, text);
            return text.ends_with("|");
        }));
        EXPECT_EQ(text, expected);
        text.clear();
        line->setDtr(false);
        chosen = "orvex";
    }
    unsetenv("TERM");
}

// The terminal shows code page 437: the user's UTF-8 locale must not reach the command.
TEST(PtyLine, TheCommandRunsInTheCLocaleUnlessOrvexLocaleSaysOtherwise) {
    struct Case {
        const char* orvexLocale;  // nullptr: unset
        const char* expected;
    };
    const Case cases[] = {{nullptr, "C||"}, {"", "C||"}, {"C.UTF-8", "C.UTF-8||"}};
    setenv("LANG", "C.UTF-8", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("LC_CTYPE", "C.UTF-8", 1);
    for (const Case& c : cases) {
        if (c.orvexLocale)
            setenv("ORVEX_LOCALE", c.orvexLocale, 1);
        else
            unsetenv("ORVEX_LOCALE");
        auto line = runCommand("printf '%s|%s|%s' \"$LANG\" \"$LC_ALL\" \"$LC_CTYPE\"");
        EXPECT_EQ(runToEnd(*line), c.expected) << (c.orvexLocale ? c.orvexLocale : "unset");
    }
    for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE", "ORVEX_LOCALE"}) unsetenv(name);
}

TEST(PtyLine, XoffHoldsDeliveryUntilXonAndLosesNothing) {
    constexpr int count = 60000;  // about 350 KB
    auto line = runCommand("stty -echo; seq 1 " + std::to_string(count));
    std::string expected;
    for (int i = 1; i <= count; ++i) expected += std::to_string(i) + "\r\n";

    std::string text;
    // Unread, the line keeps only one small read and one bulk read: the rest waits in the
    // kernel.
    for (int i = 0; i < 20; ++i) pollOnce({line.get()});
    drain(*line, text);
    EXPECT_GT(text.size(), 0u);
    EXPECT_LE(text.size(), lineInputBound + lineBulkRead);

    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(pumpUntil({line.get()}, [&] {
            drain(*line, text);
            return text.size() > (static_cast<std::size_t>(round) + 1) * 50000;
        }));
        line->transmit(0x13);
        // Held at once, though bytes already read are waiting here.
        EXPECT_FALSE(line->receive().has_value());
        for (int i = 0; i < 20; ++i) pollOnce({line.get()}, nullptr, 5);
        EXPECT_FALSE(line->receive().has_value());
        EXPECT_TRUE(carrierUp(line->modemLines()));
        line->transmit(0x11);
    }
    text += runToEnd(*line);
    EXPECT_EQ(text.size(), expected.size());
    auto diff = std::mismatch(text.begin(), text.end(), expected.begin(), expected.end());
    EXPECT_TRUE(diff.first == text.end() && diff.second == expected.end())
        << "first difference at byte " << (diff.first - text.begin()) << ": got \""
        << std::string(diff.first, std::min(diff.first + 20, text.end())) << "\", wanted \""
        << std::string(diff.second, std::min(diff.second + 20, expected.end())) << "\"";
}

// Taken in runs, the stream is the one receive() gives, and XOFF holds the runs back at once.
TEST(PtyLine, HeldBytesCarryTheStreamInOrderAndNoneWhileXoffHolds) {
    constexpr int count = 30000;
    auto line = runCommand("stty -echo; seq 1 " + std::to_string(count));
    EXPECT_TRUE(line->receivesOnlyHeld());
    std::string expected;
    for (int i = 1; i <= count; ++i) expected += std::to_string(i) + "\r\n";
    std::string text;
    ASSERT_TRUE(pumpUntil({line.get()}, [&] {
        drainHeld(*line, text, 1000);
        return text.size() > 50000;
    }));
    line->transmit(0x13);
    for (int i = 0; i < 10; ++i) pollOnce({line.get()}, nullptr, 5);
    EXPECT_TRUE(line->heldBytes().empty());
    EXPECT_FALSE(line->receive().has_value());
    line->transmit(0x11);
    EXPECT_TRUE(pumpUntil({line.get()}, [&] {
        drainHeld(*line, text);
        return !line->failure().empty() && line->childPid() == 0;
    }));
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected);
}

// A child that keeps the kernel's side full is read in big pieces, ahead of the machine, only
// while its tty honours XON/XOFF (the line can then hold at once whatever it holds); a raw
// tty's XOFF is the child's to act on, so the line never holds more than a small read's worth.
TEST(PtyLine, AChildThatKeepsTheLineFullIsReadInBulkOnlyWhileItsTtyHonoursXonXoff) {
    struct Case {
        const char* stty;
        bool bulk;
        const char* lines;  // how the child's lines arrive
    };
    const Case cases[] = {{"stty -echo", true, "y\r\ny\r\n"}, {"stty raw -echo", false, "y\ny\n"}};
    for (const Case& c : cases) {
        auto line = runCommand(std::string(c.stty) + "; exec yes");
        std::size_t most = 0;
        std::string text;
        for (int pass = 0; pass < 50; ++pass) {
            // The kernel's side is given a moment to fill up again after each read.
            std::this_thread::sleep_for(2ms);
            pollOnce({line.get()}, nullptr, 10);
            most = std::max(most, line->heldBytes().size());
            drainHeld(*line, text, lineBulkRead);
        }
        if (c.bulk) {
            EXPECT_GT(most, lineInputBound) << c.stty;
            EXPECT_LE(most, lineReadAhead) << c.stty;
        } else {
            EXPECT_LE(most, lineInputBound) << c.stty;
        }
        EXPECT_TRUE(text.starts_with(c.lines)) << c.stty << ": " << text.substr(0, 20);
    }
}

TEST(PtyLine, OnlyAChildThatKeepsTheLineFullAsksForAnotherPassAtOnce) {
    struct Case {
        const char* command;
        bool keepsUp;
    };
    const Case cases[] = {
        {"stty -echo; printf ready; exec sleep 10", false},
        {"stty -echo; printf ready; exec yes", true},
        {"stty raw -echo; printf ready; exec yes", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        auto line = runCommand(c.command);
        std::string text;
        ASSERT_TRUE(pumpUntil({line.get()}, [&] {
            drain(*line, text);
            return text.starts_with("ready");
        }));
        // A read after the kernel's side has had time to fill up, and everything it brought
        // taken: the line has room, and wants a pass now only if that read came back full.
        std::this_thread::sleep_for(20ms);
        pollOnce({line.get()}, nullptr, 10);
        drain(*line, text);
        // A line its own reader reads needs no pass for it: the host waits for that reader.
        EXPECT_EQ(line->wantsPoll() || line->readsAhead(), c.keepsUp);
    }
}

// Served without poll() (as a busy host serves a line between its regular passes), the line
// writes what is sent, reads what the child writes, in order, holds it under XOFF and sees the
// child's end.
TEST(PtyLine, ServedWithoutPollItWritesReadsHoldsAndSeesTheEnd) {
    auto serveUntil = [](PtyLine& line, const std::function<bool()>& done) {
        for (int i = 0; i < 5000; ++i) {
            if (!line.serviceWithoutPoll()) line.tick();  // down: brought to its end here
            if (done()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    };
    {
        SCOPED_TRACE("what is sent comes back from cat");
        auto line = runCommand("stty raw -echo; printf ready; exec cat");
        std::string text;
        ASSERT_TRUE(serveUntil(*line, [&] {
            drain(*line, text);
            return text == "ready";
        }));
        for (char c : std::string("echo me")) ASSERT_TRUE(line->transmit(static_cast<uint8_t>(c)));
        text.clear();
        EXPECT_TRUE(serveUntil(*line, [&] {
            drain(*line, text);
            return text.size() >= 7;
        }));
        EXPECT_EQ(text, "echo me");
    }
    {
        SCOPED_TRACE("XOFF holds, XON releases");
        auto line = runCommand("stty -echo; printf ready; exec yes");
        std::string text;
        ASSERT_TRUE(serveUntil(*line, [&] {
            drain(*line, text);
            return text.starts_with("ready");
        }));
        EXPECT_TRUE(line->transmit(0x13));
        for (int i = 0; i < 20; ++i) line->serviceWithoutPoll();
        EXPECT_FALSE(line->receive().has_value());
        EXPECT_TRUE(line->heldBytes().empty());
        EXPECT_TRUE(line->transmit(0x11));
        EXPECT_TRUE(serveUntil(*line, [&] { return line->receive().has_value(); }));
    }
    {
        SCOPED_TRACE("a stream to its end");
        constexpr int count = 20000;
        auto line = runCommand("stty -echo; seq 1 " + std::to_string(count));
        std::string expected;
        for (int i = 1; i <= count; ++i) expected += std::to_string(i) + "\r\n";
        std::string text;
        EXPECT_TRUE(serveUntil(*line, [&] {
            drain(*line, text);
            return !line->failure().empty() && line->childPid() == 0;
        }));
        EXPECT_TRUE(text == expected) << text.size() << " bytes of " << expected.size();
        EXPECT_EQ(line->failure(), "COM1: stty -echo; seq 1 20000 has ended (exit status 0)");
        EXPECT_FALSE(line->serviceWithoutPoll());  // nothing left to serve without poll()
    }
}

TEST(PtyLine, XoffAndXonAreTakenWhileTheOutputWaitsForAChildThatDoesNotRead) {
    // The child writes without end and never reads: what the terminal sends piles up.
    auto line = runCommand("stty -echo -icanon; printf ready; exec yes");
    std::string text;
    ASSERT_TRUE(pumpUntil({line.get()}, [&] {
        drain(*line, text);
        return text.starts_with("ready");
    }));
    int taken = 0;
    while (line->transmit('x') && taken < 1'000'000) {
        ++taken;
        if (taken % 256 == 0) pollOnce({line.get()});
    }
    ASSERT_LT(taken, 1'000'000) << "the output never filled";
    // Full for ordinary bytes, but the XOFF is acted on here and stops delivery at once.
    EXPECT_FALSE(line->transmit('x'));
    EXPECT_TRUE(line->transmit(0x13));
    for (int i = 0; i < 10; ++i) pollOnce({line.get()}, nullptr, 5);
    EXPECT_FALSE(line->receive().has_value());
    EXPECT_TRUE(line->transmit(0x11));
    ASSERT_TRUE(pumpUntil({line.get()}, [&] { return line->receive().has_value(); }));
}

TEST(PtyLine, XonStillReleasesWhatAChildWroteBeforeItEndedWhileHeld) {
    // The child writes its last lines and ends while the terminal holds it with XOFF; the
    // terminal then sends a byte that finds the child's side closed, and XON after it.
    auto line = runCommand("stty -echo -icanon; printf ready; head -c 1 >/dev/null; seq 1 300");
    std::string text;
    ASSERT_TRUE(pumpUntil({line.get()}, [&] {
        drain(*line, text);
        return text == "ready";
    }));
    EXPECT_TRUE(line->transmit(0x13));
    EXPECT_TRUE(line->transmit('g'));
    ASSERT_TRUE(pumpUntil({line.get()}, [&] { return line->childPid() == 0; }));
    EXPECT_TRUE(line->transmit('z'));
    for (int i = 0; i < 10; ++i) pollOnce({line.get()}, nullptr, 5);
    EXPECT_FALSE(line->receive().has_value());
    EXPECT_TRUE(carrierUp(line->modemLines()));
    EXPECT_TRUE(line->transmit(0x11));
    text += runToEnd(*line);
    std::string expected = "ready";
    for (int i = 1; i <= 300; ++i) expected += std::to_string(i) + "\r\n";
    EXPECT_EQ(text, expected);
}

// The child ends while the line still holds much of what it wrote, unread: the line stays up,
// so that an XOFF still holds the rest; XON lets it and then the end through.
TEST(PtyLine, AnXoffStillHoldsWhatTheLineReadBeforeTheChildEnded) {
    constexpr int count = 2000;  // more than a small read, less than the line reads ahead
    auto line = runCommand("stty -echo; seq 1 " + std::to_string(count));
    ASSERT_TRUE(pumpUntil({line.get()}, [&] { return line->childPid() == 0; }));
    // What came first taken, the rest is read in bulk, to its end.
    std::string text;
    for (int i = 0; i < 10; ++i) {
        pollOnce({line.get()}, nullptr, 5);
        if (i == 0) drainHeld(*line, text, lineInputBound);
    }
    EXPECT_GE(line->heldBytes().size(), lineInputBound);
    EXPECT_TRUE(carrierUp(line->modemLines()));
    EXPECT_EQ(line->failure(), "");
    EXPECT_TRUE(line->transmit(0x13));
    for (int i = 0; i < 10; ++i) pollOnce({line.get()}, nullptr, 5);
    EXPECT_FALSE(line->receive().has_value());
    EXPECT_TRUE(line->transmit(0x11));
    text += runToEnd(*line);
    std::string expected;
    for (int i = 1; i <= count; ++i) expected += std::to_string(i) + "\r\n";
    EXPECT_TRUE(text == expected) << text.size() << " bytes of " << expected.size();
    EXPECT_EQ(line->failure(), "COM1: stty -echo; seq 1 2000 has ended (exit status 0)");
}

TEST(PtyLine, AnyByteResumesUnderIxany) {
    auto line = runCommand("stty -echo ixany; printf ready; exec seq 1 20000");
    std::string text;
    ASSERT_TRUE(pumpUntil({line.get()}, [&] {
        drain(*line, text);
        return text.starts_with("ready");
    }));
    pollOnce({line.get()});
    line->transmit(0x13);
    EXPECT_FALSE(line->receive().has_value());
    line->transmit('a');
    text += runToEnd(*line);
    EXPECT_TRUE(text.ends_with("19999\r\n20000\r\n"));
}

TEST(PtyLine, DroppingDtrHangsUpAndRaisingItStartsAgain) {
    auto line = runCommand("exec sleep 100");
    line->setDtr(true);
    pid_t first = line->childPid();
    line->setDtr(false);
    EXPECT_TRUE(allOff(line->modemLines()));
    EXPECT_EQ(line->failure(), "COM1: exec sleep 100 hung up (DTR dropped)");
    ASSERT_TRUE(pumpUntil({line.get()}, [&] { return gone(first); }));

    line->setDtr(true);
    pollOnce({line.get()}, nullptr, 0);
    EXPECT_TRUE(carrierUp(line->modemLines()));
    EXPECT_NE(line->childPid(), 0);
    EXPECT_NE(line->childPid(), first);
    EXPECT_EQ(line->failure(), "");
}

// A host asleep in poll() with no time-out wakes when the line's reader has what the child
// wrote after a while, or its end.
TEST(PtyLine, AHostWaitingInPollWakesForWhatTheChildWritesAndForItsEnd) {
    struct Case {
        const char* command;
        const char* text;
    };
    const Case cases[] = {{"stty -echo; sleep 0.2; printf late; exec sleep 10", "late"},
                          {"stty raw -echo; sleep 0.2; printf late; exec sleep 10", "late"},
                          {"sleep 0.2", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        auto line = runCommand(c.command);
        std::string text;
        bool done = false;
        for (int wake = 0; wake < 10 && !done; ++wake) {
            std::vector<pollfd> fds;
            line->addPollFds(fds);
            ASSERT_FALSE(fds.empty());
            ASSERT_GT(::poll(fds.data(), fds.size(), -1), 0);
            line->handlePoll(fds.data(), fds.size());
            line->tick();
            drain(*line, text);
            done = *c.text != 0 ? text == c.text : !line->failure().empty();
        }
        EXPECT_TRUE(done) << text;
    }
}

// Dropping DTR hangs up at once wherever the line's reader waits: for the child to write,
// for the machine to take what it holds, or behind an XOFF.
TEST(PtyLine, HangingUpStopsTheReaderWhereverItWaits) {
    struct Case {
        const char* command;
        bool unread;  // the child writes, without end, until the line is full
        bool xoff;
    };
    const Case cases[] = {{"exec sleep 100", false, false},
                          {"stty -echo; exec yes", true, false},
                          {"stty raw -echo; exec yes", true, false},
                          {"stty -echo; exec yes", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        auto line = runCommand(c.command);
        const pid_t child = line->childPid();
        if (c.xoff) line->transmit(0x13);
        if (c.unread) {
            ASSERT_TRUE(pumpUntil({line.get()}, [&] {
                return line->heldBytes().size() >= lineInputBound || c.xoff;
            }));
        }
        for (int i = 0; i < 5; ++i) pollOnce({line.get()}, nullptr, 5);
        line->setDtr(false);
        EXPECT_EQ(line->failure(), std::string("COM1: ") + c.command + " hung up (DTR dropped)");
        EXPECT_TRUE(line->heldBytes().empty());
        EXPECT_FALSE(line->receive().has_value());
        ASSERT_TRUE(pumpUntil({line.get()}, [&] { return gone(child); }));
        // Raised again, a new child is read by a new reader.
        line->setDtr(true);
        line->tick();
        std::string text;
        EXPECT_TRUE(pumpUntil({line.get()}, [&] {
            drain(*line, text);
            return !text.empty() || !c.unread;
        }));
        EXPECT_NE(line->childPid(), child);
    }
}

TEST(PtyLine, TheCommandStartsOnlyWhenDtrIsFirstRaised) {
    PtyLine line("exec sleep 100", 0);
    // A UART reset reports DTR off before the program ever raised it: still nothing runs.
    line.setDtr(false);
    line.tick();
    EXPECT_EQ(line.childPid(), 0);
    EXPECT_FALSE(carrierUp(line.modemLines()));
    line.setDtr(true);
    line.tick();
    EXPECT_GT(line.childPid(), 0);
    EXPECT_TRUE(carrierUp(line.modemLines()));
}

TEST(PtyLine, BreakInterruptsAChildWhoseTtyHasBrkint) {
    auto line = runCommand(
        "stty brkint -echo; trap 'printf INT; exit 3' INT; printf ready; "
        "read line");
    std::string text;
    ASSERT_TRUE(pumpUntil({line.get()}, [&] {
        drain(*line, text);
        return text == "ready";
    }));
    line->setBreak(true);
    line->setBreak(false);
    text += runToEnd(*line);
    EXPECT_EQ(text, "readyINT");
    EXPECT_NE(line->failure().find("exit status 3"), std::string::npos);
}

TEST(PtyLine, ClosingKillsAChildThatIgnoresHangUp) {
    auto line = runCommand("trap '' HUP; printf ready; while :; do sleep 1; done");
    std::string text;
    ASSERT_TRUE(pumpUntil({line.get()}, [&] {
        drain(*line, text);
        return text == "ready";
    }));
    pid_t pid = line->childPid();
    line.reset();
    EXPECT_TRUE(gone(pid));
}

TEST(PtyLine, AShellThatCannotRunIsReportedWithTheReason) {
    const char* saved = std::getenv("SHELL");
    std::string savedShell = saved != nullptr ? saved : "";
    setenv("SHELL", "/nonexistent/shell", 1);
    std::string error;
    LineSpec lineSpec;
    lineSpec.kind = LineSpec::Kind::pty;
    auto line = openLine(lineSpec, 1, error);
    // The shell is started when the terminal raises DTR; that is when it fails.
    EXPECT_EQ(error, "");
    line->setDtr(true);
    line->tick();
    if (saved != nullptr)
        setenv("SHELL", savedShell.c_str(), 1);
    else
        unsetenv("SHELL");
    EXPECT_EQ(line->failure(), "COM2: /nonexistent/shell: No such file or directory");
    EXPECT_EQ(line->describe(), line->failure());
    EXPECT_TRUE(allOff(line->modemLines()));
}

}  // namespace
}  // namespace orvex::host
