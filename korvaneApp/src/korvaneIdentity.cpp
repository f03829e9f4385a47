/* korvaneIdentity.cpp: the identity readbacks of the port (serial number,
 * firmware, SDK and driver versions), and a value for every driver parameter
 * from the start: output records take their initial value from the driver and
 * readbacks publish what the driver holds, so none starts undefined. At
 * connection the camera's values replace them. Callers hold the driver lock,
 * or run in the constructor before the port is used. */
#include <stdio.h>

#include <asynDriver.h>

#include "korvane.h"
#include "korvaneVersion.h"

void korvane::setInitialValues()
{
    /* Runs right after the parameters are created, so none has a value yet:
     * nothing is read (asyn reports reads of undefined parameters). The driver
     * parameters are consecutive from the first, NUM_KV_PARAMS of them. */
    for (int index = FIRST_KV_PARAM; index < FIRST_KV_PARAM + NUM_KV_PARAMS; index++) {
        asynParamType type;
        if (getParamType(index, &type) != asynSuccess)
            continue;
        if (type == asynParamInt32)
            setIntegerParam(index, 0);
        else if (type == asynParamFloat64)
            setDoubleParam(index, 0.0);
        else if (type == asynParamOctet)
            setStringParam(index, "");
    }
}

asynStatus korvane::setVersions()
{
    unsigned long versionMajor = 0, versionMinor = 0;
    PvVersion(&versionMajor, &versionMinor);
    char sdkVersion[48];
    snprintf(sdkVersion, sizeof(sdkVersion), "%lu.%lu", versionMajor, versionMinor);

    int status = setStringParam(ADSDKVersion, sdkVersion);
    status |= setStringParam(NDDriverVersion, KORVANE_VERSION);
    return static_cast<asynStatus>(status);
}

asynStatus korvane::setCameraIdentity()
{
    /* The record's texts need not be terminated within their arrays. */
    char serial[sizeof(PvCameraInfo.SerialNumber) + 1];
    char firmware[sizeof(PvCameraInfo.FirmwareVersion) + 1];
    snprintf(serial, sizeof(serial), "%.*s", static_cast<int>(sizeof(PvCameraInfo.SerialNumber)),
             PvCameraInfo.SerialNumber);
    snprintf(firmware, sizeof(firmware), "%.*s",
             static_cast<int>(sizeof(PvCameraInfo.FirmwareVersion)), PvCameraInfo.FirmwareVersion);
    int status = setStringParam(ADSerialNumber, serial);
    status |= setStringParam(ADFirmwareVersion, firmware);
    status |= setVersions();
    return static_cast<asynStatus>(status);
}
