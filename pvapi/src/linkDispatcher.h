// Link events (camera added, camera removed): the registered callbacks and
// the one worker thread that runs them, one event at a time.
#ifndef PVAPI_LINK_DISPATCHER_H
#define PVAPI_LINK_DISPATCHER_H

#include "PvApi.h"
#include "cameraBackend.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace pvapi {

class LinkDispatcher : public LinkEventSink {
public:
    void start();
    // Ends the worker after a running callback; drops pending events and
    // every registration.
    void stop();

    void post(tPvLinkEvent event, unsigned long uniqueId) override;

    tPvErr add(tPvLinkCallback callback, tPvLinkEvent event, void *context);
    // Waits for a callback that is running: the table is locked meanwhile.
    tPvErr remove(tPvLinkCallback callback, tPvLinkEvent event);

private:
    struct Registration {
        tPvLinkCallback callback;
        tPvLinkEvent event;
        void *context;
    };
    void run();

    std::mutex queueMutex_; // guards events_, quit_; never held while callbacks run
    std::condition_variable queueWake_;
    std::deque<std::pair<tPvLinkEvent, unsigned long>> events_;
    bool quit_ = false;
    std::thread worker_;

    // Held while callbacks run, so (un)registration waits for them. Recursive:
    // a callback may (un)register. Taken before any other PvAPI lock.
    std::recursive_mutex tableMutex_;
    std::vector<Registration> table_;
};

} // namespace pvapi

#endif
