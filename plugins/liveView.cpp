/*
 * Feeds one port's arrays to web clients as JPEG pictures and answers snapshot, status and control
 * requests. onArray keeps just the newest watched array in pending_; the encoder thread takes it,
 * converts it without the lock and publishes it in picture_, where clients wait in nextPicture.
 * mutex_ guards this hand-over, the counters and the stream list, and arrayReady_ and
 * pictureReady_ signal its two steps. Snapshots bypass the encoder and use the port's last array.
 * Shutdown has to end the subscription before the server and the encoder.
 */
#include "liveView.h"

#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <asynPortDriver.h>
#include <epicsStdio.h>
#include <khostParams.h>
#include <khostPort.h>

#include "liveViewImage.h"
#include "liveViewServer.h"
#include "tiffWriter.h"

namespace kplugins {

// The comparison in watchedLocked takes this by reference, so before C++17 the class constant
// needs a definition here to link.
constexpr std::chrono::seconds LiveView::watchHold;

namespace {

const int jpegQuality = 85;
// 32 arrival times give at most 31 intervals to average the frame rate over.
const size_t arrivalsKept = 32;

// The driver's parameters shown by /status.json, by their drvInfo names.
const char *const statusParams[] = {"STATUS",       "STATUS_MESSAGE", "ACQUIRE",          "ARRAY_COUNTER",
                                    "ACQ_TIME",     "ACQ_PERIOD",     "IMAGE_MODE",       "NIMAGES",
                                    "NIMAGES_COUNTER", "ARRAY_SIZE_X", "ARRAY_SIZE_Y", "DATA_TYPE",
                                    "COLOR_MODE",   "BITS_PER_PIXEL", "KV_ARRAYS_DROPPED"};

// Indexed by the driver's STATUS number, so the order is fixed. statusJson passes -1 when STATUS
// is missing or unset, which gives "unknown".
const char *statusName(int status)
{
    static const char *const names[] = {"Idle",  "Acquire", "Readout",      "Correct",      "Saving", "Aborting",
                                        "Error", "Waiting", "Initializing", "Disconnected", "Aborted"};
    return status >= 0 && status <= 10 ? names[status] : "unknown";
}

std::string jsonString(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string jsonNumber(double v)
{
    // JSON has no notation for infinity or NaN, so printing them would make the whole status
    // document unparsable.
    if (!std::isfinite(v))
        return "null";
    char text[32];
    snprintf(text, sizeof text, "%.10g", v);
    return text;
}

std::string jsonValue(const khost::ParamValue &v)
{
    if (!v.defined)
        return "null";
    switch (v.type) {
    case asynParamInt32: return std::to_string(v.ival);
    case asynParamFloat64: return jsonNumber(v.dval);
    case asynParamOctet: return jsonString(v.sval);
    default: return "null";
    }
}

// Bits are per sample, so colour multiplies by three: 8 bits give "RGB24", while 12-bit mono gives
// "Mono12". The mask keeps the pattern index within the four names.
std::string pixelFormat(const ArrayLayout &l)
{
    static const char *const bayer[] = {"RGGB", "GBRG", "GRBG", "BGGR"};
    switch (l.colorMode) {
    case NDColorModeMono: return "Mono" + std::to_string(l.bits);
    case NDColorModeBayer: return "Bayer" + std::to_string(l.bits) + " " + bayer[l.bayerPattern & 3];
    default: return "RGB" + std::to_string(l.bits * 3);
    }
}

} // namespace

std::unique_ptr<LiveView> LiveView::start(const LiveViewOptions &options, std::string *error)
{
    asynPortDriver *driver = findAsynPortDriver(options.port.c_str());
    if (!driver) {
        *error = "no port " + options.port;
        return nullptr;
    }
    std::unique_ptr<LiveView> view(new LiveView(options, driver));
    // The server comes first, so a failure there ends the start before any thread or subscription
    // exists. The subscription comes last, when the encoder is there to take arrays.
    view->server_ = LiveViewServer::start(*view, error);
    if (!view->server_)
        return nullptr;
    view->boundPort_ = view->server_->port();
    view->encoder_ = std::thread([v = view.get()] {
        pthread_setname_np(pthread_self(), "liveViewEncode");
        v->encoderLoop();
    });
    // The callback holds a plain pointer, so the subscription must not outlive the view; stop,
    // which the destructor also calls, resets it before anything else.
    LiveView *self = view.get();
    view->subscription_ = khost::subscribeArrays(options.port.c_str(), [self](NDArray *a) { self->onArray(a); });
    if (!view->subscription_) {
        view->stop();
        *error = "port " + options.port + " delivers no arrays";
        return nullptr;
    }
    return view;
}

LiveView::LiveView(const LiveViewOptions &options, asynPortDriver *driver) : options_(options), driver_(driver) {}

LiveView::~LiveView()
{
    stop();
}

// Can be called again: start calls it on failure and the destructor then repeats it. The joinable
// test and the nulling of pending_ make the second pass harmless.
void LiveView::stop()
{
    // No new arrays first (waits for a running callback), then the clients and the encoder.
    subscription_.reset();
    {
        // Set under the mutex so that a waiter cannot test the flag, miss the notification and
        // then sleep on.
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    arrayReady_.notify_all();
    pictureReady_.notify_all();
    if (server_)
        server_->stop();
    if (encoder_.joinable())
        encoder_.join();
    // The encoder returns on stopping_ without taking pending_, so the reference reserved in
    // onArray may still be held and has to be given back here.
    NDArray *left;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        left = pending_;
        pending_ = nullptr;
    }
    if (left)
        left->release();
}

std::string LiveView::url() const
{
    std::string host = options_.address.find(':') != std::string::npos ? "[" + options_.address + "]" : options_.address;
    return "http://" + host + ":" + std::to_string(boundPort_) + "/";
}

// Call with mutex_ held. A view counts as watched while a stream is joined or for watchHold after
// the last nextPicture call; a zero lastFetch_ means nobody has asked yet.
bool LiveView::watchedLocked(std::chrono::steady_clock::time_point now) const
{
    return !streams_.empty() || (lastFetch_.time_since_epoch().count() != 0 && now - lastFetch_ < watchHold);
}

void LiveView::onArray(NDArray *array)
{
    // The port's frame thread: never waits here.
    const auto now = std::chrono::steady_clock::now();
    NDArray *replaced = nullptr;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        counts_.received++;
        // Arrivals are noted before the watched test, so the frame rate stays right while nobody
        // is looking.
        arrivals_.push_back(now);
        if (arrivals_.size() > arrivalsKept)
            arrivals_.pop_front();
        if (stopping_)
            return;
        if (!watchedLocked(now)) {
            counts_.unwatched++;
            return;
        }
        // The reference keeps the driver from reusing the array after this callback returns.
        // Whoever takes pending_ out, whether the encoder, a later onArray or stop, takes over the
        // duty to release it.
        array->reserve();
        replaced = pending_;
        pending_ = array;
        if (replaced)
            counts_.skipped++;
    }
    arrayReady_.notify_one();
    // Released after the mutex is dropped, so no call into the array's pool is made while holding
    // it.
    if (replaced)
        replaced->release();
}

// Runs on the encoder thread and is the sole writer of picture_. The lock is open during
// conversion, so onArray can go on replacing pending_; encoding_ keeps the array being worked on
// visible in counts().
void LiveView::encoderLoop()
{
    DisplayImage image;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        arrayReady_.wait(lock, [this] { return pending_ || stopping_; });
        if (stopping_)
            return;
        NDArray *array = pending_;
        pending_ = nullptr;
        encoding_ = true;
        lock.unlock();
        std::string error;
        auto picture = std::make_shared<LiveViewJpeg>();
        bool ok = toDisplay(array, &image, &error) && encodeJpeg(image, jpegQuality, &picture->data, &error);
        // Has to be read before the release below, after which the array may be reused for another
        // frame.
        picture->uniqueId = array->uniqueId;
        picture->width = image.width;
        picture->height = image.height;
        array->release();
        lock.lock();
        encoding_ = false;
        if (!ok) {
            // Once per distinct reason, so a stream of one bad kind prints one line.
            if (error != lastError_)
                epicsStdoutPrintf("liveView %s: %s\n", options_.port.c_str(), error.c_str());
            // Not cleared by a later success, so the same reason stays silent until a different
            // one has been printed.
            lastError_ = error;
            counts_.failed++;
            continue;
        }
        picture->sequence = nextSequence_++;
        picture_ = std::move(picture);
        counts_.encoded++;
        pictureReady_.notify_all();
    }
}

// A caller passes the sequence it last got and waits for a higher one. On a timeout the current
// picture comes back even if it is not newer, or null if there is none yet, so the caller has to
// compare sequences. Null is also the answer while stopping. The shared pointer keeps the data
// alive when the encoder publishes a replacement.
std::shared_ptr<const LiveViewJpeg> LiveView::nextPicture(unsigned long long after, std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Marking the fetch before waiting makes the view watched, so the next array is encoded for
    // this caller.
    lastFetch_ = std::chrono::steady_clock::now();
    pictureReady_.wait_for(lock, wait, [&] { return stopping_ || (picture_ && picture_->sequence > after); });
    if (stopping_)
        return nullptr;
    return picture_;
}

bool LiveView::joinStream(unsigned long long *id)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (stopping_ || streams_.size() >= maxStreamClients)
        return false;
    StreamClient client;
    client.id = *id = nextStreamId_++;
    // Pictures published before joining must not count as skipped for this client, so its starting
    // point is the current sequence.
    client.joinedAt = picture_ ? picture_->sequence : 0;
    streams_.push_back(client);
    return true;
}

void LiveView::streamSent(unsigned long long id)
{
    std::lock_guard<std::mutex> guard(mutex_);
    for (StreamClient &c : streams_)
        if (c.id == id)
            c.sent++;
}

void LiveView::leaveStream(unsigned long long id)
{
    std::lock_guard<std::mutex> guard(mutex_);
    const unsigned long long published = nextSequence_ - 1;
    for (auto it = streams_.begin(); it != streams_.end(); ++it) {
        if (it->id == id) {
            // Moves the client's misses into a lasting total before it is erased. Joined at
            // sequence 10, with 4 sent and 17 published, it missed 17 - 10 - 4 = 3.
            endedStreamSkipped_ += published - it->joinedAt - it->sent;
            streams_.erase(it);
            return;
        }
    }
}

bool LiveView::stopping()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return stopping_;
}

LiveViewCounts LiveView::counts()
{
    std::lock_guard<std::mutex> guard(mutex_);
    LiveViewCounts c = counts_;
    // A client's pictures published since it joined that it has not taken.
    const unsigned long long published = nextSequence_ - 1;
    // Clients that have left plus, in the loop, those still connected, so the total does not drop
    // when a stream ends.
    c.streamSkipped = endedStreamSkipped_;
    for (const StreamClient &s : streams_)
        c.streamSkipped += published - s.joinedAt - s.sent;
    c.streamClients = streams_.size();
    c.inProgress = (pending_ ? 1 : 0) + (encoding_ ? 1 : 0);
    return c;
}

// Call with mutex_ held. Five arrivals spanning 0.4 s make four intervals of 0.1 s, so 10
// frames/s. That rate falls to 0 after 2 s of silence, whereas frames one second apart are given 3
// s.
double LiveView::framesPerSecondLocked(std::chrono::steady_clock::time_point now) const
{
    if (arrivals_.size() < 2)
        return 0.0;
    const double span = std::chrono::duration<double>(arrivals_.back() - arrivals_.front()).count();
    const double interval = span / (arrivals_.size() - 1);
    // Stale once no frame came for three intervals (and at least two seconds).
    const double quiet = std::chrono::duration<double>(now - arrivals_.back()).count();
    if (span <= 0.0 || quiet > std::max(2.0, 3 * interval))
        return 0.0;
    return 1.0 / interval;
}

std::string LiveView::statusJson()
{
    // Port lock first and alone; then our own counts.
    std::string driverPart;
    int statusCode = -1;
    std::string statusMessage;
    driver_->lock();
    for (const char *name : statusParams) {
        int index;
        khost::ParamValue value;
        // A parameter this driver does not have is left out of the JSON, while one that exists but
        // is unset appears as null.
        if (driver_->findParam(name, &index) != asynSuccess)
            continue;
        khost::getParamValue(driver_, index, 0, &value);
        if (!driverPart.empty())
            driverPart += ",";
        driverPart += jsonString(name) + ":" + jsonValue(value);
        if (std::string(name) == "STATUS" && value.defined)
            statusCode = value.ival;
        if (std::string(name) == "STATUS_MESSAGE")
            statusMessage = value.sval;
    }
    driver_->unlock();

    std::string imagePart = "null";
    // The last array is reserved separately from the parameters above, so its frame number can be
    // ahead of the ARRAY_COUNTER already read.
    NDArray *array = khost::reserveLastArray(options_.port.c_str());
    if (array) {
        ArrayLayout l;
        std::string error;
        if (arrayLayout(array, &l, &error))
            imagePart = "{\"frame\":" + std::to_string(array->uniqueId) + ",\"width\":" + std::to_string(l.width) +
                        ",\"height\":" + std::to_string(l.height) + ",\"dataType\":" +
                        jsonString(dataTypeName(array->dataType)) + ",\"bitsPerPixel\":" + std::to_string(array->bitsPerElement) +
                        ",\"bitsPerSample\":" + std::to_string(l.bits) +
                        ",\"colorMode\":" + jsonString(colorModeName(l.colorMode)) + ",\"pixelFormat\":" +
                        jsonString(pixelFormat(l)) + "}";
        else
            imagePart = "{\"frame\":" + std::to_string(array->uniqueId) + ",\"error\":" + jsonString(error) + "}";
        array->release();
    }

    // counts() locks mutex_ itself and the mutex is not recursive, so it has to be called outside
    // the block below.
    LiveViewCounts c = counts();
    double fps;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        fps = framesPerSecondLocked(std::chrono::steady_clock::now());
    }
    return "{\"port\":" + jsonString(options_.port) + ",\"status\":" + jsonString(statusName(statusCode)) +
           ",\"statusMessage\":" + jsonString(statusMessage) + ",\"framesPerSecond\":" + jsonNumber(fps) +
           ",\"image\":" + imagePart + ",\"view\":{\"received\":" + std::to_string(c.received) +
           ",\"encoded\":" + std::to_string(c.encoded) + ",\"skipped\":" + std::to_string(c.skipped) +
           ",\"unwatched\":" + std::to_string(c.unwatched) + ",\"streamSkipped\":" + std::to_string(c.streamSkipped) +
           ",\"failed\":" + std::to_string(c.failed) + ",\"inProgress\":" + std::to_string(c.inProgress) + ",\"streamClients\":" + std::to_string(c.streamClients) +
           "},\"controls\":" + (options_.controls ? "true" : "false") + ",\"driver\":{" + driverPart + "}}\n";
}

// Encodes in the calling thread from the port's last array, so it works without a watched stream
// and leaves the view's counters alone. uniqueId is written even when encoding fails, but not when
// there is no array.
bool LiveView::snapshotJpeg(std::string *jpeg, int *uniqueId, std::string *error)
{
    NDArray *array = khost::reserveLastArray(options_.port.c_str());
    if (!array) {
        *error = "no image yet";
        return false;
    }
    DisplayImage image;
    bool ok = toDisplay(array, &image, error) && encodeJpeg(image, jpegQuality, jpeg, error);
    *uniqueId = array->uniqueId;
    array->release();
    return ok;
}

bool LiveView::snapshotTiff(std::string *tiff, int *uniqueId, std::string *error)
{
    NDArray *array = khost::reserveLastArray(options_.port.c_str());
    if (!array) {
        *error = "no image yet";
        return false;
    }
    *uniqueId = array->uniqueId;
    // Written to an anonymous memory file, since libtiff seeks while writing.
    int fd = memfd_create("liveViewSnapshot", MFD_CLOEXEC);
    // Both descriptors share one memory file. fd is handed to writeTiffToDescriptor and not closed
    // here afterwards, so the duplicate is what the result is read through, and it is closed
    // below.
    int readBack = fd >= 0 ? dup(fd) : -1;
    bool ok = readBack >= 0 && writeTiffToDescriptor(array, fd, "snapshot.tiff", error);
    array->release();
    if (fd >= 0 && readBack < 0) {
        close(fd);
        *error = "no memory file for the snapshot";
    }
    if (readBack >= 0) {
        if (ok) {
            off_t size = lseek(readBack, 0, SEEK_END);
            tiff->resize(size > 0 ? static_cast<size_t>(size) : 0);
            // pread reads from offset 0 whatever position the shared file is left at. An empty
            // file or a short read counts as failure.
            ok = size > 0 && pread(readBack, &(*tiff)[0], tiff->size(), 0) == size;
            if (!ok)
                *error = "the snapshot could not be read back";
        }
        close(readBack);
    }
    return ok;
}

// error must come in empty: the status text is added only if the port write left no message of its
// own, so old text would be taken for the reason.
bool LiveView::writeAcquire(bool on, std::string *error)
{
    asynStatus status = khost::portWriteInt32(options_.port.c_str(), "ACQUIRE", on ? 1 : 0, error);
    if (status != asynSuccess && error->empty())
        *error = "the driver refused it (status " + std::to_string(status) + ")";
    return status == asynSuccess;
}

// param is a drvInfo name, and seconds goes to the driver with no range check here. error follows
// the same rule as in writeAcquire.
bool LiveView::writeSeconds(const char *param, double seconds, std::string *error)
{
    asynStatus status = khost::portWriteFloat64(options_.port.c_str(), param, seconds, error);
    if (status != asynSuccess && error->empty())
        *error = "the driver refused it (status " + std::to_string(status) + ")";
    return status == asynSuccess;
}

} // namespace kplugins
