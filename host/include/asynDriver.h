/* asyn core: statuses, the client handle (asynUser), the port manager and tracing. */
#ifndef INC_asynDriver_H
#define INC_asynDriver_H

#include <stddef.h>
#include <stdio.h>

#include "epicsTime.h"
#include "epicsTypes.h"

typedef enum {
    asynSuccess = 0,
    asynTimeout = 1,
    asynOverflow = 2,
    asynError = 3,
    asynDisconnected = 4,
    asynDisabled = 5,
    asynParamAlreadyExists = 6,
    asynParamNotFound = 7,
    asynParamWrongType = 8,
    asynParamBadIndex = 9,
    asynParamUndefined = 10,
    /* Drivers return statuses OR-ed with device codes (up to 31 and beyond);
     * this widens the enum's range so holding those is defined in C++. */
    asynStatusRangeMax = 0x7fffffff
} asynStatus;

typedef enum {
    asynParamNotDefined,
    asynParamInt32,
    asynParamInt64,
    asynParamUInt32Digital,
    asynParamFloat64,
    asynParamOctet,
    asynParamInt8Array,
    asynParamInt16Array,
    asynParamInt32Array,
    asynParamInt64Array,
    asynParamFloat32Array,
    asynParamFloat64Array,
    asynParamGenericPointer
} asynParamType;

/* Port attributes */
#define ASYN_MULTIDEVICE 0x0001
#define ASYN_CANBLOCK 0x0002

/* Trace reasons; ASYN_TRACE_ERROR is on by default */
#define ASYN_TRACE_ERROR 0x0001
#define ASYN_TRACEIO_DEVICE 0x0002
#define ASYN_TRACEIO_FILTER 0x0004
#define ASYN_TRACEIO_DRIVER 0x0008
#define ASYN_TRACE_FLOW 0x0010
#define ASYN_TRACE_WARNING 0x0020

/* How asynPrintIO shows its buffer; none by default */
#define ASYN_TRACEIO_NODATA 0x0000
#define ASYN_TRACEIO_ASCII 0x0001
#define ASYN_TRACEIO_ESCAPE 0x0002
#define ASYN_TRACEIO_HEX 0x0004

/* Default number of buffer bytes asynPrintIO shows */
#define ASYN_TRACEIO_TRUNCATE_DEFAULT 80

/* What a trace line starts with; ASYN_TRACEINFO_TIME alone by default */
#define ASYN_TRACEINFO_TIME 0x0001
#define ASYN_TRACEINFO_PORT 0x0002
#define ASYN_TRACEINFO_SOURCE 0x0004
#define ASYN_TRACEINFO_THREAD 0x0008

struct asynPortRecord; /* the manager's record of a port; private to the host layer */

typedef struct asynUser {
    char *errorMessage;     /* text of the last error, always terminated */
    int errorMessageSize;
    double timeout;         /* seconds */
    void *userPvt;
    void *userData;
    void *drvUser;
    int reason;             /* parameter index */
    epicsTimeStamp timestamp;
    int auxStatus;
    int alarmStatus;
    int alarmSeverity;
    /* Set by connectDevice (and for a port's own asynUser); null means "no port",
     * for which tracing uses the manager's default masks. */
    struct asynPortRecord *portRecord;
    int addr;
} asynUser;

typedef void (*userCallback)(asynUser *pasynUser);

typedef struct asynManager {
    /* Reports every port, or only the named one, at the given level. */
    void (*report)(FILE *fp, int details, const char *portName);
    /* A heap-allocated asynUser with its own error-message buffer; process/timeout may be null. */
    asynUser *(*createAsynUser)(userCallback process, userCallback timeout);
    asynStatus (*freeAsynUser)(asynUser *pasynUser);
    /* Binds the asynUser to a port (and address); asynError with a message when there is no such port. */
    asynStatus (*connectDevice)(asynUser *pasynUser, const char *portName, int addr);
    asynStatus (*disconnect)(asynUser *pasynUser);
    asynStatus (*getPortName)(asynUser *pasynUser, const char **pportName);
    asynStatus (*getAddr)(asynUser *pasynUser, int *addr);
    asynStatus (*isConnected)(asynUser *pasynUser, int *yesNo);
    asynStatus (*isMultiDevice)(asynUser *pasynUser, const char *portName, int *yesNo);
    asynStatus (*canBlock)(asynUser *pasynUser, int *yesNo);
    /* Marks the port connected; asynError with a message if it already is. */
    asynStatus (*exceptionConnect)(asynUser *pasynUser);
    /* Marks the port disconnected; asynError with a message if it is not connected. */
    asynStatus (*exceptionDisconnect)(asynUser *pasynUser);
} asynManager;

#ifdef __cplusplus
extern "C" {
#endif
extern asynManager *pasynManager;
#ifdef __cplusplus
}
#endif

typedef struct asynTrace {
    /* Masks are per port; an asynUser without a port uses the manager's defaults. */
    asynStatus (*setTraceMask)(asynUser *pasynUser, int mask);
    int (*getTraceMask)(asynUser *pasynUser);
    asynStatus (*setTraceIOMask)(asynUser *pasynUser, int mask);
    int (*getTraceIOMask)(asynUser *pasynUser);
    asynStatus (*setTraceInfoMask)(asynUser *pasynUser, int mask);
    int (*getTraceInfoMask)(asynUser *pasynUser);
    /* Null restores the default, standard output. */
    asynStatus (*setTraceFile)(asynUser *pasynUser, FILE *fp);
    FILE *(*getTraceFile)(asynUser *pasynUser);
    asynStatus (*setTraceIOTruncateSize)(asynUser *pasynUser, size_t size);
    size_t (*getTraceIOTruncateSize)(asynUser *pasynUser);
    /* Same entries as the two above, under shorter names. */
    asynStatus (*setTraceTruncateSize)(asynUser *pasynUser, size_t size);
    size_t (*getTraceTruncateSize)(asynUser *pasynUser);
    /* Print unconditionally (the macros test the mask first); return the characters written. */
    int (*print)(asynUser *pasynUser, int reason, const char *pformat, ...)
        __attribute__((format(printf, 3, 4)));
    int (*printSource)(asynUser *pasynUser, int reason, const char *fileName, int line,
                       const char *pformat, ...) __attribute__((format(printf, 5, 6)));
    int (*printIO)(asynUser *pasynUser, int reason, const char *buffer, size_t len,
                   const char *pformat, ...) __attribute__((format(printf, 5, 6)));
    int (*printIOSource)(asynUser *pasynUser, int reason, const char *buffer, size_t len,
                         const char *fileName, int line, const char *pformat, ...)
        __attribute__((format(printf, 7, 8)));
} asynTrace;

#ifdef __cplusplus
extern "C" {
#endif
extern asynTrace *pasynTrace;
#ifdef __cplusplus
}
#endif

/* Arguments are evaluated only when the reason is enabled. */
#define asynPrint(pasynUser, reason, ...)                                                      \
    ((pasynTrace->getTraceMask((pasynUser)) & (reason))                                        \
         ? pasynTrace->printSource((pasynUser), (reason), __FILE__, __LINE__, __VA_ARGS__)     \
         : 0)

#define asynPrintIO(pasynUser, reason, buffer, len, ...)                                       \
    ((pasynTrace->getTraceMask((pasynUser)) & (reason))                                        \
         ? pasynTrace->printIOSource((pasynUser), (reason), (buffer), (len), __FILE__,         \
                                     __LINE__, __VA_ARGS__)                                    \
         : 0)

#endif
