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
#include <NDArrayConsumer.h>

namespace kplugins {

struct TiffSaverCounts {
    unsigned long written = 0;
    unsigned long dropped = 0; /* the queue was full */
    unsigned long failed = 0;  /* the file could not be written */
    size_t queued = 0;
};

/* Arrays from the port's frame thread wait in a bounded queue (a reference reserved for
 * each) for the saver's own writer thread; when the queue is full they are dropped and
 * counted, so the frame thread never waits for the disk.
 * Locks: mutex_ is a leaf, held only to move arrays in and out of the queue; the array
 * callback runs without the port lock (the subscription's contract). */
class TiffSaver {
public:
    using Writer = std::function<bool(NDArray *, const std::string &path, std::string *error)>;

    static const size_t defaultQueueSize = 32;

    /* Checks the prefix and the directory and subscribes to the port. Null with *error set,
     * and nothing started, when any of them is unusable. writer null: writeTiff. */
    static std::unique_ptr<TiffSaver> start(const std::string &port, const std::string &directory,
                                            const std::string &prefix, size_t queueSize,
                                            std::string *error, Writer writer = nullptr);

    /* Stops taking arrays, writes those already queued, then ends the writer thread. */
    ~TiffSaver();
    void stop();

    TiffSaverCounts counts();
    std::string fileName(unsigned long number) const; /* DIRECTORY/PREFIX_NNNNNN.tif */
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
              size_t queueSize, Writer writer);
    void onArray(NDArray *array);
    void writerLoop();

    const std::string port_, directory_, prefix_;
    const size_t queueSize_;
    Writer writer_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<NDArray *> queue_;
    bool stopping_ = false;
    TiffSaverCounts counts_;
    std::string lastError_;

    std::unique_ptr<khost::ArraySubscription> subscription_;
    std::thread thread_;
};

} // namespace kplugins

#endif
