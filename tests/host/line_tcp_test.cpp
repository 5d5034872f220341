#include "host/line_tcp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "host/line_telnet.h"
#include "line_test_support.h"

namespace orvex::host {
namespace {

using namespace std::chrono_literals;

using testing::allOff;
using testing::carrierUp;
using testing::drain;
using testing::drainHeld;
using testing::LoopbackPeer;
using testing::Peer;
using testing::pollOnce;
using testing::pumpUntil;
using testing::send;

std::unique_ptr<OpenedLine> openTcp(const std::string& text) {
    std::string error;
    auto lineSpec = parseLineSpec(text, error);
    EXPECT_TRUE(lineSpec.has_value()) << error;
    return openLine(*lineSpec, 0, error);
}

TEST(TcpLine, CarriesDataBothWaysAndDropsCarrierWhenThePeerCloses) {
    LoopbackPeer peer;
    auto line = openTcp("tcp:" + peer.address());
    EXPECT_EQ(line->failure(), "");
    // Typed before the connection is up: held, then sent.
    send(*line, "early ");
    ASSERT_TRUE(pumpUntil(
        {line.get()}, [&] { return carrierUp(line->modemLines()); }, peer.peers()));
    EXPECT_EQ(line->describe(), "COM1: tcp " + peer.address());

    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    send(*line, all);
    std::string got;
    ASSERT_TRUE(pumpUntil(
        {line.get()},
        [&] {
            peer.read(got);
            return got.size() >= 6 + all.size();
        },
        peer.peers()));
    EXPECT_EQ(got, "early " + all);

    peer.write(all + "bye");
    peer.hangUp();
    // The close is seen only once what came before it has been taken.
    std::string received;
    ASSERT_TRUE(pumpUntil(
        {line.get()},
        [&] {
            drain(*line, received);
            return allOff(line->modemLines());
        },
        peer.peers()));
    drain(*line, received);
    EXPECT_EQ(received, all + "bye");
    EXPECT_EQ(line->failure(), "COM1: " + peer.address() + ": connection closed by the peer");
    EXPECT_EQ(line->describe(), line->failure());
    EXPECT_TRUE(line->transmit('x'));
}

// Taken in runs, what the peer sent arrives as receive() would give it, telnet's commands and
// escapes already taken out, and the close still waits until it has all been taken.
TEST(TcpLine, HeldBytesCarryWhatThePeerSentAndTheCloseFollowsThem) {
    std::string all;
    for (int round = 0; round < 8; ++round)
        for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    std::string escaped;  // as a telnet peer sends it
    for (char c : all) {
        escaped.push_back(c);
        if (c == char(telnet::iac)) escaped.push_back(c);
    }
    struct Case {
        const char* kind;
        std::string sent;
    };
    const Case cases[] = {{"tcp:", all}, {"telnet:", escaped}};
    for (const Case& c : cases) {
        LoopbackPeer peer;
        auto line = openTcp(c.kind + peer.address());
        ASSERT_TRUE(pumpUntil(
            {line.get()}, [&] { return carrierUp(line->modemLines()); }, peer.peers()));
        EXPECT_TRUE(line->receivesOnlyHeld());
        peer.write(c.sent);
        peer.hangUp();
        std::string received;
        ASSERT_TRUE(pumpUntil(
            {line.get()},
            [&] {
                if (!allOff(line->modemLines())) drainHeld(*line, received, 100);
                return allOff(line->modemLines());
            },
            peer.peers()))
            << c.kind;
        drainHeld(*line, received);
        EXPECT_TRUE(received == all) << c.kind << ": " << received.size() << " bytes";
    }
}

// Served without poll() (as a busy host serves a line between its regular passes), a raw
// connection writes what is sent and reads what the peer sends, in order, to the close; it
// asks for that only while its peer keeps it full. A telnet connection waits for poll(),
// which alone tells of urgent data.
TEST(TcpLine, ARawConnectionIsServedWithoutPollWhileItsPeerKeepsItFull) {
    {
        LoopbackPeer peer;
        auto line = openTcp("telnet:" + peer.address());
        ASSERT_TRUE(pumpUntil(
            {line.get()}, [&] { return carrierUp(line->modemLines()); }, peer.peers()));
        EXPECT_FALSE(line->serviceWithoutPoll());
    }
    LoopbackPeer peer;
    auto line = openTcp("tcp:" + peer.address());
    ASSERT_TRUE(pumpUntil(
        {line.get()}, [&] { return carrierUp(line->modemLines()); }, peer.peers()));
    auto serveUntil = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 5000; ++i) {
            pollOnce({}, peer.peers(), 0);  // the peer's side: accept, read
            if (!line->serviceWithoutPoll()) return done();
            if (done()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    };
    send(*line, "sent");
    std::string got;
    EXPECT_TRUE(serveUntil([&] {
        peer.read(got);
        return got.size() >= 4;
    }));
    EXPECT_EQ(got, "sent");

    // A few bytes: the line has room and nothing more is coming at once.
    peer.write("few");
    std::string received;
    EXPECT_TRUE(serveUntil([&] {
        drain(*line, received);
        return received == "few";
    }));
    EXPECT_FALSE(line->wantsPoll());

    std::string all;
    for (int round = 0; round < 64; ++round)
        for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    peer.write(all);
    received.clear();
    ASSERT_TRUE(serveUntil([&] { return line->heldBytes().size() >= lineInputBound; }));
    drainHeld(*line, received, lineInputBound);
    EXPECT_TRUE(line->wantsPoll());  // the read came back full: more is waiting
    peer.hangUp();
    EXPECT_TRUE(serveUntil([&] {
        drain(*line, received);
        return allOff(line->modemLines());
    }));
    drain(*line, received);
    EXPECT_TRUE(received == all) << received.size() << " bytes of " << all.size();
    EXPECT_EQ(line->failure(), "COM1: " + peer.address() + ": connection closed by the peer");
    EXPECT_FALSE(line->serviceWithoutPoll());
}

TEST(TcpLine, ReportsARefusedConnection) {
    uint16_t port;
    {
        // A port that was free a moment ago, with nobody listening.
        LoopbackPeer unused;
        port = unused.port();
    }
    auto line = openTcp("tcp:127.0.0.1:" + std::to_string(port));
    std::string expected = "COM1: 127.0.0.1:" + std::to_string(port) + ": Connection refused";
    ASSERT_TRUE(pumpUntil({line.get()}, [&] { return !line->failure().empty(); }));
    EXPECT_EQ(line->failure(), expected);
    EXPECT_TRUE(allOff(line->modemLines()));
}

TEST(TcpLine, DroppingDtrHangsUpAndRaisingItRedials) {
    LoopbackPeer peer;
    auto line = openTcp("tcp:" + peer.address());
    line->setDtr(true);
    ASSERT_TRUE(pumpUntil(
        {line.get()}, [&] { return carrierUp(line->modemLines()); }, peer.peers()));
    line->setDtr(false);
    EXPECT_TRUE(allOff(line->modemLines()));
    EXPECT_EQ(line->failure(), "COM1: " + peer.address() + ": hung up (DTR dropped)");
    std::string ignored;
    ASSERT_TRUE(pumpUntil(
        {line.get()}, [&] { return !peer.read(ignored); }, peer.peers()));

    line->setDtr(true);
    ASSERT_TRUE(pumpUntil(
        {line.get()}, [&] { return carrierUp(line->modemLines()); }, peer.peers()));
    ASSERT_TRUE(pumpUntil(
        {line.get()}, [&] { return peer.accepted() == 2; }, peer.peers()));
    EXPECT_EQ(line->failure(), "");
}

TEST(TelnetLine, NegotiatesAsAVt102AndEscapesIacBothWays) {
    using namespace telnet;
    LoopbackPeer peer;
    auto line = openTcp("telnet:" + peer.address());
    ASSERT_TRUE(pumpUntil(
        {line.get()}, [&] { return peer.accepted() == 1; }, peer.peers()));
    EXPECT_EQ(line->describe(), "COM1: telnet " + peer.address());

    // The terminal's own requests come first.
    const std::string requests = {char(iac), char(will),     char(binary),
                                  char(iac), char(will),     char(suppressGoAhead),
                                  char(iac), char(will),     char(terminalType),
                                  char(iac), char(will),     char(windowSize),
                                  char(iac), char(doOption), char(binary),
                                  char(iac), char(doOption), char(suppressGoAhead)};
    std::string got;
    ASSERT_TRUE(pumpUntil(
        {line.get()},
        [&] {
            peer.read(got);
            return got.size() >= requests.size();
        },
        peer.peers()));
    EXPECT_EQ(got, requests);

    peer.write(std::string{char(iac), char(doOption), char(terminalType), char(iac), char(sb),
                           char(terminalType), char(ttypeSend), char(iac), char(se), 'h', 'i',
                           char(iac), char(iac), '!'});
    const std::string ttype = {
        char(iac), char(sb), char(terminalType), char(ttypeIs), 'V', 'T', '1',
        '0',       '2',      char(iac),          char(se)};
    std::string received;
    got.clear();
    ASSERT_TRUE(pumpUntil(
        {line.get()},
        [&] {
            drain(*line, received);
            peer.read(got);
            return received.size() >= 4 && got.size() >= ttype.size();
        },
        peer.peers()));
    EXPECT_EQ(received, "hi\xFF!");
    // TTYPE was already offered, so the DO needs no answer: only the name goes back.
    EXPECT_EQ(got, ttype);

    got.clear();
    send(*line,
         "a\xFF"
         "b");
    line->setBreak(true);
    line->setBreak(false);
    ASSERT_TRUE(pumpUntil(
        {line.get()},
        [&] {
            peer.read(got);
            return got.size() >= 6;
        },
        peer.peers()));
    EXPECT_EQ(got, std::string({'a', char(iac), char(iac), 'b', char(iac), char(brk)}));
}

// Urgent data stays in the stream. On telnet it is the Synch a server sends when the user
// interrupts (IAC, then DM as urgent data): the text before the mark is dropped, and no
// stray DM (shown as "r") or swallowed byte is left.
TEST(TelnetLine, APeerThatFloodsRequestsAndNeverReadsIsHeldBackNotQueuedFor) {
    // Each IAC DO 200 is refused with IAC WONT 200 (a refusal is owed to every request), and
    // each terminal-type request answered; the peer reads none of it.
    struct Case {
        const char* name;
        std::string agreed;  // said once first
        std::string request;
    };
    const std::string doUnknown = "\xFF\xFD\xC8";
    const std::string sendTtype = "\xFF\xFA\x18\x01\xFF\xF0";
    const std::string doTtype = "\xFF\xFD\x18";
    for (const Case& c :
         {Case{"IAC DO 200", "", doUnknown}, Case{"terminal type asked", doTtype, sendTtype}}) {
        SCOPED_TRACE(c.name);
        LoopbackPeer peer(4096);
        auto opened = openTcp("telnet:" + peer.address());
        auto* line = dynamic_cast<TcpLine*>(opened.get());
        ASSERT_NE(line, nullptr);
        ASSERT_TRUE(pumpUntil(
            {line}, [&] { return line->connected(); }, peer.peers()));
        if (!c.agreed.empty()) peer.write(c.agreed);
        std::string flood;
        while (flood.size() < 3000) flood += c.request;

        constexpr std::size_t bound = lineOutputBound + 3 * lineInputBound;
        std::size_t largest = 0;
        std::size_t written = 0;
        // Many more requests than the kernel's buffers between the two hold.
        for (int round = 0; round < 20000; ++round) {
            written += peer.writeSome(flood);
            pollOnce({line}, peer.peers(), 0);
            largest = std::max(largest, line->queuedForPeer());
        }
        EXPECT_LE(largest, bound);
        EXPECT_GT(written, bound) << "the peer should have got its requests out";
        EXPECT_TRUE(line->connected());
    }
}

TEST(TcpLine, UrgentDataStaysInLineAndEndsATelnetSynch) {
    struct Case {
        const char* kind;
        std::string before;
        char urgent;
        std::string after;
        std::string received;
    };
    const std::string iac(1, char(telnet::iac));
    const Case cases[] = {
        {"tcp", "ab", 'U', "cd", "abUcd"},
        {"telnet", "flushed" + iac, char(telnet::dm), "^C\r\n", "^C\r\n"},
    };
    for (const Case& c : cases) {
        LoopbackPeer peer;
        auto line = openTcp(std::string(c.kind) + ":" + peer.address());
        ASSERT_TRUE(pumpUntil(
            {line.get()}, [&] { return carrierUp(line->modemLines()) && peer.accepted() == 1; },
            peer.peers()));
        peer.write(c.before);
        peer.writeUrgent(c.urgent);
        peer.write(c.after);
        std::string received;
        ASSERT_TRUE(pumpUntil(
            {line.get()},
            [&] {
                drain(*line, received);
                return received.size() >= c.received.size();
            },
            peer.peers(), std::chrono::seconds(2)))
            << c.kind << ": " << received;
        pollOnce({line.get()}, peer.peers(), 50);
        drain(*line, received);
        EXPECT_EQ(received, c.received) << c.kind;
    }
}

}  // namespace
}  // namespace orvex::host
