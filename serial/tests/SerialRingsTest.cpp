/*
 * Device-free tests of the ring helpers used by the port. They cover TxRing's Put, NextChunk,
 * Consume and counters; ReceiveSpace's free and contiguous space; MaskAfterRefusal's step-down of
 * the event mask; and RetryDelay's growth. DrainAll empties a TxRing the way a writer would,
 * taking NextChunk and consuming its whole length until the ring is Empty, so the order of the
 * result shows whether a wrapped block stays in order. The table tests run each row under
 * SCOPED_TRACE so a failure names its row.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "SerialRings.h"

namespace serial {
namespace {

// iota counts up from first with uint8_t wrap-around; for example, Sequence(3, 254) is 254, 255,
// 0.
std::vector<uint8_t> Sequence(size_t count, uint8_t first) {
    std::vector<uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// Collects the ring's pending bytes the way the writer sends them: chunk by chunk.
std::vector<uint8_t> DrainAll(TxRing& ring, std::vector<size_t>* chunkLengths = nullptr) {
    std::vector<uint8_t> out;
    while (!ring.Empty()) {
        const TxRing::Chunk chunk = ring.NextChunk();
        // offset and length index into Data(), the ring's storage. A block that wraps comes out as
        // two chunks, the part up to the end of storage first.
        out.insert(out.end(), ring.Data() + chunk.offset, ring.Data() + chunk.offset + chunk.length);
        if (chunkLengths) chunkLengths->push_back(chunk.length);
        // Consuming the whole chunk moves Tail on; without it, NextChunk would keep returning the
        // same chunk and the loop would not end.
        ring.Consume(chunk.length);
    }
    return out;
}

TEST(TxRing, BlockAsLargeAsTheFreeSpaceFillsTheRing) {
    TxRing ring(16);
    const auto bytes = Sequence(16, 1);
    ASSERT_EQ(16u, ring.Free());
    ring.Put(bytes.data(), bytes.size());
    // Head and Tail are both 0 here, just as in an empty ring, so Full, Empty and Pending are what
    // tell the two states apart.
    EXPECT_TRUE(ring.Full());
    EXPECT_FALSE(ring.Empty());
    EXPECT_EQ(16u, ring.Pending());
    EXPECT_EQ(0u, ring.Free());
    EXPECT_EQ(0u, ring.Head());  // the copy ended exactly at the end of the ring
    EXPECT_EQ(bytes, DrainAll(ring));
    EXPECT_TRUE(ring.Empty());
}

TEST(TxRing, BlockAcrossTheEndLeavesInOrderAsTwoChunks) {
    TxRing ring(16);
    const auto first = Sequence(12, 0);
    ring.Put(first.data(), first.size());
    ring.Consume(12);  // sent
    const auto second = Sequence(10, 100);
    ring.Put(second.data(), second.size());
    // After Consume(12), Tail and Head both sit at 12. The 10 new bytes fill 4 slots to the end of
    // the 16-byte ring and 6 from the start, leaving Head at 6.
    EXPECT_EQ(6u, ring.Head());
    EXPECT_EQ(12u, ring.Tail());
    EXPECT_EQ(10u, ring.Pending());
    std::vector<size_t> chunks;
    EXPECT_EQ(second, DrainAll(ring, &chunks));
    EXPECT_EQ((std::vector<size_t>{4, 6}), chunks);
}

TEST(TxRing, PartlySentChunkKeepsItsRest) {
    TxRing ring(8);
    const auto bytes = Sequence(5, 10);
    ring.Put(bytes.data(), bytes.size());
    // Consume(2) moves Tail to 2, so the next chunk starts there, and its first byte is 10 + 2 =
    // 12.
    ring.Consume(2);
    EXPECT_EQ(3u, ring.Pending());
    const TxRing::Chunk chunk = ring.NextChunk();
    EXPECT_EQ(2u, chunk.offset);
    EXPECT_EQ(3u, chunk.length);
    EXPECT_EQ(12, ring.Data()[chunk.offset]);
}

TEST(TxRing, PendingCountFollowsHeadTailAndFull) {
    struct Case {
        size_t put1, sent, put2, pending;
    } cases[] = {
        {0, 0, 0, 0}, {5, 0, 0, 5}, {5, 5, 0, 0}, {16, 0, 0, 16}, {16, 16, 16, 16},
        {10, 10, 9, 9},  // wraps: Tail 10 > Head 3
        {10, 4, 10, 16},
    };
    // Worked rows: put 10, send 4, put 10 leaves 6 + 10 = 16 pending and a full ring. Put 16, send
    // 16, put 16 refills the ring from Head 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "put " << c.put1 << ", sent " << c.sent << ", put " << c.put2);
        TxRing ring(16);
        const auto bytes = Sequence(16, 0);
        ring.Put(bytes.data(), c.put1);
        if (c.sent) ring.Consume(c.sent);
        // A put2 of 0 checks that an empty Put changes no counter.
        ring.Put(bytes.data(), c.put2);
        EXPECT_EQ(c.pending, ring.Pending());
        EXPECT_EQ(16 - c.pending, ring.Free());
        EXPECT_EQ(c.pending == 16, ring.Full());
    }
}

TEST(ReceiveSpace, FreeAndContiguousSpaceAtHead) {
    struct Case {
        size_t head, tail, free, contiguous;
    } cases[] = {
        {0, 0, 8192, 8192},   {100, 100, 8192, 8092}, {100, 0, 8092, 8092},
        {8000, 50, 242, 192}, {50, 8000, 7950, 7950},
    };
    // Equal head and tail mean an empty receive ring with all 8192 bytes free. Contiguous space
    // runs only from head to the end of storage or up to tail. For example, head 8000 and tail 50
    // give 8192 - 7950 = 242 free but only 192 contiguous.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "head " << c.head << ", tail " << c.tail);
        const RxSpace space = ReceiveSpace(c.head, c.tail, 8192);
        EXPECT_EQ(c.free, space.free);
        EXPECT_EQ(c.contiguous, space.contiguous);
    }
}

TEST(EventMask, RefusalsStepDownToTheBasicEventsAndStop) {
    struct Case {
        uint32_t mask, error;
        bool dropped;
        uint32_t next;
        bool droppedAfter;
    } cases[] = {
        {kFullEventMask, 87, false, kStandardEventMask, true},   // the one fall-back for 0x2000
        {kStandardEventMask, 87, true, kBasicEventMask, true},   // refused again: basic events
        {kFullEventMask, 87, true, kBasicEventMask, true},
        {kFullEventMask, 50, false, kBasicEventMask, false},     // pseudo-terminal: no modem events
        {kStandardEventMask, 31, false, kBasicEventMask, false},
        {kBasicEventMask, 50, false, kBasicEventMask, false},    // nothing left: caller waits
        {kBasicEventMask, 87, true, kBasicEventMask, true},
    };
    // From the rows: error 87 on the full mask steps to the standard mask only while dropped is
    // false, and sets dropped; a second 87 goes to the basic mask. Errors 50 and 31 go straight to
    // the basic mask and leave dropped as it was. The basic mask stays basic.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "mask 0x" << c.mask << std::dec << ", error " << c.error);
        // MaskAfterRefusal updates dropped through its reference, so each row starts from a copy
        // of its own table value.
        bool dropped = c.dropped;
        EXPECT_EQ(c.next, MaskAfterRefusal(c.mask, c.error, dropped));
        EXPECT_EQ(c.droppedAfter, dropped);
    }
}

TEST(RetryDelay, FirstRetryAtOnceThenGrowingToOneSecond) {
    EXPECT_EQ(0u, RetryDelay(1));
    uint32_t previous = 0;
    // From the second failure on, each delay lies between 10 and 1000 ms and never shrinks as
    // failures rise.
    for (unsigned failures = 2; failures < 40; ++failures) {
        SCOPED_TRACE(failures);
        const uint32_t delay = RetryDelay(failures);
        EXPECT_GE(delay, 10u);
        EXPECT_LE(delay, 1000u);
        EXPECT_GE(delay, previous);
        previous = delay;
    }
    // A very large failure count still gives exactly the one-second cap.
    EXPECT_EQ(1000u, RetryDelay(1000000));
}

}  // namespace
}  // namespace serial
