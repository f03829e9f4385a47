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
    /* A read that fails leaves its parameter as it was: the camera may be
     * gone, and with the IOC as settings master what the parameters hold is
     * written back to it when it returns. */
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
        if (readStatus == ePvErrSuccess)
            status |= setStringParam(param, text);
    };
    setText(KVDriverType, PvAttrEnumGet(PvHandle, "StatDriverType", text, sizeof(text), &textLength));
    setText(KVFilterVersion,
            PvAttrStringGet(PvHandle, "StatFilterVersion", text, sizeof(text), &textLength));

    auto readUint = [&](const char *attribute) {
        int readStatus = PvAttrUint32Get(PvHandle, attribute, &value);
        status |= readStatus;
        return readStatus == ePvErrSuccess;
    };

    int rateStatus = PvAttrFloat32Get(PvHandle, "StatFrameRate", &floatValue);
    status |= rateStatus;
    if (rateStatus == ePvErrSuccess)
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
        if (readUint(counter.attribute))
            status |= setIntegerParam(counter.param, kvUint32ToInt(value));
    }

    if (readUint("SyncInLevels")) {
        status |= setIntegerParam(KVSyncIn1Level, static_cast<int>(value & 1));
        status |= setIntegerParam(KVSyncIn2Level, static_cast<int>((value >> 1) & 1));
    }

    if (readUint("SyncOutGpoLevels")) {
        status |= setIntegerParam(KVSyncOut1Level, static_cast<int>(value & 1));
        status |= setIntegerParam(KVSyncOut2Level, static_cast<int>((value >> 1) & 1));
        status |= setIntegerParam(KVSyncOut3Level, static_cast<int>((value >> 2) & 1));
    }

    if (readUint("FrameStartTriggerDelay"))
        status |= setDoubleParam(KVTriggerDelay, kvMicrosecondsToSeconds(value));

    /* Symbols map to their table index. */
    auto readMode = [&](const char *attribute, int param, const auto &table, bool mayBeMissing) {
        int readStatus = PvAttrEnumGet(PvHandle, attribute, text, sizeof(text), &textLength);
        if (mayBeMissing && readStatus == ePvErrNotFound) {
            status |= setIntegerParam(param, 0);
            return;
        }
        status |= readStatus;
        if (readStatus != ePvErrSuccess)
            return;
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

    if (readUint("Strobe1Delay"))
        status |= setDoubleParam(KVStrobe1Delay, kvMicrosecondsToSeconds(value));
    if (readUint("Strobe1Duration"))
        status |= setDoubleParam(KVStrobe1Duration, kvMicrosecondsToSeconds(value));

    status |= readStreamTuning();

    if (status)
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "%s:%s: error, status=%d\n",
                  driverName, functionName, status);
    /* failures are reported by the message only */
    return asynSuccess;
}
