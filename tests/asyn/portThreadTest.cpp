// Port thread: serialised requests with the lock held, refusal while disconnected,
// connect/disconnect states, in-process client requests.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "khostPort.h"
#include "testDrivers.h"

namespace {

using namespace std::chrono_literals;

// Waits (generously) for a condition another thread brings about.
template <typename F>
bool eventually(F condition)
{
    // 2000 rounds of 5 ms give about 10 seconds before giving up, while a condition that is met
    // early returns at once.
    for (int i = 0; i < 2000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look, in case the condition came true during the final sleep.
    return condition();
}

TEST(PortThread, RequestsRunOneAtATimeInOrderOnThePortThread)
{
    RecordingPort port("SERIAL", ASYN_CANBLOCK, 1);
    Latch gate;
    // Only the value 0 waits at the gate, so the first request blocks the port thread and the
    // later ones pass straight through.
    port.onWrite = [&](epicsInt32 v) {
        if (v == 0)
            gate.wait();
    };
    // The first request holds the port thread; the others queue behind it in a known order.
    std::thread first([] { EXPECT_EQ(asynSuccess, khost::portWriteInt32("SERIAL", "INT", 0)); });
    // The first write must be inside the driver before anything else is queued; it is then no
    // longer pending and the count below covers only the others.
    ASSERT_TRUE(eventually([&] { return port.inside.load() == 1; }));
    std::vector<std::thread> clients;
    for (int i = 1; i <= 5; ++i) {
        clients.emplace_back([i] { EXPECT_EQ(asynSuccess, khost::portWriteInt32("SERIAL", "INT", i)); });
        // Starting the next client only when the previous request is seen in the queue fixes the
        // order; starting all five at once would leave it to the scheduler.
        ASSERT_TRUE(eventually([&] { return khost::portPendingRequests("SERIAL") == i; }));
    }
    // Has to come before the joins, since all the clients wait for the port thread and that waits
    // here.
    gate.open();
    first.join();
    for (auto &t : clients)
        t.join();

    auto calls = port.takeCalls();
    ASSERT_EQ(6u, calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        // The values 0 to 5 were queued in that order, so each one must equal its position in the
        // record.
        EXPECT_EQ(static_cast<epicsInt32>(i), calls[i].value);
        EXPECT_TRUE(pthread_equal(calls[0].thread, calls[i].thread));
    }
    EXPECT_FALSE(pthread_equal(calls[0].thread, pthread_self()));
    // The highest number of writes that were ever in the driver together; 2 or more would mean
    // that requests overlapped.
    EXPECT_EQ(1, port.maxInside.load());
}

TEST(PortThread, RequestsRunWithThePortLockHeld)
{
    RecordingPort port("LOCKED", ASYN_CANBLOCK, 1);
    // One latch tells the test that the request is in the driver, the other keeps it there until
    // the lock has been tried.
    Latch inWrite, release;
    port.onWrite = [&](epicsInt32) {
        inWrite.open();
        release.wait();
    };
    std::thread client([] { khost::portWriteInt32("LOCKED", "INT", 1); });
    inWrite.wait();
    std::atomic<bool> gotLock{false};
    std::thread other([&] {
        port.lock();
        gotLock = true;
        port.unlock();
    });
    // Gives the other thread time to take the lock if it could. On a slow machine the thread may
    // not even have started, which can hide an error but cannot fail a correct port.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(gotLock.load()) << "another thread took the lock during a request";
    // Frees the request first: the client waits for it to end, and the other thread waits for the
    // lock it holds.
    release.open();
    client.join();
    other.join();
    EXPECT_TRUE(gotLock.load());
}

TEST(PortThread, NonBlockingPortRunsRequestsOnTheCallersThread)
{
    // Without ASYN_CANBLOCK there is no switch to a port thread, so the driver sees the thread of
    // the caller.
    RecordingPort port("SYNC", 0, 1);
    ASSERT_EQ(asynSuccess, khost::portWriteInt32("SYNC", "INT", 3));
    auto calls = port.takeCalls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_TRUE(pthread_equal(pthread_self(), calls[0].thread));
}

TEST(PortThread, ARequestFromThePortThreadItselfRunsInline)
{
    RecordingPort port("REENTER", ASYN_CANBLOCK, 1);
    // Starts as an error so that a nested request that never ran is not taken for a success.
    asynStatus inner = asynError;
    // Writing 1 makes a second request from inside the first. If that were queued and waited for,
    // the port thread would wait for itself for ever. The nested value 2 does not match the test
    // for 1, so the nesting stops there.
    port.onWrite = [&](epicsInt32 v) {
        if (v == 1)
            inner = khost::portWriteInt32("REENTER", "INT", 2);
    };
    ASSERT_EQ(asynSuccess, khost::portWriteInt32("REENTER", "INT", 1));
    EXPECT_EQ(asynSuccess, inner);
    EXPECT_EQ(2u, port.takeCalls().size());
}

TEST(PortConnection, DisconnectedPortRefusesAllButConnectRequests)
{
    RecordingPort port("OFFLINE", ASYN_CANBLOCK, 0);
    EXPECT_EQ(0, khost::portIsConnected("OFFLINE")) << "autoConnect 0 starts disconnected";

    std::string message;
    EXPECT_EQ(asynDisconnected, khost::portWriteInt32("OFFLINE", "INT", 5, &message));
    EXPECT_NE(std::string::npos, message.find("disconnected")) << message;
    EXPECT_EQ(asynDisconnected, khost::portWriteFloat64("OFFLINE", "DBL", 1.0));
    EXPECT_EQ(asynDisconnected, khost::portWriteOctet("OFFLINE", "STR", "x"));
    EXPECT_TRUE(port.takeCalls().empty()) << "a refused request reached the driver";
    // The refused writes must leave the parameter without any value, not merely without the new
    // one.
    epicsInt32 v = -1;
    EXPECT_EQ(asynParamUndefined, port.getIntegerParam(port.intParam, &v));
    // Three writes were refused by now, and none of them may have triggered a connect attempt.
    EXPECT_EQ(0, port.connects.load()) << "asyn connected a port created with autoConnect 0";

    ASSERT_EQ(asynSuccess, khost::portConnect("OFFLINE"));
    EXPECT_EQ(1, khost::portIsConnected("OFFLINE"));
    EXPECT_EQ(asynSuccess, khost::portWriteInt32("OFFLINE", "INT", 5));
    EXPECT_EQ(asynSuccess, port.getIntegerParam(port.intParam, &v));
    EXPECT_EQ(5, v);

    ASSERT_EQ(asynSuccess, khost::portDisconnect("OFFLINE"));
    EXPECT_EQ(0, khost::portIsConnected("OFFLINE"));
    // A port without autoConnect stays down after a disconnect; the write does not bring it back.
    EXPECT_EQ(asynDisconnected, khost::portWriteInt32("OFFLINE", "INT", 6));
}

TEST(PortConnection, ExceptionConnectAndDisconnectRefuseTheStateTheyWouldSet)
{
    RecordingPort port("STATES", 0, 0);
    asynUser *self = port.pasynUserSelf;
    // The port starts disconnected, so this first call is refused. The sequence then goes connect,
    // refused second connect, disconnect, and isConnected must follow only the calls that
    // succeeded.
    EXPECT_EQ(asynError, pasynManager->exceptionDisconnect(self));
    EXPECT_NE(std::string::npos, std::string(self->errorMessage).find("not connected"));
    EXPECT_EQ(asynSuccess, pasynManager->exceptionConnect(self));
    EXPECT_EQ(asynError, pasynManager->exceptionConnect(self));
    EXPECT_NE(std::string::npos, std::string(self->errorMessage).find("already connected"));
    int yes = 0;
    pasynManager->isConnected(self, &yes);
    EXPECT_EQ(1, yes);
    EXPECT_EQ(asynSuccess, pasynManager->exceptionDisconnect(self));
    pasynManager->isConnected(self, &yes);
    EXPECT_EQ(0, yes);

    // The base connect request fails when already connected, and reports it.
    ASSERT_EQ(asynSuccess, khost::portConnect("STATES"));
    std::string message;
    EXPECT_EQ(asynError, khost::portConnect("STATES", &message));
    EXPECT_NE(std::string::npos, message.find("already connected")) << message;
}

TEST(PortConnection, AutoConnectPortIsConnectedThroughTheDriversConnect)
{
    RecordingPort port("AUTO", ASYN_CANBLOCK, 1);
    ASSERT_EQ(asynSuccess, khost::portWriteInt32("AUTO", "INT", 1));
    // The write made the driver's connect run once at most; that it got through shows the port was
    // connected by then.
    EXPECT_EQ(1, port.connects.load());
    EXPECT_EQ(1, khost::portIsConnected("AUTO"));

    // After a disconnect the next request reconnects first; if that fails it is refused.
    ASSERT_EQ(asynSuccess, khost::portDisconnect("AUTO"));
    port.failConnect = true;
    EXPECT_EQ(asynDisconnected, khost::portWriteInt32("AUTO", "INT", 2));
    port.failConnect = false;
    EXPECT_EQ(asynSuccess, khost::portWriteInt32("AUTO", "INT", 3));
    // The first connect, the failed attempt and the one that worked: failed attempts are counted
    // too.
    EXPECT_EQ(3, port.connects.load());
}

TEST(PortRequests, UnknownPortOrParameterIsAnErrorWithAMessage)
{
    RecordingPort port("KNOWN", ASYN_CANBLOCK, 1);
    struct Case {
        const char *port;
        const char *drvInfo;
        const char *fragment;
    };
    // Covers an unknown name, a null name and a known port with an unknown parameter; each has to
    // come back as an error with its own text.
    for (const Case &c : {Case{"NOSUCH", "INT", "no port named NOSUCH"}, Case{nullptr, "INT", "no port"},
                          Case{"KNOWN", "MISSING", "no parameter MISSING"}}) {
        std::string message;
        EXPECT_EQ(asynError, khost::portWriteInt32(c.port, c.drvInfo, 1, &message));
        EXPECT_NE(std::string::npos, message.find(c.fragment)) << message;
    }
    std::string message;
    EXPECT_EQ(asynError, khost::portConnect("NOSUCH", &message));
    EXPECT_FALSE(message.empty());
    // The request with the unknown parameter named this port, yet nothing may have reached its
    // driver.
    EXPECT_TRUE(port.takeCalls().empty());
    // Three answers are possible: 1 for connected, 0 for disconnected and -1 when there is no such
    // port.
    EXPECT_EQ(-1, khost::portIsConnected("NOSUCH"));
}

TEST(PortRequests, WritesReachTheEntryOfTheirTypeAndPublish)
{
    RecordingPort port("TYPES", ASYN_CANBLOCK, 1);
    std::vector<int> published;
    // Records only the parameter index of each published value. The vector is declared first so
    // that it outlives the subscription that writes into it.
    auto sub = khost::subscribeParams(&port, [&](int i, int, const khost::ParamValue &) { published.push_back(i); });
    EXPECT_EQ(asynSuccess, khost::portWriteFloat64("TYPES", "DBL", 0.25));
    EXPECT_EQ(asynSuccess, khost::portWriteOctet("TYPES", "STR", "hello"));
    double d = 0;
    std::string s;
    port.getDoubleParam(port.dblParam, &d);
    port.getStringParam(port.strParam, s);
    // 0.25 is exact in binary, so a plain comparison is enough.
    EXPECT_EQ(0.25, d);
    EXPECT_EQ("hello", s);
    // Each write publishes its own parameter once, in the order of the writes.
    EXPECT_EQ((std::vector<int>{port.dblParam, port.strParam}), published);
    // A write of the wrong kind fails in the driver and says so.
    std::string message;
    EXPECT_EQ(asynParamWrongType, khost::portWriteInt32("TYPES", "DBL", 1, &message));
    EXPECT_FALSE(message.empty());
    epicsInt32 i = 0;
    EXPECT_EQ(asynSuccess, khost::portWriteInt32("TYPES", "INT", 77));
    EXPECT_EQ(asynSuccess, khost::portReadInt32("TYPES", "INT", &i));
    EXPECT_EQ(77, i);
}

TEST(PortRegistry, DuplicateOrEmptyNameLeavesTheSecondPortUnreachable)
{
    RecordingPort first("TWICE", 0, 1);
    RecordingPort second("TWICE", 0, 1);
    RecordingPort empty("", 0, 1);
    // The first port to use a name keeps it; the second object is still constructed but cannot be
    // found by name.
    EXPECT_EQ(&first, findAsynPortDriver("TWICE"));
    EXPECT_EQ(nullptr, findAsynPortDriver(""));
    // The unregistered one has no port to be connected to.
    EXPECT_EQ(asynError, pasynManager->exceptionConnect(second.pasynUserSelf));
}

TEST(PortLifetime, DestroyingAPortStopsItsThreadAndUnregistersIt)
{
    {
        // The inner scope destroys the port, after a request has shown that its thread was
        // running.
        RecordingPort port("SHORT", ASYN_CANBLOCK, 1);
        ASSERT_EQ(asynSuccess, khost::portWriteInt32("SHORT", "INT", 1));
    }
    EXPECT_EQ(nullptr, findAsynPortDriver("SHORT"));
    std::string message;
    // The port is looked up by name for each request, so a client that comes too late gets an
    // error and not a dangling driver.
    EXPECT_EQ(asynError, khost::portWriteInt32("SHORT", "INT", 1, &message));
    // The name is free again.
    RecordingPort again("SHORT", ASYN_CANBLOCK, 1);
    EXPECT_EQ(&again, findAsynPortDriver("SHORT"));
    EXPECT_EQ(asynSuccess, khost::portWriteInt32("SHORT", "INT", 2));
}

TEST(PortLifetime, PortThreadHonoursAStackSize)
{
    class BigStack : public asynPortDriver {
    public:
        // The last argument is the stack size in bytes, 4 * 1024 * 1024 = 4194304.
        BigStack() : asynPortDriver("STACK", 1, 0, 0, ASYN_CANBLOCK, 1, 50, 4 * 1024 * 1024)
        {
            createParam("INT", asynParamInt32, &p);
        }
        asynStatus writeInt32(asynUser *u, epicsInt32 v) override
        {
            pthread_attr_t attr;
            // Asks for the attributes of the running thread, so the size has to be read here,
            // inside a request on the port thread, and not in the test body. The attribute object
            // must be destroyed again afterwards.
            pthread_getattr_np(pthread_self(), &attr);
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
            return asynPortDriver::writeInt32(u, v);
        }
        int p;
        // If the write never got here, the 0 would fail the size check.
        size_t stack = 0;
    } port;
    ASSERT_EQ(asynSuccess, khost::portWriteInt32("STACK", "INT", 1));
    // At least, not exactly: the system may give the thread more than was asked for.
    EXPECT_GE(port.stack, 4u * 1024 * 1024);
}

} // namespace
