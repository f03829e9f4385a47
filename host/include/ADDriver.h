/* ADDriver: base class of areaDetector camera drivers. */
#ifndef INC_ADDriver_H
#define INC_ADDriver_H

#include <stddef.h>

#include "asynNDArrayDriver.h"

typedef enum {
    ADStatusIdle = 0,
    ADStatusAcquire = 1,
    ADStatusReadout = 2,
    ADStatusCorrect = 3,
    ADStatusSaving = 4,
    ADStatusAborting = 5,
    ADStatusError = 6,
    ADStatusWaiting = 7,
    ADStatusInitializing = 8,
    ADStatusDisconnected = 9,
    ADStatusAborted = 10
} ADStatus_t;

typedef enum { ADImageSingle = 0, ADImageMultiple = 1, ADImageContinuous = 2 } ADImageMode_t;

typedef enum { ADTriggerInternal = 0, ADTriggerExternal = 1 } ADTriggerMode_t;

#define ADGainString "GAIN"
#define ADBinXString "BIN_X"
#define ADBinYString "BIN_Y"
#define ADMinXString "MIN_X"
#define ADMinYString "MIN_Y"
#define ADSizeXString "SIZE_X"
#define ADSizeYString "SIZE_Y"
#define ADMaxSizeXString "MAX_SIZE_X"
#define ADMaxSizeYString "MAX_SIZE_Y"
#define ADReverseXString "REVERSE_X"
#define ADReverseYString "REVERSE_Y"
#define ADFrameTypeString "FRAME_TYPE"
#define ADImageModeString "IMAGE_MODE"
#define ADTriggerModeString "TRIGGER_MODE"
#define ADNumExposuresString "NEXPOSURES"
#define ADNumExposuresCounterString "NEXPOSURES_COUNTER"
#define ADNumImagesString "NIMAGES"
#define ADNumImagesCounterString "NIMAGES_COUNTER"
#define ADAcquireTimeString "ACQ_TIME"
#define ADAcquirePeriodString "ACQ_PERIOD"
#define ADTimeRemainingString "TIME_REMAINING"
#define ADStatusString "STATUS"
#define ADStatusMessageString "STATUS_MESSAGE"
#define ADTemperatureString "TEMPERATURE"
#define ADTemperatureActualString "TEMPERATURE_ACTUAL"

class ADDriver : public asynNDArrayDriver {
public:
    /* numParams is accepted and not needed. Creates the parameters below after those of
     * asynNDArrayDriver and before any subclass parameter; of these it gives values only to
     * STATUS (idle), STATUS_MESSAGE, the two counters and TIME_REMAINING. The camera's own
     * settings stay undefined until the driver sets them. */
    ADDriver(const char *portName, int maxAddr, int numParams, int maxBuffers, size_t maxMemory,
             int interfaceMask, int interruptMask, int asynFlags, int autoConnect, int priority,
             int stackSize);
    virtual ~ADDriver();

    /* Base parameters: stores the value and calls callParamCallbacks. */
    virtual asynStatus writeInt32(asynUser *pasynUser, epicsInt32 value);

protected:
    int ADGain;
#define FIRST_AD_PARAM ADGain
    int ADBinX;
    int ADBinY;
    int ADMinX;
    int ADMinY;
    int ADSizeX;
    int ADSizeY;
    int ADMaxSizeX;
    int ADMaxSizeY;
    int ADReverseX;
    int ADReverseY;
    int ADFrameType;
    int ADImageMode;
    int ADTriggerMode;
    int ADNumExposures;
    int ADNumExposuresCounter;
    int ADNumImages;
    int ADNumImagesCounter;
    int ADAcquireTime;
    int ADAcquirePeriod;
    int ADTimeRemaining;
    int ADStatus;
    int ADStatusMessage;
    int ADTemperature;
    int ADTemperatureActual;
#define LAST_AD_PARAM ADTemperatureActual
};

#endif
