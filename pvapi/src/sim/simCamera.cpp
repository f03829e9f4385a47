/*
 * Simulates one camera: a table of attributes that the host reads and writes, and an engine thread
 * that produces frames while an acquisition runs. Host calls carry the generation they were opened
 * under, which is compared with the current one under mutex_; changes wake the engine, which reads
 * its settings anew for each frame. A frame buffer comes from the sink, is filled by the renderer
 * and goes back to the sink, with mutex_ released around these steps. Losing the link raises
 * generation_, and the engine's cut-off frame waits until the sink has been told of the loss.
 */
#include "simCamera.h"
#include "threadName.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

namespace pvsim {

namespace {

// These symbols are compared as text elsewhere: engine() treats Freerun and FixedRate as timed,
// triggerLine() builds the SyncIn names from the line number, and runCommand() looks for Software.
// A renamed symbol must be changed there too.
const std::vector<std::string> triggerModes = {"Freerun", "SyncIn1", "SyncIn2", "SyncIn3",
                                               "SyncIn4", "FixedRate", "Software"};
const std::vector<std::string> triggerEvents = {"EdgeRising", "EdgeFalling", "EdgeAny", "LevelHigh", "LevelLow"};
const std::vector<std::string> syncOutModes = {
    "GPO",     "AcquisitionTriggerReady", "FrameTriggerReady", "FrameTrigger", "Exposing", "FrameReadout",
    "Imaging", "Acquiring",               "SyncIn1",           "SyncIn2",      "SyncIn3",  "SyncIn4",
    "Strobe1", "Strobe2",                 "Strobe3",           "Strobe4"};
const std::vector<std::string> strobeModes = {"AcquisitionTriggerReady", "FrameTriggerReady", "FrameTrigger",
                                              "Exposing",                "FrameReadout",      "Acquiring",
                                              "SyncIn1",                 "SyncIn2",           "SyncIn3",
                                              "SyncIn4"};
const std::vector<std::string> onOff = {"Off", "On"};

constexpr uint32_t maxBinning = 8;
// A measured rate the statistics can show (fast cameras exceed FrameRate's limit).
constexpr float maxMeasuredRate = 1e6f;
// Also the floor in countCompletion(), where it keeps the payload of a packet, its size less the
// overhead, at 540 bytes or more.
constexpr uint32_t minPacket = 576;
// IP, UDP and stream protocol headers carried by every packet.
constexpr uint32_t packetOverhead = 36;

// %g keeps six significant digits, so 0.1234567 becomes 0.123457. The text serves logs, messages
// and getAttribute() and is not an exact copy of the value.
std::string formatFloat(float f)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", double(f));
    return buf;
}

// The whole text must be a number: in "12x" strtof stops at the x, and the value is refused. *out
// is written on success only.
bool parseFloat(const std::string &text, float *out)
{
    if (text.empty())
        return false;
    // strtof sets errno on overflow but does not clear it, so an old error would otherwise refuse
    // a good number. It also accepts "inf" and "nan", which the isfinite test turns away.
    errno = 0;
    char *end = nullptr;
    float v = std::strtof(text.c_str(), &end);
    if (errno || *end || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

} // namespace

SimCamera::SimCamera(unsigned long uniqueId, uint32_t ipAddress, const CameraOptions &o)
    : uniqueId_(uniqueId), ipAddress_(ipAddress), options_(o), mtu_(o.mtu), bayerField_(o.bayer), pattern_(o.pattern),
      fast_(o.fast), extraFeaturesNow_(o.extraFeatures), plugged_(o.plugged),
      busyReads_(o.busy)
{
    cameraName_ = o.name.empty() ? "Korvane " + std::to_string(uniqueId) : o.name;
    modelName_ = o.model;
    serialNumber_ = o.serial.empty() ? std::to_string(uniqueId) : o.serial;
    firmwareVersion_ = o.firmware;
    buildCameraAttributes(o, ipAddress, attrs_);
    // TotalBytesPerFrame is 0 in the new table and is derived from the image attributes, so these
    // must be in place first.
    updateTotalBytes();
    tickZero_ = lastFrame_ = nextDue_ = Clock::now();
    // Started last, because the engine uses the members set above as soon as it runs.
    engine_ = std::thread([this] { pvapi::nameThisThread("simCamera"); engine(); });
}

SimCamera::~SimCamera()
{
    {
        // Setting quit_ under the mutex keeps the engine from testing it, missing the notification
        // and then going to sleep. The join below means the destructor must not run on the engine
        // thread itself.
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    engine_.join();
}

// Fills a table with the values a camera has at power-up. The constructor and powerCycle() use it
// for the camera's own table and SimBackend::add() to learn which names exist, so it works from
// its arguments alone.
void buildCameraAttributes(const CameraOptions &o, uint32_t ipAddress, AttributeTable &t)
{
    char ip[INET_ADDRSTRLEN] = "";
    in_addr addr{};
    addr.s_addr = ipAddress;
    inet_ntop(AF_INET, &addr, ip, sizeof ip);

    // With the camera's own sensor as the only symbol, a checked setAttribute() cannot turn it
    // into another type.
    t.addEnum("SensorType", o.sensor, {o.sensor}, false);
    t.addUint("SensorBits", o.bits, minSensorBits, maxSensorBits, false);
    t.addUint("SensorWidth", o.width, 1, maxSensorSize, false);
    t.addUint("SensorHeight", o.height, 1, maxSensorSize, false);
    t.addUint("TimeStampFrequency", o.tsfreq, 0, UINT32_MAX, false);
    t.addString("DeviceIPAddress", ip);

    // A format given in the options wins. Otherwise a mono sensor starts with Mono8 and any other
    // with Bayer8.
    std::string format = !o.format.empty() ? o.format : isMonoSensor(o.sensor) ? "Mono8" : "Bayer8";
    t.addEnum("PixelFormat", format, pixelFormatsFor(o.sensor), true);
    t.addUint("BinningX", 1, 1, maxBinning, true);
    t.addUint("BinningY", 1, 1, maxBinning, true);
    // The wide limits given here for the region and its size are not the effective ones:
    // uintLimits() derives those from the sensor, the binning and the offset.
    t.addUint("RegionX", 0, 0, UINT32_MAX, true);
    t.addUint("RegionY", 0, 0, UINT32_MAX, true);
    t.addUint("Width", o.width, 1, UINT32_MAX, true);
    t.addUint("Height", o.height, 1, UINT32_MAX, true);
    t.addEnum("AcquisitionMode", "Continuous", {"Continuous", "SingleFrame", "MultiFrame", "Recorder"}, true);
    t.addUint("AcquisitionFrameCount", 1, 1, 65535, true);
    t.addEnum("FrameStartTriggerMode", "Freerun", triggerModes, true);
    t.addUint("ExposureValue", 15000, 10, 60000000, true);
    t.addFloat("FrameRate", 30.0f, 0.001f, 1000.0f, true);
    t.addUint("GainValue", 0, 0, 32, true);
    t.addUint("TotalBytesPerFrame", 0, 0, UINT32_MAX, false);

    t.addUint("StreamBytesPerSecond", 115000000, 1000000, 124000000, true);
    t.addUint("GvspLookbackWindow", 25, 1, 1000, true);
    t.addUint("GvspRetries", 3, 0, 100, true);
    t.addUint("FrameStartTriggerDelay", 0, 0, 60000000, true);
    t.addEnum("FrameStartTriggerEvent", "EdgeRising", triggerEvents, true);
    t.addEnum("FrameStartTriggerOverlap", "Off", {"Off", "PreviousFrame"}, true);
    t.addEnum("SyncOut1Mode", "Exposing", syncOutModes, true);
    t.addEnum("SyncOut2Mode", "FrameTriggerReady", syncOutModes, true);
    t.addEnum("SyncOut1Invert", "Off", onOff, true);
    t.addEnum("SyncOut2Invert", "Off", onOff, true);
    if (o.syncouts >= 3) {
        t.addEnum("SyncOut3Mode", "GPO", syncOutModes, true);
        t.addEnum("SyncOut3Invert", "Off", onOff, true);
    }
    // One bit for each output: two outputs give a maximum of 3, three give 7.
    t.addUint("SyncOutGpoLevels", 0, 0, (1u << o.syncouts) - 1, true);
    t.addEnum("Strobe1Mode", "FrameTrigger", strobeModes, true);
    t.addEnum("Strobe1ControlledDuration", "Off", onOff, true);
    t.addUint("Strobe1Delay", 0, 0, 60000000, true);
    t.addUint("Strobe1Duration", 0, 0, 60000000, true);

    t.addEnum("StatDriverType", "Standard", {"Standard", "Filter"}, false);
    t.addString("StatFilterVersion", "2.1.4");
    t.addFloat("StatFrameRate", 0.0f, 0.0f, maxMeasuredRate, false);
    t.addUint("PacketSize", 1500, minPacket, o.mtu, true);
    for (const char *n : {"StatFramesCompleted", "StatFramesDropped", "StatPacketsErroneous", "StatPacketsMissed",
                          "StatPacketsReceived", "StatPacketsRequested", "StatPacketsResent"})
        t.addUint(n, 0, 0, UINT32_MAX, false);
    t.addUint("SyncInLevels", 0, 0, 3, false);
    addStreamTuningAttributes(t);

    for (const char *c : {"AcquisitionStart", "AcquisitionStop", "AcquisitionAbort", "FrameStartTriggerSoftware",
                          "TimeStampReset"})
        t.addCommand(c);

    if (o.extraFeatures)
        addExtraFeatures(t);

    // Removal comes last so that the option can leave out any attribute added above, extra
    // features included. A name that was not added is ignored.
    for (const auto &m : o.missing)
        t.remove(m);
}

// --- identity, plugging, access --------------------------------------------

pvapi::CameraRecord SimCamera::record(bool countRead)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pvapi::CameraRecord r;
    r.uniqueId = uniqueId_;
    r.cameraName = cameraName_;
    r.modelName = modelName_;
    r.serialNumber = serialNumber_;
    r.firmwareVersion = firmwareVersion_;
    r.ipAddress = ipAddress_;
    r.ipSubnet = htonl(0xffffff00u);
    // The address is in network byte order, so it is converted before masking and back afterwards.
    // The last byte is replaced by 1: an address ending in .77 gets a gateway ending in .1.
    r.ipGateway = htonl((ntohl(ipAddress_) & 0xffffff00u) | 1u);
    // Taken before the count goes down, so a count of 1 shows the camera as busy in this record
    // and as free in the next counted one. A negative count is not lowered and keeps it busy.
    bool busy = busyReads_ != 0;
    if (countRead && busyReads_ > 0)
        busyReads_--;
    r.permittedAccess = ePvAccessMonitor | ((busy || masterToken_) ? 0 : ePvAccessMaster);
    return r;
}

bool SimCamera::plugged() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return plugged_;
}

// Changes the camera alone; marking it as known and posting the event are up to the backend. The
// generation was raised when the link dropped, so devices from before stay cut off.
bool SimCamera::plug()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (plugged_)
        return false;
    plugged_ = true;
    // plugged in by hand while powering up: up now
    powerUpDue_.reset();
    powerUp_ = nullptr;
    return true;
}

// Caller holds mutex_. Raising generation_ cuts off every device opened so far in one step, and
// clearing the token lets a new master open the camera after it is plugged in again. The sink is
// handed out rather than called, as the caller talks to it after releasing the lock.
std::shared_ptr<pvapi::FrameSink> SimCamera::dropLinkLocked()
{
    plugged_ = false;
    generation_++;
    masterToken_ = 0;
    acquiring_ = false;
    pendingTriggers_ = 0;
    return std::move(sink_);
}

// The host learns of the loss before any frame cut off by it is handed back,
// as a real link's frames stop arriving with the link.
void SimCamera::streamLostTold(const std::shared_ptr<pvapi::FrameSink> &sink, uint64_t lostGeneration,
                               bool wasAcquiring)
{
    // With the cutoff option a frame is on the wire when the link goes: it
    // comes back with missing data.
    tPvFrame *inTransit = nullptr;
    // The buffer is taken before streamLost() and completed after it, so the host hears of the
    // loss first.
    if (sink && wasAcquiring && options_.cutOff)
        inTransit = sink->acquireBuffer();
    if (sink)
        sink->streamLost();
    if (inTransit) {
        sink->completeBuffer(inTransit, ePvErrDataMissing);
        // The sink calls above were made without the lock; the shape and the counters need it.
        std::lock_guard<std::mutex> lock(mutex_);
        countCompletion(ePvErrDataMissing, imageBytes(currentShape()));
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Two losses may overlap, and the later one may be told first. With 6 recorded, a call for
        // 5 must not lower it, or a frame that waits for 6 would go on waiting.
        if (lostGeneration > lostToldGeneration_)
            lostToldGeneration_ = lostGeneration;
    }
    wake_.notify_all();
}

bool SimCamera::unplug()
{
    std::shared_ptr<pvapi::FrameSink> sink;
    uint64_t lostGeneration = 0;
    bool wasAcquiring = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!plugged_)
            return false;
        // Read before dropLinkLocked() clears the flag. The generation is read after it, so
        // lostGeneration is the new number: if the session goes from 5 to 6, a frame of session 5
        // waits until 6 has been told.
        wasAcquiring = acquiring_;
        sink = dropLinkLocked();
        lostGeneration = generation_;
    }
    wake_.notify_all();
    // Outside the lock, as this calls the sink and takes mutex_ itself.
    streamLostTold(sink, lostGeneration, wasAcquiring);
    return true;
}

bool SimCamera::powerCycle(Clock::duration delay, std::function<void()> powerUp)
{
    std::shared_ptr<pvapi::FrameSink> sink;
    uint64_t lostGeneration = 0;
    bool wasAcquiring = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!plugged_)
            return false;
        wasAcquiring = acquiring_;
        sink = dropLinkLocked();
        framesLeft_ = -1;
        // What the camera held in its volatile memory is gone.
        attrs_ = AttributeTable();
        // The host's settings return to their power-up values. Because the table is built from
        // options_, this is also where a choice made with setExtraFeatures() takes effect.
        buildCameraAttributes(options_, ipAddress_, attrs_);
        extraFeaturesNow_ = options_.extraFeatures;
        updateTotalBytes();
        frameCounter_ = 0;
        completions_.clear();
        // Lets produceFrame() recognise a frame begun before the power went, so that it is not
        // counted in the fresh statistics.
        powerCycles_++;
        tickZero_ = Clock::now();
        // While this is set the engine produces nothing. When it is due the engine runs powerUp_,
        // and plugged_ stays false until that callback, or someone by hand, calls plug().
        powerUpDue_ = Clock::now() + delay;
        powerUp_ = std::move(powerUp);
        lostGeneration = generation_;
    }
    wake_.notify_all();
    streamLostTold(sink, lostGeneration, wasAcquiring);
    return true;
}

// Takes mutex_ itself, so code that already holds the lock must call checkSession() instead, as
// locking twice would deadlock.
bool SimCamera::sameSession(uint64_t generation) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return plugged_ && generation == generation_;
}

tPvErr SimCamera::checkSession(uint64_t generation) const
{
    // plugged_ alone is not enough: after an unplug and a plug it is true again, yet devices
    // opened before must be opened anew.
    return plugged_ && generation == generation_ ? ePvErrSuccess : ePvErrUnplugged;
}

tPvErr SimCamera::open(tPvAccessFlags access, uint64_t *generation, uint64_t *token)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!plugged_)
        return ePvErrNotFound;
    *generation = generation_;
    *token = 0;
    // One master at a time, and none while the busy count is not 0; counted reads in record()
    // bring a positive count down. A monitor gets token 0 and is let in whenever the camera is
    // plugged in.
    if (access == ePvAccessMaster) {
        if (busyReads_ != 0 || masterToken_ != 0)
            return ePvErrAccessDenied;
        masterToken_ = *token = nextToken_++;
    }
    return ePvErrSuccess;
}

void SimCamera::close(uint64_t generation, uint64_t token)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A device from an earlier session, a monitor or a master that has closed already must not
        // end the acquisition of the present master.
        if (generation != generation_ || token == 0 || token != masterToken_)
            return;
        masterToken_ = 0;
        // The controller went away: a camera stops streaming to it.
        acquiring_ = false;
        pendingTriggers_ = 0;
    }
    wake_.notify_all();
}

// --- host reads and writes ---------------------------------------------------

void SimCamera::log(std::string entry) { callLog_.push_back(std::move(entry)); }

// Caller holds mutex_. The order of the checks decides the error: a write of the wrong type to a
// read-only attribute gives ePvErrWrongType, not ePvErrAccessDenied. *out is set on success only.
tPvErr SimCamera::findForHost(uint64_t generation, const char *name, AttrKind kind, bool write,
                              Attribute **out)
{
    if (tPvErr e = checkSession(generation))
        return e;
    Attribute *a = attrs_.find(name);
    if (!a)
        return ePvErrNotFound;
    if (a->kind != kind)
        return ePvErrWrongType;
    if (write && !a->hostWritable)
        return ePvErrAccessDenied;
    *out = a;
    return ePvErrSuccess;
}

// Common path of the host's reads, which are not logged. get copies the value while mutex_ is
// held, so it must not call a method that locks; on an error it is not run and the caller's output
// stays as it was.
template <typename Get>
tPvErr SimCamera::hostRead(uint64_t generation, const char *name, AttrKind kind, Get get)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Attribute *a = nullptr;
    if (tPvErr e = findForHost(generation, name, kind, false, &a))
        return e;
    get(*a);
    return ePvErrSuccess;
}

tPvErr SimCamera::hostGetUint32(uint64_t generation, const char *name, tPvUint32 *value)
{
    return hostRead(generation, name, AttrKind::Uint32, [&](const Attribute &a) { *value = a.u; });
}

namespace {

// The attributes of one image axis: the region on it is kept within the binned sensor.
struct Axis {
    const char *binning, *offset, *size, *sensor;
};
const Axis axisX = {"BinningX", "RegionX", "Width", "SensorWidth"};
const Axis axisY = {"BinningY", "RegionY", "Height", "SensorHeight"};

const Axis *axisOf(const std::string &name)
{
    // Sensor, binning, offset and size of an axis lead to the same entry, because a change to one
    // of them can alter what the others may be.
    for (const Axis *axis : {&axisX, &axisY})
        if (name == axis->binning || name == axis->offset || name == axis->size || name == axis->sensor)
            return axis;
    return nullptr;
}

} // namespace

// Caller holds mutex_.
SimCamera::UintLimits SimCamera::uintLimits(const std::string &name, const Attribute &a) const
{
    const Axis *axis = axisOf(name);
    if (!axis)
        return {a.umin, a.umax};
    // With SensorWidth 1000, BinningX 2 and RegionX 100 the binned sensor is 500 wide, so RegionX
    // may be 0 to 499 and Width 1 to 400.
    const uint32_t sensorSize = attrs_.uintValue(axis->sensor);
    // A missing binning counts as 1, and a 0 forced through setAttribute() is raised to 1, so the
    // division below has a divisor.
    const uint32_t bin = attrs_.has(axis->binning) ? std::max(1u, attrs_.uintValue(axis->binning)) : 1;
    const uint32_t off = attrs_.uintValue(axis->offset);
    const uint32_t maxSize = sensorSize / bin;
    // With the minimum above the maximum storeUint() refuses any value, and uintRangeText()
    // reports "no value".
    const UintLimits none = {1, 0};
    if (name == axis->binning)
        return {1, std::min(maxBinning, sensorSize)};
    // The sensor may not become smaller than the binning, so at least one binned pixel remains.
    if (name == axis->sensor)
        return {std::max(a.umin, bin), a.umax};
    if (maxSize == 0)
        return none;
    if (name == axis->offset)
        return {0, maxSize - 1};
    return off < maxSize ? UintLimits{1, maxSize - off} : none;
}

// Caller holds mutex_.
std::string SimCamera::uintRangeText(const std::string &name, const Attribute &a) const
{
    // Names the attributes the limits depend on, for example "1 to 400 with SensorWidth 1000,
    // BinningX 2 and RegionX 100" for Width. An attribute outside the two axes gets the bare
    // range.
    UintLimits limits = uintLimits(name, a);
    std::string text = limits.min > limits.max
                           ? "no value"
                           : std::to_string(limits.min) + " to " + std::to_string(limits.max);
    if (const Axis *axis = axisOf(name)) {
        auto fact = [&](const char *n) { return std::string(n) + " " + std::to_string(attrs_.uintValue(n)); };
        text += " with " + fact(axis->sensor);
        if (attrs_.has(axis->binning))
            text += ", " + fact(axis->binning);
        text += " and " + fact(axis->offset);
    }
    return text;
}

tPvErr SimCamera::storeUint(const std::string &name, Attribute &a, uint32_t v)
{
    const UintLimits limits = uintLimits(name, a);
    // The range is tested first, so the subtraction cannot wrap. With a minimum of 0 and an
    // increment of 4, 8 passes and 6 is refused.
    if (v < limits.min || v > limits.max || (v - limits.min) % a.uinc != 0)
        return ePvErrOutOfRange;
    a.u = v;
    if (const Axis *axis = axisOf(name)) {
        // The region shrinks to fit the binned sensor, as cameras do. The limits keep
        // the binned sensor at least one pixel wide.
        const uint32_t bin = attrs_.has(axis->binning) ? std::max(1u, attrs_.uintValue(axis->binning)) : 1;
        // Reads the value stored above, so the store has to come before the fit. With SensorWidth
        // 1000, RegionX 600 and Width 400, setting BinningX to 2 gives a maxSize of 500: the
        // offset drops to 499 and the width to 1.
        const uint32_t maxSize = attrs_.uintValue(axis->sensor) / bin;
        const uint32_t off = std::min(attrs_.uintValue(axis->offset), maxSize - 1);
        attrs_.setUint(axis->offset, off);
        attrs_.setUint(axis->size, std::min(attrs_.uintValue(axis->size), maxSize - off));
    }
    return ePvErrSuccess;
}

tPvErr SimCamera::storeFloat(Attribute &a, float v)
{
    // Neither comparison catches NaN, so the value must be shown to be finite first.
    if (!std::isfinite(v) || v < a.fmin || v > a.fmax)
        return ePvErrOutOfRange;
    a.f = v;
    return ePvErrSuccess;
}

tPvErr SimCamera::storeEnum(Attribute &a, const std::string &symbol)
{
    // The match is exact, so "mono8" does not stand for "Mono8".
    if (!isSymbolOf(a, symbol))
        return ePvErrOutOfRange;
    a.text = symbol;
    return ePvErrSuccess;
}

tPvErr SimCamera::storeString(Attribute &a, const std::string &text)
{
    if (a.maxLength && text.size() > a.maxLength)
        return ePvErrOutOfRange;
    a.text = text;
    return ePvErrSuccess;
}

// Common path of the host's writes: session, log, lookup, then store, which checks the value under
// mutex_. A call from an ended session is not logged. settingsChanged() runs only if the value was
// stored, and the engine is woken after the lock is released so that it can take up the new
// setting.
template <typename Store>
tPvErr SimCamera::hostWrite(uint64_t generation, const char *call, const char *name, const std::string &valueText,
                            AttrKind kind, Store store)
{
    tPvErr result;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (tPvErr e = checkSession(generation))
            return e;
        // Logged as the camera saw the request, refused or not.
        log(std::string(call) + " " + name + " " + valueText);
        Attribute *a = nullptr;
        if (tPvErr e = findForHost(generation, name, kind, true, &a))
            return e;
        result = store(*a);
        if (result == ePvErrSuccess)
            settingsChanged(name);
    }
    wake_.notify_all();
    return result;
}

tPvErr SimCamera::hostSetUint32(uint64_t generation, const char *name, tPvUint32 value)
{
    // Bits above the lower 32 are dropped where tPvUint32 is wider; featureSetInteger() refuses
    // such a value instead.
    uint32_t v = static_cast<uint32_t>(value & 0xffffffffUL);
    return hostWrite(generation, "PvAttrUint32Set", name, std::to_string(v), AttrKind::Uint32,
                     [&](Attribute &a) { return storeUint(name, a, v); });
}

tPvErr SimCamera::hostGetFloat32(uint64_t generation, const char *name, tPvFloat32 *value)
{
    return hostRead(generation, name, AttrKind::Float32, [&](const Attribute &a) { *value = a.f; });
}

tPvErr SimCamera::hostSetFloat32(uint64_t generation, const char *name, tPvFloat32 value)
{
    return hostWrite(generation, "PvAttrFloat32Set", name, formatFloat(value), AttrKind::Float32,
                     [&](Attribute &a) { return storeFloat(a, value); });
}

tPvErr SimCamera::hostGetEnum(uint64_t generation, const char *name, std::string *symbol)
{
    return hostRead(generation, name, AttrKind::Enum, [&](const Attribute &a) { *symbol = a.text; });
}

tPvErr SimCamera::hostSetEnum(uint64_t generation, const char *name, const char *symbol)
{
    return hostWrite(generation, "PvAttrEnumSet", name, symbol, AttrKind::Enum,
                     [&](Attribute &a) { return storeEnum(a, symbol); });
}

tPvErr SimCamera::hostGetString(uint64_t generation, const char *name, std::string *text)
{
    return hostRead(generation, name, AttrKind::String, [&](const Attribute &a) { *text = a.text; });
}

tPvErr SimCamera::hostCommand(uint64_t generation, const char *name, const char *call)
{
    tPvErr result;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (tPvErr e = checkSession(generation))
            return e;
        log(std::string(call) + " " + name);
        Attribute *a = nullptr;
        // A command is looked up as a read of kind Command, so another kind of attribute gives
        // ePvErrWrongType and the writable flag plays no part.
        if (tPvErr e = findForHost(generation, name, AttrKind::Command, false, &a))
            return e;
        result = runCommand(name);
    }
    wake_.notify_all();
    return result;
}

// Caller holds mutex_.
tPvErr SimCamera::runCommand(const std::string &name)
{
    if (name == "AcquisitionStart") {
        // framesLeft_ counts the exposures still to come, with -1 for no limit. MultiFrame and
        // Recorder take AcquisitionFrameCount, raised to 1 if the attribute is missing and so
        // reads as 0.
        std::string mode = attrs_.enumValue("AcquisitionMode");
        if (mode == "SingleFrame")
            framesLeft_ = 1;
        else if (mode == "MultiFrame" || mode == "Recorder")
            framesLeft_ = std::max<long>(1, attrs_.uintValue("AcquisitionFrameCount"));
        else
            framesLeft_ = -1;
        acquiring_ = true;
        // Triggers left over from before do not count for the new acquisition, and a due time of
        // now gives its first timed frame without delay.
        pendingTriggers_ = 0;
        nextDue_ = Clock::now();
    } else if (name == "AcquisitionStop" || name == "AcquisitionAbort") {
        acquiring_ = false;
        pendingTriggers_ = 0;
    } else if (name == "FrameStartTriggerSoftware") {
        // A trigger outside an acquisition, or in another trigger mode, is ignored.
        if (acquiring_ && attrs_.enumValue("FrameStartTriggerMode") == "Software")
            pendingTriggers_++;
    } else if (name == "TimeStampReset") {
        tickZero_ = Clock::now();
    } else if (name == testEventCommand) {
        if (Attribute *count = attrs_.find(testEventCounter))
            count->u++;
    }
    // A command with no branch above succeeds and does nothing but appear in the call log.
    return ePvErrSuccess;
}

// --- features ------------------------------------------------------------------

namespace {

// Attribute kinds as feature types; every kind is one.
pvapi::FeatureType featureTypeOf(AttrKind kind)
{
    switch (kind) {
    case AttrKind::Uint32: return pvapi::FeatureType::Integer;
    case AttrKind::Float32: return pvapi::FeatureType::Float;
    case AttrKind::Enum: return pvapi::FeatureType::Enumeration;
    case AttrKind::String: return pvapi::FeatureType::String;
    case AttrKind::Command: return pvapi::FeatureType::Command;
    case AttrKind::Boolean: return pvapi::FeatureType::Boolean;
    }
    // Reached only for a value outside the enum. The switch has no default label, so a compiler
    // can warn when a new kind is not handled.
    return pvapi::FeatureType::Integer;
}

} // namespace

// Caller holds mutex_.
pvapi::FeatureInfo SimCamera::featureInfoLocked(const std::string &name, const Attribute &a) const
{
    pvapi::FeatureInfo info;
    info.name = name;
    info.type = featureTypeOf(a.kind);
    // A command is run, not read.
    info.access = (a.kind == AttrKind::Command ? 0u : unsigned(pvapi::FeatureReadable)) |
                  (a.hostWritable ? unsigned(pvapi::FeatureWritable) : 0u);
    if (a.kind == AttrKind::Uint32) {
        // The region's limits follow the sensor, binning and offset.
        const UintLimits limits = uintLimits(name, a);
        // Where no value fits, the minimum comes out above the maximum, for instance for Width
        // when a forced RegionX lies beyond the binned sensor.
        info.intMinimum = limits.min;
        info.intMaximum = limits.max;
        info.intIncrement = a.uinc;
    } else if (a.kind == AttrKind::Float32) {
        info.floatMinimum = a.fmin;
        info.floatMaximum = a.fmax;
    } else if (a.kind == AttrKind::Enum) {
        info.entries = a.symbols;
    }
    // Runs last, so it gets the record with type, access and limits filled in.
    describeFeature(name, &info);
    return info;
}

tPvErr SimCamera::featureList(uint64_t generation, std::vector<pvapi::FeatureInfo> *features)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (tPvErr e = checkSession(generation))
        return e;
    std::vector<pvapi::FeatureInfo> out;
    // The result of find() is used unchecked, so featureOrder() must return only names that are in
    // this table; both see it under the same lock.
    for (const auto &name : featureOrder(attrs_))
        out.push_back(featureInfoLocked(name, *attrs_.find(name)));
    *features = std::move(out);
    return ePvErrSuccess;
}

tPvErr SimCamera::featureInfo(uint64_t generation, const char *name, pvapi::FeatureInfo *info)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (tPvErr e = checkSession(generation))
        return e;
    const Attribute *a = attrs_.find(name);
    if (!a)
        return ePvErrNotFound;
    *info = featureInfoLocked(name, *a);
    return ePvErrSuccess;
}

tPvErr SimCamera::featureGetInteger(uint64_t generation, const char *name, std::int64_t *value)
{
    return hostRead(generation, name, AttrKind::Uint32, [&](const Attribute &a) { *value = a.u; });
}

tPvErr SimCamera::featureSetInteger(uint64_t generation, const char *name, std::int64_t value)
{
    // The range is checked inside the store step so that the request is logged as given, and an
    // unknown name or wrong type is reported first. Without the check, -1 would turn into
    // 4294967295 in the cast.
    return hostWrite(generation, "PvFeatureIntegerSet", name, std::to_string(value), AttrKind::Uint32,
                     [&](Attribute &a) {
                         if (value < 0 || value > std::int64_t(UINT32_MAX))
                             return ePvErrOutOfRange;
                         return storeUint(name, a, static_cast<uint32_t>(value));
                     });
}

tPvErr SimCamera::featureGetFloat(uint64_t generation, const char *name, double *value)
{
    return hostRead(generation, name, AttrKind::Float32, [&](const Attribute &a) { *value = a.f; });
}

tPvErr SimCamera::featureSetFloat(uint64_t generation, const char *name, double value)
{
    // The rounded text is for the log only; the value itself goes on unrounded.
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return hostWrite(generation, "PvFeatureFloatSet", name, text, AttrKind::Float32, [&](Attribute &a) {
        // The camera holds a float: a value beyond it is out of range, not infinite.
        if (!std::isfinite(value) || std::fabs(value) > double(std::numeric_limits<float>::max()))
            return ePvErrOutOfRange;
        return storeFloat(a, static_cast<float>(value));
    });
}

tPvErr SimCamera::featureGetEnum(uint64_t generation, const char *name, std::string *entry)
{
    return hostRead(generation, name, AttrKind::Enum, [&](const Attribute &a) { *entry = a.text; });
}

tPvErr SimCamera::featureSetEnum(uint64_t generation, const char *name, const char *entry)
{
    return hostWrite(generation, "PvFeatureEnumSet", name, entry, AttrKind::Enum,
                     [&](Attribute &a) { return storeEnum(a, entry); });
}

tPvErr SimCamera::featureGetBoolean(uint64_t generation, const char *name, bool *value)
{
    return hostRead(generation, name, AttrKind::Boolean, [&](const Attribute &a) { *value = a.b; });
}

tPvErr SimCamera::featureSetBoolean(uint64_t generation, const char *name, bool value)
{
    return hostWrite(generation, "PvFeatureBooleanSet", name, value ? "1" : "0", AttrKind::Boolean,
                     [&](Attribute &a) {
                         a.b = value;
                         return ePvErrSuccess;
                     });
}

tPvErr SimCamera::featureGetString(uint64_t generation, const char *name, std::string *value)
{
    return hostRead(generation, name, AttrKind::String, [&](const Attribute &a) { *value = a.text; });
}

tPvErr SimCamera::featureSetString(uint64_t generation, const char *name, const char *value)
{
    return hostWrite(generation, "PvFeatureStringSet", name, value, AttrKind::String,
                     [&](Attribute &a) { return storeString(a, value); });
}

tPvErr SimCamera::adjustPacketSize(uint64_t generation, unsigned long maximum)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (tPvErr e = checkSession(generation))
        return e;
    Attribute *a = attrs_.find("PacketSize");
    if (!a)
        return ePvErrNotFound;
    // A maximum of 9000 with an MTU of 1500 gives 1500, while one below 576 is refused rather than
    // raised. The size is stored directly, so the adjustment does not appear in the call log.
    unsigned long size = std::min<unsigned long>(maximum, mtu_);
    if (size < minPacket)
        return ePvErrBadParameter;
    a->u = static_cast<uint32_t>(size);
    return ePvErrSuccess;
}

tPvErr SimCamera::attachStream(uint64_t generation, std::shared_ptr<pvapi::FrameSink> sink)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (tPvErr e = checkSession(generation))
            return e;
        sink_ = std::move(sink);
    }
    // A fast camera with no sink sleeps for short spells in produceFrame(); this lets it go on at
    // once.
    wake_.notify_all();
    return ePvErrSuccess;
}

void SimCamera::detachStream()
{
    // The engine works with its own reference, so a frame under way may still be completed to the
    // sink after this returns, and the sink lives at least until then.
    std::lock_guard<std::mutex> lock(mutex_);
    sink_.reset();
}

// Caller holds mutex_.
void SimCamera::settingsChanged(const std::string &name)
{
    // If the rate rises from 0.1 to 10 two seconds after a frame, the last frame plus 0.1 seconds
    // lies in the past, so the next frame is due now.
    if (name == "FrameRate") {
        // A new rate applies from the last frame on, not after the old period.
        nextDue_ = std::max(lastFrame_ + framePeriod(), Clock::now());
    }
    // Recomputing here would at once overwrite a TotalBytesPerFrame set through setAttribute(). It
    // lasts until another setting changes.
    if (name != "TotalBytesPerFrame")
        updateTotalBytes();
}

void SimCamera::updateTotalBytes()
{
    uint64_t bytes = imageBytes(currentShape());
    // Capped rather than wrapped, since a large region can need more bytes than 32 bits can
    // express.
    attrs_.setUint("TotalBytesPerFrame", static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX)));
}

ImageShape SimCamera::currentShape() const
{
    ImageShape s;
    s.width = attrs_.uintValue("Width");
    s.height = attrs_.uintValue("Height");
    // A format that is missing or was forced to an unknown symbol is drawn as Mono8.
    if (!formatFromSymbol(attrs_.enumValue("PixelFormat"), &s.format))
        s.format = ePvFmtMono8;
    s.sensorBits = attrs_.uintValue("SensorBits");
    // A pattern number above 3 is drawn as RGGB, while produceFrame() still reports the number
    // itself in the frame.
    s.bayer = bayerField_ <= 3 ? bayerField_ : uint32_t(ePvBayerRGGB);
    s.pattern = pattern_;
    return s;
}

SimCamera::Clock::duration SimCamera::framePeriod() const
{
    float rate = attrs_.floatValue("FrameRate");
    // A rate of 30 gives about 33.3 ms. A missing rate or one of 0 gives one second instead of a
    // division by zero.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(rate > 0 ? 1.0 / rate : 1.0));
}

uint64_t SimCamera::ticksNow() const
{
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - tickZero_).count();
    if (ns < 0)
        ns = 0;
    // At a frequency of 1000000000 a 64-bit product would overflow after about 18 seconds, hence
    // the 128 bits. Dividing last keeps the fraction: 2.5 seconds at 1000000 make 2500000 ticks.
    unsigned __int128 t = static_cast<unsigned __int128>(ns) * attrs_.uintValue("TimeStampFrequency");
    return static_cast<uint64_t>(t / 1000000000u);
}

// --- the camera's own side -----------------------------------------------------

int SimCamera::setAttribute(const std::string &name, const std::string &value, std::string *error, bool checked)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Attribute *a = attrs_.find(name);
        if (!a) {
            *error = "camera " + std::to_string(uniqueId_) + " has no attribute " + name;
            return 1;
        }
        // The camera holds only what it would take from the host; a forced value skips
        // these checks, not the parsing.
        switch (a->kind) {
        case AttrKind::Uint32: {
            uint64_t v = 0;
            bool ok = parseUnsigned(value, UINT32_MAX, &v);
            // A forced value also skips the fitting in storeUint(), so Width may exceed the sensor
            // until the next checked write to an attribute of that axis.
            if (ok && !checked)
                a->u = static_cast<uint32_t>(v);
            else if (ok)
                ok = storeUint(name, *a, static_cast<uint32_t>(v)) == ePvErrSuccess;
            if (!ok) {
                *error = name + " takes an unsigned integer " +
                         (checked ? uintRangeText(name, *a) : "0 to 4294967295") + ", not \"" + value + "\"";
                return 1;
            }
            break;
        }
        case AttrKind::Float32: {
            float v = 0.0f;
            bool ok = parseFloat(value, &v);
            if (ok && !checked)
                a->f = v;
            else if (ok)
                ok = storeFloat(*a, v) == ePvErrSuccess;
            if (!ok) {
                *error = name + " takes a finite number" +
                         (checked ? " " + formatFloat(a->fmin) + " to " + formatFloat(a->fmax) : "") +
                         ", not \"" + value + "\"";
                return 1;
            }
            break;
        }
        case AttrKind::Enum: {
            bool ok = !value.empty();
            // A forced symbol need not be in the list, but an empty value goes to storeEnum() even
            // when forced.
            if (ok && !checked)
                a->text = value;
            else
                ok = storeEnum(*a, value) == ePvErrSuccess;
            if (!ok) {
                *error = name + " takes one of " + joinSymbols(a->symbols) + ", not \"" + value + "\"";
                return 1;
            }
            break;
        }
        case AttrKind::String:
            if (checked && storeString(*a, value) != ePvErrSuccess) {
                *error = name + " holds up to " + std::to_string(a->maxLength) + " characters, not " +
                         std::to_string(value.size());
                return 1;
            }
            a->text = value;
            break;
        case AttrKind::Boolean:
            if (value == "1" || value == "true")
                a->b = true;
            else if (value == "0" || value == "false")
                a->b = false;
            else {
                *error = name + " takes 0, 1, false or true, not \"" + value + "\"";
                return 1;
            }
            break;
        case AttrKind::Command:
            *error = name + " is a command, not a value";
            return 1;
        }
        // Runs for forced values too, so the frame size and the due time follow them.
        settingsChanged(name);
    }
    wake_.notify_all();
    return 0;
}

int SimCamera::getAttribute(const std::string &name, std::string *value)
{
    // An unknown name and a command, which has no value, both give 1 and leave *value as it was.
    std::lock_guard<std::mutex> lock(mutex_);
    const Attribute *a = attrs_.find(name);
    if (!a)
        return 1;
    switch (a->kind) {
    case AttrKind::Uint32: *value = std::to_string(a->u); break;
    case AttrKind::Float32: *value = formatFloat(a->f); break;
    case AttrKind::Enum:
    case AttrKind::String: *value = a->text; break;
    case AttrKind::Boolean: *value = a->b ? "1" : "0"; break;
    case AttrKind::Command: return 1;
    }
    return 0;
}

void SimCamera::setExtraFeatures(bool full)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The attributes in force stay as they are until powerCycle() rebuilds the table from
    // options_; describe() shows the difference until then.
    options_.extraFeatures = full;
}

void SimCamera::failFrames(int status, int count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Applies to the next count exposures. One that is dropped because the host has no buffer
    // queued uses up one of them too.
    failStatus_ = status;
    failCount_ = count;
}

bool SimCamera::waitIdle(std::chrono::milliseconds limit)
{
    // acquiring_ alone is not enough, because the last frame of an acquisition clears it before
    // the frame is handed back. The result is false if the limit passes first.
    std::unique_lock<std::mutex> lock(mutex_);
    // Wait: for the engine to leave produceFrame (it notifies idle_ under
    // mutex_) with no acquisition running.
    return idle_.wait_for(lock, limit, [&] { return !acquiring_ && !producing_; });
}

int SimCamera::triggerLine(int line, std::string *error)
{
    if (line < 1 || line > 4) {
        *error = "line " + std::to_string(line) + " does not exist (1 to 4)";
        return 1;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A pulse on a line that the camera is not waiting for is ignored, and the call still
        // returns 0; only a line number outside 1 to 4 is an error.
        if (plugged_ && acquiring_ && attrs_.enumValue("FrameStartTriggerMode") == "SyncIn" + std::to_string(line))
            pendingTriggers_++;
    }
    wake_.notify_all();
    return 0;
}

std::vector<std::string> SimCamera::callLog()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return callLog_;
}

void SimCamera::clearCallLog()
{
    std::lock_guard<std::mutex> lock(mutex_);
    callLog_.clear();
}

std::string SimCamera::describe()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::ostringstream out;
    // The last part compares the features in force with those chosen for the next power-up, so a
    // pending change shows as, for example, "features=basic (full after a power cycle)".
    out << uniqueId_ << " " << attrs_.enumValue("DeviceIPAddress") << " model=" << modelName_ << " name=\""
        << cameraName_ << "\" serial=" << serialNumber_ << " sensor=" << attrs_.enumValue("SensorType") << " "
        << attrs_.uintValue("SensorWidth") << "x" << attrs_.uintValue("SensorHeight") << "x"
        << attrs_.uintValue("SensorBits") << " format=" << attrs_.enumValue("PixelFormat") << " "
        << (plugged_ ? "plugged" : "unplugged") << (powerUpDue_ ? " powering-up" : "")
        << (masterToken_ ? " open" : "")
        << (acquiring_ ? " acquiring" : "") << " frames=" << attrs_.uintValue("StatFramesCompleted")
        << (extraFeaturesNow_ ? "" : " features=basic")
        << (extraFeaturesNow_ == options_.extraFeatures ? ""
            : options_.extraFeatures ? " (full after a power cycle)" : " (basic after a power cycle)");
    return out.str();
}

int SimCamera::renderFrame(void *buffer, unsigned long bufferSize, unsigned long frameNumber, std::string *error)
{
    ImageShape shape;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The shape is copied under the lock, and the drawing is done without it. Neither the
        // camera's frame counter nor its statistics change.
        shape = currentShape();
    }
    uint64_t bytes = imageBytes(shape);
    if (!buffer || bufferSize < bytes) {
        *error = "buffer of " + std::to_string(bufferSize) + " bytes; the frame needs " + std::to_string(bytes);
        return 1;
    }
    renderer_.render(shape, static_cast<uint32_t>(frameNumber), buffer);
    return 0;
}

// --- streaming -------------------------------------------------------------------

void SimCamera::engine()
{
    // The lock is held except in the waits, in the power-up callback and in parts of
    // produceFrame(). After each wait the loop starts over, because a wake-up may mean a stop, an
    // unplug, a new setting or the end of the thread.
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        if (powerUpDue_) {
            if (Clock::now() < *powerUpDue_) {
                wake_.wait_until(lock, *powerUpDue_);
                continue;
            }
            // Cleared before the callback runs, so one power cycle gives one power-up. The
            // callback is moved to a local because it runs without the lock, when powerUp_ may be
            // changed by others.
            powerUpDue_.reset();
            tickZero_ = Clock::now(); // the clock starts when the camera does
            std::function<void()> powerUp = std::move(powerUp_);
            powerUp_ = nullptr;
            // Plugging takes the backend's lock, which comes before ours.
            lock.unlock();
            if (powerUp)
                powerUp();
            lock.lock();
            continue;
        }
        if (!acquiring_ || !plugged_) {
            wake_.wait(lock);
            continue;
        }
        std::string mode = attrs_.enumValue("FrameStartTriggerMode");
        bool timed = mode == "Freerun" || mode == "FixedRate";
        // A fast camera ignores the due times; the buffers the host queues set its pace in
        // produceFrame().
        if (timed && !fast_) {
            auto now = Clock::now();
            if (now < nextDue_) {
                wake_.wait_until(lock, nextDue_);
                continue;
            }
            // The due time moves on from the previous due time, not from now, so small delays do
            // not add up. With a period of 100 ms, a frame due at 0 and handled at 250 would make
            // the next due at 100; that is past, so it becomes 350.
            const Clock::duration period = framePeriod();
            nextDue_ += period;
            if (nextDue_ < now)
                nextDue_ = now + period; // fell behind: no burst to catch up
        } else if (!timed) {
            if (pendingTriggers_ == 0) {
                wake_.wait(lock);
                continue;
            }
            // One trigger gives one frame. Triggers that arrive while a frame is produced stay
            // counted and are served afterwards.
            pendingTriggers_--;
        }
        produceFrame(lock, timed && fast_);
    }
}

// Called and returns with mutex_ held; releases it around the sink and the rendering.
// A stop meanwhile still lets the frame under way be handed back, as a camera
// finishes the transfer it started; waitIdle waits for it.
void SimCamera::produceFrame(std::unique_lock<std::mutex> &lock, bool fast)
{
    // Clears the flag and wakes waitIdle() on every way out of the function. Each return is made
    // with mutex_ held, which protects producing_.
    struct Producing {
        SimCamera &camera;
        explicit Producing(SimCamera &c) : camera(c) { camera.producing_ = true; }
        ~Producing()
        {
            camera.producing_ = false;
            camera.idle_.notify_all();
        }
    } producing(*this);
    // The copy keeps the sink alive while the lock is released, even if it is detached. The two
    // numbers show afterwards whether the link or the power was lost meanwhile.
    std::shared_ptr<pvapi::FrameSink> sink = sink_;
    const uint64_t generation = generation_;
    const uint64_t powerCycles = powerCycles_;
    if (fast) {
        if (!sink) {
            // With no due times to wait for, the engine would otherwise spin until a sink is
            // attached.
            wake_.wait_for(lock, std::chrono::milliseconds(20));
            return;
        }
        lock.unlock();
        bool ready = sink->waitForBuffer(std::chrono::milliseconds(20));
        lock.lock();
        // The state may have changed while the lock was released, so it is tested again before a
        // buffer is taken. The limit of 20 ms lets a stop be noticed even if no buffer comes.
        if (!ready || !acquiring_ || quit_ || generation != generation_)
            return;
    }
    tPvFrame *frame = nullptr;
    if (sink) {
        lock.unlock();
        frame = sink->acquireBuffer();
        lock.lock();
    }
    // The link went down while the buffer was being fetched. The buffer still has to go back to
    // the sink, but nothing was exposed, so no frame number is used and no statistic changes.
    if (frame && generation != generation_) {
        waitLossTold(lock, generation);
        lock.unlock();
        sink->completeBuffer(frame, ePvErrDataMissing);
        lock.lock();
        return;
    }
    // In fast mode no buffer means no exposure, so nothing is numbered or counted as dropped.
    if (!frame && fast)
        return;

    // The camera exposes a frame whether or not the host has room for it.
    const uint32_t frameCount = ++frameCounter_;
    // What the frame needs from the attributes is copied now, because the host may change them
    // while the lock is released for the rendering.
    const uint64_t ticks = ticksNow();
    const ImageShape shape = currentShape();
    const uint32_t regionX = attrs_.uintValue("RegionX"), regionY = attrs_.uintValue("RegionY");
    tPvErr status = ePvErrSuccess;
    if (failCount_ > 0) {
        status = static_cast<tPvErr>(failStatus_);
        failCount_--;
    }
    // A value of -1 is left alone and so never ends the acquisition. Exposures without a buffer
    // count as well: outside fast mode, a MultiFrame acquisition of 3 ends after three exposures
    // even if the host got only one frame.
    if (framesLeft_ > 0 && --framesLeft_ == 0)
        acquiring_ = false;
    lastFrame_ = Clock::now();
    if (!frame) {
        // The frame number is used up by now, so the host sees a gap in FrameCount. With no stream
        // attached there is nobody to lose the frame, and it is not counted.
        if (sink) {
            Attribute *d = attrs_.find("StatFramesDropped");
            if (d)
                d->u++;
        }
        return;
    }
    // Rendering may take long, so host calls are not held up by it. The buffer belongs to this
    // function until completeBuffer().
    lock.unlock();

    const uint64_t bytes = imageBytes(shape);
    frame->Width = shape.width;
    frame->Height = shape.height;
    frame->RegionX = regionX;
    frame->RegionY = regionY;
    frame->Format = shape.format;
    frame->BitDepth = bitDepthFor(shape.format, shape.sensorBits);
    frame->BayerPattern = static_cast<tPvBayerPattern>(bayerField_);
    frame->FrameCount = frameCount;
    // The 64-bit count is split into two halves: 4294967301 ticks give 1 in TimestampHi and 5 in
    // TimestampLo.
    frame->TimestampLo = static_cast<tPvUint32>(ticks & 0xffffffffu);
    frame->TimestampHi = static_cast<tPvUint32>(ticks >> 32);
    frame->AncillarySize = 0;
    frame->ImageSize = 0;
    // An injected failure keeps its own status even if the buffer is too small as well. In either
    // case nothing is drawn and ImageSize stays 0.
    if (status == ePvErrSuccess && bytes > frame->ImageBufferSize)
        status = ePvErrBufferTooSmall;
    if (status == ePvErrSuccess) {
        renderer_.render(shape, frameCount, frame->ImageBuffer);
        frame->ImageSize = static_cast<unsigned long>(bytes);
    }

    lock.lock();
    if (generation != generation_) {
        status = ePvErrDataMissing; // the link went down during the transfer
        // The wait releases mutex_, which the thread that dropped the link needs in order to
        // record that the sink has been told.
        waitLossTold(lock, generation);
    }
    if (powerCycles == powerCycles_) // the statistics went with the power
        countCompletion(status, bytes);
    // The sink is called without mutex_. The lock is taken again afterwards for the engine's loop
    // and for clearing producing_.
    lock.unlock();
    sink->completeBuffer(frame, status);
    lock.lock();
}

// Caller holds mutex_ (released while waiting). Wait: for the unplugging
// thread to have told the sink of the loss that ended this frame's session.
void SimCamera::waitLossTold(std::unique_lock<std::mutex> &lock, uint64_t frameGeneration)
{
    // The loss is recorded under the new generation, so a frame of session 5 is released by 6 or
    // higher. quit_ ends the wait too, so the destructor's join is not held up.
    wake_.wait(lock, [&] { return lostToldGeneration_ > frameGeneration || quit_; });
}

// Caller holds mutex_.
void SimCamera::countCompletion(tPvErr status, uint64_t bytes)
{
    // A statistic left out by the missing= option is skipped, and a counter that passes 32 bits
    // starts again from 0.
    auto bump = [&](const char *name, uint64_t by) {
        if (Attribute *a = attrs_.find(name))
            a->u = static_cast<uint32_t>(a->u + by);
    };
    // A packet size that is missing or was forced too low is raised to the minimum, or the
    // subtraction below could reach zero or wrap.
    uint32_t packet = std::max(minPacket, attrs_.uintValue("PacketSize"));
    // Divides by the payload of a packet and rounds up. A 640x480 Mono8 image has 307200 bytes;
    // packets of 1500 carry 1464 each, which makes 210 packets, and 212 with leader and trailer.
    uint64_t packets = (bytes + (packet - packetOverhead) - 1) / (packet - packetOverhead) + 2; // leader, trailer
    if (status == ePvErrSuccess) {
        bump("StatFramesCompleted", 1);
        bump("StatPacketsReceived", packets);
        auto now = Clock::now();
        // Completion times of the last second are kept. The rate is the number of intervals over
        // the time they span: 11 completions within 0.5 seconds give 10 / 0.5 = 20.
        completions_.push_back(now);
        while (!completions_.empty() && now - completions_.front() > std::chrono::seconds(1))
            completions_.pop_front();
        // With a single completion there is no interval to measure, so the last rate stays in
        // place.
        if (completions_.size() >= 2) {
            double span = std::chrono::duration<double>(completions_.back() - completions_.front()).count();
            if (span > 0)
                attrs_.setFloat("StatFrameRate", static_cast<float>((completions_.size() - 1) / span));
        }
    } else if (status == ePvErrDataMissing) {
        // A cut-off frame is shown as having lost exactly one packet, which was requested again
        // but did not arrive.
        bump("StatPacketsReceived", packets - 1);
        bump("StatPacketsMissed", 1);
        bump("StatPacketsRequested", 1);
    } else {
        // Any other failure counts all packets as received and one of them as erroneous.
        bump("StatPacketsReceived", packets);
        bump("StatPacketsErroneous", 1);
    }
}

} // namespace pvsim
