// The 8259's registers as a PC program drives them.
#include "pc/pic.h"

#include <gtest/gtest.h>

namespace orvex::pc {
namespace {

TEST(Pic, RequestsLatchOnRisingEdgesAndDropWithTheLine) {
    Pic p;
    p.setLine(4, true);
    p.setLine(4, true);
    EXPECT_EQ(p.pending(), 4);
    p.acknowledge(4);
    EXPECT_EQ(p.pending(), -1);  // the line stayed high: no new edge
    p.setLine(3, true);
    p.setLine(3, false);  // gone before it was taken
    EXPECT_EQ(p.requests(), 0);
}

TEST(Pic, InServiceBlocksItselfAndLowerPrioritiesUntilEoi) {
    Pic p;
    p.setLine(3, true);
    p.acknowledge(p.pending());
    p.setLine(4, true);
    EXPECT_EQ(p.pending(), -1);  // IRQ 4 waits behind IRQ 3
    p.setLine(1, true);
    EXPECT_EQ(p.pending(), 1);  // a higher one nests
    p.acknowledge(1);
    p.write(Pic::commandPort, Pic::nonSpecificEoi);  // ends IRQ 1, the highest in service
    EXPECT_EQ(p.inService(), 0x08);
    p.write(Pic::commandPort, 0x63);  // specific EOI for IRQ 3
    EXPECT_EQ(p.pending(), 4);
}

TEST(Pic, MaskAndRegisterReads) {
    Pic p;
    p.write(Pic::maskPort, 0x10);
    p.setLine(4, true);
    EXPECT_EQ(p.pending(), -1);
    EXPECT_EQ(p.read(Pic::maskPort), 0x10);
    EXPECT_EQ(p.read(Pic::commandPort), 0x10);  // IRR by default
    p.write(Pic::maskPort, 0x00);
    p.acknowledge(p.pending());
    p.write(Pic::commandPort, 0x0B);  // OCW3: read ISR
    EXPECT_EQ(p.read(Pic::commandPort), 0x10);
}

TEST(Pic, InitialisationWordsDoNotLandInTheMask) {
    Pic p;
    p.write(Pic::maskPort, 0xB8);
    p.write(Pic::commandPort, 0x11);  // ICW1: cascade, ICW4 follows
    p.write(Pic::maskPort, 0x08);     // ICW2
    p.write(Pic::maskPort, 0x04);     // ICW3
    p.write(Pic::maskPort, 0x01);     // ICW4
    EXPECT_EQ(p.mask(), 0x00);
    p.write(Pic::maskPort, 0xEF);
    EXPECT_EQ(p.mask(), 0xEF);
}

}  // namespace
}  // namespace orvex::pc
