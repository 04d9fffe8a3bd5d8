/*
 * Implements the transmit ring's copy, chunk and consume steps, the receive ring's space rule, the
 * event-mask fallback after a refused wait, and the retry backoff, each working only on its
 * arguments or the ring's own indices.
 */
#include "SerialRings.h"

#include <algorithm>
#include <cstring>

namespace serial {

void TxRing::Put(const uint8_t* data, size_t count) {
    if (count == 0) return;
    // With Size 8, head 6 and count 5, two bytes go to 6..7, three to 0..2, and head becomes 3.
    const size_t first = std::min(count, Size() - head_);
    std::memcpy(buffer_.data() + head_, data, first);
    std::memcpy(buffer_.data(), data + first, count - first);
    head_ = (head_ + count) % Size();
    // Since count <= Free(), head reaching tail here can only mean the ring filled.
    if (head_ == tail_) full_ = true;
}

TxRing::Chunk TxRing::NextChunk() const {
    if (Empty()) return {tail_, 0};
    if (head_ > tail_) return {tail_, head_ - tail_};
    // When the bytes wrap or fill the ring, the chunk stops at the end; the rest starts at 0 next
    // time.
    return {tail_, Size() - tail_};
}

void TxRing::Consume(size_t count) {
    if (count == 0) return;
    tail_ = (tail_ + count) % Size();
    full_ = false;
}

RxSpace ReceiveSpace(size_t head, size_t tail, size_t size) {
    // Equal indices mean empty here, because the caller passes a ring that is not full.
    if (tail == head) return {size, size - head};
    if (tail < head) return {tail + size - head, size - head};
    return {tail - head, tail - head};
}

uint32_t MaskAfterRefusal(uint32_t mask, uint32_t error, bool& droppedExtraBit) {
    constexpr uint32_t kExtraBit = 0x2000;
    constexpr uint32_t kInvalidParameter = 87;
    if (error == kInvalidParameter && (mask & kExtraBit) && !droppedExtraBit) {
        droppedExtraBit = true;
        return mask & ~kExtraBit;
    }
    if ((mask & ~kBasicEventMask) != 0) return mask & kBasicEventMask;
    return mask;
}

uint32_t RetryDelay(unsigned failures) {
    if (failures <= 1) return 0;
    // Failures 2, 3 and 8 give 10, 20 and 640 ms; 9 gives 1280, capped to 1000, and capping the
    // shift at 7 keeps large counts from overflowing.
    const unsigned shift = std::min(failures - 2, 7u);
    return std::min<uint32_t>(10u << shift, 1000u);
}

}  // namespace serial
