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
    /* A failed read leaves these as they were, and the parameter is set
     * from them all the same; they start defined on every call. */
    tPvUint32 intValue = 0;
    tPvFloat32 floatValue = 0.0f;
    char symbol[20] = "";
    unsigned long symbolLength = 0;
    int status;

    status = PvAttrUint32Get(PvHandle, "TotalBytesPerFrame", &intValue);
    setIntegerParam(NDArraySize, kvUint32ToInt(intValue));

    status |= PvAttrEnumGet(PvHandle, "PixelFormat", symbol, sizeof(symbol), &symbolLength);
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

    status |= getGeometry();

    status |= PvAttrUint32Get(PvHandle, "AcquisitionFrameCount", &intValue);
    status |= setIntegerParam(ADNumImages, kvUint32ToInt(intValue));

    status |= PvAttrEnumGet(PvHandle, "AcquisitionMode", symbol, sizeof(symbol), &symbolLength);
    int imageMode = imageModeFromSymbol(symbol);
    if (imageMode < 0) {
        imageMode = ADImageSingle;
        status |= asynError;
    }
    status |= setIntegerParam(ADImageMode, imageMode);

    status |= PvAttrEnumGet(PvHandle, "FrameStartTriggerMode", symbol, sizeof(symbol), &symbolLength);
    int triggerMode = kvSymbolIndex(KVTriggerStartModes, symbol);
    if (triggerMode < 0) {
        triggerMode = 0;
        status |= asynError;
    }
    status |= setIntegerParam(ADTriggerMode, triggerMode);

    status |= setIntegerParam(ADNumExposures, 1);

    status |= PvAttrUint32Get(PvHandle, "ExposureValue", &intValue);
    status |= setDoubleParam(ADAcquireTime, kvMicrosecondsToSeconds(intValue));

    status |= PvAttrFloat32Get(PvHandle, "FrameRate", &floatValue);
    double rate = floatValue;
    if (rate == 0.0) rate = 1.0;
    status |= setDoubleParam(ADAcquirePeriod, 1.0 / rate);

    status |= PvAttrUint32Get(PvHandle, "GainValue", &intValue);
    status |= setDoubleParam(ADGain, static_cast<double>(static_cast<epicsUInt32>(intValue)));

    callParamCallbacks();

    if (status)
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "%s:%s: error, status=%d\n",
                  driverName, functionName, status);
    return static_cast<asynStatus>(status);
}
