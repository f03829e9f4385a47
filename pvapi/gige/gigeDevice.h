// An open control channel to a GigE Vision camera through aravis.
#ifndef PVGIGE_DEVICE_H
#define PVGIGE_DEVICE_H

#include "cameraBackend.h"
#include "gigeFeatureSource.h"
#include "gigeFeatures.h"
#include "gigeLink.h"
#include "gigeStream.h"
#include "gigeStreamTuning.h"

#include <arv.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace pvgige {

class GigeDevice : public pvapi::CameraDevice {
public:
    // Takes over the reference to device and the "control-lost" handler.
    GigeDevice(ArvDevice *device, gulong handler, std::shared_ptr<LinkWatch> watch, tPvAccessFlags access,
               LinkLossListener *listener);
    ~GigeDevice() override;

    unsigned long uniqueId() const override { return watch_->uniqueId(); }
    bool alive() const override { return !watch_->lost(); }

    tPvErr getUint32(const char *name, tPvUint32 *value) override;
    tPvErr setUint32(const char *name, tPvUint32 value) override;
    tPvErr getFloat32(const char *name, tPvFloat32 *value) override;
    tPvErr setFloat32(const char *name, tPvFloat32 value) override;
    tPvErr getEnum(const char *name, std::string *symbol) override;
    tPvErr setEnum(const char *name, const char *symbol) override;
    tPvErr getString(const char *name, std::string *text) override;
    tPvErr runCommand(const char *name) override;
    tPvErr adjustPacketSize(unsigned long maximum) override;
    tPvErr attachStream(std::shared_ptr<pvapi::FrameSink> sink) override;
    void detachStream() override;
    void close() override;
    pvapi::FeatureSource *features() override { return featureSource_.get(); }

private:
    friend class GigeFeatureSource; // for featureRequest alone
    // A request of the feature source (gigeFeatureSource.cpp), as this
    // class's own calls: under mutex_, the camera confirmed there first, a
    // lost link (the request sets *lost) reported. Takes mutex_.
    tPvErr featureRequest(const std::function<tPvErr(bool *lost)> &request);
    // Status of a call, for calls that need the camera: ePvErrUnplugged once
    // the link is lost, without asking the camera. Caller holds mutex_.
    tPvErr reachable() const;
    tPvErr writable() const;
    // A camera that has not been heard from lately (no answer, no stream
    // packet) is asked first, briefly, so that a frozen one costs each
    // caller a bounded wait instead of aravis's timeouts. Caller holds mutex_.
    tPvErr confirmAlive();
    void lose();
    // A request to the camera, once it is confirmed there. Caller holds mutex_.
    template <typename Request>
    tPvErr ask(Request request)
    {
        if (tPvErr e = confirmAlive())
            return e;
        return noteLink(request());
    }
    // A failure that shows the link is gone is reported once. Caller holds mutex_.
    tPvErr noteLink(tPvErr result);
    bool hostSideUint(const std::string &name, tPvUint32 **slot, tPvUint32 *min, tPvUint32 *max);
    StreamCounters counters();
    // Frames an acquisition started now should give (-1: until stopped). Caller holds mutex_.
    long frameLimit();

    // Lock order: taken after the session's lock; before a capture stream's
    // and the watch's lock. Held while talking to the camera (requests on one
    // device go one at a time), never while waiting for the pump.
    mutable std::mutex mutex_;
    ArvDevice *device_;
    gulong handler_;
    const std::shared_ptr<LinkWatch> watch_;
    const tPvAccessFlags access_;
    LinkLossListener *const listener_;
    FeatureTranslator features_;
    std::unique_ptr<GigeStream> stream_;
    StreamCounters before_; // counted by streams that have ended
    // Resend policy, kept on the host: aravis decides resends itself.
    tPvUint32 lookbackWindow_ = 25;
    tPvUint32 retries_ = 3;
    bool closed_ = false;
    std::chrono::steady_clock::time_point lastContact_; // an answer from the camera

    // The receiving end's settings and diagnosis (gigeDeviceTuning.cpp).
    // Each is true when the name is one of them, with the call's status in
    // *result. Caller holds mutex_.
    bool tuningGetUint(const std::string &name, tPvUint32 *value, tPvErr *result);
    bool tuningSetUint(const std::string &name, tPvUint32 value, tPvErr *result);
    bool tuningGetString(const std::string &name, std::string *text, tPvErr *result);
    ArvStream *liveStream() const;
    // What the stream needs and gets, for the camera's frame size and rate. Caller holds mutex_.
    StreamDiagnosis diagnosis();
    StreamTuning tuning_;
    std::string scheduling_ = "no stream yet"; // what the last stream's threads got
    std::unique_ptr<GigeFeatureSource> featureSource_; // the camera's own features, by name
};

} // namespace pvgige

#endif
