// Real Tektronix peers on a pseudo-terminal: gnuplot's tek40xx terminal and plotutils' graph
// draw their plots into the graphics mode, and the picture in video memory is the golden
// picture of that plot (or, for a stream the golden was not made from, has the plot's frame
// and curve where they must be).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "core/program.h"
#include "core/user_memory.h"
#include "e2e/tmux_session.h"
#include "host/line_spec.h"
#include "host/png.h"
#include "host/png_decode.h"
#include "host/real_host.h"
#include "pc/machine.h"
#include "support/params_file.h"
#include "support/poll_once.h"
#include "support/watched_line.h"
#include "tek/tek_drawing.h"

namespace orvex::e2e {
namespace {

// The program's host for the run: the real pty line, no keys, no screen. The run ends once the
// peer has ended and a few idle waits have brought nothing more.
class PeerHost : public host::Host, public host::Keyboard, public host::Display {
  public:
    explicit PeerHost(test::WatchedLine& line) : line_(line) {}
    host::Clock& clock() override { return clock_; }
    host::Keyboard& keyboard() override { return *this; }
    host::Display& display() override { return *this; }
    host::Line* line(int n) override { return n == 0 ? &line_ : nullptr; }
    host::Printer* printer(int) override { return nullptr; }
    uint64_t pump() override {
        test::pollOnce({&line_.inner()}, nullptr, 0);
        return 0;
    }
    void idle(uint64_t deadline) override {
        const uint64_t now = clock_.monotonicMicros();
        if (now > giveUpAt_) {
            timedOut = true;
            throw host::RunStopped{};
        }
        if (!line_.modemLines().dsr && line_.received > 0) {
            quietWaits_ = line_.received == lastReceived_ ? quietWaits_ + 1 : 0;
            lastReceived_ = line_.received;
            if (quietWaits_ >= 5) throw host::RunStopped{};
        }
        const int waitMs = deadline > now ? static_cast<int>((deadline - now) / 1000) + 1 : 0;
        test::pollOnce({&line_.inner()}, nullptr, std::min(waitMs, 20));
    }
    bool endRequested() override { return false; }
    // The keys come in rounds: each round's first key once ready() says so, the rest as the
    // program takes them. The keys of a round may still wait in the keyboard buffer while
    // ready() holds, so the next round also waits until ended() has been seen in between.
    std::optional<host::KeyStroke> nextKey() override {
        if (round_.empty() && !rounds.empty() && ready) {
            if (ended())
                roundDone_ = false;
            else if (!roundDone_) {
                round_ = rounds.front();
                rounds.erase(rounds.begin());
                roundDone_ = true;
            }
        }
        if (round_.empty()) return std::nullopt;
        const host::KeyStroke k{round_.front()};
        round_.erase(round_.begin());
        return k;
    }
    std::vector<std::vector<uint16_t>> rounds;
    std::function<bool()> ready, ended;
    uint8_t shiftState() override { return 0; }
    void present(const host::VideoView&) override {}
    void speaker(uint32_t) override {}
    bool timedOut = false;

  private:
    test::WatchedLine& line_;
    std::vector<uint16_t> round_;
    bool roundDone_ = false;
    host::SystemClock clock_;
    uint64_t giveUpAt_ = clock_.monotonicMicros() + 60'000'000;
    uint64_t lastReceived_ = 0;
    int quietWaits_ = 0;
};

enum class Card { cga, hercules, ega };

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // top row first
    bool at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)] != 0; }
    int lit(int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) n += at(x, y);
        return n;
    }
    // The longest run of lit pixels in row y: its length and first x.
    std::pair<int, int> longestRow(int y) const {
        int best = 0, bestStart = 0, run = 0;
        for (int x = 0; x < width; ++x) {
            run = at(x, y) ? run + 1 : 0;
            if (run > best) best = run, bestStart = x - run + 1;
        }
        return {best, bestStart};
    }
    // The longest run of lit pixels in column x: its length and lowest y (the greatest row).
    std::pair<int, int> longestColumn(int x) const {
        int best = 0, bestEnd = 0, run = 0;
        for (int y = 0; y < height; ++y) {
            run = at(x, y) ? run + 1 : 0;
            if (run > best) best = run, bestEnd = y;
        }
        return {best, bestEnd};
    }
};

// Runs the program from /t (straight into the graphics mode) with the command as COM1's peer.
// With `stream`, what the peer sent also goes there (through tee) to be looked at.
// A GIN run: the keys of each round are typed once the program waits with its crosshair.
struct Typing {
    std::vector<std::vector<uint16_t>> rounds;
};

Picture plot(Card card, const std::string& command, bool& timedOut, std::string* stream = nullptr,
             const Typing* typing = nullptr) {
    TempDir root;
    std::filesystem::create_directory(root.path() / "DATA");
    test::writeParams(root.path() / "DATA", [&](UserMemory& um) {
        um.herculesGraphics = card == Card::hercules ? 1 : 0;
        um.egaGraphics = card == Card::ega ? 1 : 0;
        if (typing) um.tekGinTerminator = 1;  // CR
    });
    host::LineSpec lineSpec;
    lineSpec.kind = host::LineSpec::Kind::pty;
    const std::filesystem::path sent = root.path() / "sent.tek";
    lineSpec.command =
        "stty -onlcr -echo; " + command + (stream ? " | tee '" + sent.string() + "'" : "");
    std::string error;
    test::WatchedLine line(host::openLine(lineSpec, 0, error));
    EXPECT_TRUE(error.empty()) << error;
    PeerHost host(line);
    if (typing) {
        host.rounds = typing->rounds;
        host.ready = [&] {
            const TekState& s = line.program->tekDrawing().state;
            return s.gin == 1 && s.crossShown == 1;
        };
        host.ended = [&] { return line.program->tekDrawing().state.gin == 0; };
    }
    pc::MachineConfig config;
    config.adapter = card == Card::cga        ? pc::VideoAdapter::cga
                     : card == Card::hercules ? pc::VideoAdapter::hercules
                                              : pc::VideoAdapter::ega;
    if (card == Card::hercules) config.startVideoMode = 7;
    config.drives = {{'C', root.path().string()}};
    config.environment = {"COMSPEC=C:\\COMMAND.COM", "ORVEX=C:\\DATA"};
    config.commandTail = " /t";
    pc::Machine machine(config, host);
    Program program(machine);
    line.program = &program;
    EXPECT_THROW(machine.run([&] { program.entry(); }), host::RunStopped);
    timedOut = host.timedOut;
    if (stream) {
        std::ifstream f(sent, std::ios::binary);
        stream->assign(std::istreambuf_iterator<char>(f), {});
    }
    const host::VideoView v = machine.videoView();
    Picture p;
    if (v.kind != host::VideoView::Kind::graphics) return p;
    p.width = v.width;
    p.height = v.height;
    p.pixels.assign(v.pixels, v.pixels + static_cast<std::size_t>(v.width * v.height));
    return p;
}

// With ORVEX_TEST_PICTURES set to a folder, each picture is also written there as a PGM file
// to look at.
void keep(const Picture& p, const std::string& name) {
    const char* dir = std::getenv("ORVEX_TEST_PICTURES");
    if (!dir || p.width == 0) return;
    std::ofstream f(std::filesystem::path(dir) / (name + ".pgm"), std::ios::binary);
    f << "P5\n" << p.width << " " << p.height << "\n255\n";
    for (const uint8_t px : p.pixels) f.put(px ? char(255) : char(0));
}

const char* cardName(Card c) {
    return c == Card::cga ? "CGA" : c == Card::hercules ? "Hercules" : "EGA";
}

// The frame both peers draw round the plot: its bottom edge is the longest horizontal line in
// the lower half (at least 40% of the width), its left edge the longest vertical line in the
// left half (at least half the height), and the two meet in the lower left corner. Tolerance:
// the corner may be 3 pixels off either way (a tick or a label beside it).
void expectFrame(const Picture& p) {
    std::pair<int, int> bottom{0, 0}, left{0, 0};
    int bottomY = 0, leftX = 0;
    for (int y = p.height / 2; y < p.height; ++y)
        if (const auto r = p.longestRow(y); r.first > bottom.first) bottom = r, bottomY = y;
    for (int x = 0; x < p.width / 2; ++x)
        if (const auto c = p.longestColumn(x); c.first > left.first) left = c, leftX = x;
    EXPECT_GE(bottom.first, p.width * 4 / 10);
    EXPECT_GE(left.first, p.height / 2);
    EXPECT_LE(std::abs(bottom.second - leftX), 3) << "the corner's x";
    EXPECT_LE(std::abs(left.second - bottomY), 3) << "the corner's y";
}

// sin(x) crosses the middle of the plot several times, so the middle band between the frame's
// sides holds lit pixels in each of its quarters.
void expectSineCurve(const Picture& p) {
    const int x0 = p.width / 5, x1 = p.width * 9 / 10;
    const int quarter = (x1 - x0) / 4;
    for (int q = 0; q < 4; ++q)
        EXPECT_GT(p.lit(x0 + q * quarter, p.height / 4, x0 + (q + 1) * quarter, p.height * 3 / 4),
                  0)
            << "quarter " << q;
}

// gnuplot's stream is pinned: Debian's gnuplot-nox with its default settings (-d: no
// initialisation file is read), the C locale for the tick labels, and the tek40xx terminal,
// whose page is a fixed 1024 x 780 whatever terminal it runs in. The golden pictures in
// tests/e2e/golden were made from one such stream, whose hash is kept beside them.
const char* const gnuplotSin = "LC_ALL=C gnuplot -d -e 'set term tek40xx; plot sin(x)'";
const std::string goldenDir = std::string(ORVEX_TESTS_DIR) + "/e2e/golden/";

uint64_t fnv1a64(const std::string& bytes) {
    uint64_t h = 0xCBF29CE484222325u;
    for (const char c : bytes) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001B3u;
    return h;
}

std::string hex(uint64_t v) {
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
}

// Lit pixels of one picture with no lit pixel within one pixel (the 3 x 3 square around it)
// in the other: a line one pixel off still counts as agreeing, a missing or extra stroke not.
struct Difference {
    int missing = 0, extra = 0, goldenLit = 0;
};

bool litNear(const Picture& p, int x, int y) {
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (x + dx >= 0 && x + dx < p.width && y + dy >= 0 && y + dy < p.height &&
                p.at(x + dx, y + dy))
                return true;
    return false;
}

Difference compare(const Picture& picture, const Picture& golden) {
    Difference d;
    for (int y = 0; y < golden.height; ++y)
        for (int x = 0; x < golden.width; ++x) {
            d.goldenLit += golden.at(x, y);
            d.missing += golden.at(x, y) && !litNear(picture, x, y);
            d.extra += picture.at(x, y) && !litNear(golden, x, y);
        }
    return d;
}

std::optional<Picture> readGolden(const std::string& path, std::string& error) {
    const auto png = test::readPng(path, error);
    if (!png) return std::nullopt;
    if (png->channels != 1) {
        error = path + ": not a grey picture";
        return std::nullopt;
    }
    Picture p;
    p.width = png->width;
    p.height = png->height;
    p.pixels.reserve(png->pixels.size());
    for (const uint8_t v : png->pixels) p.pixels.push_back(v >= 128 ? 1 : 0);
    return p;
}

// With ORVEX_UPDATE_GOLDEN set the pictures and the stream's hash are written instead (to be
// looked at before they are checked in).
bool updatingGolden() {
    return std::getenv("ORVEX_UPDATE_GOLDEN") != nullptr;
}

void writeGolden(const Picture& p, const std::string& path) {
    std::vector<uint8_t> grey;
    for (const uint8_t v : p.pixels) grey.push_back(v ? 255 : 0);
    std::string error;
    EXPECT_TRUE(host::writePng(path, p.width, p.height, 1, grey, error)) << error;
}

// Tolerance: at most 0.5 % of the golden's lit pixels missing from the picture, and as many
// extra, after the one-pixel allowance above.
constexpr double tolerance = 0.005;

TEST(TekPeers, GnuplotsFunctionPlotIsTheGoldenPictureOnEachAdapter) {
    if (std::system("command -v gnuplot >/dev/null") != 0) GTEST_SKIP() << "gnuplot-nox missing";
    const std::string hashFile = goldenDir + "gnuplot-sin.stream";
    std::string goldenHash;
    std::ifstream(hashFile) >> goldenHash;
    std::vector<std::string> streamsDiffer;
    for (const Card card : {Card::cga, Card::hercules, Card::ega}) {
        SCOPED_TRACE(cardName(card));
        bool timedOut = false;
        std::string stream;
        const Picture p = plot(card, gnuplotSin, timedOut, &stream);
        keep(p, std::string("gnuplot-") + cardName(card));
        EXPECT_FALSE(timedOut);
        ASSERT_GT(p.width, 0) << "the graphics mode was not on";
        ASSERT_FALSE(stream.empty()) << "gnuplot sent nothing";
        const std::string hash = hex(fnv1a64(stream));
        const std::string goldenPath = goldenDir + "gnuplot-sin-" + cardName(card) + ".png";
        if (updatingGolden()) {
            writeGolden(p, goldenPath);
            std::ofstream(hashFile) << hash << "\n";
            continue;
        }
        if (hash != goldenHash) {
            // Another gnuplot drew something else: only what any plot of sin(x) must show.
            streamsDiffer.push_back(cardName(card));
            expectFrame(p);
            expectSineCurve(p);
            continue;
        }
        std::string error;
        const auto golden = readGolden(goldenPath, error);
        ASSERT_TRUE(golden) << error;
        ASSERT_EQ(golden->width, p.width);
        ASSERT_EQ(golden->height, p.height);
        const Difference d = compare(p, *golden);
        ASSERT_GT(d.goldenLit, 0);
        EXPECT_LE(d.missing, d.goldenLit * tolerance)
            << d.missing << " of the golden's " << d.goldenLit << " lit pixels are missing";
        EXPECT_LE(d.extra, d.goldenLit * tolerance) << d.extra << " pixels lit that should not be";
    }
    if (!streamsDiffer.empty())
        GTEST_SKIP() << "gnuplot's stream is not the one the golden pictures were made from "
                        "(its hash differs from "
                     << hashFile << ") on " << streamsDiffer.size()
                     << " adapters: only the plot's frame and curve were compared";
}

TEST(TekPeers, PlotutilsGraphDrawsItsAxes) {
    if (std::system("command -v graph >/dev/null") != 0) GTEST_SKIP() << "plotutils missing";
    bool timedOut = false;
    const Picture p = plot(Card::cga, "printf '0 0\\n1 1\\n2 0\\n' | graph -T tek", timedOut);
    keep(p, "graph-CGA");
    EXPECT_FALSE(timedOut);
    ASSERT_GT(p.width, 0);
    expectFrame(p);
}

// A host program that asks for the crosshair: it erases the page, sends ESC SUB, reads the
// key and the report (key, HiX, LoX, HiY, LoY, CR), keeps what it read in a file and draws a
// plus sign of 48 address units each way where the report says; three times.
const char* const ginPeer = R"(import os, sys, tty
fd = sys.stdin.fileno()
tty.setraw(fd)
out = os.fdopen(sys.stdout.fileno(), "wb", buffering=0)
def address(x, y):
    x, y = max(x, 0), max(y, 0)
    return bytes([0x20 | (y >> 7) & 31, 0x60 | (y >> 2) & 31, 0x20 | (x >> 7) & 31, 0x40 | (x >> 2) & 31])
out.write(b"\x1b\x0c")
with open(sys.argv[1], "wb") as kept:
    for _ in range(3):
        out.write(b"\x1b\x1a")
        report = b""
        while len(report) < 6:
            report += os.read(fd, 6 - len(report))
        kept.write(report)
        kept.flush()
        x = ((report[1] & 31) << 5 | (report[2] & 31)) * 4
        y = ((report[3] & 31) << 5 | (report[4] & 31)) * 4
        out.write(b"\x1d" + address(x - 48, y) + address(x + 48, y) +
                  b"\x1d" + address(x, y - 48) + address(x, y + 48) + b"\x1f")
)";

// Where the arms of a plus sign cross: a lit pixel with lit pixels 3 to the left and right
// and 1 above and below, wherever those are on the screen. Searched within one pixel of
// (x, y), since the report holds the address in the 4010's 10 bits.
bool plusNear(const Picture& p, int x, int y) {
    const auto litOrOff = [&](int px, int py) {
        return px < 0 || py < 0 || px >= p.width || py >= p.height || p.at(px, py);
    };
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int cx = x + dx, cy = y + dy;
            if (cx < 0 || cy < 0 || cx >= p.width || cy >= p.height || !p.at(cx, cy)) continue;
            bool arms = true;
            for (int k = 1; k <= 3; ++k)
                arms = arms && litOrOff(cx - k, cy) && litOrOff(cx + k, cy);
            arms = arms && litOrOff(cx, cy - 1) && litOrOff(cx, cy + 1);
            if (arms) return true;
        }
    return false;
}

TEST(TekPeers, AGinHostReceivesTheCrosshairsAddressAndDrawsThere) {
    if (std::system("command -v python3 >/dev/null") != 0) GTEST_SKIP() << "python3 missing";
    constexpr uint16_t home = 0x4700, end = 0x4F00, ins = 0x5200, left = 0x4B00, right = 0x4D00,
                       up = 0x4800, down = 0x5000;
    // Each round moves the crosshair from where GIN put it to a known pixel and types a key.
    std::vector<uint16_t> first{end, ins};
    first.insert(first.end(), 10, right);                           // 320 across
    first.insert(first.end(), 5, up);                               // 50 up
    first.insert(first.end(), {ins, right, right, right, 0x1E61});  // (323, 50), "a"
    std::vector<uint16_t> second{home, ins};
    second.insert(second.end(), 15, right);                // 480 across
    second.insert(second.end(), 10, down);                 // 100 down from the top
    second.insert(second.end(), {ins, left, 0x3062});      // (479, maxY - 100), "b"
    const std::vector<uint16_t> third{end, left, 0x2E63};  // clamped at (0, 0), "c"
    const Typing typing{{first, second, third}};
    const struct {
        Card card;
        int maxY;
        // What the host read: the key, then the least address of the crosshair's pixel with
        // its two lowest bits dropped, then CR.
        std::string reports;
    } cases[] = {
        {Card::cga, 199, "a0%&$\rb7?,$\rc    \r"},
        {Card::hercules, 347, "a.,#0\rb5*1+\rc    \r"},
        {Card::ega, 349, "a0%#0\rb7?1,\rc    \r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(cardName(c.card));
        TempDir dir;
        const std::filesystem::path script = dir.path() / "gin.py", kept = dir.path() / "read";
        std::ofstream(script) << ginPeer;
        bool timedOut = false;
        const Picture p = plot(
            c.card, "stty raw -echo; python3 '" + script.string() + "' '" + kept.string() + "'",
            timedOut, nullptr, &typing);
        keep(p, std::string("gin-") + cardName(c.card));
        EXPECT_FALSE(timedOut);
        ASSERT_GT(p.width, 0);
        std::ifstream f(kept, std::ios::binary);
        const std::string reports{std::istreambuf_iterator<char>(f), {}};
        EXPECT_EQ(reports, c.reports);
        // The marks, in rows from the top: where the crosshair stood.
        EXPECT_TRUE(plusNear(p, 323, c.maxY - 50)) << "the first mark";
        EXPECT_TRUE(plusNear(p, 479, 100)) << "the second mark";
        EXPECT_TRUE(plusNear(p, 0, c.maxY)) << "the mark in the corner";
        EXPECT_FALSE(plusNear(p, 200, 60)) << "nothing drawn elsewhere";
    }
}

}  // namespace
}  // namespace orvex::e2e
