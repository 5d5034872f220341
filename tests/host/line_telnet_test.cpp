#include "host/line_telnet.h"

#include <gtest/gtest.h>

#include <string>

namespace orvex::host {
namespace {

using namespace telnet;

using Bytes = std::basic_string<uint8_t>;

Bytes taken(ByteQueue& q) {
    if (q.empty()) return {};
    Bytes b(q.data(), q.size());
    q.clear();
    return b;
}

struct Exchange {
    Bytes fromPeer;
    Bytes data;     // what the terminal receives
    Bytes replies;  // what goes back to the peer
};

// Feeds each exchange in order to one codec, which has or has not made its opening requests.
void run(const char* name, bool started, const std::vector<Exchange>& exchanges) {
    TelnetCodec codec;
    ByteQueue data;
    ByteQueue toPeer;
    if (started) codec.start(toPeer);
    toPeer.clear();
    int step = 0;
    for (const Exchange& e : exchanges) {
        for (uint8_t b : e.fromPeer) codec.fromPeer(b, data, toPeer);
        EXPECT_EQ(taken(data), e.data) << name << " step " << step;
        EXPECT_EQ(taken(toPeer), e.replies) << name << " step " << step;
        ++step;
    }
}

const Bytes vt102 = {iac, sb, terminalType, ttypeIs, 'V', 'T', '1', '0', '2', iac, se};
const Bytes sendTtype = {iac, sb, terminalType, ttypeSend, iac, se};

TEST(TelnetCodec, AnswersThePeerOnceAndRefusesWhatATerminalDoesNotDo) {
    run("fresh", false,
        {
            {{iac, doOption, terminalType}, {}, {iac, will, terminalType}},
            {sendTtype, {}, vt102},
            {{iac, doOption, windowSize},
             {},
             {iac, will, windowSize, iac, sb, windowSize, 0, 80, 0, 24, iac, se}},
            {{iac, will, echo}, {}, {iac, doOption, echo}},
            // Said again: already agreed, so no answer (an answer would start a loop).
            {{iac, will, echo, iac, doOption, terminalType}, {}, {}},
            {{iac, doOption, 5}, {}, {iac, wont, 5}},
            {{iac, will, 99}, {}, {iac, dont, 99}},
            {{iac, dont, 99, iac, wont, 99}, {}, {}},
            {{iac, wont, echo}, {}, {iac, dont, echo}},
            {{iac, dont, terminalType}, {}, {iac, wont, terminalType}},
            // Not agreed any more: the name is not sent.
            {sendTtype, {}, {}},
        });
    run("started", true,
        {
            // Answers to our own requests need no reply.
            {{iac, doOption, binary, iac, will, binary, iac, doOption, suppressGoAhead}, {}, {}},
            {{iac, dont, windowSize, iac, wont, suppressGoAhead}, {}, {}},
            {{iac, doOption, terminalType}, {}, {}},
            {sendTtype, {}, vt102},
        });
}

TEST(TelnetCodec, TakesCommandsOutOfTheData) {
    run("data", false,
        {
            {{'a', iac, iac, 'b'}, {'a', 0xFF, 'b'}, {}},
            // NOP, GA, DM and a subnegotiation that means nothing here vanish.
            {{'x', iac, 241, iac, 249, iac, 242, 'y'}, {'x', 'y'}, {}},
            {{iac, sb, 77, 1, iac, iac, 2, iac, se, 'z'}, {'z'}, {}},
            // NVT line ends: CR NUL is a bare CR, CR LF stays.
            {{'\r', 0, '\r', '\n', 0}, {'\r', '\r', '\n', 0}, {}},
        });
    run("binary", false,
        {
            {{iac, will, binary}, {}, {iac, doOption, binary}},
            {{'\r', 0}, {'\r', 0}, {}},
        });
}

// A Synch: the data before the mark is stale, the commands among it are still obeyed.
TEST(TelnetCodec, ASynchDropsDataUpToTheMarkAndKeepsTheCommands) {
    TelnetCodec codec;
    ByteQueue data;
    ByteQueue toPeer;
    auto feed = [&](const Bytes& bytes) {
        for (uint8_t b : bytes) codec.fromPeer(b, data, toPeer);
    };
    feed({'a', iac});  // the mark's IAC arrives before the urgent notice
    codec.urgent();
    feed({'s', 't', 'a', 'l', 'e', '\r', iac, iac, iac, will, echo});
    EXPECT_EQ(taken(data), Bytes{'a'});
    EXPECT_EQ(taken(toPeer), (Bytes{iac, doOption, echo}));
    feed({iac, dm, 'n', 'e', 'w', iac, dm, '!'});
    EXPECT_EQ(taken(data), (Bytes{'n', 'e', 'w', '!'}));
    // The mark may come alone right after the notice.
    feed({iac});
    codec.urgent();
    feed({dm, 'x'});
    EXPECT_EQ(taken(data), Bytes{'x'});
}

TEST(TelnetCodec, EscapesWhatTheTerminalSends) {
    TelnetCodec codec;
    ByteQueue wire;
    for (uint8_t b : {uint8_t('a'), uint8_t(0xFF), uint8_t('\r'), uint8_t('\n')})
        codec.toPeer(b, wire);
    codec.sendBreak(wire);
    EXPECT_EQ(taken(wire), (Bytes{'a', iac, iac, '\r', 0, '\n', iac, brk}));

    ByteQueue replies;
    ByteQueue data;
    for (uint8_t b : {iac, doOption, binary}) codec.fromPeer(b, data, replies);
    codec.toPeer('\r', wire);
    EXPECT_EQ(taken(wire), Bytes{'\r'});

    // Window sizes go out once agreed; a byte FF in them is doubled.
    codec.setWindowSize(24, 132, wire);
    EXPECT_EQ(taken(wire), Bytes{});
    for (uint8_t b : {iac, doOption, windowSize}) codec.fromPeer(b, data, replies);
    codec.setWindowSize(255, 132, wire);
    EXPECT_EQ(taken(wire), (Bytes{iac, sb, windowSize, 0, 132, 0, iac, iac, iac, se}));
}

}  // namespace
}  // namespace orvex::host
