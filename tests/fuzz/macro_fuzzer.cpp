// The macro.dat loader: the input is the whole file, of any length and content. The program
// boots with it and, once it reaches the main loop, sends every macro, has one programmed by
// the host, and goes through the editor with the file's lines: it types, inserts, deletes,
// stores the table, reads it back and sends the last line from there.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/key_codes.h"
#include "fuzz/fuzz_host.h"
#include "support/params_file.h"

namespace {

namespace K = orvex::KeyCode;

constexpr uint16_t key(uint8_t code) {
    return orvex::KeyCode::biosKey(code);
}

std::vector<uint16_t> keys() {
    std::vector<uint16_t> out;
    for (uint8_t code = K::altF1; code <= K::altF10; ++code) out.push_back(key(code));
    const std::vector<uint16_t> editor = {
        key(K::altO), key(K::end),   0x1E61 /* a */,  key(K::ins),  key(K::del),
        0x0F09,       key(K::right), key(K::f4),      key(K::f3),   key(K::up),
        0x1C0D,       key(K::f1),    key(K::ctrlF10), key(K::home), 0x011B /* ESC */,
    };
    out.insert(out.end(), editor.begin(), editor.end());
    return out;
}

const std::string hostStream = "\x1b[0;4\"_~\x02\x18\"p\x1b[0;5;0;1pdone\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static orvex::fuzz::DriveC drive;
    static const std::string params = orvex::test::paramsBytes(orvex::test::userMemoryWith());
    static const std::vector<uint16_t> typed = keys();
    drive.prepare({{"params.dat", params},
                   {"macro.dat", std::string(reinterpret_cast<const char*>(data), size)}});
    orvex::fuzz::failOnFindings(
        orvex::fuzz::runProgram(drive, orvex::pc::MachineConfig{}, hostStream, {}, typed));
    return 0;
}
