/*
 * Starts and stops live views by port name and builds the text that the shell commands return.
 * Running views sit in one map guarded by a mutex; a start holds that lock from the duplicate
 * check until the new view is stored, while a stop moves views out under the lock and waits for
 * them after releasing it. The first successful start also registers an exit hook that stops
 * whatever is still running.
 */
#include "liveViewCommands.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <mutex>

#include <asynPortDriver.h>
#include <epicsExit.h>

#include "liveView.h"

namespace kplugins {

namespace {

// Lock order: viewsMutex, then a view's own lock (counts()); a view is stopped only after
// it has left the map, without viewsMutex, since stopping waits for its clients.
std::mutex viewsMutex;
// Keyed by port name. An entry here holds a started view, never a null pointer, because
// liveViewCommand() calls through it without checking.
std::map<std::string, std::unique_ptr<LiveView>> views;

void stopAtExit(void *)
{
    stopAllLiveViews();
}

// Null or empty text gives the default port, so when this returns false the text is non-null and
// can go into the error message.
bool parsePort(const char *text, int *port)
{
    if (!text || !*text) {
        *port = LiveViewOptions().httpPort;
        return true;
    }
    // strtol would accept leading blanks and signs, so the first character must be a digit. Five
    // characters at most keep the value far below overflow; "65536" passes here and is refused by
    // the range check, "80x" by *end.
    if (*text < '0' || *text > '9' || strlen(text) > 5)
        return false;
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno || *end || v > 65535)
        return false;
    *port = static_cast<int>(v);
    return true;
}

// Call it after stop(), so that the totals are final.
std::string stopped(LiveView &view)
{
    LiveViewCounts c = view.counts();
    return "liveView " + view.options().port + ": stopped; " + std::to_string(c.received) + " frames received, " +
           std::to_string(c.encoded) + " shown, " + std::to_string(c.skipped) + " skipped, " +
           std::to_string(c.streamSkipped) + " not sent to slow streams, " + std::to_string(c.failed) +
           " could not be shown\n";
}

} // namespace

std::string liveViewCommand(const char *port, const char *httpPort, const char *address, const char *mode)
{
    if (!port || !*port)
        return "Usage: liveView PORT [HTTP_PORT] [ADDRESS] [controls]\n";
    LiveViewOptions options;
    options.port = port;
    if (!parsePort(httpPort, &options.httpPort))
        return std::string("liveView ") + port + ": HTTP port \"" + httpPort +
               "\" is not a whole number from 0 to 65535; nothing started\n";
    if (address && *address)
        options.address = address;
    if (mode && *mode) {
        if (strcmp(mode, "controls") != 0)
            return std::string("liveView ") + port + ": unknown option \"" + mode +
                   "\" (only \"controls\"); nothing started\n";
        options.controls = true;
    }
    if (!findAsynPortDriver(port))
        return std::string("liveView: no port ") + port + "\n";
    // Held through start() to the insertion, so two commands for the same port cannot both find it
    // free.
    std::lock_guard<std::mutex> guard(viewsMutex);
    auto it = views.find(port);
    if (it != views.end())
        return std::string("liveView ") + port + ": already at " + it->second->url() +
               "; stop it first with: liveViewStop " + port + "\n";
    std::string error;
    std::unique_ptr<LiveView> view = LiveView::start(options, &error);
    if (!view)
        return std::string("liveView ") + port + ": " + error + "; nothing started\n";
    // Guarded by viewsMutex. Set only once a view has started, so failed starts register nothing
    // and later starts do not register the hook again.
    static bool hooked = false;
    if (!hooked) {
        // Registered after the drivers' own hooks, so it runs before they are deleted.
        epicsAtExit3(stopAtExit, nullptr, "liveView");
        hooked = true;
    }
    // Built before the move below, which leaves view null.
    std::string text = std::string("liveView ") + port + ": open " + view->url() + " in a browser" +
                       (options.controls ? " (with controls)" : "") + "\n";
    views[port] = std::move(view);
    return text;
}

std::string liveViewStopCommand(const char *port)
{
    std::map<std::string, std::unique_ptr<LiveView>> taken;
    {
        std::lock_guard<std::mutex> guard(viewsMutex);
        if (port && *port) {
            auto it = views.find(port);
            if (it == views.end())
                return std::string("liveView ") + port + ": not running\n";
            taken[port] = std::move(it->second);
            // The moved-from entry must go too: a null pointer left under this name would look
            // like a running view.
            views.erase(it);
        } else {
            if (views.empty())
                return "liveView: no view is running\n";
            taken.swap(views);
        }
    }
    std::string text;
    for (auto &entry : taken) {
        entry.second->stop();
        text += stopped(*entry.second);
    }
    return text;
}

// Swapping the map out empties it under the lock, so a second call finds nothing to stop and
// prints nothing.
void stopAllLiveViews()
{
    std::map<std::string, std::unique_ptr<LiveView>> all;
    {
        std::lock_guard<std::mutex> guard(viewsMutex);
        all.swap(views);
    }
    for (auto &entry : all) {
        entry.second->stop();
        printf("%s", stopped(*entry.second).c_str());
    }
    fflush(stdout);
}

} // namespace kplugins
