/*
 * Polls four integer parameters of an asyn port and turns them into progress text until the
 * acquisition stops or a time limit passes. Each poll copies the values into one Progress under
 * the port lock; printing and sleeping then work on the copy with the port unlocked. The first
 * copy stays as the reference for mode, requested count and frame rate. The calling thread is
 * blocked throughout.
 */
#include "acquireWait.h"

#include <chrono>
#include <string>
#include <thread>

#include <asynPortDriver.h>

namespace kplugins {

namespace {

// The zeros matter: a parameter the driver has not set keeps its zero, so an unset ACQUIRE reads
// as not acquiring.
struct Progress {
    epicsInt32 acquire = 0, imageMode = 0, numImages = 0, done = 0;
};

struct Indexes {
    int acquire, imageMode, numImages, done;
};

// All four names must exist; a port that lacks one is reported as no areaDetector port, and ix may
// then be partly filled.
bool findIndexes(asynPortDriver *driver, Indexes *ix)
{
    return driver->findParam("ACQUIRE", &ix->acquire) == asynSuccess &&
           driver->findParam("IMAGE_MODE", &ix->imageMode) == asynSuccess &&
           driver->findParam("NIMAGES", &ix->numImages) == asynSuccess &&
           driver->findParam("NIMAGES_COUNTER", &ix->done) == asynSuccess;
}

Progress read(asynPortDriver *driver, const Indexes &ix)
{
    Progress p;
    // The port lock keeps the four values from one moment; getters leave unset ones alone.
    driver->lock();
    driver->getIntegerParam(ix.acquire, &p.acquire);
    driver->getIntegerParam(ix.imageMode, &p.imageMode);
    driver->getIntegerParam(ix.numImages, &p.numImages);
    driver->getIntegerParam(ix.done, &p.done);
    driver->unlock();
    return p;
}

std::string images(epicsInt32 n)
{
    return std::to_string(n) + (n == 1 ? " image" : " images");
}

// "N of M images", or "N images (continuous)" when there is no end. The mode and count are
// those the acquisition started with: a later write to NIMAGES applies to the next one.
std::string progress(const Progress &p, const Progress &started)
{
    if (started.imageMode == 2)
        return images(p.done) + " (continuous)";
    // Mode 0 asks for one image whatever NIMAGES says, giving "0 of 1 image"; mode 1 with NIMAGES
    // 10 gives "3 of 10 images".
    epicsInt32 requested = started.imageMode == 0 ? 1 : started.numImages;
    return std::to_string(p.done) + " of " + images(requested);
}

} // namespace

AcquireWaitResult acquireWait(const char *port, double timeout, FILE *out, bool terminal,
                              double pollPeriod)
{
    using clock = std::chrono::steady_clock;
    asynPortDriver *driver = port ? findAsynPortDriver(port) : nullptr;
    Indexes ix;
    if (!driver || !findIndexes(driver, &ix)) {
        fprintf(out, "acquireWait: no areaDetector port %s\n", port ? port : "(none)");
        return acquireWaitError;
    }
    Progress p = read(driver, ix);
    if (!p.acquire) {
        fprintf(out, "%s: not acquiring (%s done)\n", port, images(p.done).c_str());
        return acquireEnded;
    }
    const auto start = clock::now();
    const Progress started = p;
    const epicsInt32 startCount = p.done;
    auto lastLine = start;
    epicsInt32 lastShown = -1;
    // Averages over the time since the call, not since the acquisition began: a count of 40 at the
    // call and 100 three seconds later gives 20 frames/s. It reads p by reference, so it uses the
    // latest poll.
    auto rate = [&](clock::time_point now) {
        double s = std::chrono::duration<double>(now - start).count();
        return s > 0 ? (p.done - startCount) / s : 0.0;
    };
    for (;;) {
        auto now = clock::now();
        double elapsed = std::chrono::duration<double>(now - start).count();
        // Tested before the timeout, so an acquisition found finished in the poll that also passes
        // the limit counts as ended.
        if (!p.acquire)
            break;
        if (timeout > 0 && elapsed >= timeout) {
            if (terminal)
                fputc('\n', out);
            fprintf(out, "acquireWait %s: timeout after %.1f s, still acquiring: %s\n", port,
                    elapsed, progress(p, started).c_str());
            fflush(out);
            return acquireTimedOut;
        }
        if (terminal) {
            // The escape sequence clears to the end of the line, removing the tail of a longer
            // previous text.
            fprintf(out, "\r%s: %s, %.1f frames/s\033[K", port, progress(p, started).c_str(), rate(now));
            fflush(out);
        } else if (p.done != lastShown && (now - lastLine >= std::chrono::milliseconds(500) || lastShown < 0)) {
            fprintf(out, "%s: %s, %.1f frames/s\n", port, progress(p, started).c_str(), rate(now));
            fflush(out);
            lastShown = p.done;
            lastLine = now;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(pollPeriod));
        p = read(driver, ix);
    }
    auto end = clock::now();
    double elapsed = std::chrono::duration<double>(end - start).count();
    if (terminal)
        fputc('\n', out);
    fprintf(out, "%s: acquisition done, %s in %.2f s (%.1f frames/s)\n", port,
            progress(p, started).c_str(), elapsed, rate(end));
    fflush(out);
    return acquireEnded;
}

} // namespace kplugins
