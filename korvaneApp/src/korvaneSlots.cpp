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
#include <NDArray.h>
#include <asynDriver.h>

#include "korvane.h"
#include "korvaneInternal.h"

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
