/* korvane.h: areaDetector driver for Korvane GigE Vision cameras. */
#ifndef KORVANE_H
#define KORVANE_H

#include <stddef.h>
#include <stdio.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <epicsEvent.h>
#include <epicsTime.h>
#include <epicsTypes.h>
#include <asynDriver.h>
#include <ADDriver.h>

#include "PvApi.h"
#include "korvaneFrameAccounting.h"
#include "korvaneRateLimit.h"

struct KVParamRow;
struct KVRowRead;
class KVFeatures;
struct KVFeatureParam;
namespace pvapi {
struct FeatureInfo;
}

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

/* Whose settings win when the camera connects again, chosen by
 * KV_SETTINGS_MASTER: Camera, the parameters take the camera's settings;
 * IOC, the camera gets the parameters' settings back (any value but 0). */
typedef enum {
    KVSettingsMasterCamera = 0,
    KVSettingsMasterIOC = 1
} KVSettingsMaster_t;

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
    /* The camera's own features as GC_<Feature> and GCS_<Feature>
     * parameters, made when a record names them (korvaneFeatureParams.cpp);
     * every other parameter as the base classes serve it. */
    virtual asynStatus drvUserCreate(asynUser *pasynUser, const char *drvInfo,
                                     const char **pptypeName, size_t *psize);
    virtual asynStatus writeOctet(asynUser *pasynUser, const char *value, size_t maxChars,
                                  size_t *nActual);
    virtual asynStatus readEnum(asynUser *pasynUser, char *strings[], int values[],
                                int severities[], size_t nElements, size_t *nIn);

    /* The connected camera's features, for the shell and for tools
     * (korvaneFeatureList.cpp); each takes the driver lock. 0, or non-zero
     * with *error set and nothing changed. */
    int featureSnapshot(std::vector<pvapi::FeatureInfo> *features, std::string *error);
    /* One line per feature whose name matches pattern (null or empty: all). */
    int featureListText(const char *pattern, std::string *text, std::string *error);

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
    int KVSettingsMaster;
    int KVArraysDropped;
    int KVConvertThreads;
    /* The receiving end of the stream (korvaneStreamTuning.cpp). */
    int KVSocketBuffer;
    int KVPacketTimeout;
    int KVInitialPacketTimeout;
    int KVFrameRetention;
    int KVPacketRequestRatio;
    int KVPacketDelay;
    int KVPacketResend;
    int KVPacketSocket;
    int KVPackedPixels;
    int KVSocketBufferSize;
    int KVRmemMax;
    int KVStreamReceiver;
    int KVFramesTimedOut;
    int KVFramesAborted;
    int KVFramesSizeMismatch;
    int KVPacketsIgnored;
    int KVPacketsDuplicated;
    int KVResendRatioReached;
#define LAST_KV_PARAM KVResendRatioReached

private:
    /* The camera and its stream. Threads: the connecting one (port thread,
     * IOC shell at start and exit, link events) writes them; the port thread,
     * the frame thread, the stream watch and the report read them. All under
     * the driver lock, except that a connection operation's queue clear
     * hands PvAPI a copy of PvHandle with the lock released. */
    tPvHandle PvHandle;
    /* Set in the constructor, freed in the destructor; no lock. */
    char *cameraId;
    /* The camera's address and ID, as found at connection; link events
     * compare them under the driver lock. */
    unsigned long uniqueIP;
    unsigned long uniqueId;
    tPvCameraInfoEx PvCameraInfo; /* connecting thread, report; driver lock */
    /* The frame slots (korvaneSlots.cpp): created in the constructor, freed
     * in the destructor; their contents under the driver lock. */
    tPvFrame *PvFrames;
    /* Size of every slot's buffer: written at connection, read by the frame
     * thread and the port thread; driver lock. */
    int maxFrameSize;
    int maxPvAPIFrames_; /* constructor only, then constant */
    /* Frames still to come of a counted acquisition (-1: continuous): port
     * thread, frame thread, stream watch, connection; driver lock. */
    int framesRemaining;
    /* The sensor facts, read at connection: connecting thread writes; the
     * frame thread (slot arrays), the port thread and the report read;
     * driver lock. */
    char sensorType[20];
    char IPAddress[50];
    tPvUint32 sensorBits;
    tPvUint32 sensorWidth;
    tPvUint32 sensorHeight;
    /* Ticks per second of the camera clock: written at connection and by the
     * frame thread (0 taken as 1), read by the report; driver lock. */
    tPvUint32 timeStampFrequency;
    /* Host time of the last clock reset: port thread and write-back write,
     * frame thread reads; driver lock. */
    epicsTimeStamp lastSyncTime;

    asynStatus setPixelFormat();
    asynStatus setGeometry();
    asynStatus getGeometry();
    /* The parameters one geometry write covers: binning, offsets and sizes. */
    std::array<int, 6> geometryParams() const;
    bool isGeometryParam(int function) const;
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
    struct ReleaseOnFailure;
    /* The steps of connectCamera, in order. */
    bool canConnect();
    asynStatus findCamera(bool *byUniqueId);
    asynStatus waitForAccess();
    asynStatus openCamera(bool byUniqueId);
    asynStatus startCapture();
    asynStatus readSensor();
    asynStatus fillSlots();
    asynStatus readBackCamera();
    asynStatus markConnected();
    asynStatus closeCamera(bool markPortDisconnected = true);
    bool initializePvApi();
    static void registerLinkCallbacks();
    void unregisterLinkCallbacks();

    /* --- frame path helpers (korvaneFrame.cpp) --- */
    /* Kinds of frame the camera hands back, for the accounting. */
    using FrameOutcome = KVFrameAccounting::Outcome;
    void handleFrame(tPvFrame *pFrame);
    struct FrameShape;
    bool deliverFrame(tPvFrame *pFrame, NDArray *pImage);
    /* The steps of deliverFrame, in order. */
    FrameShape takeFrame(tPvFrame *pFrame);
    void reuseLastImage();
    NDArray *imageFor(tPvFrame *pFrame, NDArray *pImage, FrameShape &shape);
    void reportArrayDrop();
    void shapeImage(const tPvFrame *pFrame, NDArray *pImage, FrameShape &shape);
    void countImage(const tPvFrame *pFrame, NDArray *pImage);
    void publishImage(NDArray *pImage);
    NDArray *allocConverted(const tPvFrame *pFrame, NDDataType_t dataType, size_t elementSize);
    NDArray *convertBayerFrame(tPvFrame *pFrame, NDArray *pRaw,
                               int bayerConvert, int binX, int binY,
                               int *colorMode, int *bitsPerPixel);
    double frameTimeStamp(const tPvFrame *pFrame);
    void reportBitsPerPixel(NDArray *pImage, int bitsPerPixel);
    /* Per-frame messages (frame thread, driver lock): bad frames, a
     * converted image without an array, an unknown pixel format. */
    KVRateLimit badFrameReport_, conversionReport_, formatReport_;
    /* Bayer conversion value last reported as unsupported (one message);
     * frame thread, driver lock. */
    epicsInt32 reportedBayerConvert_ = 0;

    /* --- settings written back at a reconnection (korvaneRestore.cpp) --- */
    /* A parameter's value as it was, to be set again (korvaneWriteChecks.cpp). */
    struct HeldParam {
        int function;
        bool isFloat;
        bool defined; /* false: never set, nothing to give back */
        epicsInt32 intValue;
        epicsFloat64 floatValue;
    };
    HeldParam holdParam(int function);
    void putBack(const HeldParam &held);

    /* All guarded by the driver lock. The parameters hold settings read from
     * this camera at an earlier connection. */
    bool settingsHeld_ = false;
    /* The settings being written back, kept until a connection succeeds: a
     * failed attempt's readback overwrites the parameters. */
    std::vector<HeldParam> heldSettings_; /* only those that had a value */
    asynStatus restoreSettings();
    void settingsReadBack();
    /* The steps of restoreSettings. */
    void putHeldSettingsBack();
    void checkWriteBack(int function, int result, int &status);
    void writeBackFormatAndGeometry(int &status);
    void writeBackRows(int &status);
    /* Settings the write-back leaves out: the camera lacks them or refused
     * them at an earlier write-back (each reported once). A write the camera
     * takes puts the setting back in. */
    std::set<int> writeBackSkipped_;

    /* --- checks and undo of parameter writes (korvaneWriteChecks.cpp) --- */
    struct WriteUndo {
        HeldParam held[6];
        int count = 0;
        bool readStats = false; /* the setting is read back by readStats */
    };
    bool isReadOnly(int function) const;
    /* A reason to refuse the write, or null; may clamp *value. */
    const char *int32Refusal(int function, epicsInt32 *value);
    const char *float64Refusal(int function, epicsFloat64 value);
    WriteUndo holdForWrite(int function);
    void undoFailedWrite(const WriteUndo &undo);

    /* The camera action of one parameter write (korvaneSettings.cpp). */
    int applyInt32Setting(asynUser *pasynUser, int function, epicsInt32 value, int status);
    int applyFloat64Setting(asynUser *pasynUser, int function, epicsFloat64 value,
                            double *workingValue, int status);

    /* --- frame slots (korvaneSlots.cpp): the only code that fills, queues,
     * parks and empties them. All under the driver lock. --- */
    void createSlots();
    void destroySlots();
    NDArray *allocSlotArray();
    bool giveSlotArray(tPvFrame *pFrame);
    bool refillSlot(tPvFrame *pFrame);
    tPvErr queueSlot(tPvFrame *pFrame);
    void requeueParkedSlots();
    void releaseSlots();
    /* parked_[i]: slot i holds its array but PvAPI refused to queue it; the
     * stream watch queues it again. Written by the frame thread, the watch
     * and the connection operations, under the driver lock. */
    std::vector<bool> parked_;
    /* A parked slot's failure has been reported (one message per episode). */
    std::vector<bool> parkReported_;
    /* closeCamera is clearing the capture queue: cancelled frames are its
     * own, are not counted and do not wait for the driver lock. Set and
     * cleared by closeCamera with the lock held, read without it. */
    std::atomic<bool> clearingQueue_{false};

    /* --- frame accounting and the end of counted acquisitions
     * (korvaneAcquire.cpp). Counters wrap as unsigned; driver lock. --- */
    void countFrame(FrameOutcome outcome);
    int resetBadFrames();
    void countCameraDrops();
    void endAcquisition();
    void acquisitionFailed(const char *what, int status);
    void suspendAcquisition();
    void postAcquireAfterDisconnect();
    /* An acquisition stood while the port was disconnected (driver lock). */
    bool acquireShownDisconnected_ = false;
    void resumeAcquisition();
    asynStatus framesFitBuffers(const char *functionName);
    asynStatus startAcquisition();
    asynStatus stopAcquisition();
    asynStatus startCamera(bool resuming);
    /* Every frame the camera handed back, for the life of the driver and for
     * the running acquisition (korvaneFrameAccounting.h says who and when). */
    KVFrameAccounting accounting_;
    /* The running counted acquisition: requested images and image mode;
     * port thread and connection, driver lock. */
    epicsInt32 acqRequested_ = 0;
    epicsInt32 acqImageMode_ = 0;
    /* The camera's StatFramesDropped when the acquisition (re)started. */
    epicsUInt32 cameraDropBase_ = 0;
    bool cameraDropBaseKnown_ = false;
    /* When the last frame came back, or the acquisition (re)started. */
    std::chrono::steady_clock::time_point lastFrameTime_;
    /* Frames are being dropped for want of an array (until one is
     * delivered); the reports of it, and whether the first was printed. */
    bool arrayDropReported_ = false;
    KVRateLimit arrayDropReport_;
    bool arrayDropFirstPrinted_ = false;

    /* --- the stream watch thread (korvaneStreamWatch.cpp): queues parked
     * slots again and counts the frames the camera dropped. --- */
    static void streamWatchMain(void *arg);
    void streamWatch();
    void startStreamWatch(int priority, int stackSize);
    void stopStreamWatch();
    void wakeStreamWatch() { streamWatchWake_.notify_all(); }
    std::chrono::milliseconds quietInterval();
    /* Constructor and destructor only: the watch runs, and its end event. */
    bool streamWatchRunning_ = false;
    epicsEventId streamWatchEnded_ = NULL;
    /* The watch waits here with the driver lock released, for a parked slot,
     * an acquisition to watch, or stop; notified by whoever makes one. */
    std::condition_variable_any streamWatchWake_;
    bool streamWatchStop_ = false; /* driver lock */

    /* --- the settings table (korvaneParams.h) --- */
    /* Creates every row's parameter with its initial value: records read
     * their initial values from here, before any camera is seen. */
    void createParams();
    /* The row of a parameter index, null for parameters without one. */
    const KVParamRow *rowOf(int function) const;
    /* Index of every row's parameter; filled once by createParams in the
     * constructor, read-only after it (any thread, no lock). */
    std::vector<const KVParamRow *> rowOf_;
    /* One row's camera write and readback (korvaneSettings.cpp, korvaneReadback.cpp). */
    int writeRowInt32(const KVParamRow &row, epicsInt32 value, int status);
    int writeRowFloat64(const KVParamRow &row, epicsFloat64 value, double *workingValue,
                        int status);
    void readAfterWrite(const KVParamRow &row);
    void readRow(const KVParamRow &row, KVRowRead &read, int &status);
    void setFromNumber(const KVParamRow &row, const KVRowRead &read, int readStatus, int &status);
    void setFromText(const KVParamRow &row, const KVRowRead &read, int readStatus, int &status);
    asynStatus readPixelFormat(KVRowRead &read);

    /* --- the receiving end of the stream (korvaneStreamTuning.cpp). Driver
     * lock held, except for the report, which reads PvAPI without it. --- */
    /* At connection: the message when the socket buffer limit is too small. */
    void adviseStreamBuffer();
    void reportStreamTuning(FILE *fp, int details, tPvHandle handle);
    /* korvaneConfig's priority, for the stream's threads where PvAPI has
     * them; set in the constructor, then constant. */
    int streamThreadPriority_ = 0;

    /* --- the camera's own features (korvaneFeatureParams.cpp). All under
     * the driver lock; without PvFeatures.h these do nothing. --- */
    /* The list and the GC_ / GCS_ parameters; made in the constructor,
     * freed in the destructor. */
    std::unique_ptr<KVFeatures> features_;
    bool isFeatureParam(int function) const;
    /* drvUserCreate's part: the parameter of a GC_ or GCS_ name. */
    asynStatus createFeatureParam(const char *drvInfo, std::string *why);
    /* The list taken now when it was not on this connection. */
    bool listFeaturesNow(std::string *why);
    /* At connection, when GC_ parameters exist: the new list, which of them
     * this camera has, new enumeration entries. */
    void featuresAtConnection();
    void featuresDisconnected();
    void readFeatureParam(KVFeatureParam &param);
    /* Every GC_ parameter, or those whose feature is also a table row's
     * attribute; then publishes. */
    void readFeatureParams(bool sharedOnly);
    void setFeatureStatus(KVFeatureParam &param, asynStatus status);
    void sendEnumEntries(KVFeatureParam &param);
    asynStatus writeFeatureInt32(asynUser *pasynUser, epicsInt32 value);
    asynStatus writeFeatureFloat64(asynUser *pasynUser, epicsFloat64 value);
    asynStatus writeFeatureText(asynUser *pasynUser, const std::string &value);
    asynStatus writeFeature(asynUser *pasynUser, KVFeatureParam &param, bool text,
                            epicsInt32 intValue, epicsFloat64 floatValue,
                            const std::string &textValue);
    /* With the IOC as settings master (korvaneRestore.cpp): the features the
     * user wrote, in the camera's order. */
    void writeBackFeatures(int &status);
    /* The report's line (details >= 1); copies under the driver lock. */
    void reportFeatures(FILE *fp);

    /* --- identity (korvaneIdentity.cpp) --- */
    asynStatus setVersions();
    asynStatus setCameraIdentity();

    /* Tests reach the frame slots and members through this class. */
    friend class korvaneTestAccess;
    /* The table names the members of its rows. */
    friend struct KVParamTable;
};

#define NUM_KV_PARAMS 59

#endif /* KORVANE_H */
