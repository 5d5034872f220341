// The shortcuts of the machine and the program change nothing a user or a peer can see: every
// input of the fuzz corpora, every byte string the program tests send (in the three modes) and
// a slice of each benchmark stream is run twice, with MachineConfig::fastPaths on and off, and
// both runs must leave the same video memory, cursors, bytes sent, printer output and ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../bench/streams.h"
#include "fuzz/fuzz_host.h"
#include "fuzz/receive_settings.h"

namespace orvex::fuzz {
namespace {

namespace fs = std::filesystem;

struct Case {
    std::string name;
    ReceiveSetup setup;
    std::vector<uint16_t> keys = {};  // typed while the stream arrives
};

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> filesIn(const fs::path& dir) {
    std::vector<fs::path> files;
    if (!fs::is_directory(dir)) return files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

ReceiveSetup decode(const std::string& bytes) {
    return decodeReceiveSetup(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The settings header with its last byte 0 (the VT emulation from the start).
std::string header(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    std::string h{static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2),
                  static_cast<char>(b3)};
    h.resize(receiveHeaderSize, '\0');
    return h;
}

std::vector<Case> allCases() {
    std::vector<Case> cases;
    const fs::path corpus = ORVEX_FUZZ_CORPUS_DIR;
    for (const fs::path& p : filesIn(corpus / "receive"))
        cases.push_back({"receive/" + p.filename().string(), decode(readFile(p))});
    // Each stored params.dat with a stream that reaches every family of sequences.
    const std::string mixed =
        readFile(corpus / "receive" / "vttest-screen").substr(receiveHeaderSize) +
        readFile(corpus / "receive" / "editing").substr(receiveHeaderSize);
    for (const fs::path& p : filesIn(corpus / "params")) {
        ReceiveSetup s;
        s.params = readFile(p);
        s.stream = mixed;
        cases.push_back({"params/" + p.filename().string(), s});
    }
    for (const fs::path& p : filesIn(ORVEX_FUZZ_SEEDS_DIR))
        cases.push_back({"seed/" + p.filename().string(), decode(readFile(p))});
    // Sequences at the edges of what may be taken from the ring at once: quotes, controls,
    // 8-bit characters, CAN, SUB and ESC inside, intermediates before '[', the length limit,
    // modes that change how the next characters are shown, reports, the printer controller
    // and the VT52 cursor address; in each ANSI mode, showing controls and with 256 characters.
    const std::string edges =
        "\033[1;31mred\033[0m \033[\"x;y\"5mq\033[1\r2mc \033[3\xB1m8 \033[1\030mcan "
        "\033[2\032msub \033[\033[4mesc \033(\033[Bx \033#8\033([By \033[6n\033[5n\033[c "
        "\033[" +
        std::string(252, '1') + "m\033[" + std::string(253, '2') + "m\033[" +
        std::string(260, ';') +
        "mlong \033[4hins\033[4l \033(0lqk\033(B \033[5iprinted\033[4i "
        "\033[?7l\033[1;75Hwide text at the edge\033[?7h\033[2;3r\033[r\033[H\033[2J"
        "\033Y$%vt52\033A\033H\033Y\"\"q\033<\033[0m";
    // Text and attribute changes taken together, each on rows of its own that nothing later
    // erases: ANSI.SYS's erase among them and a value that wraps to it, the most parameters
    // and one more, more changes in a row than one turn takes, a line that meets the last
    // column between them, other sequences, a report, a private marker and an intermediate
    // right after text.
    // An erase of a row before each, whose waits for the display let the ring fill behind it.
    const std::string pause = "\033[23;1H\033[K";
    const std::string text =
        "\033[H\033[2J" + pause + "\033[10;20Hab\033[2mcd\033[258mef" + pause +
        "\033[19;1Hpre\033[20;10Hmid\033[Kend\033[21;1H\033[Jx" + pause +
        "\033[11;1Hgh\033[1;2;3;4;5;6;7;8;9;10;11;12;13;34mij" + pause +
        "\033[11;10Hkl\033[1;2;3;4;5;6;7;8;9;10;11;12;13;14;35mmn\033[0m" + pause + "\033[12;1H" +
        [] {
            std::string many;
            for (int k = 0; k < 90; ++k) many += k % 2 ? "\033[7m" : "\033[0;1m";
            return many;
        }() +
        "op" + pause +
        "\033[13;66Hwords\033[32m at\033[0m the\033[7m edge\033[0m wrap\033[1m here\r\nafter" +
        pause + "\033[16;1Hy\033[6nz\033[?25lu\033[?25hv\033[1 mw\033[4;5;7mx\033[m";
    for (const int mode : {0x44, 0x45, 0x46, 0x55, 0x65}) {
        cases.push_back({"edges/" + std::to_string(mode),
                         decode(header(static_cast<uint8_t>(mode), 0x30, 0, 0) + edges)});
        cases.push_back({"text/" + std::to_string(mode),
                         decode(header(static_cast<uint8_t>(mode), 0x30, 0, 0) + text)});
    }
    // The benchmark streams in ANSI mode with auto wrap, Fast Screen and DMA on and off, and
    // with XON/XOFF and the small ring thresholds, with margin bell and local echo, in 132
    // columns on both paths, and on a CGA (whose display is switched off around each scroll)
    // with the scroll-back buffer taking the lines.
    struct Variant {
        const char* name;
        std::string header;
    };
    const std::vector<Variant> variants = {
        {"direct", header(0x45, 0x30, 0x00, 0x00)},
        {"bios", header(0x45, 0x00, 0x00, 0x00)},
        {"xon-small-ring-bell", header(0x45, 0x30, 0x02, 0x01)},
        {"echo-bios-everex132", header(0x45, 0x8D, 0x00, 0x00)},
        {"direct-everex132", header(0x45, 0x3D, 0x00, 0x00)},
        {"direct-cga-scroll-buffer", header(0x45, 0x31, 0x00, 0x08)},
    };
    for (const bench::Stream& stream : bench::allStreams(60'000, 20261220))
        for (const Variant& v : variants)
            cases.push_back(
                {"bench/" + stream.name + "/" + v.name, decode(v.header + stream.bytes)});
    // Keys typed while text arrives are sent the same, however much a turn took before the
    // keyboard was looked at.
    const std::vector<uint16_t> typed = {0x2368, 0x1769, 0x1C0D, 0x3920, 0x1071, 0x1C0D};
    for (const bench::Stream& stream : bench::allStreams(20'000, 20261221))
        cases.push_back(
            {"keys/" + stream.name, decode(header(0x45, 0x30, 0, 0) + stream.bytes), typed});
    return cases;
}

struct Outcome {
    RunResult result;
    FinalState state;
};

Outcome run(DriveC& drive, const ReceiveSetup& setup, bool fast,
            const std::vector<uint16_t>& keys = {}) {
    drive.prepare({{"params.dat", setup.params}});
    pc::MachineConfig config = setup.machine;
    config.fastPaths = fast;
    Outcome o;
    o.result = runProgram(drive, config, setup.stream, {}, keys, &o.state);
    return o;
}

// The first offset where two blocks differ, for the message.
std::size_t firstDifference(const std::string& a, const std::string& b) {
    const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return static_cast<std::size_t>(ia - a.begin());
}

TEST(FastPaths, EveryInputLeavesTheSameStateWithAndWithoutThem) {
    DriveC drive;
    const std::vector<Case> cases = allCases();
    ASSERT_GT(cases.size(), 40u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome slow = run(drive, c.setup, false, c.keys);
        const Outcome fast = run(drive, c.setup, true, c.keys);
        EXPECT_EQ(fast.result.bytesTaken, slow.result.bytesTaken);
        EXPECT_EQ(fast.result.exited, slow.result.exited);
        EXPECT_EQ(fast.result.exitCode, slow.result.exitCode);
        EXPECT_EQ(fast.state.videoMemory.size(), slow.state.videoMemory.size());
        EXPECT_TRUE(fast.state.videoMemory == slow.state.videoMemory)
            << "video memory differs at A000:0 + "
            << firstDifference(fast.state.videoMemory, slow.state.videoMemory);
        EXPECT_EQ(fast.state.cursors, slow.state.cursors);
        EXPECT_EQ(fast.state.sent, slow.state.sent);
        if (!c.keys.empty()) {
            EXPECT_NE(fast.state.sent.find("hi\r q\r"), std::string::npos);
        }
        EXPECT_EQ(fast.state.printed, slow.state.printed);
        EXPECT_EQ(fast.state.ringHead, slow.state.ringHead);
        EXPECT_EQ(fast.state.ringTail, slow.state.ringTail);
        EXPECT_EQ(fast.state.ringCount, slow.state.ringCount);
    }
}

// The comparison sees a difference where there is one: the same input with Fast Screen on and
// off leaves the same screen, but a stream and its prefix do not.
TEST(FastPaths, TheComparisonTellsDifferentRunsApart) {
    DriveC drive;
    const bench::Stream stream = bench::editorRedraws(20'000, 7);
    const ReceiveSetup whole = decode(header(0x45, 0x30, 0, 0) + stream.bytes);
    ReceiveSetup prefix = whole;
    prefix.stream.resize(prefix.stream.size() / 2);
    const Outcome a = run(drive, whole, true);
    const Outcome b = run(drive, prefix, true);
    EXPECT_FALSE(a.state == b.state);
    EXPECT_NE(a.state.videoMemory, b.state.videoMemory);
}

}  // namespace
}  // namespace orvex::fuzz
