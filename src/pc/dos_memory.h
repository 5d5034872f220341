// The DOS memory arena: a chain of memory control blocks (MCBs) in conventional memory. Each
// block is one paragraph of header followed by its data: byte 0 'M' (more follow) or 'Z' (the
// last), word 1 the owning PSP (0 = free), word 3 the size in paragraphs, bytes 8-15 a name.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/machine.h"

namespace orvex::pc {

class DosArena {
  public:
    // The arena runs from the MCB at firstMcb up to (not including) segment end.
    DosArena(Machine& machine, uint16_t firstMcb, uint16_t end);

    // One free block over the whole arena.
    void reset();

    // The results carry a DOS error code (0 = done). allocate gives the block's data segment
    // or, on error 8, the largest free block; resize gives, on error 8, the largest size the
    // block could grow to.
    struct Result {
        uint16_t error = 0;
        uint16_t value = 0;
    };
    Result allocate(uint16_t paragraphs, uint16_t owner);
    Result resize(uint16_t segment, uint16_t paragraphs);
    uint16_t release(uint16_t segment);
    // Frees every block the PSP owns (process end).
    void releaseOwnedBy(uint16_t owner);
    void setName(uint16_t segment, std::string_view name);
    uint16_t largestFree();

  private:
    static constexpr uint8_t middle = 'M';
    static constexpr uint8_t last = 'Z';

    struct Block {
        uint16_t mcb = 0;
        uint8_t signature = 0;
        uint16_t owner = 0;
        uint16_t size = 0;
        uint16_t next() const { return static_cast<uint16_t>(mcb + size + 1); }
    };
    Block read(uint16_t mcb) const;
    void write(const Block& b);
    // Walks the chain; false when it is broken (a block without its signature).
    bool valid(const Block& b) const;
    // Joins each free block with the free blocks right after it. False: the chain is broken.
    bool coalesce();
    // The block whose data starts at segment, if the chain holds one.
    bool find(uint16_t segment, Block& out);
    // Cuts b down to size paragraphs; the rest becomes a free block after it.
    void split(Block& b, uint16_t size);

    Machine& m_;
    uint16_t first_;
    uint16_t end_;
};

}  // namespace orvex::pc
