/* tiffSave: writes every array a port delivers as DIRECTORY/PREFIX_NNNNNN.tif. */
#ifndef KORVANE_TIFF_SAVER_H
#define KORVANE_TIFF_SAVER_H

#include <stddef.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <NDArray.h>
#include <epicsTypes.h>
#include <NDArrayConsumer.h>

namespace kplugins {

struct TiffSaverCounts {
    unsigned long written = 0;
    unsigned long dropped = 0;       /* the queue was full */
    unsigned long driverDropped = 0; /* the port had no free array for a frame, during this run */
    unsigned long failed = 0;        /* the file could not be written */
    size_t queued = 0;
    unsigned long firstNumber = 0;   /* of the files written; 0 while there are none */
    unsigned long lastNumber = 0;
    unsigned long nextNumber = 0;    /* the next file's */
};

/* Arrays from the port's frame thread wait in a bounded queue (a reference reserved for
 * each) for the saver's own writer thread; when the queue is full they are dropped and
 * counted, so the frame thread never waits for the disk. Frames the driver itself could not
 * deliver are counted by the driver's "KV_ARRAYS_DROPPED" parameter (0 on a port without
 * it); the saver shows how much it grew during the run.
 * Numbering continues after the highest PREFIX_NNNNNN.tif or .tif.part already in the
 * directory, and a name found taken while saving is skipped: no file is ever replaced.
 * Locks: mutex_ is a leaf, held only to move arrays in and out of the queue and to update
 * the counts; the array callback runs without the port lock (the subscription's contract),
 * and the port lock (reading the driver's counter) is never taken with mutex_ held. */
class TiffSaver {
public:
    using Writer = std::function<bool(NDArray *, const std::string &path, std::string *error)>;

    static const size_t defaultQueueSize = 32;
    static const size_t minQueueSize = 1, maxQueueSize = 1024;
    /* The driver's count of frames it dropped for want of a free array. */
    static const char *const driverDropsParam;

    /* Checks the prefix, the queue size (minQueueSize to maxQueueSize) and the directory,
     * finds the first free number and subscribes to the port. Null with *error set, and
     * nothing started, when any of them is unusable. writer null: writeTiff. */
    static std::unique_ptr<TiffSaver> start(const std::string &port, const std::string &directory,
                                            const std::string &prefix, size_t queueSize,
                                            std::string *error, Writer writer = nullptr);

    /* Stops taking arrays, writes those already queued, then ends the writer thread. */
    ~TiffSaver();
    void stop();

    /* Until stop(), the driver's drops are read from the port now. */
    TiffSaverCounts counts();
    std::string fileName(unsigned long number) const; /* DIRECTORY/PREFIX_NNNNNN.tif */
    /* The port's driver drop count; false when it has none. */
    static bool readDriverDrops(const std::string &port, epicsUInt32 *value);
    const std::string &port() const { return port_; }
    const std::string &directory() const { return directory_; }
    const std::string &prefix() const { return prefix_; }
    size_t queueSize() const { return queueSize_; }
    /* The last write failure, empty when none. */
    std::string lastError();

    /* A prefix is safe when it is a plain file-name part: letters, digits, '_', '-', '.',
     * not starting with '.', at most 100 characters. */
    static bool safePrefix(const std::string &prefix);
    /* Empty when files can be created in the directory, else why not. */
    static std::string directoryProblem(const std::string &directory);

private:
    TiffSaver(const std::string &port, const std::string &directory, const std::string &prefix,
              size_t queueSize, unsigned long firstNumber, Writer writer);
    void onArray(NDArray *array);
    void writerLoop();
    /* Writes one array, past names found taken; the caller holds lock, released meanwhile. */
    void save(NDArray *array, std::unique_lock<std::mutex> &lock);
    unsigned long driverDropsSinceStart();

    const std::string port_, directory_, prefix_;
    const size_t queueSize_;
    Writer writer_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<NDArray *> queue_;
    bool stopping_ = false;
    TiffSaverCounts counts_;
    std::string lastError_;
    /* Set once at start; read by any thread. */
    bool driverCounted_ = false;
    epicsUInt32 driverDropsAtStart_ = 0;
    bool stopped_ = false; /* counts_.driverDropped is final (under mutex_) */

    std::unique_ptr<khost::ArraySubscription> subscription_;
    std::thread thread_;
};

} // namespace kplugins

#endif
