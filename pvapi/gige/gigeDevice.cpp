/*
 * Carries out the calls on one opened camera: feature access, packet size, and starting and
 * tearing down the image stream. A call takes mutex_, checks the link and where needed the access
 * mode, and answers from the host if it can. Otherwise ask() confirms that the camera is there,
 * sends the request and lets noteLink() judge the result. lastContact_ links these steps: while it
 * is fresh, no probe is sent. A loss is marked in the shared LinkWatch, and later calls then
 * return ePvErrUnplugged. Teardown has a fixed order: stream, control access, device reference.
 */
#include "gigeDevice.h"
#include "gvcpProbe.h"

#include <algorithm>
#include <cstring>

namespace pvgige {

namespace {

// Pairs an attribute name with a pointer to the counter member it reads, so that one loop can
// serve the whole table.
struct StatName {
    const char *name;
    uint64_t StreamCounters::*field;
};

// Integer statistics only; StatFrameRate is a float and is answered in getFloat32().
const StatName statNames[] = {
    {"StatFramesCompleted", &StreamCounters::framesCompleted},
    {"StatFramesDropped", &StreamCounters::framesDropped},
    {"StatPacketsErroneous", &StreamCounters::packetsErroneous},
    {"StatPacketsMissed", &StreamCounters::packetsMissed},
    {"StatPacketsReceived", &StreamCounters::packetsReceived},
    {"StatPacketsRequested", &StreamCounters::packetsRequested},
    {"StatPacketsResent", &StreamCounters::packetsResent},
};

// Applied after the caller's maximum in adjustPacketSize(), so it wins over a smaller one.
constexpr unsigned long minPacketSize = 576;

// A camera heard from this recently is taken as there; one that is not is
// asked this many times, each with this wait, before the call goes on:
// at most 0.5 s for a frozen camera, a millisecond for a live one. Ten
// tries, so that a lossy link or a busy camera is not taken for a lost one.
constexpr std::chrono::milliseconds contactFresh(200);
constexpr int aliveTries = 10;
constexpr std::chrono::milliseconds aliveWait(50);

} // namespace

// features_ reads the address through watch_, so watch_ must stay declared before it. Opening
// counts as contact: requests in the first 200 ms send no probe.
GigeDevice::GigeDevice(ArvDevice *device, gulong handler, std::shared_ptr<LinkWatch> watch, tPvAccessFlags access,
                       LinkLossListener *listener)
    : device_(device), handler_(handler), watch_(std::move(watch)), access_(access), listener_(listener),
      features_(device, watch_->ipAddress()), lastContact_(std::chrono::steady_clock::now()),
      featureSource_(std::make_unique<GigeFeatureSource>(*this, device, access == ePvAccessMaster))
{
}

GigeDevice::~GigeDevice() { close(); }

// Looks only at state held here and sends nothing, so a camera that froze unnoticed still passes;
// confirmAlive() finds that out.
tPvErr GigeDevice::reachable() const
{
    return closed_ || watch_->lost() ? ePvErrUnplugged : ePvErrSuccess;
}

tPvErr GigeDevice::writable() const
{
    // The link is tested before the access mode, so a lost camera gives ePvErrUnplugged even when
    // it was not opened as master.
    if (tPvErr e = reachable())
        return e;
    return access_ == ePvAccessMaster ? ePvErrSuccess : ePvErrAccessDenied;
}

void GigeDevice::lose()
{
    // Several calls can notice the same loss; the stream and the listener are told only when
    // markLost() returns true.
    if (watch_->markLost()) {
        watch_->streamLost();
        listener_->linkLost(watch_);
    }
}

tPvErr GigeDevice::confirmAlive()
{
    auto now = std::chrono::steady_clock::now();
    // Stream packets prove the camera is there as well as an answer does. The later time is kept,
    // since the last packet may be older than the last answer.
    if (stream_)
        lastContact_ = std::max(lastContact_, stream_->lastPacket());
    // Contact 150 ms ago passes without any traffic; contact 250 ms ago costs a probe.
    if (now - lastContact_ < contactFresh)
        return ePvErrSuccess;
    if (cameraAnswers(watch_->ipAddress(), aliveTries, aliveWait)) {
        // The clock is read again because the probe itself may have taken most of its half second.
        lastContact_ = std::chrono::steady_clock::now();
        return ePvErrSuccess;
    }
    lose();
    return ePvErrUnplugged;
}

// The result is passed through unchanged; only the link state and the contact time are updated.
// ePvErrOutOfRange counts as contact like success, while other errors leave the time alone, so a
// later call probes once it has gone stale.
tPvErr GigeDevice::noteLink(tPvErr result)
{
    if (features_.linkStatus() == ePvErrUnplugged)
        lose();
    else if (result == ePvErrSuccess || result == ePvErrOutOfRange)
        lastContact_ = std::chrono::steady_clock::now();
    return result;
}

StreamCounters GigeDevice::counters()
{
    // Totals go on across streams: 100 frames from ended streams and 20 from the current one read
    // as 120. The frame rate is not a total, so it is zero without a stream.
    StreamCounters c = before_;
    if (stream_)
        c += stream_->counters();
    else
        c.frameRate = 0.0f;
    return c;
}

bool GigeDevice::hostSideUint(const std::string &name, tPvUint32 **slot, tPvUint32 *min, tPvUint32 *max)
{
    // A feature the camera has itself takes precedence over the host's value of the same name.
    if (features_.kindOf(name.c_str()) != FeatureTranslator::Kind::Missing)
        return false;
    if (name == "GvspLookbackWindow") {
        *slot = &lookbackWindow_;
        *min = 1;
        *max = 1000;
        return true;
    }
    // The stream code is given retries_ > 0 and not the number, so 1 and 100 have the same effect
    // there, and only 0 differs.
    if (name == "GvspRetries") {
        *slot = &retries_;
        *min = 0;
        *max = 100;
        return true;
    }
    return false;
}

tPvErr GigeDevice::getUint32(const char *name, tPvUint32 *value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (tPvErr e = reachable())
        return e;
    std::string n = name;
    // Names are tried in order: statistics, host-side values, receiver settings, then the camera.
    // The first two need no request to it.
    if (features_.kindOf(name) == FeatureTranslator::Kind::Missing)
        for (const StatName &s : statNames)
            if (n == s.name) {
                // Only the low 32 bits fit the attribute: a count of 4294967301 reads as 5.
                uint64_t v = counters().*s.field;
                *value = tPvUint32(v & 0xffffffffu);
                return ePvErrSuccess;
            }
    tPvUint32 *slot = nullptr, min = 0, max = 0;
    if (hostSideUint(n, &slot, &min, &max)) {
        *value = *slot;
        return ePvErrSuccess;
    }
    tPvErr tuned = ePvErrSuccess;
    // True means the name was handled, whatever the status. That status goes through noteLink()
    // because the packet delay is read from the device.
    if (tuningGetUint(n, value, &tuned))
        return noteLink(tuned);
    return ask([&] { return features_.getUint32(n, value); });
}

tPvErr GigeDevice::setUint32(const char *name, tPvUint32 value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (tPvErr e = writable())
        return e;
    std::string n = name;
    tPvUint32 *slot = nullptr, min = 0, max = 0;
    if (hostSideUint(n, &slot, &min, &max)) {
        // Both limits are allowed: GvspRetries takes 100 and refuses 101, leaving the old value in
        // place.
        if (value < min || value > max)
            return ePvErrOutOfRange;
        *slot = value;
        return ePvErrSuccess;
    }
    tPvErr tuned = ePvErrSuccess;
    if (tuningSetUint(n, value, &tuned))
        return noteLink(tuned);
    // Statistics are read-only. Refusing them here gives a clear status without asking the camera
    // for a name it is known to lack.
    if (features_.kindOf(name) == FeatureTranslator::Kind::Missing)
        for (const StatName &s : statNames)
            if (n == s.name)
                return ePvErrAccessDenied;
    return ask([&] { return features_.setUint32(n, value); });
}

tPvErr GigeDevice::getFloat32(const char *name, tPvFloat32 *value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (tPvErr e = reachable())
        return e;
    if (std::strcmp(name, "StatFrameRate") == 0 && features_.kindOf(name) == FeatureTranslator::Kind::Missing) {
        *value = counters().frameRate;
        return ePvErrSuccess;
    }
    return ask([&] { return features_.getFloat32(name, value); });
}

tPvErr GigeDevice::setFloat32(const char *name, tPvFloat32 value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (tPvErr e = writable())
        return e;
    return ask([&] { return features_.setFloat32(name, value); });
}

tPvErr GigeDevice::getEnum(const char *name, std::string *symbol)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (tPvErr e = reachable())
        return e;
    if (std::strcmp(name, "StatDriverType") == 0 && features_.kindOf(name) == FeatureTranslator::Kind::Missing) {
        *symbol = "Standard"; // aravis receives on an ordinary socket; there is no filter driver
        return ePvErrSuccess;
    }
    return ask([&] { return features_.getEnum(name, symbol); });
}

tPvErr GigeDevice::setEnum(const char *name, const char *symbol)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (tPvErr e = writable())
        return e;
    return ask([&] { return features_.setEnum(name, symbol); });
}

tPvErr GigeDevice::getString(const char *name, std::string *text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (tPvErr e = reachable())
        return e;
    tPvErr tuned = ePvErrSuccess;
    if (tuningGetString(name, text, &tuned))
        return noteLink(tuned);
    return ask([&] { return features_.getString(name, text); });
}

tPvErr GigeDevice::runCommand(const char *name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (tPvErr e = writable())
        return e;
    std::string n = name;
    bool start = n == "AcquisitionStart", stop = n == "AcquisitionStop" || n == "AcquisitionAbort";
    // The limit and the numbering are set before the command is sent, because frames can arrive as
    // soon as the camera has it.
    if (start && stream_) {
        stream_->limitFrames(frameLimit());
        tPvUint32 payload = 0;
        if (features_.getUint32("TotalBytesPerFrame", &payload) != ePvErrSuccess)
            payload = 0;
        stream_->restartNumbering(payload);
    }
    tPvErr e = ask([&] { return features_.runCommand(n); });
    // A start that failed must not leave its limit behind, so it is lifted just as after a stop;
    // -1 means no limit.
    if (stream_ && (stop || (start && e != ePvErrSuccess)))
        stream_->limitFrames(-1);
    return e;
}

// SingleFrame gives 1, MultiFrame with a count of 5 gives 5, and a count of 0 is raised to 1.
// Other modes, or a mode or count that cannot be read, give -1.
long GigeDevice::frameLimit()
{
    std::string mode;
    if (features_.getEnum("AcquisitionMode", &mode) != ePvErrSuccess)
        return -1;
    if (mode == "SingleFrame")
        return 1;
    tPvUint32 count = 0;
    if (mode == "MultiFrame" && features_.getUint32("AcquisitionFrameCount", &count) == ePvErrSuccess)
        return count > 0 ? long(count) : 1;
    return -1;
}

tPvErr GigeDevice::adjustPacketSize(unsigned long maximum)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (tPvErr e = writable())
        return e;
    // Packet size is a GigE Vision setting; for another kind of device there is nothing to adjust,
    // which counts as success.
    if (!ARV_IS_GV_DEVICE(device_))
        return ePvErrSuccess;
    if (tPvErr e = confirmAlive())
        return e;
    ArvGvDevice *gv = ARV_GV_DEVICE(device_);
    GError *error = nullptr;
    // The largest size the path carries, found by the camera's test packets.
    guint found = arv_gv_device_auto_packet_size(gv, &error);
    if (error) {
        g_clear_error(&error);
        // No answer to test packets: keep what the camera has now.
        found = arv_gv_device_get_packet_size(gv, &error);
        if (error) {
            bool lost = error->domain == ARV_DEVICE_ERROR && error->code == ARV_DEVICE_ERROR_TIMEOUT;
            g_clear_error(&error);
            return lost ? ePvErrUnplugged : ePvErrInternalFault;
        }
    }
    // With 8000 found and a maximum of 1500 the size is 1500; with 1400 found and a maximum of
    // 9000 it is 1400; a maximum of 500 gives 576.
    unsigned long size = std::max(minPacketSize, std::min<unsigned long>(found, maximum));
    arv_gv_device_set_packet_size(gv, gint(size), &error);
    // Found once here; the stream does not test it again.
    arv_gv_device_set_packet_size_adjustment(gv, ARV_GV_PACKET_SIZE_ADJUSTMENT_NEVER);
    // The error is from setting the size; the adjustment call in between does not take it.
    if (error) {
        bool lost = linkGone(error);
        g_error_free(error);
        return lost ? ePvErrUnplugged : ePvErrOutOfRange;
    }
    return ePvErrSuccess;
}

tPvErr GigeDevice::attachStream(std::shared_ptr<pvapi::FrameSink> sink)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (tPvErr e = writable())
        return e;
    if (stream_)
        return ePvErrBadSequence;
    // The frequency is handed to the stream when it opens, so without it no stream is created.
    tPvUint32 frequency = 0;
    if (tPvErr e = ask([&] { return features_.getUint32("TimeStampFrequency", &frequency); }))
        return e;
    // Runs on the pump, which holds none of our locks.
    auto stopCamera = [this] {
        // Takes mutex_ itself, so nobody may hold mutex_ while waiting for the pump;
        // detachStream() is built around this.
        std::lock_guard<std::mutex> lock(mutex_);
        if (reachable() == ePvErrSuccess)
            ask([&] { return features_.runCommand("AcquisitionAbort"); });
    };
    // prepare() works on the device and comes before the stream exists; apply() below needs the
    // opened stream.
    tuning_.prepare(device_);
    tPvUint32 priority = 0;
    tuning_.get("StreamThreadPriority", &priority);
    tPvErr e = ePvErrSuccess;
    {
        // aravis's receive thread and the pump are created in here, and inherit it.
        InheritedPriority inherited(priority);
        e = GigeStream::open(device_, sink, frequency, retries_ > 0, stopCamera, &stream_);
        scheduling_ = inherited.outcome();
    }
    if (e == ePvErrSuccess) {
        tuning_.apply(stream_->arvStream(), retries_ > 0);
        watch_->setSink(std::move(sink));
    }
    return e;
}

void GigeDevice::detachStream()
{
    // Moved out under the lock, so other calls see no stream from then on, and stopped without it,
    // because the pump may need mutex_ to finish.
    std::unique_ptr<GigeStream> stream;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stream = std::move(stream_);
    }
    watch_->setSink(nullptr);
    if (!stream)
        return;
    // Joins the pump: every frame aravis held is back when this returns.
    ArvStream *arv = stream->stop();
    bool dead;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The ended stream's counts are folded into before_ so that counters() does not fall back;
        // its rate no longer applies.
        before_ += stream->counters();
        before_.frameRate = 0.0f;
        // A camera that was sending until just now is taken as there and needs no probe below.
        lastContact_ = std::max(lastContact_, stream->lastPacket());
        // Finalizing the stream writes to the camera: a frozen one would hold it for seconds.
        dead = !alive() || closed_ || confirmAlive() != ePvErrSuccess;
    }
    // Our wrapper goes first, while the ArvStream it worked on still has its reference.
    stream.reset();
    // A stream of a dead camera takes seconds to finalize: not on this thread.
    if (!dead)
        g_object_unref(arv);
    else
        Releaser::instance().release(arv, nullptr);
}

// May be called repeatedly: the destructor calls it too, and later calls return at closed_.
void GigeDevice::close()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_)
            return;
    }
    // A camera that died unnoticed would hold each teardown step for aravis's
    // timeouts: asked first, briefly, and if it is gone its resources go to
    // the release thread.
    {
        // The lock is released again before detachStream(), which takes the same non-recursive
        // mutex. The loss is only marked here, without telling the listener, since the device is
        // being closed anyway.
        std::lock_guard<std::mutex> lock(mutex_);
        if (alive() && confirmAlive() != ePvErrSuccess)
            watch_->markLost();
    }
    detachStream();
    std::lock_guard<std::mutex> lock(mutex_);
    // Set after detachStream(), which treats a closed device as dead and would send a live
    // camera's stream to the release thread.
    closed_ = true;
    g_signal_handler_disconnect(device_, handler_);
    bool dead = watch_->lost();
    if (!dead && access_ == ePvAccessMaster && ARV_IS_GV_DEVICE(device_)) {
        // Given up first, so that the heartbeat cannot report a loss any more.
        GError *error = nullptr;
        arv_gv_device_leave_control(ARV_GV_DEVICE(device_), &error);
        if (error)
            g_error_free(error);
    }
    if (dead || watch_->handlerEverRan())
        Releaser::instance().release(device_, watch_);
    else
        g_object_unref(device_);
    device_ = nullptr;
}

} // namespace pvgige
