/* asynNDArrayDriver: an asyn port that produces NDArrays, with its pool and attributes. */
#ifndef INC_asynNDArrayDriver_H
#define INC_asynNDArrayDriver_H

#include <stddef.h>
#include <stdio.h>

#include "NDArray.h"
#include "NDAttributeList.h"
#include "asynPortDriver.h"

/* drvInfo strings of the base parameters */
#define NDPortNameSelfString "PORT_NAME_SELF"
#define NDADCoreVersionString "ADCORE_VERSION"
#define NDDriverVersionString "DRIVER_VERSION"
#define ADManufacturerString "MANUFACTURER"
#define ADModelString "MODEL"
#define ADSerialNumberString "SERIAL_NUMBER"
#define ADSDKVersionString "SDK_VERSION"
#define ADFirmwareVersionString "FIRMWARE_VERSION"
#define ADAcquireString "ACQUIRE"
#define ADAcquireBusyString "ACQUIRE_BUSY"
#define NDArraySizeXString "ARRAY_SIZE_X"
#define NDArraySizeYString "ARRAY_SIZE_Y"
#define NDArraySizeZString "ARRAY_SIZE_Z"
#define NDArraySizeString "ARRAY_SIZE"
#define NDNDimensionsString "ARRAY_NDIMENSIONS"
#define NDDataTypeString "DATA_TYPE"
#define NDColorModeString "COLOR_MODE"
#define NDUniqueIdString "UNIQUE_ID"
#define NDTimeStampString "TIME_STAMP"
#define NDEpicsTSSecString "EPICS_TS_SEC"
#define NDEpicsTSNsecString "EPICS_TS_NSEC"
#define NDBayerPatternString "BAYER_PATTERN"
#define NDBitsPerPixelString "BITS_PER_PIXEL"
#define NDArrayCounterString "ARRAY_COUNTER"
#define NDArrayCallbacksString "ARRAY_CALLBACKS"
#define NDArrayDataString "ARRAY_DATA"
#define NDPoolMaxBuffersString "POOL_MAX_BUFFERS"
#define NDPoolAllocBuffersString "POOL_ALLOC_BUFFERS"
#define NDPoolFreeBuffersString "POOL_FREE_BUFFERS"
#define NDPoolMaxMemoryString "POOL_MAX_MEMORY"
#define NDPoolUsedMemoryString "POOL_USED_MEMORY"
#define NDPoolEmptyFreeListString "POOL_EMPTY_FREELIST"
#define NDPoolPollStatsString "POOL_POLL_STATS"

class asynNDArrayDriver : public asynPortDriver {
public:
    /* Creates the base parameters below, in this order, before any subclass parameter, and
     * gives values only to those a driver does not own (port name, version, array shape
     * and counters, ARRAY_CALLBACKS 1, ACQUIRE and ACQUIRE_BUSY 0, the pool statistics).
     * maxMemory limits the pool (0: no limit); maxBuffers is accepted and not used. */
    asynNDArrayDriver(const char *portName, int maxAddr, int maxBuffers, size_t maxMemory,
                      int interfaceMask, int interruptMask, int asynFlags, int autoConnect,
                      int priority, int stackSize);
    /* Releases pArrays, then the pool (arrays still held elsewhere outlive it). */
    virtual ~asynNDArrayDriver();

    /* POOL_EMPTY_FREELIST frees the free list; POOL_POLL_STATS refreshes the pool
     * statistics; others as asynPortDriver. */
    virtual asynStatus writeInt32(asynUser *pasynUser, epicsInt32 value);
    /* Setting ACQUIRE also sets ACQUIRE_BUSY (1 while acquiring, 0 when not). */
    virtual asynStatus setIntegerParam(int index, int value);
    virtual asynStatus setIntegerParam(int list, int index, int value);
    /* The asyn part, the pool at details > 5, and each last array once there is one. */
    virtual void report(FILE *fp, int details);

    /* Adds the driver's attribute list (empty unless something added to it) to pAttributeList. */
    virtual asynStatus getAttributes(NDAttributeList *pAttributeList);


    NDArray **pArrays;          /* maxAddr entries, null until the driver stores an array */
    NDArrayPool *pNDArrayPool;
    NDAttributeList *pAttributeList; /* the driver-wide attributes */

protected:
    int NDPortNameSelf;
#define FIRST_NDARRAY_PARAM NDPortNameSelf
    int NDADCoreVersion;
    int NDDriverVersion;
    int ADManufacturer;
    int ADModel;
    int ADSerialNumber;
    int ADSDKVersion;
    int ADFirmwareVersion;
    int ADAcquire;
    int ADAcquireBusy;
    int NDArraySizeX;
    int NDArraySizeY;
    int NDArraySizeZ;
    int NDArraySize;
    int NDNDimensions;
    int NDDataType;
    int NDColorMode;
    int NDUniqueId;
    int NDTimeStamp;
    int NDEpicsTSSec;
    int NDEpicsTSNsec;
    int NDBayerPattern;
    int NDBitsPerPixel;
    int NDArrayCounter;
    int NDArrayCallbacks;
    int NDArrayData;
    int NDPoolMaxBuffers;
    int NDPoolAllocBuffers;
    int NDPoolFreeBuffers;
    int NDPoolMaxMemory;
    int NDPoolUsedMemory;
    int NDPoolEmptyFreeList;
    int NDPoolPollStats;
#define LAST_NDARRAY_PARAM NDPoolPollStats

private:
    /* Sets the pool statistics parameters from the pool. */
    void setPoolStatsParams();

    std::unique_ptr<NDArrayPool> pool_;
    std::unique_ptr<NDAttributeList> attributes_;
    std::unique_ptr<NDArray *[]> arrays_;
};

#endif
