#include "host/line_modem.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "line_test_support.h"
#include "support/temp_drive.h"
#include "support/virtual_host.h"

namespace orvex::host {
namespace {

using testing::drainHeld;
using testing::LoopbackPeer;
using testing::Peer;
using testing::pollOnce;
using testing::pumpUntil;

constexpr uint64_t second = 1'000'000;

ModemLine::Options listeningOn(const std::string& port) {
    ModemLine::Options options;
    options.listenPort = static_cast<uint16_t>(std::stoi(port));
    return options;
}

// A modem on a virtual clock, with a phone list in a temporary data directory. Sockets are
// real (loopback); the guard times, rings, S7 and pacing follow the virtual clock.
class ModemFixture : public ::testing::Test {
  protected:
    std::unique_ptr<ModemLine> open(ModemLine::Options options = {}) {
        options.pacing = pacing;
        if (options.phoneList.empty()) options.phoneList = drive / "phones.txt";
        auto line = std::make_unique<ModemLine>(std::move(options), 0, &clock);
        line->setDtr(true);
        return line;
    }
    void type(ModemLine& line, std::string_view bytes) {
        for (char c : bytes) ASSERT_TRUE(line.transmit(static_cast<uint8_t>(c))) << bytes;
    }
    // Pumps until the modem has said `wanted` (after whatever came before it).
    bool expectSaid(std::vector<OpenedLine*> lines, ModemLine& line, std::string& heard,
                    std::string_view wanted, std::vector<Peer>* peers = nullptr) {
        auto done = [&] {
            while (auto b = line.receive()) heard.push_back(static_cast<char>(b->value));
            return heard.find(wanted) != std::string::npos;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            for (OpenedLine* l : lines) pollOnce({l}, peers, 5);
        }
        return done();
    }
    std::string freePort() {
        LoopbackPeer unused;
        return std::to_string(unused.port());
    }
    void later(uint64_t micros) { clock.now += micros; }

    test::AdvanceClock policy;
    test::VirtualHost clock{policy};
    test::TempDrive drive{"modem"};
    bool pacing = false;
};

// ATDT to a raw entry of the phone list: CONNECT at the UART's speed, data both ways, then
// the escape with its guard times, ATH0, and the far end hears the hang-up.
TEST_F(ModemFixture, DialsAnEntryTalksEscapesAndHangsUp) {
    LoopbackPeer peer;
    drive.write("phones.txt", "peer " + peer.address() + " raw\n");
    auto modem = open();
    modem->configure(LineSettings{.baud = 9600});
    EXPECT_FALSE(modem->modemLines().dcd);
    EXPECT_TRUE(modem->modemLines().cts && modem->modemLines().dsr);
    std::string heard;
    type(*modem, "ATDT peer\r");
    ASSERT_TRUE(expectSaid({modem.get()}, *modem, heard, "CONNECT 9600\r\n", peer.peers()));
    EXPECT_EQ(heard, "ATDT peer\r\r\nCONNECT 9600\r\n");
    EXPECT_TRUE(modem->modemLines().dcd);

    type(*modem, "hello");
    std::string got;
    ASSERT_TRUE(pumpUntil(
        {modem.get()},
        [&] {
            peer.read(got);
            return got.size() >= 5;
        },
        peer.peers()));
    EXPECT_EQ(got, "hello");
    peer.write("AT is data here\r\n");
    heard.clear();
    ASSERT_TRUE(expectSaid({modem.get()}, *modem, heard, "here\r\n", peer.peers()));
    EXPECT_EQ(heard, "AT is data here\r\n");

    // A second of quiet, +++, a second of quiet: command mode, the call still up.
    later(second + 1);
    type(*modem, "+++");
    pollOnce({modem.get()}, peer.peers(), 5);
    heard.clear();
    while (auto b = modem->receive()) heard.push_back(static_cast<char>(b->value));
    EXPECT_EQ(heard, "");
    later(second);
    heard.clear();
    ASSERT_TRUE(expectSaid({modem.get()}, *modem, heard, "\r\nOK\r\n", peer.peers()));
    EXPECT_TRUE(modem->modemLines().dcd);
    type(*modem, "ATH0\r");
    heard.clear();
    ASSERT_TRUE(expectSaid({modem.get()}, *modem, heard, "OK\r\n", peer.peers()));
    EXPECT_EQ(heard, "ATH0\r\r\nNO CARRIER\r\n\r\nOK\r\n");
    EXPECT_FALSE(modem->modemLines().dcd);
    got.clear();
    ASSERT_TRUE(pumpUntil(
        {modem.get()}, [&] { return !peer.read(got); }, peer.peers()));
    EXPECT_EQ(got, "+++");  // the escape goes out as data, as on a telephone line
}

TEST_F(ModemFixture, TheEscapeNeedsItsGuardTimesAndExactlyThreeCharacters) {
    struct Case {
        const char* name;
        const char* setup;                                    // typed before dialling
        std::vector<std::pair<uint64_t, std::string>> steps;  // wait, then type
        bool escapes;
    };
    const uint64_t guard = second;
    const Case cases[] = {
        {"quiet before and after", "", {{guard, "+++"}, {guard, ""}}, true},
        {"typed just before", "", {{guard, "x"}, {guard / 2, "+++"}, {guard, ""}}, false},
        {"a gap between", "", {{guard, "++"}, {guard, "+"}, {guard, ""}}, false},
        {"typed just after", "", {{guard, "+++"}, {guard / 2, "x"}, {guard, ""}}, false},
        {"a fourth", "", {{guard, "+++"}, {guard / 2, "+"}, {guard, ""}}, false},
        {"not yet after", "", {{guard, "+++"}, {guard - 20'000, ""}}, false},
        {"S2 makes * the escape", "ATS2=42\r", {{guard, "***"}, {guard, ""}}, true},
        {"with S2=42 + is data", "ATS2=42\r", {{guard, "+++"}, {guard, ""}}, false},
        {"S2 above 127: no escape", "ATS2=200\r", {{guard, "+++"}, {guard, ""}}, false},
        {"S12=25 halves the guard", "ATS12=25\r", {{guard / 2, "+++"}, {guard / 2, ""}}, true},
        {"S12=0: no guard times", "ATS12=0\r", {{0, "+++"}, {0, ""}}, true},
    };
    for (const Case& c : cases) {
        LoopbackPeer peer;
        drive.write("phones.txt", "p " + peer.address() + " raw\n");
        auto modem = open();
        std::string heard;
        type(*modem, std::string(c.setup) + "ATDTp\r");
        ASSERT_TRUE(expectSaid({modem.get()}, *modem, heard, "CONNECT", peer.peers())) << c.name;
        for (const auto& [wait, text] : c.steps) {
            later(wait);
            type(*modem, text);
            pollOnce({modem.get()}, peer.peers(), 1);
        }
        heard.clear();
        while (auto b = modem->receive()) heard.push_back(static_cast<char>(b->value));
        EXPECT_EQ(heard.find("OK") != std::string::npos, c.escapes) << c.name << ": " << heard;
    }
}

// BUSY for a refused call, NO ANSWER when S7 runs out, NO CARRIER when nobody has the
// number, NO CARRIER and DCD off when the far end hangs up; at a lower X level the failures
// read NO CARRIER.
TEST_F(ModemFixture, ACallThatFailsSaysWhy) {
    uint16_t closedPort;
    {
        LoopbackPeer unused;
        closedPort = unused.port();
    }
    const std::string closed = "127.0.0.1:" + std::to_string(closedPort);
    struct Case {
        std::string typed;
        std::string said;
    };
    const Case cases[] = {
        {"ATDT" + closed + "\r", "\r\nBUSY\r\n"},
        {"ATX0DT" + closed + "\r", "\r\nNO CARRIER\r\n"},
        {"ATX4V0DT" + closed + "\r", "7\r"},
        {"ATDT5551212\r", "\r\nNO CARRIER\r\n"},
        {"ATDTnobody.invalid\r", "\r\nNO CARRIER\r\n"},
        {"ATDThost:0\r", "\r\nNO CARRIER\r\n"},
    };
    for (const Case& c : cases) {
        auto modem = open();
        type(*modem, "ATE0\r");
        std::string heard;
        ASSERT_TRUE(expectSaid({modem.get()}, *modem, heard, "OK\r\n"));
        heard.clear();
        type(*modem, c.typed);
        ASSERT_TRUE(expectSaid({modem.get()}, *modem, heard, c.said)) << c.typed << ": " << heard;
        EXPECT_EQ(heard, c.said) << c.typed;
        EXPECT_FALSE(modem->modemLines().dcd);
    }
}

TEST_F(ModemFixture, NoAnswerWhenTheCallIsNotTakenWithinS7) {
    // A listener whose one place is taken: the next caller's connection stays pending.
    LoopbackPeer peer(0, 0, false);
    Fd first(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(peer.port());
    ASSERT_EQ(::connect(first.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    auto modem = open();
    std::string heard;
    type(*modem, "ATS7=5DT" + peer.address() + "\r");
    for (int i = 0; i < 20; ++i) pollOnce({modem.get()}, nullptr, 5);
    later(4 * second);
    pollOnce({modem.get()}, nullptr, 1);
    while (auto b = modem->receive()) heard.push_back(static_cast<char>(b->value));
    EXPECT_EQ(heard.find("NO ANSWER"), std::string::npos) << heard;
    later(second);
    ASSERT_TRUE(expectSaid({modem.get()}, *modem, heard, "\r\nNO ANSWER\r\n")) << heard;
}

TEST_F(ModemFixture, TheFarEndHangingUpEndsTheCallAfterWhatItSaid) {
    LoopbackPeer peer;
    drive.write("phones.txt", "p " + peer.address() + " raw\n");
    auto modem = open();
    std::string heard;
    type(*modem, "ATE0DTp\r");
    ASSERT_TRUE(expectSaid({modem.get()}, *modem, heard, "CONNECT 2400\r\n", peer.peers()));
    ASSERT_TRUE(pumpUntil(
        {modem.get()}, [&] { return peer.accepted() == 1; }, peer.peers()));
    peer.write("goodbye");
    peer.hangUp();
    heard.clear();
    ASSERT_TRUE(expectSaid({modem.get()}, *modem, heard, "NO CARRIER\r\n", peer.peers()));
    EXPECT_EQ(heard, "goodbye\r\nNO CARRIER\r\n");
    EXPECT_FALSE(modem->modemLines().dcd);
    // Back in command mode.
    heard.clear();
    type(*modem, "AT\r");
    EXPECT_TRUE(expectSaid({modem.get()}, *modem, heard, "\r\nOK\r\n"));
}

// Answer mode: an incoming call rings (RING, RI on for two seconds of every six) and is
// answered by ATA, or by itself after S0 rings; a second caller while the line is taken
// hears busy.
TEST_F(ModemFixture, RingsAndAnswers) {
    for (const bool automatic : {false, true}) {
        const std::string port = freePort();
        auto modem = open(listeningOn(port));
        ASSERT_EQ(modem->failure(), "");
        EXPECT_EQ(modem->describe(), "COM1: modem, answering on 127.0.0.1:" + port);
        std::string heard;
        type(*modem, automatic ? "ATE0S0=2\r" : "ATE0\r");
        ASSERT_TRUE(expectSaid({modem.get()}, *modem, heard, "OK\r\n"));
        heard.clear();
        Fd caller(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
        ASSERT_EQ(::connect(caller.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_TRUE(expectSaid({modem.get()}, *modem, heard, "\r\nRING\r\n"));
        EXPECT_TRUE(modem->modemLines().ri);
        EXPECT_FALSE(modem->modemLines().dcd);
        later(2 * second);
        EXPECT_FALSE(modem->modemLines().ri);
        if (automatic) {
            later(4 * second);
            pollOnce({modem.get()}, nullptr, 1);
            while (auto b = modem->receive()) heard.push_back(static_cast<char>(b->value));
            EXPECT_EQ(heard, "\r\nRING\r\n\r\nRING\r\n\r\nCONNECT 2400\r\n");
        } else {
            type(*modem, "ATA\r");
            ASSERT_TRUE(expectSaid({modem.get()}, *modem, heard, "CONNECT 2400\r\n"));
            EXPECT_EQ(heard, "\r\nRING\r\n\r\nCONNECT 2400\r\n");
        }
        EXPECT_TRUE(modem->modemLines().dcd);
        EXPECT_FALSE(modem->modemLines().ri);
        // A raw caller stays raw: what it sends arrives as it is.
        ASSERT_EQ(::send(caller.get(), "hi\xFF", 3, 0), 3);
        heard.clear();
        ASSERT_TRUE(expectSaid({modem.get()}, *modem, heard, "hi\xFF"));
        type(*modem, "there");
        std::string got;
        char chunk[64];
        while (got.size() < 5) {
            pollOnce({modem.get()}, nullptr, 5);
            const ssize_t n = ::recv(caller.get(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) got.append(chunk, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(got, "there");

        // The line is taken: a second caller is let in and hung up on at once.
        Fd second_caller(::socket(AF_INET, SOCK_STREAM, 0));
        ASSERT_EQ(::connect(second_caller.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ssize_t n = -1;
        for (int i = 0; i < 200 && n != 0; ++i) {
            later(100'000);
            pollOnce({modem.get()}, nullptr, 5);
            n = ::recv(second_caller.get(), chunk, sizeof chunk, MSG_DONTWAIT);
        }
        EXPECT_EQ(n, 0);
    }
}

// Two modems: one answers, the other dials it by address (telnet, the default); the telnet
// negotiation stays between the modems and each terminal reads what the other typed.
TEST_F(ModemFixture, TwoModemsTalkOverTelnet) {
    const std::string port = freePort();
    auto answering = open(listeningOn(port));
    auto calling = open();
    std::string a, b;
    type(*answering, "ATE0S0=1\r");
    type(*calling, "ATE0DT127.0.0.1:" + port + "\r");
    ASSERT_TRUE(expectSaid({answering.get(), calling.get()}, *calling, b, "CONNECT 2400\r\n"));
    ASSERT_TRUE(expectSaid({answering.get(), calling.get()}, *answering, a,
                           "RING\r\n\r\nCONNECT 2400\r\n"));
    // The options are agreed in a few round trips, long before anyone types.
    for (int i = 0; i < 20; ++i) pollOnce({answering.get(), calling.get()}, nullptr, 1);
    a.clear();
    b.clear();
    type(*calling, "hello \xFF\r");
    type(*answering, "hi there\r");
    ASSERT_TRUE(expectSaid({answering.get(), calling.get()}, *answering, a, "hello \xFF\r"));
    ASSERT_TRUE(expectSaid({answering.get(), calling.get()}, *calling, b, "hi there\r"));
    EXPECT_EQ(a, "hello \xFF\r");
    EXPECT_EQ(b, "hi there\r");

    // The caller hangs up by dropping DTR (AT&D2, the default): both ends see NO CARRIER.
    calling->setDtr(false);
    EXPECT_FALSE(calling->modemLines().dcd);
    ASSERT_TRUE(expectSaid({answering.get(), calling.get()}, *answering, a, "NO CARRIER\r\n"));
    EXPECT_FALSE(answering->modemLines().dcd);
    ASSERT_TRUE(expectSaid({answering.get(), calling.get()}, *calling, b, "NO CARRIER\r\n"));
}

TEST_F(ModemFixture, DroppingDtrDoesWhatAmpersandDSays) {
    struct Case {
        const char* setting;
        bool callStays;
        const char* said;
    };
    const Case cases[] = {
        {"&D0", true, ""},
        {"&D1", true, "\r\nOK\r\n"},
        {"&D2", false, "\r\nNO CARRIER\r\n"},
        {"&D3", false, ""},
    };
    for (const Case& c : cases) {
        LoopbackPeer peer;
        drive.write("phones.txt", "p " + peer.address() + " raw\n");
        auto modem = open();
        std::string heard;
        type(*modem, std::string("ATE0") + c.setting + "DTp\r");
        ASSERT_TRUE(expectSaid({modem.get()}, *modem, heard, "CONNECT", peer.peers()));
        heard.clear();
        modem->setDtr(false);
        pollOnce({modem.get()}, peer.peers(), 1);
        while (auto b = modem->receive()) heard.push_back(static_cast<char>(b->value));
        EXPECT_EQ(heard, c.said) << c.setting;
        EXPECT_EQ(modem->modemLines().dcd, c.callStays) << c.setting;
        modem->setDtr(true);
        heard.clear();
        // After &D3 the modem starts afresh: echo is on again.
        type(*modem, "AT\r");
        pollOnce({modem.get()}, peer.peers(), 1);
        while (auto b = modem->receive()) heard.push_back(static_cast<char>(b->value));
        if (std::string(c.setting) == "&D0")
            EXPECT_EQ(heard, "") << "still online: AT is data";
        else if (std::string(c.setting) == "&D3")
            EXPECT_EQ(heard, "AT\r\r\nOK\r\n");
        else
            EXPECT_EQ(heard, "\r\nOK\r\n") << c.setting;
    }
}

// Paced, the modem moves baud / 10 bytes a second each way: what the far end sends all at
// once reaches the terminal at that rate, and the terminal's bytes are taken no faster.
TEST_F(ModemFixture, PacesBothWaysAtTheUartSpeed) {
    pacing = true;
    LoopbackPeer peer;
    drive.write("phones.txt", "p " + peer.address() + " raw\n");
    auto modem = open();
    modem->configure(LineSettings{.baud = 1200});
    std::string heard;
    for (char c : std::string("ATE0DTp\r"))
        while (!modem->transmit(static_cast<uint8_t>(c))) later(1000);
    // At 1200 baud, 120 bytes a second: a millisecond of virtual time at a time.
    for (int i = 0; i < 20000 && heard.find("CONNECT 1200\r\n") == std::string::npos; ++i) {
        later(1000);
        pollOnce({modem.get()}, peer.peers(), 0);
        while (auto b = modem->receive()) heard.push_back(static_cast<char>(b->value));
    }
    ASSERT_NE(heard.find("CONNECT 1200\r\n"), std::string::npos) << heard;
    ASSERT_TRUE(pumpUntil(
        {modem.get()}, [&] { return peer.accepted() == 1; }, peer.peers()));
    peer.write(std::string(1000, 'x'));
    std::size_t taken = 0;
    int refused = 0;
    // Two seconds, a millisecond at a time, the terminal typing as fast as it can.
    for (int ms = 0; ms < 2000; ++ms) {
        later(1000);
        pollOnce({modem.get()}, peer.peers(), ms < 50 ? 5 : 0);
        while (modem->receive()) ++taken;
        if (!modem->transmit('y')) ++refused;
    }
    EXPECT_GE(taken, 238u);
    EXPECT_LE(taken, 243u);
    EXPECT_GE(refused, 2000 - 243);
    EXPECT_LE(refused, 2000 - 238);
}

// Unpaced, what waits for the terminal is offered at once, the far end's data as it came;
// paced, every byte waits for its moment and comes through receive() alone.
TEST_F(ModemFixture, OffersWhatWaitsAtOnceOnlyWhenItDoesNotPace) {
    for (bool paced : {false, true}) {
        pacing = paced;
        LoopbackPeer peer;
        drive.write("phones.txt", "p " + peer.address() + " raw\n");
        auto modem = open();
        modem->configure(LineSettings{.baud = 1200});
        EXPECT_EQ(modem->receivesOnlyHeld(), !paced);
        for (char c : std::string("ATE0DTp\r"))
            while (!modem->transmit(static_cast<uint8_t>(c))) later(1000);
        std::string heard;
        for (int i = 0; i < 20000 && heard.find("CONNECT 1200\r\n") == std::string::npos; ++i) {
            later(1000);
            pollOnce({modem.get()}, peer.peers(), 0);
            if (paced) {
                EXPECT_TRUE(modem->heldBytes().empty());
            }
            drainHeld(*modem, heard, 5);
        }
        ASSERT_NE(heard.find("CONNECT 1200\r\n"), std::string::npos) << heard;
        ASSERT_TRUE(pumpUntil(
            {modem.get()}, [&] { return peer.accepted() == 1; }, peer.peers()));
        std::string data;
        for (int i = 0; i < 600; ++i) data.push_back(static_cast<char>('!' + i % 90));
        peer.write(data);
        std::string received;
        for (int ms = 0; ms < 10000 && received.size() < data.size(); ++ms) {
            later(1000);
            pollOnce({modem.get()}, peer.peers(), ms < 50 ? 5 : 0);
            if (paced) {
                EXPECT_TRUE(modem->heldBytes().empty());
            }
            drainHeld(*modem, received, 64);
        }
        EXPECT_EQ(received, data) << (paced ? "paced" : "unpaced");
    }
}

// A terminal that never reads must not grow the modem: it stops reading the far end, whose
// writes then wait.
TEST_F(ModemFixture, StopsReadingWhileTheTerminalReadsNothing) {
    LoopbackPeer peer;
    drive.write("phones.txt", "p " + peer.address() + " raw\n");
    auto modem = open();
    std::string heard;
    type(*modem, "ATE0DTp\r");
    ASSERT_TRUE(expectSaid({modem.get()}, *modem, heard, "CONNECT", peer.peers()));
    ASSERT_TRUE(pumpUntil(
        {modem.get()}, [&] { return peer.accepted() == 1; }, peer.peers()));
    const std::string block(4096, 'z');
    std::size_t sent = 0;
    bool blocked = false;
    for (int i = 0; i < 5000 && !blocked; ++i) {
        pollOnce({modem.get()}, peer.peers(), 0);
        ssize_t n = ::send(peer.connection(), block.data(), block.size(), MSG_DONTWAIT);
        if (n > 0) sent += static_cast<std::size_t>(n);
        blocked = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    EXPECT_TRUE(blocked) << sent;
    std::size_t held = 0;
    while (modem->receive()) ++held;
    EXPECT_LE(held, 2 * lineInputBound);
}

// What keeps the modem from answering or from reading its phone list is named, with the
// port or the file and the reason; the modem goes on working.
TEST_F(ModemFixture, NamesWhatItCannotUse) {
    LoopbackPeer taken;
    auto modem = open(listeningOn(std::to_string(taken.port())));
    EXPECT_EQ(modem->failure(), "COM1: modem: cannot answer on 127.0.0.1:" +
                                    std::to_string(taken.port()) + ": Address already in use");
    EXPECT_TRUE(modem->modemLines().dsr);

    drive.write("phones.txt", "good " + taken.address() + " raw\nbad host:x\n");
    std::string heard;
    type(*modem, "ATE0DTgood\r");
    ASSERT_TRUE(expectSaid({modem.get()}, *modem, heard, "CONNECT", taken.peers()));
    EXPECT_EQ(modem->failure(), "COM1: modem: " + (drive / "phones.txt").string() +
                                    " line 2: bad address 'host:x' (write NAME HOST[:PORT] "
                                    "[telnet|raw])");

    ModemLine::Options named;
    named.phoneList = drive / "missing.txt";
    named.phoneListNamed = true;
    auto other = open(named);
    type(*other, "ATE0DT5551212\r");
    heard.clear();
    ASSERT_TRUE(expectSaid({other.get()}, *other, heard, "NO CARRIER"));
    EXPECT_EQ(other->failure(),
              "COM1: modem: " + named.phoneList.string() + ": No such file or directory");
    // Mended, the list is quiet again.
    drive.write("missing.txt", "x 127.0.0.1:1 raw\n");
    type(*other, "ATDT5551212\r");
    heard.clear();
    ASSERT_TRUE(expectSaid({other.get()}, *other, heard, "NO CARRIER"));
    EXPECT_EQ(other->failure(), "");
}

}  // namespace
}  // namespace orvex::host
