// asynNDArrayDriver: base parameters, pool, last arrays and driver attributes.
#include "asynNDArrayDriver.h"

#include <cstdio>

namespace {
// Turns the pool's byte counts into the megabytes that the memory parameters show.
constexpr double kMegabyte = 1048576.0;
}

// Builds in a fixed order: parameters are created, then given start values, then the pool is made
// and its figures published. Each step needs the one before it.
asynNDArrayDriver::asynNDArrayDriver(const char *portName, int maxAddr, int maxBuffers, size_t maxMemory,
                                     int interfaceMask, int interruptMask, int asynFlags, int autoConnect,
                                     int priority, int stackSize)
    // As ADCore: the interfaces every areaDetector port serves; asynEnum only when the driver asks.
    : asynPortDriver(portName, maxAddr,
                     interfaceMask | asynInt32Mask | asynFloat64Mask | asynOctetMask | asynInt32ArrayMask |
                         asynGenericPointerMask | asynDrvUserMask,
                     interruptMask | asynInt32Mask | asynFloat64Mask | asynOctetMask | asynInt32ArrayMask |
                         asynGenericPointerMask,
                     asynFlags, autoConnect, priority, stackSize),
      pArrays(nullptr), pNDArrayPool(nullptr), pAttributeList(nullptr)
{
    // Each call stores the new parameter's index in the member passed last. The set calls below
    // and the comparisons in writeInt32() use these indexes, so creation has to come first.
    createParam(NDPortNameSelfString, asynParamOctet, &NDPortNameSelf);
    createParam(NDADCoreVersionString, asynParamOctet, &NDADCoreVersion);
    createParam(NDDriverVersionString, asynParamOctet, &NDDriverVersion);
    createParam(ADManufacturerString, asynParamOctet, &ADManufacturer);
    createParam(ADModelString, asynParamOctet, &ADModel);
    createParam(ADSerialNumberString, asynParamOctet, &ADSerialNumber);
    createParam(ADSDKVersionString, asynParamOctet, &ADSDKVersion);
    createParam(ADFirmwareVersionString, asynParamOctet, &ADFirmwareVersion);
    createParam(ADAcquireString, asynParamInt32, &ADAcquire);
    createParam(ADAcquireBusyString, asynParamInt32, &ADAcquireBusy);
    createParam(NDArraySizeXString, asynParamInt32, &NDArraySizeX);
    createParam(NDArraySizeYString, asynParamInt32, &NDArraySizeY);
    createParam(NDArraySizeZString, asynParamInt32, &NDArraySizeZ);
    createParam(NDArraySizeString, asynParamInt32, &NDArraySize);
    createParam(NDNDimensionsString, asynParamInt32, &NDNDimensions);
    createParam(NDDataTypeString, asynParamInt32, &NDDataType);
    createParam(NDColorModeString, asynParamInt32, &NDColorMode);
    createParam(NDUniqueIdString, asynParamInt32, &NDUniqueId);
    createParam(NDTimeStampString, asynParamFloat64, &NDTimeStamp);
    createParam(NDEpicsTSSecString, asynParamInt32, &NDEpicsTSSec);
    createParam(NDEpicsTSNsecString, asynParamInt32, &NDEpicsTSNsec);
    createParam(NDBayerPatternString, asynParamInt32, &NDBayerPattern);
    createParam(NDArrayCounterString, asynParamInt32, &NDArrayCounter);
    createParam(NDArrayCallbacksString, asynParamInt32, &NDArrayCallbacks);
    createParam(NDArrayDataString, asynParamGenericPointer, &NDArrayData);
    createParam(NDBitsPerPixelString, asynParamInt32, &NDBitsPerPixel);
    createParam(NDPoolMaxBuffersString, asynParamInt32, &NDPoolMaxBuffers);
    createParam(NDPoolAllocBuffersString, asynParamInt32, &NDPoolAllocBuffers);
    createParam(NDPoolFreeBuffersString, asynParamInt32, &NDPoolFreeBuffers);
    createParam(NDPoolMaxMemoryString, asynParamFloat64, &NDPoolMaxMemory);
    createParam(NDPoolUsedMemoryString, asynParamFloat64, &NDPoolUsedMemory);
    createParam(NDPoolEmptyFreeListString, asynParamInt32, &NDPoolEmptyFreeList);
    createParam(NDPoolPollStatsString, asynParamInt32, &NDPoolPollStats);

    // Only what the base class owns; what a camera tells (manufacturer, model, ...) stays
    // undefined until the driver sets it.
    setStringParam(NDPortNameSelf, this->portName);
    setStringParam(NDADCoreVersion, "3.14.0");
    // Also sets ADAcquireBusy to 0, through this class's setIntegerParam(), so the busy flag has
    // no line of its own here.
    setIntegerParam(ADAcquire, 0);
    setIntegerParam(NDArraySizeX, 0);
    setIntegerParam(NDArraySizeY, 0);
    setIntegerParam(NDArraySizeZ, 0);
    setIntegerParam(NDArraySize, 0);
    setIntegerParam(NDNDimensions, 0);
    setIntegerParam(NDDataType, NDUInt8);
    setIntegerParam(NDColorMode, NDColorModeMono);
    setIntegerParam(NDUniqueId, 0);
    setDoubleParam(NDTimeStamp, 0.0);
    setIntegerParam(NDEpicsTSSec, 0);
    setIntegerParam(NDEpicsTSNsec, 0);
    setIntegerParam(NDBayerPattern, 0);
    setIntegerParam(NDArrayCounter, 0);
    setIntegerParam(NDArrayCallbacks, 1);

    // The trailing parentheses set all maxAddr slots to null. The destructor and report() depend
    // on that to tell an empty slot from one holding an array.
    arrays_.reset(new NDArray *[this->maxAddr]());
    // The raw pointers pArrays, pAttributeList and pNDArrayPool only mirror the smart pointers,
    // which keep the ownership; nothing may be deleted through them.
    pArrays = arrays_.get();
    attributes_.reset(new NDAttributeList);
    pAttributeList = attributes_.get();
    (void)maxBuffers;
    pool_.reset(new NDArrayPool(this, maxMemory));
    pNDArrayPool = pool_.get();
    // Must follow the creation of the pool, because without one the call returns and sets nothing.
    setPoolStatsParams();
}

// Each slot holds a reference, which is given back while the pool still exists. An array that
// others still hold outlives this driver and is deleted at its last release.
asynNDArrayDriver::~asynNDArrayDriver()
{
    for (int i = 0; i < maxAddr; ++i) {
        if (pArrays[i]) {
            pArrays[i]->release();
            pArrays[i] = nullptr;
        }
    }
    // Cleared before the pool goes, so the null checks in writeInt32() and report() cannot let a
    // pointer to a dying pool through.
    pNDArrayPool = nullptr;
    pool_.reset();
}

// Set here and when POOL_POLL_STATS is written, not on every allocation: records poll it.
void asynNDArrayDriver::setPoolStatsParams()
{
    NDArrayPool *pool = pool_.get();
    if (!pool)
        return;
    // Only stores the figures; they reach clients when the caller runs callParamCallbacks().
    // Memory is converted from bytes, so a limit of 52428800 is shown as 50.0.
    setIntegerParam(NDPoolAllocBuffers, pool->getNumBuffers());
    setIntegerParam(NDPoolFreeBuffers, pool->getNumFree());
    setDoubleParam(NDPoolMaxMemory, static_cast<double>(pool->getMaxMemory()) / kMegabyte);
    setDoubleParam(NDPoolUsedMemory, static_cast<double>(pool->getMemorySize()) / kMegabyte);
}

asynStatus asynNDArrayDriver::writeInt32(asynUser *pasynUser, epicsInt32 value)
{
    int function = pasynUser ? pasynUser->reason : -1;
    // Both parameters act as commands: any written value triggers them, 0 included. The base class
    // still handles the write first, and its status is what the caller gets.
    if (function == NDPoolEmptyFreeList || function == NDPoolPollStats) {
        asynStatus status = asynPortDriver::writeInt32(pasynUser, value);
        // The free list is emptied before the figures are read, so the published counts already
        // show the result.
        if (function == NDPoolEmptyFreeList && pNDArrayPool)
            pNDArrayPool->emptyFreeList();
        setPoolStatsParams();
        callParamCallbacks();
        return status;
    }
    return asynPortDriver::writeInt32(pasynUser, value);
}

// Goes through the version with a list argument, using list 0, so that the link between ADAcquire
// and ADAcquireBusy holds for both forms.
asynStatus asynNDArrayDriver::setIntegerParam(int index, int value)
{
    return setIntegerParam(0, index, value);
}

asynStatus asynNDArrayDriver::setIntegerParam(int list, int index, int value)
{
    asynStatus status = asynPortDriver::setIntegerParam(list, index, value);
    // Any non-zero ADAcquire sets ADAcquireBusy to 1 and 0 clears it, in the same list and only if
    // the first write succeeded. The base class is called directly because the flag needs no
    // further handling. Setting ADAcquireBusy itself does not change ADAcquire.
    if (status == asynSuccess && index == ADAcquire)
        asynPortDriver::setIntegerParam(list, ADAcquireBusy, value ? 1 : 0);
    return status;
}

void asynNDArrayDriver::report(FILE *fp, int details)
{
    if (!fp)
        fp = stdout;
    asynPortDriver::report(fp, details);
    // The pool's part is printed only from level 6 upwards.
    if (details > 5 && pNDArrayPool)
        pNDArrayPool->report(fp, details);
    for (int i = 0; i < maxAddr; ++i) {
        /* Drivers replace pArrays under the port lock and release the
         * old array; a reference of our own keeps it while we print. */
        lock();
        NDArray *pArray = pArrays[i];
        if (pArray)
            pArray->reserve();
        // Released before printing, so slow output does not hold up the port; the reference taken
        // above is what keeps the array alive from here on.
        unlock();
        if (pArray) {
            fprintf(fp, "  pArrays[%d]: ", i);
            pArray->report(fp, details);
            // This may be the last reference, if the driver replaced the array during printing, so
            // pArray must not be used after it.
            pArray->release();
        }
    }
}

asynStatus asynNDArrayDriver::getAttributes(NDAttributeList *pList)
{
    if (!pList)
        return asynError;
    // Values are refreshed first so that the copies carry current ones. The copy merges into
    // pList: entries with the same name are overwritten and other entries stay.
    pAttributeList->updateValues();
    return pAttributeList->copy(pList) == 0 ? asynSuccess : asynError;
}
