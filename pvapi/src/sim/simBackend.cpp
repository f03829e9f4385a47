/*
 * Keeps the list of simulated cameras and answers requests to find, read and open them. start()
 * runs a short discovery thread that marks plugged-in cameras as known and posts their add events;
 * later plugging, unplugging and power cycles update the mark and post events directly. A
 * successful open yields a SimDevice, which passes calls on to its SimCamera with the session
 * number it was opened under, so a device from before an unplug is refused. The camera list, the
 * event sink and the failure rules share mutex_, and threads are joined outside it because they
 * may be waiting for it.
 */
#include "simBackend.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>

namespace pvsim {

namespace {

// How long discovery takes to find the cameras that are plugged in when
// PvAPI starts.
constexpr std::chrono::milliseconds discoveryDelay(30);

// Longest power-up delay a power cycle takes, in seconds.
constexpr double maxPowerUpDelay = 3600.0;

const char *const failableFunctions[] = {
    "PvCameraInfoEx",    "PvCameraInfoByAddrEx", "PvCameraIpSettingsGet",     "PvCameraOpen",
    "PvCameraOpenByAddr", "PvCameraClose",       "PvCaptureAdjustPacketSize", "PvCaptureStart",
    "PvCaptureEnd",      "PvCaptureQueueFrame",  "PvCaptureQueueClear",       "PvAttrUint32Get",
    "PvAttrUint32Set",   "PvAttrFloat32Get",     "PvAttrFloat32Set",          "PvAttrEnumGet",
    "PvAttrEnumSet",     "PvAttrStringGet",      "PvCommandRun",
    "PvFeatureList",     "PvFeatureInfo",        "PvFeatureIntegerGet",       "PvFeatureIntegerSet",
    "PvFeatureFloatGet", "PvFeatureFloatSet",    "PvFeatureEnumGet",          "PvFeatureEnumSet",
    "PvFeatureBooleanGet", "PvFeatureBooleanSet", "PvFeatureStringGet",       "PvFeatureStringSet",
    "PvFeatureCommandRun"};

std::string noCamera(unsigned long uniqueId) { return "no camera with unique ID " + std::to_string(uniqueId); }

// Tells whether a failure rule for this function may be narrowed to one name. compare() tests the
// prefix, so PvAttrUint32Get and PvFeatureInfo qualify, while PvFeatureList, which concerns no
// single feature, does not.
bool namesAttribute(const std::string &function)
{
    return function.compare(0, 6, "PvAttr") == 0 || function == "PvCommandRun" ||
           (function.compare(0, 9, "PvFeature") == 0 && function != "PvFeatureList");
}

// The features of a camera through one control channel: reads for every
// channel, writes and commands for the master's only.
class SimFeatures : public pvapi::FeatureSource {
public:
    // The generation goes along with the calls to the camera, so this object can outlive the link
    // it was opened on and then gets ePvErrUnplugged.
    SimFeatures(std::shared_ptr<SimCamera> camera, uint64_t generation, bool controls)
        : camera_(std::move(camera)), generation_(generation), controls_(controls)
    {
    }

    tPvErr list(std::vector<pvapi::FeatureInfo> *f) override { return camera_->featureList(generation_, f); }
    tPvErr info(const char *n, pvapi::FeatureInfo *i) override { return camera_->featureInfo(generation_, n, i); }
    tPvErr getInteger(const char *n, std::int64_t *v) override { return camera_->featureGetInteger(generation_, n, v); }
    tPvErr setInteger(const char *n, std::int64_t v) override
    {
        // The camera's write methods receive the generation but not who is calling, so a monitor
        // has to be turned away on this side.
        return controls_ ? camera_->featureSetInteger(generation_, n, v) : denied();
    }
    tPvErr getFloat(const char *n, double *v) override { return camera_->featureGetFloat(generation_, n, v); }
    tPvErr setFloat(const char *n, double v) override
    {
        return controls_ ? camera_->featureSetFloat(generation_, n, v) : denied();
    }
    tPvErr getEnum(const char *n, std::string *e) override { return camera_->featureGetEnum(generation_, n, e); }
    tPvErr setEnum(const char *n, const char *e) override
    {
        return controls_ ? camera_->featureSetEnum(generation_, n, e) : denied();
    }
    tPvErr getBoolean(const char *n, bool *v) override { return camera_->featureGetBoolean(generation_, n, v); }
    tPvErr setBoolean(const char *n, bool v) override
    {
        return controls_ ? camera_->featureSetBoolean(generation_, n, v) : denied();
    }
    tPvErr getString(const char *n, std::string *v) override { return camera_->featureGetString(generation_, n, v); }
    tPvErr setString(const char *n, const char *v) override
    {
        return controls_ ? camera_->featureSetString(generation_, n, v) : denied();
    }
    tPvErr runCommand(const char *n) override
    {
        return controls_ ? camera_->hostCommand(generation_, n, "PvFeatureCommandRun") : denied();
    }

private:
    // As for the attributes: a monitor hears that the camera is gone first.
    tPvErr denied() const { return camera_->sameSession(generation_) ? ePvErrAccessDenied : ePvErrUnplugged; }

    std::shared_ptr<SimCamera> camera_;
    uint64_t generation_;
    bool controls_;
};

// An open control channel to a simulated camera.
class SimDevice : public pvapi::CameraDevice {
public:
    // features_ is built from camera_, not from the camera argument, which has been moved from by
    // then. This relies on camera_ being declared before features_.
    SimDevice(std::shared_ptr<SimCamera> camera, tPvAccessFlags access, uint64_t generation, uint64_t token)
        : camera_(std::move(camera)), access_(access), generation_(generation), token_(token),
          features_(camera_, generation, access == ePvAccessMaster)
    {
    }
    // Destroying the device gives up master access, so another open can obtain it even if close()
    // was not called.
    ~SimDevice() override { close(); }

    unsigned long uniqueId() const override { return camera_->uniqueId(); }
    bool alive() const override { return camera_->sameSession(generation_); }

    tPvErr getUint32(const char *n, tPvUint32 *v) override { return camera_->hostGetUint32(generation_, n, v); }
    tPvErr setUint32(const char *n, tPvUint32 v) override
    {
        return controls() ? camera_->hostSetUint32(generation_, n, v) : denied();
    }
    tPvErr getFloat32(const char *n, tPvFloat32 *v) override { return camera_->hostGetFloat32(generation_, n, v); }
    tPvErr setFloat32(const char *n, tPvFloat32 v) override
    {
        return controls() ? camera_->hostSetFloat32(generation_, n, v) : denied();
    }
    tPvErr getEnum(const char *n, std::string *s) override { return camera_->hostGetEnum(generation_, n, s); }
    tPvErr setEnum(const char *n, const char *s) override
    {
        return controls() ? camera_->hostSetEnum(generation_, n, s) : denied();
    }
    tPvErr getString(const char *n, std::string *s) override { return camera_->hostGetString(generation_, n, s); }
    tPvErr runCommand(const char *n) override { return controls() ? camera_->hostCommand(generation_, n) : denied(); }
    tPvErr adjustPacketSize(unsigned long maximum) override
    {
        return controls() ? camera_->adjustPacketSize(generation_, maximum) : denied();
    }
    tPvErr attachStream(std::shared_ptr<pvapi::FrameSink> sink) override
    {
        return controls() ? camera_->attachStream(generation_, std::move(sink)) : denied();
    }
    void detachStream() override
    {
        // A monitor cannot have attached a stream, so its detach must not take away the one the
        // master attached.
        if (access_ == ePvAccessMaster)
            camera_->detachStream();
    }
    void close() override
    {
        // A monitor's token is 0, so its close does nothing. Zeroing the token gives a second
        // close, such as the one from the destructor, no effect.
        if (token_) {
            camera_->close(generation_, token_);
            token_ = 0;
        }
    }
    pvapi::FeatureSource *features() override { return &features_; }

private:
    bool controls() const { return access_ == ePvAccessMaster; }
    // A monitor may read but not change the camera; once the camera is gone,
    // that is what the caller hears first.
    tPvErr denied() const { return alive() ? ePvErrAccessDenied : ePvErrUnplugged; }

    std::shared_ptr<SimCamera> camera_;
    tPvAccessFlags access_;
    uint64_t generation_;
    uint64_t token_;
    SimFeatures features_;
};

} // namespace

SimBackend &SimBackend::instance()
{
    // Never destroyed: camera threads may outlive static destruction at exit.
    static SimBackend *backend = new SimBackend;
    return *backend;
}

// Caller holds mutex_. The pointer leads into cameras_ and is invalid once a camera is added or
// the list is swapped out.
SimBackend::Entry *SimBackend::find(unsigned long uniqueId)
{
    for (auto &e : cameras_)
        if (e.camera->uniqueId() == uniqueId)
            return &e;
    return nullptr;
}

// Caller holds mutex_. The address is in network byte order, as add() takes it from inet_pton.
SimBackend::Entry *SimBackend::findByAddress(unsigned long ipAddress)
{
    for (auto &e : cameras_)
        if (e.camera->ipAddress() == ipAddress)
            return &e;
    return nullptr;
}

void SimBackend::start(pvapi::LinkEventSink *events)
{
    std::lock_guard<std::mutex> lock(mutex_);
    events_ = events;
    running_ = true;
    // The new thread first needs mutex_, so it starts its work when this function lets go of it. A
    // second start() without a stop() in between would assign over a joinable thread, which ends
    // the process.
    discovery_ = std::thread([this] { discover(); });
}

void SimBackend::discover()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits the discovery delay unless stopped first.
    if (discoveryWake_.wait_for(lock, discoveryDelay, [this] { return !running_; }))
        return;
    for (auto &e : cameras_) {
        // Cameras that are unplugged at this moment stay unknown; plug() announces them once
        // discoveryDone_ is set.
        if (!e.known && e.camera->plugged()) {
            e.known = true;
            // stop() clears events_ and running_ under one lock, so having passed the wait means
            // the sink given to start() is still set.
            events_->post(ePvLinkAdd, e.camera->uniqueId());
        }
    }
    discoveryDone_ = true;
}

void SimBackend::stop()
{
    std::thread discovery;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        discoveryDone_ = false;
        events_ = nullptr;
        // Forgetting what was found makes the next start() announce the cameras again.
        for (auto &e : cameras_)
            e.known = false;
        // The thread is moved out so that it can be joined without mutex_: discover() must take
        // the lock again to leave its wait, and a join under the lock would never end.
        discovery = std::move(discovery_);
    }
    discoveryWake_.notify_all();
    if (discovery.joinable())
        discovery.join();
}

std::vector<pvapi::CameraRecord> SimBackend::list()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<pvapi::CameraRecord> out;
    for (auto &e : cameras_)
        if (e.known && e.camera->plugged())
            out.push_back(e.camera->record(false));
    return out;
}

tPvErr SimBackend::info(unsigned long uniqueId, pvapi::CameraRecord *record, bool countRead)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A plugged-in camera is still ePvErrNotFound here until discovery has seen it, unlike in
    // infoByAddress().
    Entry *e = find(uniqueId);
    if (!e || !e->known || !e->camera->plugged())
        return ePvErrNotFound;
    *record = e->camera->record(countRead);
    return ePvErrSuccess;
}

tPvErr SimBackend::infoByAddress(unsigned long ipAddress, pvapi::CameraRecord *record, bool countRead)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A camera answers a request sent to its address whether or not
    // discovery has seen it yet.
    Entry *e = findByAddress(ipAddress);
    if (!e || !e->camera->plugged())
        return ePvErrNotFound;
    *record = e->camera->record(countRead);
    return ePvErrSuccess;
}

// Caller holds mutex_ and has checked e. On failure *device is untouched and the camera's own
// error is passed on, for example ePvErrAccessDenied when another master is open.
tPvErr SimBackend::openEntry(Entry *e, tPvAccessFlags access, std::unique_ptr<pvapi::CameraDevice> *device)
{
    uint64_t generation = 0, token = 0;
    tPvErr err = e->camera->open(access, &generation, &token);
    if (err == ePvErrSuccess)
        *device = std::make_unique<SimDevice>(e->camera, access, generation, token);
    return err;
}

tPvErr SimBackend::open(unsigned long uniqueId, tPvAccessFlags access, std::unique_ptr<pvapi::CameraDevice> *device)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Entry *e = find(uniqueId);
    if (!e || !e->known || !e->camera->plugged())
        return ePvErrNotFound;
    return openEntry(e, access, device);
}

tPvErr SimBackend::openByAddress(unsigned long ipAddress, tPvAccessFlags access,
                                 std::unique_ptr<pvapi::CameraDevice> *device)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // As in infoByAddress(), discovery need not have seen the camera, so known is not tested.
    Entry *e = findByAddress(ipAddress);
    if (!e || !e->camera->plugged())
        return ePvErrNotFound;
    return openEntry(e, access, device);
}

tPvErr SimBackend::injectedFailure(unsigned long uniqueId, const char *function, const char *attribute)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A rule for this one attribute wins over a rule for the whole function.
    for (int pass = 0; pass < 2; pass++) {
        for (auto it = failRules_.begin(); it != failRules_.end(); ++it) {
            // The first pass takes rules that name this attribute, the second those that name
            // none. A null attribute matches nothing in the first pass, so such calls are failed
            // by function-wide rules alone.
            bool match = it->uniqueId == uniqueId && it->function == function &&
                         (pass == 0 ? (attribute && !it->attribute.empty() && it->attribute == attribute)
                                    : it->attribute.empty());
            if (!match)
                continue;
            // Copied first, since erasing the rule destroys it. A rule with count 2 fails two
            // calls: the first leaves 1, the second brings it to 0 and removes the rule.
            int status = it->status;
            if (--it->count <= 0)
                failRules_.erase(it);
            return static_cast<tPvErr>(status);
        }
    }
    return ePvErrSuccess;
}

int SimBackend::add(unsigned long uniqueId, const char *ipAddress, const char *options, std::string *error)
{
    if (uniqueId > 0xffffffffUL) {
        *error = "unique ID " + std::to_string(uniqueId) + " is above 4294967295";
        return 1;
    }
    in_addr addr{};
    if (!ipAddress || inet_pton(AF_INET, ipAddress, &addr) != 1) {
        *error = std::string("\"") + (ipAddress ? ipAddress : "") + "\" is not a dotted IPv4 address";
        return 1;
    }
    // These are the unspecified and the broadcast address. Both read the same in either byte
    // order, so no conversion is needed.
    if (addr.s_addr == 0 || addr.s_addr == 0xffffffffu) {
        *error = std::string(ipAddress) + " cannot be a camera's address";
        return 1;
    }
    CameraOptions o;
    if (!parseCameraOptions(options, &o, error))
        return 1;
    {
        // What the options leave out must be something such a camera has.
        CameraOptions all = o;
        // The names are checked against a camera with nothing left out and three sync outputs, so
        // SyncOut3Mode may be listed for a camera with fewer outputs, where leaving it out changes
        // nothing.
        all.missing.clear();
        all.syncouts = 3;
        AttributeTable full;
        buildCameraAttributes(all, addr.s_addr, full);
        for (const auto &m : o.missing)
            if (!full.has(m)) {
                *error = "option missing=: a camera has no attribute " + m + " to leave out";
                return 1;
            }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (find(uniqueId)) {
        *error = "a camera with unique ID " + std::to_string(uniqueId) + " exists already";
        return 1;
    }
    if (findByAddress(addr.s_addr)) {
        *error = std::string("a camera at ") + ipAddress + " exists already";
        return 1;
    }
    Entry e;
    e.camera = std::make_shared<SimCamera>(uniqueId, addr.s_addr, o);
    // After discovery, a camera that comes onto the network is seen at once.
    if (o.plugged && running_ && discoveryDone_) {
        // During the discovery delay the mark stays false, and discover() finds and announces the
        // camera with the others.
        e.known = true;
    }
    cameras_.push_back(std::move(e));
    if (cameras_.back().known && events_)
        events_->post(ePvLinkAdd, uniqueId);
    return 0;
}

int SimBackend::plug(unsigned long uniqueId, std::string *error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Entry *e = find(uniqueId);
    if (!e) {
        *error = noCamera(uniqueId);
        return 1;
    }
    if (!e->camera->plug()) {
        *error = "camera " + std::to_string(uniqueId) + " is plugged in already";
        return 1;
    }
    // Before discovery is done the event is left to discover(), so its delay applies to this
    // camera too.
    if (running_ && discoveryDone_) {
        e->known = true;
        if (events_)
            events_->post(ePvLinkAdd, uniqueId);
    }
    return 0;
}

int SimBackend::unplug(unsigned long uniqueId, std::string *error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Entry *e = find(uniqueId);
    if (!e) {
        *error = noCamera(uniqueId);
        return 1;
    }
    if (!e->camera->unplug()) {
        *error = "camera " + std::to_string(uniqueId) + " is unplugged already";
        return 1;
    }
    // The remove event follows the camera's own unplug(), so the stream has been told of the loss
    // before the event is posted.
    dropFromDiscovery(e);
    return 0;
}

void SimBackend::dropFromDiscovery(Entry *e)
{
    bool wasKnown = e->known;
    e->known = false;
    if (wasKnown && events_)
        events_->post(ePvLinkRemove, e->camera->uniqueId());
}

int SimBackend::powerCycle(unsigned long uniqueId, double delaySeconds, std::string *error)
{
    // !(a <= b) also refuses NaN
    if (!(delaySeconds >= 0.0) || !(delaySeconds <= maxPowerUpDelay)) {
        *error = "the power-up delay must be 0 to " + std::to_string(int(maxPowerUpDelay)) + " seconds";
        return 1;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    Entry *e = find(uniqueId);
    if (!e) {
        *error = noCamera(uniqueId);
        return 1;
    }
    auto delay = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(delaySeconds));
    // The callback keeps a plain pointer, because a shared_ptr stored inside the camera would keep
    // the camera alive through itself. powerUp() only compares the pointer with the list, so it
    // may belong to a camera already removed.
    const SimCamera *cam = e->camera.get();
    if (!e->camera->powerCycle(delay, [this, cam] { powerUp(cam); })) {
        *error = "camera " + std::to_string(uniqueId) + " is not on the network (unplugged, or powering up)";
        return 1;
    }
    dropFromDiscovery(e);
    return 0;
}

void SimBackend::powerUp(const SimCamera *camera)
{
    // Runs on the camera's engine thread, which has released its own lock, so taking mutex_ here
    // and the camera's lock in plug() keeps the lock order.
    std::lock_guard<std::mutex> lock(mutex_);
    // Gone with a reset while powering up: nothing to plug in.
    auto it = std::find_if(cameras_.begin(), cameras_.end(),
                           [camera](const Entry &e) { return e.camera.get() == camera; });
    // plug() returns false where the camera was plugged in by hand in the meantime; returning then
    // avoids a second ePvLinkAdd.
    if (it == cameras_.end() || !it->camera->plug())
        return;
    if (running_ && discoveryDone_) {
        it->known = true;
        if (events_)
            events_->post(ePvLinkAdd, it->camera->uniqueId());
    }
}

std::shared_ptr<SimCamera> SimBackend::camera(unsigned long uniqueId, std::string *error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Entry *e = find(uniqueId);
    if (!e) {
        if (error)
            *error = noCamera(uniqueId);
        return nullptr;
    }
    // Callers use the camera without mutex_, and their shared_ptr keeps it alive through a
    // reset(). Whoever lets go last runs the destructor and so waits for the engine thread.
    return e->camera;
}

int SimBackend::failCall(unsigned long uniqueId, const char *function, int status, int count, std::string *error)
{
    std::string target = function ? function : "";
    std::string fn = target, attr;
    // "PvAttrUint32Get:Width" splits into the function PvAttrUint32Get and the attribute Width.
    // Without a colon attr stays empty, and the rule covers the whole function.
    size_t colon = target.find(':');
    if (colon != std::string::npos) {
        fn = target.substr(0, colon);
        attr = target.substr(colon + 1);
    }
    bool known = false;
    for (const char *f : failableFunctions)
        known = known || fn == f;
    if (!known) {
        *error = "\"" + fn + "\" is not a PvAPI function concerning a camera";
        return 1;
    }
    // A colon with nothing after it is refused, because the empty attribute would silently widen
    // the rule to the whole function.
    if (colon != std::string::npos && (attr.empty() || !namesAttribute(fn))) {
        *error = "\"" + target + "\": only PvAttr* functions and PvCommandRun take :NAME";
        return 1;
    }
    // injectedFailure() returns ePvErrSuccess to say that no rule applied, so a rule with status 0
    // would count down without failing anything.
    if (status == 0 && count > 0) {
        *error = "status 0 is success, not a failure";
        return 1;
    }
    if (count < 0) {
        *error = "count must be 0 (forget the rule) or more";
        return 1;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!find(uniqueId)) {
        *error = noCamera(uniqueId);
        return 1;
    }
    // A new rule for the same camera, function and attribute replaces the old one; the counts do
    // not add up. With count 0 the removal is all that happens. Rules for the function alone and
    // for one of its attributes are kept apart.
    failRules_.erase(std::remove_if(failRules_.begin(), failRules_.end(),
                                    [&](const FailRule &r) {
                                        return r.uniqueId == uniqueId && r.function == fn && r.attribute == attr;
                                    }),
                     failRules_.end());
    if (count > 0)
        failRules_.push_back({uniqueId, fn, attr, status, count});
    return 0;
}

std::string SimBackend::listCameras()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (auto &e : cameras_)
        out += e.camera->describe() + (e.known ? " known" : "") + "\n";
    return out;
}

int SimBackend::reset(std::string *error)
{
    std::vector<Entry> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_) {
            *error = "cameras cannot be removed while PvAPI is started";
            return 1;
        }
        // A camera thread may be in powerUp() waiting for mutex_. Swapping the list out lets it
        // find its camera gone and finish, whereas destroying the cameras under the lock would
        // wait for it forever.
        old.swap(cameras_);
        failRules_.clear();
    }
    old.clear(); // joins the camera threads, outside the lock
    return 0;
}

} // namespace pvsim
