/*
 * Serves live pictures over HTTP: a page, its status, snapshots, an endless stream and a few POST
 * controls. start() checks the address, registers the routes and binds before it hands the server
 * to a listener thread, so a bind failure reaches the caller at once. Connections pass from that
 * thread to a fixed pool, whose handlers call into one shared LiveView that must outlive the
 * server. stop() joins the listener, which returns after the pool has finished its requests.
 */
#include "liveViewServer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <math.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

#include "liveView.h"

namespace kplugins {

namespace {

// The request threads: named, and joined by shutdown(). httplib queues connections beyond
// them until one is free. Locks: mutex_ is a leaf.
class NamedPool : public httplib::TaskQueue {
public:
    explicit NamedPool(size_t n)
    {
        for (size_t i = 0; i < n; i++)
            threads_.emplace_back([this] {
                pthread_setname_np(pthread_self(), "liveViewHttp");
                work();
            });
    }
    // Has no length limit, so accepted connections pile up here while all the threads are busy.
    void enqueue(std::function<void()> fn) override
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            tasks_.push_back(std::move(fn));
        }
        wake_.notify_one();
    }
    void shutdown() override
    {
        {
            // The flag changes under the lock: a worker that has tested the condition but not yet
            // gone to sleep would otherwise miss the wake-up, and the join below would hang.
            std::lock_guard<std::mutex> guard(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread &t : threads_)
            t.join();
        threads_.clear();
    }

private:
    void work()
    {
        for (;;) {
            std::function<void()> task;
            {
                // Waits for a connection to serve, or for shutdown once none is left.
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
                // Tested instead of stopping_, so tasks queued before a shutdown still run before
                // the threads end.
                if (tasks_.empty())
                    return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

const char *const textType = "text/plain; charset=utf-8";
const char *const controlHeader = "X-Korvane-Control";

// The body is never empty, which makes the error handler in routes() leave this text as it is.
void refuse(httplib::Response &res, int status, const std::string &why)
{
    res.status = status;
    res.set_content(why + "\n", textType);
}

// A strict decimal number of seconds in (0, 3600]: nothing else is written to the driver.
bool parseSeconds(const std::string &text, double *seconds)
{
    // strtod itself would skip leading blanks and take a sign, inf or nan, so the first character
    // must be a digit or a point.
    if (text.empty() || text.size() > 32 || !(isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.'))
        return false;
    char *end = nullptr;
    errno = 0;
    double v = strtod(text.c_str(), &end);
    // *end catches trailing text: "0.25" gives 0.25, while "2s" stops at the s and is refused.
    // "1e3" passes as 1000, "1e4" is above the limit. *seconds is written on success only.
    if (errno || *end || !std::isfinite(v) || v <= 0.0 || v > 3600.0)
        return false;
    *seconds = v;
    return true;
}

void noStore(httplib::Response &res)
{
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
}

} // namespace

// The state shared by the handlers and the listener thread. Both keep a pointer to it, so it lives
// on the heap and stays put when the owning unique_ptr is moved.
struct LiveViewServer::Impl {
    LiveView &view;
    httplib::Server server;
    int port = 0;
    bool loopbackOnly = true;
    std::thread listener;
    // Set by the listener thread when listening returns, for whatever reason, so that the waits in
    // start() and stop() also end when the server never ran.
    std::atomic<bool> listenEnded{false};

    explicit Impl(LiveView &v) : view(v) {}
    void routes();
    bool controlAllowed(const httplib::Request &req, httplib::Response &res);
};

bool LiveViewServer::isLoopback(const std::string &address)
{
    if (address == "localhost" || address == "::1")
        return true;
    in_addr v4;
    return inet_pton(AF_INET, address.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// Runs the checks in turn and answers 403 at the first that fails, so on false the response is
// complete and the caller must not add to it.
bool LiveViewServer::Impl::controlAllowed(const httplib::Request &req, httplib::Response &res)
{
    if (!view.options().controls) {
        refuse(res, 403, "controls are off: start the view with  liveView PORT HTTP_PORT ADDRESS controls");
        return false;
    }
    if (loopbackOnly && !isLoopback(req.remote_addr)) {
        refuse(res, 403, "controls are taken only from this machine (loopback)");
        return false;
    }
    // A page of another site cannot set this header without the browser asking us first
    // (which we never allow), so a control comes only from our own page or a script.
    if (req.get_header_value(controlHeader) != "1") {
        refuse(res, 403, std::string("a control request needs the header ") + controlHeader + ": 1");
        return false;
    }
    // A request without an Origin, as scripts usually send, passes. Otherwise it must match the
    // Host: for Host cam:8080 it has to be that same name and port under plain http.
    if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + req.get_header_value("Host")) {
        refuse(res, 403, "a control request from another site's page is refused");
        return false;
    }
    return true;
}

// Must run before the listener thread starts, since request threads read the handler tables
// without a lock.
void LiveViewServer::Impl::routes()
{
    server.Get("/", [this](const httplib::Request &, httplib::Response &res) {
        noStore(res);
        res.set_content(liveViewPage(view.statusJson()), "text/html; charset=utf-8");
    });
    server.Get("/status.json", [this](const httplib::Request &, httplib::Response &res) {
        noStore(res);
        res.set_content(view.statusJson(), "application/json");
    });
    server.Get("/snapshot.jpg", [this](const httplib::Request &, httplib::Response &res) {
        std::string jpeg, error;
        int id = 0;
        noStore(res);
        if (!view.snapshotJpeg(&jpeg, &id, &error))
            return refuse(res, 503, error);
        res.set_header("X-Frame", std::to_string(id));
        res.set_content(jpeg, "image/jpeg");
    });
    server.Get("/snapshot.tiff", [this](const httplib::Request &, httplib::Response &res) {
        std::string tiff, error;
        int id = 0;
        noStore(res);
        if (!view.snapshotTiff(&tiff, &id, &error))
            return refuse(res, 503, error);
        res.set_header("X-Frame", std::to_string(id));
        res.set_header("Content-Disposition", "attachment; filename=\"" + view.options().port + "_" +
                                                  std::to_string(id) + ".tif\"");
        res.set_content(tiff, "image/tiff");
    });
    // The page's pictures: the newest after ?after=SEQUENCE, waiting a moment for one.
    server.Get("/frame.jpg", [this](const httplib::Request &req, httplib::Response &res) {
        noStore(res);
        unsigned long long after = 0;
        if (req.has_param("after")) {
            const std::string text = req.get_param_value("after");
            char *end = nullptr;
            errno = 0;
            after = strtoull(text.c_str(), &end, 10);
            // strtoull would skip blanks and turn "-1" into a huge number, hence the digit test.
            // The largest 64-bit value has 20 digits; a 20-digit number above it sets errno.
            if (text.empty() || text.size() > 20 || !isdigit(static_cast<unsigned char>(text[0])) || *end || errno)
                return refuse(res, 400, "after= takes a picture number");
        }
        auto picture = view.nextPicture(after, std::chrono::milliseconds(2000));
        if (!picture) {
            if (view.stopping())
                return refuse(res, 503, "the view is stopping");
            // Nothing encoded yet: the port's last array, so an idle camera still shows.
            std::string jpeg, error;
            int id = 0;
            if (!view.snapshotJpeg(&jpeg, &id, &error))
                return refuse(res, 503, error);
            res.set_header("X-Frame", std::to_string(id));
            // Sequence 0 lets a client that passes it back as after= receive the first encoded
            // picture numbered above 0.
            res.set_header("X-Sequence", "0");
            res.set_content(jpeg, "image/jpeg");
            return;
        }
        // A wait that times out can hand back the picture the client already has: with after=7 and
        // 7 still the newest, the answer is 204 with no body.
        if (picture->sequence <= after) {
            res.status = 204; // nothing newer yet
            return;
        }
        res.set_header("X-Frame", std::to_string(picture->uniqueId));
        res.set_header("X-Sequence", std::to_string(picture->sequence));
        res.set_content(picture->data, "image/jpeg");
    });
    server.Get("/stream.mjpg", [this](const httplib::Request &, httplib::Response &res) {
        unsigned long long id;
        // Takes a stream slot. Nothing between a successful join and the content provider returns
        // early, so the release callback at the end gives the slot back.
        if (!view.joinStream(&id))
            return refuse(res, 503, "too many streams (at most " + std::to_string(LiveView::maxStreamClients) + ")");
        noStore(res);
        // Number of the last picture sent to this client. It is shared because httplib calls the
        // provider repeatedly and the value must last between calls.
        auto last = std::make_shared<unsigned long long>(0);
        res.set_chunked_content_provider(
            "multipart/x-mixed-replace; boundary=korvaneframe",
            [this, id, last](size_t, httplib::DataSink &sink) {
                // Returning without writing is fine: httplib calls again while the client
                // is there. The wait is bounded so that a stop is seen.
                auto picture = view.nextPicture(*last, std::chrono::milliseconds(500));
                if (!picture)
                    return !view.stopping();
                if (picture->sequence <= *last)
                    return true;
                std::string head = "--korvaneframe\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                   std::to_string(picture->data.size()) + "\r\nX-Frame: " +
                                   std::to_string(picture->uniqueId) + "\r\n\r\n";
                // Any failed write ends the stream. The sequence and the count move on only after
                // the head, the whole picture and the closing line break have been written.
                if (!sink.write(head.data(), head.size()) ||
                    !sink.write(picture->data.data(), picture->data.size()) || !sink.write("\r\n", 2))
                    return false;
                *last = picture->sequence;
                view.streamSent(id);
                return true;
            },
            [this, id](bool) { view.leaveStream(id); });
    });

    // Registers a control path twice: POST runs act after controlAllowed(), and GET gets a 405, so
    // merely opening the address changes nothing. act is captured by copy because this helper is
    // gone once routes() returns.
    auto control = [this](const char *path, std::function<void(const httplib::Request &, httplib::Response &)> act) {
        server.Post(path, [this, act](const httplib::Request &req, httplib::Response &res) {
            noStore(res);
            if (controlAllowed(req, res))
                act(req, res);
        });
        server.Get(path, [](const httplib::Request &, httplib::Response &res) {
            res.set_header("Allow", "POST");
            refuse(res, 405, "use POST");
        });
    };
    control("/control/acquire", [this](const httplib::Request &req, httplib::Response &res) {
        const std::string value = req.get_param_value("value");
        if (value != "0" && value != "1")
            return refuse(res, 400, "value= takes 1 (start) or 0 (stop)");
        std::string error;
        if (!view.writeAcquire(value == "1", &error))
            return refuse(res, 409, "not done: " + error);
        res.set_content(value == "1" ? "started\n" : "stopped\n", textType);
    });
    for (auto param : {std::make_pair("/control/exposure", "ACQ_TIME"), std::make_pair("/control/period", "ACQ_PERIOD")}) {
        const char *drvInfo = param.second;
        control(param.first, [this, drvInfo](const httplib::Request &req, httplib::Response &res) {
            double seconds;
            if (!parseSeconds(req.get_param_value("seconds"), &seconds))
                return refuse(res, 400, "seconds= takes a number of seconds above 0, at most 3600");
            std::string error;
            if (!view.writeSeconds(drvInfo, seconds, &error))
                return refuse(res, 409, "not done: " + error);
            res.set_content(std::string(drvInfo) + " set\n", textType);
        });
    }

    // Every error says what it is, in words.
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request &req,
                                                                     httplib::Response &res) {
        // httplib calls this for statuses of 400 and above, including those from refuse(). A body
        // that is already there is kept; bare errors get a text such as "404 no such page: /x".
        if (!res.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        std::string what = res.status == 404   ? "no such page: " + req.path
                           : res.status == 413 ? "the request is too large"
                           : res.status == 414 ? "the address is too long"
                           : res.status == 400 ? "the request is malformed"
                                               : "the request cannot be served";
        res.set_content(std::to_string(res.status) + " " + what + "\n", textType);
        return httplib::Server::HandlerResponse::Handled;
    }));
    server.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
        refuse(res, 500, "internal error");
    });
}

std::unique_ptr<LiveViewServer> LiveViewServer::start(LiveView &view, std::string *error)
{
    const LiveViewOptions &o = view.options();
    std::string address = o.address == "localhost" ? "127.0.0.1" : o.address;
    in_addr v4;
    in6_addr v6;
    const bool isV6 = inet_pton(AF_INET6, address.c_str(), &v6) == 1;
    if (!isV6 && inet_pton(AF_INET, address.c_str(), &v4) != 1) {
        *error = "address \"" + o.address + "\" is not a numeric IPv4 or IPv6 address";
        return nullptr;
    }
    if (o.httpPort < 0 || o.httpPort > 65535) {
        *error = "HTTP port " + std::to_string(o.httpPort) + " is outside 0 to 65535";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>(view);
    impl->loopbackOnly = isLoopback(address);
    httplib::Server &s = impl->server;
    // A stream holds its thread until it ends, so the extra 8 threads leave room for pages,
    // pictures and controls when every stream slot is taken. httplib owns the pool and shuts it
    // down before listening returns.
    s.new_task_queue = [] { return new NamedPool(LiveView::maxStreamClients + 8); };
    s.set_payload_max_length(maxBody);
    s.set_read_timeout(5, 0);
    s.set_write_timeout(writeTimeoutSeconds, 0);
    s.set_keep_alive_timeout(5);
    s.set_address_family(isV6 ? AF_INET6 : AF_INET);
    // Not the default SO_REUSEPORT: a second view on a taken port must fail, not share it.
    // A modest send buffer (connections take it from the listener) keeps what a slow client
    // sees recent, and bounds the memory each client that stops reading pins.
    s.set_socket_options([](socket_t sock) {
        int yes = 1, sendBuffer = sendBufferBytes;
        // Lets a restarted view bind again while connections of the previous one linger in
        // TIME_WAIT.
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    });
    impl->routes();
    if (o.httpPort == 0) {
        impl->port = s.bind_to_any_port(address);
        if (impl->port <= 0) {
            *error = "cannot listen on " + o.address + " (" + strerror(errno) + ")";
            return nullptr;
        }
    } else {
        if (!s.bind_to_port(address, o.httpPort)) {
            *error = "cannot listen on " + o.address + " port " + std::to_string(o.httpPort) + " (" +
                     strerror(errno) + ")";
            return nullptr;
        }
        impl->port = o.httpPort;
    }
    // The pointer stays valid when impl is moved into the returned object, and the destructor
    // joins the thread before the Impl is freed.
    Impl *p = impl.get();
    impl->listener = std::thread([p] {
        pthread_setname_np(pthread_self(), "liveViewListen");
        p->server.listen_after_bind();
        p->listenEnded = true;
    });
    // stop() only takes effect once the server runs: wait for it (or for its failure), up to
    // ten seconds, so that it is never left listening.
    for (int i = 0; i < 10000 && !p->server.is_running() && !p->listenEnded; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::unique_ptr<LiveViewServer>(new LiveViewServer(std::move(impl)));
}

LiveViewServer::LiveViewServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LiveViewServer::~LiveViewServer()
{
    stop();
}

int LiveViewServer::port() const
{
    return impl_->port;
}

void LiveViewServer::stop()
{
    // Makes a second call, such as the destructor's after an explicit stop(), do nothing. No lock
    // guards this test, so calls must not overlap.
    if (!impl_->listener.joinable())
        return;
    // The server's stop() acts only once it runs, and must be called once: wait for that.
    while (!impl_->server.is_running() && !impl_->listenEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!impl_->listenEnded)
        impl_->server.stop();
    impl_->listener.join();
}

} // namespace kplugins
