/*
 * Gives the benchmark programs their fixtures and small tools. A TempDir owns a scratch folder for
 * as long as it lives; the benches have writeParams fill a data folder inside it before the
 * program boots, and programConfig maps the scratch folder as drive C:, so the TempDir must
 * outlive the run. The rest reads a text screen back, pushes bytes into a descriptor and measures
 * elapsed time.
 */
#include "bench_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>

#include "core/user_memory.h"

namespace orvex::bench {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvex-bench-XXXXXX").string();
    // mkdtemp replaces the X's inside tmpl itself, so path_ is set from it only afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a scratch folder");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // With ec a failed removal is dropped; an exception leaving a destructor would end the
    // program.
    std::filesystem::remove_all(path_, ec);
}

void writeParams(const std::filesystem::path& dir, const SessionSettings& settings) {
    UserMemory um = builtInUserMemory();
    // The defaults must go in first, or they would overwrite the fields set below.
    std::copy(GeneralDefaults.begin(), GeneralDefaults.end(), um.bytes());
    um.autoWrap = 1;
    um.flowControl = settings.flowControl;
    um.fastScreen = settings.directVideo ? 1 : 0;
    um.directVideo = settings.directVideo ? 1 : 0;
    std::filesystem::create_directories(dir);
    std::ofstream f(dir / "params.dat", std::ios::binary);
    f.write(reinterpret_cast<const char*>(um.bytes()), userMemorySize);
    if (!f) throw std::runtime_error("cannot write " + (dir / "params.dat").string());
    // The dialing directory and the macro file as the first start leaves them, so that
    // start-up reads them at once instead of creating them and showing its messages for
    // seconds of the measured time.
    for (const char* name : {"dialer.dat", "macro.dat"})
        std::filesystem::copy_file(std::filesystem::path(ORVEX_GOLDEN_DIR) / name, dir / name,
                                   std::filesystem::copy_options::overwrite_existing);
}

pc::MachineConfig programConfig(const TempDir& root) {
    pc::MachineConfig config;
    config.drives = {{'C', root.path().string()}};
    config.environment = {"COMSPEC=C:\\COMMAND.COM", "ORVEX=C:\\DATA"};
    config.commandTail = "/g";
    return config;
}

std::vector<std::string> screenRows(const host::VideoView& view, int rows) {
    std::vector<std::string> out;
    if (view.kind != host::VideoView::Kind::text || !view.cells) return out;
    for (int r = 0; r < rows && r < view.rows; ++r) {
        std::string row;
        for (int c = 0; c < view.columns; ++c) {
            // A cell is two bytes, character first: row 1, column 2 of 80 columns is at (80 + 2) *
            // 2 = 164.
            const uint8_t ch = view.cells[(r * view.columns + c) * 2];
            row += ch == 0 ? ' ' : static_cast<char>(ch);
        }
        out.push_back(row);
    }
    return out;
}

bool writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        // A write may take only part, so p and n move on by w. On a non-blocking fd, EAGAIN counts
        // as an error.
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

uint64_t nowMicros() {
    using namespace std::chrono;
    // The steady clock never steps back, so differences hold even if the wall clock is set.
    return static_cast<uint64_t>(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

double secondsSince(uint64_t startMicros) {
    // startMicros must come from an earlier nowMicros, as the unsigned difference would wrap
    // otherwise.
    return static_cast<double>(nowMicros() - startMicros) / 1e6;
}

}  // namespace orvex::bench
