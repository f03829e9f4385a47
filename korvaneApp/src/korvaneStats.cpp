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

    /* Cameras may lack either text attribute. */
    auto setText = [&](int param, int readStatus) {
        if (readStatus == ePvErrNotFound) {
            status |= setStringParam(param, unsupportedText);
            return;
        }
        status |= readStatus;
        status |= setStringParam(param, text);
    };
    setText(KVDriverType, PvAttrEnumGet(PvHandle, "StatDriverType", text, sizeof(text), &textLength));
    setText(KVFilterVersion,
            PvAttrStringGet(PvHandle, "StatFilterVersion", text, sizeof(text), &textLength));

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
    status |= setDoubleParam(KVTriggerDelay, kvMicrosecondsToSeconds(value));

    /* Symbols map to their table index; a failed read maps the previous
     * attribute's symbol still in the buffer. */
    auto readMode = [&](const char *attribute, int param, const auto &table, bool mayBeMissing) {
        int readStatus = PvAttrEnumGet(PvHandle, attribute, text, sizeof(text), &textLength);
        if (mayBeMissing && readStatus == ePvErrNotFound) {
            status |= setIntegerParam(param, 0);
            return;
        }
        status |= readStatus;
        int index = kvSymbolIndex(table, text);
        if (index < 0) {
            index = 0;
            status |= asynError;
        }
        status |= setIntegerParam(param, index);
    };
    readMode("FrameStartTriggerEvent", KVTriggerEvent, KVTriggerEventModes, false);
    readMode("FrameStartTriggerOverlap", KVTriggerOverlap, KVTriggerOverlapModes, true);
    readMode("SyncOut1Mode", KVSyncOut1Mode, KVSyncOutModes, false);
    readMode("SyncOut2Mode", KVSyncOut2Mode, KVSyncOutModes, false);
    readMode("SyncOut3Mode", KVSyncOut3Mode, KVSyncOutModes, true);
    readMode("SyncOut1Invert", KVSyncOut1Invert, onOffModes, false);
    readMode("SyncOut2Invert", KVSyncOut2Invert, onOffModes, false);
    readMode("SyncOut3Invert", KVSyncOut3Invert, onOffModes, true);
    readMode("Strobe1Mode", KVStrobe1Mode, KVStrobeModes, false);
    readMode("Strobe1ControlledDuration", KVStrobe1CtlDuration, onOffModes, false);

    status |= PvAttrUint32Get(PvHandle, "Strobe1Delay", &value);
    status |= setDoubleParam(KVStrobe1Delay, kvMicrosecondsToSeconds(value));
    status |= PvAttrUint32Get(PvHandle, "Strobe1Duration", &value);
    status |= setDoubleParam(KVStrobe1Duration, kvMicrosecondsToSeconds(value));

    status |= readStreamTuning();

    if (status)
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "%s:%s: error, status=%d\n",
                  driverName, functionName, status);
    /* failures are reported by the message only */
    return asynSuccess;
}
