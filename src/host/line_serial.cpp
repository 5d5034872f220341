/*
 * Puts a real tty behind a COM port. SerialLine::open() locks the device, keeps the settings it
 * was found with and switches it to raw mode; those settings go back when the line is closed or
 * lent. The poll handlers carry data between the device and two queues, in_ and out_, while the
 * machine's side reads and writes just the queues. An invalid fd_ stands for a line that is
 * closed, lost or lent, and calls from the machine's side test it before using the device. Lending
 * gives up device and lock together, and taking back repeats the opening steps.
 */
#include "host/line_serial.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace orvex::host {

namespace {

// tick() reads the pins at most once in this time; in between, modemLines() answers from the copy.
constexpr auto modemReadInterval = std::chrono::milliseconds(50);

// "ttyS0" for /dev/ttyS0, "pts_3" for /dev/pts/3.
std::string lockName(const std::string& device) {
    // Under /dev/ the whole rest of the path is kept, so that pts/3 cannot meet another device
    // named 3; elsewhere only the last part counts.
    std::string name = device.starts_with("/dev/") ? device.substr(5) : device;
    if (auto slash = name.rfind('/'); !device.starts_with("/dev/") && slash != std::string::npos)
        name = name.substr(slash + 1);
    for (char& c : name)
        if (c == '/') c = '_';
    return "LCK.." + name;
}

// The lock belongs to the device, whatever name it was reached by: a link's own name may be
// shared by devices that have nothing to do with each other (two folders' ttyMODEM links), and
// two links to one device must meet at one lock.
std::string lockedDevice(const std::string& device) {
    std::error_code failed;
    // With an error code passed, canonical() does not throw; a path that cannot be resolved is
    // used as given.
    const std::filesystem::path real = std::filesystem::canonical(device, failed);
    return failed ? device : real.string();
}

// The first of the two that is a directory, links followed. Empty when neither is, and open() then
// goes without a lock file.
std::string defaultLockDirectory() {
    for (const char* dir : {"/var/lock", "/run/lock"}) {
        struct stat st {};
        if (stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return dir;
    }
    return {};
}

// The pid in a lock file, 0 when there is none to be read.
pid_t lockOwner(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return 0;
    // One byte is kept back for the terminator. strtol skips the blanks that take() pads with, so
    // "      1234" gives 1234, and text without a number gives 0.
    char text[32] = {};
    std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    long pid = std::strtol(text, nullptr, 10);
    return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

bool processAlive(pid_t pid) {
    // Signal 0 is not delivered, it only checks the target. EPERM means that the process exists
    // but belongs to another user.
    return kill(pid, 0) == 0 || errno == EPERM;
}

std::string groupOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    std::vector<char> buffer(4096);
    group g{};
    group* found = nullptr;
    // A group without a name, or whose entry does not fit the buffer, is given by its number.
    if (getgrgid_r(st.st_gid, &g, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::to_string(st.st_gid);
    return found->gr_name;
}

tcflag_t sizeFlag(uint8_t dataBits) {
    switch (dataBits) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        default:
            return CS8;
    }
}

}  // namespace

// O_EXCL makes creating the file the test and the claim in one step. The first attempt may find a
// stale file and remove it, which leaves the second to create a new one.
std::unique_ptr<UucpLock> UucpLock::take(const std::string& directory, const std::string& device,
                                         const std::string& com, std::string& error) {
    std::string path = directory + "/" + lockName(lockedDevice(device));
    char text[16];
    // Ten columns and a newline make the 11 bytes written below: pid 1234 becomes six blanks, 1234
    // and the newline.
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            bool written = ::write(fd, text, 11) == 11;
            ::close(fd);
            if (!written) {
                int code = errno;
                ::unlink(path.c_str());
                error = com + ": " + path + ": " + errnoText(code);
                return nullptr;
            }
            return std::make_unique<UucpLock>(path);
        }
        // Only a file already there is worth a look at its owner; a missing permission, say, would
        // fail the second attempt as well.
        if (errno != EEXIST) {
            error = com + ": " + path + ": " + errnoText(errno);
            return nullptr;
        }
        pid_t owner = lockOwner(path);
        // Our own pid counts as alive too, so a second COM port on the same device is refused.
        if (owner != 0 && processAlive(owner)) {
            error = com + ": " + device + " is in use by process " + std::to_string(owner);
            return nullptr;
        }
        // Stale: whoever made it is gone.
        ::unlink(path.c_str());
    }
    error = com + ": " + path + ": cannot replace the stale lock file";
    return nullptr;
}

UucpLock::~UucpLock() {
    ::unlink(path_.c_str());
}

namespace {

// Opens the device for this program alone (its UUCP lock in lockDirectory when that is not
// empty, then an exclusive flock) and gives its settings as found; on failure says why.
struct OpenedDevice {
    Fd fd;
    std::unique_ptr<UucpLock> lock;
    termios found{};
};
// The path is checked before the lock is taken, so a mistyped device leaves no lock file. Each
// failure after that returns with d going out of scope, which gives up the lock and the descriptor
// taken so far.
std::optional<OpenedDevice> openDevice(const std::string& path, const std::string& com,
                                       const std::string& lockDirectory, std::string& why) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        why = com + ": " + path + ": " + errnoText(errno);
        return std::nullopt;
    }
    OpenedDevice d;
    if (!lockDirectory.empty()) {
        d.lock = UucpLock::take(lockDirectory, path, com, why);
        if (!d.lock) return std::nullopt;
    }
    // O_NONBLOCK also keeps open() from waiting for carrier, and O_NOCTTY keeps the device from
    // becoming our controlling terminal.
    d.fd = Fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!d.fd.valid()) {
        int code = errno;
        why = com + ": " + path + ": " + errnoText(code);
        if (code == EACCES)
            why += " (the device belongs to group " + groupOf(path) + "; add yourself to it)";
        return std::nullopt;
    }
    if (flock(d.fd.get(), LOCK_EX | LOCK_NB) != 0) {
        why = errno == EWOULDBLOCK ? com + ": " + path + " is in use by another program"
                                   : com + ": " + path + ": " + errnoText(errno);
        return std::nullopt;
    }
    // Fails on anything that is not a terminal, so it serves as the check for that as well.
    if (tcgetattr(d.fd.get(), &d.found) != 0) {
        why = com + ": " + path + ": not a serial device (" + errnoText(errno) + ")";
        return std::nullopt;
    }
    return d;
}

}  // namespace

std::unique_ptr<OpenedLine> SerialLine::open(const LineSpec& lineSpec, int comIndex,
                                             std::string& error) {
    const std::string com = comName(comIndex);
    const std::string& path = lineSpec.device;
    // Callers get a line object even on failure: the reason goes into error and into the DeadLine
    // that stands in for the device.
    auto dead = [&](std::string why) -> std::unique_ptr<OpenedLine> {
        error = why;
        return std::make_unique<DeadLine>(why, why);
    };
    std::string lockDirectory;
    if (lineSpec.lockFile) {
        std::string dir =
            lineSpec.lockDirectory.empty() ? defaultLockDirectory() : lineSpec.lockDirectory;
        // Without a writable lock directory the flock alone keeps others out.
        if (!dir.empty() && access(dir.c_str(), W_OK) == 0) lockDirectory = dir;
    }
    std::string why;
    std::optional<OpenedDevice> d = openDevice(path, com, lockDirectory, why);
    if (!d) return dead(why);

    termios raw = d->found;
    cfmakeraw(&raw);
    // CLOCAL: nothing waits for carrier. PARMRK: errors come marked in the data.
    raw.c_cflag |= CLOCAL | CREAD | HUPCL;
    raw.c_iflag |= INPCK | PARMRK;
    // With these off and PARMRK on, a break arrives as FF 00 00, a bad byte x as FF 00 x and a
    // data FF as FF FF, the forms ParityMarkDecoder undoes. This has to follow cfmakeraw(), which
    // clears PARMRK.
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNPAR | IGNBRK | BRKINT | ISTRIP | IXON | IXOFF);
    // With VMIN at 1 an empty non-blocking read says EAGAIN. readDevice() relies on that, since it
    // takes a read of 0 bytes as the device's end.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(d->fd.get(), TCSANOW, &raw) != 0)
        return dead(com + ": " + path + ": " + errnoText(errno));
    error.clear();
    return std::make_unique<SerialLine>(std::move(d->fd), std::move(d->lock), d->found, path,
                                        comIndex, lockDirectory);
}

SerialLine::SerialLine(Fd device, std::unique_ptr<UucpLock> lock, const termios& original,
                       std::string path, int comIndex, std::string lockDirectory)
    : fd_(std::move(device)),
      lock_(std::move(lock)),
      original_(original),
      path_(std::move(path)),
      comIndex_(comIndex),
      lockDirectory_(std::move(lockDirectory)) {
    // Gives modemLines() real values before the first tick().
    readModemLines();
}

SerialLine::~SerialLine() {
    close();
}

std::optional<ReceivedByte> SerialLine::receive() {
    if (in_.empty()) return std::nullopt;
    return in_.take();
}

// Stops short of a byte with an error: with A, B and a bad C queued it gives A and B, then nothing
// until receive() has taken C.
std::span<const uint8_t> SerialLine::heldBytes() {
    return in_.plainRun();
}

// n must not exceed the length of heldBytes(): drop() leaves the error marks alone, so a marked
// byte dropped here would leave its mark behind.
void SerialLine::takeHeld(std::size_t n) {
    in_.drop(n);
}

bool SerialLine::transmit(uint8_t byte) {
    // Without a device the byte is accepted and dropped. False means that out_ is full and the
    // byte was not queued.
    if (!fd_.valid()) return true;
    if (out_.size() >= lineOutputBound) return false;
    out_.push(byte);
    return true;
}

void setLineTermios(termios& t, const LineSettings& settings) {
    speed_t code = speedCode(nearestStandardRate(settings.baud));
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    // The old format is cleared first, since CSIZE is a field of several bits and or-ing a new
    // size over an old one would mix them.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    t.c_cflag |= sizeFlag(settings.dataBits);
    switch (settings.parity) {
        case 'O':
            t.c_cflag |= PARENB | PARODD;
            break;
        case 'E':
            t.c_cflag |= PARENB;
            break;
        case 'M':
            // CMSPAR makes the parity bit constant: 1 with PARODD (mark), 0 without it (space).
            t.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case 'S':
            t.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            break;
    }
    if (settings.stopBits == 2) t.c_cflag |= CSTOPB;
}

// Changes the settings now in force rather than building new ones, so the raw mode set by open()
// stays. A rate of 0 changes nothing.
void SerialLine::configure(const LineSettings& settings) {
    termios t{};
    if (settings.baud == 0 || !fd_.valid() || tcgetattr(fd_.get(), &t) != 0) return;
    setLineTermios(t, settings);
    // Tells the decoder how to read a mark: FF 00 41 is 41 with a parity error when this is true,
    // with a framing error when it is false.
    parityOn_ = settings.parity != 'N';
    tcsetattr(fd_.get(), TCSANOW, &t);
}

void SerialLine::setBreak(bool on) {
    if (fd_.valid()) ioctl(fd_.get(), on ? TIOCSBRK : TIOCCBRK);
}

void SerialLine::setModemBit(int bit, bool on) {
    // These requests change only the bits named, so DTR and RTS do not disturb each other.
    if (fd_.valid()) ioctl(fd_.get(), on ? TIOCMBIS : TIOCMBIC, &bit);
}

void SerialLine::setDtr(bool on) {
    setModemBit(TIOCM_DTR, on);
}
void SerialLine::setRts(bool on) {
    setModemBit(TIOCM_RTS, on);
}

ModemLines SerialLine::modemLines() const {
    return fd_.valid() ? modem_ : ModemLines{};
}

std::string SerialLine::describe() const {
    if (!failure_.empty()) return failure_;
    return comName(comIndex_) + ": " + path_;
}

void SerialLine::readModemLines() {
    int bits = 0;
    if (!fd_.valid()) return;
    if (ioctl(fd_.get(), TIOCMGET, &bits) != 0) {
        // A device that cannot tell is taken as a three-wire cable with the lines tied up.
        modem_ = ModemLines{.cts = true, .dsr = true, .ri = false, .dcd = true};
        return;
    }
    modem_ = ModemLines{.cts = (bits & TIOCM_CTS) != 0,
                        .dsr = (bits & TIOCM_DSR) != 0,
                        .ri = (bits & TIOCM_RNG) != 0,
                        .dcd = (bits & TIOCM_CAR) != 0};
}

void SerialLine::tick() {
    auto now = std::chrono::steady_clock::now();
    if (now < nextModemRead_) return;
    nextModemRead_ = now + modemReadInterval;
    readModemLines();
}

short SerialLine::pollEvents() const {
    short events = 0;
    // A full in_ stops the reading, and further input waits in the kernel. POLLOUT is asked for
    // only while bytes wait, as an idle device is nearly always writable and would wake the poll
    // at once.
    if (in_.size() < lineInputBound) events |= POLLIN;
    if (!out_.empty()) events |= POLLOUT;
    return events;
}

void SerialLine::pollReady(short revents, short asked) {
    if (writable(revents)) {
        if (int code = flushTo(fd_.get(), out_); code != 0) {
            // lost() closes fd_, so there must be no read after it.
            lost(errnoText(code));
            return;
        }
    }
    if (readable(revents, asked)) readDevice();
}

void SerialLine::readDevice() {
    uint8_t chunk[lineInputBound];
    const ssize_t n = readChunk(fd_.get(), chunk);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
        lost(n < 0 ? errnoText(errno) : "the device has gone away");
        return;
    }
    for (ssize_t i = 0; i < n; ++i) decoder_.feed(chunk[i], parityOn_, in_);
}

// Bytes already in in_ stay for the machine to take; what waited to be sent is dropped. The
// settings found are not put back here.
void SerialLine::lost(const std::string& why) {
    failure_ = comName(comIndex_) + ": " + path_ + ": " + why;
    out_.clear();
    fd_.reset();
    lock_.reset();
}

void SerialLine::close() {
    if (fd_.valid()) {
        // Needs the descriptor, so it comes before the reset. A second close(), as from the
        // destructor, finds fd_ invalid and skips this.
        tcsetattr(fd_.get(), TCSANOW, &original_);
        fd_.reset();  // also releases the flock
    }
    lock_.reset();
    out_.clear();
}

std::string SerialLine::failure() const {
    return failure_;
}

std::string SerialLine::lendablePath() const {
    return fd_.valid() ? path_ : std::string{};
}

// What waits for the device is written out first (a transfer's last bytes), then the device
// is left as it was found, for the child to set up as it likes.
bool SerialLine::lendToChild() {
    if (!fd_.valid() || tcgetattr(fd_.get(), &lentSettings_) != 0) return false;
    // -1 records that the bits could not be read, and takeBackFromChild() then leaves them alone.
    if (ioctl(fd_.get(), TIOCMGET, &lentModemBits_) != 0) lentModemBits_ = -1;
    const int flags = fcntl(fd_.get(), F_GETFL);
    // Writes now wait for room in the kernel instead of failing with EAGAIN.
    fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK);
    flushTo(fd_.get(), out_);
    out_.clear();
    // Waits until the bytes have left the device; otherwise the change of settings below could
    // send the last of them at another speed.
    tcdrain(fd_.get());
    tcsetattr(fd_.get(), TCSANOW, &original_);
    fd_.reset();  // also releases the flock
    lock_.reset();
    lent_ = true;
    return true;
}

bool SerialLine::takeBackFromChild() {
    if (!lent_) return true;
    lent_ = false;
    std::string why;
    // Another program may have taken the device meanwhile, so locks and checks are all done again.
    // The settings the child left, in d->found, are not kept: original_ still holds those from the
    // first opening, and close() restores them.
    std::optional<OpenedDevice> d = openDevice(path_, comName(comIndex_), lockDirectory_, why);
    if (d && tcsetattr(d->fd.get(), TCSANOW, &lentSettings_) != 0)
        why = comName(comIndex_) + ": " + path_ + ": " + errnoText(errno);
    // On failure d gives up the device and lock again, and fd_ stays invalid.
    if (!d || !why.empty()) {
        failure_ = why + " (not taken back after the child program)";
        return false;
    }
    if (lentModemBits_ >= 0) ioctl(d->fd.get(), TIOCMSET, &lentModemBits_);
    fd_ = std::move(d->fd);
    lock_ = std::move(d->lock);
    readModemLines();
    return true;
}

}  // namespace orvex::host
