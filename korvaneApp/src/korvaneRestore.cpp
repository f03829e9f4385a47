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
#include "korvaneParams.h"

/* Caller holds the driver lock; connectCamera calls it once it succeeded. */
void korvane::settingsReadBack()
{
    settingsHeld_ = true;
    heldSettings_.clear();
}

namespace {
const char *const restoreName = "restoreSettings";
} // namespace

asynStatus korvane::restoreSettings()
{
    epicsInt32 master = KVSettingsMasterCamera;
    getIntegerParam(KVSettingsMaster, &master);
    if (!settingsHeld_ || master == KVSettingsMasterCamera)
        return asynSuccess;

    putHeldSettingsBack();

    asynPrint(pasynUserSelf, ASYN_TRACE_FLOW,
              "%s:%s: writing the IOC's settings back to camera %lu\n",
              driverName, restoreName, uniqueId);

    int status = asynSuccess;
    /* Region sizes are clipped against this camera's sensor. */
    setIntegerParam(ADMaxSizeX, static_cast<epicsInt32>(sensorWidth));
    setIntegerParam(ADMaxSizeY, static_cast<epicsInt32>(sensorHeight));
    writeBackFormatAndGeometry(status);
    writeBackRows(status);
    writeBackFeatures(status);

    /* The camera's clock restarted with it; zero it again so that absolute
     * timestamps count from a host time again. Only when the user had reset
     * it: otherwise the base is the epoch, and the camera's own count is
     * what the timestamps show. */
    if (lastSyncTime.secPastEpoch != 0 || lastSyncTime.nsec != 0)
        status |= syncTimer();

    return static_cast<asynStatus>(status);
}

/* The values to give back: the parameters as the last connection left them,
 * or, after an attempt that failed on the way, what that attempt was giving
 * back (its readback has overwritten the parameters since). In the table's
 * write-back order. */
void korvane::putHeldSettingsBack()
{
    if (heldSettings_.empty()) {
        for (const KVParamRow *row : KVParamTable::writeBackOrder()) {
            const HeldParam held = holdParam(this->*row->member);
            if (held.defined) /* never set: nothing held */
                heldSettings_.push_back(held);
        }
    }
    for (const HeldParam &held : heldSettings_)
        putBack(held);
}

/* A refused write is named once and left out of later write-backs; a camera
 * without the attribute has no such setting to take (named once, quietly).
 * The readback that follows shows what the camera kept. */
void korvane::checkWriteBack(int function, int result, int &status)
{
    if (result == asynSuccess)
        return;
    const char *name = "";
    getParamName(function, &name);
    /* A camera that went away meanwhile refused nothing; the region is
     * written back every time (binning and pixel format bound it). */
    if (function != ADBinX &&
        (result == ePvErrNotFound || result == ePvErrOutOfRange ||
         result == ePvErrWrongType || result == ePvErrBadParameter))
        writeBackSkipped_.insert(function);
    if (result == ePvErrNotFound) {
        asynPrint(pasynUserSelf, ASYN_TRACE_FLOW,
                  "%s:%s: camera %lu lacks %s; it is not written back\n",
                  driverName, restoreName, uniqueId, name ? name : "");
        return;
    }
    asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
              "%s:%s: camera %lu did not take %s back, status=%d\n",
              driverName, restoreName, uniqueId, name ? name : "", result);
    status |= result;
}

/* Pixel format and binning decide which regions the camera accepts, so they
 * come first; then the region. */
void korvane::writeBackFormatAndGeometry(int &status)
{
    /* One pixel-format write takes data type and colour mode together. */
    if (!writeBackSkipped_.count(NDDataType))
        checkWriteBack(NDDataType,
                       applyInt32Setting(pasynUserSelf, NDDataType, 0, asynSuccess), status);
    /* One geometry write covers binning, offsets and sizes, offsets first. A
     * camera that caps offsets against the current size refuses an offset
     * at full size and takes it in a second pass, the first having set the
     * size; a camera that caps sizes (like ours) takes all in the first. */
    int geometry = applyInt32Setting(pasynUserSelf, ADBinX, 0, asynSuccess);
    if (geometry != asynSuccess)
        geometry = applyInt32Setting(pasynUserSelf, ADBinX, 0, asynSuccess);
    checkWriteBack(ADBinX, geometry, status);
}

/* The rest in the table's write-back order, each independent of the
 * others; exposure comes before the period, which a camera may bound by the
 * exposure. */
void korvane::writeBackRows(int &status)
{
    for (const KVParamRow *row : KVParamTable::writeBackOrder()) {
        const int function = this->*row->member;
        if (row->conversion == KVConversion::special || writeBackSkipped_.count(function))
            continue; /* the pixel format and the geometry; refused before */
        const HeldParam held = holdParam(function);
        if (!held.defined)
            continue;
        epicsFloat64 workingValue = 0.0;
        checkWriteBack(function,
                       held.isFloat ? applyFloat64Setting(pasynUserSelf, function, held.floatValue,
                                                          &workingValue, asynSuccess)
                                    : applyInt32Setting(pasynUserSelf, function, held.intValue,
                                                        asynSuccess),
                       status);
    }
}
