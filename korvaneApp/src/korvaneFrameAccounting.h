/* What became of every frame the camera handed back: delivered, dropped for
 * want of an array, or bad; or cut off by the loss of the link, which is
 * not a frame received. For the life of the driver and for the running
 * acquisition, with the frames the camera itself dropped. Installed with
 * korvane.h, which holds one.
 *
 * Threads: the frame thread counts frames, the stream watch and a closing
 * connection the camera's drops, the port thread starts acquisitions; all
 * under the driver lock. The lifetime counts are atomics, so that the
 * report reads them without it. Counters wrap as unsigned. */
#ifndef KORVANE_FRAME_ACCOUNTING_H
#define KORVANE_FRAME_ACCOUNTING_H

#include <atomic>

#include <epicsTypes.h>

class KVFrameAccounting {
public:
    /* linkLost: cut off or handed back by the loss of the link; it does not
     * count toward the end of a counted acquisition and is taken again. */
    enum class Outcome { delivered, arrayDropped, bad, linkLost };

    struct Totals {
        epicsUInt32 received, delivered, arrayDropped, bad, linkLost;
    };

    /* One frame handed back; inAcquisition: it counts toward a counted
     * acquisition's end. */
    void count(Outcome outcome, bool inAcquisition)
    {
        if (outcome == Outcome::linkLost) {
            linkLost_++;
            return;
        }
        received_++;
        switch (outcome) {
        case Outcome::delivered: delivered_++; break;
        case Outcome::arrayDropped: arrayDropped_++; break;
        case Outcome::bad: bad_++; break;
        case Outcome::linkLost: break;
        }
        if (inAcquisition && outcome == Outcome::bad)
            acqBad_++;
        else if (inAcquisition && outcome == Outcome::arrayDropped)
            acqArrayDropped_++;
    }
    void cameraDropped(epicsUInt32 frames) { acqCameraDropped_ += frames; }
    /* A new acquisition counts its losses from zero. */
    void startAcquisition() { acqBad_ = acqArrayDropped_ = acqCameraDropped_ = 0; }

    Totals totals() const
    {
        return {received_.load(), delivered_.load(), arrayDropped_.load(), bad_.load(),
                linkLost_.load()};
    }
    epicsUInt32 acquisitionBad() const { return acqBad_; }
    epicsUInt32 acquisitionArrayDropped() const { return acqArrayDropped_; }
    epicsUInt32 acquisitionCameraDropped() const { return acqCameraDropped_; }
    epicsUInt32 acquisitionLost() const { return acqBad_ + acqArrayDropped_ + acqCameraDropped_; }

private:
    std::atomic<epicsUInt32> received_{0};
    std::atomic<epicsUInt32> delivered_{0};
    std::atomic<epicsUInt32> arrayDropped_{0};
    std::atomic<epicsUInt32> bad_{0};
    std::atomic<epicsUInt32> linkLost_{0};
    epicsUInt32 acqBad_ = 0;
    epicsUInt32 acqArrayDropped_ = 0;
    epicsUInt32 acqCameraDropped_ = 0;
};

#endif /* KORVANE_FRAME_ACCOUNTING_H */
