// The receiving end of a GigE Vision stream as host-side PvAPI attributes:
// aravis's stream settings (socket buffer, resend timing, frame retention,
// packet socket), the camera's inter-packet delay, and the diagnosis of
// what is in force (packet socket or UDP, the socket buffer the kernel
// grants against net.core.rmem_max) with every aravis stream counter.
// Not thread-safe: the device serializes every call.
#ifndef PVGIGE_STREAM_TUNING_H
#define PVGIGE_STREAM_TUNING_H

#include "PvApi.h"

#include <arv.h>

#include <cstdint>
#include <map>
#include <string>

namespace pvgige {

class StreamTuning {
public:
    StreamTuning();

    // One of the stored settings (StreamSocketBuffer, StreamPacketTimeout, ...).
    static bool isSetting(const std::string &name);
    tPvErr get(const std::string &name, tPvUint32 *value) const;
    // Range-checked; a live stream (may be null) takes it at once.
    tPvErr set(const std::string &name, tPvUint32 value, ArvStream *live, bool retriesAllowed);

    // Before a stream is created on the device: packet socket or not.
    void prepare(ArvDevice *device) const;
    // Every setting onto a new stream.
    void apply(ArvStream *stream, bool retriesAllowed) const;

private:
    uint32_t value(const char *name) const;
    std::map<std::string, uint32_t> values_;
};

// While it lives, the calling thread runs at SCHED_FIFO for an EPICS
// priority (1 to 99; 0 asks for nothing), so that the threads it creates
// meanwhile (aravis's receive thread, our pump) inherit it; threads they
// create later inherit it from them. outcome() says what was had, or why not.
class InheritedPriority {
public:
    explicit InheritedPriority(uint32_t epicsPriority);
    ~InheritedPriority();
    InheritedPriority(const InheritedPriority &) = delete;
    InheritedPriority &operator=(const InheritedPriority &) = delete;
    const std::string &outcome() const { return outcome_; }

private:
    bool raised_ = false;
    int oldPolicy_ = 0;
    int oldPriority_ = 0;
    std::string outcome_;
};

// The camera's inter-packet delay: its GevSCPD feature where it has one,
// else the bootstrap register of stream channel 0.
tPvErr getPacketDelay(ArvDevice *device, tPvUint32 *ticks);
tPvErr setPacketDelay(ArvDevice *device, tPvUint32 ticks);

// What the receiving end has in force for a stream of frames of
// payloadBytes at framesPerSecond.
struct StreamDiagnosis {
    bool packetSocket = false;
    uint64_t requestedBuffer = 0; // bytes asked of the kernel (0: none asked)
    uint64_t bufferInForce = 0;   // what the kernel grants (0 with a packet socket)
    uint64_t rmemMax = 0;         // 0 when it could not be read
    uint64_t needed = 0;          // what the stream needs
    std::string advice;           // empty unless rmem_max is too small
};
StreamDiagnosis diagnose(const StreamTuning &tuning, uint64_t payloadBytes, double framesPerSecond);
// The file net.core.rmem_max is read from; tests point it elsewhere. Never written.
void setRmemMaxSource(const std::string &path);
// Whether this process may open a packet socket (aravis then receives through one).
bool packetSocketAllowed();

// Every counter aravis keeps for the stream, "name value" a line.
std::string streamStatistics(ArvStream *stream);
// The stream's settings as aravis holds them, "property value" a line.
std::string streamSettings(ArvStream *stream);
// One aravis counter by PvAPI name (StatFramesTimedOut, ...); false for other names.
bool extraCounter(ArvStream *stream, const std::string &name, uint64_t *value);

} // namespace pvgige

#endif
