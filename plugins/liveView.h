/* liveView: a port's arrays as a live picture in a web browser, over HTTP. */
#ifndef KORVANE_LIVE_VIEW_H
#define KORVANE_LIVE_VIEW_H

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <NDArray.h>
#include <NDArrayConsumer.h>

class asynPortDriver;

namespace kplugins {

class LiveViewServer;

struct LiveViewOptions {
    std::string port;
    std::string address = "127.0.0.1"; /* a numeric IPv4 or IPv6 address, or "localhost" */
    int httpPort = 8620;               /* 0: any free port */
    bool controls = false;             /* start/stop, exposure and period from the page */
};

struct LiveViewCounts {
    unsigned long long received = 0;      /* arrays the port delivered */
    unsigned long long encoded = 0;       /* of those, shown to viewers */
    unsigned long long skipped = 0;       /* replaced by a newer one before they could be encoded */
    unsigned long long unwatched = 0;     /* arrived while nobody was watching: not encoded */
    unsigned long long streamSkipped = 0; /* encoded pictures a stream client was too slow to take */
    unsigned long long failed = 0;        /* could not be shown (e.g. an unknown colour mode) */
    unsigned long long inProgress = 0;    /* waiting for the encoder or being encoded: 0 to 2 */
    size_t streamClients = 0;
};

/* One encoded picture, shared by every client that sends it. */
struct LiveViewJpeg {
    std::string data;
    unsigned long long sequence = 0; /* 1, 2, ... in encoding order */
    int uniqueId = 0;                /* of the array it shows */
    size_t width = 0, height = 0;
};

/* The port's frame thread only ever takes mutex_ briefly: it counts the array and, while
 * somebody watches, swaps it in as the one pending array (a newer one replaces an older
 * one, which is counted as skipped). The encoder thread turns the pending array into the
 * shared picture; HTTP threads wait for pictures on pictureReady_. Nothing is encoded while
 * nobody watches (no stream client, no page fetching frames in the last few seconds).
 * Locks: mutex_ is a leaf. The port lock (status, snapshots) is never taken with mutex_ held,
 * and arrays are released outside it. */
class LiveView {
public:
    static const size_t maxStreamClients = 16;
    /* A page counts as watching for this long after it last fetched a frame. */
    static constexpr std::chrono::seconds watchHold{3};

    /* Checks the options, subscribes to the port and starts serving; null with *error set,
     * and nothing started, when the port is unknown or the address cannot be bound. */
    static std::unique_ptr<LiveView> start(const LiveViewOptions &options, std::string *error);
    ~LiveView();
    /* Stops taking arrays and serving; waits for the clients being served (a client that has
     * stopped reading, at most the write timeout). */
    void stop();

    const LiveViewOptions &options() const { return options_; }
    int boundPort() const { return boundPort_; }
    std::string url() const;
    LiveViewCounts counts();

    /* For the HTTP side. */
    std::string statusJson();
    /* The newest picture after `after` (a sequence number), waiting up to `wait`; null when
     * there is none yet or the view stops. Counts the caller as watching. */
    std::shared_ptr<const LiveViewJpeg> nextPicture(unsigned long long after, std::chrono::milliseconds wait);
    /* A stream client: joinStream() false when maxStreamClients are connected already. */
    bool joinStream(unsigned long long *id);
    void streamSent(unsigned long long id);
    void leaveStream(unsigned long long id);
    bool stopping();
    /* The port's last array now, as JPEG or as tiffSave writes it; false with *error. */
    bool snapshotJpeg(std::string *jpeg, int *uniqueId, std::string *error);
    bool snapshotTiff(std::string *tiff, int *uniqueId, std::string *error);
    /* Writes through the port as a client would; false with *error (the driver's reason). */
    bool writeAcquire(bool on, std::string *error);
    bool writeSeconds(const char *param, double seconds, std::string *error);

private:
    explicit LiveView(const LiveViewOptions &options, asynPortDriver *driver);
    void onArray(NDArray *array);
    void encoderLoop();
    bool watchedLocked(std::chrono::steady_clock::time_point now) const;
    double framesPerSecondLocked(std::chrono::steady_clock::time_point now) const;

    struct StreamClient {
        unsigned long long id;
        unsigned long long joinedAt; /* the sequence published when it joined */
        unsigned long long sent = 0;
    };

    const LiveViewOptions options_;
    asynPortDriver *const driver_;
    int boundPort_ = 0;

    std::mutex mutex_;
    std::condition_variable arrayReady_;   /* the encoder: pending_ or stopping_ */
    std::condition_variable pictureReady_; /* HTTP threads: a new picture or stopping_ */
    bool stopping_ = false;
    NDArray *pending_ = nullptr;
    bool encoding_ = false;
    std::shared_ptr<const LiveViewJpeg> picture_;
    unsigned long long nextSequence_ = 1;
    LiveViewCounts counts_;
    std::list<StreamClient> streams_;
    unsigned long long nextStreamId_ = 1;
    unsigned long long endedStreamSkipped_ = 0;
    std::chrono::steady_clock::time_point lastFetch_{};
    std::deque<std::chrono::steady_clock::time_point> arrivals_; /* the latest, for frames/s */
    std::string lastError_;

    std::unique_ptr<khost::ArraySubscription> subscription_;
    std::thread encoder_;
    std::unique_ptr<LiveViewServer> server_;
};

} // namespace kplugins

#endif
