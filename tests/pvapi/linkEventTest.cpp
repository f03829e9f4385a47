// Link events: discovery, plug and unplug, on one worker thread with the
// callback table locked while callbacks run.
#include "pvapiTestSupport.h"

#include <future>

using namespace pvtest;

namespace {

// The arguments of one callback, together with the thread it ran on, so that tests can check
// order, context and thread afterwards.
struct LinkEvent {
    void *context;
    tPvInterface interface;
    tPvLinkEvent event;
    unsigned long uniqueId;
    std::thread::id thread;
};

// Guards the events vector only. The counters below are atomic, and linkHook is read without a
// lock, so a test may change it only while no link change is on its way.
std::mutex eventsMutex;
std::condition_variable eventsChanged;
std::vector<LinkEvent> events;
// How many callbacks are inside record() at this moment, and the highest number seen. A second one
// entering before the first has left would count 2.
std::atomic<int> running{0}, maxRunning{0};
std::function<void(const LinkEvent &)> linkHook;

// The one callback all these tests register. It may block in the hook, which is how a test holds a
// callback open.
void record(void *context, tPvInterface interface, tPvLinkEvent event, unsigned long uniqueId)
{
    int now = ++running;
    if (now > maxRunning)
        maxRunning = now;
    LinkEvent e{context, interface, event, uniqueId, std::this_thread::get_id()};
    // Called before the event is stored and outside the lock, so a blocked hook keeps its own
    // event out of the list without stopping snapshot() or clearEvents().
    if (linkHook)
        linkHook(e);
    {
        std::lock_guard<std::mutex> lock(eventsMutex);
        events.push_back(e);
    }
    --running;
    eventsChanged.notify_all();
}

// True once at least n events are in, false if the time limit passes first. Extra events do not
// fail the wait, so callers check the exact size on a snapshot.
bool waitEvents(size_t n)
{
    std::unique_lock<std::mutex> lock(eventsMutex);
    return eventsChanged.wait_for(lock, kHangLimit, [&] { return events.size() >= n; });
}

// Returns a copy, so a test can walk through it while the worker goes on adding events.
std::vector<LinkEvent> snapshot()
{
    std::lock_guard<std::mutex> lock(eventsMutex);
    return events;
}

void clearEvents()
{
    std::lock_guard<std::mutex> lock(eventsMutex);
    events.clear();
}

// Only their addresses are used: two distinct contexts that show which registration an event came
// through.
int ctxAdd, ctxRemove;

} // namespace

class LinkEvents : public PvApiTest {
protected:
    void registerBoth()
    {
        // The same function is registered twice, once for each kind of event and with a different
        // context.
        ASSERT_EQ(ePvErrSuccess, PvLinkCallbackRegister(record, ePvLinkAdd, &ctxAdd));
        ASSERT_EQ(ePvErrSuccess, PvLinkCallbackRegister(record, ePvLinkRemove, &ctxRemove));
    }

    // Registers both after discovery has found its cameras, then drops what
    // has been recorded: discovery's announcements may or may not reach
    // callbacks registered this late. A marker camera added now is announced
    // after them, so once its announcement is in, the events so far go.
    void registerBothAfterDiscovery(unsigned long markerId, const char *markerIp)
    {
        registerBoth();
        addCamera(markerId, markerIp);
        // The marker must be a camera the test does not otherwise use, and the API must be running
        // already. The last event is the one tested, since older announcements may precede it.
        ASSERT_TRUE(eventually([&] {
            auto ev = snapshot();
            return !ev.empty() && ev.back().uniqueId == markerId;
        }));
        clearEvents();
    }
};

TEST_F(LinkEvents, DiscoveryAnnouncesPluggedCameras)
{
    addCamera(701, "10.70.0.1");
    addCamera(702, "10.70.0.2", "plugged=0");
    addCamera(703, "10.70.0.3");
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(ePvErrSuccess, PvInitialize());
    // Time is taken from before PvInitialize, so the measured delay is never shorter than the real
    // gap between the start of discovery and the registrations.
    registerBoth(); // right after the start, as a driver does
    auto registered = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(eventually([] { return listed(703); }));
    // Discovery takes 30 ms; a registration slower than that may miss the
    // announcements, which is allowed.
    if (registered > 25ms)
        GTEST_SKIP() << "registration took longer than discovery";
    // Two events for three cameras: 702 is not plugged in and must stay silent. The others are
    // expected in the order they were added.
    ASSERT_TRUE(waitEvents(2));
    auto ev = snapshot();
    ASSERT_EQ(2u, ev.size());
    EXPECT_EQ(701u, ev[0].uniqueId);
    EXPECT_EQ(703u, ev[1].uniqueId);
    for (const auto &e : ev) {
        EXPECT_EQ(ePvLinkAdd, e.event);
        EXPECT_EQ(&ctxAdd, e.context);
        EXPECT_EQ(ePvInterfaceEthernet, e.interface);
    }
}

TEST_F(LinkEvents, PlugAndUnplugRaiseEventsInOrderOnOneWorker)
{
    addCamera(711, "10.71.0.1");
    addCamera(712, "10.71.0.2", "plugged=0");
    startAndFind(711);
    registerBothAfterDiscovery(710, "10.71.0.10");
    std::string error;
    // The changes follow one another without waiting, so events can pile up; they must still be
    // delivered one by one in this order.
    ASSERT_EQ(0, pvsim::unplugCamera(711, &error)) << error;
    ASSERT_EQ(0, pvsim::plugCamera(712, &error)) << error;
    ASSERT_EQ(0, pvsim::plugCamera(711, &error)) << error;
    addCamera(713, "10.71.0.3"); // a new camera on the network after start-up
    ASSERT_EQ(0, pvsim::unplugCamera(712, &error)) << error;
    ASSERT_TRUE(waitEvents(5));
    auto ev = snapshot();
    ASSERT_EQ(5u, ev.size());
    std::vector<std::pair<tPvLinkEvent, unsigned long>> got, want = {{ePvLinkRemove, 711},
                                                                      {ePvLinkAdd, 712},
                                                                      {ePvLinkAdd, 711},
                                                                      {ePvLinkAdd, 713},
                                                                      {ePvLinkRemove, 712}};
    for (const auto &e : ev) {
        got.emplace_back(e.event, e.uniqueId);
        // Compares each event with the first, then the first with the test's own thread below:
        // callbacks share one thread, and it is not the caller's.
        EXPECT_EQ(ev[0].thread, e.thread) << "one worker thread";
        EXPECT_EQ(e.event == ePvLinkAdd ? &ctxAdd : &ctxRemove, e.context);
    }
    EXPECT_EQ(want, got);
    EXPECT_NE(std::this_thread::get_id(), ev[0].thread);
    EXPECT_EQ(1, maxRunning.load()) << "one event at a time";
    EXPECT_TRUE(listed(711));
    EXPECT_FALSE(listed(712));

    // By now 712 is out, 711 is in and 999 was never added, so all three requests are refused.
    EXPECT_NE(0, pvsim::unplugCamera(712, &error)) << "unplugged already";
    EXPECT_NE(0, pvsim::plugCamera(711, &error)) << "plugged already";
    EXPECT_NE(0, pvsim::plugCamera(999, &error));
    // Nothing can be waited for when nothing should come, so a wrongly raised event gets 50 ms to
    // show up.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(5u, snapshot().size()) << "refused changes raise nothing";
}

TEST_F(LinkEvents, UnregisterWaitsForARunningCallback)
{
    addCamera(721, "10.72.0.1");
    startAndFind(721);
    registerBothAfterDiscovery(720, "10.72.0.20");
    // The callback signals entered and then blocks until release is set. Each promise can be set
    // only once and throws on a second try, so the hook must serve a single event and be removed
    // before the next.
    std::promise<void> entered, release;
    std::atomic<bool> returned{false};
    linkHook = [&](const LinkEvent &) {
        entered.set_value();
        release.get_future().wait();
        // Widens the gap between the release and the end of the callback, so an unregister that
        // returned too early would find the returned flag still false.
        std::this_thread::sleep_for(30ms);
        returned = true;
    };
    std::string error;
    ASSERT_EQ(0, pvsim::unplugCamera(721, &error));
    // Without this wait the unregister could come before the callback has started, and there would
    // be nothing to wait for.
    entered.get_future().wait();

    std::atomic<bool> unregistered{false};
    bool callbackDoneAtReturn = false;
    // Needs a thread of its own: the call blocks until the callback ends, and the callback ends
    // only when this test releases it.
    std::thread t([&] {
        EXPECT_EQ(ePvErrSuccess, PvLinkCallbackUnRegister(record, ePvLinkRemove));
        callbackDoneAtReturn = returned.load();
        unregistered = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(unregistered.load()) << "returned while the callback ran";
    release.set_value();
    t.join();
    EXPECT_TRUE(callbackDoneAtReturn);
    linkHook = nullptr;

    // Only the add registration is left.
    ASSERT_EQ(0, pvsim::plugCamera(721, &error));
    // The list already holds the held-back removal. Plug, unplug and plug then add two plug
    // events, 3 in all; a removal callback still registered would make it 4.
    ASSERT_EQ(0, pvsim::unplugCamera(721, &error));
    ASSERT_EQ(0, pvsim::plugCamera(721, &error));
    ASSERT_TRUE(waitEvents(3));
    std::this_thread::sleep_for(50ms);
    auto ev = snapshot();
    ASSERT_EQ(3u, ev.size());
    EXPECT_EQ(ePvLinkAdd, ev[1].event);
    EXPECT_EQ(ePvLinkAdd, ev[2].event);
}

TEST_F(LinkEvents, RegistrationRefusals)
{
    ASSERT_EQ(ePvErrSuccess, PvInitialize());
    // A registration is looked up by function and event together, so each refusal here differs
    // from a valid call in one respect: never registered, other event, or removed already.
    EXPECT_EQ(ePvErrNotFound, PvLinkCallbackUnRegister(record, ePvLinkAdd));
    ASSERT_EQ(ePvErrSuccess, PvLinkCallbackRegister(record, ePvLinkAdd, nullptr));
    EXPECT_EQ(ePvErrNotFound, PvLinkCallbackUnRegister(record, ePvLinkRemove)) << "registered for the other event";
    EXPECT_EQ(ePvErrSuccess, PvLinkCallbackUnRegister(record, ePvLinkAdd));
    EXPECT_EQ(ePvErrNotFound, PvLinkCallbackUnRegister(record, ePvLinkAdd));
    EXPECT_EQ(ePvErrBadParameter, PvLinkCallbackRegister(nullptr, ePvLinkAdd, nullptr));
    PvUnInitialize();
    // With the API stopped the answer is a sequence error, not "not found"; the latter returns
    // after the restart, when the table is empty.
    EXPECT_EQ(ePvErrBadSequence, PvLinkCallbackUnRegister(record, ePvLinkAdd));
    ASSERT_EQ(ePvErrSuccess, PvInitialize());
    EXPECT_EQ(ePvErrNotFound, PvLinkCallbackUnRegister(record, ePvLinkAdd)) << "a restart forgets registrations";
}
