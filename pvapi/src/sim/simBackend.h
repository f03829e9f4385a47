// The simulated network: the cameras that have been added, which of them
// discovery knows, and the failures injected into PvAPI calls.
#ifndef PVSIM_SIM_BACKEND_H
#define PVSIM_SIM_BACKEND_H

#include "cameraBackend.h"
#include "faultSeam.h"
#include "simCamera.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pvsim {

class SimBackend : public pvapi::CameraBackend, public pvapi::FaultSeam {
public:
    static SimBackend &instance();

    // CameraBackend
    void start(pvapi::LinkEventSink *events) override;
    void stop() override;
    std::vector<pvapi::CameraRecord> list() override;
    tPvErr info(unsigned long uniqueId, pvapi::CameraRecord *record, bool countRead) override;
    tPvErr infoByAddress(unsigned long ipAddress, pvapi::CameraRecord *record, bool countRead) override;
    tPvErr open(unsigned long uniqueId, tPvAccessFlags access, std::unique_ptr<pvapi::CameraDevice> *device) override;
    tPvErr openByAddress(unsigned long ipAddress, tPvAccessFlags access,
                         std::unique_ptr<pvapi::CameraDevice> *device) override;

    // FaultSeam: the failures failCall set up.
    tPvErr injectedFailure(unsigned long uniqueId, const char *function, const char *attribute) override;

    // Simulation controls (PvSim.h).
    int add(unsigned long uniqueId, const char *ipAddress, const char *options, std::string *error);
    int plug(unsigned long uniqueId, std::string *error);
    int unplug(unsigned long uniqueId, std::string *error);
    int powerCycle(unsigned long uniqueId, double delaySeconds, std::string *error);
    std::shared_ptr<SimCamera> camera(unsigned long uniqueId, std::string *error);
    int failCall(unsigned long uniqueId, const char *function, int status, int count, std::string *error);
    std::string listCameras();
    int reset(std::string *error);

private:
    SimBackend() = default;

    struct Entry {
        std::shared_ptr<SimCamera> camera;
        bool known = false; // found by discovery since PvAPI started
    };
    struct FailRule {
        unsigned long uniqueId;
        std::string function;
        std::string attribute; // empty: any
        int status;
        int count;
    };

    Entry *find(unsigned long uniqueId);
    Entry *findByAddress(unsigned long ipAddress);
    void discover();
    // A camera off the network: discovery forgets it, with a remove event
    // where it had been seen. Caller holds mutex_.
    void dropFromDiscovery(Entry *e);
    tPvErr openEntry(Entry *e, tPvAccessFlags access, std::unique_ptr<pvapi::CameraDevice> *device);
    // A power-cycled camera is up again; called on its own thread, no lock held.
    void powerUp(const SimCamera *camera);

    // Lock order: mutex_, then a camera's own lock, then the event sink's
    // queue lock or (an unplug handing frames back) a stream's lock.
    std::mutex mutex_;
    std::condition_variable discoveryWake_;
    std::vector<Entry> cameras_; // in the order they were added
    std::vector<FailRule> failRules_;
    pvapi::LinkEventSink *events_ = nullptr;
    bool running_ = false;
    bool discoveryDone_ = false; // after it, cameras plugged in are seen at once
    std::thread discovery_;
};

} // namespace pvsim

#endif
