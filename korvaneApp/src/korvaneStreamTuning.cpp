/* The receiving end of the stream: socket buffer, resend timing, frame
 * retention, packet socket, packing of 10/12-bit pixels and the camera's
 * inter-packet delay as parameters; what is in force (packet socket or UDP,
 * the socket buffer granted, net.core.rmem_max) and the counters of the
 * receiving end as readbacks. PvAPIs without these attributes (the maker's)
 * answer ePvErrNotFound: the readbacks then stay as they are, quietly.
 *
 * Locking: the parameter entries run with the driver lock held (asyn takes
 * it) and call PvAPI under it; the report calls PvAPI without it, as the
 * rest of the report does. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <asynDriver.h>

#include "korvane.h"
#include "korvaneInternal.h"
#include "korvaneSettings.h"

namespace {

enum class Scale { count, seconds, ratio };

struct TuningSetting {
    int korvane::*param;
    const char *attribute;
    Scale scale;
};

/* Seconds are microseconds on the camera side, ratios per cent. */
tPvUint32 toAttribute(Scale scale, double value)
{
    if (scale == Scale::seconds)
        return kvSecondsToMicroseconds(value);
    return kvDoubleToUint32(floor(value * 100.0 + 0.5));
}

double fromAttribute(Scale scale, tPvUint32 value)
{
    return scale == Scale::seconds ? kvMicrosecondsToSeconds(value)
                                   : static_cast<double>(value) / 100.0;
}

} // namespace

/* The same table for writes, readback and restore; members are reached by
 * pointer so that it can be a constant. */
#define KV_TUNING_SETTINGS                                                          \
    const TuningSetting settings[] = {                                              \
        {&korvane::KVSocketBuffer, "StreamSocketBuffer", Scale::count},             \
        {&korvane::KVPacketTimeout, "StreamPacketTimeout", Scale::seconds},         \
        {&korvane::KVInitialPacketTimeout, "StreamInitialPacketTimeout", Scale::seconds}, \
        {&korvane::KVFrameRetention, "StreamFrameRetention", Scale::seconds},       \
        {&korvane::KVPacketRequestRatio, "StreamPacketRequestRatio", Scale::ratio}, \
        {&korvane::KVPacketDelay, "GevSCPD", Scale::count},                         \
        {&korvane::KVPacketResend, "StreamPacketResend", Scale::count},             \
        {&korvane::KVPacketSocket, "StreamPacketSocket", Scale::count},             \
        {&korvane::KVPackedPixels, "StreamPackedPixels", Scale::count},             \
    }

bool korvane::applyStreamTuningInt(int function, epicsInt32 value, int *status)
{
    KV_TUNING_SETTINGS;
    for (const TuningSetting &s : settings) {
        if (this->*s.param != function || s.scale != Scale::count)
            continue;
        *status |= PvAttrUint32Set(PvHandle, s.attribute, kvIntToUint32(value));
        /* What the camera side holds now, taken or not. */
        tPvUint32 held = 0;
        if (PvAttrUint32Get(PvHandle, s.attribute, &held) == ePvErrSuccess)
            setIntegerParam(function, kvUint32ToInt(held));
        return true;
    }
    return false;
}

bool korvane::applyStreamTuningFloat(int function, epicsFloat64 value, int *status)
{
    KV_TUNING_SETTINGS;
    for (const TuningSetting &s : settings) {
        if (this->*s.param != function || s.scale == Scale::count)
            continue;
        *status |= PvAttrUint32Set(PvHandle, s.attribute, toAttribute(s.scale, value));
        tPvUint32 held = 0;
        if (PvAttrUint32Get(PvHandle, s.attribute, &held) == ePvErrSuccess)
            setDoubleParam(function, fromAttribute(s.scale, held));
        return true;
    }
    return false;
}

int korvane::readStreamTuning()
{
    int status = asynSuccess;
    /* Absent attributes are not failures: not every PvAPI has them. */
    auto read = [&](const char *attribute, tPvUint32 *value) {
        int result = PvAttrUint32Get(PvHandle, attribute, value);
        if (result == ePvErrNotFound)
            return false;
        status |= result;
        return result == ePvErrSuccess;
    };
    KV_TUNING_SETTINGS;
    tPvUint32 value = 0;
    for (const TuningSetting &s : settings) {
        if (!read(s.attribute, &value))
            continue;
        if (s.scale == Scale::count)
            status |= setIntegerParam(this->*s.param, kvUint32ToInt(value));
        else
            status |= setDoubleParam(this->*s.param, fromAttribute(s.scale, value));
    }
    const struct {
        const char *attribute;
        int param;
    } readbacks[] = {
        {"StreamSocketBufferSize", KVSocketBufferSize},
        {"StreamRmemMax", KVRmemMax},
        {"StatFramesTimedOut", KVFramesTimedOut},
        {"StatFramesAborted", KVFramesAborted},
        {"StatFramesSizeMismatch", KVFramesSizeMismatch},
        {"StatPacketsIgnored", KVPacketsIgnored},
        {"StatPacketsDuplicated", KVPacketsDuplicated},
        {"StatResendRatioReached", KVResendRatioReached},
    };
    for (const auto &r : readbacks)
        if (read(r.attribute, &value))
            status |= setIntegerParam(r.param, kvUint32ToInt(value));
    char text[64] = "";
    unsigned long length = 0;
    int result = PvAttrStringGet(PvHandle, "StreamReceiver", text, sizeof text, &length);
    if (result == ePvErrSuccess)
        status |= setStringParam(KVStreamReceiver, text);
    else if (result != ePvErrNotFound)
        status |= result;
    return status;
}

void korvane::adviseStreamBuffer()
{
    static const char *functionName = "adviseStreamBuffer";
    char receiver[64] = "", advice[512] = "";
    unsigned long length = 0;
    if (PvAttrStringGet(PvHandle, "StreamReceiver", receiver, sizeof receiver, &length) !=
        ePvErrSuccess)
        return;
    tPvUint32 buffer = 0, rmemMax = 0;
    PvAttrUint32Get(PvHandle, "StreamSocketBufferSize", &buffer);
    PvAttrUint32Get(PvHandle, "StreamRmemMax", &rmemMax);
    asynPrint(pasynUserSelf, ASYN_TRACE_FLOW,
              "%s:%s: camera %lu: frames arrive through a %s, socket buffer %lu bytes, "
              "net.core.rmem_max %lu bytes\n",
              driverName, functionName, uniqueId, receiver, (unsigned long)buffer,
              (unsigned long)rmemMax);
    if (PvAttrStringGet(PvHandle, "StreamBufferAdvice", advice, sizeof advice, &length) ==
            ePvErrSuccess &&
        advice[0] != '\0')
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "%s:%s: camera %lu: %s\n", driverName,
                  functionName, uniqueId, advice);
}

void korvane::reportStreamTuning(FILE *fp, int details)
{
    tPvHandle handle = PvHandle;
    char text[2048] = "";
    unsigned long length = 0;
    if (handle == NULL ||
        PvAttrStringGet(handle, "StreamReceiver", text, sizeof text, &length) != ePvErrSuccess)
        return;
    tPvUint32 buffer = 0, rmemMax = 0;
    PvAttrUint32Get(handle, "StreamSocketBufferSize", &buffer);
    PvAttrUint32Get(handle, "StreamRmemMax", &rmemMax);
    fprintf(fp, "Stream of %s:\n", portName);
    fprintf(fp, "  Receiver:          %s\n", text);
    if (strcmp(text, "packet socket") == 0)
        fprintf(fp, "  Socket buffer:     none (a packet socket's ring; net.core.rmem_max %lu bytes)\n",
                (unsigned long)rmemMax);
    else if (buffer != 0 || rmemMax != 0)
        fprintf(fp, "  Socket buffer:     %lu bytes in force (net.core.rmem_max %lu bytes)\n",
                (unsigned long)buffer, (unsigned long)rmemMax);
    if (PvAttrStringGet(handle, "StreamThreadScheduling", text, sizeof text, &length) ==
        ePvErrSuccess)
        fprintf(fp, "  Stream threads:    %s\n", text);
    if (PvAttrStringGet(handle, "StreamBufferAdvice", text, sizeof text, &length) ==
            ePvErrSuccess &&
        text[0] != '\0')
        fprintf(fp, "  Warning:           %s\n", text);
    if (details < 2)
        return;
    if (PvAttrStringGet(handle, "StreamStatistics", text, sizeof text, &length) ==
            ePvErrSuccess &&
        text[0] != '\0') {
        fprintf(fp, "  Stream counters (aravis):\n");
        for (const char *line = text; *line != '\0';) {
            const char *end = strchr(line, '\n');
            const int n = end ? static_cast<int>(end - line) : static_cast<int>(strlen(line));
            fprintf(fp, "    %.*s\n", n, line);
            line += n + (end ? 1 : 0);
        }
    }
}
