// ADDriver: the standard detector parameters.
#include "ADDriver.h"

// Sets up the parameter set shared by area detectors on top of asynNDArrayDriver. The base
// constructor runs first, then each createParam call registers one name and stores its index in a
// member, and the initial values are written through those indexes, so creation has to come before
// the set calls. numParams is accepted but not used. Integer writes go straight on to the base
// class, so a camera driver adds its own reactions by overriding writeInt32.
ADDriver::ADDriver(const char *portName, int maxAddr, int numParams, int maxBuffers, size_t maxMemory,
                   int interfaceMask, int interruptMask, int asynFlags, int autoConnect, int priority, int stackSize)
    : asynNDArrayDriver(portName, maxAddr, maxBuffers, maxMemory, interfaceMask, interruptMask, asynFlags,
                        autoConnect, priority, stackSize)
{
    (void)numParams;
    createParam(ADGainString, asynParamFloat64, &ADGain);
    createParam(ADBinXString, asynParamInt32, &ADBinX);
    createParam(ADBinYString, asynParamInt32, &ADBinY);
    createParam(ADMinXString, asynParamInt32, &ADMinX);
    createParam(ADMinYString, asynParamInt32, &ADMinY);
    createParam(ADSizeXString, asynParamInt32, &ADSizeX);
    createParam(ADSizeYString, asynParamInt32, &ADSizeY);
    createParam(ADMaxSizeXString, asynParamInt32, &ADMaxSizeX);
    createParam(ADMaxSizeYString, asynParamInt32, &ADMaxSizeY);
    createParam(ADReverseXString, asynParamInt32, &ADReverseX);
    createParam(ADReverseYString, asynParamInt32, &ADReverseY);
    createParam(ADFrameTypeString, asynParamInt32, &ADFrameType);
    createParam(ADImageModeString, asynParamInt32, &ADImageMode);
    createParam(ADTriggerModeString, asynParamInt32, &ADTriggerMode);
    createParam(ADNumExposuresString, asynParamInt32, &ADNumExposures);
    createParam(ADNumExposuresCounterString, asynParamInt32, &ADNumExposuresCounter);
    createParam(ADNumImagesString, asynParamInt32, &ADNumImages);
    createParam(ADNumImagesCounterString, asynParamInt32, &ADNumImagesCounter);
    createParam(ADAcquireTimeString, asynParamFloat64, &ADAcquireTime);
    createParam(ADAcquirePeriodString, asynParamFloat64, &ADAcquirePeriod);
    createParam(ADTimeRemainingString, asynParamFloat64, &ADTimeRemaining);
    createParam(ADStatusString, asynParamInt32, &ADStatus);
    createParam(ADStatusMessageString, asynParamOctet, &ADStatusMessage);
    createParam(ADTemperatureString, asynParamFloat64, &ADTemperature);
    createParam(ADTemperatureActualString, asynParamFloat64, &ADTemperatureActual);

    // Only what no camera setting stands behind; the rest stays undefined until the driver
    // reads it from its camera (or a record's write gives it a value).
    setIntegerParam(ADStatus, ADStatusIdle);
    setStringParam(ADStatusMessage, "");
    // Stored only: this constructor makes no callParamCallbacks call, so subscribers do not see
    // these values until a later one publishes them.
    setIntegerParam(ADNumExposuresCounter, 0);
    setIntegerParam(ADNumImagesCounter, 0);
    setDoubleParam(ADTimeRemaining, 0.0);
}

ADDriver::~ADDriver() = default;

// Adds no handling of its own, so a write to ADBinX, for example, gets just what the base class
// does with it.
asynStatus ADDriver::writeInt32(asynUser *pasynUser, epicsInt32 value)
{
    return asynNDArrayDriver::writeInt32(pasynUser, value);
}
