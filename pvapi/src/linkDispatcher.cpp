/*
 * Delivers link events to registered callbacks on one worker thread, so the thread that posts an
 * event never runs a callback itself. Posted events wait in a queue under queueMutex_; the worker
 * takes them in order and calls the registrations that match, holding tableMutex_ but not
 * queueMutex_. Posting therefore never waits for a callback, while adding or removing from another
 * thread does. Events posted after a stop are dropped until the next start.
 */
#include "linkDispatcher.h"

#include <pthread.h>
#include <algorithm>

namespace pvapi {

void LinkDispatcher::start()
{
    std::lock_guard<std::mutex> lock(queueMutex_);
    quit_ = false;
    events_.clear();
    worker_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "pvLinkEvents");
        run();
    });
}

void LinkDispatcher::stop()
{
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        quit_ = true;
        events_.clear();
        // Moved out so the join happens without queueMutex_, which the worker needs to see quit_.
        worker = std::move(worker_);
    }
    queueWake_.notify_all();
    if (worker.joinable()) {
        if (worker.get_id() == std::this_thread::get_id())
            worker.detach(); // stopped from inside a link callback
        else
            worker.join();
    }
    std::lock_guard<std::recursive_mutex> table(tableMutex_);
    table_.clear();
}

void LinkDispatcher::post(tPvLinkEvent event, unsigned long uniqueId)
{
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (quit_)
            return;
        events_.emplace_back(event, uniqueId);
    }
    queueWake_.notify_all();
}

void LinkDispatcher::run()
{
    for (;;) {
        std::pair<tPvLinkEvent, unsigned long> ev;
        {
            std::unique_lock<std::mutex> lock(queueMutex_);
            queueWake_.wait(lock, [this] { return quit_ || !events_.empty(); });
            // Tested before the queue is read, so quitting wins over waiting events.
            if (quit_)
                return;
            ev = events_.front();
            events_.pop_front();
        }
        std::lock_guard<std::recursive_mutex> table(tableMutex_);
        // A copy, so that a callback may change the table while it runs.
        std::vector<Registration> regs = table_;
        for (const Registration &r : regs)
            if (r.event == ev.first)
                r.callback(r.context, ePvInterfaceEthernet, ev.first, ev.second);
    }
}

tPvErr LinkDispatcher::add(tPvLinkCallback callback, tPvLinkEvent event, void *context)
{
    std::lock_guard<std::recursive_mutex> table(tableMutex_);
    for (Registration &r : table_)
        if (r.callback == callback && r.event == event) {
            // The pair of callback and event is the key: adding it again replaces the context, and
            // the callback still runs once per event.
            r.context = context;
            return ePvErrSuccess;
        }
    try {
        table_.push_back({callback, event, context});
    } catch (const std::bad_alloc &) {
        return ePvErrResources;
    }
    return ePvErrSuccess;
}

tPvErr LinkDispatcher::remove(tPvLinkCallback callback, tPvLinkEvent event)
{
    // From another thread this waits out the event being delivered, so the callback is not running
    // for this registration once remove returns.
    std::lock_guard<std::recursive_mutex> table(tableMutex_);
    auto it = std::find_if(table_.begin(), table_.end(),
                           [&](const Registration &r) { return r.callback == callback && r.event == event; });
    if (it == table_.end())
        return ePvErrNotFound;
    table_.erase(it);
    return ePvErrSuccess;
}

} // namespace pvapi
