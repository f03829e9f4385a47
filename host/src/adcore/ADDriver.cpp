// ADDriver: the standard detector parameters and their initial values.
#include "ADDriver.h"

ADDriver::ADDriver(const char *portName, int maxAddr, int numParams, int maxBuffers, size_t maxMemory,
                   int interfaceMask, int interruptMask, int asynFlags, int autoConnect, int priority, int stackSize)
    : asynNDArrayDriver(portName, maxAddr, maxBuffers, maxMemory, interfaceMask, interruptMask, asynFlags,
                        autoConnect, priority, stackSize)
{
    (void)numParams;
    createParam(ADManufacturerString, asynParamOctet, &ADManufacturer);
    createParam(ADModelString, asynParamOctet, &ADModel);
    createParam(ADSerialNumberString, asynParamOctet, &ADSerialNumber);
    createParam(ADSDKVersionString, asynParamOctet, &ADSDKVersion);
    createParam(ADFirmwareVersionString, asynParamOctet, &ADFirmwareVersion);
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
    createParam(ADAcquireString, asynParamInt32, &ADAcquire);
    createParam(ADAcquireBusyString, asynParamInt32, &ADAcquireBusy);

    setStringParam(ADManufacturer, "Unknown");
    setStringParam(ADModel, "Unknown");
    setStringParam(ADSerialNumber, "");
    setStringParam(ADSDKVersion, "");
    setStringParam(ADFirmwareVersion, "");
    setDoubleParam(ADGain, 1.0);
    setIntegerParam(ADBinX, 1);
    setIntegerParam(ADBinY, 1);
    setIntegerParam(ADMinX, 0);
    setIntegerParam(ADMinY, 0);
    setIntegerParam(ADSizeX, 1);
    setIntegerParam(ADSizeY, 1);
    setIntegerParam(ADMaxSizeX, 1);
    setIntegerParam(ADMaxSizeY, 1);
    setIntegerParam(ADReverseX, 0);
    setIntegerParam(ADReverseY, 0);
    setIntegerParam(ADFrameType, 0);
    setIntegerParam(ADImageMode, ADImageSingle);
    setIntegerParam(ADTriggerMode, ADTriggerInternal);
    setIntegerParam(ADNumExposures, 1);
    setIntegerParam(ADNumExposuresCounter, 0);
    setIntegerParam(ADNumImages, 1);
    setIntegerParam(ADNumImagesCounter, 0);
    setDoubleParam(ADAcquireTime, 1.0);
    setDoubleParam(ADAcquirePeriod, 1.0);
    setDoubleParam(ADTimeRemaining, 0.0);
    setIntegerParam(ADStatus, ADStatusIdle);
    setStringParam(ADStatusMessage, "");
    setDoubleParam(ADTemperature, 0.0);
    setDoubleParam(ADTemperatureActual, 0.0);
    setIntegerParam(ADAcquire, 0);
    setIntegerParam(ADAcquireBusy, 0);
}

ADDriver::~ADDriver() = default;

asynStatus ADDriver::writeInt32(asynUser *pasynUser, epicsInt32 value)
{
    return asynNDArrayDriver::writeInt32(pasynUser, value);
}
