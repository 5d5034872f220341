/*
 * Turns the built-in settings, after an optional change by the caller, into raw bytes and writes
 * them as params.dat in a given folder.
 */
#include "support/params_file.h"

#include <fstream>
#include <stdexcept>

namespace orvex::test {

UserMemory userMemoryWith(const Settings& change) {
    UserMemory um = builtInUserMemory();
    if (change) change(um);
    return um;
}

std::string paramsBytes(const UserMemory& um) {
    // The explicit length keeps zero bytes inside the image from ending the string early.
    return {reinterpret_cast<const char*>(um.bytes()), userMemorySize};
}

void writeParams(const std::filesystem::path& folder, const Settings& change) {
    const std::string bytes = paramsBytes(userMemoryWith(change));
    std::ofstream out(folder / "params.dat", std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Also catches a failed open, since the write then leaves the stream in a failed state.
    if (!out) throw std::runtime_error("cannot write " + (folder / "params.dat").string());
}

}  // namespace orvex::test
