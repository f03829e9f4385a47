/* Start and stop of an acquisition, reached from writeInt32 on ADAcquire
 * with the driver lock held; the accounting of every frame the camera hands
 * back; the end of counted acquisitions; and the acquisition across a lost
 * link (suspended on disconnect, resumed on reconnect).
 *
 * Every function here runs with the driver lock held: from writeInt32 (port
 * thread), the frame callback (PvAPI frame thread), the stream watch, or a
 * connection operation. */
#include <stdio.h>

#include <asynDriver.h>

#include "korvane.h"
#include "korvaneInternal.h"
#include "korvaneSettings.h"

/* A new connection counts its bad frames from zero. */
int korvane::resetBadFrames()
{
    return setIntegerParam(KVBadFrameCounter, 0);
}

namespace {
/* The parameter's status where this asyn has it (it marks the parameter
 * changed, so the next callbacks post its value); false where it has not. */
template <class Driver>
auto markParamStatus(Driver *driver, int index, asynStatus status, int)
    -> decltype(driver->setParamStatus(index, status), bool())
{
    driver->setParamStatus(index, status);
    return true;
}
template <class Driver>
bool markParamStatus(Driver *, int, asynStatus, long)
{
    return false;
}
} // namespace

/* An Acquire write refused while the port was disconnected left its record
 * showing the refused value; an output record that follows the parameter
 * (asyn:READBACK) shows the truth again only if ADAcquire is posted. */
void korvane::postAcquireAfterDisconnect()
{
    if (!acquireShownDisconnected_)
        return;
    acquireShownDisconnected_ = false;
    if (markParamStatus(this, ADAcquire, asynSuccess, 0))
        return;
    /* Without parameter statuses only a change is posted: the other value
     * goes out first, within this one locked section, so nothing that reads
     * the parameter sees it. */
    epicsInt32 acquire = 0;
    getIntegerParam(ADAcquire, &acquire);
    if (!acquire)
        return; /* it ended: the change from 1 is posted anyway */
    setIntegerParam(ADAcquire, 0);
    callParamCallbacks();
    setIntegerParam(ADAcquire, 1);
}

void korvane::countFrame(FrameOutcome outcome)
{
    if (outcome == FrameOutcome::linkLost) {
        accounting_.count(outcome, false);
        return;
    }
    /* Every frame the camera took counts toward the end of a counted
     * acquisition, delivered or not: the camera stops after that many. */
    accounting_.count(outcome, framesRemaining > 0);
    lastFrameTime_ = std::chrono::steady_clock::now();
    epicsInt32 counter = 0;
    if (outcome == FrameOutcome::arrayDropped) {
        getIntegerParam(KVArraysDropped, &counter);
        setIntegerParam(KVArraysDropped, kvWrapIncrement(counter));
    } else if (outcome == FrameOutcome::bad) {
        getIntegerParam(KVBadFrameCounter, &counter);
        setIntegerParam(KVBadFrameCounter, kvWrapIncrement(counter));
    }

    if (framesRemaining > 0) {
        framesRemaining--;
        if (framesRemaining == 0)
            endAcquisition();
    } else if (framesRemaining == 0 && outcome == FrameOutcome::delivered) {
        /* A count that started at 0 ends at the first frame; a late frame
         * after a stop or a failed start leaves the state as it is. */
        epicsInt32 acquire = 0, state = ADStatusIdle;
        getIntegerParam(ADAcquire, &acquire);
        getIntegerParam(ADStatus, &state);
        if (acquire && state == ADStatusAcquire) {
            setIntegerParam(ADAcquire, 0);
            setIntegerParam(ADStatus, ADStatusIdle);
        }
    }
    if (framesRemaining >= 0) {
        epicsFloat64 acquirePeriod = 0.0;
        getDoubleParam(ADAcquirePeriod, &acquirePeriod);
        setDoubleParam(ADTimeRemaining, framesRemaining * acquirePeriod);
    }
}

/* Frames the camera exposed but could not send (no buffer queued in time)
 * never reach the callback; its statistics count them. Read once the stream
 * has been quiet for a few frame times. */
void korvane::countCameraDrops()
{
    epicsInt32 acquire = 0, state = ADStatusIdle;
    getIntegerParam(ADAcquire, &acquire);
    getIntegerParam(ADStatus, &state);
    if (!acquire || state != ADStatusAcquire || framesRemaining <= 0 ||
        PvHandle == nullptr || connectionOpBusy_ || !cameraDropBaseKnown_)
        return;
    if (std::chrono::steady_clock::now() - lastFrameTime_ < quietInterval())
        return;

    tPvUint32 dropped = 0;
    if (PvAttrUint32Get(PvHandle, "StatFramesDropped", &dropped) != ePvErrSuccess)
        return;
    const epicsUInt32 sinceStart = (epicsUInt32)dropped - cameraDropBase_;
    if (sinceStart <= accounting_.acquisitionCameraDropped())
        return;
    epicsUInt32 fresh = sinceStart - accounting_.acquisitionCameraDropped();
    if (fresh > (epicsUInt32)framesRemaining)
        fresh = (epicsUInt32)framesRemaining;
    accounting_.cameraDropped(fresh);
    framesRemaining -= (int)fresh;
    setIntegerParam(KVFramesDropped, kvUint32ToInt(dropped));
    if (framesRemaining == 0)
        endAcquisition();
    callParamCallbacks();
}

/* A counted acquisition has taken all its frames: idle, with the count of
 * good images and what became of the others. */
void korvane::endAcquisition()
{
    static const char *functionName = "endAcquisition";
    epicsInt32 good = 0;
    getIntegerParam(ADNumImagesCounter, &good);
    char message[160];
    const epicsUInt32 lost = accounting_.acquisitionLost();
    if (lost == 0)
        snprintf(message, sizeof message, "Acquisition done: %d images", good);
    else
        snprintf(message, sizeof message,
                 "Acquisition done: %d of %d images; %u bad, %u dropped (no free "
                 "array), %u dropped by the camera",
                 good, acqRequested_, accounting_.acquisitionBad(),
                 accounting_.acquisitionArrayDropped(), accounting_.acquisitionCameraDropped());
    setIntegerParam(ADAcquire, 0);
    setIntegerParam(ADStatus, ADStatusIdle);
    setStringParam(ADStatusMessage, message);
    asynPrint(pasynUserSelf, lost ? ASYN_TRACE_WARNING : ASYN_TRACE_FLOW, "%s:%s: %s\n",
              driverName, functionName, message);
}

/* The state tells the truth: nothing is acquiring after a failed start. */
void korvane::acquisitionFailed(const char *what, int status)
{
    static const char *functionName = "startAcquisition";
    char message[160];
    snprintf(message, sizeof message, "%s (status %d)", what, status);
    framesRemaining = 0;
    setIntegerParam(ADAcquire, 0);
    setIntegerParam(ADStatus, ADStatusError);
    setStringParam(ADStatusMessage, message);
    asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "%s:%s: %s\n", driverName, functionName,
              message);
}

/* asynSuccess when the camera's frames fit the frame buffers. */
asynStatus korvane::framesFitBuffers(const char *functionName)
{
    tPvUint32 frameBytes = 0;
    if (PvHandle == nullptr ||
        PvAttrUint32Get(PvHandle, "TotalBytesPerFrame", &frameBytes) != ePvErrSuccess)
        return asynSuccess; /* nothing to judge by; the readback reports it */
    if ((unsigned long)frameBytes <= (unsigned long)(maxFrameSize > 0 ? maxFrameSize : 0))
        return asynSuccess;
    char message[160];
    snprintf(message, sizeof message,
             "frames of %lu bytes do not fit the %d-byte frame buffers",
             (unsigned long)frameBytes, maxFrameSize);
    setStringParam(ADStatusMessage, message);
    asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "%s:%s: %s\n", driverName, functionName,
              message);
    return asynError;
}

/* Sends "AcquisitionStart" for the acquisition framesRemaining describes.
 * On a resume the camera is told the mode again and, for a counted one, only
 * the frames still missing; its frame count is put back afterwards so that
 * the readback keeps showing the user's NumImages. */
asynStatus korvane::startCamera(bool resuming)
{
    tPvUint32 dropped = 0;
    cameraDropBaseKnown_ =
        PvAttrUint32Get(PvHandle, "StatFramesDropped", &dropped) == ePvErrSuccess;
    /* Drops already counted stay counted across a resume. */
    cameraDropBase_ = (epicsUInt32)dropped - accounting_.acquisitionCameraDropped();
    lastFrameTime_ = std::chrono::steady_clock::now();

    const bool counted = framesRemaining > 0;
    if (resuming) {
        const char *mode = acqImageMode_ == ADImageSingle     ? "SingleFrame"
                           : acqImageMode_ == ADImageMultiple ? "MultiFrame"
                                                              : "Continuous";
        PvAttrEnumSet(PvHandle, "AcquisitionMode", mode);
        if (counted && acqImageMode_ == ADImageMultiple)
            PvAttrUint32Set(PvHandle, "AcquisitionFrameCount", (tPvUint32)framesRemaining);
    }
    int status = PvCommandRun(PvHandle, "AcquisitionStart");
    if (resuming && counted && acqImageMode_ == ADImageMultiple)
        PvAttrUint32Set(PvHandle, "AcquisitionFrameCount", kvIntToUint32(acqRequested_));
    wakeStreamWatch();
    return (asynStatus)status;
}

asynStatus korvane::startAcquisition()
{
    epicsInt32 imageMode = 0;
    epicsInt32 numImages = 0;
    int status = getIntegerParam(ADImageMode, &imageMode);
    status |= getIntegerParam(ADNumImages, &numImages);

    if (PvHandle == nullptr) {
        acquisitionFailed("Acquisition not started: no camera connected", asynError);
        return asynError;
    }
    if (framesFitBuffers("startAcquisition") != asynSuccess) {
        acquisitionFailed("Acquisition not started: frames larger than the frame buffers; "
                          "reconnect or choose a smaller format", asynError);
        return asynError;
    }

    /* Starting again while acquiring restarts the count; the camera keeps
     * the mode and frame count that the last writes left there. */
    switch (imageMode) {
    case ADImageSingle: framesRemaining = 1; break;
    case ADImageMultiple: framesRemaining = numImages; break;
    case ADImageContinuous: framesRemaining = -1; break;
    default: break;
    }
    acqImageMode_ = imageMode;
    acqRequested_ = framesRemaining;
    accounting_.startAcquisition();
    setIntegerParam(ADNumImagesCounter, 0);
    setIntegerParam(ADStatus, ADStatusAcquire);
    setStringParam(ADStatusMessage, "Acquiring");

    int startStatus = startCamera(false);
    if (startStatus != 0)
        acquisitionFailed("AcquisitionStart failed", startStatus);
    status |= startStatus;
    return static_cast<asynStatus>(status);
}

asynStatus korvane::stopAcquisition()
{
    setIntegerParam(ADStatus, ADStatusIdle);
    /* Disconnected: the stop cancels the acquisition that was to resume. */
    if (PvHandle == nullptr) {
        setStringParam(ADStatusMessage, "Acquisition cancelled");
        return asynSuccess;
    }
    setStringParam(ADStatusMessage, "Acquisition stopped");
    return static_cast<asynStatus>(PvCommandRun(PvHandle, "AcquisitionAbort"));
}

/* The camera is being closed with the handle still valid: an acquisition the
 * user asked for stands, shown as disconnected until the camera is back. */
void korvane::suspendAcquisition()
{
    epicsInt32 acquire = 0;
    getIntegerParam(ADAcquire, &acquire);
    if (!acquire)
        return;
    countCameraDrops();
    getIntegerParam(ADAcquire, &acquire);
    if (!acquire)
        return;
    cameraDropBaseKnown_ = false;
    acquireShownDisconnected_ = true;
    markParamStatus(this, ADAcquire, asynDisconnected, 0);
    setIntegerParam(ADStatus, ADStatusDisconnected);
    setStringParam(ADStatusMessage,
                   "Camera disconnected; the acquisition resumes when it is back");
    callParamCallbacks();
}

/* After a successful connection: take up the acquisition that stands. A
 * counted one takes exactly the images still missing: what was lost with the
 * link, bad or dropped is taken again, so its earlier losses no longer count.
 * What the resume writes to the camera is read back like any other write. */
void korvane::resumeAcquisition()
{
    static const char *functionName = "resumeAcquisition";
    epicsInt32 acquire = 0;
    getIntegerParam(ADAcquire, &acquire);
    if (!acquire)
        return;
    if (framesRemaining > 0 || (framesRemaining == 0 && acqRequested_ > 0)) {
        epicsInt32 good = 0;
        getIntegerParam(ADNumImagesCounter, &good);
        framesRemaining = good < acqRequested_ ? acqRequested_ - good : 0;
        accounting_.startAcquisition();
    }
    if (framesRemaining == 0) {
        endAcquisition();
        postAcquireAfterDisconnect();
        callParamCallbacks();
        return;
    }
    setIntegerParam(ADStatus, ADStatusAcquire);
    setStringParam(ADStatusMessage, "Acquisition resumed");
    int status = startCamera(true);
    if (status != 0)
        acquisitionFailed("AcquisitionStart failed on reconnection", status);
    else
        asynPrint(pasynUserSelf, ASYN_TRACE_FLOW,
                  "%s:%s: acquisition resumed, %d frames to go\n", driverName,
                  functionName, framesRemaining);
    readParameters(); /* reports its own failures */
    postAcquireAfterDisconnect();
    callParamCallbacks();
}
