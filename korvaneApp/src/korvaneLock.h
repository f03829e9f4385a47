/* The driver lock in the two shapes the driver needs besides lock() and
 * unlock(): a standard lockable, for waits on a condition variable with the
 * lock released, and a scope with the lock released. Not installed. */
#ifndef KORVANE_LOCK_H
#define KORVANE_LOCK_H

#include <asynPortDriver.h>

/* For std::condition_variable_any: wait() releases the driver lock while
 * waiting and holds it again on return. */
class KVDriverLock {
public:
    explicit KVDriverLock(asynPortDriver &driver) : driver_(driver) {}
    void lock() { driver_.lock(); }
    void unlock() { driver_.unlock(); }

private:
    asynPortDriver &driver_;
};

/* The caller holds the driver lock; it is released for this scope and held
 * again when the scope ends, on every path out of it. */
class KVUnlocked {
public:
    explicit KVUnlocked(asynPortDriver &driver) : driver_(driver) { driver_.unlock(); }
    ~KVUnlocked() { driver_.lock(); }
    KVUnlocked(const KVUnlocked &) = delete;
    KVUnlocked &operator=(const KVUnlocked &) = delete;

private:
    asynPortDriver &driver_;
};

#endif /* KORVANE_LOCK_H */
