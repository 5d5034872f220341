// XMODEM through the whole program against a scripted peer on the virtual clock: the bytes on
// the line, the file written, the messages, the retry counts and the status left for the host,
// with the faults a line or a peer brings.
#include <functional>
#include <map>
#include <set>

#include "transfer/xmodem.h"
#include "transfer_fixture.h"

namespace orvex::test {
namespace {

using namespace transferKeys;
namespace x = xmodem;

// Repeatable test data. As 37 is odd, any 256-byte stretch starting at a multiple of 256 holds
// each byte value once, control codes included; i / 256 shifts the next stretch by one, so byte 0
// is 0 and byte 256 is 1. Blocks two apart therefore differ, and a lost or repeated block shows up
// in the file.
std::string payload(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + i / 256) & 0xFF);
    return s;
}

// The CRC of the data as a sender computes it (augmented by two zero bytes).
uint16_t crcOf(const std::string& data) {
    uint16_t crc = 0;
    for (const char c : data) crc = x::crcStep(crc, static_cast<uint8_t>(c));
    return x::crcStep(x::crcStep(crc, 0), 0);
}

// Builds the exact line image: SOH, the number, its complement, the data and the check. Block 1
// starts 01 01 FE. The total is 132 bytes with a checksum and 133 with a CRC, provided the caller
// passes exactly 128 data bytes; the length is not checked here.
std::string packet(uint8_t number, const std::string& data128, bool crc) {
    std::string p = bytes({x::soh, number, static_cast<uint8_t>(~number)}) + data128;
    if (crc) {
        const uint16_t c = crcOf(data128);
        // XMODEM sends the CRC with its high byte first.
        p += bytes({c >> 8, c & 0xFF});
    } else {
        uint8_t sum = 0;
        // The sum is kept modulo 256: 0xF0 plus 0x20 leaves 0x10.
        for (const char ch : data128) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(ch));
        p.push_back(static_cast<char>(sum));
    }
    return p;
}

// Cuts a file as a sender does: 129 bytes give two blocks, the second with one data byte and 127
// of padding. An empty file gives no blocks, so a peer built on it goes straight to EOT.
std::vector<std::string> blocksOf(const std::string& file) {
    std::vector<std::string> blocks;
    for (std::size_t at = 0; at < file.size(); at += 128) {
        std::string b = file.substr(at, 128);
        b.resize(128, static_cast<char>(x::padding));
        blocks.push_back(b);
    }
    return blocks;
}

// What a sending peer does wrong, by the number of the block's transmission (0 = its first).
enum class Fault { none, corrupt, duplicateAfterAck, cancel, skipAhead, silent, loneEot };

// A sending peer: starts on the receiver's NAK or C, sends the next block on ACK, the same
// block again on NAK, EOT after the last, and EOT again on a NAK of it.
struct SenderPeer {
    SenderPeer(ScriptedLine& to, const std::string& file) : line(to), blocks(blocksOf(file)) {}
    ScriptedLine& line;
    std::vector<std::string> blocks;
    // The key {1, 0} means the second block, first time sent. A resend looks up {1, 1}, finds
    // nothing and goes out intact, so one entry makes one fault and the transfer can recover.
    std::map<std::pair<int, int>, Fault> faults;  // (block index, transmission) -> fault
    std::map<int, int> transmissions;
    int current = -1;  // block index last sent; blocks.size() = EOT
    bool crc = false;
    bool done = false;
    int duplicateOf = -1;

    void sendCurrent() {
        // Indexes run from 0, so reaching blocks.size() means that all the data has been
        // acknowledged and just EOT is left. The cast keeps the comparison signed, as current
        // starts at -1.
        if (current >= static_cast<int>(blocks.size())) {
            line.feed(bytes({x::eot}));
            return;
        }
        // Counted before the fault is applied, so a transmission that is damaged or left out still
        // uses up its number.
        const int n = transmissions[current]++;
        const auto f = faults.find({current, n});
        const Fault fault = f == faults.end() ? Fault::none : f->second;
        // Block numbers start at 1 and wrap in eight bits: index 254 is sent as 255, index 255 as
        // 0 and index 256 as 1.
        std::string p = packet(static_cast<uint8_t>(current + 1), blocks[current], crc);
        switch (fault) {
            case Fault::corrupt:
                // Offset 60 lies in the data, which fills offsets 3 to 130. The header stays
                // valid, so the receiver meets a check error and not a sequence error, and one
                // flipped bit upsets the checksum as well as the CRC.
                p[60] = static_cast<char>(p[60] ^ 0x10);
                break;
            case Fault::cancel:
                p = bytes({x::can, x::can});
                break;
            case Fault::skipAhead:
                // The packet is sound in itself, complement and check included; just its number is
                // one too high. With {1, 0} the receiver gets 3 where it expects 2.
                p = packet(static_cast<uint8_t>(current + 2), blocks[current], crc);
                break;
            case Fault::silent:
                return;
            case Fault::loneEot:
                // current still points at the block that was not sent. If the receiver answers
                // NAK, that block follows; if it believed the EOT and answered ACK, the block
                // would be skipped and the file would come out short.
                line.feed(bytes({x::eot}));
                return;
            case Fault::duplicateAfterAck:
                // The block itself goes out normally now. The repeat is fed when its ACK arrives,
                // which imitates a sender that lost the ACK.
                duplicateOf = current;
                break;
            case Fault::none:
                break;
        }
        line.feed(p);
    }
    // Runs for each byte the program puts on the line and answers at once by feeding the line.
    // Until the first NAK or C it ignores everything else; that byte also fixes the check for the
    // whole transfer.
    void operator()(uint8_t b) {
        if (done) return;
        if (current < 0) {
            if (b != x::nak && b != x::crcRequest) return;
            crc = b == x::crcRequest;
            current = 0;
            sendCurrent();
            return;
        }
        if (b == x::ack) {
            if (current >= static_cast<int>(blocks.size())) {
                done = true;
                return;
            }
            if (duplicateOf == current) {
                // Cleared before the repeat is fed, so that the ACK for the repeat falls through
                // to ++current instead of causing another one.
                duplicateOf = -1;
                line.feed(packet(static_cast<uint8_t>(current + 1), blocks[current], crc));
                return;  // the repeat's ACK moves on
            }
            ++current;
            sendCurrent();
        } else if (b == x::nak || b == x::crcRequest) {
            // After the last block, current stands at blocks.size(), so the same call repeats EOT
            // instead of data.
            sendCurrent();
        }
    }
};

struct ReceiveRun {
    std::string file;        // on disk afterwards
    std::string transcript;  // everything the window showed
    std::string sent;        // what the program sent
    uint8_t status = 0;
    double seconds = 0;             // virtual time from the first request to the ACK of EOT
    std::vector<uint32_t> speaker;  // every speaker change, 0 = silent
};

// Runs one whole reception, from the menu key to the closed window, and gathers what the tests
// compare. The peer has to be in place before the key is pressed, since the program's first
// request is what starts it.
ReceiveRun receive(const std::string& letter, const std::function<void(SenderPeer&)>& setUp,
                   const std::string& data,
                   const std::function<void(TransferTerminal&)>& during = {}) {
    TransferTerminal t;
    ScriptedPrinter& shown = t.transcript();
    SenderPeer peer(t.rig().line(), data);
    if (setUp) setUp(peer);
    t.rig().takeSent();
    double first = -1, last = -1;
    t.rig().line().answer = [&](uint8_t b) {
        if (first < 0) first = t.rig().virtualSeconds();
        peer(b);
        // done turns true inside peer(b) on the ACK of EOT, so last is the time of that very byte.
        // A test that sets done beforehand gets its first byte's time here, and so 0 seconds; a
        // transfer that does not get that far reports -1.
        if (peer.done && last < 0) last = t.rig().virtualSeconds();
    };
    t.key(ctrlF3);
    t.type("got.bin=" + letter + "\r");
    if (during) during(t);
    // The closing message also ends canceled transfers, so one loop serves both. The limit of 400
    // virtual seconds keeps a stuck transfer from running forever; the checks in the test then
    // fail.
    for (int i = 0; i < 400 && shown.out.find("XMODEM Terminated") == std::string::npos; ++i)
        t.rig().runFor(1);
    t.finishWindow();
    // The callback refers to locals that are destroyed before the terminal, so it is removed
    // first; a byte sent during teardown would otherwise reach a dead peer.
    t.rig().line().answer = nullptr;
    return {t.readFile("got.bin"),        shown.out,
            t.rig().takeSent(),           t.program().modes().lastStatusCode,
            last < 0 ? -1 : last - first, t.rig().host().speakerLog};
}

std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

TEST(XmodemReceive, CleanTransfersAndTheirFiles) {
    struct Case {
        const char* name;
        std::string letter;
        std::size_t size;
        std::size_t stored;  // bytes on disk
        uint8_t request;     // what the receiver asks with
    };
    // The case with letter "i" stores 130 bytes: 129 of data and the first padding byte.
    // payload(129) holds no 1Ah of its own, as that value first comes at index 146, so the file is
    // not cut early. The last case has 257 blocks, whose final numbers are 255, 0 and 1.
    const Case cases[] = {
        {"checksum, 129 bytes: two blocks, padded", "x", 129, 256, x::nak},
        {"CRC, 129 bytes", "c", 129, 256, x::crcRequest},
        {"trimmed at CTRL-Z: the byte and the first 1Ah", "i", 129, 130, x::nak},
        {"an empty file", "c", 0, 0, x::crcRequest},
        {"256 blocks: block 255 is followed by block 0", "x", 257 * 128, 257 * 128, x::nak},
    };
    for (const Case& c : cases) {
        const std::string data = payload(c.size);
        const ReceiveRun r = receive(c.letter, {}, data);
        std::string expected = data;
        expected.resize(c.stored, static_cast<char>(x::padding));
        EXPECT_EQ(r.file, expected) << c.name;
        EXPECT_EQ(static_cast<uint8_t>(r.sent[0]), c.request) << c.name;
        EXPECT_NE(r.transcript.find("Receive File with XMODEM ver 6.0 (CRC capable)"),
                  std::string::npos);
        EXPECT_NE(r.transcript.find(c.request == x::nak ? " - Checksum mode" : " - CRC mode"),
                  std::string::npos)
            << c.name;
        EXPECT_NE(r.transcript.find("EOT Received - Verified"), std::string::npos) << c.name;
        // The peer repeats EOT when it is refused, so the receiver may NAK the first one and still
        // send a single ACK for it.
        EXPECT_EQ(count(r.sent, std::string(1, x::ack)), blocksOf(data).size() + 1)
            << c.name << ": one ACK a block and one for EOT";
    }
}

TEST(XmodemReceive, FaultsMessagesAndRetries) {
    struct Case {
        const char* name;
        std::string letter;
        std::function<void(SenderPeer&)> setUp;
        bool delivered;
        std::vector<std::string> messages;
        uint8_t status;
        // Left empty, the order of requests is not compared.
        std::string requests;  // the bytes the receiver sent when it asked, in order
    };
    const std::string ack(1, x::ack), nak(1, x::nak), c(1, x::crcRequest);
    // How a request string reads, for the damaged block: NAK starts the transfer, ACK takes block
    // 1, NAK refuses block 2, two ACKs take blocks 2 and 3, NAK questions the first EOT and the
    // last ACK accepts the second. The closing NAK and ACK appear in each delivered case.
    const Case cases[] = {
        {"a damaged block is asked for again",
         "x",
         [](SenderPeer& p) {
             p.faults[{1, 0}] = Fault::corrupt;
         },
         true,
         {"- Checksum/CRC Error", "Requesting Retransmission", "Error 1"},
         0,
         nak + ack + nak + ack + ack + nak + ack},
        {"a CRC block damaged: NAK once the block has begun",
         "c",
         [](SenderPeer& p) {
             // The transfer opens with C, but the retry is asked for with NAK. A second C here
             // would change the expected string.
             p.faults[{0, 0}] = Fault::corrupt;
         },
         true,
         {"- Checksum/CRC Error"},
         0,
         c + nak + ack + ack + ack + nak + ack},
        {"a repeated block is acknowledged and not written twice",
         "x",
         [](SenderPeer& p) {
             p.faults[{0, 0}] = Fault::duplicateAfterAck;
         },
         true,
         {},
         0,
         nak + ack + ack + ack + ack + nak + ack},
        {"a lone EOT is not believed",
         "x",
         [](SenderPeer& p) {
             p.faults[{1, 0}] = Fault::loneEot;
         },
         true,
         {},
         0,
         nak + ack + nak + ack + ack + nak + ack},
        {"the sender cancels",
         "x",
         [](SenderPeer& p) {
             p.faults[{1, 0}] = Fault::cancel;
         },
         false,
         {"CAN Code Received", "Aborted by Sender", "XMODEM Canceled - Standby for Termination",
          "XMODEM Terminated"},
         0,
         ""},
        {"a block out of sequence",
         "x",
         [](SenderPeer& p) {
             p.faults[{1, 0}] = Fault::skipAhead;
         },
         false,
         {"Synchronization Error - Aborting", "XMODEM Canceled - Standby for Termination"},
         0,
         ""},
        {"a silent sender in CRC mode: the C eleven times, never NAK",
         "c",
         [](SenderPeer& p) { p.done = true; },
         false,
         {"  * * TIMEOUT * *  ", "Error 10", "Error count exceeded",
          "Unable to Copy Block - Aborting"},
         101,
         ""},
    };
    // The same data serves all the cases. The last block has 44 bytes of data and 84 of padding,
    // so a delivered file is 384 bytes long.
    const std::string data = payload(300);  // three blocks
    for (const Case& k : cases) {
        const ReceiveRun r = receive(k.letter, k.setUp, data);
        for (const std::string& m : k.messages)
            EXPECT_NE(r.transcript.find(m), std::string::npos) << k.name << ": " << m;
        EXPECT_EQ(r.transcript.find("EOT Received - Verified") != std::string::npos, k.delivered)
            << k.name;
        if (k.delivered) {
            std::string expected = data;
            expected.resize(384, static_cast<char>(x::padding));
            EXPECT_EQ(r.file, expected) << k.name;
        } else {
            EXPECT_NE(r.sent.find(std::string(10, x::can) + std::string(10, '\x7f') + "\r"),
                      std::string::npos)
                << k.name << ": ten CAN, ten erase characters and CR";
        }
        if (!k.requests.empty()) {
            std::string asked;
            // Keeps the answers and requests and drops whatever else the program sent.
            for (const char b : r.sent)
                if (b == x::ack || b == x::nak || b == x::crcRequest) asked.push_back(b);
            EXPECT_EQ(asked, k.requests) << k.name;
        }
        EXPECT_EQ(r.status, k.status) << k.name;
    }
    // The silent sender's run, counted: the first request and one after each of ten errors.
    const ReceiveRun silent = receive(
        "c", [](SenderPeer& p) { p.done = true; }, data);
    // The text is cut at the first CAN, so the cancel sequence is left out of the count.
    EXPECT_EQ(count(silent.sent.substr(0, silent.sent.find('\x18')), "C"), 11u);
    EXPECT_EQ(count(silent.sent, std::string(1, x::nak)), 0u);
}

TEST(XmodemReceive, CtrlXFromTheKeyboard) {
    // The sender pauses after a few blocks, and the key is typed while the receiver waits.
    const auto pausing = [](SenderPeer& p) { p.faults[{20, 0}] = Fault::silent; };
    // The data makes 782 blocks, far more than the 20 that arrive before the peer goes silent, so
    // the transfer cannot be over when the key comes. The silence covers one transmission only: a
    // new request from the receiver would set the data moving again.
    const ReceiveRun r = receive("x", pausing, payload(100000), [](TransferTerminal& t) {
        t.rig().runFor(2);
        t.rig().key(ctrlX);
    });
    EXPECT_NE(r.transcript.find("Aborted from Keyboard"), std::string::npos);
    EXPECT_NE(r.sent.find(std::string(10, x::can) + std::string(10, '\x7f')), std::string::npos);
    EXPECT_EQ(r.transcript.find("EOT Received - Verified"), std::string::npos);
}

// A receiving peer: asks with its first byte, checks each packet, answers ACK or NAK as told.
struct ReceiverPeer {
    ReceiverPeer(ScriptedLine& to, uint8_t asking) : line(to), request(asking) {}
    ScriptedLine& line;
    uint8_t request;
    std::string packetBytes;
    std::string received;  // the data of each good block, in order
    // Used as a plain flag: any value but 0 refuses each packet, whatever its number.
    int nakEvery = 0;      // 1: NAK every packet
    bool cancelAtFirst = false;
    bool sawEot = false;

    // Three header bytes and 128 of data, then two of CRC or one of checksum. The request byte
    // thus decides how long a packet is taken to be.
    std::size_t packetSize() const { return request == x::crcRequest ? 133 : 132; }
    void start() { line.feed(bytes({request})); }
    // Collects a packet byte by byte; an empty packetBytes means the peer is between packets. EOT
    // and SOH have their special meaning just there, so the same values inside the data are stored
    // like any others.
    void operator()(uint8_t b) {
        if (packetBytes.empty() && b == x::eot) {
            sawEot = true;
            line.feed(bytes({x::ack}));
            return;
        }
        if (packetBytes.empty() && b != x::soh) return;
        packetBytes.push_back(static_cast<char>(b));
        if (packetBytes.size() < packetSize()) return;
        const std::string data = packetBytes.substr(3, 128);
        // Rebuilds the packet from its own number and data and compares the whole, which checks
        // the complement and the check bytes in one step. The order of the numbers is not checked,
        // so a block sent again after its ACK would be added to received twice.
        const std::string good =
            packet(static_cast<uint8_t>(packetBytes[1]), data, request == x::crcRequest);
        const bool ok = good == packetBytes;
        // Emptied before any answer goes out, so each of the paths below leaves the peer ready for
        // the next packet.
        packetBytes.clear();
        if (cancelAtFirst) {
            line.feed(bytes({x::can}));
            return;
        }
        if (!ok || nakEvery) {
            line.feed(bytes({x::nak}));
            return;
        }
        received += data;
        line.feed(bytes({x::ack}));
    }
};

struct SendRun {
    std::string transcript;
    std::string sent;
    std::string received;
    bool sawEot = false;
    uint8_t status = 0;
    host::LineSettings during{}, after{};
    double seconds = -1;            // virtual time from the receiver's request to its ACK of EOT
    std::vector<uint32_t> speaker;  // every speaker change, 0 = silent
};

// The sending counterpart of receive(). A request of 0 means there is no receiver: the peer exists
// but does not ask, and the program is left to give up by itself.
SendRun sendFile(const std::string& data, const std::function<void(ReceiverPeer&)>& setUp,
                 uint8_t request = x::crcRequest, const Settings& settings = {}) {
    TransferTerminal t(settings);
    ScriptedPrinter& shown = t.transcript();
    t.writeFile("fw.bin", data);
    ReceiverPeer peer(t.rig().line(), request);
    bool starts = true;
    if (setUp) setUp(peer);
    if (request == 0) starts = false;
    t.rig().takeSent();
    SendRun run;
    double first = 0;
    t.rig().line().answer = [&](uint8_t b) {
        peer(b);
        if (b == x::eot && peer.sawEot && run.seconds < 0)
            run.seconds = t.rig().virtualSeconds() - first;
        // A data byte equal to SOH also passes this test, which does no harm: it records the line
        // settings again while the transfer is still running.
        if (b == x::soh && t.rig().line().configureCount() > 0)
            run.during = t.rig().line().settings();
    };
    t.key(ctrlF4);
    t.type("fw.bin=x\r");
    // A receiver asks once the sender listens (what came before, the sender clears away).
    for (int i = 0; i < 50 && shown.out.find("Holding for NAK") == std::string::npos; ++i)
        t.rig().runFor(0.1);
    first = t.rig().virtualSeconds();
    // The peer asks once and does not repeat itself, so a request fed too early would be lost and
    // the transfer would not start.
    if (starts) peer.start();
    for (int i = 0; i < 400 && shown.out.find("XMODEM Terminated") == std::string::npos; ++i)
        t.rig().runFor(1);
    t.finishWindow();
    t.rig().line().answer = nullptr;
    run.transcript = shown.out;
    run.sent = t.rig().takeSent();
    run.received = peer.received;
    run.sawEot = peer.sawEot;
    run.status = t.program().modes().lastStatusCode;
    // Read after the window has finished, so that it shows the settings put back on the line and
    // not those of the transfer.
    run.after = t.rig().line().settings();
    run.speaker = t.rig().host().speakerLog;
    return run;
}

TEST(XmodemSend, TheReceiverChoosesTheCheck) {
    for (const uint8_t request : {x::nak, x::crcRequest}) {
        const std::string data = payload(129);
        const SendRun r = sendFile(data, {}, request);
        const bool crc = request == x::crcRequest;
        std::string expected = data;
        expected.resize(256, static_cast<char>(x::padding));
        EXPECT_EQ(r.received, expected);
        EXPECT_TRUE(r.sawEot);
        const std::vector<std::string> blocks = blocksOf(data);
        // The comparison covers the whole log, so a needless resend or a stray byte fails it. One
        // EOT is enough, because this peer acknowledges the first.
        EXPECT_EQ(r.sent,
                  packet(1, blocks[0], crc) + packet(2, blocks[1], crc) + std::string(1, x::eot))
            << "byte for byte on the line";
        EXPECT_NE(r.transcript.find(crc ? " - CRC mode" : " - Checksum mode"), std::string::npos);
        EXPECT_NE(r.transcript.find("Transmitting       129 bytes (        2 blocks)"),
                  std::string::npos);
        EXPECT_NE(r.transcript.find("Transmitted Block :      2   - ACKed - Verified"),
                  std::string::npos);
        EXPECT_NE(r.transcript.find("EOF\r\nEOT Transmitted - Verified"), std::string::npos);
    }
}

TEST(XmodemSend, FaultsMessagesAndRetries) {
    struct Case {
        const char* name;
        std::function<void(ReceiverPeer&)> setUp;
        uint8_t request;
        std::vector<std::string> messages;
        std::size_t packets;  // SOH sent
        uint8_t status;
    };
    // In the first case the tenth NAK ends the transfer: one try and nine repeats make ten
    // packets, and "Error 9" is the last count looked for.
    const Case cases[] = {
        {"every packet refused: ten tries",
         [](ReceiverPeer& p) { p.nakEvery = 1; },
         x::crcRequest,
         {"- NAKed           \r\nRetransmitting Block", "Error 9", "Error count exceeded",
          "Aborted by Receiver", "XMODEM Canceled - Standby for Termination"},
         10,
         101},
        {"the receiver cancels",
         [](ReceiverPeer& p) { p.cancelAtFirst = true; },
         x::nak,
         {"CAN Code Received", "XMODEM Canceled - Standby for Termination"},
         1,
         0},
        {"no receiver: forty tries",
         {},
         0,
         {"Holding for NAK or CRC Code", "Aborted by Receiver while waiting for NAK"},
         0,
         0},
    };
    for (const Case& c : cases) {
        const SendRun r = sendFile(payload(200), c.setUp, c.request);
        for (const std::string& m : c.messages)
            EXPECT_NE(r.transcript.find(m), std::string::npos) << c.name << ": " << m;
        EXPECT_EQ(r.transcript.find("EOT Transmitted - Verified"), std::string::npos) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        // Cuts off the cancel sequence and what follows it, so that only the transfer itself is
        // searched. If there is none, rfind gives npos and the whole log is kept.
        const std::string sentBeforeCancel =
            r.sent.substr(0, r.sent.rfind(std::string(10, x::can)));
        std::size_t packets = 0;
        for (std::size_t at = 0; at < sentBeforeCancel.size(); at += 1) {
            if (sentBeforeCancel[at] == x::soh && at + 1 < sentBeforeCancel.size() &&
                sentBeforeCancel[at + 1] == 1) {
                ++packets;
                // Together with the loop's own step this moves on 132 bytes, past the data, where
                // a 01 01 pair could pass for a header. Every try resends block 1, so looking for
                // number 1 finds them all. A CRC packet is one byte longer, and the scan steps
                // over that byte.
                at += 131;
            }
        }
        EXPECT_EQ(packets, c.packets) << c.name;
    }
}

TEST(XmodemSend, SevenBitLineIsSwitchedToEightBitsAndBack) {
    // 2400 baud, even parity, one stop bit, seven data bits.
    const SendRun r =
        sendFile(payload(10), {}, x::nak, [](UserMemory& um) { um.lineSettings = 0xBA; });
    EXPECT_NE(r.transcript.find("Switching to 8 data bits for XMODEM transfer."),
              std::string::npos);
    // Blocks need all eight bits: the complement of block number 1 is already 0xFE, which seven
    // bits cannot carry.
    EXPECT_EQ(r.during.dataBits, 8);
    EXPECT_EQ(r.after.dataBits, 7);
    EXPECT_EQ(r.during.baud, r.after.baud);
    EXPECT_NE(r.transcript.find("EOT Transmitted - Verified"), std::string::npos);
}

// Each block's click sounds its length while the transfer goes on: with a peer that answers
// at once, a block costs far less than a click, the tone is heard, and the speaker is silent
// once the transfer has ended.
TEST(XmodemTransfer, TheClicksSoundWithoutHoldingTheBlocks) {
    constexpr int blocks = 64;
    const std::string data = payload(blocks * 128);
    // About 0.11 seconds a click, so 64 blocks that each waited for their click would need some 7
    // seconds.
    const double clickSeconds = 2 * 0.0549;  // a click started at a tick lasts two ticks
    for (const bool sending : {false, true}) {
        SCOPED_TRACE(sending ? "sending" : "receiving");
        double seconds = 0;
        std::vector<uint32_t> speaker;
        if (sending) {
            const SendRun r = sendFile(data, {});
            EXPECT_EQ(r.received, data);
            seconds = r.seconds;
            speaker = r.speaker;
        } else {
            const ReceiveRun r = receive("c", {}, data);
            EXPECT_EQ(r.file, data);
            seconds = r.seconds;
            speaker = r.speaker;
        }
        EXPECT_GE(seconds, 0) << "the transfer ended with the ACK of EOT";
        // The limit works out at about 1.76 seconds, a quarter of the time that waiting for the
        // clicks would take. The check before it matters, because a transfer that did not finish
        // reports -1 and would pass this one.
        EXPECT_LT(seconds, blocks * clickSeconds / 4) << "the blocks wait for no click";
        EXPECT_NE(std::find_if(speaker.begin(), speaker.end(),
                               [](uint32_t hz) { return hz > 20000 && hz < 24000; }),
                  speaker.end())
            << "the click is heard";
        // back() on an empty vector is undefined, so the test has to stop here if no change of the
        // speaker was logged.
        ASSERT_FALSE(speaker.empty());
        EXPECT_EQ(speaker.back(), 0u) << "and the speaker is silent at the end";
    }
}

}  // namespace
}  // namespace orvex::test
