/* korvane.cpp: process-wide driver state, the korvaneConfig command, and
 * construction and teardown of the driver. */
#include <stdlib.h>
#include <string.h>

#include <readline/readline.h>

#include <ellLib.h>
#include <epicsExit.h>
#include <epicsExport.h>
#include <epicsStdio.h>
#include <epicsString.h>
#include <epicsThread.h>
#include <iocsh.h>
#include <asynPortDriver.h>

#include "korvane.h"
#include "korvaneInternal.h"

int PvApiInitialized = 0;
ELLLIST *cameraList = NULL;

std::mutex cameraListGuard;

extern "C" int korvaneConfig(const char *portName, const char *cameraId,
                             int maxBuffers, size_t maxMemory, int priority,
                             int stackSize, int maxPvAPIFrames)
{
    static const char *functionName = "korvaneConfig";

    if (portName == NULL || portName[0] == '\0') {
        epicsStdoutPrintf("%s:%s: ERROR: no port name given; no driver created\n",
                          driverName, functionName);
        return asynError;
    }
    if (findAsynPortDriver(portName) != NULL) {
        epicsStdoutPrintf("%s:%s: ERROR: port %s already exists; no driver created\n",
                          driverName, functionName, portName);
        return asynError;
    }
    /* The object lives until its exit hook deletes it. */
    new korvane(portName, cameraId, maxBuffers, maxMemory, priority,
                stackSize, maxPvAPIFrames);
    return asynSuccess;
}

static const iocshArg korvaneConfigArg0 = {"Port name", iocshArgString};
static const iocshArg korvaneConfigArg1 = {"Camera Id (unique ID, IP address, or IP name", iocshArgString};
static const iocshArg korvaneConfigArg2 = {"maxBuffers", iocshArgInt};
static const iocshArg korvaneConfigArg3 = {"maxMemory", iocshArgInt};
static const iocshArg korvaneConfigArg4 = {"priority", iocshArgInt};
static const iocshArg korvaneConfigArg5 = {"stackSize", iocshArgInt};
static const iocshArg korvaneConfigArg6 = {"maxPvAPIFrames", iocshArgInt};
static const iocshArg *const korvaneConfigArgs[] = {
    &korvaneConfigArg0, &korvaneConfigArg1, &korvaneConfigArg2,
    &korvaneConfigArg3, &korvaneConfigArg4, &korvaneConfigArg5,
    &korvaneConfigArg6};
static const iocshFuncDef configkorvane = {"korvaneConfig", 7, korvaneConfigArgs, NULL};

static void configkorvaneCallFunc(const iocshArgBuf *args)
{
    /* maxMemory: the int is widened with sign extension, as the C call does. */
    korvaneConfig(args[0].sval, args[1].sval, args[2].ival, args[3].ival,
                  args[4].ival, args[5].ival, args[6].ival);
}

static void korvaneRegister(void)
{
    iocshRegister(&configkorvane, configkorvaneCallFunc);
}

epicsExportRegistrar(korvaneRegister);

korvane::korvane(const char *portName, const char *cameraId, int maxBuffers,
                 size_t maxMemory, int priority, int stackSize,
                 int maxPvAPIFrames)
    : ADDriver(portName, 1, NUM_KV_PARAMS, maxBuffers, maxMemory, 0, 0,
               ASYN_CANBLOCK, 0, priority, stackSize),
      PvHandle(NULL), cameraId(NULL), uniqueIP(0), uniqueId(0),
      PvCameraInfo(), PvFrames(NULL), maxFrameSize(0), maxPvAPIFrames_(0),
      framesRemaining(0), sensorType(), IPAddress(), sensorBits(0),
      sensorWidth(0), sensorHeight(0), timeStampFrequency(0), lastSyncTime()
{
    static const char *functionName = "korvane";
    if (cameraId == NULL) /* a missing iocsh argument: the empty identifier */
        cameraId = "";

    maxPvAPIFrames_ = maxPvAPIFrames;

    cameraNode *pNode = new cameraNode();
    this->cameraId = epicsStrDup(cameraId);
    {
        std::lock_guard<std::mutex> guard(cameraListGuard);
        if (cameraList == NULL) {
            cameraList = new ELLLIST;
            ellInit(cameraList);
        }
        pNode->pCamera = this;
        ellAdd(cameraList, &pNode->node);
    }

    createParam("KV_READ_STATISTICS", asynParamInt32, &KVReadStatistics);
    createParam("KV_BAYER_CONVERT", asynParamInt32, &KVBayerConvert);
    createParam("KV_DRIVER_TYPE", asynParamOctet, &KVDriverType);
    createParam("KV_FILTER_VERSION", asynParamOctet, &KVFilterVersion);
    createParam("KV_TIMESTAMP_TYPE", asynParamInt32, &KVTimestampType);
    createParam("KV_RESET_TIMER", asynParamInt32, &KVResetTimer);
    createParam("KV_FRAME_RATE", asynParamFloat64, &KVFrameRate);
    createParam("KV_BYTE_RATE", asynParamInt32, &KVByteRate);
    createParam("KV_RESEND_LOOKBACK", asynParamInt32, &KVResendLookback);
    createParam("KV_RESEND_RETRIES", asynParamInt32, &KVResendRetries);
    createParam("KV_PACKET_SIZE", asynParamInt32, &KVPacketSize);
    createParam("KV_FRAMES_COMPLETED", asynParamInt32, &KVFramesCompleted);
    createParam("KV_FRAMES_DROPPED", asynParamInt32, &KVFramesDropped);
    createParam("KV_PACKETS_ERRONEOUS", asynParamInt32, &KVPacketsErroneous);
    createParam("KV_PACKETS_MISSED", asynParamInt32, &KVPacketsMissed);
    createParam("KV_PACKETS_RECEIVED", asynParamInt32, &KVPacketsReceived);
    createParam("KV_PACKETS_REQUESTED", asynParamInt32, &KVPacketsRequested);
    createParam("KV_PACKETS_RESENT", asynParamInt32, &KVPacketsResent);
    createParam("KV_BAD_FRAME_COUNTER", asynParamInt32, &KVBadFrameCounter);
    createParam("KV_TRIGGER_DELAY", asynParamFloat64, &KVTriggerDelay);
    createParam("KV_TRIGGER_EVENT", asynParamInt32, &KVTriggerEvent);
    createParam("KV_TRIGGER_OVERLAP", asynParamInt32, &KVTriggerOverlap);
    createParam("KV_TRIGGER_SOFTWARE", asynParamInt32, &KVTriggerSoftware);
    createParam("KV_SYNC_IN_1_LEVEL", asynParamInt32, &KVSyncIn1Level);
    createParam("KV_SYNC_IN_2_LEVEL", asynParamInt32, &KVSyncIn2Level);
    createParam("KV_SYNC_OUT_1_MODE", asynParamInt32, &KVSyncOut1Mode);
    createParam("KV_SYNC_OUT_1_LEVEL", asynParamInt32, &KVSyncOut1Level);
    createParam("KV_SYNC_OUT_1_INVERT", asynParamInt32, &KVSyncOut1Invert);
    createParam("KV_SYNC_OUT_2_MODE", asynParamInt32, &KVSyncOut2Mode);
    createParam("KV_SYNC_OUT_2_LEVEL", asynParamInt32, &KVSyncOut2Level);
    createParam("KV_SYNC_OUT_2_INVERT", asynParamInt32, &KVSyncOut2Invert);
    createParam("KV_SYNC_OUT_3_MODE", asynParamInt32, &KVSyncOut3Mode);
    createParam("KV_SYNC_OUT_3_LEVEL", asynParamInt32, &KVSyncOut3Level);
    createParam("KV_SYNC_OUT_3_INVERT", asynParamInt32, &KVSyncOut3Invert);
    createParam("KV_STROBE_1_MODE", asynParamInt32, &KVStrobe1Mode);
    createParam("KV_STROBE_1_DELAY", asynParamFloat64, &KVStrobe1Delay);
    createParam("KV_STROBE_1_CTL_DURATION", asynParamInt32, &KVStrobe1CtlDuration);
    createParam("KV_STROBE_1_DURATION", asynParamFloat64, &KVStrobe1Duration);
    createParam("KV_SETTINGS_MASTER", asynParamInt32, &KVSettingsMaster);
    setIntegerParam(KVSettingsMaster, KVSettingsMasterCamera);
    createParam("KV_ARRAYS_DROPPED", asynParamInt32, &KVArraysDropped);
    setIntegerParam(KVArraysDropped, 0);
    createParam("KV_CONVERT_THREADS", asynParamInt32, &KVConvertThreads);
    setIntegerParam(KVConvertThreads, 0); /* automatic */
    /* The receiving end of the stream (korvaneStreamTuning.cpp). */
    streamThreadPriority_ = priority;
    createParam("KV_SOCKET_BUFFER", asynParamInt32, &KVSocketBuffer);
    createParam("KV_PACKET_TIMEOUT", asynParamFloat64, &KVPacketTimeout);
    createParam("KV_INITIAL_PACKET_TIMEOUT", asynParamFloat64, &KVInitialPacketTimeout);
    createParam("KV_FRAME_RETENTION", asynParamFloat64, &KVFrameRetention);
    createParam("KV_PACKET_REQUEST_RATIO", asynParamFloat64, &KVPacketRequestRatio);
    createParam("KV_PACKET_DELAY", asynParamInt32, &KVPacketDelay);
    createParam("KV_PACKET_RESEND", asynParamInt32, &KVPacketResend);
    createParam("KV_PACKET_SOCKET", asynParamInt32, &KVPacketSocket);
    createParam("KV_PACKED_PIXELS", asynParamInt32, &KVPackedPixels);
    createParam("KV_SOCKET_BUFFER_SIZE", asynParamInt32, &KVSocketBufferSize);
    createParam("KV_RMEM_MAX", asynParamInt32, &KVRmemMax);
    createParam("KV_STREAM_RECEIVER", asynParamOctet, &KVStreamReceiver);
    createParam("KV_FRAMES_TIMED_OUT", asynParamInt32, &KVFramesTimedOut);
    createParam("KV_FRAMES_ABORTED", asynParamInt32, &KVFramesAborted);
    createParam("KV_FRAMES_SIZE_MISMATCH", asynParamInt32, &KVFramesSizeMismatch);
    createParam("KV_PACKETS_IGNORED", asynParamInt32, &KVPacketsIgnored);
    createParam("KV_PACKETS_DUPLICATED", asynParamInt32, &KVPacketsDuplicated);
    createParam("KV_RESEND_RATIO_REACHED", asynParamInt32, &KVResendRatioReached);

    /* Records read their initial values from here, before any camera is seen. */
    setInitialValues();
    setVersions();

    /* The IOC shell owns signal handling, not readline. */
    rl_catch_signals = 0;

    if (maxPvAPIFrames_ == 0)
        maxPvAPIFrames_ = 2;
    if (maxPvAPIFrames_ < 0) {
        epicsStdoutPrintf("%s:%s: ERROR: maxPvAPIFrames=%d is negative; port %s has no "
                          "frame slots and cannot connect a camera\n",
                          driverName, functionName, maxPvAPIFrames_, portName);
        maxPvAPIFrames_ = 0;
    } else {
        PvFrames = static_cast<tPvFrame *>(calloc(maxPvAPIFrames_, sizeof(tPvFrame)));
        if (PvFrames == NULL) {
            epicsStdoutPrintf("%s:%s: ERROR: cannot allocate %d frame slots; port %s "
                              "cannot connect a camera\n",
                              driverName, functionName, maxPvAPIFrames_, portName);
            maxPvAPIFrames_ = 0;
        }
    }

    parked_.assign((size_t)maxPvAPIFrames_, false);
    parkReported_.assign((size_t)maxPvAPIFrames_, false);
    startStreamWatch();

    if (!PvApiInitialized) {
        tPvErr pvStatus = PvInitialize();
        if (pvStatus != ePvErrSuccess) {
            epicsStdoutPrintf("%s:%s: ERROR: PvInitialize failed, status=%d\n",
                              driverName, functionName, (int)pvStatus);
            return;
        }
        registerLinkCallbacks();
        PvApiInitialized = 1;
    }

    /* From here the driver is complete; link events may reach it. The first
     * connection attempt below and a link event serialize on the driver lock. */
    {
        std::lock_guard<std::mutex> guard(cameraListGuard);
        linkable_ = true;
    }

    epicsThreadSleep(1.0);

    asynStatus status = asynSuccess;
    lock();
    if (PvHandle == NULL)
        status = connectCamera();
    unlock();
    if (status != asynSuccess)
        epicsStdoutPrintf("%s:%s: cannot connect to camera %s, manually connect when available.\n",
                          driverName, functionName, cameraId);

    epicsAtExit3(shutdown, this, "shutdown");
}

void korvane::shutdown(void *arg)
{
    if (arg != NULL)
        delete static_cast<korvane *>(arg);
}

korvane::~korvane()
{
    /* A walk in progress holds the guard, so once we hold it no link event
     * is touching this driver, and none will again. */
    {
        std::lock_guard<std::mutex> guard(cameraListGuard);
        linkable_ = false;
    }
    stopStreamWatch();

    lock();
    epicsStdoutPrintf("Disconnecting camera %s\n", portName);
    disconnectCamera();
    unlock();

    bool lastDriver = false;
    {
        std::lock_guard<std::mutex> guard(cameraListGuard);
        if (cameraList != NULL) {
            for (ELLNODE *p = ellFirst(cameraList); p != NULL; p = ellNext(p)) {
                cameraNode *pNode = reinterpret_cast<cameraNode *>(p);
                if (pNode->pCamera == this) {
                    ellDelete(cameraList, p);
                    delete pNode;
                    break;
                }
            }
            lastDriver = ellCount(cameraList) == 0;
        }
    }

    if (lastDriver) {
        /* Without the guard: unregistering waits for a running link
         * callback, which may be waiting for the guard. */
        unregisterLinkCallbacks();
        if (PvApiInitialized) {
            epicsStdoutPrintf("Uninitializing PvAPI\n");
            PvUnInitialize();
            PvApiInitialized = 0;
        }
        std::lock_guard<std::mutex> guard(cameraListGuard);
        if (cameraList != NULL && ellCount(cameraList) == 0) {
            delete cameraList;
            cameraList = NULL;
        }
    }

    /* PvCameraClose in disconnectCamera waited for the frame thread, so no
     * slot is in PvAPI's hands any more. */
    free(PvFrames);
    PvFrames = NULL;
    free(cameraId);
    cameraId = NULL;
}
