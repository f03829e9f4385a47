/* korvaneSlots.cpp: the frame slots. The only code that gives a slot its
 * array, queues it with PvAPI, parks it when PvAPI refuses, and empties it.
 *
 * A slot is in one of four states, all under the driver lock:
 *   empty   - Context[1] null (before the first connection, after a close);
 *   queued  - PvAPI owns the buffer until the frame callback;
 *   in the callback - the frame thread owns it (the lock is released only
 *             around the plug-ins, and then the slot already holds its
 *             next array, never the delivered one);
 *   parked  - holds an array, or lost it, and PvAPI refused to queue it;
 *             the stream watch queues it again.
 */
#include <stdlib.h>

#include <epicsStdio.h>
#include <NDArray.h>
#include <asynDriver.h>

#include "korvane.h"
#include "korvaneInternal.h"

/* In the constructor: maxPvAPIFrames_ slots (0 asks for 2), none when it is
 * negative or they cannot be had; then no camera can be connected. */
void korvane::createSlots()
{
    static const char *functionName = "korvane";
    if (maxPvAPIFrames_ == 0)
        maxPvAPIFrames_ = 2;
    if (maxPvAPIFrames_ < 0) {
        epicsStdoutPrintf("%s:%s: ERROR: maxPvAPIFrames=%d is negative; port %s has no "
                          "frame slots and cannot connect a camera\n",
                          driverName, functionName, maxPvAPIFrames_, portName);
        maxPvAPIFrames_ = 0;
    } else {
        PvFrames = static_cast<tPvFrame *>(calloc(maxPvAPIFrames_, sizeof(tPvFrame)));
        if (PvFrames == NULL) {
            epicsStdoutPrintf("%s:%s: ERROR: cannot allocate %d frame slots; port %s "
                              "cannot connect a camera\n",
                              driverName, functionName, maxPvAPIFrames_, portName);
            maxPvAPIFrames_ = 0;
        }
    }
    parked_.assign((size_t)maxPvAPIFrames_, false);
    parkReported_.assign((size_t)maxPvAPIFrames_, false);
}

/* In the destructor, once no slot is in PvAPI's hands. */
void korvane::destroySlots()
{
    free(PvFrames);
    PvFrames = NULL;
}

/* A fresh array in the one shape every slot array has; null when the pool
 * has none (or no frame size is known yet). */
NDArray *korvane::allocSlotArray()
{
    if (maxFrameSize <= 0)
        return nullptr;
    size_t dims[2] = {sensorWidth, sensorHeight};
    return pNDArrayPool->alloc(2, dims, NDInt8, (size_t)maxFrameSize, nullptr);
}

/* false, with the slot untouched, when the pool has no array. */
bool korvane::giveSlotArray(tPvFrame *pFrame)
{
    NDArray *pArray = allocSlotArray();
    if (pArray == nullptr)
        return false;
    pFrame->Context[1] = pArray;
    pFrame->ImageBuffer = pArray->pData;
    return true;
}

/* A slot whose array goes out as a delivered image takes a fresh one now,
 * so it never holds the image out with the plug-ins; false, with the slot
 * untouched, when the pool has none. */
bool korvane::refillSlot(tPvFrame *pFrame)
{
    return giveSlotArray(pFrame);
}

/* Hands the slot to PvAPI; a refusal parks it for the stream watch. The
 * result is PvAPI's (ePvErrBadHandle without a camera). The first refusal of
 * an episode is reported, unless the camera is going away (a queue clear, an
 * unplugged link), when the disconnect takes the slot. */
tPvErr korvane::queueSlot(tPvFrame *pFrame)
{
    static const char *functionName = "queueSlot";
    const long i = (long)(pFrame - PvFrames);
    if (i < 0 || i >= (long)parked_.size())
        return ePvErrBadParameter;

    tPvErr status = ePvErrBadHandle;
    if (pFrame->Context[1] == nullptr && !giveSlotArray(pFrame))
        status = ePvErrResources;
    else if (PvHandle != nullptr)
        status = PvCaptureQueueFrame(PvHandle, pFrame, frameCallbackC);

    if (status == ePvErrSuccess) {
        /* The refusal was the one message; its end is progress. */
        if (parkReported_[i])
            asynPrint(pasynUserSelf, ASYN_TRACE_FLOW,
                      "%s:%s: frame slot %ld is queued again\n", driverName,
                      functionName, i);
        parked_[i] = false;
        parkReported_[i] = false;
        return status;
    }
    parked_[i] = true;
    const bool goingAway = PvHandle == nullptr || clearingQueue_ ||
                           connectionOpBusy_ || status == ePvErrUnplugged;
    if (!parkReported_[i] && !goingAway) {
        parkReported_[i] = true;
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "%s:%s: cannot queue frame slot %ld (status %d); retrying\n",
                  driverName, functionName, i, (int)status);
    }
    wakeStreamWatch();
    return status;
}

/* The stream watch's retry. Not while a connection operation runs: it owns
 * the slots then, and may have released the lock around a queue clear. */
void korvane::requeueParkedSlots()
{
    if (PvHandle == nullptr || connectionOpBusy_ || clearingQueue_)
        return;
    for (size_t i = 0; i < parked_.size(); i++) {
        if (parked_[i])
            queueSlot(&PvFrames[i]);
    }
}

/* After the camera is closed: PvAPI holds no slot any more. */
void korvane::releaseSlots()
{
    for (int i = 0; i < maxPvAPIFrames_; i++) {
        NDArray *pArray = static_cast<NDArray *>(PvFrames[i].Context[1]);
        if (pArray != nullptr)
            pArray->release();
        PvFrames[i].Context[1] = nullptr;
    }
    parked_.assign(parked_.size(), false);
    parkReported_.assign(parkReported_.size(), false);
}

/* At connection, once the frame size is known: every slot gets its array and
 * goes to PvAPI. A slot PvAPI refuses here fails the connection. */
asynStatus korvane::fillSlots()
{
    static const char *functionName = "connectCamera";
    for (int i = 0; i < maxPvAPIFrames_; i++) {
        tPvFrame *pFrame = &PvFrames[i];
        if (!giveSlotArray(pFrame)) {
            asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                      "%s:%s: unable to allocate image %d on camera %lu\n",
                      driverName, functionName, i, uniqueId);
            return asynError;
        }
        pFrame->ImageBufferSize = (unsigned long)maxFrameSize;
        pFrame->Context[0] = this;
        if (PvCaptureQueueFrame(PvHandle, pFrame, frameCallbackC) != ePvErrSuccess) {
            asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                      "%s:%s: unable to queue frame %d on camera %lu\n",
                      driverName, functionName, i, uniqueId);
            return asynError;
        }
    }
    return asynSuccess;
}
