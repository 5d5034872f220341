/*
 * Runs the whole program in a test on a virtual host with scripted lines and printers and a
 * temporary drive C. The program has its own thread but takes turns with the test: a call that
 * advances it resumes that thread through the hand-back object and continues once control returns.
 * Keys and line bytes are only queued, so they have no effect until the program runs again.
 * Screen, cursor and mode are read straight from the machine's memory. An exception in the program
 * is kept and thrown again in the test's thread.
 */
#include "rig/rig.h"

#include <array>
#include <exception>
#include <fstream>
#include <thread>

#include "host/cp437.h"
#include "host/keys_table.h"
#include "support/temp_drive.h"

namespace orvex::test {

namespace {
constexpr uint64_t microsPerSecond = 1'000'000;
}  // namespace

// ---------------------------------------------------------------------------------------------
// Rig

struct Rig::State {
    // Members are built in the order they are declared, not in the order of this list: the
    // hand-back object has to stand before the host that receives it, and the drive before the
    // root path taken from it.
    explicit State(const host::LocalTime& start) : host(handBack, microsPerSecond, start) {}
    TempDrive drive{"rig"};
    std::filesystem::path root = drive.path();
    HandBack handBack;
    VirtualHost host;
    std::array<ScriptedLine, 6> lines;
    std::array<ScriptedPrinter, 4> printers;
    std::unique_ptr<pc::Machine> machine;
    std::unique_ptr<Program> program;
    std::thread thread;
    bool started = false;
    bool exited = false;
    int exitCode = -1;
    std::exception_ptr failure;
};

Rig::Rig(RigOptions options) : s_(std::make_unique<State>(options.startTime)) {
    std::filesystem::create_directory(s_->root / "DATA");
    // The clock pointer leads into the State, which lives on the heap and does not move.
    for (ScriptedLine& line : s_->lines) line.clock = &s_->host.now;
    if (options.storedMacroFile) {
        const MacroTable table = defaultMacroTable();
        // Writes the table as raw memory. The stream is a temporary, so the file is complete and
        // closed at the end of this statement, before the program exists.
        std::ofstream(s_->root / "DATA" / "macro.dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(table.data()), sizeof table);
    }
    if (options.lineAttached) {
        s_->lines[0].lines = peerReady;
        s_->host.lines[0] = &s_->lines[0];
    }
    for (const int com : options.moreLines) {
        const auto i = static_cast<std::size_t>(com);
        // Checked access: a line number outside the array throws here instead of writing past it.
        s_->lines.at(i).lines = peerReady;
        s_->host.lines.at(i) = &s_->lines.at(i);
    }

    pc::MachineConfig config = options.machine;
    config.drives = {{'C', s_->root.string()}};
    config.currentDrive = 'C';
    config.currentDirectory = "";
    config.commandTail = options.commandTail;
    // Starts from an empty environment, so the program sees just the entries added below, with the
    // test's own ones last.
    config.environment.clear();
    if (options.standardEnvironment) {
        config.environment.push_back("COMSPEC=C:\\COMMAND.COM");
        config.environment.push_back("PATH=C:\\BIN");
    }
    if (options.setDataDirectory) config.environment.push_back("ORVEX=C:\\DATA");
    for (const auto& e : options.environment) config.environment.push_back(e);

    s_->machine = std::make_unique<pc::Machine>(config, s_->host);
    s_->program = std::make_unique<Program>(*s_->machine);
}

Rig::~Rig() {
    // The thread uses both the program and the machine, so it has to be stopped and joined before
    // either goes. The program is built on the machine and is therefore destroyed first.
    if (s_->started) {
        s_->handBack.requestStop();
        s_->thread.join();
    }
    s_->program.reset();
    s_->machine.reset();
}

void Rig::boot(double seconds) {
    // A second call does nothing at all; it does not even run the given time.
    if (s_->started) return;
    // Set before runFor is called below, which would otherwise call boot again.
    s_->started = true;
    // The program thread starts parked; the first resume lets it run.
    s_->thread = std::thread([this] {
        if (!s_->handBack.waitForFirstResume()) return;
        try {
            s_->exitCode = s_->machine->run([this] { s_->program->entry(); });
            // Reached only when the program returns by itself. After a stop or a failure exited
            // stays false and the exit code stays -1.
            s_->exited = true;
        } catch (const host::RunStopped&) {
        } catch (...) {
            // An exception must not leave the thread function, which would terminate the process,
            // so it is stored for the test's thread to throw.
            s_->failure = std::current_exception();
        }
        // Reached after a normal end, a stop and a failure alike.
        s_->handBack.programEnded();
    });
    runFor(seconds);
}

void Rig::settle() {
    if (!s_->started) boot(0);
    // An ended program cannot be resumed. A failure is thrown by the call during which it
    // happened, and later calls return quietly.
    if (s_->exited || s_->failure) return;
    s_->handBack.resume(HandBack::Mode::settle, 0);
    if (s_->failure) std::rethrow_exception(s_->failure);
}

void Rig::runFor(double seconds) {
    if (!s_->started) {
        boot(seconds);
        return;
    }
    if (s_->exited || s_->failure) return;
    // The limit is an absolute virtual time in microseconds: 1.0 second is the present time plus
    // 1,000,000.
    const uint64_t until = s_->host.now + static_cast<uint64_t>(seconds * 1e6);
    s_->handBack.resume(HandBack::Mode::runFor, until);
    if (s_->failure) std::rethrow_exception(s_->failure);
}

void Rig::type(const std::string& text) {
    // The key that types each character on a US keyboard, as the terminal frontend has it;
    // a PC character above 7Fh comes with no key of its own, as an Alt-keypad entry does.
    for (char ch : text) {
        // Made unsigned first, because a plain char above 7Fh may be negative and would then pass
        // as less than 80h. The character 82h is queued as 0082h, with scan code 0.
        auto c = static_cast<uint8_t>(ch);
        s_->host.keys.push_back(c < 0x80 ? host::keys::asciiKey(c) : uint16_t{c});
    }
}

void Rig::key(uint16_t biosCode) {
    s_->host.keys.push_back(biosCode);
}

void Rig::setShiftState(uint8_t state) {
    s_->host.shift = state;
}

void Rig::receive(const std::string& bytes, int com) {
    line(com).feed(bytes);
}

ScriptedLine& Rig::line(int com) {
    return s_->lines.at(static_cast<std::size_t>(com));
}

// Also connects the printer to the host, so a test without this call runs with no printer in that
// slot.
ScriptedPrinter& Rig::printer(int n) {
    ScriptedPrinter& p = s_->printers.at(static_cast<std::size_t>(n));
    s_->host.printers[static_cast<std::size_t>(n)] = &p;
    return p;
}

std::string Rig::sent(int com) {
    return line(com).sent;
}

std::string Rig::takeSent(int com) {
    std::string s = std::move(line(com).sent);
    // A string that was moved from may still hold something, so it is emptied explicitly.
    line(com).sent.clear();
    return s;
}

int Rig::columns() {
    // The BIOS data area at segment 40h holds the number of columns as a word at 4Ah.
    return s_->machine->peekWord(0x40, 0x4A);
}

namespace {
uint16_t textSegment(pc::Machine& m) {
    // Byte 49h of the BIOS data area is the video mode. Mode 7 is the monochrome text mode, with
    // its memory at B000h; the colour text modes use B800h.
    return m.peek(0x40, 0x49) == 7 ? 0xB000 : 0xB800;
}
}  // namespace

std::string Rig::rowBytes(int r, int cols) {
    if (cols < 0) cols = columns();
    std::string out;
    uint16_t seg = textSegment(*s_->machine);
    // A cell is two bytes, the character and then its attribute: with 80 columns, row 24 starts at
    // offset 3840. The offset uses the real width, so a smaller cols only shortens the result.
    for (int c = 0; c < cols; ++c)
        out.push_back(static_cast<char>(
            s_->machine->peek(seg, static_cast<uint16_t>((r * columns() + c) * 2))));
    return out;
}

std::string Rig::rowText(int r) {
    std::string bytes = rowBytes(r);
    while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\0')) bytes.pop_back();
    // Trimmed while still one byte per character, and converted only afterwards.
    return cp437ToUtf8(bytes);
}

std::string Rig::screenText() {
    std::string out;
    for (int r = 0; r < 25; ++r) {
        if (r) out += '\n';
        out += rowText(r);
    }
    return out;
}

uint8_t Rig::attr(int r, int c) {
    return s_->machine->peek(textSegment(*s_->machine),
                             static_cast<uint16_t>((r * columns() + c) * 2 + 1));
}

uint8_t Rig::cellChar(int r, int c) {
    return s_->machine->peek(textSegment(*s_->machine),
                             static_cast<uint16_t>((r * columns() + c) * 2));
}

std::pair<int, int> Rig::cursor() {
    // The BIOS keeps the column at 50h and the row at 51h, so reading 51h first gives row before
    // column.
    return {s_->machine->peek(0x40, 0x51), s_->machine->peek(0x40, 0x50)};
}

uint16_t Rig::cursorShape() {
    return s_->machine->peekWord(0x40, 0x60);
}

uint32_t Rig::lastToneHz() {
    return s_->host.lastTone();
}
int Rig::toneCount() {
    return static_cast<int>(s_->host.tones().size());
}

bool Rig::exited() const {
    return s_->exited;
}
int Rig::exitCode() const {
    return s_->exitCode;
}
double Rig::virtualSeconds() const {
    return static_cast<double>(s_->host.now - s_->host.startMicros) / 1e6;
}

std::filesystem::path Rig::root() const {
    return s_->root;
}
std::filesystem::path Rig::dataDir() const {
    return s_->root / "DATA";
}
Program& Rig::program() {
    return *s_->program;
}
pc::Machine& Rig::machine() {
    return *s_->machine;
}
VirtualHost& Rig::host() {
    return s_->host;
}

std::string cp437ToUtf8(const std::string& bytes) {
    return host::cp437ToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace orvex::test
