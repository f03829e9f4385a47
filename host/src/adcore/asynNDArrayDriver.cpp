// asynNDArrayDriver: base parameters, pool, last arrays and driver attributes.
#include "asynNDArrayDriver.h"

#include <cstdio>

namespace {
constexpr double kMegabyte = 1048576.0;
}

asynNDArrayDriver::asynNDArrayDriver(const char *portName, int maxAddr, int maxBuffers, size_t maxMemory,
                                     int interfaceMask, int interruptMask, int asynFlags, int autoConnect,
                                     int priority, int stackSize)
    : asynPortDriver(portName, maxAddr, interfaceMask, interruptMask, asynFlags, autoConnect, priority, stackSize),
      pArrays(nullptr), pNDArrayPool(nullptr), pAttributeList(nullptr)
{
    createParam(NDPortNameSelfString, asynParamOctet, &NDPortNameSelf);
    createParam(NDADCoreVersionString, asynParamOctet, &NDADCoreVersion);
    createParam(NDDriverVersionString, asynParamOctet, &NDDriverVersion);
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
    createParam(NDBitsPerPixelString, asynParamInt32, &NDBitsPerPixel);
    createParam(NDArrayCounterString, asynParamInt32, &NDArrayCounter);
    createParam(NDArrayCallbacksString, asynParamInt32, &NDArrayCallbacks);
    createParam(NDArrayDataString, asynParamGenericPointer, &NDArrayData);
    createParam(NDPoolMaxBuffersString, asynParamInt32, &NDPoolMaxBuffers);
    createParam(NDPoolAllocBuffersString, asynParamInt32, &NDPoolAllocBuffers);
    createParam(NDPoolFreeBuffersString, asynParamInt32, &NDPoolFreeBuffers);
    createParam(NDPoolMaxMemoryString, asynParamFloat64, &NDPoolMaxMemory);
    createParam(NDPoolUsedMemoryString, asynParamFloat64, &NDPoolUsedMemory);
    createParam(NDPoolEmptyFreeListString, asynParamInt32, &NDPoolEmptyFreeList);

    setStringParam(NDPortNameSelf, this->portName);
    setStringParam(NDADCoreVersion, "3.14.0");
    setStringParam(NDDriverVersion, "");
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
    setIntegerParam(NDBitsPerPixel, 0);
    setIntegerParam(NDArrayCounter, 0);
    setIntegerParam(NDArrayCallbacks, 1);
    setIntegerParam(NDPoolEmptyFreeList, 0);

    arrays_.reset(new NDArray *[this->maxAddr]());
    pArrays = arrays_.get();
    attributes_.reset(new NDAttributeList);
    pAttributeList = attributes_.get();
    pool_.reset(new NDArrayPool(this, maxBuffers, maxMemory));
    pNDArrayPool = pool_.get();
    updatePoolParams();
}

asynNDArrayDriver::~asynNDArrayDriver()
{
    for (int i = 0; i < maxAddr; ++i) {
        if (pArrays[i]) {
            pArrays[i]->release();
            pArrays[i] = nullptr;
        }
    }
    pNDArrayPool = nullptr;
    pool_.reset();
}

void asynNDArrayDriver::updatePoolParams()
{
    NDArrayPool *pool = pool_.get();
    if (!pool)
        return;
    // Qualified calls: the pool calls this from any thread, and only the (internally locked)
    // parameter library is touched.
    asynPortDriver::setIntegerParam(NDPoolMaxBuffers, pool->getMaxBuffers());
    asynPortDriver::setIntegerParam(NDPoolAllocBuffers, pool->getNumBuffers());
    asynPortDriver::setIntegerParam(NDPoolFreeBuffers, pool->getNumFree());
    asynPortDriver::setDoubleParam(NDPoolMaxMemory, static_cast<double>(pool->getMaxMemory()) / kMegabyte);
    asynPortDriver::setDoubleParam(NDPoolUsedMemory, static_cast<double>(pool->getMemorySize()) / kMegabyte);
}

asynStatus asynNDArrayDriver::writeInt32(asynUser *pasynUser, epicsInt32 value)
{
    if (pasynUser && pasynUser->reason == NDPoolEmptyFreeList) {
        if (pNDArrayPool)
            pNDArrayPool->emptyFreeList();
        callParamCallbacks();
        return asynSuccess;
    }
    return asynPortDriver::writeInt32(pasynUser, value);
}

void asynNDArrayDriver::report(FILE *fp, int details)
{
    if (!fp)
        fp = stdout;
    asynPortDriver::report(fp, details);
    if (details >= 1 && pNDArrayPool)
        pNDArrayPool->report(fp, details);
    if (details >= 5) {
        for (int i = 0; i < maxAddr; ++i) {
            /* Drivers replace pArrays under the port lock and release the
             * old array; a reference of our own keeps it while we print. */
            lock();
            NDArray *pArray = pArrays[i];
            if (pArray)
                pArray->reserve();
            unlock();
            if (pArray) {
                fprintf(fp, "  pArrays[%d]: ", i);
                pArray->report(fp, details);
                pArray->release();
            }
        }
    }
}

asynStatus asynNDArrayDriver::getAttributes(NDAttributeList *pList)
{
    if (!pList)
        return asynError;
    pAttributeList->updateValues();
    return pAttributeList->copy(pList) == 0 ? asynSuccess : asynError;
}
