#include "tiffSaver.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <epicsStdio.h>

#include "tiffWriter.h"

namespace kplugins {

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
    if (queueSize == 0)
        return refuse("queue size must be at least 1");
    std::string problem = directoryProblem(directory);
    if (!problem.empty())
        return refuse(problem);
    if (!writer)
        writer = writeTiff;
    std::unique_ptr<TiffSaver> saver(new TiffSaver(port, directory, prefix, queueSize, writer));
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
                     size_t queueSize, Writer writer)
    : port_(port), directory_(directory), prefix_(prefix), queueSize_(queueSize), writer_(std::move(writer))
{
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
        // Numbers count written files, so a failed write leaves no gap.
        std::string path = fileName(counts_.written + 1);
        lock.unlock();
        std::string error;
        bool ok = writer_(array, path, &error);
        array->release();
        lock.lock();
        if (ok) {
            counts_.written++;
        } else {
            bool first = counts_.failed == 0;
            counts_.failed++;
            lastError_ = error;
            if (first)
                epicsStdoutPrintf("tiffSave %s: %s\n", port_.c_str(), error.c_str());
        }
    }
}

TiffSaverCounts TiffSaver::counts()
{
    std::lock_guard<std::mutex> guard(mutex_);
    TiffSaverCounts c = counts_;
    c.queued = queue_.size();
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
