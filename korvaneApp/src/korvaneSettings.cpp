/* Integer and floating-point parameter writes: the common write flow, the
 * dispatch of each parameter to its camera action, and the camera-control
 * branches (trigger, stream, sync outputs, strobe, timing).
 *
 * Locking: both entries run on the port thread with the driver lock held
 * (asyn takes it). Every PvAPI call below is made under it, so the order is
 * always driver lock, then PvAPI's own locks; none of these calls waits for
 * the frame thread, which may therefore block on the driver lock meanwhile. */
#include <float.h>
#include <math.h>

#include <asynDriver.h>

#include "korvane.h"
#include "korvaneInternal.h"
#include "korvaneParams.h"
#include "korvaneSettings.h"

const char *const KVTriggerStartModes[7] = {
    "Freerun", "SyncIn1", "SyncIn2", "SyncIn3", "SyncIn4", "FixedRate", "Software"};

const char *const KVTriggerEventModes[5] = {
    "EdgeRising", "EdgeFalling", "EdgeAny", "LevelHigh", "LevelLow"};

const char *const KVTriggerOverlapModes[2] = {"Off", "PreviousFrame"};

const char *const KVSyncOutModes[16] = {
    "GPO",     "AcquisitionTriggerReady", "FrameTriggerReady", "FrameTrigger",
    "Exposing", "FrameReadout",           "Imaging",           "Acquiring",
    "SyncIn1", "SyncIn2",                 "SyncIn3",           "SyncIn4",
    "Strobe1", "Strobe2",                 "Strobe3",           "Strobe4"};

const char *const KVStrobeModes[10] = {
    "AcquisitionTriggerReady", "FrameTriggerReady", "FrameTrigger", "Exposing",
    "FrameReadout",            "Acquiring",         "SyncIn1",      "SyncIn2",
    "SyncIn3",                 "SyncIn4"};

const char *const KVOnOffModes[2] = {"Off", "On"};

const KVPixelFormat KVPixelFormats[6] = {
    {"Mono8", NDUInt8, NDColorModeMono},    {"Mono16", NDUInt16, NDColorModeMono},
    {"Rgb24", NDUInt8, NDColorModeRGB1},    {"Rgb48", NDUInt16, NDColorModeRGB1},
    {"Bayer8", NDUInt8, NDColorModeBayer},  {"Bayer16", NDUInt16, NDColorModeBayer},
};

static const double maxUint32 = 4294967295.0;

tPvUint32 kvDoubleToUint32(double value)
{
    /* !(value > 0) also catches NaN */
    if (!(value > 0.0)) return 0;
    if (value >= maxUint32) return static_cast<tPvUint32>(4294967295UL);
    return static_cast<tPvUint32>(value);
}

tPvUint32 kvSecondsToMicroseconds(double seconds)
{
    /* A whole count in decimal (0.000249 s, a readback of 249 us) may come
     * out a hair below it in binary (248.99999999999997); truncating that
     * would lose a microsecond on every write-back. */
    double microseconds = seconds * 1000000.0;
    double nearest = nearbyint(microseconds);
    if (fabs(microseconds - nearest) <= 4 * DBL_EPSILON * fabs(nearest))
        microseconds = nearest;
    return kvDoubleToUint32(microseconds);
}

tPvUint32 kvRatioToPercent(double ratio)
{
    return kvDoubleToUint32(floor(ratio * 100.0 + 0.5));
}

/* Narrowing a finite double beyond the float range is undefined in C++;
 * give it the infinity that IEEE rounding would. */
static tPvFloat32 narrowToFloat32(double value)
{
    if (value > FLT_MAX) return INFINITY;
    if (value < -FLT_MAX) return -INFINITY;
    return static_cast<tPvFloat32>(value);
}

/* A camera with two sync outputs lacks the third one's attributes. */
static void allowMissing(const KVParamRow &row, int &status)
{
    if ((row.flags & kvMissingWriteOk) && status == ePvErrNotFound) status = asynSuccess;
}

/* Read-modify-write of one bit of the output levels, atomic for the driver
 * because the driver lock is held throughout. A failed read leaves the other
 * bits unknown, so nothing is written then. */
static int writeOutputLevel(tPvHandle handle, const char *attribute, int bit, epicsInt32 value)
{
    tPvUint32 levels = 0;
    int readStatus = PvAttrUint32Get(handle, attribute, &levels);
    if (readStatus != ePvErrSuccess) return readStatus;
    levels = (levels & ~(static_cast<tPvUint32>(1) << bit)) |
             ((static_cast<tPvUint32>(value) & 1) << bit);
    return PvAttrUint32Set(handle, attribute, levels);
}

static const char *imageModeSymbol(epicsInt32 value)
{
    switch (value) {
    case ADImageSingle: return "SingleFrame";
    case ADImageMultiple: return "MultiFrame";
    case ADImageContinuous: return "Continuous";
    default: return nullptr;
    }
}

/* A row whose write the table does: not read-only, not special. */
static bool writesCamera(const KVParamRow *row, asynParamType type)
{
    return row != nullptr && row->type == type && row->direction != KVDirection::readOnly &&
           row->conversion != KVConversion::special;
}

/* Bound rule: an index outside the table makes no camera call and the
 * status becomes asynError, dropping the store's status. */
static void writeTableSymbol(tPvHandle handle, const KVParamRow &row, epicsInt32 value,
                             int &status)
{
    if (value < 0 || value >= row.numSymbols) {
        status = asynError;
        return;
    }
    status |= PvAttrEnumSet(handle, row.attribute, row.symbols[value]);
}

/* The camera action of an integer row; status as the caller's. */
int korvane::writeRowInt32(const KVParamRow &row, epicsInt32 value, int status)
{
    switch (row.conversion) {
    case KVConversion::count:
        status |= PvAttrUint32Set(PvHandle, row.attribute, kvIntToUint32(value));
        break;
    case KVConversion::symbol:
        writeTableSymbol(PvHandle, row, value, status);
        break;
    case KVConversion::onOff:
        status |= PvAttrEnumSet(PvHandle, row.attribute, value ? "On" : "Off");
        break;
    case KVConversion::bit:
        status |= writeOutputLevel(PvHandle, row.attribute, row.bit, value);
        break;
    case KVConversion::imageMode: {
        /* Other values: no camera call; the readback restores the mode. */
        const char *mode = imageModeSymbol(value);
        if (mode) status |= PvAttrEnumSet(PvHandle, row.attribute, mode);
        break;
    }
    case KVConversion::command:
        status |= PvCommandRun(PvHandle, row.attribute);
        break;
    default:
        break; /* no attribute: the stored value is all */
    }
    allowMissing(row, status);
    readAfterWrite(row);
    return status;
}

/* The camera action of an integer write whose value is stored already;
 * status is the store's, returned combined as each branch says. Also the
 * write-back of a reconnection (korvaneRestore.cpp). */
int korvane::applyInt32Setting(asynUser *pasynUser, int function, epicsInt32 value, int status)
{
    if (isGeometryParam(function)) {
        status |= setGeometry();
    } else if (function == ADAcquire) {
        status |= value ? startAcquisition() : stopAcquisition();
    } else if (function == KVReadStatistics) {
        readStats(); /* reports its own failures */
        readFeatureParams(false); /* with the statistics: read-only ones change too */
    } else if (function == NDDataType || function == NDColorMode) {
        status = setPixelFormat();
    } else if (function == KVResetTimer) {
        status = syncTimer();
    } else if (writesCamera(rowOf(function), asynParamInt32)) {
        status = writeRowInt32(*rowOf(function), value, status);
    } else if (function < FIRST_KV_PARAM) {
        /* base parameters are created first, so their indexes are lower */
        status = ADDriver::writeInt32(pasynUser, value);
    }
    return status;
}

asynStatus korvane::writeInt32(asynUser *pasynUser, epicsInt32 value)
{
    static const char *functionName = "writeInt32";
    const int function = pasynUser->reason;
    if (isFeatureParam(function))
        return writeFeatureInt32(pasynUser, value);
    const char *paramName = "";
    getParamName(function, &paramName);
    if (!paramName) paramName = "";

    const char *refusal = int32Refusal(function, &value);
    if (refusal) {
        asynPrint(pasynUser, ASYN_TRACE_ERROR, "%s:%s: %s %d refused: %s; nothing changed\n",
                  driverName, functionName, paramName, value, refusal);
        return asynError;
    }
    WriteUndo undo = holdForWrite(function);
    int status = asynSuccess;

    /* Commands of their own keep their previous value. */
    if (!kvStoresNothing(rowOf(function)))
        status = setIntegerParam(function, value);

    status = applyInt32Setting(pasynUser, function, value, status);
    if (status != asynSuccess) {
        undoFailedWrite(undo);
    } else {
        /* The camera takes it now; the write-back names a pixel format by
         * its data type. */
        writeBackSkipped_.erase(function);
        if (function == NDColorMode)
            writeBackSkipped_.erase(NDDataType);
    }

    status |= readParameters();
    /* GC_ parameters of the table's attributes show the same setting. */
    readFeatureParams(true);

    if (status)
        asynPrint(pasynUser, ASYN_TRACE_ERROR,
                  "%s:%s: error, status=%d function=%d, value=%d\n",
                  driverName, functionName, status, function, value);
    else
        asynPrint(pasynUser, ASYN_TRACE_FLOW,
                  "%s:%s: function=%d, name=%s, value=%d\n",
                  driverName, functionName, function, paramName, value);
    return static_cast<asynStatus>(status);
}

/* The camera action of a floating-point row; *workingValue is the value
 * as sent (a zero period as 0.01). */
int korvane::writeRowFloat64(const KVParamRow &row, epicsFloat64 value, double *workingValue,
                             int status)
{
    *workingValue = value;
    switch (row.conversion) {
    case KVConversion::microseconds:
        status |= PvAttrUint32Set(PvHandle, row.attribute, kvSecondsToMicroseconds(value));
        break;
    case KVConversion::unscaled:
        status |= PvAttrUint32Set(PvHandle, row.attribute, kvDoubleToUint32(value));
        break;
    case KVConversion::ratio:
        status |= PvAttrUint32Set(PvHandle, row.attribute, kvRatioToPercent(value));
        break;
    case KVConversion::period:
        /* a zero period asks for the camera's 100 frames per second */
        if (*workingValue == 0.0) *workingValue = 0.01;
        status |= PvAttrFloat32Set(PvHandle, row.attribute, narrowToFloat32(1.0 / *workingValue));
        break;
    default:
        break; /* no attribute: the stored value is all */
    }
    readAfterWrite(row);
    return status;
}

/* The camera action of a floating-point write whose value is stored
 * already; *workingValue is the value as sent. */
int korvane::applyFloat64Setting(asynUser *pasynUser, int function, epicsFloat64 value,
                                 double *workingValue, int status)
{
    *workingValue = value;
    if (writesCamera(rowOf(function), asynParamFloat64))
        return writeRowFloat64(*rowOf(function), value, workingValue, status);
    if (function < FIRST_KV_PARAM)
        status = asynPortDriver::writeFloat64(pasynUser, value);
    /* any other driver parameter: the stored value is all */
    return status;
}

asynStatus korvane::writeFloat64(asynUser *pasynUser, epicsFloat64 value)
{
    static const char *functionName = "writeFloat64";
    const int function = pasynUser->reason;
    if (isFeatureParam(function))
        return writeFeatureFloat64(pasynUser, value);
    const char *paramName = "";
    getParamName(function, &paramName);
    if (!paramName) paramName = "";
    double workingValue = value;

    const char *refusal = float64Refusal(function, value);
    if (refusal) {
        asynPrint(pasynUser, ASYN_TRACE_ERROR, "%s:%s: %s %g refused: %s; nothing changed\n",
                  driverName, functionName, paramName, value, refusal);
        return asynError;
    }
    WriteUndo undo = holdForWrite(function);

    int status = setDoubleParam(function, value);

    status = applyFloat64Setting(pasynUser, function, value, &workingValue, status);
    if (status != asynSuccess)
        undoFailedWrite(undo);
    else
        writeBackSkipped_.erase(function);

    status |= readParameters();
    readFeatureParams(true);

    if (status)
        asynPrint(pasynUser, ASYN_TRACE_ERROR,
                  "%s:%s: error, status=%d function=%d, name=%s, value=%f\n",
                  driverName, functionName, status, function, paramName, workingValue);
    else
        asynPrint(pasynUser, ASYN_TRACE_FLOW,
                  "%s:%s: function=%d, name=%s, value=%f\n",
                  driverName, functionName, function, paramName, workingValue);
    return static_cast<asynStatus>(status);
}
