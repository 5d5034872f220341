/*
 * Turns one fuzz input into everything a run needs: five header bytes are unpacked into a user
 * memory record and a machine configuration, and the bytes after them become the host's stream.
 * Each header value maps to some setting, so no input is turned away. The record starts from the
 * built-in one and is changed field by field; it is written out as the params.dat image only at
 * the end, so a setting assigned after that call would not reach the program.
 */
#include "fuzz/receive_settings.h"

#include <algorithm>
#include <array>

#include "core/user_memory.h"
#include "support/params_file.h"

namespace orvex::fuzz {

namespace {
uint8_t bit(uint8_t b, int n) {
    return static_cast<uint8_t>((b >> n) & 1);
}
uint8_t threeWay(uint8_t twoBits) {
    return twoBits == 3 ? 1 : twoBits;
}
}  // namespace

ReceiveSetup decodeReceiveSetup(const uint8_t* data, std::size_t size) {
    UserMemory um = builtInUserMemory();
    // The zeroed array supplies whatever a short input lacks: with two bytes given, h[2] to h[4]
    // stay 0.
    std::array<uint8_t, receiveHeaderSize> h{};
    const std::size_t headerBytes = std::min(size, receiveHeaderSize);
    std::copy(data, data + headerBytes, h.begin());

    um.ansiMode = threeWay(h[0] & 3);
    um.privateEscapes = threeWay((h[0] >> 2) & 3);
    um.displayControls = bit(h[0], 4);
    um.show256Chars = bit(h[0], 5);
    um.autoWrap = bit(h[0], 6);
    um.newLineMode = bit(h[0], 7);

    ReceiveSetup setup;
    // Eight entries, so that the three-bit index below is in range without a check; VGA fills the
    // spare one.
    static constexpr std::array<pc::VideoAdapter, 8> adapters{
        pc::VideoAdapter::vga,    pc::VideoAdapter::cga,      pc::VideoAdapter::ega,
        pc::VideoAdapter::mda,    pc::VideoAdapter::hercules, pc::VideoAdapter::everex,
        pc::VideoAdapter::mdaCga, pc::VideoAdapter::vga};
    const pc::VideoAdapter adapter = adapters[h[1] & 7];
    setup.machine.adapter = adapter;
    // MDA+CGA counts as monochrome here too, so it starts in text mode 7 rather than colour mode
    // 3. For example, h[1] = 0x0D picks entry 5, Everex, hence mode 7, and its bit 3 turns
    // columns132 on.
    const bool mono = adapter == pc::VideoAdapter::mda || adapter == pc::VideoAdapter::hercules ||
                      adapter == pc::VideoAdapter::everex || adapter == pc::VideoAdapter::mdaCga;
    setup.machine.startVideoMode = mono ? 7 : 3;
    if (adapter == pc::VideoAdapter::everex) um.everexEdge = 1;
    if (adapter == pc::VideoAdapter::hercules) um.herculesGraphics = 1;
    um.columns132 = bit(h[1], 3);
    um.fastScreen = bit(h[1], 4);
    um.directVideo = bit(h[1], 5);
    um.screenBackground = bit(h[1], 6);
    um.localEcho = bit(h[1], 7);
    // A record holds its attributes as on a dark background whatever "Screen Bkgrnd" says;
    // start-up exchanges them for a light one.

    um.characterSet = bit(h[2], 0);
    um.marginBell = bit(h[2], 1);
    um.editorSupport = bit(h[2], 2);
    um.cursorStyle = bit(h[2], 3);
    um.printTerminator = bit(h[2], 4);
    um.printExtent = bit(h[2], 5);
    um.keepNulDel = bit(h[2], 6);
    um.bufferSize = bit(h[2], 7);

    um.flowControl = threeWay(h[3] & 3);
    um.operatingSystem = bit(h[3], 2);
    um.scrollBuffer = bit(h[3], 3);
    um.clockDisplay = bit(h[3], 4);
    um.cgaUnderline = bit(h[3], 5);
    um.receiveParity = bit(h[3], 6);
    // Inverted, so that a zero or missing byte leaves one printer attached.
    setup.machine.printers = bit(h[3], 7) ? 0 : 1;

    um.startInGraphics = bit(h[4], 0);
    // Copies the bit just stored, so it must come after startInGraphics; other adapters keep the
    // built-in egaGraphics.
    if (adapter == pc::VideoAdapter::ega) um.egaGraphics = um.startInGraphics;
    // Clamped rather than passed through threeWay: 3 becomes 2 here, not 1.
    um.tekGinTerminator = std::min<uint8_t>((h[4] >> 1) & 3, 2);
    um.tekPageFull = bit(h[4], 3);
    um.tekAutoprint = bit(h[4], 4);
    um.tekCrEffect = bit(h[4], 5);
    um.tekLfEffect = bit(h[4], 6);
    um.tekLoy = bit(h[4], 7);

    setup.params = test::paramsBytes(um);
    // The test also keeps the unsigned subtraction from wrapping; an input of five bytes or fewer
    // leaves the stream empty.
    if (size > receiveHeaderSize)
        setup.stream.assign(reinterpret_cast<const char*>(data) + receiveHeaderSize,
                            size - receiveHeaderSize);
    return setup;
}

}  // namespace orvex::fuzz
