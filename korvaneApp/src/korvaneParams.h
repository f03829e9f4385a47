/* korvaneParams.h: the settings table. One row per driver parameter, in the
 * order the parameters are created, then the camera settings of base-class
 * parameters: its drvInfo, member, camera attribute and conversion, readback
 * group, place in the write-back and whether a connection needs it. The
 * parameter creation, the write dispatch, the readbacks, the write-back and
 * the connect-failure list all work from it; geometry, pixel format, acquire
 * and the commands that do more than run one camera command are code of
 * their own. Not installed. */
#ifndef KORVANE_PARAMS_H
#define KORVANE_PARAMS_H

#include <stddef.h>

#include <vector>

#include <asynDriver.h>

#include "korvane.h"

/* drvInfo strings (asyn type, direction). */
#define KVReadStatisticsString     "KV_READ_STATISTICS"      /* asynInt32,   w: read the statistics now */
#define KVBayerConvertString       "KV_BAYER_CONVERT"        /* asynInt32,   r/w: delivered form of Bayer frames */
#define KVDriverTypeString         "KV_DRIVER_TYPE"          /* asynOctet,   r: the stream driver */
#define KVFilterVersionString      "KV_FILTER_VERSION"       /* asynOctet,   r: the stream filter's version */
#define KVTimestampTypeString      "KV_TIMESTAMP_TYPE"       /* asynInt32,   r/w: form of NDArray::timeStamp */
#define KVResetTimerString         "KV_RESET_TIMER"          /* asynInt32,   w: zero the camera clock now */
#define KVFrameRateString          "KV_FRAME_RATE"           /* asynFloat64, r: frames per second received */
#define KVByteRateString           "KV_BYTE_RATE"            /* asynInt32,   r/w: stream bytes per second */
#define KVResendLookbackString     "KV_RESEND_LOOKBACK"      /* asynInt32,   r/w: packets looked back for resends */
#define KVResendRetriesString      "KV_RESEND_RETRIES"       /* asynInt32,   r/w: resend requests per packet */
#define KVPacketSizeString         "KV_PACKET_SIZE"          /* asynInt32,   r: stream packet size */
#define KVFramesCompletedString    "KV_FRAMES_COMPLETED"     /* asynInt32,   r: frames the stream completed */
#define KVFramesDroppedString      "KV_FRAMES_DROPPED"       /* asynInt32,   r: frames the camera dropped */
#define KVPacketsErroneousString   "KV_PACKETS_ERRONEOUS"    /* asynInt32,   r */
#define KVPacketsMissedString      "KV_PACKETS_MISSED"       /* asynInt32,   r */
#define KVPacketsReceivedString    "KV_PACKETS_RECEIVED"     /* asynInt32,   r */
#define KVPacketsRequestedString   "KV_PACKETS_REQUESTED"    /* asynInt32,   r */
#define KVPacketsResentString      "KV_PACKETS_RESENT"       /* asynInt32,   r */
#define KVBadFrameCounterString    "KV_BAD_FRAME_COUNTER"    /* asynInt32,   r/w: bad frames since connection */
#define KVTriggerDelayString       "KV_TRIGGER_DELAY"        /* asynFloat64, r/w: seconds */
#define KVTriggerEventString       "KV_TRIGGER_EVENT"        /* asynInt32,   r/w: index into KVTriggerEventModes */
#define KVTriggerOverlapString     "KV_TRIGGER_OVERLAP"      /* asynInt32,   r/w: index into KVTriggerOverlapModes */
#define KVTriggerSoftwareString    "KV_TRIGGER_SOFTWARE"     /* asynInt32,   w: software trigger */
#define KVSyncIn1LevelString       "KV_SYNC_IN_1_LEVEL"      /* asynInt32,   r */
#define KVSyncIn2LevelString       "KV_SYNC_IN_2_LEVEL"      /* asynInt32,   r */
#define KVSyncOut1ModeString       "KV_SYNC_OUT_1_MODE"      /* asynInt32,   r/w: index into KVSyncOutModes */
#define KVSyncOut1LevelString      "KV_SYNC_OUT_1_LEVEL"     /* asynInt32,   r/w */
#define KVSyncOut1InvertString     "KV_SYNC_OUT_1_INVERT"    /* asynInt32,   r/w */
#define KVSyncOut2ModeString       "KV_SYNC_OUT_2_MODE"      /* asynInt32,   r/w */
#define KVSyncOut2LevelString      "KV_SYNC_OUT_2_LEVEL"     /* asynInt32,   r/w */
#define KVSyncOut2InvertString     "KV_SYNC_OUT_2_INVERT"    /* asynInt32,   r/w */
#define KVSyncOut3ModeString       "KV_SYNC_OUT_3_MODE"      /* asynInt32,   r/w */
#define KVSyncOut3LevelString      "KV_SYNC_OUT_3_LEVEL"     /* asynInt32,   r/w */
#define KVSyncOut3InvertString     "KV_SYNC_OUT_3_INVERT"    /* asynInt32,   r/w */
#define KVStrobe1ModeString        "KV_STROBE_1_MODE"        /* asynInt32,   r/w: index into KVStrobeModes */
#define KVStrobe1DelayString       "KV_STROBE_1_DELAY"       /* asynFloat64, r/w: seconds */
#define KVStrobe1CtlDurationString "KV_STROBE_1_CTL_DURATION" /* asynInt32,  r/w: 0 off, 1 on */
#define KVStrobe1DurationString    "KV_STROBE_1_DURATION"    /* asynFloat64, r/w: seconds */
#define KVSettingsMasterString     "KV_SETTINGS_MASTER"      /* asynInt32,   r/w: KVSettingsMaster_t */
#define KVArraysDroppedString      "KV_ARRAYS_DROPPED"       /* asynInt32,   r: frames dropped for want of an array */
#define KVConvertThreadsString     "KV_CONVERT_THREADS"      /* asynInt32,   r/w: Bayer conversion threads, 0 automatic */
/* The receiving end of the stream (PvAPIs without it leave these alone). */
#define KVSocketBufferString       "KV_SOCKET_BUFFER"        /* asynInt32,   r/w: socket buffer asked, bytes */
#define KVPacketTimeoutString      "KV_PACKET_TIMEOUT"       /* asynFloat64, r/w: seconds */
#define KVInitialPacketTimeoutString "KV_INITIAL_PACKET_TIMEOUT" /* asynFloat64, r/w: seconds */
#define KVFrameRetentionString     "KV_FRAME_RETENTION"      /* asynFloat64, r/w: seconds */
#define KVPacketRequestRatioString "KV_PACKET_REQUEST_RATIO" /* asynFloat64, r/w: ratio */
#define KVPacketDelayString        "KV_PACKET_DELAY"         /* asynInt32,   r/w: camera's inter-packet delay */
#define KVPacketResendString       "KV_PACKET_RESEND"        /* asynInt32,   r/w: 0 off, 1 on */
#define KVPacketSocketString       "KV_PACKET_SOCKET"        /* asynInt32,   r/w: 0 off, 1 on */
#define KVPackedPixelsString       "KV_PACKED_PIXELS"        /* asynInt32,   r/w: 0 off, 1 on */
#define KVSocketBufferSizeString   "KV_SOCKET_BUFFER_SIZE"   /* asynInt32,   r: socket buffer in force */
#define KVRmemMaxString            "KV_RMEM_MAX"             /* asynInt32,   r: net.core.rmem_max */
#define KVStreamReceiverString     "KV_STREAM_RECEIVER"      /* asynOctet,   r: packet socket or UDP */
#define KVFramesTimedOutString     "KV_FRAMES_TIMED_OUT"     /* asynInt32,   r */
#define KVFramesAbortedString      "KV_FRAMES_ABORTED"       /* asynInt32,   r */
#define KVFramesSizeMismatchString "KV_FRAMES_SIZE_MISMATCH" /* asynInt32,   r */
#define KVPacketsIgnoredString     "KV_PACKETS_IGNORED"      /* asynInt32,   r */
#define KVPacketsDuplicatedString  "KV_PACKETS_DUPLICATED"   /* asynInt32,   r */
#define KVResendRatioReachedString "KV_RESEND_RATIO_REACHED" /* asynInt32,   r */

/* How a parameter's value and its camera attribute map onto each other. */
enum class KVConversion {
    none,         /* no attribute: the stored value is all */
    count,        /* Int32 <-> Uint32 by two's complement, back by the low 32 bits */
    microseconds, /* Float64 seconds <-> Uint32 microseconds */
    unscaled,     /* Float64 <-> Uint32, truncated and clamped */
    ratio,        /* Float64 <-> Uint32 per cent, rounded */
    float32,      /* Float64 <- Float32 */
    period,       /* Float64 period <-> Float32 rate (a zero period asks 100 Hz) */
    symbol,       /* Int32 index <-> enum symbol of the row's table */
    onOff,        /* Int32 0 / not 0 <-> "Off" / "On" */
    imageMode,    /* ADImageMode <-> AcquisitionMode */
    bit,          /* Int32 0 / 1 <-> one bit of a Uint32 attribute */
    enumText,     /* Octet <- enum symbol; "Unsupported parameter" when missing */
    stringText,   /* Octet <- string; "Unsupported parameter" when missing */
    command,      /* a write runs the attribute as a command */
    special,      /* code of its own (geometry, pixel format, acquire, commands) */
};

enum class KVDirection { readOnly, readWrite, command };

/* The PvAPI call that reads the attribute. */
enum class KVAttrKind { none, Uint32, Float32, Enum, String, Command };

/* Which readback reads the parameter from the camera. */
enum class KVReadback { none, settings, statistics };

/* What a camera that lacks the attribute means, and how a row's reads go. */
enum KVRowFlags {
    kvMissingFails = 0,
    kvMissingReadsZero = 1, /* the readback shows 0, without an error */
    kvMissingWriteOk = 2,   /* a write succeeds without the camera */
    kvMissingKeeps = 4,     /* absent: the readback leaves the parameter, quietly; a
                             * failed read leaves it too */
    kvWriteReads = 8,       /* a write reads the attribute straight back */
};

/* The values an integer row takes. */
struct KVRange {
    bool limited;         /* false: any value */
    epicsInt32 low, high;
    const char *refusal;  /* outside: refused for this reason; null: clamped */
    epicsInt32 belowLow;  /* clamped: what a value below low becomes */
};

struct KVParamRow {
    const char *drvInfo;
    asynParamType type;
    int korvane::*member;
    bool created;           /* created by this driver (else by the base class) */
    KVDirection direction;
    const char *attribute;  /* camera attribute or command, null when none */
    KVAttrKind kind;
    KVConversion conversion;
    const char *const *symbols; /* symbol: the table, indexed by the value */
    int numSymbols;
    int bit;                /* bit: which bit of the attribute */
    KVReadback readback;
    int readbackPlace;      /* order within its readback group */
    int writeBackPlace;     /* order in the write-back, 0 when not written back */
    bool neededToConnect;   /* the connection fails without it */
    int flags;              /* KVRowFlags */
    KVRange range;          /* left out: any value */
};

/* A command of its own (not one camera command): its write keeps the
 * parameter's previous value. */
inline bool kvStoresNothing(const KVParamRow *row)
{
    return row != nullptr && row->direction == KVDirection::command &&
           row->conversion == KVConversion::special;
}

/* The table and its views, in constant order. */
struct KVParamTable {
    static const KVParamRow rows[];
    static const size_t numRows;
    /* The rows this driver creates, in creation order (the first NUM_KV_PARAMS). */
    static size_t numCreated();
    /* Rows of a readback group, in readback order. */
    static const std::vector<const KVParamRow *> &readbackOrder(KVReadback group);
    /* Rows written back, in write-back order. */
    static const std::vector<const KVParamRow *> &writeBackOrder();
    /* Camera attributes a connection reads, in reading order (the sensor facts
     * first, then the settings readback), with the kind of read each takes. */
    struct NeededAttribute {
        const char *name;
        KVAttrKind kind;
    };
    static const std::vector<NeededAttribute> &neededToConnect();
};

/* What one readback's reads share; defined on every readback. */
struct KVRowRead {
    explicit KVRowRead(unsigned long size) : textSize(size) {}
    tPvUint32 value = 0;
    tPvFloat32 floatValue = 0.0f;
    char text[64] = "";
    const unsigned long textSize; /* of text, as the readback reads symbols */
    unsigned long textLength = 0;
    /* Rows that are bits of one attribute in a row read it once. */
    const char *bitsRead = nullptr;
    int bitsStatus = 0;
};

#endif /* KORVANE_PARAMS_H */
