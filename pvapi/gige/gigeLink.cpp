#include "gigeLink.h"

#include <glib-object.h>

#include <pthread.h>
#include <thread>

namespace pvgige {

void LinkWatch::onControlLost(void *device, void *data)
{
    auto *watch = static_cast<LinkWatch *>(data);
    {
        std::lock_guard<std::mutex> lock(watch->mutex_);
        watch->running_++;
        watch->ran_ = true;
    }
    if (watch->markLost())
        watch->listener_->linkLost(watch->shared_from_this());
    std::lock_guard<std::mutex> lock(watch->mutex_);
    watch->running_--;
    watch->lastExit_ = std::chrono::steady_clock::now();
}

void LinkWatch::setSink(std::shared_ptr<pvapi::FrameSink> sink)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = std::move(sink);
}

void LinkWatch::streamLost()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (sink_)
        sink_->streamLost();
}

bool LinkWatch::quiet(std::chrono::steady_clock::time_point now) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_ == 0 && (!ran_ || now - lastExit_ >= handlerGrace);
}

bool LinkWatch::handlerEverRan() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ran_;
}

Releaser &Releaser::instance()
{
    // Never destroyed: its thread runs for the whole process.
    static Releaser *releaser = new Releaser;
    return *releaser;
}

void Releaser::release(gpointer object, std::shared_ptr<LinkWatch> watch)
{
    if (!object)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back({object, std::move(watch)});
    if (!started_) {
        started_ = true;
        std::thread([this] {
            pthread_setname_np(pthread_self(), "gigeRelease");
            run();
        }).detach();
    }
    wake_.notify_all();
}

void Releaser::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Wait: for a job, then for its watch to be quiet (polled, since the
        // handler's end is not signalled).
        wake_.wait(lock, [this] { return !jobs_.empty(); });
        Job &job = jobs_.front();
        if (job.watch && !job.watch->quiet(std::chrono::steady_clock::now())) {
            wake_.wait_for(lock, std::chrono::milliseconds(50));
            continue;
        }
        Job taken = std::move(job);
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        g_object_unref(taken.object);
        taken.watch.reset(); // after the device is gone: the handler cannot run any more
        lock.lock();
        busy_ = false;
        drained_.notify_all();
    }
}

bool Releaser::drain(std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Wait: until the release thread has emptied the queue, at most `wait`.
    return drained_.wait_for(lock, wait, [this] { return jobs_.empty() && !busy_; });
}

} // namespace pvgige
