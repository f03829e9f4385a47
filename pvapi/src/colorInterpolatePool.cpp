// Splitting one frame's rows over a few threads.
//
// Off by default (one thread): the conversion runs in the driver's frame
// callback, and a pool shared by every camera in the IOC would let one
// camera's frames take the cores another camera's frame thread needs. Rows
// are independent, so any thread count gives the same values, and the
// calling thread waits for its helpers, so the caller's locks (the driver
// lock in the frame callback) are held exactly as long as the conversion,
// as with one thread. Helpers take no lock but the pool's own.
//
// Lock order: the pool mutex is a leaf. Callers may hold any lock when they
// convert; the pool mutex is held only to hand out row blocks and count
// them, never while converting. One frame uses the pool at a time; a frame
// that finds it busy (another camera converting) is converted on its own
// thread rather than waiting for the other frame.
//
// The pool is never destroyed: a frame callback may still convert while the
// process exits (exit hooks run after function-local statics are gone), so
// its helpers stay parked on the condition variable until the process ends.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "colorInterpolate.h"

namespace pvcolor {

namespace {

constexpr unsigned kMaxThreads = 64;
// Fewer rows per block than this is not worth waking a helper for.
constexpr std::size_t kMinRowsPerBlock = 16;

std::atomic<unsigned> gThreads{1};

class RowPool {
public:
    // Converts job over `threads` threads (the caller is one of them).
    // Returns false, doing nothing, when another frame is using the pool.
    bool run(const Job &job, Kernel kernel, unsigned threads)
    {
        std::unique_lock<std::mutex> frameLock(frameMutex_, std::try_to_lock);
        if (!frameLock.owns_lock())
            return false;
        ensureHelpers(threads - 1);

        const std::size_t blocks = std::min<std::size_t>(threads, job.height / kMinRowsPerBlock);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = &job;
            kernel_ = kernel;
            blocks_ = blocks;
            next_ = 0;
            pending_ = blocks;
            ++generation_;
        }
        work_.notify_all();
        convertBlocks();
        // Wait: until every block handed out has been converted.
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return pending_ == 0; });
        job_ = nullptr;
        return true;
    }

private:
    void ensureHelpers(unsigned helpers)
    {
        // helpers_ is only changed under frameMutex_.
        while (helpers_.size() < helpers)
            helpers_.emplace_back([this] { helperLoop(); });
        for (auto &t : helpers_)
            if (t.joinable())
                t.detach();  // parked for the life of the process (see top)
    }

    // Claims and converts blocks of the current job until none is left.
    void convertBlocks()
    {
        for (;;) {
            const Job *job;
            Kernel kernel;
            std::size_t block, blocks;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!job_ || next_ >= blocks_)
                    return;
                job = job_;
                kernel = kernel_;
                block = next_++;
                blocks = blocks_;
            }
            const std::size_t y0 = job->height * block / blocks;
            const std::size_t y1 = job->height * (block + 1) / blocks;
            interpolateFastRows(*job, y0, y1, kernel);
            std::lock_guard<std::mutex> lock(mutex_);
            if (--pending_ == 0)
                done_.notify_all();
        }
    }

    void helperLoop()
    {
        unsigned long seen = 0;
        for (;;) {
            {
                // Wait: for a new frame's blocks.
                std::unique_lock<std::mutex> lock(mutex_);
                work_.wait(lock, [&] { return generation_ != seen; });
                seen = generation_;
            }
            convertBlocks();
        }
    }

    std::mutex frameMutex_;  // one frame at a time; only ever try-locked
    std::mutex mutex_;       // guards everything below
    std::condition_variable work_;
    std::condition_variable done_;
    const Job *job_ = nullptr;
    Kernel kernel_ = Kernel::Reference;
    std::size_t blocks_ = 0;
    std::size_t next_ = 0;
    std::size_t pending_ = 0;
    unsigned long generation_ = 0;
    std::vector<std::thread> helpers_;
};

RowPool &pool()
{
    static RowPool *p = new RowPool;  // never destroyed, see top
    return *p;
}

}  // namespace

unsigned threadCount()
{
    return gThreads.load(std::memory_order_relaxed);
}

void setThreadCount(unsigned threads)
{
    gThreads.store(std::clamp(threads, 1u, kMaxThreads), std::memory_order_relaxed);
}

void interpolateFast(const Job &job)
{
    const Kernel kernel = activeKernel();
    const unsigned threads = threadCount();
    if (threads > 1 && job.height >= 2 * kMinRowsPerBlock && pool().run(job, kernel, threads))
        return;
    interpolateFastRows(job, 0, job.height, kernel);
}

}  // namespace pvcolor
