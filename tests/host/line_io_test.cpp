#include "host/line_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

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

// A producer thread writes a numbered stream in pieces that cross the ring's end (waiting for
// room below a bound, as a line's reader does) while this thread takes it in pieces of
// another size: every byte arrives once, in order, and the ring never holds more than the
// producer's bound plus one piece.
TEST(ReadAhead, CarriesAStreamBetweenTwoThreadsInOrderWithinItsBound) {
    struct Case {
        std::size_t piece;  // the most the producer writes at once
        std::size_t most;   // it writes only while at most this many are held
        std::size_t take;   // the most the consumer takes at once
        std::size_t total;
    };
    const Case cases[] = {
        {lineBulkRead, lineReadAhead - lineBulkRead, 1000, 1'000'000},
        {lineInputBound, lineInputBound - 1, 7, 300'000},
        {3000, 5000, 4096, 1'000'000},
        {1, 0, 1, 20'000},
    };
    for (const Case& c : cases) {
        const std::size_t total = c.total;
        SCOPED_TRACE(c.piece);
        ReadAhead ring;
        std::atomic<bool> stop{false};
        std::thread producer([&] {
            std::size_t written = 0;
            while (written < total) {
                ring.waitForRoom(c.most, stop);
                const auto room = ring.room();
                std::size_t n = 0;
                for (std::span<uint8_t> part : room)
                    for (uint8_t& b : part) {
                        if (n == c.piece || written + n == total) break;
                        b = static_cast<uint8_t>((written + n) * 7 + (written + n) / 251);
                        ++n;
                    }
                ring.publish(n);
                written += n;
            }
        });
        std::size_t taken = 0;
        std::size_t mostHeld = 0;
        bool inOrder = true;
        while (taken < total) {
            mostHeld = std::max(mostHeld, ring.size());
            const std::span<const uint8_t> held = ring.held();
            const std::size_t n = std::min(held.size(), c.take);
            for (std::size_t i = 0; i < n; ++i)
                inOrder =
                    inOrder && held[i] == static_cast<uint8_t>((taken + i) * 7 + (taken + i) / 251);
            ring.take(n);
            taken += n;
            if (n == 0) std::this_thread::yield();
        }
        producer.join();
        EXPECT_TRUE(inOrder);
        EXPECT_EQ(ring.size(), 0u);
        EXPECT_LE(mostHeld, c.most + c.piece);
    }
}

// A producer waiting for room is let go by stop, though nobody takes anything.
TEST(ReadAhead, AProducerWaitingForRoomIsLetGoByStop) {
    ReadAhead ring;
    ring.publish(ring.room()[0].size());
    ASSERT_EQ(ring.size(), ReadAhead::capacity);
    std::atomic<bool> stop{false};
    std::thread producer([&] { ring.waitForRoom(0, stop); });
    stop = true;
    ring.wakeProducer();
    producer.join();
    EXPECT_EQ(ring.size(), ReadAhead::capacity);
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
