/*
 * Hands out, resizes and frees paragraphs of the PC's memory by walking and rewriting the headers
 * stored in that memory, with no second list kept on the host. Each walk starts at first_, where
 * reset writes the first header, and follows the sizes up to the 'Z' block. allocate, resize and
 * largestFree run coalesce first: it merges free neighbours and also proves the chain intact, so
 * their own loops need no further check.
 */
#include "pc/dos_memory.h"

#include <algorithm>

namespace orvex::pc {

DosArena::DosArena(Machine& machine, uint16_t firstMcb, uint16_t end)
    : m_(machine), first_(firstMcb), end_(end) {}

DosArena::Block DosArena::read(uint16_t mcb) const {
    return {mcb, m_.peek(mcb, 0), m_.peekWord(mcb, 1), m_.peekWord(mcb, 3)};
}

void DosArena::write(const Block& b) {
    m_.poke(b.mcb, 0, b.signature);
    m_.pokeWord(b.mcb, 1, b.owner);
    m_.pokeWord(b.mcb, 3, b.size);
}

// The sum is taken in 32 bits, so an oversized block cannot wrap round to a plausible address. The
// next header lies at least one paragraph on and below end_, so a walk that checks this must end.
bool DosArena::valid(const Block& b) const {
    if (b.signature != middle && b.signature != last) return false;
    // A block never reaches past the arena, and only the last one ends at its top.
    const uint32_t next = uint32_t{b.mcb} + b.size + 1;
    return b.signature == last ? next == end_ : next < end_;
}

void DosArena::reset() {
    // The header costs one paragraph: an arena from 0600h to A000h holds 99FFh.
    write({first_, last, 0, static_cast<uint16_t>(end_ - first_ - 1)});
    for (uint16_t i = 5; i < 16; ++i) m_.poke(first_, i, 0);
}

bool DosArena::coalesce() {
    uint16_t mcb = first_;
    for (;;) {
        Block b = read(mcb);
        if (!valid(b)) return false;
        if (b.signature == last) return true;
        Block n = read(b.next());
        if (!valid(n)) return false;
        if (b.owner == 0 && n.owner == 0) {
            // The absorbed header becomes data too: 10 and 5 paragraphs join to 16.
            b.size = static_cast<uint16_t>(b.size + n.size + 1);
            b.signature = n.signature;
            write(b);
            continue;  // the joined block may meet another free one
        }
        mcb = b.next();
    }
}

bool DosArena::find(uint16_t segment, Block& out) {
    uint16_t mcb = first_;
    for (;;) {
        const Block b = read(mcb);
        if (!valid(b)) return false;
        if (b.mcb + 1 == segment) {
            out = b;
            return true;
        }
        // Headers only ascend, so none past segment can match.
        if (b.signature == last || b.mcb >= segment) return false;
        mcb = b.next();
    }
}

void DosArena::split(Block& b, uint16_t size) {
    // The rest needs a paragraph for its own header (it may hold no data at all).
    if (size >= b.size) return;
    // Cutting 10 paragraphs to 4 leaves a header and 5 free ones. The rest inherits the signature,
    // so a 'Z' stays at the end.
    Block rest{static_cast<uint16_t>(b.mcb + size + 1), b.signature, 0,
               static_cast<uint16_t>(b.size - size - 1)};
    b.signature = middle;
    b.size = size;
    write(b);
    write(rest);
}

uint16_t DosArena::largestFree() {
    if (!coalesce()) return 0;
    uint16_t largest = 0;
    for (uint16_t mcb = first_;;) {
        const Block b = read(mcb);
        if (b.owner == 0) largest = std::max(largest, b.size);
        if (b.signature == last) return largest;
        mcb = b.next();
    }
}

DosArena::Result DosArena::allocate(uint16_t paragraphs, uint16_t owner) {
    if (!coalesce()) return {doserr::memoryBlocksDestroyed, 0};
    // First fit, as DOS does by default.
    for (uint16_t mcb = first_;;) {
        Block b = read(mcb);
        if (b.owner == 0 && b.size >= paragraphs) {
            split(b, paragraphs);
            b.owner = owner;
            // split writes nothing on an exact fit and otherwise stores owner 0, so the new owner
            // needs this write.
            write(b);
            return {0, static_cast<uint16_t>(b.mcb + 1)};
        }
        if (b.signature == last) break;
        mcb = b.next();
    }
    return {doserr::insufficientMemory, largestFree()};
}

DosArena::Result DosArena::resize(uint16_t segment, uint16_t paragraphs) {
    if (!coalesce()) return {doserr::memoryBlocksDestroyed, 0};
    Block b;
    if (!find(segment, b)) return {doserr::invalidMemoryBlock, 0};
    if (paragraphs <= b.size) {
        split(b, paragraphs);
        coalesce();  // the freed tail joins a free block after it
        return {0, paragraphs};
    }
    uint32_t available = b.size;
    if (b.signature == middle) {
        const Block n = read(b.next());
        if (n.owner == 0) available += uint32_t{n.size} + 1;
    }
    // A last block has only its own size available, so growing it ends here, with the block
    // unchanged.
    if (paragraphs > available)
        return {doserr::insufficientMemory, static_cast<uint16_t>(available)};
    // Take the free block after this one whole, then give back what is not needed.
    const Block n = read(b.next());
    // With 10 paragraphs and 5 free after them, a request for 12 takes all 16, and split returns 3
    // plus a header.
    b.size = static_cast<uint16_t>(available);
    b.signature = n.signature;
    write(b);
    split(b, paragraphs);
    return {0, paragraphs};
}

uint16_t DosArena::release(uint16_t segment) {
    Block b;
    if (!find(segment, b)) return doserr::invalidMemoryBlock;
    b.owner = 0;
    write(b);
    coalesce();
    return 0;
}

// Runs without a prior coalesce, so it checks each block itself and stops at a broken one, keeping
// what it has freed.
void DosArena::releaseOwnedBy(uint16_t owner) {
    for (uint16_t mcb = first_;;) {
        Block b = read(mcb);
        if (!valid(b)) return;
        if (b.owner == owner) {
            b.owner = 0;
            write(b);
        }
        if (b.signature == last) break;
        mcb = b.next();
    }
    coalesce();
}

// segment must be a block's data segment, as the chain is not consulted. Short names are padded
// with zeros, and long ones are cut at 8 bytes with no terminator.
void DosArena::setName(uint16_t segment, std::string_view name) {
    const auto mcb = static_cast<uint16_t>(segment - 1);
    for (uint16_t i = 0; i < 8; ++i) {
        const uint8_t c = i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
        m_.poke(mcb, static_cast<uint16_t>(8 + i), c);
    }
}

}  // namespace orvex::pc
