/* asyn report of the port: the driver's own camera and, in detail, every
 * camera PvAPI sees. Reads members without the driver lock: a report is a
 * snapshot for the operator, and PvAPI locks its own listing. */
#include <stdio.h>

#include <epicsTypes.h>

#include "korvane.h"
#if __has_include("PvBackend.h")
#include "PvBackend.h" // our PvAPI says which cameras it reaches; the maker's has no such query
#define KORVANE_PVAPI_BACKEND_QUERY 1
#endif

namespace {

const unsigned long maxListedCameras = 20;

void reportCameraRecord(FILE *fp, const tPvCameraInfoEx &info)
{
    fprintf(fp, "  ID:                %lu\n", info.UniqueId);
    fprintf(fp, "  Serial number:     %s\n", info.SerialNumber);
    fprintf(fp, "  Camera name:       %s\n", info.CameraName);
    fprintf(fp, "  Model:             %s\n", info.ModelName);
    fprintf(fp, "  Firmware version:  %s\n", info.FirmwareVersion);
    fprintf(fp, "  Access flags:      %lx\n", info.PermittedAccess);
}

} // namespace

void korvane::report(FILE *fp, int details)
{
    if (fp == NULL) /* as the base report does */
        fp = stdout;
    tPvCameraInfoEx cameras[maxListedCameras] = {};
    unsigned long numSeen = 0;
    unsigned long numListed =
        PvCameraListEx(cameras, maxListedCameras, &numSeen, sizeof(tPvCameraInfoEx));
    if (numListed > maxListedCameras) numListed = maxListedCameras;

    fprintf(fp, "Korvane camera %s Unique ID=%d\n", portName,
            static_cast<epicsInt32>(static_cast<epicsUInt32>(uniqueId)));
    if (details > 0) {
        unsigned long versionMajor = 0, versionMinor = 0;
        PvVersion(&versionMajor, &versionMinor);
        fprintf(fp, "  PvAPI version:     %ld.%ld\n", static_cast<long>(versionMajor),
                static_cast<long>(versionMinor));
        fprintf(fp, "  ID:                %lu\n", PvCameraInfo.UniqueId);
        fprintf(fp, "  IP address:        %s\n", IPAddress);
        fprintf(fp, "  Serial number:     %s\n", PvCameraInfo.SerialNumber);
        fprintf(fp, "  Camera name:       %s\n", PvCameraInfo.CameraName);
        fprintf(fp, "  Model:             %s\n", PvCameraInfo.ModelName);
        fprintf(fp, "  Firmware version:  %s\n", PvCameraInfo.FirmwareVersion);
        fprintf(fp, "  Access flags:      %lx\n", PvCameraInfo.PermittedAccess);
        fprintf(fp, "  Sensor type:       %s\n", sensorType);
        fprintf(fp, "  Sensor bits:       %d\n", static_cast<int>(sensorBits));
        fprintf(fp, "  Sensor width:      %d\n", static_cast<int>(sensorWidth));
        fprintf(fp, "  Sensor height:     %d\n", static_cast<int>(sensorHeight));
        /* no slot array: a negative maxPvAPIFrames, or its allocation failed */
        unsigned long bufferSize =
            PvFrames != NULL && maxPvAPIFrames_ > 0 ? PvFrames[0].ImageBufferSize : 0;
        fprintf(fp, "  Frame buffer size: %d\n", static_cast<int>(bufferSize));
        fprintf(fp, "  Time stamp freq:   %d\n", static_cast<int>(timeStampFrequency));
        fprintf(fp, "  maxPvAPIFrames:    %d\n", maxPvAPIFrames_);
        /* Every frame the camera handed back is one of the three. */
        fprintf(fp, "  Frames received:   %u (delivered %u, dropped for want of an array %u, bad %u)\n",
                framesReceived_.load(), framesDelivered_.load(), framesArrayDropped_.load(),
                framesBad_.load());
        fprintf(fp, "  Frames lost with the link: %u (taken again on resume)\n",
                framesLinkLost_.load());
        fputc('\n', fp);
        fprintf(fp, "List of all Korvane cameras found (total=%d):\n", static_cast<int>(numListed));
        for (unsigned long i = 0; i < numListed; i++) {
            reportCameraRecord(fp, cameras[i]);
            fputc('\n', fp);
        }
#ifdef KORVANE_PVAPI_BACKEND_QUERY
        fprintf(fp, "%sPvAPI backend: %s\n", numListed == 0 ? "\n" : "", pvapi::backendDescription().c_str());
#endif
        reportStreamTuning(fp, details);
    }
    asynNDArrayDriver::report(fp, details);
}
