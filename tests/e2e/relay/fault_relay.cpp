// A line that loses, repeats and damages bytes: run as a pseudo-terminal line's command, it
// starts the peer command with pipes and relays both ways, dropping, duplicating and
// corrupting bytes at the rates given (per million bytes, the same seed giving the same run).
//     orvex_fault_relay SEED DROP DUP CORRUPT -- COMMAND...
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

struct Faults {
    uint32_t drop = 0, dup = 0, corrupt = 0;  // per million
};

// Relays what one side has into the other with the faults applied; false at its end.
bool relay(int from, int to, const Faults& f, std::mt19937& random) {
    uint8_t in[4096];
    const ssize_t n = ::read(from, in, sizeof in);
    if (n <= 0) return false;
    std::uniform_int_distribution<uint32_t> perMillion(0, 999'999);
    std::uniform_int_distribution<int> bit(0, 7);
    std::vector<uint8_t> out;
    for (ssize_t i = 0; i < n; ++i) {
        uint8_t b = in[i];
        if (perMillion(random) < f.drop) continue;
        if (perMillion(random) < f.corrupt) b = static_cast<uint8_t>(b ^ (1u << bit(random)));
        out.push_back(b);
        if (perMillion(random) < f.dup) out.push_back(b);
    }
    for (std::size_t done = 0; done < out.size();) {
        const ssize_t w = ::write(to, out.data() + done, out.size() - done);
        if (w <= 0) return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7 || std::string(argv[5]) != "--") {
        std::fprintf(stderr, "usage: %s SEED DROP DUP CORRUPT -- COMMAND...\n", argv[0]);
        return 2;
    }
    std::mt19937 random(static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)));
    Faults f{static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)),
             static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)),
             static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10))};
    // The pseudo-terminal passes every byte as it is.
    termios raw{};
    if (::tcgetattr(0, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(0, TCSANOW, &raw);
    }
    int toPeer[2], fromPeer[2];
    if (::pipe(toPeer) != 0 || ::pipe(fromPeer) != 0) return 1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(toPeer[0], 0);
        ::dup2(fromPeer[1], 1);
        ::close(toPeer[1]);
        ::close(fromPeer[0]);
        ::execvp(argv[6], argv + 6);
        ::_exit(127);
    }
    ::close(toPeer[0]);
    ::close(fromPeer[1]);
    pollfd fds[2] = {{0, POLLIN, 0}, {fromPeer[0], POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) continue;
        if ((fds[0].revents & (POLLIN | POLLHUP)) && !relay(0, toPeer[1], f, random)) break;
        if ((fds[1].revents & (POLLIN | POLLHUP)) && !relay(fromPeer[0], 1, f, random)) break;
    }
    ::close(toPeer[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
