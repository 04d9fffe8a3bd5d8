// Ring arithmetic of the serial port, kept apart from the port so that it can be
// tested without a device. The port guards every ring with its own lock; nothing here
// is thread-safe by itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace serial {

// The transmit ring: bytes waiting to be sent run from Tail up to, not including,
// Head, wrapping at Size. Head == Tail means empty unless Full is set, so the whole
// ring can be used.
class TxRing {
public:
    explicit TxRing(size_t size = 0) : buffer_(size) {}

    size_t Size() const { return buffer_.size(); }
    size_t Head() const { return head_; }
    size_t Tail() const { return tail_; }
    bool Full() const { return full_; }
    bool Empty() const { return !full_ && head_ == tail_; }

    size_t Pending() const {
        if (full_) return Size();
        if (tail_ < head_) return head_ - tail_;
        if (tail_ > head_) return Size() - tail_ + head_;
        return 0;
    }
    size_t Free() const { return Size() - Pending(); }

    // Copies count bytes in at Head; the part that does not fit before the end of the
    // ring continues at index 0. The caller has checked count <= Free().
    void Put(const uint8_t* data, size_t count);

    // The contiguous stretch that starts at Tail: up to Head, or to the end of the ring
    // when the pending bytes wrap (or fill the ring).
    struct Chunk {
        size_t offset;
        size_t length;
    };
    Chunk NextChunk() const;
    const uint8_t* Data() const { return buffer_.data(); }

    // Marks count bytes from Tail as sent (count <= the current chunk's length).
    void Consume(size_t count);

private:
    std::vector<uint8_t> buffer_;
    size_t head_ = 0;
    size_t tail_ = 0;
    bool full_ = false;
};

// Free and contiguous space of the receive ring at head, for a ring of size bytes that
// is not full. Nothing consumes the receive ring, but the rule holds for any tail.
struct RxSpace {
    size_t free;
    size_t contiguous;
};
RxSpace ReceiveSpace(size_t head, size_t tail, size_t size);

// Line events the port asks for: the standard set with modem-status changes, plus
// 0x2000, which some drivers take and others refuse with ERROR_INVALID_PARAMETER.
constexpr uint32_t kFullEventMask = 0x21F9;
constexpr uint32_t kStandardEventMask = 0x01F9;
// What every serial driver reports, pseudo-terminals and plain USB adapters included:
// EV_RXCHAR | EV_BREAK | EV_ERR.
constexpr uint32_t kBasicEventMask = 0x00C1;

// The mask to try after the driver refused an event wait with `error` under `mask`.
// ERROR_INVALID_PARAMETER drops 0x2000 once; any other refusal falls back to the basic
// events. Returns mask unchanged when nothing is left to drop: the caller then waits
// before it tries again instead of spinning.
uint32_t MaskAfterRefusal(uint32_t mask, uint32_t error, bool& droppedExtraBit);

// Milliseconds to wait before the next attempt after `failures` consecutive failed
// attempts (1, 2, ...): 0 for the first, then doubling from 10 ms up to one second.
uint32_t RetryDelay(unsigned failures);

}  // namespace serial
