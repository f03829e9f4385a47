/* korvaneIdentity.cpp: the identity readbacks of the port (serial number,
 * firmware, SDK and driver versions). Callers hold the driver lock, or run in
 * the constructor before the port is used. */
#include <stdio.h>

#include <asynDriver.h>

#include "korvane.h"
#include "korvaneVersion.h"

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
