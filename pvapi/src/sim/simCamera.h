// One simulated GigE camera: its features, its access state, and the
// thread on which it exposes and sends frames.
#ifndef PVSIM_SIM_CAMERA_H
#define PVSIM_SIM_CAMERA_H

#include "cameraBackend.h"
#include "simAttributes.h"
#include "simFeatures.h"
#include "simOptions.h"
#include "simPattern.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pvsim {

// Every feature a camera made with these options has, at its defaults.
void buildCameraAttributes(const CameraOptions &options, uint32_t ipAddress, AttributeTable &table);

class SimCamera {
public:
    SimCamera(unsigned long uniqueId, uint32_t ipAddress, const CameraOptions &options);
    ~SimCamera();
    SimCamera(const SimCamera &) = delete;
    SimCamera &operator=(const SimCamera &) = delete;

    unsigned long uniqueId() const { return uniqueId_; }
    uint32_t ipAddress() const { return ipAddress_; } // network byte order
    // countRead: a read of the camera's record, which a busy camera counts.
    pvapi::CameraRecord record(bool countRead);

    bool plugged() const;
    bool plug();   // false when already plugged
    bool unplug(); // false when already unplugged; the stream is lost
    // Power lost: the link goes down as in unplug, every feature returns to
    // its default and the clock to 0; after delay the camera's own thread
    // calls powerUp (with no lock held), which plugs it back in. False when
    // the camera is not on the network (unplugged, or still powering up).
    bool powerCycle(std::chrono::steady_clock::duration delay, std::function<void()> powerUp);
    bool sameSession(uint64_t generation) const;

    // Control access. On success *generation identifies this plug-in session.
    tPvErr open(tPvAccessFlags access, uint64_t *generation, uint64_t *token);
    void close(uint64_t generation, uint64_t token);

    // Host side, through an open control channel of that session.
    tPvErr hostGetUint32(uint64_t generation, const char *name, tPvUint32 *value);
    tPvErr hostSetUint32(uint64_t generation, const char *name, tPvUint32 value);
    tPvErr hostGetFloat32(uint64_t generation, const char *name, tPvFloat32 *value);
    tPvErr hostSetFloat32(uint64_t generation, const char *name, tPvFloat32 value);
    tPvErr hostGetEnum(uint64_t generation, const char *name, std::string *symbol);
    tPvErr hostSetEnum(uint64_t generation, const char *name, const char *symbol);
    tPvErr hostGetString(uint64_t generation, const char *name, std::string *text);
    // call: the PvAPI function, for the call log.
    tPvErr hostCommand(uint64_t generation, const char *name, const char *call = "PvCommandRun");
    // The camera's features (PvFeatures.h) through an open control channel.
    tPvErr featureList(uint64_t generation, std::vector<pvapi::FeatureInfo> *features);
    tPvErr featureInfo(uint64_t generation, const char *name, pvapi::FeatureInfo *info);
    tPvErr featureGetInteger(uint64_t generation, const char *name, std::int64_t *value);
    tPvErr featureSetInteger(uint64_t generation, const char *name, std::int64_t value);
    tPvErr featureGetFloat(uint64_t generation, const char *name, double *value);
    tPvErr featureSetFloat(uint64_t generation, const char *name, double value);
    tPvErr featureGetEnum(uint64_t generation, const char *name, std::string *entry);
    tPvErr featureSetEnum(uint64_t generation, const char *name, const char *entry);
    tPvErr featureGetBoolean(uint64_t generation, const char *name, bool *value);
    tPvErr featureSetBoolean(uint64_t generation, const char *name, bool value);
    tPvErr featureGetString(uint64_t generation, const char *name, std::string *value);
    tPvErr featureSetString(uint64_t generation, const char *name, const char *value);
    tPvErr adjustPacketSize(uint64_t generation, unsigned long maximum);
    tPvErr attachStream(uint64_t generation, std::shared_ptr<pvapi::FrameSink> sink);
    void detachStream();

    // The camera's own side, for the simulation controls.
    // checked false: a value the camera would refuse is stored too (a faulty camera).
    int setAttribute(const std::string &name, const std::string &value, std::string *error, bool checked = true);
    int getAttribute(const std::string &name, std::string *value);
    void failFrames(int status, int count);
    // Whether the camera comes back from its next power cycle with the
    // features beyond the named attributes (another model in the same place).
    void setExtraFeatures(bool full);
    int triggerLine(int line, std::string *error);
    // Waits up to limit for the camera to be neither acquiring nor producing
    // a frame; false when it still was.
    bool waitIdle(std::chrono::milliseconds limit);
    std::vector<std::string> callLog();
    void clearCallLog();
    std::string describe();
    int renderFrame(void *buffer, unsigned long bufferSize, unsigned long frameNumber, std::string *error);

private:
    using Clock = std::chrono::steady_clock;

    tPvErr checkSession(uint64_t generation) const;
    // The attribute a host call names, checked for session, kind and, for
    // writes, host access; the caller holds mutex_.
    tPvErr findForHost(uint64_t generation, const char *name, AttrKind kind, bool write,
                       Attribute **out);
    // A host read: the attribute of that kind, read by get with mutex_ held.
    template <typename Get>
    tPvErr hostRead(uint64_t generation, const char *name, AttrKind kind, Get get);
    // The feature as it is now; the caller holds mutex_.
    pvapi::FeatureInfo featureInfoLocked(const std::string &name, const Attribute &a) const;
    // A host write: checks the session, logs the call, finds the attribute
    // and lets store check and set the value (returning the status).
    template <typename Store>
    tPvErr hostWrite(uint64_t generation, const char *call, const char *name, const std::string &valueText,
                     AttrKind kind, Store store);
    // The value checks of both the host's writes and the camera's own changes: a value
    // is stored only when the camera would take it. The caller holds mutex_.
    struct UintLimits {
        uint32_t min, max; // min > max: nothing fits
    };
    UintLimits uintLimits(const std::string &name, const Attribute &a) const;
    std::string uintRangeText(const std::string &name, const Attribute &a) const;
    tPvErr storeUint(const std::string &name, Attribute &a, uint32_t value);
    tPvErr storeFloat(Attribute &a, float value);
    tPvErr storeEnum(Attribute &a, const std::string &symbol);
    tPvErr storeString(Attribute &a, const std::string &text);
    void settingsChanged(const std::string &name);
    void updateTotalBytes();
    ImageShape currentShape() const;
    // Time between frames at the current "FrameRate" (one second when it is not positive).
    Clock::duration framePeriod() const;
    uint64_t ticksNow() const;
    void log(std::string entry);
    tPvErr runCommand(const std::string &name);

    void engine();
    void produceFrame(std::unique_lock<std::mutex> &lock, bool fast);
    void countCompletion(tPvErr status, uint64_t bytes);
    // The link goes down: old handles die, the acquisition stops; returns the sink to tell. mutex_ held.
    std::shared_ptr<pvapi::FrameSink> dropLinkLocked();
    // After a drop, without mutex_: tells the sink, then records it.
    void streamLostTold(const std::shared_ptr<pvapi::FrameSink> &sink, uint64_t lostGeneration, bool wasAcquiring);
    void waitLossTold(std::unique_lock<std::mutex> &lock, uint64_t frameGeneration);

    const unsigned long uniqueId_;
    const uint32_t ipAddress_;
    CameraOptions options_; // what a power cycle returns the features to; extraFeatures under mutex_
    std::string cameraName_, modelName_, serialNumber_, firmwareVersion_;
    uint32_t mtu_;
    uint32_t bayerField_;
    Pattern pattern_;
    bool fast_;

    PatternRenderer renderer_; // used without mutex_ held (it has its own)

    // Lock order: the host's capture locks are never taken with mutex_ held;
    // the engine releases mutex_ around every call into the FrameSink.
    mutable std::mutex mutex_;
    std::condition_variable wake_; // engine waits here for work, the next frame time or its power-up
    std::condition_variable idle_; // waitIdle waits here for the frame under way to be handed back
    AttributeTable attrs_;
    bool extraFeaturesNow_; // attrs_ was built with the extra features
    bool plugged_;
    uint64_t generation_ = 1; // bumped on unplug: channels of the old session die
    uint64_t lostToldGeneration_ = 1; // the sink has been told of the loss that began this session
    uint64_t masterToken_ = 0;
    uint64_t nextToken_ = 1;
    long busyReads_;
    std::shared_ptr<pvapi::FrameSink> sink_;
    bool acquiring_ = false;
    bool producing_ = false; // inside produceFrame: a frame may still be handed back
    long framesLeft_ = -1;
    unsigned long pendingTriggers_ = 0;
    Clock::time_point nextDue_;
    Clock::time_point lastFrame_;
    Clock::time_point tickZero_;
    uint32_t frameCounter_ = 0;
    int failStatus_ = 0;
    int failCount_ = 0;
    std::deque<Clock::time_point> completions_; // within the last second, for StatFrameRate
    std::vector<std::string> callLog_;
    uint64_t powerCycles_ = 0;
    std::optional<Clock::time_point> powerUpDue_; // powered off until then
    std::function<void()> powerUp_;
    bool quit_ = false;
    std::thread engine_;
};

} // namespace pvsim

#endif
