/* Statistics and I/O readback: stream statistics and settings, input and
 * output levels, and the trigger, sync-output and strobe settings. Runs on
 * a write of KV_READ_STATISTICS and at connection, with the driver lock
 * held; it publishes nothing itself (the following readback does). */
#include <asynDriver.h>

#include "korvane.h"
#include "korvaneInternal.h"
#include "korvaneSettings.h"

namespace {

const char *const onOffModes[2] = {"Off", "On"};
const char *const unsupportedText = "Unsupported parameter";

template <int N>
constexpr int countOf(const char *const (&)[N])
{
    return N;
}

double microsecondsToSeconds(tPvUint32 value)
{
    return static_cast<double>(static_cast<epicsUInt32>(value)) / 1000000.0;
}

} // namespace

asynStatus korvane::readStats()
{
    static const char *functionName = "readStats";
    /* A failed read leaves these as they were, and the parameter is set
     * from them all the same; they start defined on every call. */
    char text[50] = "";
    unsigned long textLength = 0;
    tPvUint32 value = 0;
    tPvFloat32 floatValue = 0.0f;
    int status = asynSuccess;

    asynPrint(pasynUserSelf, ASYN_TRACE_FLOW, "%s:%s: Updating network statistics ...\n",
              driverName, functionName);

    int s = PvAttrEnumGet(PvHandle, "StatDriverType", text, sizeof(text), &textLength);
    if (s == ePvErrNotFound) {
        status |= setStringParam(KVDriverType, unsupportedText);
    } else {
        status |= s;
        status |= setStringParam(KVDriverType, text);
    }

    s = PvAttrStringGet(PvHandle, "StatFilterVersion", text, sizeof(text), &textLength);
    if (s == ePvErrNotFound) {
        status |= setStringParam(KVFilterVersion, unsupportedText);
    } else {
        status |= s;
        status |= setStringParam(KVFilterVersion, text);
    }

    status |= PvAttrFloat32Get(PvHandle, "StatFrameRate", &floatValue);
    status |= setDoubleParam(KVFrameRate, static_cast<double>(floatValue));

    const struct {
        const char *attribute;
        int param;
    } counters[] = {
        {"StreamBytesPerSecond", KVByteRate},
        {"GvspLookbackWindow", KVResendLookback},
        {"GvspRetries", KVResendRetries},
        {"PacketSize", KVPacketSize},
        {"StatFramesCompleted", KVFramesCompleted},
        {"StatFramesDropped", KVFramesDropped},
        {"StatPacketsErroneous", KVPacketsErroneous},
        {"StatPacketsMissed", KVPacketsMissed},
        {"StatPacketsReceived", KVPacketsReceived},
        {"StatPacketsRequested", KVPacketsRequested},
        {"StatPacketsResent", KVPacketsResent},
    };
    for (const auto &counter : counters) {
        status |= PvAttrUint32Get(PvHandle, counter.attribute, &value);
        status |= setIntegerParam(counter.param, kvUint32ToInt(value));
    }

    status |= PvAttrUint32Get(PvHandle, "SyncInLevels", &value);
    status |= setIntegerParam(KVSyncIn1Level, static_cast<int>(value & 1));
    status |= setIntegerParam(KVSyncIn2Level, static_cast<int>((value >> 1) & 1));

    status |= PvAttrUint32Get(PvHandle, "SyncOutGpoLevels", &value);
    status |= setIntegerParam(KVSyncOut1Level, static_cast<int>(value & 1));
    status |= setIntegerParam(KVSyncOut2Level, static_cast<int>((value >> 1) & 1));
    status |= setIntegerParam(KVSyncOut3Level, static_cast<int>((value >> 2) & 1));

    status |= PvAttrUint32Get(PvHandle, "FrameStartTriggerDelay", &value);
    status |= setDoubleParam(KVTriggerDelay, microsecondsToSeconds(value));

    /* Symbols map to their table index; a failed read maps the previous
     * attribute's symbol still in the buffer. */
    auto readMode = [&](const char *attribute, int param, const char *const *table,
                        int count, bool mayBeMissing) {
        int readStatus = PvAttrEnumGet(PvHandle, attribute, text, sizeof(text), &textLength);
        if (mayBeMissing && readStatus == ePvErrNotFound) {
            status |= setIntegerParam(param, 0);
            return;
        }
        status |= readStatus;
        int index = kvSymbolIndex(table, count, text);
        if (index < 0) {
            index = 0;
            status |= asynError;
        }
        status |= setIntegerParam(param, index);
    };
    readMode("FrameStartTriggerEvent", KVTriggerEvent, KVTriggerEventModes, countOf(KVTriggerEventModes), false);
    readMode("FrameStartTriggerOverlap", KVTriggerOverlap, KVTriggerOverlapModes, countOf(KVTriggerOverlapModes), true);
    readMode("SyncOut1Mode", KVSyncOut1Mode, KVSyncOutModes, countOf(KVSyncOutModes), false);
    readMode("SyncOut2Mode", KVSyncOut2Mode, KVSyncOutModes, countOf(KVSyncOutModes), false);
    readMode("SyncOut3Mode", KVSyncOut3Mode, KVSyncOutModes, countOf(KVSyncOutModes), true);
    readMode("SyncOut1Invert", KVSyncOut1Invert, onOffModes, countOf(onOffModes), false);
    readMode("SyncOut2Invert", KVSyncOut2Invert, onOffModes, countOf(onOffModes), false);
    readMode("SyncOut3Invert", KVSyncOut3Invert, onOffModes, countOf(onOffModes), true);
    readMode("Strobe1Mode", KVStrobe1Mode, KVStrobeModes, countOf(KVStrobeModes), false);
    readMode("Strobe1ControlledDuration", KVStrobe1CtlDuration, onOffModes, countOf(onOffModes), false);

    status |= PvAttrUint32Get(PvHandle, "Strobe1Delay", &value);
    status |= setDoubleParam(KVStrobe1Delay, microsecondsToSeconds(value));
    status |= PvAttrUint32Get(PvHandle, "Strobe1Duration", &value);
    status |= setDoubleParam(KVStrobe1Duration, microsecondsToSeconds(value));

    if (status)
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "%s:%s: error, status=%d\n",
                  driverName, functionName, status);
    /* failures are reported by the message only */
    return asynSuccess;
}
