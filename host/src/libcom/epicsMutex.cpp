/*
 * Wraps a recursive mutex behind a C handle, and the epicsMutex class wraps that handle for C++.
 * The thread that holds the mutex may lock it again and must unlock it as many times before
 * another thread gets in.
 */
#include "epicsMutex.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

struct epicsMutexOSD {
    std::recursive_mutex mutex;
};

extern "C" {

epicsMutexId epicsMutexCreate(void)
{
    return new (std::nothrow) epicsMutexOSD;
}

epicsMutexId epicsMutexMustCreate(void)
{
    epicsMutexId id = epicsMutexCreate();
    if (!id) {
        std::fprintf(stderr, "epicsMutexMustCreate: out of memory\n");
        std::abort();
    }
    return id;
}

// The mutex must no longer be held by any thread; deleting a null id does nothing.
void epicsMutexDestroy(epicsMutexId id)
{
    delete id;
}

epicsMutexLockStatus epicsMutexLock(epicsMutexId id)
{
    if (!id)
        return epicsMutexLockError;
    id->mutex.lock();
    return epicsMutexLockOK;
}

void epicsMutexMustLock(epicsMutexId id)
{
    if (epicsMutexLock(id) != epicsMutexLockOK) {
        std::fprintf(stderr, "epicsMutexMustLock: invalid mutex\n");
        std::abort();
    }
}

epicsMutexLockStatus epicsMutexTryLock(epicsMutexId id)
{
    if (!id)
        return epicsMutexLockError;
    // A mutex held by another thread gives epicsMutexLockTimeout without waiting.
    return id->mutex.try_lock() ? epicsMutexLockOK : epicsMutexLockTimeout;
}

void epicsMutexUnlock(epicsMutexId id)
{
    if (id)
        id->mutex.unlock();
}

} // extern "C"

// Creation aborts rather than leave id null, so the other members need no check of their own.
epicsMutex::epicsMutex() : id(epicsMutexMustCreate()) {}

epicsMutex::~epicsMutex()
{
    epicsMutexDestroy(id);
}

void epicsMutex::lock()
{
    epicsMutexMustLock(id);
}

void epicsMutex::unlock()
{
    epicsMutexUnlock(id);
}

bool epicsMutex::tryLock()
{
    return epicsMutexTryLock(id) == epicsMutexLockOK;
}
