// Buffers of the stream's own that aravis fills when none of the caller's
// frames is queued in time. A completed spare waits, in the order aravis
// filled it, to be copied into the next frame queued. Used by the pump only
// (free ones it hands to the receive thread are out of the pool meanwhile).
#ifndef PVGIGE_SPARE_BUFFERS_H
#define PVGIGE_SPARE_BUFFERS_H

#include <arv.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace pvgige {

// First in the user data of every buffer the stream hands to aravis.
struct BufferTag {
    bool spare;
};

class SpareBuffers {
public:
    SpareBuffers() = default;
    // Every spare must be out of aravis (its thread stopped, queues emptied).
    ~SpareBuffers();
    SpareBuffers(const SpareBuffers &) = delete;
    SpareBuffers &operator=(const SpareBuffers &) = delete;

    // A frame takes this many bytes: spares are made as large.
    void fitTo(size_t bytes);
    // A free spare to hand to aravis; null when all are in use or no frame
    // size is known yet. aravis owns the reference until the buffer is popped.
    ArvBuffer *take();
    // A popped spare is free again.
    void giveBack(ArvBuffer *buffer);

    // Completed spares waiting for a frame, oldest first.
    void wait(ArvBuffer *buffer) { waiting_.push_back(buffer); }
    ArvBuffer *nextWaiting();
    size_t waiting() const { return waiting_.size(); }

    static bool isSpare(ArvBuffer *buffer);

private:
    struct Spare : BufferTag {
        Spare() : BufferTag{true} {}
        std::unique_ptr<uint8_t[]> memory;
        size_t size = 0;
        ArvBuffer *buffer = nullptr; // its wrapper; null once aravis or we dropped it
        bool inUse = false;          // in aravis, or completed and waiting
    };
    static void freed(void *spare);

    std::vector<std::unique_ptr<Spare>> spares_;
    std::deque<ArvBuffer *> waiting_;
    size_t bytes_ = 0;
    size_t most_ = 0;
};

} // namespace pvgige

#endif
