// The host layer's per-port state behind asynPortDriver and asynManager.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <unordered_map>
#include <vector>

#include "asynDriver.h"
#include "asynPortDriver.h"
#include "khostParams.h"
#include "paramLibrary.h"

// One per port ever created; never freed, so an asynUser bound to a port that has gone away
// still points at valid memory (its driver pointer is then null).
struct asynPortRecord {
    std::string name;
    bool multiDevice = false;
    bool canBlock = false;
    std::atomic<bool> connected{false};
    std::atomic<int> traceMask{ASYN_TRACE_ERROR};
    std::atomic<int> traceIOMask{ASYN_TRACEIO_NODATA};
    std::atomic<int> traceInfoMask{ASYN_TRACEINFO_TIME};
    std::atomic<size_t> truncateSize{ASYN_TRACEIO_TRUNCATE_DEFAULT};
    FILE *traceFile = nullptr; // guarded by the trace output lock; null means stdout
    // Guarded by the registry lock.
    asynPortDriver *driver = nullptr;
    std::atomic<unsigned long> numberConnects{0};
};

namespace khost {

// Port registry (asynManager.cpp). The registry lock is a leaf.
asynPortRecord *registerPort(const std::string &name, asynPortDriver *driver, int flags, std::string *error);
void unregisterPort(asynPortRecord *record);
asynPortDriver *findPort(const char *name);
std::vector<asynPortDriver *> allPorts();
asynPortRecord *defaultTraceRecord();
// Sets the message into pasynUser->errorMessage (when it has a buffer).
void setErrorMessage(asynUser *pasynUser, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The base drvUserCreate's message for a name it does not know; clients that find it replace it
// with their own wording, and pass on any other reason a driver gives.
std::string unknownDrvInfoMessage(const char *portName, const char *drvInfo);

// A client request. Runs with the port lock held.
struct Request {
    bool isConnect = false; // connect requests are served while disconnected
    std::function<asynStatus(asynUser *)> work;
    asynUser *user = nullptr;
    // Completion, signalled by the port thread.
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    asynStatus status = asynSuccess;
};

class PortImpl {
public:
    PortImpl(asynPortDriver *owner, int maxAddr, int flags, int autoConnect, int priority, int stackSize);
    ~PortImpl();

    // Stops the port thread; queued requests not yet started complete with asynDisconnected.
    void stop();

    // Queues (ASYN_CANBLOCK) or runs at once, and waits for the result.
    asynStatus runRequest(const std::shared_ptr<Request> &request);
    int pendingRequests();

    asynPortDriver *owner;
    asynPortRecord *record = nullptr; // null when registration failed
    std::recursive_mutex portLock;
    ParamLibrary params;
    bool canBlock;
    bool autoConnect;
    // As the driver passed them; set before the port is registered, then read-only. Of the
    // interfaces only asynEnum is served or refused by them.
    int interfaceMask = 0;
    int interruptMask = 0;

    // The drvInfo strings clients have resolved through drvUserCreate, and their indexes: as a
    // record connects once, the driver is asked once per name, and later requests queue without
    // waiting for the port lock. Guarded by resolvedMutex, a leaf (taken with or without the
    // port lock, never while calling the driver). Parameters are never removed, so no entry
    // goes stale.
    std::mutex resolvedMutex;
    std::unordered_map<std::string, int> resolved;

    // Time stamp of the port; guarded by timeMutex (a leaf).
    std::mutex timeMutex;
    epicsTimeStamp timeStamp{0, 0};

    // Subscribers. Calls are made from a snapshot of the list, so the list lock is a leaf;
    // lock order: port lock (for parameter callbacks) -> a subscriber's `running` lock.
    struct ParamSub {
        ParamCallback cb;
        std::recursive_mutex running; // held while cb runs
        bool active = true;
    };
    struct PointerSub {
        int reason;
        GenericPointerCallback cb;
        std::recursive_mutex running;
        bool active = true;
    };
    struct EnumSub {
        int reason;
        EnumCallback cb;
        std::recursive_mutex running;
        bool active = true;
    };
    // Shared with the subscriptions, which may outlive the port (a consumer dropped at exit
    // after its driver was deleted).
    struct Subscribers {
        std::mutex mutex;
        std::vector<std::shared_ptr<ParamSub>> params;
        std::vector<std::shared_ptr<PointerSub>> pointers;
        std::vector<std::shared_ptr<EnumSub>> enums;
    };
    std::shared_ptr<Subscribers> subscribers = std::make_shared<Subscribers>();

    // Calls the parameter subscribers for each changed parameter, reported at addr.
    void publish(int addr, const std::vector<std::pair<int, ParamValue>> &changed);
    void callPointerSubscribers(void *pointer, int reason, int addr);
    void callEnumSubscribers(int reason, int addr, const std::vector<std::string> &strings,
                             const std::vector<int> &values, const std::vector<int> &severities);

private:
    static void *threadMain(void *arg);
    void serve(const std::shared_ptr<Request> &request);
    bool onPortThread() const;

    std::mutex queueMutex;
    std::condition_variable queueCv;
    std::deque<std::shared_ptr<Request>> queue; // guarded by queueMutex
    bool stopping = false;                       // guarded by queueMutex
    bool threadStarted = false;
    pthread_t thread{};
};

} // namespace khost
