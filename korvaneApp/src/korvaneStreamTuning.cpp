/* The receiving end of the stream: its settings (socket buffer, resend
 * timing, frame retention, packet socket, packing of 10/12-bit pixels, the
 * camera's inter-packet delay) and readbacks (what is in force, the counters)
 * are rows of the settings table; here are the advice at connection and the
 * report. PvAPIs without these attributes (the maker's) answer
 * ePvErrNotFound: nothing is said then.
 *
 * Locking: the advice runs with the driver lock held and calls PvAPI under
 * it; the report calls PvAPI without it, with the handle it took under it. */
#include <stdio.h>
#include <string.h>

#include <asynDriver.h>

#include "korvane.h"
#include "korvaneInternal.h"
#include "korvaneSettings.h"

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

void korvane::reportStreamTuning(FILE *fp, int details, tPvHandle handle)
{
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
