#include "host/line_io.h"

#include <gtest/gtest.h>

namespace orvex::host {
namespace {

TEST(ByteQueue, KeepsOrderAndStaysSmallWhenNeverQuiteEmpty) {
    // A steady stream read in chunks and taken a byte at a time never lets the queue empty.
    ByteQueue q;
    uint8_t next = 0;
    uint8_t expected = 0;
    for (int round = 0; round < 2000; ++round) {
        uint8_t chunk[256];
        for (uint8_t& b : chunk) b = next++;
        q.append(chunk, sizeof chunk);
        while (q.size() > 1) ASSERT_EQ(q.take(), expected++);
        ASSERT_LT(q.footprint(), 3 * 4096u);
    }
    q.drop(1);
    EXPECT_TRUE(q.empty());
}

TEST(NearestStandardRate, PicksTheClosestTermiosRate) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {1, 50},          {110, 110},       {1200, 1200},        {9600, 9600},
        {14400, 9600},    {14401, 19200},   {28801, 38400},      {115200, 115200},
        {250000, 230400}, {921600, 921600}, {10000000, 4000000},
    };
    for (const auto& [baud, rate] : cases) EXPECT_EQ(nearestStandardRate(baud), rate) << baud;
}

}  // namespace
}  // namespace orvex::host
