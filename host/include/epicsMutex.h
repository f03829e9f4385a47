/* Recursive mutexes, as a C handle API and a small C++ class. */
#ifndef INC_epicsMutex_H
#define INC_epicsMutex_H

typedef struct epicsMutexOSD *epicsMutexId;

typedef enum { epicsMutexLockOK = 0, epicsMutexLockTimeout, epicsMutexLockError } epicsMutexLockStatus;

#ifdef __cplusplus
extern "C" {
#endif

epicsMutexId epicsMutexCreate(void);
epicsMutexId epicsMutexMustCreate(void);
void epicsMutexDestroy(epicsMutexId id);
epicsMutexLockStatus epicsMutexLock(epicsMutexId id);
void epicsMutexMustLock(epicsMutexId id);
/* epicsMutexLockTimeout when another thread holds it. */
epicsMutexLockStatus epicsMutexTryLock(epicsMutexId id);
void epicsMutexUnlock(epicsMutexId id);

#ifdef __cplusplus
}

class epicsMutex {
public:
    epicsMutex();
    ~epicsMutex();
    epicsMutex(const epicsMutex &) = delete;
    epicsMutex &operator=(const epicsMutex &) = delete;
    void lock();
    void unlock();
    bool tryLock();

private:
    epicsMutexId id;
};
#endif

#endif
