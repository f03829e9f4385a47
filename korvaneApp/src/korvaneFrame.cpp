/* korvaneFrame.cpp: the frame path. Completed PvAPI frames become delivered
 * NDArrays (zero copy, except for Bayer conversion), are stamped with the
 * camera clock, and their slots go back into the capture queue.
 *
 * Locks: frameCallback runs on the camera's PvAPI delivery thread and holds
 * the driver lock except around the plug-in call; PvCaptureQueueFrame is
 * called with it held (driver lock before PvAPI's queue lock, never the other
 * way). syncTimer runs on the port thread with the lock taken by asyn. */

#include <stdint.h>
#include <string.h>
#include <time.h>

#include <epicsTime.h>
#include <asynDriver.h>
#include <NDArray.h>

#include "korvane.h"
#include "korvaneBitsPerPixel.h"
#include "korvaneConvertThreads.h"
#include "korvaneInternal.h"
#include "korvaneLock.h"
#include "korvaneRateLimit.h"

namespace {

const double twoTo32 = 4294967296.0;

/* A 32-bit enum field of the frame as the number PvAPI carries: a value
 * outside the enum's range must not be loaded as the enum type. */
template <class Field>
uint32_t raw32(const Field &field)
{
    static_assert(sizeof(Field) == sizeof(uint32_t), "a 32-bit field");
    uint32_t value;
    memcpy(&value, &field, sizeof value);
    return value;
}

void setDim(NDDimension_t *pDim, size_t size, size_t offset, int binning)
{
    pDim->size = size;
    pDim->offset = offset;
    pDim->binning = binning;
}

} /* namespace */

void frameCallbackC(tPvFrame *pFrame)
{
    korvane *pDriver = static_cast<korvane *>(pFrame->Context[0]);
    pDriver->frameCallback(pFrame);
}

void korvane::frameCallback(tPvFrame *pFrame)
{
    /* The driver's own queue clear waits for these with the lock released;
     * they stay with their slots for the disconnect to release. */
    if (raw32(pFrame->Status) == ePvErrCancelled && clearingQueue_)
        return;
    lock();
    handleFrame(pFrame);
    unlock();
}

/* One frame handed back, lock held. Every frame the camera completed ends
 * as exactly one of delivered, dropped for want of an array, or bad, and its
 * slot goes back into the queue with an array; only the cancelled frames of
 * the driver's own queue clear are left to the disconnect. A frame that the
 * loss of the link cut off or returned is none of these: it is counted with
 * the loss and taken again when the acquisition resumes. */
void korvane::handleFrame(tPvFrame *pFrame)
{
    static const char *functionName = "frameCallback";
    const uint32_t status = raw32(pFrame->Status);

    if (status != ePvErrSuccess) {
        if (status == ePvErrCancelled && clearingQueue_)
            return;
        /* The slot keeps its array, so it can go back first: a camera that
         * is gone refuses it, which tells a frame cut off by the loss (the
         * link's frames come back cancelled, unplugged or incomplete) from
         * one the camera spoilt. */
        const tPvErr queued = queueSlot(pFrame);
        bool linkGone = status == ePvErrUnplugged;
        if (status == ePvErrCancelled)
            linkGone = PvHandle == nullptr || queued == ePvErrUnplugged ||
                       queued == ePvErrBadHandle;
        else if (status == ePvErrDataMissing)
            linkGone = queued == ePvErrUnplugged;
        if (linkGone) {
            countFrame(FrameOutcome::linkLost);
            return;
        }
        epicsUInt32 since = 0;
        if (status == ePvErrCancelled) {
            if (badFrameReport_.due(&since))
                asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                          "%s:%s: ERROR, frame cancelled outside a queue clear%s\n",
                          driverName, functionName, kvSinceText(since).c_str());
        } else if (badFrameReport_.due(&since)) {
            asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                      "%s:%s: ERROR, frame has error code %d%s\n", driverName,
                      functionName, (int)status, kvSinceText(since).c_str());
        }
        countFrame(FrameOutcome::bad);
        callParamCallbacks();
        return;
    }

    NDArray *pImage = static_cast<NDArray *>(pFrame->Context[1]);
    FrameOutcome outcome = FrameOutcome::bad;
    epicsUInt32 since = 0;
    if (pFrame->Width == 0 || pFrame->Height == 0) {
        if (badFrameReport_.due(&since))
            asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                      "%s:%s: ERROR, frame has invalid dimensions: %ld x %ld%s\n",
                      driverName, functionName, (long)pFrame->Width,
                      (long)pFrame->Height, kvSinceText(since).c_str());
    } else if (pImage == nullptr) {
        if (badFrameReport_.due(&since))
            asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                      "%s:%s: ERROR, frame has error code %d%s\n", driverName,
                      functionName, (int)status, kvSinceText(since).c_str());
    } else {
        outcome = deliverFrame(pFrame, pImage) ? FrameOutcome::delivered
                                               : FrameOutcome::arrayDropped;
    }
    countFrame(outcome);

    callParamCallbacks();
    queueSlot(pFrame);
}

/* What the frame path decided about one good frame, from the parameters and
 * the frame's own fields. */
struct korvane::FrameShape {
    epicsInt32 binX = 1, binY = 1;
    epicsInt32 bayerConvert = 0;
    int bayerPattern = 0;
    uint32_t format = 0;
    bool convert = false; /* a Bayer frame converted to colour */
    int colorMode = NDColorModeMono;
    int bitsPerPixel = 8;
};

/* The steps of a good frame: take it, get the image an array, shape it,
 * count it, publish it. Lock held on entry and on return, released only
 * around the plug-ins. false when no fresh array could be had: the frame is
 * dropped and the slot keeps its array, so a slow consumer costs frames,
 * never the stream. */
bool korvane::deliverFrame(tPvFrame *pFrame, NDArray *pImage)
{
    FrameShape shape = takeFrame(pFrame);
    reuseLastImage();
    NDArray *pDelivered = imageFor(pFrame, pImage, shape);
    if (!pDelivered)
        return false;
    shapeImage(pFrame, pDelivered, shape);
    countImage(pFrame, pDelivered);
    publishImage(pDelivered);
    return true;
}

/* The frame's format, binning and Bayer policy. */
korvane::FrameShape korvane::takeFrame(tPvFrame *pFrame)
{
    static const char *functionName = "frameCallback";
    FrameShape shape;
    getIntegerParam(ADBinX, &shape.binX);
    getIntegerParam(ADBinY, &shape.binY);

    const uint32_t rawPattern = raw32(pFrame->BayerPattern);
    shape.bayerPattern = (int)rawPattern;
    if (rawPattern > 3u) {
        pFrame->BayerPattern = ePvBayerRGGB;
        shape.bayerPattern = ePvBayerRGGB;
    }
    getIntegerParam(KVBayerConvert, &shape.bayerConvert);
    shape.format = raw32(pFrame->Format);

    asynPrint(pasynUserSelf, ASYN_TRACE_FLOW,
              "%s:%s: Rcvd frame, Format=%d, %lu x %lu\n", driverName,
              functionName, (int)shape.format, (unsigned long)pFrame->Width,
              (unsigned long)pFrame->Height);

    const bool bayer = shape.format == ePvFmtBayer8 || shape.format == ePvFmtBayer16;
    const epicsInt32 bayerConvert = shape.bayerConvert;
    shape.convert = bayer && bayerConvert != KVBayerConvertNone;
    if (shape.convert &&
        (bayerConvert < KVBayerConvertRGB1 || bayerConvert > KVBayerConvertRGB3)) {
        /* The mosaic goes out as Bayer, as with conversion off. */
        if (reportedBayerConvert_ != bayerConvert)
            asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                      "%s:%s: error unsupported bayerConvert value %d; delivering "
                      "the raw Bayer frames\n",
                      driverName, functionName, bayerConvert);
        reportedBayerConvert_ = bayerConvert;
        shape.convert = false;
    } else if (bayer) {
        reportedBayerConvert_ = 0;
    }
    return shape;
}

/* The last image, held by nobody else, is replaced by this one: its buffer
 * is the one to reuse (pArrays[0] is only read under the lock, and holds
 * this image before the lock is released). */
void korvane::reuseLastImage()
{
    if (pArrays[0] && pArrays[0]->getReferenceCount() == 1) {
        pArrays[0]->release();
        pArrays[0] = nullptr;
    }
}

/* The array to deliver: a converted image leaves the raw mosaic in the slot;
 * any other image is the slot's own array, and the slot takes a fresh one
 * first, so it never holds the image out with the plug-ins. Null when there
 * is none to be had. */
NDArray *korvane::imageFor(tPvFrame *pFrame, NDArray *pImage, FrameShape &shape)
{
    static const char *functionName = "frameCallback";
    NDArray *pConverted = nullptr;
    if (shape.convert)
        pConverted = convertBayerFrame(pFrame, pImage, shape.bayerConvert, shape.binX,
                                       shape.binY, &shape.colorMode, &shape.bitsPerPixel);
    shape.convert = pConverted != nullptr;
    if (!pConverted && !refillSlot(pFrame)) {
        reportArrayDrop();
        return nullptr;
    }
    if (arrayDropReported_) {
        asynPrint(pasynUserSelf, ASYN_TRACE_FLOW,
                  "%s:%s: arrays free again; delivering frames\n", driverName,
                  functionName);
        arrayDropReported_ = false;
    }
    return pConverted ? pConverted : pImage;
}

/* A consumer at its limit makes short episodes by the thousand: the first
 * is reported, later ones at most every ten seconds. */
void korvane::reportArrayDrop()
{
    static const char *functionName = "frameCallback";
    epicsUInt32 since = 0;
    if (arrayDropReport_.due(&since)) {
        if (!arrayDropFirstPrinted_)
            asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                      "%s:%s: ERROR, no free array of %d bytes: frames are "
                      "dropped and counted until the consumers free one\n",
                      driverName, functionName, maxFrameSize);
        else
            asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                      "%s:%s: ERROR, %u more frames dropped: no free array\n",
                      driverName, functionName, since + 1);
        arrayDropFirstPrinted_ = true;
    }
    arrayDropReported_ = true;
}

/* Dimensions, data type and colour of the image as the frame's format has
 * them (a converted image is shaped already), and its attributes. */
void korvane::shapeImage(const tPvFrame *pFrame, NDArray *pImage, FrameShape &shape)
{
    static const char *functionName = "frameCallback";
    const size_t width = pFrame->Width, height = pFrame->Height;
    bool rawShape = !shape.convert;
    NDDataType_t dataType = NDUInt8;
    const uint32_t format = shape.format;
    if (!shape.convert) {
        switch (format) {
        case ePvFmtMono8:
        case ePvFmtMono16:
            dataType = format == ePvFmtMono8 ? NDUInt8 : NDUInt16;
            shape.bitsPerPixel = (int)pFrame->BitDepth;
            break;
        case ePvFmtBayer8:
        case ePvFmtBayer16:
            dataType = format == ePvFmtBayer8 ? NDUInt8 : NDUInt16;
            shape.colorMode = NDColorModeBayer;
            shape.bitsPerPixel = format == ePvFmtBayer8 ? 8 : (int)pFrame->BitDepth;
            break;
        case ePvFmtRgb24:
        case ePvFmtRgb48:
            rawShape = false;
            shape.colorMode = NDColorModeRGB1;
            shape.bitsPerPixel = format == ePvFmtRgb24 ? 24 : 48;
            pImage->dataType = format == ePvFmtRgb24 ? NDUInt8 : NDUInt16;
            pImage->ndims = 3;
            setDim(&pImage->dims[0], 3, 0, 1);
            setDim(&pImage->dims[1], width, pFrame->RegionX, shape.binX);
            setDim(&pImage->dims[2], height, pFrame->RegionY, shape.binY);
            break;
        default:
            /* Delivered as the pool shaped it, so no image is lost. */
            rawShape = false;
            shape.bitsPerPixel = 8;
            {
                epicsUInt32 since = 0;
                if (formatReport_.due(&since))
                    asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                              "%s:%s: error unsupported pixel format %d%s\n", driverName,
                              functionName, (int)format, kvSinceText(since).c_str());
            }
            break;
        }
    }
    if (rawShape) {
        pImage->dataType = dataType;
        pImage->ndims = 2;
        setDim(&pImage->dims[0], width, pFrame->RegionX, shape.binX);
        setDim(&pImage->dims[1], height, pFrame->RegionY, shape.binY);
    }

    pImage->pAttributeList->add("BayerPattern", "Bayer Pattern", NDAttrInt32,
                                &shape.bayerPattern);
    pImage->pAttributeList->add("ColorMode", "Color Mode", NDAttrInt32,
                                &shape.colorMode);
    reportBitsPerPixel(pImage, shape.bitsPerPixel);
}

/* Counted before the plug-ins, so that uniqueId is the image counter; then
 * stamped. */
void korvane::countImage(const tPvFrame *pFrame, NDArray *pImage)
{
    epicsInt32 imageCounter = 0, numImagesCounter = 0;
    getIntegerParam(NDArrayCounter, &imageCounter);
    getIntegerParam(ADNumImagesCounter, &numImagesCounter);
    imageCounter = kvWrapIncrement(imageCounter);
    setIntegerParam(NDArrayCounter, imageCounter);
    setIntegerParam(ADNumImagesCounter, kvWrapIncrement(numImagesCounter));

    updateTimeStamp(&pImage->epicsTS);
    pImage->uniqueId = imageCounter;
    pImage->timeStamp = frameTimeStamp(pFrame);
    getAttributes(pImage->pAttributeList);
}

/* The image's reference passes to pArrays[0], and the plug-ins get it. */
void korvane::publishImage(NDArray *pImage)
{
    static const char *functionName = "frameCallback";
    if (pArrays[0])
        pArrays[0]->release();
    pArrays[0] = pImage;

    epicsInt32 arrayCallbacks = 0;
    getIntegerParam(NDArrayCallbacks, &arrayCallbacks);
    if (arrayCallbacks) {
        /* Plug-ins may be slow; parameter writes must not wait for them.
         * While unlocked the image is no longer in the slot, only a later
         * frame of this camera's one frame thread replaces pArrays[0], and
         * a disconnect's queue clear waits for this callback to return. */
        KVUnlocked unlocked(*this);
        doCallbacksGenericPointer(pImage, NDArrayData, 0);
    }

    asynPrintIO(pasynUserSelf, ASYN_TRACEIO_DRIVER,
                static_cast<const char *>(pImage->pData), pImage->dataSize,
                "%s:%s: frameId=%d, timeStamp=%f\n", driverName, functionName,
                pImage->uniqueId, pImage->timeStamp);
}

/* Returns the array to deliver, or null when no converted array can be had;
 * then nothing has been written. The slot's raw array stays with the slot. */
/* The array of a converted image; null, reported at a bounded rate, when
 * there is none. The pool takes the caller's size on trust, so a buffer
 * sized for a smaller sensor format must be caught here, before anything
 * writes. */
NDArray *korvane::allocConverted(const tPvFrame *pFrame, NDDataType_t dataType,
                                 size_t elementSize)
{
    static const char *functionName = "frameCallback";
    const size_t width = pFrame->Width, height = pFrame->Height;
    const uint64_t needed = 3ull * width * height * elementSize;
    NDArray *pConverted = nullptr;
    if (maxFrameSize > 0 && needed <= (uint64_t)maxFrameSize) {
        size_t dims[3] = {3, width, height};
        pConverted = pNDArrayPool->alloc(3, dims, dataType,
                                         (size_t)maxFrameSize, nullptr);
    }
    if (!pConverted) {
        epicsUInt32 since = 0;
        if (!arrayDropReported_ && conversionReport_.due(&since))
            asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                      "%s:%s: ERROR, no array for the converted image "
                      "(%llu bytes needed, frame buffers hold %d); delivering "
                      "the raw Bayer frame%s\n",
                      driverName, functionName, (unsigned long long)needed,
                      maxFrameSize, kvSinceText(since).c_str());
    }
    return pConverted;
}

NDArray *korvane::convertBayerFrame(tPvFrame *pFrame, NDArray *pRaw,
                                    int bayerConvert, int binX, int binY,
                                    int *colorMode, int *bitsPerPixel)
{
    static const char *functionName = "frameCallback";
    (void)pRaw; /* stays with the slot */
    const bool sixteen = pFrame->Format == ePvFmtBayer16;
    const NDDataType_t dataType = sixteen ? NDUInt16 : NDUInt8;
    const size_t elementSize = sixteen ? 2 : 1;
    const size_t width = pFrame->Width, height = pFrame->Height;

    NDArray *pConverted = allocConverted(pFrame, dataType, elementSize);
    if (!pConverted)
        return nullptr;

    size_t redAt = 0, greenAt = 0, blueAt = 0;
    unsigned long pixelGap = 0, lineGap = 0;
    NDDimension_t *pDims = pConverted->dims;
    switch (bayerConvert) {
    case KVBayerConvertRGB1:
        greenAt = 1;
        blueAt = 2;
        pixelGap = 2;
        *colorMode = NDColorModeRGB1;
        setDim(&pDims[0], 3, 0, 1);
        setDim(&pDims[1], width, pFrame->RegionX, binX);
        setDim(&pDims[2], height, pFrame->RegionY, binY);
        break;
    case KVBayerConvertRGB2:
        greenAt = width;
        blueAt = 2 * width;
        lineGap = 2 * width;
        *colorMode = NDColorModeRGB2;
        setDim(&pDims[0], width, pFrame->RegionX, binX);
        setDim(&pDims[1], 3, 0, 1);
        setDim(&pDims[2], height, pFrame->RegionY, binY);
        break;
    case KVBayerConvertRGB3:
        greenAt = width * height;
        blueAt = 2 * width * height;
        *colorMode = NDColorModeRGB3;
        setDim(&pDims[0], width, pFrame->RegionX, binX);
        setDim(&pDims[1], height, pFrame->RegionY, binY);
        setDim(&pDims[2], 3, 0, 1);
        break;
    default:
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "%s:%s: error unsupported bayerConvert value %d\n",
                  driverName, functionName, bayerConvert);
        pConverted->release();
        return nullptr;
    }

    char *base = static_cast<char *>(pConverted->pData);
    epicsInt32 convertThreads = 0;
    getIntegerParam(KVConvertThreads, &convertThreads);
    kvColorInterpolate(pFrame, base + redAt * elementSize,
                       base + greenAt * elementSize, base + blueAt * elementSize,
                       pixelGap, lineGap, convertThreads);
    pConverted->ndims = 3;
    *bitsPerPixel = 24;
    return pConverted;
}

/* Sets both where this ADCore has them; see korvaneBitsPerPixel.h. */
void korvane::reportBitsPerPixel(NDArray *pImage, int bitsPerPixel)
{
    korvaneBits::setBitsPerElement(pImage, bitsPerPixel);
    const int bitsPerPixelParam = NDBitsPerPixel;
    if (bitsPerPixelParam >= 0)
        setIntegerParam(bitsPerPixelParam, bitsPerPixel);
}

double korvane::frameTimeStamp(const tPvFrame *pFrame)
{
    const double ticks = (double)(pFrame->TimestampHi & 0xFFFFFFFFul) * twoTo32 +
                         (double)(pFrame->TimestampLo & 0xFFFFFFFFul);
    epicsInt32 timestampType = KVTimestampTypeNativeTicks;
    getIntegerParam(KVTimestampType, &timestampType);

    if (timestampType < KVTimestampTypeNativeSeconds ||
        timestampType > KVTimestampTypeEPICS)
        return ticks;

    if (timeStampFrequency == 0)
        timeStampFrequency = 1;
    const double seconds = ticks / (double)timeStampFrequency;
    if (timestampType == KVTimestampTypeNativeSeconds)
        return seconds;

    epicsTimeStamp stamp = lastSyncTime;
    epicsTimeAddSeconds(&stamp, seconds);
    if (timestampType == KVTimestampTypePOSIX) {
        struct timespec posix;
        epicsTimeToTimespec(&posix, &stamp);
        return (double)posix.tv_sec + (double)posix.tv_nsec * 1e-9;
    }
    return (double)stamp.secPastEpoch + (double)stamp.nsec * 1e-9;
}

asynStatus korvane::syncTimer()
{
    static const char *functionName = "syncTimer";
    if (PvHandle == nullptr)
        return asynError;

    /* Host time first: the camera's counter restarts after this moment. */
    epicsTimeGetCurrent(&lastSyncTime);
    PvCommandRun(PvHandle, "TimeStampReset");

    if (pasynTrace->getTraceMask(pasynUserSelf) & ASYN_TRACE_FLOW) {
        char text[40];
        epicsTimeToStrftime(text, sizeof(text), "%H:%M:%09f", &lastSyncTime);
        asynPrint(pasynUserSelf, ASYN_TRACE_FLOW,
                  "%s:%s: Updating camera timeStamp to %s\n", driverName,
                  functionName, text);
    }
    return asynSuccess;
}
