#include "tiffSaver.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asynPortDriver.h>
#include <epicsStdio.h>

#include "tiffNumbering.h"
#include "tiffWriter.h"

namespace kplugins {

const char *const TiffSaver::driverDropsParam = "KV_ARRAYS_DROPPED";

namespace {

// Names taken in a row before an array counts as failed, so a directory that fills with
// other files cannot keep the writer busy.
const int maxTakenNames = 100;

} // namespace

bool TiffSaver::readDriverDrops(const std::string &port, epicsUInt32 *value)
{
    asynPortDriver *driver = findAsynPortDriver(port.c_str());
    int index;
    if (!driver || driver->findParam(driverDropsParam, &index) != asynSuccess)
        return false;
    epicsInt32 v = 0;
    driver->lock();
    asynStatus status = driver->getIntegerParam(index, &v);
    driver->unlock();
    if (status == asynParamUndefined) {
        v = 0; // created, not counted yet
        status = asynSuccess;
    }
    if (status != asynSuccess)
        return false;
    *value = static_cast<epicsUInt32>(v);
    return true;
}

bool TiffSaver::safePrefix(const std::string &prefix)
{
    if (prefix.empty() || prefix.size() > 100 || prefix[0] == '.')
        return false;
    for (char c : prefix) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

std::string TiffSaver::directoryProblem(const std::string &directory)
{
    if (directory.empty())
        return "no directory given";
    struct stat st;
    if (stat(directory.c_str(), &st) != 0)
        return "directory " + directory + " does not exist (" + strerror(errno) + ")";
    if (!S_ISDIR(st.st_mode))
        return directory + " is not a directory";
    // Permission bits say nothing for root or a read-only mount: try it.
    std::string probe = directory + "/.tiffSave-XXXXXX";
    int fd = mkstemp(&probe[0]);
    if (fd < 0)
        return "directory " + directory + " cannot be written (" + strerror(errno) + ")";
    close(fd);
    unlink(probe.c_str());
    return "";
}

std::unique_ptr<TiffSaver> TiffSaver::start(const std::string &port, const std::string &directory,
                                            const std::string &prefix, size_t queueSize,
                                            std::string *error, Writer writer)
{
    auto refuse = [error](const std::string &text) {
        if (error)
            *error = text;
        return std::unique_ptr<TiffSaver>();
    };
    if (!safePrefix(prefix))
        return refuse("prefix \"" + prefix + "\" is not a plain file name (letters, digits, _ - . "
                      "only, not starting with .)");
    if (queueSize < minQueueSize || queueSize > maxQueueSize)
        return refuse("queue size " + std::to_string(queueSize) + " is outside " + std::to_string(minQueueSize) +
                      " to " + std::to_string(maxQueueSize));
    std::string problem = directoryProblem(directory);
    if (!problem.empty())
        return refuse(problem);
    unsigned long highest = 0;
    if (!highestFileNumber(directory, prefix, &highest, &problem))
        return refuse(problem);
    if (!writer)
        writer = writeTiff;
    std::unique_ptr<TiffSaver> saver(new TiffSaver(port, directory, prefix, queueSize, highest + 1, writer));
    // Read before subscribing: a drop from then on belongs to this run.
    saver->driverCounted_ = readDriverDrops(port, &saver->driverDropsAtStart_);
    saver->thread_ = std::thread(&TiffSaver::writerLoop, saver.get());
    TiffSaver *self = saver.get();
    saver->subscription_ = khost::subscribeArrays(port.c_str(), [self](NDArray *a) { self->onArray(a); });
    if (!saver->subscription_) {
        saver->stop();
        return refuse("no port " + port);
    }
    return saver;
}

TiffSaver::TiffSaver(const std::string &port, const std::string &directory, const std::string &prefix,
                     size_t queueSize, unsigned long firstNumber, Writer writer)
    : port_(port), directory_(directory), prefix_(prefix), queueSize_(queueSize), writer_(std::move(writer))
{
    counts_.nextNumber = firstNumber;
}

TiffSaver::~TiffSaver()
{
    stop();
}

void TiffSaver::stop()
{
    // Unsubscribing first waits for a callback that is running, so nothing is queued after
    // the writer has been told to finish.
    subscription_.reset();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (stopped_)
            return;
    }
    // The run's drops by the driver, taken once: the port may be gone later. Only the
    // thread that stops the saver gets here (stop() is not called from two at once).
    unsigned long driverDropped = driverDropsSinceStart();
    std::lock_guard<std::mutex> guard(mutex_);
    counts_.driverDropped = driverDropped;
    stopped_ = true;
}

unsigned long TiffSaver::driverDropsSinceStart()
{
    epicsUInt32 now;
    if (!driverCounted_ || !readDriverDrops(port_, &now))
        return 0;
    // The counter wraps as an unsigned 32-bit number.
    return static_cast<epicsUInt32>(now - driverDropsAtStart_);
}

void TiffSaver::onArray(NDArray *array)
{
    // Runs on the port's frame thread: never wait here.
    std::lock_guard<std::mutex> guard(mutex_);
    if (stopping_ || queue_.size() >= queueSize_) {
        counts_.dropped++;
        return;
    }
    array->reserve();
    queue_.push_back(array);
    wake_.notify_one();
}

void TiffSaver::writerLoop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Waits for an array, or for stop() once the queue is empty.
        wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
        if (queue_.empty())
            return;
        NDArray *array = queue_.front();
        queue_.pop_front();
        save(array, lock);
        array->release();
    }
}

void TiffSaver::save(NDArray *array, std::unique_lock<std::mutex> &lock)
{
    std::string error;
    for (int attempt = 0; attempt < maxTakenNames; attempt++) {
        // Only this thread changes nextNumber; a failed write leaves no gap.
        const unsigned long number = counts_.nextNumber;
        const std::string path = fileName(number);
        lock.unlock();
        error.clear();
        bool ok = writer_(array, path, &error);
        // The writer removes what it made; anything left at the name is someone else's.
        bool taken = !ok && fileNameTaken(path);
        lock.lock();
        if (ok) {
            counts_.written++;
            if (counts_.firstNumber == 0)
                counts_.firstNumber = number;
            counts_.lastNumber = number;
            counts_.nextNumber = number + 1;
            return;
        }
        if (!taken || number >= maxFileNumber)
            break;
        counts_.nextNumber = number + 1;
    }
    bool first = counts_.failed == 0;
    counts_.failed++;
    lastError_ = error;
    if (first)
        epicsStdoutPrintf("tiffSave %s: %s\n", port_.c_str(), error.c_str());
}

TiffSaverCounts TiffSaver::counts()
{
    // Read before taking mutex_: the port lock is never taken under it.
    unsigned long driverDropped = driverDropsSinceStart();
    std::lock_guard<std::mutex> guard(mutex_);
    TiffSaverCounts c = counts_;
    c.queued = queue_.size();
    if (!stopped_)
        c.driverDropped = driverDropped;
    return c;
}

std::string TiffSaver::lastError()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return lastError_;
}

std::string TiffSaver::fileName(unsigned long number) const
{
    char digits[32];
    snprintf(digits, sizeof digits, "_%06lu.tif", number);
    return directory_ + "/" + prefix_ + digits;
}

} // namespace kplugins
