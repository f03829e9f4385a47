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
    static const char *functionName = "frameCallback";

    /* Cancelled frames come from a queue clear, which is waiting for them;
     * nothing is touched, and the slot keeps its array for the disconnect
     * to release. */
    if (pFrame->Status == ePvErrCancelled)
        return;

    lock();

    NDArray *pImage = static_cast<NDArray *>(pFrame->Context[1]);
    if (pFrame->Width == 0 || pFrame->Height == 0) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "%s:%s: ERROR, frame has invalid dimensions: %ld x %ld\n",
                  driverName, functionName, (long)pFrame->Width,
                  (long)pFrame->Height);
        pImage = nullptr;
    } else if (pImage == nullptr || pFrame->Status != ePvErrSuccess) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "%s:%s: ERROR, frame has error code %d\n", driverName,
                  functionName, (int)pFrame->Status);
        pImage = nullptr;
    }

    if (pImage) {
        deliverFrame(pFrame, pImage);
    } else {
        epicsInt32 badFrameCounter = 0;
        getIntegerParam(KVBadFrameCounter, &badFrameCounter);
        setIntegerParam(KVBadFrameCounter, badFrameCounter + 1);
    }

    callParamCallbacks();
    /* A slot without its own array has no buffer PvAPI may fill: it stays
     * out of the queue until the next connection gives it one. */
    if (pFrame->Context[1] != nullptr)
        PvCaptureQueueFrame(PvHandle, pFrame, frameCallbackC);
    unlock();
}

/* Steps from shaping to the slot's refill for a good frame; lock held on
 * entry and on return, released only around the plug-ins. */
void korvane::deliverFrame(tPvFrame *pFrame, NDArray *pImage)
{
    static const char *functionName = "frameCallback";
    epicsInt32 binX = 1, binY = 1, bayerConvert = 0, arrayCallbacks = 0;
    int colorMode = NDColorModeMono;
    int bitsPerPixel = 8;

    getIntegerParam(ADBinX, &binX);
    getIntegerParam(ADBinY, &binY);

    const uint32_t rawPattern = raw32(pFrame->BayerPattern);
    int bayerPattern = (int)rawPattern;
    if (rawPattern > 3u) {
        pFrame->BayerPattern = ePvBayerRGGB;
        bayerPattern = ePvBayerRGGB;
    }
    getIntegerParam(KVBayerConvert, &bayerConvert);
    const uint32_t format = raw32(pFrame->Format);

    asynPrint(pasynUserSelf, ASYN_TRACE_FLOW,
              "%s:%s: Rcvd frame, Format=%d, %lu x %lu\n", driverName,
              functionName, (int)format, (unsigned long)pFrame->Width,
              (unsigned long)pFrame->Height);

    const size_t width = pFrame->Width, height = pFrame->Height;
    bool rawShape = true;
    NDDataType_t dataType = NDUInt8;
    switch (format) {
    case ePvFmtMono8:
    case ePvFmtMono16:
        dataType = format == ePvFmtMono8 ? NDUInt8 : NDUInt16;
        bitsPerPixel = (int)pFrame->BitDepth;
        break;
    case ePvFmtBayer8:
    case ePvFmtBayer16:
        dataType = format == ePvFmtBayer8 ? NDUInt8 : NDUInt16;
        if (bayerConvert != 0) {
            NDArray *pConverted =
                convertBayerFrame(pFrame, pImage, bayerConvert, binX, binY,
                                  &colorMode, &bitsPerPixel);
            if (pConverted) {
                pImage = pConverted;
                rawShape = false;
                break;
            }
            /* No converted array: the raw mosaic goes out instead. */
        }
        colorMode = NDColorModeBayer;
        bitsPerPixel = format == ePvFmtBayer8 ? 8 : (int)pFrame->BitDepth;
        break;
    case ePvFmtRgb24:
    case ePvFmtRgb48:
        rawShape = false;
        colorMode = NDColorModeRGB1;
        bitsPerPixel = format == ePvFmtRgb24 ? 24 : 48;
        pImage->dataType = format == ePvFmtRgb24 ? NDUInt8 : NDUInt16;
        pImage->ndims = 3;
        setDim(&pImage->dims[0], 3, 0, 1);
        setDim(&pImage->dims[1], width, pFrame->RegionX, binX);
        setDim(&pImage->dims[2], height, pFrame->RegionY, binY);
        break;
    default:
        /* Delivered as the pool shaped it, so no image is lost. */
        rawShape = false;
        bitsPerPixel = 8;
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "%s:%s: error unsupported pixel format %d\n", driverName,
                  functionName, (int)format);
        break;
    }
    if (rawShape) {
        pImage->dataType = dataType;
        pImage->ndims = 2;
        setDim(&pImage->dims[0], width, pFrame->RegionX, binX);
        setDim(&pImage->dims[1], height, pFrame->RegionY, binY);
    }

    /* The slot's reference has moved to pImage (or was released with the raw
     * mosaic): the slot owns nothing until refillFrameSlot, so nothing can
     * release the image under the plug-ins or queue its buffer again. */
    pFrame->Context[1] = nullptr;
    pFrame->ImageBuffer = nullptr;

    pImage->pAttributeList->add("BayerPattern", "Bayer Pattern", NDAttrInt32,
                                &bayerPattern);
    pImage->pAttributeList->add("ColorMode", "Color Mode", NDAttrInt32,
                                &colorMode);
    reportBitsPerPixel(pImage, bitsPerPixel);

    updateTimeStamp(&pImage->epicsTS);
    pImage->uniqueId = (int)(pImage->epicsTS.nsec & 0x1FFFF);
    pImage->timeStamp = frameTimeStamp(pFrame);
    getAttributes(pImage->pAttributeList);

    getIntegerParam(NDArrayCallbacks, &arrayCallbacks);
    if (arrayCallbacks) {
        /* Plug-ins may be slow; parameter writes must not wait for them.
         * While unlocked the image is ours alone (not yet in pArrays[0],
         * no longer the slot's buffer for a converted frame), and a
         * disconnect's queue clear waits for this callback to return. */
        unlock();
        doCallbacksGenericPointer(pImage, NDArrayData, 0);
        lock();
    }

    if (framesRemaining > 0)
        framesRemaining--;
    if (framesRemaining == 0) {
        setIntegerParam(ADAcquire, 0);
        setIntegerParam(ADStatus, ADStatusIdle);
    }

    epicsInt32 imageCounter = 0, numImagesCounter = 0;
    getIntegerParam(NDArrayCounter, &imageCounter);
    getIntegerParam(ADNumImagesCounter, &numImagesCounter);
    setIntegerParam(NDArrayCounter, imageCounter + 1);
    setIntegerParam(ADNumImagesCounter, numImagesCounter + 1);

    if (framesRemaining >= 0) {
        epicsFloat64 acquirePeriod = 0.0;
        getDoubleParam(ADAcquirePeriod, &acquirePeriod);
        setDoubleParam(ADTimeRemaining, framesRemaining * acquirePeriod);
    }

    asynPrintIO(pasynUserSelf, ASYN_TRACEIO_DRIVER,
                static_cast<const char *>(pImage->pData), pImage->dataSize,
                "%s:%s: frameId=%d, timeStamp=%f\n", driverName, functionName,
                pImage->uniqueId, pImage->timeStamp);

    /* The slot's reference passes to pArrays[0]; for a converted frame the
     * slot's raw array went back to the pool already. */
    if (pArrays[0])
        pArrays[0]->release();
    pArrays[0] = pImage;
    refillFrameSlot(pFrame);
}

/* Gives the slot a fresh array in the one shape every slot array has, and
 * its buffer to PvAPI; false, with the slot untouched, when the pool has none. */
bool korvane::giveSlotArray(tPvFrame *pFrame)
{
    size_t dims[2] = {sensorWidth, sensorHeight};
    NDArray *pArray = pNDArrayPool->alloc(2, dims, NDInt8, (size_t)maxFrameSize, nullptr);
    if (pArray == nullptr)
        return false;
    pFrame->Context[1] = pArray;
    pFrame->ImageBuffer = pArray->pData;
    return true;
}

/* Gives a delivered slot its fresh array. Never falls back to the delivered
 * array: plug-ins and pArrays[0] hold it, and the camera would overwrite it;
 * the slot then stays without one (deliverFrame has emptied it). */
void korvane::refillFrameSlot(tPvFrame *pFrame)
{
    static const char *functionName = "frameCallback";
    if (maxFrameSize > 0 && giveSlotArray(pFrame))
        return;
    asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
              "%s:%s: ERROR, no free array of %d bytes for frame slot %ld; "
              "the slot stays out of the queue until the next connection\n",
              driverName, functionName, maxFrameSize,
              (long)(pFrame - PvFrames));
}

/* Returns the array to deliver, or null when no converted array can be had;
 * then nothing has been written and the slot's raw array is untouched. */
NDArray *korvane::convertBayerFrame(tPvFrame *pFrame, NDArray *pRaw,
                                    int bayerConvert, int binX, int binY,
                                    int *colorMode, int *bitsPerPixel)
{
    static const char *functionName = "frameCallback";
    const bool sixteen = pFrame->Format == ePvFmtBayer16;
    const NDDataType_t dataType = sixteen ? NDUInt16 : NDUInt8;
    const size_t elementSize = sixteen ? 2 : 1;
    const size_t width = pFrame->Width, height = pFrame->Height;

    /* The pool takes the caller's size on trust, so a buffer sized for a
     * smaller sensor format must be caught here, before anything writes. */
    const uint64_t needed = 3ull * width * height * elementSize;
    NDArray *pConverted = nullptr;
    if (maxFrameSize > 0 && needed <= (uint64_t)maxFrameSize) {
        size_t dims[3] = {3, width, height};
        pConverted = pNDArrayPool->alloc(3, dims, dataType,
                                         (size_t)maxFrameSize, nullptr);
    }
    if (!pConverted) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "%s:%s: ERROR, no array for the converted image "
                  "(%llu bytes needed, frame buffers hold %d); delivering "
                  "the raw Bayer frame\n",
                  driverName, functionName, (unsigned long long)needed,
                  maxFrameSize);
        return nullptr;
    }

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
        *colorMode = NDColorModeMono;
        *bitsPerPixel = 8;
        pRaw->release();
        return pConverted;
    }

    char *base = static_cast<char *>(pConverted->pData);
    epicsInt32 convertThreads = 0;
    getIntegerParam(KVConvertThreads, &convertThreads);
    kvColorInterpolate(pFrame, base + redAt * elementSize,
                       base + greenAt * elementSize, base + blueAt * elementSize,
                       pixelGap, lineGap, convertThreads);
    pConverted->ndims = 3;
    *bitsPerPixel = 24;
    pRaw->release();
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
