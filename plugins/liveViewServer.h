/* The HTTP side of liveView: the page, the pictures, the status and the controls. */
#ifndef KORVANE_LIVE_VIEW_SERVER_H
#define KORVANE_LIVE_VIEW_SERVER_H

#include <memory>
#include <string>

namespace kplugins {

class LiveView;

class LiveViewServer {
public:
    /* Most a request may carry in its body; more is refused with 413. */
    static const size_t maxBody = 4096;
    /* A client that takes no data for this long is dropped, which bounds stop() too. */
    static const int writeTimeoutSeconds = 5;
    /* Each connection's socket send buffer (the kernel doubles it). */
    static const int sendBufferBytes = 256 * 1024;

    /* Binds view.options().address and httpPort and starts serving; null with *error set
     * when the address is not a numeric loopback, IPv4 or IPv6 address or cannot be bound. */
    static std::unique_ptr<LiveViewServer> start(LiveView &view, std::string *error);
    ~LiveViewServer();
    int port() const;
    /* Stops listening and waits for the requests being served. */
    void stop();

    /* Whether the text names a loopback address (127.0.0.0/8, ::1, localhost). */
    static bool isLoopback(const std::string &address);

    struct Impl;

private:
    explicit LiveViewServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

/* The page at /, showing the status given (the JSON of /status.json) from the first paint. */
std::string liveViewPage(const std::string &statusJson);

} // namespace kplugins

#endif
