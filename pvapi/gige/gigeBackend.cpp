#include "gigeBackend.h"
#include "gigeDevice.h"
#include "gigeUniqueId.h"

#include <arv.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pvgige {

namespace {

constexpr std::chrono::milliseconds roundPeriod(1000);
constexpr std::chrono::milliseconds probeWait(400);
constexpr int missesForRemoval = 2;
// A camera open here has aravis's heartbeat and our own requests to tell
// its loss: missed rounds alone (a busy camera, a lossy link) take longer.
constexpr int missesWhileOpen = 4;
// Longest PvUnInitialize waits for aravis to let go of dead cameras.
constexpr std::chrono::milliseconds releaseWait(100);
// Longest a look-up right after start waits for the first round.
constexpr std::chrono::milliseconds firstRoundWait(2000);

// aravis keeps its device list in process-wide state.
std::mutex &arvListMutex()
{
    static std::mutex *m = new std::mutex;
    return *m;
}

FoundCamera foundFrom(uint32_t address, const ProbeResult &p)
{
    FoundCamera c;
    c.probe = p;
    c.address = address;
    c.uniqueId = gigeUniqueId(p.serial, p.mac, p.vendor, p.model);
    return c;
}

// The local address the kernel would send from toward the camera; no packet
// leaves (a connected UDP socket only looks up the route).
bool localAddressToward(uint32_t camera, uint32_t *local)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(3956);
    to.sin_addr.s_addr = camera;
    sockaddr_in me{};
    socklen_t size = sizeof me;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0 &&
              ::getsockname(fd, reinterpret_cast<sockaddr *>(&me), &size) == 0;
    ::close(fd);
    if (ok)
        *local = me.sin_addr.s_addr;
    return ok;
}

GInetAddress *inetAddress(uint32_t address)
{
    return g_inet_address_new_from_bytes(reinterpret_cast<const guint8 *>(&address), G_SOCKET_FAMILY_IPV4);
}

} // namespace

pvapi::CameraRecord recordOf(const FoundCamera &c)
{
    pvapi::CameraRecord r;
    r.uniqueId = c.uniqueId;
    r.cameraName = !c.probe.userName.empty() ? c.probe.userName : c.probe.vendor + " " + c.probe.model;
    r.modelName = c.probe.model;
    r.serialNumber = c.probe.serial;
    r.firmwareVersion = c.probe.version;
    r.permittedAccess = ePvAccessMonitor | (c.probe.controlled ? 0 : ePvAccessMaster);
    r.ipAddress = c.address;
    r.ipSubnet = c.probe.ipSubnet;
    r.ipGateway = c.probe.ipGateway;
    return r;
}

GigeBackend &GigeBackend::instance()
{
    // Never destroyed: devices may be closed from exit hooks after static destruction.
    static GigeBackend *backend = new GigeBackend;
    return *backend;
}

bool GigeBackend::setAddresses(std::vector<uint32_t> addresses)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_)
        return false;
    addresses_ = std::move(addresses);
    return true;
}

std::vector<uint32_t> GigeBackend::addresses()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return addresses_;
}

std::vector<FoundCamera> GigeBackend::camerasFound()
{
    std::vector<uint32_t> addresses;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_) {
            std::vector<FoundCamera> out;
            for (const Entry &e : cameras_)
                if (e.known)
                    out.push_back(e.camera);
            return out;
        }
        addresses = addresses_;
    }
    return discoverOnce(addresses, nullptr);
}

std::vector<FoundCamera> GigeBackend::discoverOnce(const std::vector<uint32_t> &addresses,
                                                   const std::function<bool()> &stop)
{
    std::vector<uint32_t> targets = addresses;
    if (targets.empty()) {
        // Broadcast on every interface: only where the user asked for it.
        std::lock_guard<std::mutex> lock(arvListMutex());
        arv_update_device_list();
        for (unsigned i = 0; i < arv_get_n_devices(); i++) {
            const char *protocol = arv_get_device_protocol(i);
            const char *address = arv_get_device_address(i);
            in_addr a{};
            if (protocol && std::string(protocol) == "GigEVision" && address && inet_pton(AF_INET, address, &a) == 1)
                targets.push_back(a.s_addr);
        }
    }
    std::vector<FoundCamera> found;
    for (const ProbedCamera &p : probeCameras(targets, probeWait, stop))
        found.push_back(foundFrom(p.address, p.result));
    return found;
}

void GigeBackend::start(pvapi::LinkEventSink *events)
{
    std::lock_guard<std::mutex> lock(mutex_);
    events_ = events;
    running_ = true;
    stopping_ = false;
    firstRoundDone_ = false;
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "gigeDiscovery");
        run();
    });
}

void GigeBackend::stop()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        stopping_ = true; // a round under way ends within a poll slice
        events_ = nullptr;
        cameras_.clear();
        losses_.clear();
        thread = std::move(thread_);
    }
    wake_.notify_all();
    roundDone_.notify_all();
    if (thread.joinable())
        thread.join();
}

// Caller holds mutex_ (in lock).
void GigeBackend::awaitFirstRound(std::unique_lock<std::mutex> &lock)
{
    // Wait: for the first discovery round after start, which asks every
    // address at once and so ends within one probe wait.
    roundDone_.wait_for(lock, firstRoundWait, [this] { return firstRoundDone_ || !running_; });
}

void GigeBackend::drain()
{
    // Cameras that died leave their stream and device to the release thread,
    // where aravis takes seconds over each. Waited for only briefly: what is
    // left finishes on that thread, or is dropped when the process ends.
    Releaser::instance().drain(releaseWait);
}

GigeBackend::Entry *GigeBackend::find(unsigned long uniqueId)
{
    for (Entry &e : cameras_)
        if (e.camera.uniqueId == uniqueId)
            return &e;
    return nullptr;
}

// Caller holds mutex_.
void GigeBackend::forget(Entry &e)
{
    bool wasKnown = e.known;
    e.known = false;
    e.misses = 0;
    for (auto &w : e.watches)
        if (auto watch = w.lock())
            if (watch->markLost())
                watch->streamLost();
    e.watches.clear();
    if (wasKnown && events_)
        events_->post(ePvLinkRemove, e.camera.uniqueId);
}

// Caller holds mutex_.
bool GigeBackend::watching(const Entry &e) const
{
    for (const auto &w : e.watches)
        if (auto watch = w.lock())
            if (!watch->lost())
                return true;
    return false;
}

// Caller holds mutex_.
void GigeBackend::merge(const std::vector<FoundCamera> &found)
{
    for (const FoundCamera &f : found) {
        Entry *e = find(f.uniqueId);
        if (!e) {
            cameras_.push_back(Entry{});
            e = &cameras_.back();
        }
        e->camera = f;
        e->misses = 0;
        if (!e->known) {
            e->known = true;
            if (events_)
                events_->post(ePvLinkAdd, f.uniqueId);
        }
    }
    for (Entry &e : cameras_) {
        bool seen = false;
        for (const FoundCamera &f : found)
            seen = seen || f.uniqueId == e.camera.uniqueId;
        if (!seen && e.known && ++e.misses >= (watching(e) ? missesWhileOpen : missesForRemoval))
            forget(e);
    }
}

void GigeBackend::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    auto nextRound = std::chrono::steady_clock::now();
    while (running_) {
        while (!losses_.empty()) {
            std::shared_ptr<LinkWatch> watch = losses_.front();
            losses_.pop_front();
            if (Entry *e = find(watch->uniqueId()))
                forget(*e);
            watch->streamLost();
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= nextRound) {
            std::vector<uint32_t> addresses = addresses_;
            lock.unlock();
            std::vector<FoundCamera> found = discoverOnce(addresses, [this] { return stopping_.load(); });
            lock.lock();
            if (!running_)
                break;
            merge(found);
            if (!firstRoundDone_) {
                firstRoundDone_ = true;
                roundDone_.notify_all();
            }
            nextRound = std::chrono::steady_clock::now() + roundPeriod;
        }
        // Wait: for the next round, a lost link, or stop.
        wake_.wait_until(lock, nextRound, [this] { return !running_ || !losses_.empty(); });
    }
}

void GigeBackend::linkLost(const std::shared_ptr<LinkWatch> &watch)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_)
            return;
        losses_.push_back(watch);
    }
    wake_.notify_all();
}

std::vector<pvapi::CameraRecord> GigeBackend::list()
{
    std::unique_lock<std::mutex> lock(mutex_);
    awaitFirstRound(lock);
    std::vector<pvapi::CameraRecord> out;
    for (const Entry &e : cameras_)
        if (e.known)
            out.push_back(recordOf(e.camera));
    return out;
}

tPvErr GigeBackend::info(unsigned long uniqueId, pvapi::CameraRecord *record, bool countRead)
{
    uint32_t address = 0;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        awaitFirstRound(lock);
        Entry *e = find(uniqueId);
        if (!e || !e->known)
            return ePvErrNotFound;
        if (!countRead) {
            *record = recordOf(e->camera);
            return ePvErrSuccess;
        }
        address = e->camera.address;
    }
    // A read of the record asks the camera again: whether control is free now.
    ProbeResult p;
    if (!probeCamera(address, probeWait, &p))
        return ePvErrNotFound;
    FoundCamera f = foundFrom(address, p);
    if (f.uniqueId != uniqueId)
        return ePvErrNotFound; // another camera answers there now
    std::lock_guard<std::mutex> lock(mutex_);
    if (Entry *e = find(uniqueId))
        e->camera = f;
    *record = recordOf(f);
    return ePvErrSuccess;
}

tPvErr GigeBackend::infoByAddress(unsigned long ipAddress, pvapi::CameraRecord *record, bool countRead)
{
    uint32_t address = uint32_t(ipAddress);
    if (address == 0 || address == 0xffffffffu)
        return ePvErrNotFound;
    ProbeResult p;
    if (!probeCamera(address, probeWait, &p))
        return ePvErrNotFound;
    *record = recordOf(foundFrom(address, p));
    return ePvErrSuccess;
}

tPvErr GigeBackend::openAt(uint32_t address, unsigned long uniqueId, tPvAccessFlags access,
                           std::unique_ptr<pvapi::CameraDevice> *device)
{
    uint32_t local = 0;
    if (!localAddressToward(address, &local))
        return ePvErrNotFound;
    GInetAddress *interfaceAddress = inetAddress(local);
    GInetAddress *deviceAddress = inetAddress(address);
    GError *error = nullptr;
    ArvDevice *arv = arv_gv_device_new(interfaceAddress, deviceAddress, &error);
    g_object_unref(interfaceAddress);
    g_object_unref(deviceAddress);
    if (!arv) {
        if (error)
            g_error_free(error);
        return ePvErrNotFound;
    }
    ArvGvDevice *gv = ARV_GV_DEVICE(arv);
    if (access == ePvAccessMaster && !arv_gv_device_is_controller(gv)) {
        g_object_unref(arv);
        return ePvErrAccessDenied;
    }
    if (access != ePvAccessMaster && arv_gv_device_is_controller(gv)) {
        arv_gv_device_leave_control(gv, &error);
        g_clear_error(&error);
    }
    // Values out of a feature's range are refused, as a camera's own checks would.
    arv_device_set_range_check_policy(arv, ARV_RANGE_CHECK_POLICY_ENABLE);
    auto watch = std::make_shared<LinkWatch>(uniqueId, address, this);
    gulong handler = g_signal_connect(arv, "control-lost", G_CALLBACK(LinkWatch::onControlLost), watch.get());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Entry *e = find(uniqueId))
            e->watches.push_back(watch);
    }
    *device = std::make_unique<GigeDevice>(arv, handler, std::move(watch), access, this);
    return ePvErrSuccess;
}

tPvErr GigeBackend::open(unsigned long uniqueId, tPvAccessFlags access, std::unique_ptr<pvapi::CameraDevice> *device)
{
    uint32_t address = 0;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        awaitFirstRound(lock);
        Entry *e = find(uniqueId);
        if (!e || !e->known)
            return ePvErrNotFound;
        address = e->camera.address;
    }
    return openAt(address, uniqueId, access, device);
}

tPvErr GigeBackend::openByAddress(unsigned long ipAddress, tPvAccessFlags access,
                                  std::unique_ptr<pvapi::CameraDevice> *device)
{
    ProbeResult p;
    if (!probeCamera(uint32_t(ipAddress), probeWait, &p))
        return ePvErrNotFound;
    return openAt(uint32_t(ipAddress), foundFrom(uint32_t(ipAddress), p).uniqueId, access, device);
}

} // namespace pvgige
