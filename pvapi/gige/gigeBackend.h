// GigE Vision cameras through aravis: discovery (by broadcast, or unicast
// to a list of addresses), camera records and unique IDs, opening with
// control access, and link events. Discovery runs a round every second,
// asking every address at once (a round costs one probe wait however many
// do not answer), and compares: a camera that answers becomes an add event, one that has not
// answered for two rounds, or whose control channel was lost, a remove event.
#ifndef PVGIGE_BACKEND_H
#define PVGIGE_BACKEND_H

#include "cameraBackend.h"
#include "gigeLink.h"
#include "gvcpProbe.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pvgige {

// One camera as discovery sees it.
struct FoundCamera {
    unsigned long uniqueId = 0;
    ProbeResult probe;
    uint32_t address = 0; // where it answered, network byte order
};

class GigeBackend : public pvapi::CameraBackend, public LinkLossListener {
public:
    static GigeBackend &instance();

    // Where discovery looks: these addresses only (network byte order), or
    // every interface by broadcast when empty. Only while stopped.
    bool setAddresses(std::vector<uint32_t> addresses);
    std::vector<uint32_t> addresses();
    // The cameras known now while started; otherwise one discovery round.
    std::vector<FoundCamera> camerasFound();

    // CameraBackend
    void start(pvapi::LinkEventSink *events) override;
    void stop() override;
    std::vector<pvapi::CameraRecord> list() override;
    tPvErr info(unsigned long uniqueId, pvapi::CameraRecord *record, bool countRead) override;
    tPvErr infoByAddress(unsigned long ipAddress, pvapi::CameraRecord *record, bool countRead) override;
    tPvErr open(unsigned long uniqueId, tPvAccessFlags access, std::unique_ptr<pvapi::CameraDevice> *device) override;
    tPvErr openByAddress(unsigned long ipAddress, tPvAccessFlags access,
                         std::unique_ptr<pvapi::CameraDevice> *device) override;
    void drain() override;

    // LinkLossListener: queues the loss for the discovery thread.
    void linkLost(const std::shared_ptr<LinkWatch> &watch) override;

private:
    GigeBackend() = default;
    struct Entry {
        FoundCamera camera;
        bool known = false;
        int misses = 0;
        std::vector<std::weak_ptr<LinkWatch>> watches; // of the devices opened on it
    };

    void run();
    // stop (may be empty) ends a round early.
    std::vector<FoundCamera> discoverOnce(const std::vector<uint32_t> &addresses, const std::function<bool()> &stop);
    // Caller holds mutex_.
    void merge(const std::vector<FoundCamera> &found);
    void forget(Entry &entry);
    bool watching(const Entry &entry) const; // a device opened on it is still alive
    Entry *find(unsigned long uniqueId);
    void awaitFirstRound(std::unique_lock<std::mutex> &lock);
    tPvErr openAt(uint32_t address, unsigned long uniqueId, tPvAccessFlags access,
                  std::unique_ptr<pvapi::CameraDevice> *device);

    // Lock order: mutex_ before the event sink's queue lock and a watch's
    // lock; never held during network requests or a wait for another thread.
    std::mutex mutex_;
    std::condition_variable wake_; // the discovery thread waits for the next round, a loss or stop
    std::condition_variable roundDone_; // look-ups right after start wait for the first round
    std::vector<uint32_t> addresses_;
    std::vector<Entry> cameras_; // in the order discovery found them
    std::deque<std::shared_ptr<LinkWatch>> losses_;
    pvapi::LinkEventSink *events_ = nullptr;
    bool running_ = false;
    bool firstRoundDone_ = false;
    std::atomic<bool> stopping_{false}; // read by a discovery round without mutex_
    std::thread thread_;
};

pvapi::CameraRecord recordOf(const FoundCamera &camera);

} // namespace pvgige

#endif
