/* With the IOC as settings master: a camera that connects again (after a
 * power cycle it is back at its defaults) gets every setting the parameters
 * hold, through the camera actions of the parameter writes, before the
 * connection reads the settings back as usual.
 *
 * Runs inside connectCamera, on the caller's thread with the driver lock
 * held; the PvAPI calls take only PvAPI's own locks, after it. */
#include <asynDriver.h>

#include "korvane.h"
#include "korvaneInternal.h"

/* Caller holds the driver lock; connectCamera calls it once it succeeded. */
void korvane::settingsReadBack()
{
    settingsHeld_ = true;
    numHeldSettings_ = 0;
}

asynStatus korvane::restoreSettings()
{
    static const char *functionName = "restoreSettings";
    epicsInt32 master = KVSettingsMasterCamera;
    getIntegerParam(KVSettingsMaster, &master);
    if (!settingsHeld_ || master == KVSettingsMasterCamera)
        return asynSuccess;

    /* In the order the camera is given them. Pixel format and binning decide
     * which regions the camera accepts, so they come first; then the region;
     * then the rest, each independent of the others, exposure before the
     * period, which a camera may bound by the exposure. */
    const int formatAndGeometry[] = {NDDataType, NDColorMode, ADBinX, ADBinY,
                                     ADMinX,     ADMinY,      ADSizeX, ADSizeY};
    const int rest[] = {
        ADNumImages,      ADImageMode,      ADTriggerMode,        ADAcquireTime,
        ADAcquirePeriod,  ADGain,           KVTriggerDelay,       KVTriggerEvent,
        KVTriggerOverlap, KVSyncOut1Mode,   KVSyncOut1Level,      KVSyncOut1Invert,
        KVSyncOut2Mode,   KVSyncOut2Level,  KVSyncOut2Invert,     KVSyncOut3Mode,
        KVSyncOut3Level,  KVSyncOut3Invert, KVStrobe1Mode,        KVStrobe1CtlDuration,
        KVStrobe1Delay,   KVStrobe1Duration, KVByteRate,          KVResendLookback,
        KVResendRetries,
        /* the receiving end of the stream */
        KVSocketBuffer,   KVPacketTimeout,  KVInitialPacketTimeout, KVFrameRetention,
        KVPacketRequestRatio, KVPacketDelay, KVPacketResend,      KVPacketSocket,
        KVPackedPixels,
    };
    static_assert(sizeof(formatAndGeometry) / sizeof(int) + sizeof(rest) / sizeof(int) <=
                      sizeof(heldSettings_) / sizeof(heldSettings_[0]),
                  "heldSettings_ holds every setting");

    auto isFloat = [this](int function) {
        asynParamType type = asynParamInt32;
        getParamType(function, &type);
        return type == asynParamFloat64;
    };

    /* The values to give back: the parameters as the last connection left
     * them, or, after an attempt that failed on the way, what that attempt
     * was giving back (its readback has overwritten the parameters since). */
    if (numHeldSettings_ == 0) {
        auto hold = [&](int function) {
            HeldSetting &held = heldSettings_[numHeldSettings_];
            held.function = function;
            held.value = 0.0;
            epicsInt32 intValue = 0;
            bool defined = isFloat(function)
                               ? getDoubleParam(function, &held.value) == asynSuccess
                               : getIntegerParam(function, &intValue) == asynSuccess;
            if (!isFloat(function))
                held.value = intValue;
            if (defined) /* never set: nothing held */
                numHeldSettings_++;
        };
        for (int function : formatAndGeometry) hold(function);
        for (int function : rest) hold(function);
    }
    for (int i = 0; i < numHeldSettings_; i++) {
        const HeldSetting &held = heldSettings_[i];
        if (isFloat(held.function))
            setDoubleParam(held.function, held.value);
        else
            setIntegerParam(held.function, static_cast<epicsInt32>(held.value));
    }

    asynPrint(pasynUserSelf, ASYN_TRACE_FLOW,
              "%s:%s: writing the IOC's settings back to camera %lu\n",
              driverName, functionName, uniqueId);

    int status = asynSuccess;
    /* A refused write is named once and left out of later write-backs; a
     * camera without the attribute has no such setting to take (named once,
     * quietly). The readback that follows shows what the camera kept. */
    auto check = [&](int function, int result) {
        if (result == asynSuccess)
            return;
        const char *name = "";
        getParamName(function, &name);
        /* A camera that went away meanwhile refused nothing. */
        if (result == ePvErrNotFound || result == ePvErrOutOfRange ||
            result == ePvErrWrongType || result == ePvErrBadParameter)
            writeBackSkipped_.insert(function);
        if (result == ePvErrNotFound) {
            asynPrint(pasynUserSelf, ASYN_TRACE_FLOW,
                      "%s:%s: camera %lu lacks %s; it is not written back\n",
                      driverName, functionName, uniqueId, name ? name : "");
            return;
        }
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "%s:%s: camera %lu did not take %s back, status=%d\n",
                  driverName, functionName, uniqueId, name ? name : "", result);
        status |= result;
    };
    auto skipped = [&](int function) { return writeBackSkipped_.count(function) != 0; };

    /* Region sizes are clipped against this camera's sensor. */
    setIntegerParam(ADMaxSizeX, static_cast<epicsInt32>(sensorWidth));
    setIntegerParam(ADMaxSizeY, static_cast<epicsInt32>(sensorHeight));

    /* One pixel-format write takes data type and colour mode together. */
    if (!skipped(NDDataType))
        check(NDDataType, applyInt32Setting(pasynUserSelf, NDDataType, 0, asynSuccess));
    /* One geometry write covers binning, offsets and sizes, offsets first. A
     * camera that caps offsets against the current size refuses an offset
     * at full size and takes it in a second pass, the first having set the
     * size; a camera that caps sizes (like ours) takes all in the first. */
    int geometry = applyInt32Setting(pasynUserSelf, ADBinX, 0, asynSuccess);
    if (geometry != asynSuccess)
        geometry = applyInt32Setting(pasynUserSelf, ADBinX, 0, asynSuccess);
    check(ADBinX, geometry);

    for (int function : rest) {
        if (skipped(function))
            continue;
        epicsInt32 intValue = 0;
        epicsFloat64 floatValue = 0.0, workingValue = 0.0;
        if (isFloat(function)) {
            if (getDoubleParam(function, &floatValue) == asynSuccess)
                check(function, applyFloat64Setting(pasynUserSelf, function, floatValue,
                                                    &workingValue, asynSuccess));
        } else if (getIntegerParam(function, &intValue) == asynSuccess) {
            check(function, applyInt32Setting(pasynUserSelf, function, intValue, asynSuccess));
        }
    }

    /* The camera's clock restarted with it; zero it again so that absolute
     * timestamps count from a host time again. Only when the user had reset
     * it: otherwise the base is the epoch, and the camera's own count is
     * what the timestamps show. */
    if (lastSyncTime.secPastEpoch != 0 || lastSyncTime.nsec != 0)
        status |= syncTimer();

    return static_cast<asynStatus>(status);
}
