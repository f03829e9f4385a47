/* Settings readback after every write and at connection: the parameters
 * show what the camera accepted, and the closing callParamCallbacks()
 * publishes the write together with the readback. Callers hold the driver
 * lock; the PvAPI reads take only PvAPI's own locks, after it. */
#include <string.h>

#include <asynDriver.h>

#include "korvane.h"
#include "korvaneInternal.h"
#include "korvaneSettings.h"

namespace {

/* -1 for a symbol outside the table */
int imageModeFromSymbol(const char *symbol)
{
    if (strcmp(symbol, "SingleFrame") == 0) return ADImageSingle;
    if (strcmp(symbol, "MultiFrame") == 0) return ADImageMultiple;
    if (strcmp(symbol, "Recorder") == 0) return ADImageMultiple; /* never written */
    if (strcmp(symbol, "Continuous") == 0) return ADImageContinuous;
    return -1;
}

} // namespace

asynStatus korvane::readParameters()
{
    static const char *functionName = "readParameters";
    /* A read that fails leaves its parameter as it was: the camera may be
     * gone, and what the parameters hold is then what is written back to it
     * when it returns. */
    tPvUint32 intValue = 0;
    tPvFloat32 floatValue = 0.0f;
    char symbol[20] = "";
    unsigned long symbolLength = 0;
    int status = asynSuccess;
    auto readUint = [&](const char *attribute) {
        int readStatus = PvAttrUint32Get(PvHandle, attribute, &intValue);
        status |= readStatus;
        return readStatus == ePvErrSuccess;
    };
    auto readSymbol = [&](const char *attribute) {
        symbol[0] = '\0';
        int readStatus = PvAttrEnumGet(PvHandle, attribute, symbol, sizeof(symbol), &symbolLength);
        status |= readStatus;
        return readStatus == ePvErrSuccess;
    };

    if (readUint("TotalBytesPerFrame"))
        setIntegerParam(NDArraySize, kvUint32ToInt(intValue));

    if (readSymbol("PixelFormat")) {
        int dataType = NDUInt8;
        int colorMode = NDColorModeMono;
        bool formatKnown = false;
        for (const KVPixelFormat &entry : KVPixelFormats) {
            if (strcmp(entry.symbol, symbol) == 0) {
                dataType = entry.dataType;
                colorMode = entry.colorMode;
                formatKnown = true;
                break;
            }
        }
        if (!formatKnown)
            asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                      "%s:%s: error unsupported data type %d and/or color mode %d\n",
                      driverName, functionName, dataType, colorMode);
        status |= setIntegerParam(NDDataType, dataType);
        status |= setIntegerParam(NDColorMode, colorMode);
    }

    status |= getGeometry();

    if (readUint("AcquisitionFrameCount"))
        status |= setIntegerParam(ADNumImages, kvUint32ToInt(intValue));

    if (readSymbol("AcquisitionMode")) {
        int imageMode = imageModeFromSymbol(symbol);
        if (imageMode < 0) {
            imageMode = ADImageSingle;
            status |= asynError;
        }
        status |= setIntegerParam(ADImageMode, imageMode);
    }

    if (readSymbol("FrameStartTriggerMode")) {
        int triggerMode = kvSymbolIndex(KVTriggerStartModes, symbol);
        if (triggerMode < 0) {
            triggerMode = 0;
            status |= asynError;
        }
        status |= setIntegerParam(ADTriggerMode, triggerMode);
    }

    status |= setIntegerParam(ADNumExposures, 1);

    if (readUint("ExposureValue"))
        status |= setDoubleParam(ADAcquireTime, kvMicrosecondsToSeconds(intValue));

    int rateStatus = PvAttrFloat32Get(PvHandle, "FrameRate", &floatValue);
    status |= rateStatus;
    if (rateStatus == ePvErrSuccess) {
        double rate = floatValue;
        if (rate == 0.0) rate = 1.0;
        status |= setDoubleParam(ADAcquirePeriod, 1.0 / rate);
    }

    if (readUint("GainValue"))
        status |= setDoubleParam(ADGain, static_cast<double>(static_cast<epicsUInt32>(intValue)));

    callParamCallbacks();

    if (status)
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "%s:%s: error, status=%d\n",
                  driverName, functionName, status);
    return static_cast<asynStatus>(status);
}
