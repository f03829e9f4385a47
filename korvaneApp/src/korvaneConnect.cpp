/* korvaneConnect.cpp: connecting and disconnecting the camera, and reacting
 * to PvAPI's camera link events. */
#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <string>

#include <arpa/inet.h>

#include <ellLib.h>
#include <epicsStdio.h>
#include <epicsThread.h>
#include <osiSock.h>
#include <asynDriver.h>

#include "korvane.h"
#include "korvaneConnectFailure.h"
#include "korvaneInternal.h"
#include "korvaneLock.h"

/* Signalled whenever a driver's connection operation ends; waiters recheck
 * their own driver's flag, so one variable serves every driver. */
static std::condition_variable_any connectionOpDone;

/* One connectCamera or disconnectCamera at a time per driver. disconnectCamera
 * releases the driver lock while PvAPI drains the frame thread; another
 * operation arriving meanwhile waits here, with the driver lock released (the
 * running operation needs it to finish), never on the frame thread. */
struct korvane::ConnectionOp {
    korvane *driver;
    explicit ConnectionOp(korvane *pDriver) : driver(pDriver)
    {
        KVDriverLock lock(*driver);
        /* Wait: driver lock released while waiting, held on return. */
        connectionOpDone.wait(lock, [this] { return !driver->connectionOpBusy_; });
        driver->connectionOpBusy_ = true;
    }
    ~ConnectionOp()
    {
        driver->connectionOpBusy_ = false;
        connectionOpDone.notify_all();
    }
    ConnectionOp(const ConnectionOp &) = delete;
    ConnectionOp &operator=(const ConnectionOp &) = delete;
};

static bool isUniqueIdText(const char *id)
{
    size_t length = strlen(id);
    for (size_t i = 0; i < length; i++) {
        if (id[i] < '0' || id[i] > '9')
            return false;
    }
    return true;
}

/* maxFrameSize in 32-bit signed arithmetic; false when it does not fit. */
static bool frameSizeFits(tPvUint32 width, tPvUint32 height,
                          unsigned long long bytesPerPixel, int colourFactor, int *size)
{
    const unsigned long long factors[] = {width, height, bytesPerPixel,
                                          (unsigned long long)colourFactor};
    unsigned long long product = 1;
    for (unsigned long long f : factors) {
        if (f > (unsigned long long)INT_MAX)
            return false;
        product *= f;
        if (product > (unsigned long long)INT_MAX)
            return false;
    }
    *size = (int)product;
    return true;
}

namespace {
/* Every step of a connection names itself so in its messages. */
const char *const connectName = "connectCamera";
} // namespace

/* From the open onwards a failed attempt closes the camera again, so that
 * another driver or host can take it, and says why: the one cleanup of a
 * connection attempt. */
struct korvane::ReleaseOnFailure {
    korvane *driver;
    bool connected = false;
    explicit ReleaseOnFailure(korvane *pDriver) : driver(pDriver) {}
    ~ReleaseOnFailure()
    {
        if (connected)
            return;
        std::string why = kvUnreadableAttributes(driver->PvHandle);
        asynPrint(driver->pasynUserSelf, ASYN_TRACE_ERROR,
                  "%s:%s: camera %lu not connected%s; closing it so that another driver "
                  "or host can take it\n",
                  driverName, connectName, driver->uniqueId, why.c_str());
        driver->closeCamera(false);
    }
    ReleaseOnFailure(const ReleaseOnFailure &) = delete;
    ReleaseOnFailure &operator=(const ReleaseOnFailure &) = delete;
};

/* Caller holds the driver lock. The steps of a connection, in order; each
 * says what failed. */
asynStatus korvane::connectCamera()
{
    if (!canConnect())
        return asynError;

    ConnectionOp op(this);
    closeCamera();

    bool byUniqueId = false;
    if (findCamera(&byUniqueId) != asynSuccess || waitForAccess() != asynSuccess ||
        openCamera(byUniqueId) != asynSuccess)
        return asynError;

    ReleaseOnFailure release(this);
    if (startCapture() != asynSuccess || readSensor() != asynSuccess ||
        fillSlots() != asynSuccess)
        return asynError;
    asynStatus status = readBackCamera();
    if (status != asynSuccess)
        return status;
    if (markConnected() != asynSuccess)
        return asynError;
    release.connected = true;

    settingsReadBack();
    asynPrint(pasynUserSelf, ASYN_TRACE_FLOW,
              "%s:%s: Camera connected successfully!; unique id: %ld\n",
              driverName, connectName, (long)uniqueId);
    resumeAcquisition();
    return asynSuccess;
}

bool korvane::canConnect()
{
    if (!PvApiInitialized) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "%s:%s: Connecting to camera %ld while the PvAPI is uninitialized.\n",
                  driverName, connectName, (long)uniqueId);
        return false;
    }
    if (PvFrames == NULL) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "%s:%s: port %s has no frame slots; camera %s cannot be connected\n",
                  driverName, connectName, portName, cameraId);
        return false;
    }
    return true;
}

/* The camera's record, by unique ID or by address. */
asynStatus korvane::findCamera(bool *byUniqueId)
{
    *byUniqueId = isUniqueIdText(cameraId);
    if (*byUniqueId) {
        // atoi's value, without its undefined behaviour for IDs beyond int:
        // strtol, then the low 32 bits as a signed number.
        uniqueId = (unsigned long)(long)(int)(unsigned int)strtol(cameraId, NULL, 10);
        if (PvCameraInfoEx(uniqueId, &PvCameraInfo, 200) != ePvErrSuccess) {
            asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "%s:%s: Cannot find camera %lu\n",
                      driverName, connectName, uniqueId);
            return asynError;
        }
        return asynSuccess;
    }
    struct in_addr ipAddr;
    if (hostToIPAddr(cameraId, &ipAddr) != 0) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "%s:%s: Cannot find IP address %s\n",
                  driverName, connectName, cameraId);
        return asynError;
    }
    uniqueIP = ipAddr.s_addr;
    if (PvCameraInfoByAddrEx(uniqueIP, &PvCameraInfo, NULL, 200) != ePvErrSuccess) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "%s:%s: Cannot find camera %s\n",
                  driverName, connectName, cameraId);
        return asynError;
    }
    uniqueId = PvCameraInfo.UniqueId;
    return asynSuccess;
}

/* Another host may hold control; it gets ten one-second rounds to let go.
 * Wait: the driver lock stays held (a connection holds the port). */
asynStatus korvane::waitForAccess()
{
    int retryCount = 10;
    while (!(PvCameraInfo.PermittedAccess & ePvAccessMaster)) {
        asynPrint(pasynUserSelf, ASYN_TRACE_FLOW,
                  "%s:%s: No RW access for camera %lu, retrying ...\n",
                  driverName, connectName, uniqueId);
        epicsThreadSleep(1.0);
        if (PvCameraInfoEx(uniqueId, &PvCameraInfo, 200) != ePvErrSuccess) {
            asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                      "%s:%s: Cannot read status for camera %lu\n",
                      driverName, connectName, uniqueId);
            return asynError;
        }
        if (--retryCount > 0)
            continue;
        if (PvCameraInfo.PermittedAccess & ePvAccessMaster)
            break;
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "%s:%s: Cannot get control of camera %lu, access flags=%lx\n",
                  driverName, connectName, uniqueId, PvCameraInfo.PermittedAccess);
        return asynError;
    }
    return asynSuccess;
}

asynStatus korvane::openCamera(bool byUniqueId)
{
    int status = byUniqueId ? PvCameraOpen(uniqueId, ePvAccessMaster, &PvHandle)
                            : PvCameraOpenByAddr(uniqueIP, ePvAccessMaster, &PvHandle);
    if (status != ePvErrSuccess) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "%s:%s: unable to open camera %lu\n",
                  driverName, connectName, uniqueId);
        PvHandle = NULL;
        return asynError;
    }
    return asynSuccess;
}

/* Packet size only before capture starts, frames only after. */
asynStatus korvane::startCapture()
{
    if (PvCaptureAdjustPacketSize(PvHandle, 8228) != ePvErrSuccess) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "%s:%s: unable to adjust packet size on camera %lu\n",
                  driverName, connectName, uniqueId);
        return asynError;
    }
    /* Before the stream exists: its threads are created with it. Absent in
     * other PvAPIs; without a priority asked, nothing is written. */
    if (streamThreadPriority_ > 0)
        PvAttrUint32Set(PvHandle, "StreamThreadPriority", (tPvUint32)streamThreadPriority_);
    if (PvCaptureStart(PvHandle) != ePvErrSuccess) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "%s:%s: unable to start capture on camera %lu\n",
                  driverName, connectName, uniqueId);
        return asynError;
    }
    return asynSuccess;
}

/* The sensor facts, and from them the size of the frame buffers. */
asynStatus korvane::readSensor()
{
    int status = PvAttrEnumGet(PvHandle, "SensorType", sensorType, sizeof(sensorType), NULL);
    status |= PvAttrUint32Get(PvHandle, "SensorBits", &sensorBits);
    status |= PvAttrUint32Get(PvHandle, "SensorWidth", &sensorWidth);
    status |= PvAttrUint32Get(PvHandle, "SensorHeight", &sensorHeight);
    status |= PvAttrUint32Get(PvHandle, "TimeStampFrequency", &timeStampFrequency);
    status |= PvAttrStringGet(PvHandle, "DeviceIPAddress", IPAddress, sizeof(IPAddress), NULL);
    if (status != 0) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "%s:%s: unable to get sensor data on camera %lu\n",
                  driverName, connectName, uniqueId);
        return asynError;
    }

    /* (bits - 1) / 8 + 1, without the signed overflow of a camera that
     * reports 2^31 bits or more; 0 bits give 1 byte, as in signed int. */
    unsigned long long bytesPerPixel =
        sensorBits == 0 ? 1 : ((unsigned long long)sensorBits - 1) / 8 + 1;
    int colourFactor = strcmp(sensorType, "Mono") == 0 ? 1 : 3;
    if (!frameSizeFits(sensorWidth, sensorHeight, bytesPerPixel, colourFactor, &maxFrameSize)) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "%s:%s: frame size of camera %lu (%lu x %lu, %llu bytes per pixel, x%d) "
                  "does not fit in 32 bits\n",
                  driverName, connectName, uniqueId, sensorWidth, sensorHeight,
                  bytesPerPixel, colourFactor);
        maxFrameSize = 0;
        return asynError;
    }
    /* A camera already set to a wider format than the sensor's own gets
     * buffers that hold its frames. */
    tPvUint32 frameBytes = 0;
    if (PvAttrUint32Get(PvHandle, "TotalBytesPerFrame", &frameBytes) == ePvErrSuccess &&
        (unsigned long)frameBytes > (unsigned long)maxFrameSize && frameBytes <= (tPvUint32)INT_MAX)
        maxFrameSize = (int)frameBytes;
    return asynSuccess;
}

/* The settings given back, the identity, then both readbacks. */
asynStatus korvane::readBackCamera()
{
    featuresAtConnection(); /* only when GC_ parameters exist */
    restoreSettings(); /* names what the camera refused; the readback shows it */

    int status = setStringParam(ADManufacturer, "Korvane");
    status |= setStringParam(ADModel, PvCameraInfo.ModelName);
    status |= setIntegerParam(ADSizeX, (int)sensorWidth);
    status |= setIntegerParam(ADSizeY, (int)sensorHeight);
    status |= setIntegerParam(ADMaxSizeX, (int)sensorWidth);
    status |= setIntegerParam(ADMaxSizeY, (int)sensorHeight);
    status |= resetBadFrames();
    status |= setCameraIdentity();
    if (status != 0) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "%s:%s: unable to set camera parameters on camera %lu\n",
                  driverName, connectName, uniqueId);
        return asynError;
    }

    status = readParameters();
    if (status != 0)
        return (asynStatus)status;
    status = readStats();
    if (status != 0)
        return (asynStatus)status;
    readFeatureParams(false);
    adviseStreamBuffer();
    return asynSuccess;
}

asynStatus korvane::markConnected()
{
    PvCommandRun(PvHandle, "AcquisitionAbort");

    if (pasynManager->exceptionConnect(pasynUserSelf) != asynSuccess) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "%s:%s: error calling pasynManager->exceptionConnect, error=%s\n",
                  driverName, connectName, pasynUserSelf->errorMessage);
        return asynError;
    }
    return asynSuccess;
}

/* Caller holds the driver lock. */
asynStatus korvane::disconnectCamera()
{
    static const char *functionName = "disconnectCamera";

    if (!PvApiInitialized) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "%s:%s: Disconnecting from camera %ld while the PvAPI is uninitialized.\n",
                  driverName, functionName, (long)uniqueId);
        return asynError;
    }
    ConnectionOp op(this);
    return closeCamera();
}

/* The body of disconnectCamera, inside a running ConnectionOp; caller holds
 * the driver lock. */
asynStatus korvane::closeCamera(bool markPortDisconnected)
{
    static const char *functionName = "disconnectCamera";

    if (PvHandle == NULL)
        return asynSuccess;
    suspendAcquisition();

    /* The port says disconnected together with STATUS 9, before the queue
     * clear below, which a camera that went away may make wait. */
    asynStatus status = asynSuccess;
    if (markPortDisconnected) {
        status = pasynManager->exceptionDisconnect(pasynUserSelf);
        if (status != asynSuccess)
            asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                      "%s:%s: error calling pasynManager->exceptionDisconnect, error=%s\n",
                      driverName, functionName, pasynUserSelf->errorMessage);
    }

    /* The driver lock is released around these calls: they wait for
     * the frame thread, which takes the driver lock for frames it hands
     * back. ConnectionOp keeps other connects and disconnects out meanwhile. */
    tPvHandle handle = PvHandle;
    featuresDisconnected(); /* before the lock is released: the list is this camera's */
    clearingQueue_ = true;
    int pvStatus;
    {
        KVUnlocked unlocked(*this);
        pvStatus = PvCaptureQueueClear(handle);
        pvStatus |= PvCaptureEnd(handle);
        pvStatus |= PvCameraClose(handle);
    }
    clearingQueue_ = false;

    asynPrint(pasynUserSelf, ASYN_TRACE_FLOW, "%s:%s: disconnecting camera %ld\n",
              driverName, functionName, (long)uniqueId);
    if (pvStatus != 0)
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "%s:%s: unable to close camera %lu\n",
                  driverName, functionName, uniqueId);

    releaseSlots();
    PvHandle = NULL;

    asynPrint(pasynUserSelf, ASYN_TRACE_FLOW, "%s:%s: Camera disconnected; unique id: %ld\n",
              driverName, functionName, (long)uniqueId);
    return status;
}

asynStatus korvane::connect(asynUser *pasynUser)
{
    return connectCamera();
}

asynStatus korvane::disconnect(asynUser *pasynUser)
{
    return disconnectCamera();
}

void korvane::registerLinkCallbacks()
{
    tPvErr status = PvLinkCallbackRegister(cameraLinkCallback, ePvLinkAdd, NULL);
    if (status != ePvErrSuccess)
        epicsStdoutPrintf("PvLinkCallbackRegister err: %u\n", (unsigned)status);
    status = PvLinkCallbackRegister(cameraLinkCallback, ePvLinkRemove, NULL);
    if (status != ePvErrSuccess)
        epicsStdoutPrintf("PvLinkCallbackRegister err: %u\n", (unsigned)status);
}

/* Called with no lock held: it waits for a running link callback. */
void korvane::unregisterLinkCallbacks()
{
    static const char *functionName = "~korvane";
    tPvErr status = PvLinkCallbackUnRegister(cameraLinkCallback, ePvLinkAdd);
    if (status != ePvErrSuccess)
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "%s:%s: error calling PvLinkCallbackUnRegister for ePvLinkAdd, status=%d\n",
                  driverName, functionName, (int)status);
    status = PvLinkCallbackUnRegister(cameraLinkCallback, ePvLinkRemove);
    if (status != ePvErrSuccess)
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "%s:%s: error calling PvLinkCallbackUnRegister for ePvLinkRemove, status=%d\n",
                  driverName, functionName, (int)status);
}

/* Runs on PvAPI's link-event thread with PvAPI's callback table locked.
 * Lock order: cameraList guard (held for the whole walk, so no node is added
 * or removed under us), then one driver lock at a time, then PvAPI's locks
 * inside connectCamera/disconnectCamera. */
void korvane::cameraLinkCallback(void *Context, tPvInterface Interface,
                                 tPvLinkEvent Event, unsigned long UniqueId)
{
    std::lock_guard<std::mutex> guard(cameraListGuard);
    if (cameraList == NULL || ellCount(cameraList) == 0)
        return;

    /* The event camera's address, fetched at most once while it has one;
     * 0 when unknown, which matches no driver. */
    unsigned long uniqueIP = 0;

    for (ELLNODE *p = ellFirst(cameraList); p != NULL; p = ellNext(p)) {
        korvane *pCamera = reinterpret_cast<cameraNode *>(p)->pCamera;
        if (!pCamera->linkable_)
            continue;
        bool walkDone = false;
        pCamera->lock();
        if (Event == ePvLinkAdd) {
            bool byId = pCamera->uniqueId != 0;
            if (!byId && uniqueIP == 0) {
                tPvIpSettings ipSettings;
                memset(&ipSettings, 0, sizeof(ipSettings));
                if (PvCameraIpSettingsGet(UniqueId, &ipSettings) == ePvErrSuccess)
                    uniqueIP = ipSettings.CurrentIpAddress;
            }
            bool matches = byId ? pCamera->uniqueId == UniqueId
                                : uniqueIP != 0 && uniqueIP == pCamera->uniqueIP;
            if (matches) {
                int status = pCamera->connectCamera();
                if (status == 0)
                    walkDone = true;
                else if (byId)
                    epicsStdoutPrintf("Camera uniqueId 0x%lx connectCamera() error status %d\n",
                                      pCamera->uniqueId, status);
                else
                    epicsStdoutPrintf("Camera uniqueIP 0x%lx connectCamera() error status %d\n",
                                      pCamera->uniqueIP, status);
            }
        } else if (Event == ePvLinkRemove) {
            if (pCamera->uniqueId == UniqueId) {
                int status = pCamera->disconnectCamera();
                if (status == 0)
                    walkDone = true;
                else
                    epicsStdoutPrintf("Camera uniqueId 0x%lx disconnectCamera() error status %d\n",
                                      pCamera->uniqueId, status);
            }
        }
        pCamera->unlock();
        if (walkDone)
            break;
    }
}
