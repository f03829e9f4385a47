// Test-only access to what the driver's parameters, callbacks and report do not
// show: its camera handle and identity as held, the frame slots and buffer size,
// the clock base and frequency of the timestamps, and the connection state
// (korvane befriends this).
#pragma once

#include "korvane.h"

class korvaneTestAccess {
public:
    static tPvHandle &PvHandle(korvane *d) { return d->PvHandle; }
    static char *cameraId(korvane *d) { return d->cameraId; }
    static unsigned long &uniqueIP(korvane *d) { return d->uniqueIP; }
    static unsigned long &uniqueId(korvane *d) { return d->uniqueId; }
    static tPvCameraInfoEx &PvCameraInfo(korvane *d) { return d->PvCameraInfo; }
    static tPvFrame *PvFrames(korvane *d) { return d->PvFrames; }
    static int &maxFrameSize(korvane *d) { return d->maxFrameSize; }
    static int maxPvAPIFrames(korvane *d) { return d->maxPvAPIFrames_; }
    static int &framesRemaining(korvane *d) { return d->framesRemaining; }
    static char *sensorType(korvane *d) { return d->sensorType; }
    static char *IPAddress(korvane *d) { return d->IPAddress; }
    static tPvUint32 &sensorWidth(korvane *d) { return d->sensorWidth; }
    static tPvUint32 &sensorHeight(korvane *d) { return d->sensorHeight; }
    static tPvUint32 &timeStampFrequency(korvane *d) { return d->timeStampFrequency; }
    static epicsTimeStamp &lastSyncTime(korvane *d) { return d->lastSyncTime; }
    static bool connectionOpBusy(korvane *d) { return d->connectionOpBusy_; }
    static std::atomic<bool> &clearingQueue(korvane *d) { return d->clearingQueue_; }
    // The camera's feature list and GC_ parameters (korvaneFeatures.h).
    static KVFeatures *features(korvane *d) { return d->features_.get(); }

    // Private operations; the caller holds the driver lock as the driver does.
    static asynStatus syncTimer(korvane *d) { return d->syncTimer(); }

    // Per-frame messages: as if their interval had passed.
    static void expireFrameReports(korvane *d)
    {
        d->badFrameReport_.expire();
        d->conversionReport_.expire();
        d->formatReport_.expire();
    }
    // Some slot is parked (waiting to be queued again); takes the driver lock.
    static bool anyParked(korvane *d)
    {
        d->lock();
        bool parked = false;
        for (bool p : d->parked_) parked = parked || p;
        d->unlock();
        return parked;
    }
    static unsigned framesLinkLost(korvane *d) { return d->accounting_.totals().linkLost; }
};
