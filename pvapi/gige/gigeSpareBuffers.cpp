/*
 * Keeps a pool of reusable buffers that grows on demand: a spare is marked in use when taken, may
 * wait in a queue once filled, and is free again when given back. No spare can be taken until a
 * nonzero frame size has been set.
 */
#include "gigeSpareBuffers.h"

#include <algorithm>

namespace pvgige {

namespace {

// Memory the spares of one stream may take, and their number either way.
constexpr size_t spareBudget = size_t(64) << 20;
constexpr size_t fewestSpares = 4, mostSpares = 32;

} // namespace

SpareBuffers::~SpareBuffers()
{
    for (ArvBuffer *b : waiting_)
        giveBack(b);
    waiting_.clear();
    for (auto &s : spares_)
        if (s->buffer)
            g_object_unref(s->buffer); // calls freed(), which clears it
}

void SpareBuffers::freed(void *data)
{
    auto *s = static_cast<Spare *>(static_cast<BufferTag *>(data));
    s->buffer = nullptr;
    s->inUse = false;
}

bool SpareBuffers::isSpare(ArvBuffer *buffer)
{
    auto *tag = static_cast<const BufferTag *>(arv_buffer_get_user_data(buffer));
    return tag && tag->spare;
}

void SpareBuffers::fitTo(size_t bytes)
{
    if (bytes == bytes_ || bytes == 0)
        return;
    bytes_ = bytes; // spares smaller than this are made anew as they come free
    // With 5 MiB frames this gives 12 spares. 20 MiB frames would give 3, raised to 4, so large
    // frames can exceed the budget.
    most_ = std::clamp(spareBudget / bytes_, fewestSpares, mostSpares);
}

ArvBuffer *SpareBuffers::take()
{
    if (bytes_ == 0)
        return nullptr;
    Spare *s = nullptr;
    for (auto &c : spares_)
        if (!c->inUse) {
            s = c.get();
            break;
        }
    if (!s) {
        if (spares_.size() >= most_)
            return nullptr;
        spares_.push_back(std::make_unique<Spare>());
        s = spares_.back().get();
    }
    if (s->size < bytes_) {
        // The old wrapper points into the old memory, so it goes first; freed() then clears the
        // pointer and a new wrapper is made below.
        if (s->buffer)
            g_object_unref(s->buffer);
        s->memory.reset(new uint8_t[bytes_]);
        s->size = bytes_;
    }
    if (!s->buffer)
        s->buffer = arv_buffer_new_full(s->size, s->memory.get(), static_cast<BufferTag *>(s), freed);
    s->inUse = true;
    return s->buffer;
}

void SpareBuffers::giveBack(ArvBuffer *buffer)
{
    auto *s = static_cast<Spare *>(static_cast<BufferTag *>(const_cast<void *>(arv_buffer_get_user_data(buffer))));
    // The wrapper and memory stay for the next take(), so copy the image out before this call.
    s->inUse = false;
}

ArvBuffer *SpareBuffers::nextWaiting()
{
    if (waiting_.empty())
        return nullptr;
    ArvBuffer *b = waiting_.front();
    waiting_.pop_front();
    return b;
}

} // namespace pvgige
