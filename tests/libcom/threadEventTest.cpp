/*
 * Exercises events, threads and mutexes with real threads, short sleeps and generous timeouts. The
 * thread tests hand a Shared object to a new thread by pointer; the thread records what it saw
 * there, and the test reads the results after a signal or a join has ordered the two. The mutex
 * tests try the lock from helper threads, because the owner of a recursive lock would get it
 * again. Elapsed times are checked from below alone, so a slow machine does not fail them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "epicsEvent.h"
#include "epicsMutex.h"
#include "epicsThread.h"

namespace {

// Lives on the test's stack while the thread holds a bare pointer to it, so the thread's last use
// must come before the test returns.
struct Shared {
    epicsEventId started = epicsEventMustCreate(epicsEventEmpty);
    epicsEventId go = epicsEventMustCreate(epicsEventEmpty);
    // The name and seenId are plain fields: the thread writes them before it signals started, and
    // the test reads them after its wait on that event.
    std::string name;
    epicsThreadId seenId = nullptr;
    std::atomic<int> runs{0};
    ~Shared()
    {
        epicsEventDestroy(started);
        epicsEventDestroy(go);
    }
};

// Signals last: after that the test may destroy everything it shares.
void reportAndFinish(void *arg)
{
    auto *s = static_cast<Shared *>(arg);
    s->name = epicsThreadGetNameSelf();
    s->seenId = epicsThreadGetIdSelf();
    s->runs++;
    epicsEventSignal(s->started);
}

// Held back by go, so runs stays 0 until the test allows it to change. It signals nothing when
// done; the join is what tells the test.
void waitForGo(void *arg)
{
    auto *s = static_cast<Shared *>(arg);
    epicsEventMustWait(s->go);
    s->runs++;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

TEST(EpicsEvent, WaitsTimeOutUnlessSignalled)
{
    epicsEventId e = epicsEventCreate(epicsEventEmpty);
    ASSERT_NE(e, nullptr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(epicsEventWaitWithTimeout(e, 0.05), epicsEventWaitTimeout);
    // 5 ms less than the 50 ms asked for, which leaves room for timer and clock rounding.
    EXPECT_GE(secondsSince(start), 0.045);
    EXPECT_EQ(epicsEventTryWait(e), epicsEventWaitTimeout);
    // A negative timeout acts as a poll: it neither blocks for ever nor counts as an error.
    EXPECT_EQ(epicsEventWaitWithTimeout(e, -1.0), epicsEventWaitTimeout);

    // Binary: two signals make one event.
    epicsEventSignal(e);
    epicsEventSignal(e);
    // A zero timeout still takes a signal that is already pending. This wait empties the event, so
    // the try below times out although there were two signals.
    EXPECT_EQ(epicsEventWaitWithTimeout(e, 0.0), epicsEventWaitOK);
    EXPECT_EQ(epicsEventTryWait(e), epicsEventWaitTimeout);

    epicsEventId full = epicsEventCreate(epicsEventFull);
    // Created full, the event lets one wait through at once; that wait uses it up.
    EXPECT_EQ(epicsEventWait(full), epicsEventWaitOK);
    EXPECT_EQ(epicsEventTryWait(full), epicsEventWaitTimeout);
    epicsEventDestroy(full);
    epicsEventDestroy(e);

    EXPECT_EQ(epicsEventWait(nullptr), epicsEventWaitError);
    EXPECT_EQ(epicsEventWaitWithTimeout(nullptr, 1.0), epicsEventWaitError);
}

TEST(EpicsEvent, SignalFromAnotherThreadWakesALongWait)
{
    epicsEventId e = epicsEventMustCreate(epicsEventEmpty);
    std::thread signaller([e] {
        epicsThreadSleep(0.02);
        epicsEventSignal(e);
    });
    // The 60 s are an upper bound for a loaded machine; the signal ends the wait after about 20
    // ms.
    EXPECT_EQ(epicsEventWaitWithTimeout(e, 60.0), epicsEventWaitOK);
    signaller.join();
    epicsEventDestroy(e);
}

TEST(EpicsThread, CreatedThreadRunsWithItsNameAndId)
{
    Shared s;
    epicsThreadId id = epicsThreadCreate("h1worker", epicsThreadPriorityMedium,
                                         epicsThreadGetStackSize(epicsThreadStackSmall), reportAndFinish, &s);
    ASSERT_NE(id, nullptr);
    ASSERT_EQ(epicsEventWaitWithTimeout(s.started, 30.0), epicsEventWaitOK);
    EXPECT_EQ(s.name, "h1worker");
    EXPECT_EQ(s.seenId, id);
    EXPECT_NE(epicsThreadGetIdSelf(), id);
    EXPECT_EQ(epicsThreadGetIdSelf(), epicsThreadGetIdSelf());
    EXPECT_EQ(epicsThreadGetPriority(id), static_cast<unsigned>(epicsThreadPriorityMedium));
    // Four bytes hold three characters and the terminator, so "h1worker" is cut to "h1w".
    char name[4];
    epicsThreadGetName(id, name, sizeof name);
    EXPECT_STREQ(name, "h1w");
    EXPECT_EQ(epicsThreadCreate("nofunc", 50, 0, nullptr, nullptr), nullptr);
}

TEST(EpicsThread, JoinableThreadIsJoined)
{
    Shared s;
    epicsThreadOpts opts = EPICS_THREAD_OPTS_INIT;
    opts.joinable = 1;
    epicsThreadId id = epicsThreadCreateOpt("joinable", waitForGo, &s, &opts);
    ASSERT_NE(id, nullptr);
    epicsThreadSleep(0.01);
    // Holds whether or not the thread has started by now, since it cannot pass its wait on go.
    EXPECT_EQ(s.runs.load(), 0);
    epicsEventSignal(s.go);
    epicsThreadMustJoin(id); // returns only after the thread has finished
    EXPECT_EQ(s.runs.load(), 1);
}

TEST(EpicsThread, SleepWaitsAtLeastTheTimeGiven)
{
    auto start = std::chrono::steady_clock::now();
    epicsThreadSleep(0.05);
    EXPECT_GE(secondsSince(start), 0.045);
    epicsThreadSleep(-1.0); // returns
    epicsThreadSleep(0.0);
}

TEST(EpicsMutex, IsRecursiveAndExcludesOtherThreads)
{
    epicsMutexId m = epicsMutexMustCreate();
    ASSERT_EQ(epicsMutexLock(m), epicsMutexLockOK);
    ASSERT_EQ(epicsMutexLock(m), epicsMutexLockOK); // same thread again
    epicsMutexLockStatus fromOther = epicsMutexLockOK;
    // The join puts the write to fromOther before the read below, so a plain variable will do.
    std::thread([&] { fromOther = epicsMutexTryLock(m); }).join();
    EXPECT_EQ(fromOther, epicsMutexLockTimeout);
    epicsMutexUnlock(m);
    std::thread([&] { fromOther = epicsMutexTryLock(m); }).join();
    EXPECT_EQ(fromOther, epicsMutexLockTimeout) << "one unlock released a lock taken twice";
    // Balances the second lock; from here on another thread can take the mutex.
    epicsMutexUnlock(m);
    std::thread([&] {
        fromOther = epicsMutexTryLock(m);
        if (fromOther == epicsMutexLockOK)
            epicsMutexUnlock(m);
    }).join();
    EXPECT_EQ(fromOther, epicsMutexLockOK);
    epicsMutexDestroy(m);
    EXPECT_EQ(epicsMutexLock(nullptr), epicsMutexLockError);
}

TEST(EpicsMutex, ClassSerialisesConcurrentIncrements)
{
    epicsMutex m;
    long counter = 0;
    auto bump = [&] {
        for (int i = 0; i < 20000; i++) {
            m.lock();
            // Taken twice in each pass, so that recursion is tested under contention: the inner
            // unlock must keep the other thread out. A lost update would leave the counter below 2
            // x 20000 = 40000.
            m.lock();
            counter++;
            m.unlock();
            m.unlock();
        }
    };
    std::thread a(bump), b(bump);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
}
