/*
 * Builds four synthetic terminal streams from a seed and checks that a screen ended up showing a
 * stream's last line. Each generator owns a random source, appends whole units of output until the
 * requested size is reached, so it usually overshoots, and then calls the shared ending, which
 * records the marker. The order of random draws shapes the bytes, so one extra draw changes
 * everything after it in that stream. The texts are sized to stay within 80 columns.
 */
#include "streams.h"

#include <array>
#include <string_view>

namespace orvex::bench {

namespace {

// xorshift64*: small, fast and the same everywhere.
class Random {
  public:
    // A state of zero would stay zero through every shift and xor, so a zero seed is replaced by a
    // fixed nonzero value.
    explicit Random(uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 2685821657736338717ull;
    }
    // Gives 0 to n - 1; n must be positive.
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    template <typename T, std::size_t N>
    const T& pick(const std::array<T, N>& a) {
        return a[static_cast<std::size_t>(below(static_cast<int>(N)))];
    }

  private:
    uint64_t state_;
};

constexpr std::array<std::string_view, 24> Words = {
    "connection", "accepted", "from",   "user",  "session", "opened",   "closed",  "for",
    "port",       "kernel",   "device", "ready", "timeout", "retrying", "request", "response",
    "cache",      "miss",     "write",  "read",  "config",  "reload",   "error",   "warning"};

constexpr std::array<std::string_view, 6> Hosts = {"alpha", "bravo", "cedar",
                                                   "delta", "ember", "fjord"};
constexpr std::array<std::string_view, 6> Daemons = {"sshd",  "cron",    "kernel",
                                                     "nginx", "postfix", "systemd"};

std::string number(uint64_t v, int width) {
    std::string s = std::to_string(v);
    while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
    return s;
}

std::string cup(int row, int column) {
    return "\033[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// Words up to `width` characters, separated by blanks.
std::string sentence(Random& rnd, int width) {
    // Stops at the first drawn word that does not fit, without trying a shorter one. The test
    // counts a blank even for the first word, so width 10 with "connection" (10 + 1 > 10) gives an
    // empty string.
    std::string s;
    for (;;) {
        std::string_view w = rnd.pick(Words);
        if (static_cast<int>(s.size() + w.size() + 1) > width) break;
        if (!s.empty()) s += ' ';
        s += w;
    }
    return s;
}

// Every stream ends the same way: attributes and region reset, the cursor to the last row,
// a line feed, and the marker on the fresh line.
void finish(Stream& s) {
    // The count is taken before the ending is appended, so it is less than the final size of the
    // stream.
    s.marker = "ORVEX-BENCH-END " + s.name + " " + std::to_string(s.bytes.size());
    // The region reset also homes the cursor, so the move to row 24 must follow it. With the full
    // region back, the line feed there scrolls the whole screen. Nothing follows the marker, which
    // leaves the cursor just past it.
    s.bytes += "\033[0m\033[r" + cup(24, 1) + "\r\n" + s.marker;
}

}  // namespace

Stream plainText(std::size_t size, uint64_t seed) {
    Random rnd(seed);
    Stream s{"plain", {}, {}};
    uint64_t t = 3600ull * 12;
    while (s.bytes.size() < size) {
        t += static_cast<uint64_t>(rnd.below(3));
        std::string line = "Dec 20 " + number(t / 3600 % 24, 2) + ":" + number(t / 60 % 60, 2) +
                           ":" + number(t % 60, 2) + " " + std::string(rnd.pick(Hosts)) + " " +
                           std::string(rnd.pick(Daemons)) + "[" +
                           std::to_string(100 + rnd.below(30000)) + "]: ";
        // The longest prefix is 38 characters (7-letter daemon, 5-digit number), so the bound
        // passed to the draw is at least 20 and the line ends by column 77.
        line += sentence(rnd, 20 + rnd.below(78 - static_cast<int>(line.size()) - 20));
        s.bytes += line + "\r\n";
    }
    finish(s);
    return s;
}

Stream colourText(std::size_t size, uint64_t seed) {
    Random rnd(seed);
    Stream s{"colour", {}, {}};
    static constexpr std::array<std::string_view, 10> Pens = {
        "\033[0m",    "\033[1;34m", "\033[01;32m", "\033[36m",   "\033[1;35m",
        "\033[33;1m", "\033[31m",   "\033[0;37m",  "\033[7;33m", "\033[1;4;32m"};
    while (s.bytes.size() < size) {
        int column = 0;
        while (column < 66) {
            std::string_view w = rnd.pick(Words);
            // Nearly every word gets a pen of its own; the rest keep the last one.
            if (rnd.below(8) != 0) s.bytes += rnd.pick(Pens);
            s.bytes += w;
            s.bytes += ' ';
            // Pens take no columns and are not counted. The last word starts at 65 at most, so a
            // line is at most 65 + 10 + 1 = 76 columns.
            column += static_cast<int>(w.size()) + 1;
        }
        s.bytes += "\033[0m\r\n";
    }
    finish(s);
    return s;
}

Stream editorRedraws(std::size_t size, uint64_t seed) {
    Random rnd(seed);
    Stream s{"editor", {}, {}};
    int topLine = 1;
    while (s.bytes.size() < size) {
        if (rnd.below(4) == 0) {
            // A full redraw: clear, then every text row, with the status line in reverse.
            s.bytes += "\033[H\033[2J";
            for (int row = 1; row <= 23; ++row) {
                s.bytes += cup(row, 1) + "\033[33m" + number(topLine + row, 5) + "\033[0m ";
                s.bytes += sentence(rnd, 10 + rnd.below(64)) + "\033[K";
            }
            s.bytes += cup(24, 1) + "\033[7m\"main.cpp\" line " + std::to_string(topLine) +
                       " of 4000 --" + std::to_string(topLine / 40) + "%--\033[K\033[0m";
            topLine = (topLine + 23) % 3900;
        } else {
            // Typing on a line: rewrite its tail, erase the rest, put the cursor back.
            const int row = 1 + rnd.below(23);
            const int column = 7 + rnd.below(50);
            // Text starting at column 56 gets a width of 24 and ends by column 79, short of the
            // right margin.
            s.bytes += cup(row, column) + sentence(rnd, 80 - column) + "\033[K";
            // From row 23 this wraps to row 1 and clears the whole screen; otherwise it clears
            // everything below the edited row, status line included.
            if (rnd.below(3) == 0) s.bytes += cup(row + 1 > 23 ? 1 : row + 1, 1) + "\033[J";
            s.bytes += cup(row, column);
        }
    }
    finish(s);
    return s;
}

Stream regionScrolling(std::size_t size, uint64_t seed) {
    Random rnd(seed);
    Stream s{"region", {}, {}};
    s.bytes += "\033[2J" + cup(1, 1) + "\033[7m top - load average 0.42 \033[K\033[0m";
    int n = 0;
    while (s.bytes.size() < size) {
        s.bytes += "\033[3;22r";
        for (int k = 0; k < 40 && s.bytes.size() < size; ++k) {
            // A line feed on row 22, the bottom margin, scrolls only rows 3 to 22.
            s.bytes += cup(22, 1) + "\r\n" + number(static_cast<uint64_t>(++n), 7) + "  " +
                       sentence(rnd, 40 + rnd.below(30));
        }
        // Back up a few lines: reverse index at the top of the region scrolls it down.
        for (int k = rnd.below(6); k > 0; --k)
            s.bytes += cup(3, 1) + "\033M" + sentence(rnd, 30 + rnd.below(40));
        s.bytes += "\033[r" + cup(24, 1) + "\033[7m " + std::to_string(n) + " lines  \033[K\033[0m";
    }
    finish(s);
    return s;
}

std::vector<Stream> allStreams(std::size_t size, uint64_t seed) {
    return {plainText(size, seed), colourText(size, seed + 1), editorRedraws(size, seed + 2),
            regionScrolling(size, seed + 3)};
}

bool markerShown(const Stream& stream, const std::vector<std::string>& rows, int cursorRow,
                 int cursorColumn) {
    if (cursorRow < 0 || cursorRow >= static_cast<int>(rows.size())) return false;
    const std::string& row = rows[static_cast<std::size_t>(cursorRow)];
    // A row shorter than the marker compares unequal, so the search below starts within the row.
    if (row.compare(0, stream.marker.size(), stream.marker) != 0) return false;
    // Nothing after it, and the cursor just past it.
    if (row.find_first_not_of(' ', stream.marker.size()) != std::string::npos) return false;
    // Columns count from 0: a 29-character marker fills 0 to 28 and leaves the cursor at 29.
    return cursorColumn == static_cast<int>(stream.marker.size());
}

}  // namespace orvex::bench
