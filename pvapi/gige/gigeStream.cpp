#include "gigeStream.h"
#include "gigePackedFormats.h"
#include "gigePixelFormats.h"

#include <cstring>
#include <set>
#include <string>

namespace pvgige {

namespace {

// How long the pump waits for a completed buffer before it looks for newly
// queued frames and for a clear again.
constexpr guint64 popWaitUs = 5000;
constexpr std::chrono::milliseconds sampleEvery(100);

// Travels with one buffer handed to aravis; its release hands the frame
// back, exactly once, whether the buffer completed or was thrown away.
struct Ticket {
    std::shared_ptr<pvapi::FrameSink> sink;
    std::shared_ptr<std::atomic<int>> outstanding;
    tPvFrame *frame;
    tPvErr status = ePvErrCancelled; // unless it completed
};

void ticketDone(gpointer data)
{
    auto *t = static_cast<Ticket *>(data);
    // Only queues the frame for the delivery thread; no callback runs here.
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

uint64_t infoOr0(ArvStream *stream, const std::set<std::string> &names, const char *name)
{
    return names.count(name) ? arv_stream_get_info_uint64_by_name(stream, name) : 0;
}

} // namespace

StreamCounters &StreamCounters::operator+=(const StreamCounters &o)
{
    framesCompleted += o.framesCompleted;
    framesDropped += o.framesDropped;
    packetsErroneous += o.packetsErroneous;
    packetsMissed += o.packetsMissed;
    packetsReceived += o.packetsReceived;
    packetsRequested += o.packetsRequested;
    packetsResent += o.packetsResent;
    frameRate = o.frameRate;
    return *this;
}

tPvErr GigeStream::open(ArvDevice *device, std::shared_ptr<pvapi::FrameSink> sink, uint64_t tickFrequency,
                        bool resend, std::function<void()> stopCamera, std::unique_ptr<GigeStream> *out)
{
    GError *error = nullptr;
    ArvStream *stream = arv_device_create_stream(device, nullptr, nullptr, &error);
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
    out->reset(new GigeStream(stream, std::move(sink), tickFrequency, std::move(stopCamera)));
    return ePvErrSuccess;
}

GigeStream::GigeStream(ArvStream *stream, std::shared_ptr<pvapi::FrameSink> sink, uint64_t tickFrequency,
                       std::function<void()> stopCamera)
    : stream_(stream), sink_(std::move(sink)), tickFrequency_(tickFrequency ? tickFrequency : 1000000000u),
      outstanding_(std::make_shared<std::atomic<int>>(0)), stopCamera_(std::move(stopCamera))
{
    for (guint i = 0; i < arv_stream_get_n_infos(stream_); i++)
        if (const char *n = arv_stream_get_info_name(stream_, i))
            infoNames_.insert(n);
    thread_ = std::thread([this] { pump(); });
}

GigeStream::~GigeStream()
{
    if (thread_.joinable())
        stop();
    if (stream_)
        g_object_unref(stream_);
}

ArvStream *GigeStream::stop()
{
    quit_ = true;
    if (thread_.joinable())
        thread_.join();
    ArvStream *s = stream_;
    stream_ = nullptr;
    return s;
}

void GigeStream::push(tPvFrame *frame)
{
    auto *t = new Ticket{sink_, outstanding_, frame};
    outstanding_->fetch_add(1);
    ArvBuffer *buffer = arv_buffer_new_full(frame->ImageBufferSize, frame->ImageBuffer, t, ticketDone);
    arv_stream_push_buffer(stream_, buffer);
}

void GigeStream::finish(ArvBuffer *buffer)
{
    auto *t = static_cast<Ticket *>(const_cast<void *>(arv_buffer_get_user_data(buffer)));
    ArvBufferStatus arvStatus = arv_buffer_get_status(buffer);
    if (arvStatus != ARV_BUFFER_STATUS_ABORTED && arvStatus != ARV_BUFFER_STATUS_CLEARED) {
        long left = remaining_.load();
        while (left > 0 && !remaining_.compare_exchange_weak(left, left - 1)) {
        }
        if (left == 0) {
            // Past the count: the frame never left the camera. The buffer goes back to aravis.
            arv_stream_push_buffer(stream_, buffer);
            return;
        }
        if (left == 1 && stopCamera_)
            stopCamera_();
    }
    tPvFrame *f = t->frame;
    tPvErr status = frameStatus(arvStatus);
    ArvBufferPayloadType payload = arv_buffer_get_payload_type(buffer);
    bool image = payload == ARV_BUFFER_PAYLOAD_TYPE_IMAGE || payload == ARV_BUFFER_PAYLOAD_TYPE_EXTENDED_CHUNK_DATA;
    f->Width = image ? tPvUint32(arv_buffer_get_image_width(buffer)) : 0;
    f->Height = image ? tPvUint32(arv_buffer_get_image_height(buffer)) : 0;
    f->RegionX = image ? tPvUint32(arv_buffer_get_image_x(buffer)) : 0;
    f->RegionY = image ? tPvUint32(arv_buffer_get_image_y(buffer)) : 0;
    uint32_t pixelFormat = image ? uint32_t(arv_buffer_get_image_pixel_format(buffer)) : 0;
    const PixelFormatInfo *format = formatByValue(pixelFormat);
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
    if (status == ePvErrSuccess && image)
        arv_buffer_get_image_data(buffer, &size);
    f->ImageSize = status == ePvErrSuccess ? (unsigned long)size : 0;
    if (status == ePvErrSuccess)
        if (const PackedFormatInfo *packed = packedFormatByValue(pixelFormat))
            status = unpackFrame(*packed, f->ImageBuffer, f->ImageBufferSize, size, f->Width, f->Height,
                                 &f->ImageSize);
    t->status = status;
    auto now = std::chrono::steady_clock::now();
    if (status == ePvErrSuccess) {
        completed_++;
        completions_.push_back(now);
    } else if (status != ePvErrCancelled) {
        failed_++;
    }
    g_object_unref(buffer); // the ticket hands the frame back
}

void GigeStream::takeBack()
{
    if (receiving_) {
        // Joins aravis's receive thread; the buffer being filled comes out
        // aborted and the ones waiting are released, each through its ticket.
        arv_stream_stop_thread(stream_, TRUE);
        receiving_ = false;
    }
    while (ArvBuffer *b = arv_stream_try_pop_buffer(stream_))
        g_object_unref(b);
}

void GigeStream::sampleCounters(std::chrono::steady_clock::time_point now)
{
    const std::set<std::string> &known = infoNames_;
    StreamCounters c;
    c.framesCompleted = completed_;
    c.framesDropped = infoOr0(stream_, known, "n_underruns") + infoOr0(stream_, known, "n_missing_frames");
    c.packetsErroneous = infoOr0(stream_, known, "n_error_packets");
    c.packetsMissed = infoOr0(stream_, known, "n_missing_packets");
    c.packetsReceived = infoOr0(stream_, known, "n_received_packets");
    c.packetsRequested = infoOr0(stream_, known, "n_resend_requests");
    c.packetsResent = infoOr0(stream_, known, "n_resent_packets");
    while (!completions_.empty() && now - completions_.front() > std::chrono::seconds(1))
        completions_.pop_front();
    if (completions_.size() >= 2) {
        double span = std::chrono::duration<double>(completions_.back() - completions_.front()).count();
        c.frameRate = span > 0 ? float((completions_.size() - 1) / span) : 0.0f;
    }
    std::lock_guard<std::mutex> lock(countersMutex_);
    counters_ = c;
}

StreamCounters GigeStream::counters()
{
    std::lock_guard<std::mutex> lock(countersMutex_);
    return counters_;
}

void GigeStream::pump()
{
    while (!quit_) {
        if (outstanding_->load() > 0 && sink_->cancelRequested()) {
            takeBack();
            arv_stream_start_thread(stream_);
            receiving_ = true;
            if (outstanding_->load() > 0) // not seen with aravis 0.8; do not spin on it
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        while (tPvFrame *frame = sink_->acquireBuffer())
            push(frame);
        if (ArvBuffer *b = arv_stream_timeout_pop_buffer(stream_, popWaitUs))
            finish(b);
        auto now = std::chrono::steady_clock::now();
        if (now >= nextSample_) {
            sampleCounters(now);
            nextSample_ = now + sampleEvery;
        }
    }
    takeBack();
    sampleCounters(std::chrono::steady_clock::now());
    // aravis stops the thread again when the stream is finalized.
    arv_stream_start_thread(stream_);
    receiving_ = true;
}

} // namespace pvgige
