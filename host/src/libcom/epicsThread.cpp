/*
 * Starts, joins, names and pauses threads on top of pthreads, identifying each thread by a pointer
 * to its record. Creation puts a filled record in the locked table and passes it to threadMain,
 * which stores it in the thread-local selfRecord before running the caller's function. Joining
 * removes the record, so the id must not be used afterwards; detached threads keep theirs. A
 * thread started elsewhere gets a record outside the table when it first asks for its own id.
 */
#include "epicsThread.h"

#include <pthread.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

// For a created thread, all fields but handle are filled in before pthread_create, so threadMain
// reads them without the lock.
struct epicsThreadOSD {
    std::string name;
    unsigned int priority = epicsThreadPriorityLow;
    bool joinable = false;
    pthread_t handle{};
    EPICSTHREADFUNC func = nullptr;
    void *parm = nullptr;
};

namespace {

// Records of detached threads (kept for the life of the process, so an id held by
// anyone never dangles; a record is a few dozen bytes) and of joinable threads
// not yet joined.
struct ThreadTable {
    std::mutex lock;
    std::unordered_map<epicsThreadOSD *, std::unique_ptr<epicsThreadOSD>> records;
};

ThreadTable &table()
{
    static ThreadTable *t = new ThreadTable; // never destroyed: threads may outlive static teardown
    return *t;
}

// A record for a thread this layer did not start, freed when that thread ends.
struct ForeignRecord {
    std::unique_ptr<epicsThreadOSD> record;
};

thread_local epicsThreadOSD *selfRecord = nullptr;
thread_local ForeignRecord foreignRecord;

// Smaller requests are raised: deep C++ call chains and sanitizer builds need room.
constexpr unsigned int minimumStack = 1024u * 1024u;

void *threadMain(void *arg)
{
    auto *record = static_cast<epicsThreadOSD *>(arg);
    selfRecord = record;
    // Linux refuses thread names longer than 15 characters plus the terminator, so the name is cut
    // here; the record keeps it whole.
    pthread_setname_np(pthread_self(), record->name.substr(0, 15).c_str());
    record->func(record->parm);
    selfRecord = nullptr;
    return nullptr;
}

} // namespace

extern "C" {

unsigned int epicsThreadGetStackSize(epicsThreadStackSizeClass size)
{
    switch (size) {
    case epicsThreadStackSmall:
        return 1u * 1024u * 1024u;
    case epicsThreadStackMedium:
        return 2u * 1024u * 1024u;
    case epicsThreadStackBig:
        return 4u * 1024u * 1024u;
    }
    return 2u * 1024u * 1024u;
}

epicsThreadId epicsThreadCreateOpt(const char *name, EPICSTHREADFUNC funptr, void *parm,
                                   const epicsThreadOpts *opts)
{
    if (!funptr)
        return nullptr;
    epicsThreadOpts defaults = EPICS_THREAD_OPTS_INIT;
    if (!opts)
        opts = &defaults;
    unsigned int stack = opts->stackSize;
    // Values up to epicsThreadStackBig are size classes and are translated to bytes; larger ones
    // are byte counts already. A request for 65536 bytes is raised to 1048576 by the next check.
    if (stack <= epicsThreadStackBig)
        stack = epicsThreadGetStackSize(static_cast<epicsThreadStackSizeClass>(stack));
    if (stack < minimumStack)
        stack = minimumStack;

    auto owned = std::make_unique<epicsThreadOSD>();
    // Taken before the move into the table, which leaves owned empty.
    epicsThreadOSD *record = owned.get();
    record->name = name ? name : "";
    record->priority = opts->priority;
    record->joinable = opts->joinable != 0;
    record->func = funptr;
    record->parm = parm;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack);
    pthread_attr_setdetachstate(&attr, record->joinable ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED);

    ThreadTable &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.records.emplace(record, std::move(owned));
    int status = pthread_create(&record->handle, &attr, threadMain, record);
    pthread_attr_destroy(&attr);
    if (status != 0) {
        // The message reads record->name, so it must come before the erase that frees the record.
        std::fprintf(stderr, "epicsThreadCreate: cannot start thread \"%s\": %s\n", record->name.c_str(),
                     std::strerror(status));
        t.records.erase(record);
        return nullptr;
    }
    return record;
}

epicsThreadId epicsThreadCreate(const char *name, unsigned int priority, unsigned int stackSize,
                                EPICSTHREADFUNC funptr, void *parm)
{
    epicsThreadOpts opts = EPICS_THREAD_OPTS_INIT;
    opts.priority = priority;
    opts.stackSize = stackSize;
    return epicsThreadCreateOpt(name, funptr, parm, &opts);
}

epicsThreadId epicsThreadMustCreate(const char *name, unsigned int priority, unsigned int stackSize,
                                    EPICSTHREADFUNC funptr, void *parm)
{
    epicsThreadId id = epicsThreadCreate(name, priority, stackSize, funptr, parm);
    if (!id) {
        std::fprintf(stderr, "epicsThreadMustCreate: cannot continue without thread \"%s\"\n", name ? name : "");
        std::abort();
    }
    return id;
}

void epicsThreadMustJoin(epicsThreadId id)
{
    if (!id)
        return;
    // Records of threads not started here also stop at this check, since joinable defaults to
    // false.
    if (!id->joinable) {
        std::fprintf(stderr, "epicsThreadMustJoin: thread \"%s\" is not joinable\n", id->name.c_str());
        return;
    }
    // A thread cannot wait for its own end, and the erase below would free a record it is still
    // using.
    if (id == selfRecord) {
        std::fprintf(stderr, "epicsThreadMustJoin: thread \"%s\" cannot join itself\n", id->name.c_str());
        return;
    }
    // The wait happens before the lock is taken; holding it here would block thread creation until
    // the joined thread ends.
    pthread_join(id->handle, nullptr);
    ThreadTable &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.records.erase(id);
}

void epicsThreadSleep(double seconds)
{
    // The negated comparison also sends NaN here, along with zero and negative values.
    if (!(seconds > 0.0)) {
        sched_yield();
        return;
    }
    // Keeps huge and infinite values within what the cast to time_t can hold.
    if (seconds > 1e9)
        seconds = 1e9;
    struct timespec wait;
    wait.tv_sec = static_cast<time_t>(seconds);
    // For 2.25 seconds, tv_sec is 2 and tv_nsec is 250000000.
    wait.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    // When a signal interrupts the sleep, nanosleep stores the time left in wait, so the next pass
    // sleeps only the remainder.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

double epicsThreadSleepQuantum(void)
{
    struct timespec res;
    if (clock_getres(CLOCK_MONOTONIC, &res) != 0)
        return 0.0;
    return static_cast<double>(res.tv_sec) + static_cast<double>(res.tv_nsec) / 1e9;
}

epicsThreadId epicsThreadGetIdSelf(void)
{
    if (selfRecord)
        return selfRecord;
    auto record = std::make_unique<epicsThreadOSD>();
    char name[32] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    record->name = name;
    record->handle = pthread_self();
    selfRecord = record.get();
    // The thread-local owner frees the record at thread exit. selfRecord is set first because this
    // move empties record.
    foreignRecord.record = std::move(record);
    return selfRecord;
}

const char *epicsThreadGetNameSelf(void)
{
    return epicsThreadGetIdSelf()->name.c_str();
}

void epicsThreadGetName(epicsThreadId id, char *name, size_t size)
{
    if (!name || size == 0)
        return;
    // Cuts a long name to size - 1 characters and still terminates it; a null id gives an empty
    // name.
    std::snprintf(name, size, "%s", id ? id->name.c_str() : "");
}

unsigned int epicsThreadGetPriority(epicsThreadId id)
{
    return id ? id->priority : 0;
}

} // extern "C"
