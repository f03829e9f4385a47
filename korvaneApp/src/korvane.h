/* korvane.h: areaDetector driver for Korvane GigE Vision cameras. */
#ifndef KORVANE_H
#define KORVANE_H

#include <stddef.h>
#include <stdio.h>

#include <epicsTime.h>
#include <epicsTypes.h>
#include <asynDriver.h>
#include <ADDriver.h>

#include "PvApi.h"

/* Form of NDArray::timeStamp, chosen by KV_TIMESTAMP_TYPE. */
typedef enum {
    KVTimestampTypeNativeTicks = 0,
    KVTimestampTypeNativeSeconds = 1,
    KVTimestampTypePOSIX = 2,
    KVTimestampTypeEPICS = 3
} KVTimestampType_t;

/* Delivered form of Bayer frames, chosen by KV_BAYER_CONVERT. */
typedef enum {
    KVBayerConvertNone = 0,
    KVBayerConvertRGB1 = 1,
    KVBayerConvertRGB2 = 2,
    KVBayerConvertRGB3 = 3
} KVBayerConvert_t;

extern "C" int korvaneConfig(const char *portName, const char *cameraId,
                             int maxBuffers, size_t maxMemory, int priority,
                             int stackSize, int maxPvAPIFrames);

class korvane : public ADDriver {
public:
    korvane(const char *portName, const char *cameraId, int maxBuffers,
            size_t maxMemory, int priority, int stackSize,
            int maxPvAPIFrames);
    virtual ~korvane();

    /* asyn and areaDetector overrides */
    virtual asynStatus writeInt32(asynUser *pasynUser, epicsInt32 value);
    virtual asynStatus writeFloat64(asynUser *pasynUser, epicsFloat64 value);
    virtual void report(FILE *fp, int details);
    virtual asynStatus connect(asynUser *pasynUser);
    virtual asynStatus disconnect(asynUser *pasynUser);

    /* PvAPI entries */
    static void cameraLinkCallback(void *Context, tPvInterface Interface,
                                   tPvLinkEvent Event,
                                   unsigned long UniqueId);
    void frameCallback(tPvFrame *pFrame);

    /* exit hook */
    static void shutdown(void *arg);

protected:
    int KVReadStatistics;
#define FIRST_KV_PARAM KVReadStatistics
    int KVBayerConvert;
    int KVDriverType;
    int KVFilterVersion;
    int KVTimestampType;
    int KVResetTimer;
    int KVFrameRate;
    int KVByteRate;
    int KVResendLookback;
    int KVResendRetries;
    int KVPacketSize;
    int KVFramesCompleted;
    int KVFramesDropped;
    int KVPacketsErroneous;
    int KVPacketsMissed;
    int KVPacketsReceived;
    int KVPacketsRequested;
    int KVPacketsResent;
    int KVBadFrameCounter;
    int KVTriggerDelay;
    int KVTriggerEvent;
    int KVTriggerOverlap;
    int KVTriggerSoftware;
    int KVSyncIn1Level;
    int KVSyncIn2Level;
    int KVSyncOut1Mode;
    int KVSyncOut1Level;
    int KVSyncOut1Invert;
    int KVSyncOut2Mode;
    int KVSyncOut2Level;
    int KVSyncOut2Invert;
    int KVSyncOut3Mode;
    int KVSyncOut3Level;
    int KVSyncOut3Invert;
    int KVStrobe1Mode;
    int KVStrobe1Delay;
    int KVStrobe1CtlDuration;
    int KVStrobe1Duration;
    int KVConvertThreads;
#define LAST_KV_PARAM KVConvertThreads

private:
    tPvHandle PvHandle;
    char *cameraId;
    unsigned long uniqueIP;
    unsigned long uniqueId;
    tPvCameraInfoEx PvCameraInfo;
    tPvFrame *PvFrames;
    int maxFrameSize;
    int maxPvAPIFrames_;
    int framesRemaining;
    char sensorType[20];
    char IPAddress[50];
    tPvUint32 sensorBits;
    tPvUint32 sensorWidth;
    tPvUint32 sensorHeight;
    tPvUint32 timeStampFrequency;
    epicsTimeStamp lastSyncTime;

    asynStatus setPixelFormat();
    asynStatus setGeometry();
    asynStatus getGeometry();
    asynStatus readStats();
    asynStatus readParameters();
    asynStatus disconnectCamera();
    asynStatus connectCamera();
    asynStatus syncTimer();

    /* --- connection and link-event state (korvaneConnect.cpp) --- */
    /* A connectCamera or disconnectCamera of this driver is running (it may
     * have released the driver lock); guarded by the driver lock. */
    bool connectionOpBusy_ = false;
    /* Link events may reach this driver: set once its state is complete
     * (before the first connection attempt), cleared when destruction
     * begins; guarded by the cameraList guard. */
    bool linkable_ = false;
    struct ConnectionOp;
    asynStatus closeCamera();
    static void registerLinkCallbacks();
    void unregisterLinkCallbacks();

    /* --- frame path helpers (korvaneFrame.cpp) --- */
    void deliverFrame(tPvFrame *pFrame, NDArray *pImage);
    NDArray *convertBayerFrame(tPvFrame *pFrame, NDArray *pRaw,
                               int bayerConvert, int binX, int binY,
                               int *colorMode, int *bitsPerPixel);
    double frameTimeStamp(const tPvFrame *pFrame);
    bool giveSlotArray(tPvFrame *pFrame);
    void refillFrameSlot(tPvFrame *pFrame);
    void reportBitsPerPixel(NDArray *pImage, int bitsPerPixel);

    /* --- acquisition start and stop (korvaneAcquire.cpp) --- */
    asynStatus startAcquisition();
    asynStatus stopAcquisition();

    /* Tests reach the frame slots and members through this class. */
    friend class korvaneTestAccess;
};

#define NUM_KV_PARAMS 39

#endif /* KORVANE_H */
