// Stream attributes our PvAPI keeps on the host, for the receiving end of a
// GigE Vision stream, and the diagnosis it reports. The simulated cameras
// store the settings and change nothing else; the GigE Vision backend hands
// them to aravis. Times in microseconds.
#ifndef PVAPI_STREAM_TUNING_ATTRIBUTES_H
#define PVAPI_STREAM_TUNING_ATTRIBUTES_H

#include <cstdint>

namespace pvapi {

struct StreamTuningAttribute {
    const char *name;
    uint32_t initial, min, max;
};

constexpr StreamTuningAttribute streamTuningAttributes[] = {
    // Receive socket buffer, bytes; 0: sized for one frame by aravis.
    {"StreamSocketBuffer", 0, 0, 0x7fffffff},
    // Wait before asking for a missing packet again, and before the first request.
    {"StreamPacketTimeout", 20000, 100, 10000000},
    {"StreamInitialPacketTimeout", 1000, 0, 10000000},
    // How long an incomplete frame waits for its packets.
    {"StreamFrameRetention", 100000, 1000, 60000000},
    // The most packets of a frame asked for again, per cent of its packets.
    {"StreamPacketRequestRatio", 25, 0, 200},
    // 1: missing packets are asked for again.
    {"StreamPacketResend", 1, 0, 1},
    // 1: frames arrive through a packet socket where the process may open one.
    {"StreamPacketSocket", 1, 0, 1},
    // 1: packed 10/12-bit formats chosen over unpacked ones where the camera has both.
    {"StreamPackedPixels", 1, 0, 1},
    // The receive and pump threads' priority, as an EPICS priority (0: left
    // at normal scheduling); taken where the process may.
    {"StreamThreadPriority", 0, 0, 99},
};

// The camera's inter-packet delay (GigE Vision GevSCPD), in its timestamp ticks.
constexpr StreamTuningAttribute packetDelayAttribute = {"GevSCPD", 0, 0, 0x7fffffff};

// Counters of the receiving end beyond the seven Stat* ones.
constexpr const char *streamExtraCounters[] = {
    "StatFramesTimedOut", "StatFramesAborted", "StatFramesSizeMismatch", "StatPacketsIgnored",
    "StatPacketsDuplicated", "StatResendRatioReached",
};

// Read only: the socket buffer the kernel grants (bytes), net.core.rmem_max
// (bytes), how frames arrive ("packet socket", "UDP socket"), a message when
// rmem_max is too small for the stream (else empty), every counter of the
// receiving end and the live stream's settings (text).
constexpr const char *streamSocketBufferSize = "StreamSocketBufferSize";
constexpr const char *streamRmemMax = "StreamRmemMax";
constexpr const char *streamReceiver = "StreamReceiver";
constexpr const char *streamBufferAdvice = "StreamBufferAdvice";
constexpr const char *streamStatistics = "StreamStatistics";
constexpr const char *streamSettings = "StreamSettings";
// Read only: the scheduling the stream's threads got, or why not (text).
constexpr const char *streamThreadScheduling = "StreamThreadScheduling";

}  // namespace pvapi

#endif
