#include "gigeStream.h"
#include "gigePackedFormats.h"
#include "gigePixelFormats.h"

#include <pthread.h>
#include <algorithm>
#include <cstring>
#include <set>
#include <string>

namespace pvgige {

namespace {

// Free spares the receive thread keeps at hand: one per frame that can be
// started before the pump runs again.
constexpr size_t backstopSpares = 2;
constexpr std::chrono::milliseconds sampleEvery(100);
// Block ids remembered, to know a frame that comes a second time (seen
// seconds apart on a lossy link).
constexpr size_t recentKept = 4096;

// Travels with one buffer handed to aravis; its release hands the frame
// back, exactly once, whether the buffer completed or was thrown away.
struct Ticket : BufferTag {
    Ticket(std::shared_ptr<pvapi::FrameSink> s, std::shared_ptr<std::atomic<int>> o, tPvFrame *f)
        : BufferTag{false}, sink(std::move(s)), outstanding(std::move(o)), frame(f)
    {
    }
    std::shared_ptr<pvapi::FrameSink> sink;
    std::shared_ptr<std::atomic<int>> outstanding;
    tPvFrame *frame;
    tPvErr status = ePvErrCancelled; // unless it completed
};

void ticketDone(gpointer data)
{
    auto *t = static_cast<Ticket *>(static_cast<BufferTag *>(data));
    // Only queues the frame for the delivery thread; no callback runs here.
    // A frame the pump took back for another buffer has none.
    if (t->frame)
        t->sink->completeBuffer(t->frame, t->status);
    t->outstanding->fetch_sub(1);
    delete t;
}

tPvErr frameStatus(ArvBufferStatus status)
{
    switch (status) {
    case ARV_BUFFER_STATUS_SUCCESS: return ePvErrSuccess;
    case ARV_BUFFER_STATUS_SIZE_MISMATCH: return ePvErrBufferTooSmall;
    case ARV_BUFFER_STATUS_ABORTED:
    case ARV_BUFFER_STATUS_CLEARED: return ePvErrCancelled;
    default: return ePvErrDataMissing; // missing packets, timeout, wrong packet id
    }
}

Ticket *ticketOf(ArvBuffer *buffer)
{
    return static_cast<Ticket *>(static_cast<BufferTag *>(const_cast<void *>(arv_buffer_get_user_data(buffer))));
}

// Frames between two block ids: 16-bit ids run 1..65535 and wrap to 1
// (0 is never used); 0 for a repeat or an id that went back.
uint64_t framesBetween(uint64_t last, uint64_t id)
{
    if (last <= 0xffff && id <= 0xffff) {
        uint64_t d = id > last ? id - last : id + 0xffff - last;
        return d <= 0x8000 ? d : 0;
    }
    return id > last ? id - last : 0;
}

uint64_t infoOr0(ArvStream *stream, const std::set<std::string> &names, const char *name)
{
    return names.count(name) ? arv_stream_get_info_uint64_by_name(stream, name) : 0;
}

// When none is queued behind, one of our spares is, so that the next frame
// finds a buffer however late the caller's frames come back.
void queueBackstop(GigeStream::Backstop *b)
{
    ArvStream *stream = b->stream.load();
    if (!stream)
        return;
    gint queued = 0;
    arv_stream_get_n_buffers(stream, &queued, nullptr);
    if (queued > 0)
        return;
    std::lock_guard<std::mutex> lock(b->mutex);
    arv_stream_get_n_buffers(stream, &queued, nullptr); // the pump may have pushed meanwhile
    if (queued > 0 || !b->enabled || b->ready.empty())
        return;
    arv_stream_push_buffer(stream, b->ready.back());
    b->ready.pop_back();
    b->queued++;
}

// On aravis's receive thread, at every buffer it starts and finishes: the
// backstop, and at a buffer done (already in aravis's output queue) the
// pump's kick. It does no more: nothing of the stream object is touched
// here, and nothing waits but for the backstop's and the sink's locks.
void onStreamEvent(void *data, ArvStreamCallbackType type, ArvBuffer *)
{
    GigeStream::Backstop *b = static_cast<std::shared_ptr<GigeStream::Backstop> *>(data)->get();
    switch (type) {
    case ARV_STREAM_CALLBACK_TYPE_START_BUFFER:
        // One frame in progress leaves its done for the check; a second one
        // (the first lost packets and waits) may take the last buffer now.
        if (++b->filling >= 2)
            queueBackstop(b);
        return;
    case ARV_STREAM_CALLBACK_TYPE_BUFFER_DONE:
        if (b->filling > 0)
            b->filling--;
        queueBackstop(b);
        if (std::shared_ptr<pvapi::FrameSink> sink = b->sink.lock())
            sink->kick();
        return;
    default:
        b->filling = 0;
        return;
    }
}

void destroyBackstop(gpointer data)
{
    delete static_cast<std::shared_ptr<GigeStream::Backstop> *>(data);
}

} // namespace

namespace {

std::mutex &totalsMutex()
{
    static std::mutex *m = new std::mutex;
    return *m;
}

StreamCounters &totals()
{
    static StreamCounters *t = new StreamCounters;
    return *t;
}

} // namespace

StreamCounters &StreamCounters::operator+=(const StreamCounters &o)
{
    framesCompleted += o.framesCompleted;
    framesDropped += o.framesDropped;
    framesBad += o.framesBad;
    packetsErroneous += o.packetsErroneous;
    packetsMissed += o.packetsMissed;
    packetsReceived += o.packetsReceived;
    packetsRequested += o.packetsRequested;
    packetsResent += o.packetsResent;
    aravisFailures += o.aravisFailures;
    fragments += o.fragments;
    frameRate = o.frameRate;
    return *this;
}

tPvErr GigeStream::open(ArvDevice *device, std::shared_ptr<pvapi::FrameSink> sink, uint64_t tickFrequency,
                        bool resend, std::function<void()> stopCamera, std::unique_ptr<GigeStream> *out)
{
    auto backstop = std::make_shared<Backstop>();
    backstop->sink = sink;
    GError *error = nullptr;
    // aravis's reference to the backstop, dropped when the stream is
    // finalized (a stream that is not made leaves it: a few bytes).
    ArvStream *stream = arv_device_create_stream_full(device, onStreamEvent, new std::shared_ptr<Backstop>(backstop),
                                                      destroyBackstop, &error);
    if (!stream) {
        tPvErr e = error && error->domain == ARV_DEVICE_ERROR && error->code == ARV_DEVICE_ERROR_NOT_CONTROLLER
                       ? ePvErrAccessDenied
                       : ePvErrUnplugged;
        if (error)
            g_error_free(error);
        return e;
    }
    if (ARV_IS_GV_STREAM(stream))
        g_object_set(stream, "packet-resend",
                     resend ? ARV_GV_STREAM_PACKET_RESEND_ALWAYS : ARV_GV_STREAM_PACKET_RESEND_NEVER, nullptr);
    backstop->stream = stream;
    out->reset(new GigeStream(stream, std::move(backstop), std::move(sink), tickFrequency, std::move(stopCamera)));
    return ePvErrSuccess;
}

GigeStream::GigeStream(ArvStream *stream, std::shared_ptr<Backstop> backstop, std::shared_ptr<pvapi::FrameSink> sink,
                       uint64_t tickFrequency, std::function<void()> stopCamera)
    : stream_(stream), backstop_(std::move(backstop)), sink_(std::move(sink)),
      tickFrequency_(tickFrequency ? tickFrequency : 1000000000u),
      outstanding_(std::make_shared<std::atomic<int>>(0)), stopCamera_(std::move(stopCamera))
{
    for (guint i = 0; i < arv_stream_get_n_infos(stream_); i++)
        if (const char *n = arv_stream_get_info_name(stream_, i))
            infoNames_.insert(n);
    pthread_getschedparam(pthread_self(), &schedPolicy_, &schedParam_);
    {
        std::lock_guard<std::mutex> lock(backstop_->mutex);
        backstop_->enabled = true;
    }
    if (!sink_->setPump(this))
        stopped_ = true; // a sink without a delivery thread: nothing is pumped
}

GigeStream::~GigeStream()
{
    stop();
    if (stream_)
        g_object_unref(stream_);
}

ArvStream *GigeStream::stop()
{
    if (!stopped_) {
        stopped_ = true;
        sink_->setPump(nullptr); // no step runs from here on
        {
            std::lock_guard<std::mutex> lock(backstop_->mutex);
            backstop_->enabled = false;
        }
        takeBack();
        sampleCounters(std::chrono::steady_clock::now());
        {
            std::lock_guard<std::mutex> lock(totalsMutex());
            totals() += counters();
        }
        // aravis stops the thread again when the stream is finalized.
        restartReceiving();
    }
    ArvStream *s = stream_;
    stream_ = nullptr;
    return s;
}

void GigeStream::syncBackstop()
{
    std::lock_guard<std::mutex> lock(backstop_->mutex);
    inAravis_ += backstop_->queued;
    sparesInAravis_ += backstop_->queued;
    backstop_->queued = 0;
    while (backstop_->enabled && backstop_->ready.size() < backstopSpares) {
        ArvBuffer *spare = spares_.take();
        if (!spare)
            break;
        backstop_->ready.push_back(spare);
    }
}

// Caller holds backstop_->mutex: the receive thread's pushes and ours keep one order.
void GigeStream::push(tPvFrame *frame)
{
    auto *t = new Ticket(sink_, outstanding_, frame);
    outstanding_->fetch_add(1);
    ArvBuffer *buffer =
        arv_buffer_new_full(frame->ImageBufferSize, frame->ImageBuffer, static_cast<BufferTag *>(t), ticketDone);
    arv_stream_push_buffer(stream_, buffer);
    inAravis_++;
}

void GigeStream::pushSpare()
{
    std::lock_guard<std::mutex> lock(backstop_->mutex);
    if (inAravis_ + backstop_->queued > 0)
        return;
    if (ArvBuffer *spare = spares_.take()) {
        arv_stream_push_buffer(stream_, spare);
        inAravis_++;
        sparesInAravis_++;
    }
}

void GigeStream::take(tPvFrame *frame)
{
    // Spares as large as a frame is, not as the caller's buffers (often made
    // for the whole sensor): more of them fit the memory they may take.
    size_t payload = payload_;
    spares_.fitTo(payload > 0 && payload < frame->ImageBufferSize ? payload : frame->ImageBufferSize);
    if (ArvBuffer *spare = spares_.nextWaiting()) {
        completeFrame(frame, fill(frame, spare, true));
        spares_.giveBack(spare);
        return;
    }
    std::lock_guard<std::mutex> lock(backstop_->mutex);
    inAravis_ += backstop_->queued;
    sparesInAravis_ += backstop_->queued;
    backstop_->queued = 0;
    // Spares ahead in aravis complete first: each needs a frame to go into,
    // and a frame pushed behind them must not overtake them.
    if (kept_.size() < size_t(sparesInAravis_)) {
        kept_.push_back(frame);
        return;
    }
    push(frame);
}

bool GigeStream::pastLimit(ArvBufferStatus status)
{
    if (status == ARV_BUFFER_STATUS_ABORTED || status == ARV_BUFFER_STATUS_CLEARED)
        return false;
    long left = remaining_.load();
    while (left > 0 && !remaining_.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0)
        return true; // the frame never left the camera
    if (left == 1 && stopCamera_)
        stopCamera_();
    return false;
}

tPvErr GigeStream::fill(tPvFrame *f, ArvBuffer *buffer, bool copyData)
{
    tPvErr status = frameStatus(arv_buffer_get_status(buffer));
    ArvBufferPayloadType payload = arv_buffer_get_payload_type(buffer);
    // Only a complete buffer is sure to hold an image part: aravis's image
    // getters complain on the console for one that does not, once a frame.
    bool image = status == ePvErrSuccess &&
                 (payload == ARV_BUFFER_PAYLOAD_TYPE_IMAGE || payload == ARV_BUFFER_PAYLOAD_TYPE_EXTENDED_CHUNK_DATA) &&
                 arv_buffer_get_n_parts(buffer) > 0;
    if (image) {
        ArvBufferPartDataType type = arv_buffer_get_part_data_type(buffer, 0);
        image = type >= ARV_BUFFER_PART_DATA_TYPE_2D_IMAGE && type <= ARV_BUFFER_PART_DATA_TYPE_2D_PLANE_QUADPLANAR;
    }
    f->Width = image ? tPvUint32(arv_buffer_get_image_width(buffer)) : 0;
    f->Height = image ? tPvUint32(arv_buffer_get_image_height(buffer)) : 0;
    f->RegionX = image ? tPvUint32(arv_buffer_get_image_x(buffer)) : 0;
    f->RegionY = image ? tPvUint32(arv_buffer_get_image_y(buffer)) : 0;
    uint32_t pixelFormat = image ? uint32_t(arv_buffer_get_image_pixel_format(buffer)) : 0;
    const PackedFormatInfo *packed = packedFormatByValue(pixelFormat);
    const PixelFormatInfo *format = packed ? &packed->info : formatByValue(pixelFormat);
    f->Format = format ? format->format : static_cast<tPvImageFormat>(pixelFormat);
    f->BitDepth = format ? format->bits : 0;
    f->BayerPattern = format ? format->bayer : ePvBayerRGGB;
    f->FrameCount = tPvUint32(arv_buffer_get_frame_id(buffer) & 0xffffffffu);
    // aravis gives nanoseconds; PvAPI counts camera ticks.
    unsigned __int128 ticks = (unsigned __int128)arv_buffer_get_timestamp(buffer) * tickFrequency_ / 1000000000u;
    f->TimestampLo = tPvUint32(uint64_t(ticks) & 0xffffffffu);
    f->TimestampHi = tPvUint32(uint64_t(ticks) >> 32);
    f->AncillarySize = 0;
    size_t size = 0;
    const void *data = nullptr;
    if (status == ePvErrSuccess && image)
        data = arv_buffer_get_image_data(buffer, &size);
    // A frame without an image of known size (its leader lost, say) is not a good frame.
    if (status == ePvErrSuccess && (!data || f->Width == 0 || f->Height == 0))
        status = ePvErrDataMissing;
    // aravis fills a buffer too small for the image as far as it goes and
    // calls it complete: an image shorter than its size says was cut.
    const uint64_t needed = uint64_t(f->Width) * f->Height * ARV_PIXEL_FORMAT_BIT_PER_PIXEL(pixelFormat) / 8;
    if (status == ePvErrSuccess && needed > size)
        status = needed > f->ImageBufferSize ? ePvErrBufferTooSmall : ePvErrDataMissing;
    if (status == ePvErrSuccess && copyData) {
        if (size > f->ImageBufferSize)
            status = ePvErrBufferTooSmall;
        else
            std::memcpy(f->ImageBuffer, data, size);
    }
    f->ImageSize = status == ePvErrSuccess ? (unsigned long)size : 0;
    if (status == ePvErrSuccess && packed)
        status = unpackFrame(*packed, f->ImageBuffer, f->ImageBufferSize, size, f->Width, f->Height,
                                 &f->ImageSize);
    return status;
}

void GigeStream::countStatus(tPvErr status)
{
    if (status == ePvErrSuccess) {
        completed_++;
        completions_.push_back(std::chrono::steady_clock::now());
    } else if (status != ePvErrCancelled) {
        failed_++;
    }
}

void GigeStream::completeFrame(tPvFrame *frame, tPvErr status)
{
    countStatus(status);
    sink_->completeBuffer(frame, status);
}

void GigeStream::requeue(ArvBuffer *buffer, bool spare)
{
    std::lock_guard<std::mutex> lock(backstop_->mutex);
    arv_stream_push_buffer(stream_, buffer);
    inAravis_++;
    sparesInAravis_ += spare ? 1 : 0;
}

void GigeStream::reuse(ArvBuffer *buffer, bool spare)
{
    if (spare) {
        requeue(buffer, true);
        return;
    }
    // A frame of the caller's goes in as one just queued: pushed at the back
    // of aravis's queue as it is, it would sit behind spares no kept frame
    // waits for, and a spare completing first would wait for a frame that
    // aravis holds (for good once a counted acquisition has sent its last).
    Ticket *t = ticketOf(buffer);
    tPvFrame *frame = t->frame;
    t->frame = nullptr;
    g_object_unref(buffer);
    take(frame);
}

bool GigeStream::seenBefore(uint64_t id) const
{
    if (id == 0)
        return true; // no block id: packets aravis could not place in any frame
    return haveFrameId_ && recentSet_.count(id) > 0;
}

void GigeStream::countFrame(ArvBuffer *buffer, bool counted)
{
    // aravis may complete a frame that lost packets after the next one: a
    // gap is counted as dropped when seen, and taken back when the late frame
    // arrives.
    uint64_t id = arv_buffer_get_frame_id(buffer);
    if (recentSet_.insert(id).second) {
        recentIds_.push_back(id);
        if (recentIds_.size() > recentKept) {
            recentSet_.erase(recentIds_.front());
            recentIds_.pop_front();
        }
    }
    if (!haveFrameId_) {
        lastFrameId_ = id;
        haveFrameId_ = true;
        return;
    }
    uint64_t ahead = framesBetween(lastFrameId_, id);
    if (ahead > 0) {
        if (counted)
            dropped_ += ahead - 1; // sent by the camera, not received (yet)
        lastFrameId_ = id;
    } else if (counted && id != lastFrameId_ && dropped_ > 0) {
        dropped_--;
    }
}

void GigeStream::finish(ArvBuffer *buffer)
{
    ArvBufferStatus arvStatus = arv_buffer_get_status(buffer);
    bool aborted = arvStatus == ARV_BUFFER_STATUS_ABORTED || arvStatus == ARV_BUFFER_STATUS_CLEARED;
    bool spare = SpareBuffers::isSpare(buffer);
    if (spare)
        sparesInAravis_--;
    if (!aborted && seenBefore(arv_buffer_get_frame_id(buffer))) {
        // Late packets of a frame aravis had given up on: not a frame of its own.
        fragments_++;
        reuse(buffer, spare);
        return;
    }
    if (!aborted) {
        bool past = pastLimit(arvStatus);
        countFrame(buffer, !past);
        if (past) {
            reuse(buffer, spare);
            return;
        }
    }
    if (spare) {
        if (arvStatus == ARV_BUFFER_STATUS_SIZE_MISMATCH)
            payload_ = 0; // frames grew: spares as large as the caller's buffers from now on
        if (aborted) {
            spares_.giveBack(buffer);
        } else if (!kept_.empty()) {
            tPvFrame *f = kept_.front();
            kept_.pop_front();
            completeFrame(f, fill(f, buffer, true));
            spares_.giveBack(buffer);
        } else {
            spares_.wait(buffer);
        }
        return;
    }
    // A frame of the caller's. Spares still waiting were filled before it
    // only if aravis completed out of order; it is not held back for them.
    Ticket *t = ticketOf(buffer);
    tPvErr status = aborted ? ePvErrCancelled : fill(t->frame, buffer, false);
    countStatus(status);
    t->status = status;
    g_object_unref(buffer); // the ticket hands the frame back
}

void GigeStream::dropWaiting()
{
    while (ArvBuffer *b = spares_.nextWaiting()) {
        dropped_++;
        spares_.giveBack(b);
    }
}

void GigeStream::takeBack()
{
    if (receiving_) {
        // Joins aravis's receive thread; the buffer being filled comes out
        // aborted and the ones waiting are released, each through its ticket.
        arv_stream_stop_thread(stream_, TRUE);
        receiving_ = false;
    }
    while (ArvBuffer *b = arv_stream_try_pop_buffer(stream_)) {
        if (SpareBuffers::isSpare(b))
            spares_.giveBack(b);
        else
            g_object_unref(b);
    }
    {
        // With the thread stopped the receive side queues nothing; its free
        // spares come back too, and are handed out again by the next step.
        std::lock_guard<std::mutex> lock(backstop_->mutex);
        backstop_->queued = 0;
        for (ArvBuffer *b : backstop_->ready)
            spares_.giveBack(b);
        backstop_->ready.clear();
    }
    inAravis_ = 0;
    sparesInAravis_ = 0;
    for (tPvFrame *f : kept_)
        sink_->completeBuffer(f, ePvErrCancelled);
    kept_.clear();
    dropWaiting();
}

void GigeStream::restartReceiving()
{
    // The step runs on the delivery thread, whose scheduling may differ from
    // the opening thread's: aravis's new thread inherits the latter's.
    int policy = SCHED_OTHER;
    sched_param old{};
    pthread_getschedparam(pthread_self(), &policy, &old);
    const bool change = policy != schedPolicy_ || old.sched_priority != schedParam_.sched_priority;
    if (change)
        pthread_setschedparam(pthread_self(), schedPolicy_, &schedParam_); // as far as permitted
    arv_stream_start_thread(stream_);
    if (change)
        pthread_setschedparam(pthread_self(), policy, &old);
    receiving_ = true;
}

void GigeStream::sampleCounters(std::chrono::steady_clock::time_point now)
{
    const std::set<std::string> &known = infoNames_;
    StreamCounters c; // the frame counts are read live, by counters()
    c.aravisFailures = infoOr0(stream_, known, "n_failures");
    c.packetsErroneous = infoOr0(stream_, known, "n_error_packets");
    c.packetsMissed = infoOr0(stream_, known, "n_missing_packets");
    c.packetsReceived = infoOr0(stream_, known, "n_received_packets");
    c.packetsRequested = infoOr0(stream_, known, "n_resend_requests");
    c.packetsResent = infoOr0(stream_, known, "n_resent_packets");
    if (c.packetsReceived != packetsSeen_) {
        packetsSeen_ = c.packetsReceived;
        lastPacket_ = now.time_since_epoch().count();
    }
    while (!completions_.empty() && now - completions_.front() > std::chrono::seconds(1))
        completions_.pop_front();
    if (completions_.size() >= 2) {
        double span = std::chrono::duration<double>(completions_.back() - completions_.front()).count();
        c.frameRate = span > 0 ? float((completions_.size() - 1) / span) : 0.0f;
    }
    std::lock_guard<std::mutex> lock(countersMutex_);
    counters_ = c;
}


StreamCounters GigeStream::endedTotals()
{
    std::lock_guard<std::mutex> lock(totalsMutex());
    return totals();
}

StreamCounters GigeStream::counters()
{
    StreamCounters c;
    {
        std::lock_guard<std::mutex> lock(countersMutex_);
        c = counters_;
    }
    // The frame counts as they are now; aravis's packet counts as sampled.
    c.framesCompleted = completed_;
    c.framesBad = failed_;
    c.framesDropped = dropped_;
    c.fragments = fragments_;
    return c;
}

void GigeStream::step(std::chrono::milliseconds wait)
{
    if (sink_->cancelRequested()) {
        sampleCounters(std::chrono::steady_clock::now()); // counted before the clear can return
        takeBack();
        restartReceiving();
        if (outstanding_->load() > 0) // not seen with aravis 0.8; do not spin on it
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return;
    }
    if (renumber_.exchange(false)) {
        haveFrameId_ = false;
        recentIds_.clear();
        recentSet_.clear();
        dropWaiting(); // frames of an acquisition that has ended
        if (payload_ > 0)
            spares_.fitTo(payload_);
    }
    while (tPvFrame *frame = sink_->acquireBuffer())
        take(frame);
    pushSpare();
    syncBackstop();
    bool popped = false;
    while (ArvBuffer *b = arv_stream_try_pop_buffer(stream_)) {
        inAravis_--;
        finish(b);
        popped = true;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= nextSample_) {
        sampleCounters(now);
        nextSample_ = now + sampleEvery;
    }
    // Frames completed: their callbacks first. Otherwise the step sleeps
    // until aravis completes a buffer (its receive thread kicks), a frame is
    // queued from another thread or a clear waits, or it is time to sample.
    if (!popped)
        sink_->waitForWork(std::min<std::chrono::milliseconds>(
            wait, std::chrono::duration_cast<std::chrono::milliseconds>(nextSample_ - now) +
                      std::chrono::milliseconds(1)));
}

} // namespace pvgige
