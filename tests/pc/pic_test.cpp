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

// Finding and acknowledging the next request in one step does what the two steps do, for
// every request and in-service pattern under a few masks.
TEST(Pic, AcknowledgingTheNextRequestIsPendingThenAcknowledge) {
    for (const int mask : {0x00, 0x10, 0xB8, 0xEF, 0xFF}) {
        for (int requests = 0; requests < 256; ++requests) {
            for (int inService = 0; inService < 256; ++inService) {
                auto make = [&] {
                    Pic p;
                    p.write(Pic::maskPort, 0x00);
                    for (int irq = 0; irq < 8; ++irq) {
                        if (!(inService & (1 << irq))) continue;
                        p.setLine(irq, true);
                        p.acknowledge(irq);
                        p.setLine(irq, false);
                    }
                    for (int irq = 0; irq < 8; ++irq) p.setLine(irq, (requests >> irq) & 1);
                    p.write(Pic::maskPort, static_cast<uint8_t>(mask));
                    return p;
                };
                Pic twoSteps = make();
                Pic oneStep = make();
                const int expected = twoSteps.pending();
                if (expected >= 0) twoSteps.acknowledge(expected);
                ASSERT_EQ(oneStep.acknowledgeNext(), expected)
                    << "mask " << mask << " requests " << requests << " in service " << inService;
                ASSERT_EQ(oneStep.requests(), twoSteps.requests());
                ASSERT_EQ(oneStep.inService(), twoSteps.inService());
            }
        }
    }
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
