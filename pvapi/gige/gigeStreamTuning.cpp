/*
 * Keeps the host-side stream settings as integers in a map seeded from the attribute table and
 * hands them to aravis at two points: prepare() sets the packet-socket option on the device before
 * a stream exists, and apply() sets the rest on the stream itself. set() checks the range, stores
 * the value and then reapplies to a live stream. The free functions report what is in force:
 * diagnose() sets the stored settings against a kernel limit read from a file, while others query
 * the stream or the camera. The path of that file is global state guarded by a mutex.
 */
#include "gigeStreamTuning.h"
#include "gigeFeatures.h"
#include "streamTuningAttributes.h"

#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>
#include <linux/if_ether.h>
#include <arpa/inet.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <mutex>

namespace pvgige {

namespace {

// Stream channel 0's packet delay in the bootstrap registers.
constexpr guint64 scpd0Register = 0x0d08;

std::mutex rmemMutex; // guards rmemPath
std::string rmemPath = "/proc/sys/net/core/rmem_max";

// The result points into the table itself, which is why the loop takes references: the address of
// a loop copy would dangle.
const pvapi::StreamTuningAttribute *findSetting(const std::string &name)
{
    for (const auto &a : pvapi::streamTuningAttributes)
        if (name == a.name)
            return &a;
    return nullptr;
}

// Returns 0 for "unknown": a file that is missing or does not start with a number ends there, and
// diagnose() then gives no advice.
uint64_t readRmemMax()
{
    std::string path;
    {
        // The path is copied under the lock so that the file is read without holding it.
        std::lock_guard<std::mutex> lock(rmemMutex);
        path = rmemPath;
    }
    std::ifstream in(path);
    unsigned long long v = 0;
    if (!(in >> v))
        return 0;
    return v;
}

// Lets extraCounter() ask aravis by name only for counters that this stream lists.
bool hasInfo(ArvStream *stream, const char *name)
{
    for (guint i = 0; i < arv_stream_get_n_infos(stream); i++)
        if (const char *n = arv_stream_get_info_name(stream, i))
            if (std::string(n) == name)
                return true;
    return false;
}

struct ExtraCounter {
    const char *pvName;
    const char *arvName;
};
const ExtraCounter extraCounters[] = {
    {"StatFramesTimedOut", "n_timeouts"},
    {"StatFramesAborted", "n_aborted"},
    {"StatFramesSizeMismatch", "n_size_mismatch_errors"},
    {"StatPacketsIgnored", "n_ignored_packets"},
    {"StatPacketsDuplicated", "n_duplicated_packets"},
    {"StatResendRatioReached", "n_resend_ratio_reached"},
};

} // namespace

StreamTuning::StreamTuning()
{
    // Seeding from the table gives each setting an entry, so a lookup finds whatever isSetting()
    // accepts.
    for (const auto &a : pvapi::streamTuningAttributes)
        values_[a.name] = a.initial;
}

bool StreamTuning::isSetting(const std::string &name) { return findSetting(name) != nullptr; }

// An unknown name reads as 0 here, with no error, unlike in get().
uint32_t StreamTuning::value(const char *name) const
{
    auto it = values_.find(name);
    return it == values_.end() ? 0 : it->second;
}

// On an unknown name *value is left untouched, so a default the caller put there survives, as in
// diagnose().
tPvErr StreamTuning::get(const std::string &name, tPvUint32 *value) const
{
    auto it = values_.find(name);
    if (it == values_.end())
        return ePvErrNotFound;
    *value = it->second;
    return ePvErrSuccess;
}

tPvErr StreamTuning::set(const std::string &name, tPvUint32 value, ArvStream *live, bool retriesAllowed)
{
    const pvapi::StreamTuningAttribute *a = findSetting(name);
    if (!a)
        return ePvErrNotFound;
    // Both ends of the range are accepted. A refused value changes neither the stored setting nor
    // the live stream.
    if (value < a->min || value > a->max)
        return ePvErrOutOfRange;
    values_[name] = value;
    // This resends the whole group, not just the changed setting. StreamPacketSocket is not part
    // of it, so a change to that one waits for the next prepare().
    if (live)
        apply(live, retriesAllowed);
    return ePvErrSuccess;
}

void StreamTuning::prepare(ArvDevice *device) const
{
    if (!ARV_IS_GV_DEVICE(device))
        return;
    // The aravis option is a negative one: a nonzero setting means no option at all, and 0
    // disables the packet socket.
    arv_gv_device_set_stream_options(ARV_GV_DEVICE(device), value("StreamPacketSocket")
                                                                 ? ARV_GV_STREAM_OPTION_NONE
                                                                 : ARV_GV_STREAM_OPTION_PACKET_SOCKET_DISABLED);
}

void StreamTuning::apply(ArvStream *stream, bool retriesAllowed) const
{
    if (!stream || !ARV_IS_GV_STREAM(stream))
        return;
    const uint32_t buffer = value("StreamSocketBuffer");
    // Both must agree: with retriesAllowed false, resends stay off whatever the stored setting
    // says.
    const bool resend = retriesAllowed && value("StreamPacketResend") != 0;
    // The argument list is variadic, so each value must have exactly the type of its property; the
    // casts are needed, as is the closing nullptr. A buffer of 0 selects automatic sizing. The
    // ratio is stored in percent: 25 becomes 0.25.
    g_object_set(stream, "socket-buffer", buffer ? ARV_GV_STREAM_SOCKET_BUFFER_FIXED : ARV_GV_STREAM_SOCKET_BUFFER_AUTO,
                 "socket-buffer-size", gint(buffer), "packet-timeout", guint(value("StreamPacketTimeout")),
                 "initial-packet-timeout", guint(value("StreamInitialPacketTimeout")), "frame-retention",
                 guint(value("StreamFrameRetention")), "packet-request-ratio",
                 double(value("StreamPacketRequestRatio")) / 100.0, "packet-resend",
                 resend ? ARV_GV_STREAM_PACKET_RESEND_ALWAYS : ARV_GV_STREAM_PACKET_RESEND_NEVER, nullptr);
}

// Construct and destroy this on the same thread, since both ends act on pthread_self().
InheritedPriority::InheritedPriority(uint32_t epicsPriority)
{
    if (epicsPriority == 0) {
        outcome_ = "normal scheduling (no priority asked)";
        return;
    }
    // The old policy and priority must be saved before the change, as the destructor restores
    // them.
    sched_param old{};
    pthread_getschedparam(pthread_self(), &oldPolicy_, &old);
    oldPriority_ = old.sched_priority;
    const int low = sched_get_priority_min(SCHED_FIFO), high = sched_get_priority_max(SCHED_FIFO);
    const uint32_t asked = epicsPriority > 99 ? 99 : epicsPriority;
    sched_param fifo{};
    // Maps 0..99 linearly onto the system's FIFO range, rounding down. With a range of 1 to 99,
    // asking 50 gives 1 + 98 * 50 / 99 = 50, and 99 gives 99. Larger requests were cut to 99
    // above, so the result cannot pass the maximum.
    fifo.sched_priority = low + int((high - low) * asked / 99);
    // The call returns its error code and does not set errno. A refusal is not fatal: the thread
    // keeps its scheduling and outcome_ carries the reason.
    const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo);
    char text[240];
    if (error == 0) {
        raised_ = true;
        std::snprintf(text, sizeof text, "SCHED_FIFO %d (priority %u)", fifo.sched_priority, unsigned(asked));
    } else {
        std::snprintf(text, sizeof text,
                      "normal scheduling: priority %u asked, not permitted (%s); the IOC needs CAP_SYS_NICE or "
                      "an rtprio limit (ulimit -r)",
                      unsigned(asked), std::strerror(error));
    }
    outcome_ = text;
}

InheritedPriority::~InheritedPriority()
{
    // Without a successful raise there is nothing to undo.
    if (!raised_)
        return;
    sched_param old{};
    old.sched_priority = oldPriority_;
    pthread_setschedparam(pthread_self(), oldPolicy_, &old);
}

// The feature decides the route: if the camera has GevSCPD but reading it fails, the register is
// not tried as a second choice. *ticks is written only on success.
tPvErr getPacketDelay(ArvDevice *device, tPvUint32 *ticks)
{
    GError *error = nullptr;
    if (arv_device_get_feature(device, "GevSCPD")) {
        gint64 v = arv_device_get_integer_feature_value(device, "GevSCPD", &error);
        // The 64-bit feature value is clamped to 0..0x7fffffff, so a negative one reads as 0.
        if (!error) {
            *ticks = v < 0 ? 0 : v > 0x7fffffff ? 0x7fffffff : tPvUint32(v);
            return ePvErrSuccess;
        }
    } else {
        guint32 v = 0;
        if (arv_device_read_register(device, scpd0Register, &v, &error)) {
            *ticks = v;
            return ePvErrSuccess;
        }
    }
    // The error must be examined before it is cleared; it separates a lost camera from one that
    // merely refused.
    const bool lost = linkGone(error);
    g_clear_error(&error);
    return lost ? ePvErrUnplugged : ePvErrInternalFault;
}

tPvErr setPacketDelay(ArvDevice *device, tPvUint32 ticks)
{
    if (ticks > pvapi::packetDelayAttribute.max)
        return ePvErrOutOfRange;
    GError *error = nullptr;
    if (arv_device_get_feature(device, "GevSCPD"))
        arv_device_set_integer_feature_value(device, "GevSCPD", gint64(ticks), &error);
    else
        arv_device_write_register(device, scpd0Register, ticks, &error);
    if (error) {
        // With the link still up, a failed write is reported as a value the camera does not take.
        tPvErr e = linkGone(error) ? ePvErrUnplugged : ePvErrOutOfRange;
        g_error_free(error);
        return e;
    }
    // Read back: a camera may round or refuse quietly.
    tPvUint32 held = 0;
    if (tPvErr e = getPacketDelay(device, &held))
        return e;
    // Success means the camera holds exactly the requested ticks. If 1000 was written and 996
    // reads back, the caller gets ePvErrOutOfRange although the camera now uses 996.
    return held == ticks ? ePvErrSuccess : ePvErrOutOfRange;
}

void setRmemMaxSource(const std::string &path)
{
    std::lock_guard<std::mutex> lock(rmemMutex);
    rmemPath = path;
}

bool packetSocketAllowed()
{
    // Opening one is the test itself, since the kernel checks the permission at that moment. The
    // socket is closed at once and receives nothing for us.
    const int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

StreamDiagnosis diagnose(const StreamTuning &tuning, uint64_t payloadBytes, double framesPerSecond)
{
    StreamDiagnosis d;
    tPvUint32 packetSocket = 1, fixed = 0;
    tuning.get("StreamPacketSocket", &packetSocket);
    tuning.get("StreamSocketBuffer", &fixed);
    // Wanting a packet socket is not enough; the process must also be permitted to open one,
    // otherwise the UDP figures below apply.
    d.packetSocket = packetSocket && packetSocketAllowed();
    d.rmemMax = readRmemMax();
    // A frame, or 50 ms of the stream when frames are small and fast: what
    // must wait in the socket while the receive thread is not running.
    const double burst = std::isfinite(framesPerSecond) && framesPerSecond > 0 ? framesPerSecond * 0.05 : 1.0;
    // At 100 frames/s the burst is 5 frames, so 5 payloads are needed; at 10 frames/s it is 0.5,
    // raised to one whole frame. A rate that is zero, negative or not finite also counts as one
    // frame.
    d.needed = uint64_t(double(payloadBytes) * std::max(1.0, burst));
    if (d.packetSocket)
        return d; // a ring mapped from the kernel: no socket buffer to size
    d.requestedBuffer = fixed ? fixed : payloadBytes;
    // The smaller of request and limit. When the limit is unknown (0), the request is taken as
    // granted.
    d.bufferInForce = d.rmemMax && d.requestedBuffer > d.rmemMax ? d.rmemMax : d.requestedBuffer;
    // The limit is compared with the need, not with the request, so advice can appear even when
    // the requested buffer was granted in full.
    if (d.rmemMax && d.rmemMax < d.needed) {
        char text[400];
        std::snprintf(text, sizeof text,
                      "net.core.rmem_max is %llu bytes, below the %llu bytes this stream needs (frames of %llu "
                      "bytes at %.3g frames/s): packets will be lost. As root: sysctl -w net.core.rmem_max=%llu "
                      "(and a line in /etc/sysctl.d/ to keep it), or give the IOC CAP_NET_RAW so that aravis "
                      "receives through a packet socket",
                      (unsigned long long)d.rmemMax, (unsigned long long)d.needed,
                      (unsigned long long)payloadBytes, framesPerSecond, (unsigned long long)d.needed);
        d.advice = text;
    }
    return d;
}

std::string streamStatistics(ArvStream *stream)
{
    std::string out;
    if (!stream)
        return out;
    for (guint i = 0; i < arv_stream_get_n_infos(stream); i++) {
        const char *n = arv_stream_get_info_name(stream, i);
        // Infos of other types are left out, because the value is fetched as a 64-bit unsigned
        // integer.
        if (!n || arv_stream_get_info_type(stream, i) != G_TYPE_UINT64)
            continue;
        out += std::string(n) + " " + std::to_string(arv_stream_get_info_uint64(stream, i)) + "\n";
    }
    return out;
}

std::string streamSettings(ArvStream *stream)
{
    if (!stream || !ARV_IS_GV_STREAM(stream))
        return "";
    ArvGvStreamSocketBuffer socketBuffer = ARV_GV_STREAM_SOCKET_BUFFER_AUTO;
    ArvGvStreamPacketResend resend = ARV_GV_STREAM_PACKET_RESEND_ALWAYS;
    gint size = 0;
    guint timeout = 0, initial = 0, retention = 0;
    double ratio = 0;
    // The variables must match the property types, since aravis writes through these pointers.
    // Their initial values are what gets printed if a property is not delivered.
    g_object_get(stream, "socket-buffer", &socketBuffer, "socket-buffer-size", &size, "packet-timeout", &timeout,
                 "initial-packet-timeout", &initial, "frame-retention", &retention, "packet-request-ratio", &ratio,
                 "packet-resend", &resend, nullptr);
    char text[400];
    std::snprintf(text, sizeof text,
                  "socket-buffer %s\nsocket-buffer-size %d\npacket-timeout %u\ninitial-packet-timeout %u\n"
                  "frame-retention %u\npacket-request-ratio %.2f\npacket-resend %s\n",
                  socketBuffer == ARV_GV_STREAM_SOCKET_BUFFER_FIXED ? "fixed" : "auto", size, timeout, initial,
                  retention, ratio, resend == ARV_GV_STREAM_PACKET_RESEND_ALWAYS ? "always" : "never");
    return text;
}

// A known name returns true even with no stream or when the stream lacks the counter; the value is
// then 0. With an unknown name *value is untouched.
bool extraCounter(ArvStream *stream, const std::string &name, uint64_t *value)
{
    for (const ExtraCounter &c : extraCounters)
        if (name == c.pvName) {
            *value = stream && hasInfo(stream, c.arvName) ? arv_stream_get_info_uint64_by_name(stream, c.arvName) : 0;
            return true;
        }
    return false;
}

} // namespace pvgige
