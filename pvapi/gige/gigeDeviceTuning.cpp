// The device's part of the receiving end's settings and diagnosis: stored
// settings, the camera's packet delay, the packing preference, and what is
// in force, read from aravis and the kernel.
#include "gigeDevice.h"
#include "streamTuningAttributes.h"

namespace pvgige {

// Null when no stream is attached, so callers pass that on to the helpers. The pointer is borrowed
// from stream_ and is used under mutex_.
ArvStream *GigeDevice::liveStream() const { return stream_ ? stream_->arvStream() : nullptr; }

StreamDiagnosis GigeDevice::diagnosis()
{
    tPvUint32 payload = 0;
    tPvFloat32 rate = 0;
    // The statuses are ignored: a value that cannot be read stays 0, and the diagnosis is made
    // with that.
    features_.getUint32("PayloadSize", &payload);
    features_.getFloat32("FrameRate", &rate);
    return diagnose(tuning_, payload, rate);
}

// Returning false means the name is not one of these, and getUint32() goes on to ask the camera.
bool GigeDevice::tuningGetUint(const std::string &name, tPvUint32 *value, tPvErr *result)
{
    if (StreamTuning::isSetting(name)) {
        *result = tuning_.get(name, value);
        return true;
    }
    if (name == pvapi::packetDelayAttribute.name) {
        *result = getPacketDelay(device_, value);
        return true;
    }
    // A feature of the camera with the same name goes first, as with the other statistics.
    uint64_t counter = 0;
    if (features_.kindOf(name.c_str()) == FeatureTranslator::Kind::Missing &&
        extraCounter(liveStream(), name, &counter)) {
        *value = tPvUint32(counter & 0xffffffffu);
        *result = ePvErrSuccess;
        return true;
    }
    if (name == pvapi::streamSocketBufferSize || name == pvapi::streamRmemMax) {
        const StreamDiagnosis d = diagnosis();
        // Sizes are capped where counters wrap: 5 GiB reads as 4294967295, since the low bits
        // alone would look like a small buffer.
        const uint64_t v = name == pvapi::streamRmemMax ? d.rmemMax : d.bufferInForce;
        *value = v > UINT32_MAX ? UINT32_MAX : tPvUint32(v);
        *result = ePvErrSuccess;
        return true;
    }
    return false;
}

bool GigeDevice::tuningSetUint(const std::string &name, tPvUint32 value, tPvErr *result)
{
    // The live stream is passed along with the new value, and is null when none is attached.
    if (StreamTuning::isSetting(name)) {
        *result = tuning_.set(name, value, liveStream(), retries_ > 0);
        // The packing preference also concerns the camera's features, so it is passed on once the
        // value is stored, and that status becomes the result.
        if (*result == ePvErrSuccess && name == "StreamPackedPixels")
            *result = features_.preferPacked(value != 0);
        return true;
    }
    if (name == pvapi::packetDelayAttribute.name) {
        *result = setPacketDelay(device_, value);
        return true;
    }
    // These two report what is in force and cannot be written.
    if (name == pvapi::streamSocketBufferSize || name == pvapi::streamRmemMax) {
        *result = ePvErrAccessDenied;
        return true;
    }
    uint64_t ignored = 0;
    // Only the name matters here: no stream is given and the value is dropped. A match is a
    // read-only counter.
    if (features_.kindOf(name.c_str()) == FeatureTranslator::Kind::Missing && extraCounter(nullptr, name, &ignored)) {
        *result = ePvErrAccessDenied;
        return true;
    }
    return false;
}

bool GigeDevice::tuningGetString(const std::string &name, std::string *text, tPvErr *result)
{
    *result = ePvErrSuccess;
    if (name == pvapi::streamStatistics) {
        *text = streamStatistics(liveStream());
        return true;
    }
    // Kept from the last attachStream(), so it can still be read after that stream has ended.
    if (name == pvapi::streamThreadScheduling) {
        *text = scheduling_;
        return true;
    }
    if (name == pvapi::streamSettings) {
        *text = streamSettings(liveStream());
        // The option the stream was created with, as the device holds it.
        if (!text->empty() && ARV_IS_GV_DEVICE(device_))
            *text += (arv_gv_device_get_stream_options(ARV_GV_DEVICE(device_)) &
                      ARV_GV_STREAM_OPTION_PACKET_SOCKET_DISABLED)
                         ? "packet-socket disabled\n"
                         : "packet-socket allowed\n";
        return true;
    }
    // Other names leave before diagnosis(), which reads two features and would be wasted on them.
    if (name != pvapi::streamReceiver && name != pvapi::streamBufferAdvice)
        return false;
    const StreamDiagnosis d = diagnosis();
    if (name == pvapi::streamReceiver)
        *text = d.packetSocket ? "packet socket" : "UDP socket";
    else
        *text = d.advice;
    return true;
}

} // namespace pvgige
