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
#include "korvaneFeatures.h"
#include "korvaneInternal.h"
#include "korvaneParams.h"

/* The enumeration interface serves the entry names of GC_ enumerations;
 * without a feature list there are none. */
#ifdef KORVANE_HAS_FEATURES
#define KV_FEATURE_MASKS asynEnumMask
#else
#define KV_FEATURE_MASKS 0
#endif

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
    : ADDriver(portName, 1, NUM_KV_PARAMS, maxBuffers, maxMemory, KV_FEATURE_MASKS,
               KV_FEATURE_MASKS, ASYN_CANBLOCK, 0, priority, stackSize),
      PvHandle(NULL), cameraId(NULL), uniqueIP(0), uniqueId(0),
      PvCameraInfo(), PvFrames(NULL), maxFrameSize(0), maxPvAPIFrames_(0),
      framesRemaining(0), sensorType(), IPAddress(), sensorBits(0),
      sensorWidth(0), sensorHeight(0), timeStampFrequency(0), lastSyncTime(),
      features_(new KVFeatures())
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

    /* korvaneConfig's priority, for the stream's threads where PvAPI has them. */
    streamThreadPriority_ = priority;
    /* Records read their initial values from here, before any camera is seen. */
    createParams();
    setVersions();

    /* The IOC shell owns signal handling, not readline. */
    rl_catch_signals = 0;

    createSlots();
    startStreamWatch(priority, stackSize);

    if (!initializePvApi())
        return;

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

/* The first driver starts PvAPI and listens for link events; false, with a
 * message, when PvAPI cannot start. */
bool korvane::initializePvApi()
{
    static const char *functionName = "korvane";
    if (PvApiInitialized)
        return true;
    tPvErr pvStatus = PvInitialize();
    if (pvStatus != ePvErrSuccess) {
        epicsStdoutPrintf("%s:%s: ERROR: PvInitialize failed, status=%d\n",
                          driverName, functionName, (int)pvStatus);
        return false;
    }
    registerLinkCallbacks();
    PvApiInitialized = 1;
    return true;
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
    destroySlots();
    free(cameraId);
    cameraId = NULL;
    /* Long after the watch signalled it on its way out. */
    if (streamWatchEnded_ != NULL)
        epicsEventDestroy(streamWatchEnded_);
}
