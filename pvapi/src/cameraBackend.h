// The camera side of PvAPI: what the host-side functions need from whatever
// reaches the cameras. The simulated cameras are one backend; a backend for
// real GigE Vision cameras implements the same classes.
#ifndef PVAPI_CAMERA_BACKEND_H
#define PVAPI_CAMERA_BACKEND_H

#include "PvApi.h"
#include "PvFeatures.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace pvapi {

// What discovery knows about one camera.
struct CameraRecord {
    unsigned long uniqueId = 0;
    std::string cameraName;
    std::string modelName;
    std::string serialNumber;
    std::string firmwareVersion;
    unsigned long permittedAccess = 0; // tPvAccessFlags bits this host may take now
    unsigned long ipAddress = 0;       // network byte order
    unsigned long ipSubnet = 0;
    unsigned long ipGateway = 0;
};

// A camera whose frames a library thread fills (aravis) lets the delivery
// thread move them itself: it hands queued frames on and completes filled
// ones between callbacks, so a frame costs one thread hand-off, not two.
class FramePump {
public:
    virtual ~FramePump() = default;
    // Runs on the sink's delivery thread, never during a frame callback and
    // with no lock of the sink's held; waits at most `wait` for the camera.
    virtual void step(std::chrono::milliseconds wait) = 0;
};

// The host's receive side of one stream. The camera takes a queued frame,
// writes the image straight into its ImageBuffer and fills the result
// fields, then completes it; the host hands it to the frame callback. A
// camera may hold several frames at once (taken, not yet completed).
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Waits up to `wait` until a frame is queued; true when one is.
    virtual bool waitForBuffer(std::chrono::milliseconds wait) = 0;
    // Takes the oldest queued frame; null when none (the camera then drops
    // its frame).
    virtual tPvFrame *acquireBuffer() = 0;
    // Hands a frame taken by acquireBuffer back with this status.
    virtual void completeBuffer(tPvFrame *frame, tPvErr status) = 0;
    // True while a clear or stop waits for the frames the camera holds: a
    // camera that holds several hands them all back now.
    virtual bool cancelRequested() = 0;
    // The link to the camera is gone: queued frames come back, no more
    // frames are accepted.
    virtual void streamLost() = 0;
    // The delivery thread runs this pump until it is replaced; null returns
    // once no step runs (unless called from inside one). A sink without a
    // delivery thread of its own returns false.
    virtual bool setPump(FramePump *) { return false; }
    // For a pump: waits up to `wait` for work (a kick, a frame queued, a clear
    // or stop waiting for the camera's frames). kick() may come from any
    // thread, with no lock held that is taken after the sink's.
    virtual void waitForWork(std::chrono::milliseconds wait) { waitForBuffer(wait); }
    virtual void kick() {}
};

// A camera's own features (PvFeatures.h), for a backend that can list them.
// Statuses as PvFeatures.h gives them; called with the device's own lock
// not held by the caller (implementations guard themselves).
class FeatureSource {
public:
    virtual ~FeatureSource() = default;
    virtual tPvErr list(std::vector<FeatureInfo> *features) = 0;
    virtual tPvErr info(const char *name, FeatureInfo *info) = 0;
    virtual tPvErr getInteger(const char *name, std::int64_t *value) = 0;
    virtual tPvErr setInteger(const char *name, std::int64_t value) = 0;
    virtual tPvErr getFloat(const char *name, double *value) = 0;
    virtual tPvErr setFloat(const char *name, double value) = 0;
    virtual tPvErr getEnum(const char *name, std::string *entry) = 0;
    virtual tPvErr setEnum(const char *name, const char *entry) = 0;
    virtual tPvErr getBoolean(const char *name, bool *value) = 0;
    virtual tPvErr setBoolean(const char *name, bool value) = 0;
    virtual tPvErr getString(const char *name, std::string *value) = 0;
    virtual tPvErr setString(const char *name, const char *value) = 0;
    virtual tPvErr runCommand(const char *name) = 0;
};

// One open control channel to a camera.
class CameraDevice {
public:
    virtual ~CameraDevice() = default;
    virtual unsigned long uniqueId() const = 0;
    // False once the camera has gone away (unplugged) since it was opened.
    virtual bool alive() const = 0;

    virtual tPvErr getUint32(const char *name, tPvUint32 *value) = 0;
    virtual tPvErr setUint32(const char *name, tPvUint32 value) = 0;
    virtual tPvErr getFloat32(const char *name, tPvFloat32 *value) = 0;
    virtual tPvErr setFloat32(const char *name, tPvFloat32 value) = 0;
    virtual tPvErr getEnum(const char *name, std::string *symbol) = 0;
    virtual tPvErr setEnum(const char *name, const char *symbol) = 0;
    virtual tPvErr getString(const char *name, std::string *text) = 0;
    virtual tPvErr runCommand(const char *name) = 0;

    // Sets "PacketSize" to the largest size up to `maximum` that the path carries.
    virtual tPvErr adjustPacketSize(unsigned long maximum) = 0;
    // Frames go to sink from now on, until detachStream.
    virtual tPvErr attachStream(std::shared_ptr<FrameSink> sink) = 0;
    virtual void detachStream() = 0;
    // Gives up the access taken at open.
    virtual void close() = 0;
    // The camera's own features; null when this backend cannot list them.
    // Owned by the device, valid until close.
    virtual FeatureSource *features() { return nullptr; }
};

// Link events the backend reports to the host side.
class LinkEventSink {
public:
    virtual ~LinkEventSink() = default;
    virtual void post(tPvLinkEvent event, unsigned long uniqueId) = 0;
};

class CameraBackend {
public:
    virtual ~CameraBackend() = default;
    // Starts discovery; known cameras are announced through events.
    virtual void start(LinkEventSink *events) = 0;
    // Stops discovery and forgets what it found; no events after it returns.
    virtual void stop() = 0;

    // Known cameras in discovery order.
    virtual std::vector<CameraRecord> list() = 0;
    // The record of a known camera. countRead: this is a read of the
    // camera's record (not a look at its network settings).
    virtual tPvErr info(unsigned long uniqueId, CameraRecord *record, bool countRead) = 0;
    // The record of the camera answering at ipAddress (network byte order).
    virtual tPvErr infoByAddress(unsigned long ipAddress, CameraRecord *record, bool countRead) = 0;
    virtual tPvErr open(unsigned long uniqueId, tPvAccessFlags access,
                        std::unique_ptr<CameraDevice> *device) = 0;
    virtual tPvErr openByAddress(unsigned long ipAddress, tPvAccessFlags access,
                                 std::unique_ptr<CameraDevice> *device) = 0;

    // Waits until cameras closed meanwhile have let go of what they held
    // (a dead camera's resources are released in the background).
    virtual void drain() {}
};

// The backend PvAPI uses (PvBackend.h chooses it).
CameraBackend &activeBackend();

} // namespace pvapi

#endif
