// Splitting one frame's rows over threads: a persistent pool of helpers and
// the calling thread take small blocks of rows from an atomic counter as
// they free up, so a helper that is descheduled or busy elsewhere delays the
// frame by at most the block it holds. Rows are independent, so any thread
// count gives the same bytes.
//
// Several frames (several cameras' frame threads) may convert at once: each
// caller posts its frame, converts blocks of it itself, and helpers join
// whichever posted frame still wants helpers. A caller never waits for
// another frame; it waits only for the helpers still inside a block of its
// own frame, so its locks (the driver lock in the frame callback) are held
// about as long as the conversion itself.
//
// Frames are posted in a fixed set of slots that helpers scan without a
// lock; a frame's blocks come from an atomic counter.
//
// Lock order: mutex_ is a leaf. Callers may hold any lock when they convert;
// mutex_ is held only to create helpers, to go to sleep and to wake
// sleepers, never while converting, and helpers take no other lock.
//
// Helpers are created when a frame first asks for them and never destroyed:
// a frame callback may still convert while the process exits (exit hooks run
// after function-local statics are gone), so they stay parked on the
// condition variable until the process ends.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "colorInterpolate.h"
#include "threadName.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PVCOLOR_PAUSE() _mm_pause()
#else
#define PVCOLOR_PAUSE() ((void)0)
#endif

namespace pvcolor {

namespace {

constexpr unsigned kMaxThreads = 64;
// The automatic choice: frames of at least this many pixels, at most this
// many threads (memory bandwidth, not arithmetic, limits more).
constexpr std::size_t kAutoMinPixels = 1000000;
constexpr unsigned kAutoMaxThreads = 8;
// Blocks: at least this many per thread, so the last ones even out the
// threads, but not smaller than needed: each block restarts the hardware
// prefetchers' streams on three input rows and the output.
constexpr std::size_t kBlocksPerThread = 8;
constexpr std::size_t kBlockPixels = 65536;
// How long a thread spins for work (helpers) or for the last helper (the
// caller) before it sleeps: frames come back to back in a stream, and a
// futex wake costs more than most blocks.
constexpr std::chrono::microseconds kSpin{50};

// One frame being converted. Slots are never freed (the pool is never
// destroyed), so a helper may look at any slot at any time; it reads the
// frame's fields only after it has counted itself in `users` and seen the
// slot open, and the caller reuses the slot only after `users` fell to 0.
struct alignas(64) Slot {
    // 0 free, 1 held by a caller (being set up, or closed), 2 open to helpers.
    std::atomic<int> state{0};
    // Written by the caller while the slot is held and not open.
    Job job;
    Kernel kernel = Kernel::Reference;
    std::size_t rowsPerBlock = 0;
    std::size_t blocks = 0;
    unsigned helpersWanted = 0;
    std::atomic<unsigned> helpersJoined{0};
    // Helpers counted in (they may be about to leave without converting).
    std::atomic<unsigned> users{0};
    std::atomic<bool> callerSleeping{false};
    alignas(64) std::atomic<std::size_t> next{0};  // first block not yet claimed
};

constexpr int kSlots = 16;

void convertBlocks(Slot &s)
{
    for (;;) {
        const std::size_t block = s.next.fetch_add(1, std::memory_order_relaxed);
        if (block >= s.blocks)
            return;
        const std::size_t y0 = block * s.rowsPerBlock;
        interpolateFastRows(s.job, y0, y0 + s.rowsPerBlock, s.kernel);
    }
}

template <typename Done>
bool spinUntil(Done done)
{
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done())
                return true;
            PVCOLOR_PAUSE();
        }
        if (std::chrono::steady_clock::now() >= until)
            return done();
    }
}

class RowPool {
public:
    // Returns false, converting nothing, when every slot is taken (the
    // caller then converts alone).
    bool run(const Job &job, Kernel kernel, unsigned threads)
    {
        Slot *s = claimSlot();
        if (!s)
            return false;
        s->job = job;
        s->kernel = kernel;
        const std::size_t fullRows = (kBlockPixels + job.width - 1) / job.width;
        const std::size_t evenRows = job.height / (kBlocksPerThread * threads);
        s->rowsPerBlock = std::max<std::size_t>(2, std::min(fullRows, evenRows));
        s->blocks = (job.height + s->rowsPerBlock - 1) / s->rowsPerBlock;
        s->helpersWanted = static_cast<unsigned>(std::min<std::size_t>(threads - 1, s->blocks - 1));
        s->helpersJoined.store(0, std::memory_order_relaxed);
        s->next.store(0, std::memory_order_relaxed);
        ensureHelpers(s->helpersWanted);
        inFlight_.fetch_add(1);
        s->state.store(2, std::memory_order_release);
        posted_.fetch_add(1);  // seq_cst, paired with the helpers' sleeping_ (see helperLoop)
        if (sleeping_.load() > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            work_.notify_all();
        }

        convertBlocks(*s);

        // Close: no helper joins from here on; wait for those counted in.
        s->state.store(1, std::memory_order_relaxed);
        if (!spinUntil([&] { return s->users.load(std::memory_order_acquire) == 0; })) {
            std::unique_lock<std::mutex> lock(mutex_);
            s->callerSleeping.store(true);
            // Wait: for the last helper counted in to leave; it checks
            // callerSleeping after its decrement and notifies under mutex_.
            // The flag's store and this load of users, and the helper's
            // decrement and its load of the flag, are all seq_cst: one side
            // sees the other, so the wake cannot be lost.
            done_.wait(lock, [&] { return s->users.load() == 0; });
            s->callerSleeping.store(false);
        }
        inFlight_.fetch_sub(1);
        s->state.store(0, std::memory_order_release);
        return true;
    }

    unsigned framesInFlight() const { return inFlight_.load(std::memory_order_relaxed); }

private:
    Slot *claimSlot()
    {
        for (Slot &s : slots_) {
            int expected = 0;
            if (s.state.compare_exchange_strong(expected, 1, std::memory_order_acquire))
                return &s;
        }
        return nullptr;
    }

    void ensureHelpers(unsigned helpers)
    {
        if (helperCount_.load(std::memory_order_acquire) >= helpers)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        while (helperCount_.load(std::memory_order_relaxed) < helpers) {
            std::thread([this] { pvapi::nameThisThread("pvDemosaic"); helperLoop(); }).detach();  // parked for the life of the process
            helperCount_.fetch_add(1, std::memory_order_release);
        }
    }

    // Joins an open frame that still has blocks and wants helpers, and
    // converts its blocks. False when there was none.
    bool helpOnce()
    {
        bool helped = false;
        for (Slot &s : slots_) {
            if (s.state.load(std::memory_order_acquire) != 2)
                continue;
            s.users.fetch_add(1);  // seq_cst, before the second look at state
            if (s.state.load(std::memory_order_acquire) == 2 &&
                s.next.load(std::memory_order_relaxed) < s.blocks &&
                s.helpersJoined.fetch_add(1, std::memory_order_relaxed) < s.helpersWanted) {
                convertBlocks(s);
                helped = true;
            }
            // Release: the rows written above before the caller sees 0.
            if (s.users.fetch_sub(1) == 1 && s.callerSleeping.load()) {
                std::lock_guard<std::mutex> lock(mutex_);
                done_.notify_all();
            }
        }
        return helped;
    }

    void helperLoop()
    {
        for (;;) {
            const unsigned long seen = posted_.load();
            if (helpOnce())
                continue;
            if (spinUntil([&] { return posted_.load(std::memory_order_relaxed) != seen; }))
                continue;
            std::unique_lock<std::mutex> lock(mutex_);
            sleeping_.fetch_add(1);
            // Wait: for a frame posted after `seen`. A caller increments
            // posted_ before it reads sleeping_, this thread sleeping_ before
            // it reads posted_ (both seq_cst), and the caller notifies under
            // mutex_: one of the two sees the other.
            work_.wait(lock, [&] { return posted_.load() != seen; });
            sleeping_.fetch_sub(1);
        }
    }

    Slot slots_[kSlots];
    std::mutex mutex_;  // serialises helper creation; taken to sleep and to wake sleepers
    std::condition_variable work_;
    std::condition_variable done_;
    std::atomic<unsigned> helperCount_{0};
    std::atomic<unsigned> sleeping_{0};
    std::atomic<unsigned> inFlight_{0};
    std::atomic<unsigned long> posted_{0};  // frames posted so far
};

RowPool &pool()
{
    static RowPool *p = new RowPool;  // never destroyed, see top
    return *p;
}

unsigned usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    const unsigned hw = std::thread::hardware_concurrency();
    return hw > 0 ? hw : 1;
}

}  // namespace

unsigned threadsFor(const Job &job, unsigned requested)
{
    if (requested != kAutoThreads)
        return std::min(requested, kMaxThreads);
    if (job.width * job.height < kAutoMinPixels)
        return 1;
    // The cores this process may run on, shared with the frames other
    // threads are converting now.
    const unsigned share = usableCores() / (pool().framesInFlight() + 1);
    return share < 2 ? 1 : std::min(share, kAutoMaxThreads);
}

void interpolateFast(const Job &job, unsigned threads)
{
    const Kernel kernel = activeKernel();
    threads = threadsFor(job, threads);
    if (threads > 1 && job.height >= 4 && pool().run(job, kernel, threads))
        return;
    interpolateFastRows(job, 0, job.height, kernel);
}

}  // namespace pvcolor
