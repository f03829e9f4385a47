/* asyn report of the port: the driver's own camera and, in detail, every
 * camera PvAPI sees. What it shows of the driver it copies under the driver
 * lock (the frame counters are atomics); it prints and asks PvAPI without
 * it, so that a slow camera or console holds up no frame. */
#include <stdio.h>

#include <epicsTypes.h>

#include "korvane.h"
#if __has_include("PvBackend.h")
#include "PvBackend.h" // our PvAPI says which cameras it reaches; the maker's has no such query
#define KORVANE_PVAPI_BACKEND_QUERY 1
#endif

namespace {

const unsigned long maxListedCameras = 20;

/* The driver's camera as the report shows it. */
struct CameraFacts {
    unsigned long uniqueId;
    tPvCameraInfoEx info;
    char IPAddress[50];
    char sensorType[20];
    tPvUint32 sensorBits, sensorWidth, sensorHeight, timeStampFrequency;
    unsigned long bufferSize;
    int maxPvAPIFrames;
    tPvHandle handle;
    epicsUInt32 received, delivered, arrayDropped, bad, linkLost;
};

void reportCameraRecord(FILE *fp, const tPvCameraInfoEx &info)
{
    fprintf(fp, "  ID:                %lu\n", info.UniqueId);
    fprintf(fp, "  Serial number:     %s\n", info.SerialNumber);
    fprintf(fp, "  Camera name:       %s\n", info.CameraName);
    fprintf(fp, "  Model:             %s\n", info.ModelName);
    fprintf(fp, "  Firmware version:  %s\n", info.FirmwareVersion);
    fprintf(fp, "  Access flags:      %lx\n", info.PermittedAccess);
}

void reportCamera(FILE *fp, const CameraFacts &camera)
{
    unsigned long versionMajor = 0, versionMinor = 0;
    PvVersion(&versionMajor, &versionMinor);
    fprintf(fp, "  PvAPI version:     %ld.%ld\n", static_cast<long>(versionMajor),
            static_cast<long>(versionMinor));
    fprintf(fp, "  ID:                %lu\n", camera.info.UniqueId);
    fprintf(fp, "  IP address:        %s\n", camera.IPAddress);
    fprintf(fp, "  Serial number:     %s\n", camera.info.SerialNumber);
    fprintf(fp, "  Camera name:       %s\n", camera.info.CameraName);
    fprintf(fp, "  Model:             %s\n", camera.info.ModelName);
    fprintf(fp, "  Firmware version:  %s\n", camera.info.FirmwareVersion);
    fprintf(fp, "  Access flags:      %lx\n", camera.info.PermittedAccess);
    fprintf(fp, "  Sensor type:       %s\n", camera.sensorType);
    fprintf(fp, "  Sensor bits:       %d\n", static_cast<int>(camera.sensorBits));
    fprintf(fp, "  Sensor width:      %d\n", static_cast<int>(camera.sensorWidth));
    fprintf(fp, "  Sensor height:     %d\n", static_cast<int>(camera.sensorHeight));
    fprintf(fp, "  Frame buffer size: %d\n", static_cast<int>(camera.bufferSize));
    fprintf(fp, "  Time stamp freq:   %d\n", static_cast<int>(camera.timeStampFrequency));
    fprintf(fp, "  maxPvAPIFrames:    %d\n", camera.maxPvAPIFrames);
    /* Every frame the camera handed back is one of the three. */
    fprintf(fp, "  Frames received:   %u (delivered %u, dropped for want of an array %u, bad %u)\n",
            camera.received, camera.delivered, camera.arrayDropped, camera.bad);
    fprintf(fp, "  Frames lost with the link: %u (taken again on resume)\n", camera.linkLost);
}

} // namespace

void korvane::report(FILE *fp, int details)
{
    if (fp == NULL) /* as the base report does */
        fp = stdout;
    CameraFacts camera = {};
    {
        lock();
        camera.uniqueId = uniqueId;
        camera.info = PvCameraInfo;
        snprintf(camera.IPAddress, sizeof camera.IPAddress, "%s", IPAddress);
        snprintf(camera.sensorType, sizeof camera.sensorType, "%s", sensorType);
        camera.sensorBits = sensorBits;
        camera.sensorWidth = sensorWidth;
        camera.sensorHeight = sensorHeight;
        camera.timeStampFrequency = timeStampFrequency;
        /* no slot array: a negative maxPvAPIFrames, or its allocation failed */
        camera.bufferSize =
            PvFrames != NULL && maxPvAPIFrames_ > 0 ? PvFrames[0].ImageBufferSize : 0;
        camera.maxPvAPIFrames = maxPvAPIFrames_;
        camera.handle = PvHandle;
        unlock();
    }
    {
        const KVFrameAccounting::Totals totals = accounting_.totals();
        camera.received = totals.received;
        camera.delivered = totals.delivered;
        camera.arrayDropped = totals.arrayDropped;
        camera.bad = totals.bad;
        camera.linkLost = totals.linkLost;
    }
    tPvCameraInfoEx cameras[maxListedCameras] = {};
    unsigned long numSeen = 0;
    unsigned long numListed =
        PvCameraListEx(cameras, maxListedCameras, &numSeen, sizeof(tPvCameraInfoEx));
    if (numListed > maxListedCameras) numListed = maxListedCameras;

    fprintf(fp, "Korvane camera %s Unique ID=%d\n", portName,
            static_cast<epicsInt32>(static_cast<epicsUInt32>(camera.uniqueId)));
    if (details > 0) {
        reportCamera(fp, camera);
        fputc('\n', fp);
        fprintf(fp, "List of all Korvane cameras found (total=%d):\n", static_cast<int>(numListed));
        for (unsigned long i = 0; i < numListed; i++) {
            reportCameraRecord(fp, cameras[i]);
            fputc('\n', fp);
        }
#ifdef KORVANE_PVAPI_BACKEND_QUERY
        fprintf(fp, "%sPvAPI backend: %s\n", numListed == 0 ? "\n" : "", pvapi::backendDescription().c_str());
#endif
        reportStreamTuning(fp, details, camera.handle);
        reportFeatures(fp);
    }
    asynNDArrayDriver::report(fp, details);
}
